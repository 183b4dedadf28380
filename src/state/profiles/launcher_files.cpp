/*
 * Checks a path given as text against the launcher's folders and turns it into the forms that file
 * operations work with. The page functions first apply a rule by name, then resolve links through
 * resolve_on_disk and judge the real location. LauncherFolders carries the admitted places: the
 * rules by name compare with its normalised roots, the checks on disk with the roots resolved by
 * real_folders, so both sides of a comparison have the same form. A path that fails a rule comes
 * back as InvalidInput.
 */
#include "state/profiles/launcher_files.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/path_utils.hpp"
#include "utils/text_case.hpp"

namespace state::launcher_files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "state::launcher_files";

// Uses the error-code form of absolute, so a path that cannot be made absolute is normalised as it
// stands instead of throwing. Apart from a root, the result ends without a slash, which lets
// filename() and parent_path() work on the last name: "/a/x/../b/" becomes "/a/b".
fs::path normal_absolute(const fs::path& p) {
    std::error_code ec;
    fs::path abs = p.is_absolute() ? p : fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path out = abs.lexically_normal();
    // "/a/b/" and "/a/b" name the same entry.
    if (!out.empty() && !out.has_filename() && out != out.root_path()) out = out.parent_path();
    return out;
}

// The real path (every link resolved) of an existing entry; none when it cannot be resolved.
std::optional<fs::path> real_path(const fs::path& p) {
    // With a null buffer realpath allocates the result itself, so it is copied into the path and
    // then freed here.
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

// The folders as they lie on disk (a root that does not exist yet keeps its normal form).
LauncherFolders real_folders(const LauncherFolders& folders) {
    // Admission compares real entries with these roots, so the roots need the same treatment: if
    // the profiles root /home/p is a link to /data/p, an entry resolves to /data/p/x and would not
    // lie below /home/p.
    LauncherFolders out;
    out.profiles_root = real_path(folders.profiles_root).value_or(normal_absolute(folders.profiles_root));
    out.launcher_logs = real_path(folders.launcher_logs).value_or(normal_absolute(folders.launcher_logs));
    for (const auto& l : folders.linked) out.linked.push_back(real_path(l).value_or(normal_absolute(l)));
    return out;
}

bool at_or_below(const fs::path& inner, const fs::path& outer) {
    return !outer.empty() && (inner == outer || utils::path_utils::lies_below(inner, outer));
}

// A real folder a page's entry may lie in.
bool folder_admitted(const LauncherFolders& real, const fs::path& folder) {
    // Equality counts here, unlike in entry_admitted: the folder of an entry placed directly in
    // the profiles root is the root itself.
    return at_or_below(folder, real.profiles_root) || at_or_below(folder, real.launcher_logs) ||
           in_linked_folder(real, folder);
}

// A real entry a page may reach.
bool entry_admitted(const LauncherFolders& real, const fs::path& entry) {
    // Strictly below, so a link that leads to the profiles root or the logs folder itself does not
    // pass by these two tests.
    return (!real.profiles_root.empty() && utils::path_utils::lies_below(entry, real.profiles_root)) ||
           (!real.launcher_logs.empty() && utils::path_utils::lies_below(entry, real.launcher_logs)) ||
           in_linked_folder(real, entry);
}

// Where the (normal, absolute) path lies on disk; none when a link on the way leads out of
// the admitted folders.
std::optional<PagePath> resolve_on_disk(const LauncherFolders& real, const fs::path& normal) {
    const fs::path leaf = normal.filename();
    // Just the parent is resolved, so a link in last place keeps its own name and can be renamed
    // or trashed without touching what it leads to.
    const auto folder = real_path(normal.parent_path());
    if (!folder) {
        // Nothing exists there: the nearest existing folder decides.
        for (fs::path up = normal.parent_path(); !up.empty() && up != up.root_path();) {
            // The parent has just failed to resolve, so the climb starts one step above it. For
            // <profiles>/a/b/c with nothing but <profiles> present, it tries <profiles>/a, then
            // <profiles>, and the first folder that resolves settles the answer.
            up = up.parent_path();
            if (auto found = real_path(up))
                return folder_admitted(real, *found) ? std::optional(PagePath{normal, normal, normal}) : std::nullopt;
        }
        return std::nullopt;
    }
    if (!folder_admitted(real, *folder)) return std::nullopt;
    const fs::path entry = *folder / leaf;
    struct stat st {};
    // lstat looks at the entry without following it. A missing entry, or one that is not a link,
    // needs no further resolving because its folder is already real, so target equals entry.
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return PagePath{normal, entry, entry};
    const auto target = real_path(entry);  // none: a dangling link, which leads nowhere known
    if (!target || !entry_admitted(real, *target)) return std::nullopt;
    return PagePath{normal, entry, *target};
}

}  // namespace

LauncherFolders LauncherFolders::current() {
    LauncherFolders out{normal_absolute(state::profile_state::default_profile_path()),
                        normal_absolute(config::root_dir() / "logs")};
    // Without a published State, or without its record, linked stays empty and links that lead out
    // of the two roots are not admitted.
    if (const auto state = State::try_get(); state && state->linked_folders) out.linked = state->linked_folders->targets();
    return out;
}

bool in_linked_folder(const LauncherFolders& folders, const fs::path& real) {
    for (const auto& l : folders.linked)
        if (at_or_below(real, l)) return true;
    return false;
}

Result<PagePath> page_path(const LauncherFolders& folders, std::string_view path) {
    // The rule by name runs first, so a path outside by its spelling is refused before its links
    // are resolved. <profiles>/a/link/x passes that rule and is then judged by where link leads.
    const fs::path normal = TRY(inside_launcher_folders(folders, path));
    if (auto found = resolve_on_disk(real_folders(folders), normal)) return std::move(*found);
    LOG_WARN(kTarget, "Refused a page's path that leads out of the launcher's folders: {}", path);
    return Err(AppError::invalid_input(fmt::format("Path is outside the launcher's folders: {}", path)));
}

bool is_log_on_disk(const LauncherFolders& folders, const PagePath& path) {
    // Either answer suffices: a link that is not itself in a logs folder still counts when it
    // leads to a log.
    return is_log_location(folders, path.normal) || is_log_location(real_folders(folders), path.target);
}

Result<PagePath> page_log_path(const LauncherFolders& folders, std::string_view path) {
    const fs::path normal = TRY(log_file_path(folders, path));
    const LauncherFolders real = real_folders(folders);
    // A log reached through a linked folder needs no logs folder in its real path, since the name
    // the page gave has already passed the log rule.
    if (auto found = resolve_on_disk(real, normal))
        if (is_log_location(real, found->target) || in_linked_folder(real, found->target)) return std::move(*found);
    LOG_WARN(kTarget, "Refused a log path that leads out of the launcher's folders: {}", path);
    return Err(AppError::invalid_input(fmt::format("Not a launcher or game log: {}", path)));
}

Result<fs::path> inside_launcher_folders(const LauncherFolders& folders, std::string_view path) {
    // A path with a zero byte is refused because system calls end at that byte and would act on a
    // shorter path than the one checked.
    if (!path.empty() && path.find('\0') == std::string_view::npos) {
        const fs::path normal = normal_absolute(fs::path(path));
        for (const auto& root : {folders.profiles_root, folders.launcher_logs})
            if (!root.empty() && utils::path_utils::lies_below(normal, normal_absolute(root))) return normal;
    }
    return Err(AppError::invalid_input(fmt::format("Path is outside the launcher's folders: {}", path)));
}

bool is_log_location(const LauncherFolders& folders, const fs::path& normal) {
    // Below the launcher's own logs any depth counts; below the profiles root the immediate
    // parent's name decides. <profiles>/a/logs/x.log passes, <profiles>/a/logs/old/x.log does not.
    if (utils::path_utils::lies_below(normal, normal_absolute(folders.launcher_logs))) return true;
    if (!utils::path_utils::lies_below(normal, normal_absolute(folders.profiles_root))) return false;
    const fs::path parent = normal.parent_path().filename();
    return parent == "logs" || parent == "crash-reports";
}

Result<fs::path> log_file_path(const LauncherFolders& folders, std::string_view path) {
    if (!path.empty() && path.find('\0') == std::string_view::npos) {
        const fs::path normal = normal_absolute(fs::path(path));
        if (is_log_location(folders, normal)) return normal;
    }
    return Err(AppError::invalid_input(fmt::format("Not a launcher or game log: {}", path)));
}

Result<void> check_openable_file(const fs::path& normal) {
    struct stat st {};
    // Lower case makes the suffix test catch MOD.JAR as well as mod.jar.
    const std::string name = utils::to_lowercase(normal.filename().string());
    // stat follows links, so type and mode bits are those of the file a link leads to. One execute
    // bit for owner, group or others is enough to refuse, and a failing stat ends in the same
    // error.
    if (::stat(normal.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 &&
        !name.ends_with(".jar") && !name.ends_with(".desktop"))
        return {};
    return Err(AppError::invalid_input(fmt::format("Not allowed to open this file: {}", normal.string())));
}

}  // namespace state::launcher_files
