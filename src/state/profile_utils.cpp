#include "state/profile_utils.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
#include "utils/path_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state::profile_utils {

std::optional<std::size_t> find_mod_for_version_switch(const std::vector<state::profile_state::Mod>& mods,
                                                       const LocalContentItem& item) {
    if (item.id) {
        for (std::size_t i = 0; i < mods.size(); ++i)
            if (mods[i].id.to_string() == *item.id) return i;
        return std::nullopt;
    }
    if (item.modrinth_info) return state::profile_state::find_mod_by_project_id(mods, item.modrinth_info->project_id);
    if (item.curseforge_info)
        return state::profile_state::find_mod_by_project_id(mods, item.curseforge_info->project_id);
    return std::nullopt;
}

bool is_directory_effectively_empty(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    constexpr std::string_view kTarget = "utils::profile_utils";
    std::error_code ec;
    // status() follows links, so a dangling link reads as nothing there.
    if (!fs::exists(fs::status(path, ec))) {
        LOG_DEBUG(kTarget, "Directory doesn't exist, considering empty: {}", base::debug_quoted(path));
        return true;
    }
    fs::directory_iterator it(path, ec);
    if (ec) {
        LOG_DEBUG(kTarget, "Error reading directory {}: {}", base::debug_quoted(path), ec.message());
        return true;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = utils::utf8_lossy(it->path().filename().native());
        if (name.starts_with('.') || name == "mods") {
            LOG_DEBUG(kTarget, "Ignoring hidden file or mods folder in directory check: {}",
                      base::debug_quoted(it->path()));
            continue;
        }
        LOG_DEBUG(kTarget, "Directory NOT empty - found non-hidden entry: {}", base::debug_quoted(it->path()));
        return false;
    }
    LOG_DEBUG(kTarget, "Directory is effectively empty (only hidden files or no files): {}", base::debug_quoted(path));
    return true;
}

Result<void> execute_group_migration(const MigrationInfo& info,
                                     const state::profile_state::Profile& profile, const state::EventState& events,
                                     utils::Semaphore& semaphore) {
    namespace fs = std::filesystem;
    using state::ProfileManager;
    constexpr std::string_view kTarget = "utils::profile_utils";
    LOG_INFO(kTarget, "Executing group migration: {}", utils::debug_form::of(info));
    if (info.direction == MigrationDirection::None) {
        LOG_INFO(kTarget, "No migration needed");
        return {};
    }
    if (!info.source_path) return Err(AppError::other("Missing source path"));
    if (!info.target_path) return Err(AppError::other("Missing target path"));

    // The record comes from the page: only the copy between this profile's own folder and its
    // group's folder, in the record's direction, is carried out.
    const fs::path own = TRY(ProfileManager::build_path_from_profile_path(profile.path));
    const fs::path group = TRY(ProfileManager::calculate_group_directory(profile));
    const bool to_group = info.direction == MigrationDirection::FromInstanceToGroup;
    const fs::path& source = to_group ? own : group;
    const fs::path& target = to_group ? group : own;
    if (!profile.group || fs::path(*info.source_path).lexically_normal() != source.lexically_normal() ||
        fs::path(*info.target_path).lexically_normal() != target.lexically_normal() || source == target)
        return Err(AppError::other(fmt::format("Migration paths {} -> {} are not the folders of profile '{}'",
                                               base::debug_quoted(*info.source_path),
                                               base::debug_quoted(*info.target_path), profile.name)));

    auto event = [&](std::string message, double progress) {
        return events.emit(state::EventPayload::about(state::EventType::CopyingInitialData, profile.id, std::move(message), progress));
    };
    TRY(event("Preparing migration...", 0.1));
    const std::uint64_t total = TRY(utils::path_utils::count_files_recursively(source));
    TRY(event(fmt::format("Copying {} files...", total), 0.2));
    TRY(copy_dir_with_progress(source, target, semaphore, events, profile.id, total));
    TRY(event("Migration completed!", 1.0));
    LOG_INFO(kTarget, "Successfully migrated from {} to {}", base::debug_quoted(source), base::debug_quoted(target));
    return {};
}

Result<void> emit_copy_progress(const EventState& events, const base::Uuid& profile_id, std::string message,
                                double progress, std::optional<std::string> error) {
    EventPayload payload;
    payload.event_id = base::Uuid::new_v4();
    payload.event_type = EventType::CopyingInitialData;
    payload.target_id = profile_id;
    payload.message = std::move(message);
    payload.progress = progress;
    payload.error = std::move(error);
    return events.emit(std::move(payload));
}

Result<void> copy_dir_with_progress(const std::filesystem::path& source, const std::filesystem::path& target,
                                    utils::Semaphore& semaphore, const EventState& events,
                                    const base::Uuid& profile_id, std::uint64_t total_files) {
    return utils::path_utils::copy_dir_reporting(
        source, target, semaphore, [&](std::uint64_t copied, const std::filesystem::path& name) {
            const double progress = total_files == 0 ? 1.0
                                                     : std::min(1.0, 0.2 + 0.8 * (static_cast<double>(copied) /
                                                                                  static_cast<double>(total_files)));
            return emit_copy_progress(
                events, profile_id, fmt::format("({}/{}) {}", copied, total_files, utils::utf8_lossy(name.native())),
                progress);
        });
}

}  // namespace state::profile_utils
