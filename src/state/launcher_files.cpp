/*
 * Decides whether a path named by a page may be used, and hands back the exact form to use. Both
 * admission functions refuse empty text and embedded NUL bytes, then bring the path and the roots
 * to one absolute, normal form before comparing names. is_log_location and check_openable_file
 * take a path already in that form, so normalization has to come first.
 */
#include "state/launcher_files.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "config/config.hpp"
#include "state/profile_state.hpp"
#include "utils/path_utils.hpp"
#include "utils/text_case.hpp"

namespace state::launcher_files {

namespace fs = std::filesystem;

namespace {

fs::path normal_absolute(const fs::path& p) {
    std::error_code ec;
    fs::path abs = p.is_absolute() ? p : fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path out = abs.lexically_normal();
    // "/a/b/" and "/a/b" name the same entry.
    if (!out.empty() && !out.has_filename() && out != out.root_path()) out = out.parent_path();
    return out;
}

}  // namespace

LauncherFolders LauncherFolders::current() {
    return {normal_absolute(state::profile_state::default_profile_path()), normal_absolute(config::root_dir() / "logs")};
}

Result<fs::path> inside_launcher_folders(const LauncherFolders& folders, std::string_view path) {
    // A NUL would end the name early in a C call such as stat, so the path checked and the path
    // used could differ.
    if (!path.empty() && path.find('\0') == std::string_view::npos) {
        const fs::path normal = normal_absolute(fs::path(path));
        for (const auto& root : {folders.profiles_root, folders.launcher_logs})
            if (!root.empty() && utils::path_utils::lies_below(normal, normal_absolute(root))) return normal;
    }
    return Err(AppError::invalid_input(fmt::format("Path is outside the launcher's folders: {}", path)));
}

bool is_log_location(const LauncherFolders& folders, const fs::path& normal) {
    if (utils::path_utils::lies_below(normal, normal_absolute(folders.launcher_logs))) return true;
    if (!utils::path_utils::lies_below(normal, normal_absolute(folders.profiles_root))) return false;
    // Looks at the direct parent alone: "<profiles>/p/logs/latest.log" passes,
    // "<profiles>/p/logs/old/x.log" does not, its parent being "old".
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
    // Lower-cased so that "Tool.JAR" is refused like "tool.jar".
    const std::string name = utils::to_lowercase(normal.filename().string());
    if (::stat(normal.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 &&
        !name.ends_with(".jar") && !name.ends_with(".desktop"))
        return {};
    return Err(AppError::invalid_input(fmt::format("Not allowed to open this file: {}", normal.string())));
}

}  // namespace state::launcher_files
