/*
 * Fills an empty instance folder from two places: the extra paths of a pack, taken from a shared
 * source folder, and the user's own items from the default Minecraft folder. Each import checks
 * for itself that the instance is empty, so whatever the first one puts there makes the second one
 * skip. They treat failure differently: the user data import is all or nothing and returns its
 * first error, while the helper import keeps what it copied and only counts errors. The entry
 * point that runs both turns a returned error into a warning.
 */
#include "state/content/data_import.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "state/content/profile_utils.hpp"
#include "tandel_logging/log.hpp"
#include "utils/import_safety.hpp"
#include "utils/path_utils.hpp"

namespace state::data_import {

namespace fs = std::filesystem;
using state::profile_state::Profile;

namespace {

// Both imports log under this target, which is not the namespace name; run_first_start_import uses
// a target of its own.
constexpr std::string_view kTarget = "utils::mc_utils";

// Whether the instance folder has any entry; a missing folder has none.
Result<bool> has_entries(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return false;
    fs::directory_iterator it(dir, ec);
    if (ec) return Err(AppError::io(ec, dir.string()));
    // One entry is enough, so the folder is not walked. Hidden files count as entries too.
    return it != fs::directory_iterator();
}

// Without `events` a report is dropped and counts as sent, so the imports run the same with no
// listener. Otherwise the outcome of sending goes back to the caller, which decides whether a
// failed report matters.
Result<void> emit(const EventState* events, const base::Uuid& id, std::string message, double progress,
                  std::optional<std::string> error = std::nullopt) {
    if (!events) return {};
    return state::profile_utils::emit_copy_progress(*events, id, std::move(message), progress, std::move(error));
}

// Removes what an import created; what was there before stays.
void take_back(const std::vector<fs::path>& created, const std::string& prefix) {
    // remove_all takes files and whole folders alike, and a path that was never made is no error.
    // Each path has its own error code, so one that cannot be removed does not keep the rest.
    for (const auto& p : created) {
        std::error_code ec;
        fs::remove_all(p, ec);
        if (ec) LOG_WARN(kTarget, "{}Could not remove {} after the failed import: {}", prefix, p.string(), ec.message());
    }
}

}  // namespace

// An empty HOME is treated as unset, and then the home from the password entry is asked for. With
// HOME=/home/a the result is /home/a/.minecraft. With no home at all the result is an empty path,
// which copy_initial_data_from_default_minecraft takes as "not found".
fs::path get_default_minecraft_dir() {
    const auto env = config::DirectoryEnvironment::system();
    std::optional<fs::path> home;
    if (auto h = env.var("HOME"); h && !h->empty()) home = fs::path(*h);
    else if (env.password_home) home = env.password_home();
    if (!home) return {};
    return *home / ".minecraft";
}

// Runs through its guards first, and a skipped import is a success. The items are then copied one
// after another, with the first error remembered and acted on only after the loop.
Result<void> copy_initial_data_from_default_minecraft(const Profile& profile, const fs::path& instance,
                                                      const fs::path& default_dir, const EventState* events,
                                                      utils::Semaphore& semaphore) {
    const std::string prefix = fmt::format("[{}] ", profile.id.to_string());
    LOG_INFO(kTarget, "{}Checking if initial data should be imported for profile '{}'...", prefix, profile.name);
    // Only an explicit false opts out; a profile without this information goes on to the next
    // check.
    if (profile.tandel_information && !profile.tandel_information->copy_initial_mc_data) {
        LOG_INFO(kTarget, "{}Profile has copy_initial_mc_data set to false. Skipping initial data import.", prefix);
        return {};
    }
    if (!profile.is_standard_version) {
        LOG_INFO(kTarget, "{}Profile is not a standard version. Skipping initial data import.", prefix);
        return {};
    }
    if (TRY(has_entries(instance))) {
        LOG_INFO(kTarget, "{}Profile directory is not empty. Skipping initial data import.", prefix);
        return {};
    }
    LOG_INFO(kTarget, "{}Profile is a standard version with an empty directory. Proceeding with data import.", prefix);
    // Up to the loop nothing has been written, so a report that fails here can return at once with
    // nothing to take back.
    TRY(emit(events, profile.id, "Checking for user data to import...", 0.05));
    std::error_code ec;
    if (default_dir.empty() || !fs::exists(default_dir, ec)) {
        LOG_INFO(kTarget, "{}Default Minecraft directory not found. Skipping initial data copy.", prefix);
        // The progress still ends at 1.0, so a listener sees the import finish although nothing
        // was copied.
        return emit(events, profile.id, "Default Minecraft installation not found.", 1.0);
    }
    LOG_INFO(kTarget, "{}Found default Minecraft directory at '{}'. Starting copy process.", prefix, default_dir.string());
    TRY(emit(events, profile.id, "Found existing installation, copying files...", 0.1));

    constexpr std::size_t total = std::size(kUserDataItems);
    std::vector<fs::path> created;
    std::optional<AppError> first_error;
    std::size_t done = 0;
    // Every item gets its turn even after one failed, so nothing is left half-copied by an
    // item that was still running; then everything this import made goes again.
    for (const auto item : kUserDataItems) {
        const fs::path source = default_dir / item;
        const fs::path target = instance / item;
        // A missing item is no error, but it does not raise `done` either. With four items and one
        // missing, the last step reads (3/4) at 0.1 + 0.9 * 3 / 4 = 0.775, and the closing report
        // brings it to 1.0.
        if (!fs::exists(source, ec)) {
            LOG_WARN(kTarget, "{}Source item '{}' does not exist, skipping.", prefix, source.string());
            continue;
        }
        // Noted before the copy starts, so that a copy which breaks off halfway is removed as
        // well. A target that was already there is not noted and therefore survives a failure.
        if (!fs::exists(target, ec)) created.push_back(target);
        // Done only once a source exists, so an import that finds no items leaves no new folder.
        // The instance folder is not in `created`: it stays after a failure, and once emptied
        // again it lets a later import pass the empty check.
        fs::create_directories(instance, ec);
        Result<void> copied = ec ? Result<void>(Err(AppError::io(ec, instance.string())))
                                 : utils::path_utils::copy_dir_recursively(source, target, semaphore);
        if (!copied) {
            // Later failures do not replace the first one, which is what the caller gets.
            if (!first_error) first_error = std::move(copied).error();
            continue;
        }
        ++done;
        // After a failure no more progress is sent. A report that cannot be sent is itself a
        // failure and leads to everything being taken back, even if all copies worked.
        if (!first_error)
            if (auto sent = emit(events, profile.id, fmt::format("({}/{}) Importing user data...", done, total),
                                 0.1 + 0.9 * static_cast<double>(done) / static_cast<double>(total));
                !sent)
                first_error = std::move(sent).error();
    }
    // The items are removed before the error is reported. The outcome of that last report is
    // ignored so that it cannot hide the copy error, whose text must be read before the error is
    // moved out.
    if (first_error) {
        take_back(created, prefix);
        LOG_ERROR(kTarget, "{}An error occurred during the parallel data import: {}", prefix, first_error->message());
        (void)emit(events, profile.id, "Error during data import.", 1.0, first_error->message());
        return Err(std::move(*first_error));
    }
    LOG_INFO(kTarget, "{}Initial data copy finished.", prefix);
    return emit(events, profile.id, "User data import complete.", 1.0);
}

// Copies the listed paths, each on its own. Only an instance folder that cannot be read is
// returned as an error; all later trouble is logged, and the result is a success.
Result<void> copy_startup_helper_data(const Profile& profile, const fs::path& instance,
                                      const std::optional<std::vector<std::string>>& additional_paths,
                                      const fs::path& source_root, const EventState* events,
                                      utils::Semaphore& semaphore) {
    const std::string prefix = fmt::format("[{}] ", profile.id.to_string());
    LOG_INFO(kTarget, "{}Checking if DovadEdAdezur data should be imported for profile '{}'...", prefix, profile.name);
    if (TRY(has_entries(instance))) {
        LOG_INFO(kTarget, "{}Profile directory is not empty. Skipping DovadEdAdezur data import.", prefix);
        return {};
    }
    LOG_INFO(kTarget, "{}Profile is a standard version with an empty directory. Proceeding with DovadEdAdezur data import.",
             prefix);
    // No list and an empty list both end here without copying, but are logged as different cases:
    // no pack selected, or a pack without extra paths.
    if (!additional_paths) {
        LOG_DEBUG(kTarget, "{}No TandelPack selected, skipping DovadEdAdezur.", prefix);
        LOG_INFO(kTarget, "{}DovadEdAdezur data copy completed.", prefix);
        return {};
    }
    if (additional_paths->empty()) {
        LOG_DEBUG(kTarget, "{}DovadEdAdezur has no additional paths configured, skipping.", prefix);
        LOG_INFO(kTarget, "{}DovadEdAdezur data copy completed.", prefix);
        return {};
    }
    LOG_INFO(kTarget, "{}DovadEdAdezur found {} additional paths to copy.", prefix, additional_paths->size());
    std::error_code ec;
    if (!fs::exists(source_root, ec)) {
        LOG_INFO(kTarget, "{}TandelClient new directory not found at: {}, skipping DovadEdAdezur.", prefix,
                 source_root.string());
        LOG_INFO(kTarget, "{}DovadEdAdezur data copy completed.", prefix);
        return {};
    }
    LOG_INFO(kTarget, "{}Found TandelClient new directory at: {}", prefix, source_root.string());
    if (auto sent = emit(events, profile.id, "Copying DovadEdAdezur files...", 0.95); !sent) {
        LOG_WARN(kTarget, "Failed to copy DovadEdAdezur files: {}", sent.error().message());
        LOG_INFO(kTarget, "{}DovadEdAdezur data copy completed.", prefix);
        return {};
    }
    // These count listed paths, not single files: a folder is one, and a path already present or
    // absent from the source also goes into `files`. One copied, one absent and one refused path
    // give 2 files and 1 error.
    int files = 0;
    int errors = 0;
    for (const auto& text : *additional_paths) {
        // The checked path, not the raw text, is joined to both roots, so a path keeps its place
        // below the instance. A refused one costs only itself.
        auto relative = utils::import_safety::safe_relative_path(text);
        if (!relative) {
            LOG_ERROR(kTarget, "{}DovadEdAdezur copy error: {}", prefix, relative.error().message());
            ++errors;
            continue;
        }
        const fs::path source = source_root / *relative;
        const fs::path target = instance / *relative;
        // What is already in the instance is never overwritten. If "config" was copied with its
        // a.txt, a later "config/a.txt" ends here.
        if (fs::exists(target, ec)) {
            LOG_DEBUG(kTarget, "{}DovadEdAdezur destination already exists: {}", prefix, target.string());
            ++files;
            continue;
        }
        if (!fs::exists(source, ec)) {
            LOG_DEBUG(kTarget, "{}DovadEdAdezur source not found: {}", prefix, source.string());
            ++files;
            continue;
        }
        // A listed path can be nested: "config/x/a.txt" needs "config/x" in the instance before
        // the copy. If that fails, the copy is not tried and the path counts as an error.
        fs::create_directories(target.parent_path(), ec);
        auto copied = ec ? Result<void>(Err(AppError::io(ec, target.parent_path().string())))
                         : utils::path_utils::copy_dir_recursively(source, target, semaphore);
        if (!copied) {
            LOG_ERROR(kTarget, "{}DovadEdAdezur copy error: {}", prefix, copied.error().message());
            ++errors;
            continue;
        }
        LOG_INFO(kTarget, "{}DovadEdAdezur copied: {} -> {}", prefix, source.string(), target.string());
        ++files;
    }
    LOG_INFO(kTarget, "{}DovadEdAdezur copy summary: {} files copied, {} errors", prefix, files, errors);
    // The files are in place by now, so a report that fails is only logged.
    if (auto sent = emit(events, profile.id, fmt::format("DovadEdAdezur files copied: {} files, {} errors", files, errors), 1.0);
        !sent)
        LOG_WARN(kTarget, "Failed to copy DovadEdAdezur files: {}", sent.error().message());
    LOG_INFO(kTarget, "{}DovadEdAdezur data copy completed.", prefix);
    return {};
}

// Gives the caller no result: an error from either import becomes a warning, and the second import
// is tried even when the first one failed. The helper's source is fixed here, below the default
// profile path, while the Minecraft folder is passed in.
void run_first_start_import(const Profile& profile, const fs::path& instance,
                            const std::optional<std::vector<std::string>>& helper_paths,
                            const std::filesystem::path& default_dir, const EventState* events,
                            utils::Semaphore& semaphore) {
    constexpr std::string_view kInstall = "minecraft::installer";
    LOG_INFO(kInstall, "Checking for DovadEdAdezur data to import...");
    if (auto r = copy_startup_helper_data(profile, instance, helper_paths,
                                          state::profile_state::default_profile_path() / "tandelclient" / "new", events,
                                          semaphore);
        !r)
        LOG_WARN(kInstall, "Failed to import DovadEdAdezur data (non-critical error): {}", r.error().message());
    LOG_INFO(kInstall, "DovadEdAdezur data import check complete.");
    LOG_INFO(kInstall, "Checking for user data to import...");
    if (auto r = copy_initial_data_from_default_minecraft(profile, instance, default_dir, events, semaphore);
        !r)
        LOG_WARN(kInstall, "Failed to import user data (non-critical error): {}", r.error().message());
    LOG_INFO(kInstall, "User data import check complete.");
}

}  // namespace state::data_import
