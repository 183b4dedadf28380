#pragma once
// The one interface behind which each other launcher is read, the user folders its default
// places are built from, and the file rules every adapter reads by.
//
// Another launcher's files are a stranger's input: a file is read only when it is a regular
// file itself (a link in its place is refused, a FIFO refused without waiting) and within a
// size cap; a folder inside an instance counts only when its real path stays inside the
// instance. Nothing of the other launcher is ever written.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "error/app_error.hpp"
#include "state/launcher_import/model.hpp"

namespace state::launcher_import {

inline constexpr std::string_view kLogTarget = "launcher_import";

// The largest instance manifest read ("mmc-pack.json", "instance.json",
// "minecraftinstance.json") and the largest configuration file.
inline constexpr std::uint64_t kMaxManifestBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxConfigBytes = 1024 * 1024;

// The most values (objects, arrays, keys and scalars) a manifest may hold: what its reader
// builds grows with them, not with its bytes.
inline constexpr std::size_t kMaxManifestValues = 1'000'000;

enum class LauncherFile { Manifest, Config };

// The whole file when it is a regular file itself of at most the kind's cap. Larger:
// Other "'<path>' is too large to be an instance manifest" or
// Other "Config file '<path>' is too large to be a launcher config (<n> bytes)"; a link, a
// folder, a FIFO or a missing file: Io.
Result<std::string> read_launcher_file(const std::filesystem::path& path, LauncherFile kind);

// The manifest's text read as record T (a syntax or type error is Json); more than
// kMaxManifestValues values is Other "'<path>' holds too many values to be an instance manifest".
Result<void> check_manifest_values(std::string_view text, const std::filesystem::path& path);
template <class T>
Result<T> parse_manifest(std::string_view text, const std::filesystem::path& path) {
    if (auto checked = check_manifest_values(text, path); !checked) return Err(std::move(checked).error());
    return jr::from_text<T>(text);
}

// The user's folders the default launcher places are built from; none where unknown.
struct UserFolders {
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> data;       // XDG_DATA_HOME when absolute, else home/.local/share
    std::optional<std::filesystem::path> documents;  // the XDG user directory for documents
    std::optional<std::filesystem::path> program_files;
    std::optional<std::filesystem::path> program_files_x86;

    // From the process environment (and the password database for the home folder).
    static UserFolders current();
    static UserFolders from(const config::DirectoryEnvironment& env);
};

// Whether anything is there, links followed (errors count as nothing).
bool path_exists(const std::filesystem::path& path);
// Whether it is a folder, links followed (errors count as no folder).
bool is_dir(const std::filesystem::path& path);
// The first path for which `exists` holds.
std::optional<std::filesystem::path> first_existing(const std::vector<std::filesystem::path>& paths);
// Whether `path` is a folder whose real path is `container`'s real path or lies below it.
bool is_dir_within(const std::filesystem::path& path, const std::filesystem::path& container);
// Whether `path` begins with `prefix`, compared component by component as written.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);
// The instant that many milliseconds or seconds after the Unix epoch; none outside the years
// an instant holds.
std::optional<utils::Instant> instant_from_millis(std::int64_t millis);
std::optional<utils::Instant> instant_from_seconds(std::int64_t seconds);

class LauncherAdapter {
public:
    virtual ~LauncherAdapter() = default;

    virtual ExternalLauncher kind() const = 0;
    // Where the launcher keeps its data by default, in order, whether or not they exist.
    virtual std::vector<std::filesystem::path> candidate_roots() const = 0;
    // The launcher folder when `folder` is one of this launcher's; never fails.
    virtual std::optional<LauncherRoot> probe(const std::filesystem::path& folder) const = 0;
    // File names of which one must exist inside a folder for it to be an instance.
    virtual std::vector<std::string> instance_markers() const = 0;
    virtual Result<ExternalInstance> read_instance(const LauncherRoot& root,
                                                   const std::filesystem::path& instance_dir) const = 0;
    // read_instance's listing record, with "iconPath" from a local icon.
    virtual Result<ExternalInstanceRef> read_ref(const LauncherRoot& root, const std::filesystem::path& instance_dir) const;
    // The instances of the folder in a stable order (list_by_markers unless overridden).
    virtual Result<std::vector<ExternalInstanceRef>> list_instances(const LauncherRoot& root) const;
    // How many instances there are (count_by_markers unless overridden); 0 when unreadable.
    virtual std::uint64_t count_instances(const LauncherRoot& root) const;
};

}  // namespace state::launcher_import
