// Mod files in a profile's instance: jars the user picks (identified on Modrinth by SHA-1, or
// copied into "custom_mods") and the user's own jars in "custom_mods", switched on and off by
// the ".disabled" suffix.

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "integrations/modrinth/api.hpp"
#include "state/content/mod_lookup.hpp"
#include "state/content/profile_mods.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/content/profile_utils.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/import_safety.hpp"
#include "utils/path_utils.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state::profile_mods {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "state::profile_state";
constexpr std::string_view kDisabled = ".disabled";

// Asks about the entry itself without following links, so a dangling link still counts as taking
// its name. When the status cannot be read the answer is false, as for a name that is free.
bool lexists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Local jars

Result<void> import_local_mods_to_profile(ProfileManager& manager, const base::Uuid& profile_id,
                                          const std::vector<fs::path>& files) {
    // Works in three passes: hash every file, ask Modrinth about all hashes in one request, then
    // store each jar as a Modrinth entry or copy it to "custom_mods". Trouble with a single jar is
    // logged and counted and the rest go on; an error is returned when the custom_mods path cannot
    // be had or the folder cannot be created.
    const std::string pid = profile_id.to_string();
    LOG_INFO(kLog, "Processing {} selected files for import into profile {}", files.size(), pid);
    std::uint64_t as_modrinth = 0, as_custom = 0, skipped = 0, errors = 0;

    std::vector<std::pair<std::string, fs::path>> by_hash;  // in the order the files were picked
    for (const auto& file : files) {
        auto sha1 = utils::hash_utils::calculate_sha1(file);
        if (!sha1) {
            LOG_ERROR(kLog, "Failed to calculate SHA1 for {}: {}", base::debug_quoted(file), sha1.error().message());
            ++errors;
            continue;
        }
        // Duplicates are found by content, not by name: if a.jar and b.jar have the same SHA-1,
        // the one picked first stays and the other is dropped. It is not added to `skipped`, so
        // the totals logged at the end leave it out.
        if (std::any_of(by_hash.begin(), by_hash.end(), [&](const auto& e) { return e.first == *sha1; })) {
            LOG_WARN(kLog, "Skipping duplicate file selection: {}", utils::path_text(file.filename()));
            continue;
        }
        by_hash.emplace_back(std::move(*sha1), file);
    }
    // An empty list ends in success, even when every file failed to hash: those failures are in
    // the log, not in the result. Returning here also keeps an empty request from being sent.
    if (by_hash.empty()) {
        LOG_INFO(kLog, "No valid files found to process after hashing/path conversion for profile {}.", pid);
        return {};
    }

    std::vector<std::string> hashes;
    for (const auto& [hash, path] : by_hash) hashes.push_back(hash);
    LOG_INFO(kLog, "Attempting to look up {} unique hashes on Modrinth for profile {}...", hashes.size(), pid);
    auto lookup = integrations::modrinth::get_versions_by_hashes(hashes, "sha1");

    // A jar nobody knows goes where every loader's final list takes it from: "custom_mods"
    // (a jar in "mods" is moved away by the launch of a loader that reads that folder).
    const fs::path mods_dir = TRY(manager.get_profile_custom_mods_path(profile_id));
    std::error_code ec;
    // A folder that already exists is no error for this call, so `ec` is set when there is no
    // usable folder to copy into. It is made before the lookup result is looked at, because both
    // branches below may copy.
    fs::create_directories(mods_dir, ec);
    if (ec) return Err(AppError::io(ec, mods_dir.native()));

    auto copy = [&](const fs::path& path) {
        // The jar switched off is the same item: a second copy beside it would be listed twice.
        if (lexists(mods_dir / (path.filename().native() + std::string(kDisabled)))) {
            LOG_WARN(kLog, "Skipping local mod import: '{}' is already in custom_mods (switched off) for profile {}.",
                     utils::path_text(path.filename()), pid);
            ++skipped;
            return;
        }
        utils::path_utils::copy_local_mod(path, mods_dir, profile_id, as_custom, skipped);
    };
    if (!lookup) {
        LOG_ERROR(kLog,
                  "Failed to perform bulk hash lookup on Modrinth for profile {}: {}. Falling back to importing all as "
                  "custom mods.",
                  pid, lookup.error().message());
        // The failed lookup counts once for each jar: with 3 jars `errors` grows by 3, although
        // all 3 are then handed to the copy step. The totals in the last log line can therefore
        // overlap and need not add up to the number of files.
        errors += by_hash.size();
        for (const auto& [hash, path] : by_hash) copy(path);
    } else {
        LOG_INFO(kLog, "Successfully received results for {} hashes from Modrinth for profile {}.", lookup->size(), pid);
        for (const auto& [hash, path] : by_hash) {
            const auto found = lookup->find(hash);
            if (found == lookup->end()) {
                LOG_INFO(kLog, "Mod {} (hash: {}) not found on Modrinth for profile {}. Importing as local mod.",
                         utils::path_text(path.filename()), hash, pid);
                copy(path);
                continue;
            }
            const auto& version = found->second;
            LOG_DEBUG(kLog, "Processing Modrinth match for hash {} for profile {}: {}", hash, pid, base::debug_quoted(path));
            // The entry is the file the jar is (a secondary file is another loader's build or a
            // library, never to be swapped for the primary one).
            const auto* file = mod_lookup::file_with_sha1(version, hash);
            if (!file) {
                LOG_ERROR(kLog,
                          "Modrinth version {} found for hash {}, but none of its files has that hash. Falling back to "
                          "local mod import for profile {} - {}.",
                          version.id, hash, pid, base::debug_quoted(path));
                // The jar is counted as an error and still copied, so the user keeps a working
                // file even though the answer from Modrinth could not be matched to it.
                ++errors;
                copy(path);
                continue;
            }
            // The fields are filled by position, so this order has to follow the declaration of
            // ModrinthModSpec. The hash is the one calculated from the picked jar, which the
            // chosen file was matched on.
            ModrinthModSpec spec{version.project_id, version.id,   file->filename,         file->url,
                                 hash,               version.name, version.version_number, version.loaders,
                                 version.game_versions};
            // With `false` no dependencies are looked up: just the picked jars become entries.
            // When this add fails the jar is counted as an error and is not copied to
            // "custom_mods" in its place.
            if (auto r = add_modrinth_mod(manager, profile_id, spec, false); !r) {
                LOG_ERROR(kLog, "Failed to add identified Modrinth mod '{}' to profile {}: {}", file->filename, pid,
                          r.error().message());
                ++errors;
            } else {
                LOG_INFO(kLog, "Successfully added '{}' as Modrinth mod to profile {}.", file->filename, pid);
                ++as_modrinth;
            }
        }
    }
    LOG_INFO(kLog,
             "Import process finished for profile {}. Added as Modrinth: {}, Added as Custom: {}, Skipped "
             "(exists/other): {}, Hashing/Path/Lookup Errors: {}",
             pid, as_modrinth, as_custom, skipped, errors);
    return {};
}

// ---------------------------------------------------------------------------------------
// custom_mods

Result<std::vector<profile_utils::CustomModInfo>> list_custom_mods(const ProfileManager& manager, const Profile& profile) {
    // Lists jars in the order the directory gives them; nothing is sorted here, so a caller that
    // needs a fixed order has to sort.
    const std::string pid = profile.id.to_string();
    const fs::path folder = TRY(manager.get_profile_custom_mods_path(profile.id));
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        LOG_DEBUG(kLog, "Custom mods directory {} does not exist for profile {}. Returning empty list.",
                  base::debug_quoted(folder), pid);
        // A first visit creates the folder, so the user has a place to drop jars. Failure to
        // create it is a warning: the list is empty either way.
        fs::create_directories(folder, ec);
        if (ec) LOG_WARN(kLog, "Failed to create custom_mods directory {}: {}", base::debug_quoted(folder), ec.message());
        return std::vector<profile_utils::CustomModInfo>{};
    }
    // The error code form does not throw; on failure it gives an end iterator. Without the check
    // that follows, an unreadable folder would look like an empty one.
    fs::directory_iterator it(folder, ec);
    if (ec) {
        LOG_ERROR(kLog, "Failed to read custom_mods directory {}: {}", base::debug_quoted(folder), ec.message());
        return Err(AppError::io(ec, folder.native()));
    }
    std::vector<profile_utils::CustomModInfo> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            LOG_ERROR(kLog, "Failed to read entry in custom_mods directory {}: {}", base::debug_quoted(folder),
                      ec.message());
            return Err(AppError::io(ec, folder.native()));
        }
        const fs::path path = it->path();
        // A separate error code is used for the entry: one whose status cannot be read is passed
        // over, and `ec` stays reserved for the walk through the folder.
        std::error_code sec;
        // Links count as what they point to; a dangling one, a pipe or a folder is no jar.
        if (!fs::is_regular_file(fs::status(path, sec))) continue;
        const std::string name = path.filename().native();
        // The name is handed out as text and comes back as `filename` in the switch and delete
        // calls, so one that is not valid UTF-8 is left out.
        if (name.empty() || !utils::is_valid_utf8(name)) continue;
        if (name.starts_with(".")) {
            LOG_TRACE(kLog, "Skipping hidden file in custom_mods: {}", base::debug_quoted(path));
            continue;
        }
        // "a.jar.disabled" gives the base "a.jar" with enabled false, and "a.jar" gives itself
        // with enabled true. "notes.disabled" becomes "notes" and falls to the ".jar" test below.
        // Both comparisons are case-sensitive, so "A.JAR" is not listed.
        const bool enabled = !name.ends_with(kDisabled);
        std::string base = enabled ? name : name.substr(0, name.size() - kDisabled.size());
        if (!base.ends_with(".jar")) {
            LOG_TRACE(kLog, "Skipping file in custom_mods (not .jar or .jar.disabled): {}", base::debug_quoted(path));
            continue;
        }
        // The name is stored without the suffix, which is the form set_custom_mod_enabled and
        // delete_custom_mod_file expect; the path keeps the real name on disk. If both forms of a
        // jar exist, two items with the same name are listed.
        out.push_back({std::move(base), enabled, utils::path_text(path)});
    }
    LOG_INFO(kLog, "Found {} relevant custom mod file(s) in {}", out.size(), base::debug_quoted(folder));
    return out;
}

// Takes the jar's name without ".disabled", finds out from the disk which form exists and renames
// it to the other. No profile record is involved: the suffix alone holds the state.
Result<void> set_custom_mod_enabled(const ProfileManager& manager, const base::Uuid& profile_id,
                                    const std::string& filename, bool enabled) {
    const fs::path folder = TRY(manager.get_profile_custom_mods_path(profile_id));
    // The name comes from the caller and is joined to the folder below, so it is checked before
    // any path is built from it.
    TRY(profile_utils::check_custom_mod_name(filename, "set_custom_mod_enabled"));
    const std::string disabled_name = fmt::format("{}.disabled", filename);
    const fs::path on = folder / filename;
    const fs::path off = folder / disabled_name;
    const bool on_exists = lexists(on);
    const bool off_exists = lexists(off);
    const std::string_view state_word = enabled ? "enabled" : "disabled";
    if (!on_exists && !off_exists) {
        LOG_ERROR(kLog, "Could not find custom mod file '{}' or '{}' in {}", filename, disabled_name,
                  base::debug_quoted(folder));
        return Err(AppError::other(fmt::format("Custom mod file not found: {} in {}", filename, base::debug_quoted(folder))));
    }
    // At least one form exists here, so `on_exists` alone tells the current state. With both forms
    // on disk the mod counts as enabled: enabling does nothing, while disabling goes on to the
    // rename and ends in the "already exists" error.
    if (on_exists == enabled) {
        LOG_INFO(kLog, "Custom mod '{}' is already {}. No action needed.", filename, state_word);
        return {};
    }
    // `from` was present at the check: when enabling, `on` was absent and so `off` was there; when
    // disabling, `on` itself was there.
    const fs::path& from = enabled ? off : on;
    const fs::path& to = enabled ? on : off;
    LOG_INFO(kLog, "{} custom mod: Renaming {} to {}", enabled ? "Enabling" : "Disabling", base::debug_quoted(from),
             base::debug_quoted(to));
    // A rename never replaces the other form, not even one made after the check above: both
    // stay for the user to sort out.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved first, because the logging calls that follow may overwrite errno.
        const int err = errno;
        if (err == EEXIST) {
            LOG_ERROR(kLog, "Not renaming custom mod {}: {} already exists", base::debug_quoted(from),
                      base::debug_quoted(to));
            return Err(AppError::other(fmt::format("Cannot rename custom mod '{}': {} already exists", filename,
                                                   base::debug_quoted(to))));
        }
        LOG_ERROR(kLog, "Failed to rename custom mod {} to {}: {}", base::debug_quoted(from), base::debug_quoted(to),
                  utils::file_utils::os_error_text(err));
        return Err(AppError::io_errno(err, from.native()));
    }
    LOG_INFO(kLog, "Successfully set custom mod '{}' state to: {}", filename, state_word);
    return {};
}

// Takes the name without ".disabled" and removes one form of the jar, whichever is found first.
Result<void> delete_custom_mod_file(const ProfileManager& manager, const base::Uuid& profile_id,
                                    const std::string& filename) {
    const std::string pid = profile_id.to_string();
    TRY(profile_utils::check_custom_mod_name(filename, "delete_custom_mod"));
    LOG_INFO(kLog, "Attempting to delete custom mod file '{}' for profile {}", filename, pid);
    const fs::path folder = TRY(manager.get_profile_custom_mods_path(profile_id));
    fs::path target = folder / filename;
    // The enabled form has precedence. With both forms on disk one call removes the enabled jar,
    // and a second call then finds the disabled one.
    if (!lexists(target)) target = folder / fmt::format("{}.disabled", filename);
    // Covers both forms at once: `target` is either the enabled jar just found or the disabled
    // name tried in its place.
    if (!lexists(target)) {
        LOG_WARN(kLog, "Custom mod file '{}' not found (neither enabled nor disabled) in profile {}.", filename, pid);
        return Err(AppError::profile(fmt::format("Custom mod {} in profile {}", filename, pid)));
    }
    LOG_DEBUG(kLog, "Deleting custom mod file at path: {}", base::debug_quoted(target));
    // The user's own jar goes to the trash, where it can still be taken back.
    if (auto r = utils::trash_utils::move_path_to_trash(target, "files"); !r) {
        LOG_ERROR(kLog, "Failed to delete custom mod file {}: {}", base::debug_quoted(target), r.error().message());
        // When the move to the trash fails the error is returned; there is no fall back to a
        // permanent delete.
        return Err(std::move(r).error());
    }
    LOG_INFO(kLog, "Successfully deleted custom mod file corresponding to '{}' for profile {}.", filename, pid);
    return {};
}

}  // namespace state::profile_mods
