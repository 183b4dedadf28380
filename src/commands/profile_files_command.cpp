/*
 * Answers the page's requests about a single game folder, as JSON. A handler reads its arguments,
 * turns the profile's id into a folder path and then looks at the disk; TRY ends it at the first
 * failure and hands that error to the caller. Text from the page is not used as a path directly:
 * log paths pass through page_log_path, places for links through safe_relative_path and link
 * targets through link_target. Adding and removing a link both work on the state's linked_folders.
 * No results are kept here between calls, so an answer shows the disk as it was during the call.
 */
#include "commands/profile_files_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/uuid.hpp"
#include "commands/file_command.hpp"
#include "error/try.hpp"
#include "state/profiles/profile_links.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/import_safety.hpp"
#include "utils/path_utils.hpp"
#include "utils/profile_utils.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::profile_command {

namespace fs = std::filesystem;
using state::profile_state::Profile;

namespace {

constexpr std::string_view kTarget = "commands::profile_command";
// Log lines about listing the logs and opening the latest one go under this target, while the line
// announcing the command itself stays under kTarget; a log filter on one of them misses the other
// half.
constexpr std::string_view kUtilsTarget = "utils::profile_utils";

using utils::path_text;

// Goes by the id alone through the profile manager. get_profile_directory_structure works its path
// out from the profile record instead, because it also accepts ids from the standard versions.
Result<fs::path> instance_of(const base::Uuid& id) {
    auto state = state::State::get();
    return state->profile_manager->get_profile_instance_path(id);
}

// One symbolic link below a game folder.
struct SymlinkInfo {
    // Relative to the game folder, with forward slashes. Bytes that are not valid UTF-8 are
    // replaced, so for such a name this text no longer matches the name on disk.
    std::string link_path;
    // What the link itself stores, so it may be a relative path; the fully resolved path is used
    // just when reading the link fails.
    std::string target_path;
    std::string link_type = "symlink";
    // Stays false for a link whose target is gone, since there is nothing left to ask.
    bool is_directory = false;

    static constexpr std::string_view json_name = "SymlinkInfo";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("link_path", &SymlinkInfo::link_path),
                          jr::required("target_path", &SymlinkInfo::target_path),
                          jr::required("link_type", &SymlinkInfo::link_type),
                          jr::required("is_directory", &SymlinkInfo::is_directory)};
    }
};

using LinkTarget = state::profile_links::JudgedTarget;

// The page's file commands reach into a linked folder and through a linked file: either must
// keep away from the system's and the launcher's folders and the home folder as a whole, as a
// shared folder must, and the link leads to the real path the guard judged. Only a folder or a
// regular file is linked: a FIFO or a device in a profile would stop the game, or anything
// that opens it, waiting. What it is is looked at on what was opened (without reading it: an
// open for reading of a FIFO waits for a writer), and that must be what the guard judged.
Result<LinkTarget> link_target(const std::string& external) {
    // This first look only picks the guard. When stat fails, as for a missing path, `file` is
    // false and the folder guard judges the text; nothing later relies on `named`.
    struct stat named {};
    const bool file = ::stat(external.c_str(), &named) == 0 && !S_ISDIR(named.st_mode);
    LinkTarget out{TRY(file ? sync_packs::paths::validate_outside_path(external, "a linked file")
                            : sync_packs::paths::validate_external_master(external))};
    // O_PATH gives a handle on the entry without opening it for reading, so a FIFO cannot block
    // here, and O_CLOEXEC keeps the handle out of programs started meanwhile. Links in the path
    // are still followed, which is why the real path is compared below.
    const utils::rooted_dir::UniqueFd opened(::open(out.path.c_str(), O_PATH | O_CLOEXEC));
    if (!opened) {
        // These three mean that the path leads nowhere: an entry is missing, a parent is not a
        // folder, or the links run in a circle. Other codes, such as a refused permission, keep
        // their own error.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return Err(AppError::other(fmt::format("Target path does not exist: {}", external)));
        return Err(AppError::io_errno(errno, out.path.string()));
    }
    // Taken from the open handle and not from the path, so the type checked below and the `st`
    // handed to add_link describe the same entry.
    if (::fstat(opened.get(), &out.st) != 0) return Err(AppError::io_errno(errno, out.path.string()));
    // Example: the guard judged /data/pack, and before the open that name became a link to
    // /srv/other. The handle's real path is then /srv/other, the two differ, and the request is
    // refused.
    if (utils::rooted_dir::real_path_of(opened.get()) != out.path)
        return Err(AppError::other(fmt::format("Target path changed while it was checked: {}", external)));
    if (!S_ISDIR(out.st.st_mode) && !S_ISREG(out.st.st_mode))
        return Err(AppError::invalid_input(fmt::format("Target path is not a folder or a regular file: {}", external)));
    return out;
}

}  // namespace

// Looks at the "logs" folder itself and not at folders below it. A missing folder gives an empty
// list, but a listing that breaks off halfway gives an error, never a partial list.
Result<nlohmann::json> get_profile_log_files(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Executing get_profile_log_files command for profile {}", id.to_string());
    LOG_INFO(kUtilsTarget, "Listing log files for profile {}", id.to_string());
    const fs::path logs = TRY(instance_of(id)) / "logs";
    LOG_DEBUG(kUtilsTarget, "Logs directory path: {}", logs.string());
    std::error_code ec;
    if (!fs::exists(logs, ec)) {
        LOG_WARN(kUtilsTarget, "Logs directory not found at {}. Returning empty list.", logs.string());
        return nlohmann::json::array();
    }
    fs::directory_iterator it(logs, ec);
    if (ec) {
        LOG_ERROR(kUtilsTarget, "Failed to read logs directory {}: {}", logs.string(), ec.message());
        return Err(AppError::io(ec, logs.string()));
    }
    nlohmann::json out = nlohmann::json::array();
    // When increment fails it turns the iterator into the end iterator, so the loop stops just as
    // after the last entry. Only `ec`, looked at after the loop, tells the two apart.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // A separate code for the single entry: one that cannot be looked at is skipped, without
        // its error being taken for a failure of the listing.
        std::error_code fec;
        if (!fs::is_regular_file(it->path(), fec)) continue;
        const std::string name = it->path().filename().string();
        // "latest.log" and "run-1.log.gz" pass; "debug.log.1" and "LATEST.LOG" do not, as the
        // comparison is exact. Names that are not UTF-8 are left out because JSON text has to be
        // UTF-8.
        if (!utils::is_valid_utf8(name) || !(name.ends_with(".log") || name.ends_with(".log.gz"))) continue;
        out.push_back(path_text(it->path()));
    }
    if (ec) {
        LOG_ERROR(kUtilsTarget, "Failed to read entry in logs directory {}: {}", logs.string(), ec.message());
        return Err(AppError::io(ec, logs.string()));
    }
    LOG_INFO(kUtilsTarget, "Found {} log file(s) for profile {}", out.size(), id.to_string());
    return out;
}

Result<nlohmann::json> list_profile_screenshots(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Executing list_profile_screenshots command for profile {}", id.to_string());
    return ordered_answer(jr::to_value(TRY(utils::profile_utils::screenshots_of_instance(TRY(instance_of(id))))));
}

// The folders come in as a parameter, so a caller can decide which ones a log path is judged
// against; get_log_file_content passes the current ones.
Result<nlohmann::json> get_log_file_content_in(const state::launcher_files::LauncherFolders& folders,
                                               const nlohmann::json& args) {
    const auto text = TRY(args::required<std::string>(args, "logFilePath"));
    LOG_INFO(kTarget, "Executing get_log_file_content command for file: {}", text);
    // From here on the resolved target is used and not the text from the page, so the file read is
    // the one page_log_path judged.
    const fs::path path = TRY(state::launcher_files::page_log_path(folders, text)).target;
    return nlohmann::json(TRY(utils::file_utils::read_log_file_content(path)));
}

Result<nlohmann::json> get_log_file_content(const nlohmann::json& args) {
    return get_log_file_content_in(state::launcher_files::LauncherFolders::current(), args);
}

Result<nlohmann::json> open_profile_folder(const nlohmann::json& args, const CommandContext& context) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Received command open_profile_folder for profile {}", id.to_string());
    // Asked for first, so without an opener the command fails before it looks for the folder.
    auto* opener = TRY(file_command::opener_of(context));
    const fs::path dir = TRY(instance_of(id));
    std::error_code ec;
    // The folder is not created on demand: a profile without one gets an error, as does a path
    // held by a file.
    if (!fs::is_directory(dir, ec)) {
        LOG_WARN(kTarget, "Profile directory does not exist or is not a directory: {}", base::debug_quoted(dir));
        return Err(AppError::other(fmt::format("Profile directory not found: {}", dir.string())));
    }
    LOG_INFO(kTarget, "Attempting to open profile folder: {}", base::debug_quoted(dir));
    if (auto r = opener->open_path(fs::path(path_text(dir))); !r) {
        LOG_ERROR(kTarget, "Failed to open profile folder {}: {}", base::debug_quoted(dir), r.error().text());
        return Err(AppError::other(fmt::format("Failed to open folder: {}", r.error().text())));
    }
    LOG_INFO(kTarget, "Successfully requested to open profile folder: {}", base::debug_quoted(dir));
    return nullptr;
}

Result<nlohmann::json> open_profile_latest_log(const nlohmann::json& args, const CommandContext& context) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Executing open_profile_latest_log command for profile {}", id.to_string());
    LOG_INFO(kUtilsTarget, "Attempting to open latest.log for profile {}", id.to_string());
    auto* opener = TRY(file_command::opener_of(context));
    // Kept beside the resolved `path`: the check and the opening use what the path leads to, while
    // the "not found" error names the place inside the instance.
    const fs::path named = TRY(instance_of(id)) / "logs" / "latest.log";
    LOG_DEBUG(kUtilsTarget, "Constructed log path: {}", named.string());
    // The log folder may be a link the game or a world brought: what it leads to is checked.
    const fs::path path = TRY(state::launcher_files::page_log_path(state::launcher_files::LauncherFolders::current(),
                                                                   named.string()))
                              .target;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        LOG_WARN(kUtilsTarget, "latest.log not found at {}", path.string());
        return Err(AppError::file_not_found(named));
    }
    // The default handler of a file may run it: only a plain, harmless file is handed over.
    TRY(state::launcher_files::check_openable_file(path));
    LOG_INFO(kUtilsTarget, "Opening log file: {}", path.string());
    if (auto r = opener->open_path(fs::path(path_text(path))); !r) {
        LOG_ERROR(kUtilsTarget, "Failed to open log file {}: {}", path.string(), r.error().text());
        return Err(AppError::other(fmt::format("Failed to open log file: {}", r.error().text())));
    }
    LOG_INFO(kUtilsTarget, "Successfully requested opening of log file: {}", path.string());
    return nullptr;
}

Result<nlohmann::json> get_profile_directory_structure(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Executing get_profile_directory_structure command for profile {}", id.to_string());
    auto state = state::State::get();
    Profile profile;
    // A stored profile wins; the standard versions are searched only when the manager has none to
    // give for this id.
    if (auto p = state->profile_manager->get_profile(id)) {
        profile = std::move(*p);
    } else {
        LOG_INFO(kTarget, "Profile with ID {} not found, checking standard versions", id.to_string());
        const auto catalogue = state->tandel_version_manager->get_config();
        auto it = std::find_if(catalogue.profiles.begin(), catalogue.profiles.end(),
                               [&](const Profile& s) { return s.id == id; });
        if (it == catalogue.profiles.end())
            return Err(AppError::other(fmt::format("No profile or standard version found with ID {}", id.to_string())));
        LOG_INFO(kTarget, "Converting standard profile '{}' to a user profile for directory structure", it->name);
        // Copied, because `it` points into `catalogue`, which ends with this block.
        profile = *it;
    }
    const fs::path dir = TRY(state::ProfileManager::calculate_instance_path_for_profile(profile));
    return ordered_answer(utils::path_utils::to_json(TRY(utils::path_utils::get_directory_structure(dir, false))));
}

// The place of the link and its target are both judged before add_link is called, so a refused
// request leaves the disk as it was.
Result<nlohmann::json> add_profile_symlink(const nlohmann::json& args) {
    const auto params = TRY(args::required<AddSymlinkParams>(args, "params"));
    LOG_INFO(kTarget, "Adding symlink for profile {}: {} -> {}", params.profile_id.to_string(), params.relative_path,
             params.external_path);
    const fs::path game = TRY(instance_of(params.profile_id));
    // The checked form is joined, not the raw text: with the path operator an absolute right side
    // replaces the left one, so "/game" / "/etc" would be "/etc" and the link would land outside
    // the game folder.
    const fs::path link = game / TRY(utils::import_safety::safe_relative_path(params.relative_path));
    const LinkTarget target = TRY(link_target(params.external_path));
    TRY(state::profile_links::add_link(*state::State::get()->linked_folders, link, target));
    LOG_INFO(kTarget, "Successfully created symlink at {}", link.string());
    return nullptr;
}

Result<nlohmann::json> remove_profile_symlink(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto relative = TRY(args::required<std::string>(args, "relativePath"));
    LOG_INFO(kTarget, "Removing symlink for profile {}: {}", id.to_string(), relative);
    const fs::path game = TRY(instance_of(id));
    const fs::path link = game / TRY(utils::import_safety::safe_relative_path(relative));
    const auto removed = TRY(state::profile_links::remove_link(*state::State::get()->linked_folders, link, relative));
    // "removed" repeats the text as the page sent it, so the page can match it to its own entry.
    return nlohmann::json{{"removed", relative}, {"restored", removed.restored}};
}

// Walks the tree with a stack of folders instead of recursion. Links are reported but never
// entered, so a link back to a parent cannot make the walk endless. Given a folder "mods" and a
// link "config" to /data/cfg, it lists "config", looks into "mods" and leaves /data/cfg alone.
Result<nlohmann::json> get_profile_symlinks(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    LOG_INFO(kTarget, "Getting symlinks for profile {}", id.to_string());
    const fs::path game = TRY(instance_of(id));
    std::vector<SymlinkInfo> found;
    std::error_code ec;
    if (fs::is_directory(game, ec)) {
        std::vector<fs::path> stack{game};
        while (!stack.empty()) {
            const fs::path dir = std::move(stack.back());
            stack.pop_back();
            fs::directory_iterator it(dir, ec);
            // A folder that cannot be read is passed over and the remaining ones are still
            // searched; the next iterator's constructor resets `ec`.
            if (ec) continue;
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                std::error_code sec;
                // symlink_status looks at the entry itself. A following status call would report a
                // link to a folder as a folder, and the walk would leave the game folder.
                const auto status = fs::symlink_status(it->path(), sec);
                if (sec) continue;
                if (fs::is_symlink(status)) {
                    fs::path target = fs::read_symlink(it->path(), sec);
                    if (sec) {
                        // The failed read left its code in `sec`. If resolving the link fails too,
                        // as for one leading nowhere, the link is left out of the answer.
                        sec.clear();
                        target = fs::canonical(it->path(), sec);
                        if (sec) continue;
                    }
                    // A link to a folder or to a file: the page shows which by what it leads to.
                    found.push_back({utils::utf8_lossy(it->path().lexically_relative(game).generic_string()),
                                     path_text(target), "symlink", fs::is_directory(fs::status(it->path(), sec))});
                } else if (fs::is_directory(status)) {
                    stack.push_back(it->path());
                }
            }
        }
    }
    LOG_INFO(kTarget, "Found {} symlinks for profile {}", found.size(), id.to_string());
    return ordered_answer(jr::to_value(found));
}

Result<nlohmann::json> get_profile_disk_size(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    const fs::path game = TRY(instance_of(id));
    std::error_code ec;
    // A profile whose folder does not exist yet takes no space: the answer is 0 and not an error.
    if (!fs::exists(game, ec)) return nlohmann::json(0);
    return nlohmann::json(TRY(utils::path_utils::calculate_dir_size_recursively(game)));
}

}  // namespace commands::profile_command
