/*
 * Supplies what the launcher adapters share: bounded reading of foreign files, the user's base
 * folders, path checks, time conversion and default listing methods. A manifest passes two limits,
 * its size in read_launcher_file and its number of values in check_manifest_values, before a
 * parser builds anything from it. UserFolders::from settles the home folder first, because the
 * data and documents folders may be derived from it. The LauncherAdapter defaults build on the
 * virtual methods a concrete adapter provides.
 */
#include "state/launcher_import/adapter.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "error/try.hpp"
#include "state/launcher_import/scan.hpp"
#include "utils/file_utils.hpp"
#include "utils/path_utils.hpp"
#include "utils/string_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace fs = std::filesystem;

namespace {

// The user-dirs file is a few lines; anything larger is not one.
constexpr std::uint64_t kMaxUserDirsBytes = 64 * 1024;

// A relative value is treated as unset, as the XDG base directory rules ask, so the result never
// depends on the working directory.
std::optional<fs::path> absolute_var(const config::DirectoryEnvironment& env, const char* name) {
    auto value = env.var(name);
    if (!value || value->empty() || !fs::path(*value).is_absolute()) return std::nullopt;
    return fs::path(*value);
}

// XDG_DOCUMENTS_DIR from "user-dirs.dirs": "$HOME/<rest>" or an absolute path; a value that is
// the home folder itself means the folder is not set.
std::optional<fs::path> documents_dir(const config::DirectoryEnvironment& env, const fs::path& home) {
    const fs::path config_home = absolute_var(env, "XDG_CONFIG_HOME").value_or(home / ".config");
    auto text = utils::file_utils::read_regular_file(config_home / "user-dirs.dirs", kMaxUserDirsBytes,
                                                     utils::file_utils::FinalLink::Follow);
    if (!text) return std::nullopt;
    std::optional<fs::path> found;
    std::string_view rest = *text;
    // A later matching line overrides an earlier one, and can also reset the result to none. A
    // line whose value is not in double quotes is skipped and leaves the earlier result standing.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = utils::trim_space(rest.substr(0, end));
        // The last line may lack a line end. Without the npos case, end + 1 would wrap to 0 and
        // the loop would start over on the same text.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
        if (!line.starts_with(kKey)) continue;
        std::string_view value = line.substr(kKey.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        if (value.starts_with("$HOME/")) {
            // The six characters of "$HOME/" are cut off: with home "/home/u", "$HOME/Docs" gives
            // "/home/u/Docs".
            const std::string_view below = value.substr(6);
            found = below.empty() ? std::nullopt : std::optional<fs::path>(home / std::string(below));
        } else if (value.starts_with('/')) {
            found = fs::path(std::string(value));
        } else {
            found = std::nullopt;
        }
    }
    return found;
}

}  // namespace

Result<std::string> read_launcher_file(const fs::path& path, LauncherFile kind) {
    namespace fu = utils::file_utils;
    struct stat st {};
    // The size check, the read and the later fstat share this one descriptor, so replacing the
    // file at that path cannot make them see different files.
    const fu::UniqueFd fd = TRY(fu::open_regular_file(path, fu::FinalLink::Refuse, &st));
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t limit = kind == LauncherFile::Manifest ? kMaxManifestBytes : kMaxConfigBytes;
    auto too_large = [&](std::uint64_t bytes) {
        if (kind == LauncherFile::Manifest)
            return AppError::other(fmt::format("'{}' is too large to be an instance manifest", utils::path_text(path)));
        return AppError::other(fmt::format("Config file '{}' is too large to be a launcher config ({} bytes)",
                                           utils::path_text(path), bytes));
    };
    if (size > limit) return Err(too_large(size));
    auto text = fu::read_open_file(fd.get(), path, limit);
    if (!text) {
        // The file grew past the cap while it was read.
        struct stat now {};
        // Asks the open file for its size again to tell growth from a real read error. Other
        // failures are passed on unchanged.
        if (::fstat(fd.get(), &now) == 0 && static_cast<std::uint64_t>(now.st_size) > limit)
            return Err(too_large(static_cast<std::uint64_t>(now.st_size)));
        return Err(std::move(text).error());
    }
    return std::move(*text);
}

Result<void> check_manifest_values(std::string_view text, const fs::path& path) {
    // Every value but the first follows a bracket, a comma or a colon outside a string.
    std::size_t values = 1;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // An escaped character never ends the string. Without this, a \" inside a name would
            // flip the state, and the rest of the text would be counted wrongly.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{' || c == ',' || c == ':') ++values;
    }
    if (values > kMaxManifestValues)
        return Err(AppError::other(
            fmt::format("'{}' holds too many values to be an instance manifest", utils::path_text(path))));
    return {};
}

UserFolders UserFolders::from(const config::DirectoryEnvironment& env) {
    UserFolders out;
    if (auto h = env.var("HOME"); h && !h->empty()) out.home = fs::path(*h);
    else out.home = env.password_home();
    out.data = absolute_var(env, "XDG_DATA_HOME");
    // Needs home to be settled already. With neither an absolute XDG_DATA_HOME nor a home folder,
    // data stays none.
    if (!out.data && out.home) out.data = *out.home / ".local" / "share";
    if (out.home) out.documents = documents_dir(env, *out.home);
    if (auto v = env.var("ProgramFiles"); v && !v->empty()) out.program_files = fs::path(*v);
    if (auto v = env.var("ProgramFiles(x86)"); v && !v->empty()) out.program_files_x86 = fs::path(*v);
    return out;
}

UserFolders UserFolders::current() { return from(config::DirectoryEnvironment::system()); }

bool path_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<fs::path> first_existing(const std::vector<fs::path>& paths) {
    for (const auto& p : paths)
        if (path_exists(p)) return p;
    return std::nullopt;
}

bool is_dir_within(const fs::path& path, const fs::path& container) {
    if (!is_dir(path)) return false;
    std::error_code ec;
    // Resolving links on both sides makes a link inside the container that leads outside fail the
    // test. Any error in resolving counts as not within.
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    const fs::path outer = fs::canonical(container, ec);
    if (ec) return false;
    return real == outer || utils::path_utils::lies_below(real, outer);
}

// Whole components are compared, so "/a/bc" does not begin with "/a/b". Neither "." nor ".." is
// resolved, and an empty prefix matches any path.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (const auto& piece : prefix) {
        if (piece.empty()) continue;  // a trailing separator of the prefix
        if (p == path.end() || *p != piece) return false;
        ++p;
    }
    return true;
}

std::optional<utils::Instant> instant_from_seconds(std::int64_t seconds) {
    // 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
    constexpr std::int64_t kFirst = -62'167'219'200;
    constexpr std::int64_t kLast = 253'402'300'799;
    if (seconds < kFirst || seconds > kLast) return std::nullopt;
    return utils::Instant{seconds, 0};
}

std::optional<utils::Instant> instant_from_millis(std::int64_t millis) {
    std::int64_t seconds = millis / 1000;
    std::int64_t rest = millis % 1000;
    // Division truncates toward zero, but nanos must not be negative, so one second is borrowed.
    // For -1 ms, seconds 0 and rest -1 become -1 and 999, which gives 999,000,000 nanoseconds
    // after second -1.
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    auto instant = instant_from_seconds(seconds);
    if (instant) instant->nanos = static_cast<std::uint32_t>(rest) * 1'000'000u;
    return instant;
}

Result<ExternalInstanceRef> LauncherAdapter::read_ref(const LauncherRoot& root, const fs::path& instance_dir) const {
    auto instance = TRY(read_instance(root, instance_dir));
    // The path must be filled in before the listing record is moved out. The rest of the
    // ExternalInstance, warnings and declared mods included, is dropped.
    if (instance.icon) instance.instance.iconPath = instance.icon->file_path();
    return std::move(instance.instance);
}

Result<std::vector<ExternalInstanceRef>> LauncherAdapter::list_instances(const LauncherRoot& root) const {
    return list_by_markers(*this, root);
}

std::uint64_t LauncherAdapter::count_instances(const LauncherRoot& root) const {
    // Gets the marker names and the folder but not the adapter, so read_instance plays no part in
    // the count.
    return count_by_markers(instance_markers(), root.instances_dir);
}

}  // namespace state::launcher_import
