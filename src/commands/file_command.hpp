#pragma once
// The file commands of the UI: the lists of launcher logs, crash reports, game logs and
// session logs; opening, reading, switching and trashing single files; picture previews and
// the icons of content archives.
//
// Every path a page names passes the rules of state/launcher_files.hpp first (by its name and
// by what is on disk): a refused path is renamed, trashed, read, opened or previewed nowhere.
// Files are read only when regular, without following a last link and without blocking.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "desktop/app_handle.hpp"
#include "error/app_error.hpp"
#include "state/profiles/launcher_files.hpp"
#include "utils/json_record.hpp"

namespace commands::file_command {

// One listed file.
struct FileInfo {
    std::string path;           // full path, invalid UTF-8 replaced
    std::string name;           // file name (session folder name for session logs)
    std::uint64_t size = 0;     // bytes
    std::int64_t modified = 0;  // whole seconds since the epoch; 0 when unknown or before it

    bool operator==(const FileInfo&) const = default;
    static constexpr std::string_view json_name = "FileInfo";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("path", &FileInfo::path), jr::required("name", &FileInfo::name),
                          jr::required("size", &FileInfo::size), jr::required("modified", &FileInfo::modified)};
    }
};

// ---- listings ----

// Which file names a listing keeps.
using NameFilter = std::function<bool(std::string_view name)>;
bool is_game_log_name(std::string_view name);      // "*.log", "*.log.gz"
bool is_launcher_log_name(std::string_view name);  // "*.log" or containing ".log."
bool is_crash_report_name(std::string_view name);  // "crash-*.txt"

// Newest first, stable (equal times keep their scan order), then the first `cap` when given.
void sort_newest_first(std::vector<FileInfo>& files, std::optional<std::size_t> cap = std::nullopt);

// The regular files (links followed) of one folder whose names pass the filter, in folder
// order. A folder that cannot be opened is Io; an entry that cannot be read ends the scan,
// keeping what it found, unless `strict` (then Io).
Result<std::vector<FileInfo>> scan_folder(const std::filesystem::path& dir, const NameFilter& filter, bool strict);

// The launcher's own logs in `logs_dir`, newest first; a missing folder gives none.
Result<std::vector<FileInfo>> launcher_logs_in(const std::filesystem::path& logs_dir);
// The files of folder `sub` ("crash-reports", "logs") of every instance, in the instances'
// order, newest first, the 20 newest. An unreadable folder is skipped.
std::vector<FileInfo> newest_across_instances(const std::vector<std::filesystem::path>& instances,
                                              std::string_view sub, const NameFilter& filter);
inline constexpr std::size_t kAcrossProfilesCap = 20;
// The session logs of the archive: one per session folder that holds a regular
// "tdx-process.log", named after the folder, newest first.
Result<std::vector<FileInfo>> process_logs_in(const std::filesystem::path& archive);

// ---- single files (no path rule here: the commands apply it) ----

// Switches the file or folder on or off through its ".disabled" form; either form may be
// named. Neither form: Other "File not found: Neither '<a>' nor '<b>' exists."; a name that is
// ".disabled" alone: InvalidInput. The rename never replaces: with both forms present it
// fails with Io and both stay.
Result<void> set_file_enabled(const std::filesystem::path& path, bool enabled);
// Moves the enabled form, else the disabled form, to the trash ("directories" or "files").
Result<void> delete_file(const std::filesystem::path& path);

// The most bytes read_file_bytes hands to a page.
inline constexpr std::uint64_t kMaxReadBytes = 16ull * 1024 * 1024;

// The desktop's opener of the call's window shell; ShellError without one.
Result<desktop::Opener*> opener_of(const CommandContext& context);

// ---- commands ----

// No arguments -> [FileInfo] of the launcher's "logs".
Result<nlohmann::json> list_launcher_logs(const nlohmann::json& args);
// No arguments -> the 20 newest [FileInfo] of every profile's "crash-reports".
Result<nlohmann::json> list_crash_reports(const nlohmann::json& args);
// No arguments -> the 20 newest [FileInfo] game logs of every profile.
Result<nlohmann::json> list_all_mc_logs(const nlohmann::json& args);
// No arguments -> [FileInfo] of the archived session logs.
Result<nlohmann::json> list_process_logs(const nlohmann::json& args);

// {filePath} -> null; the file's folder opens in the desktop.
Result<nlohmann::json> open_file_directory(const nlohmann::json& args, const CommandContext& context);
// {filePath} -> null; a harmless regular file opens with its default application.
Result<nlohmann::json> open_file(const nlohmann::json& args, const CommandContext& context);
// {filePath} -> [bytes] of a file up to 16 MiB, not a log or crash report.
Result<nlohmann::json> read_file_bytes(const nlohmann::json& args);
// {filePath, enabled} -> null.
Result<nlohmann::json> set_file_enabled_command(const nlohmann::json& args);
// {filePath} -> null.
Result<nlohmann::json> delete_file_command(const nlohmann::json& args);
// {payload: {path, width?, height?, quality?}} -> ImagePreviewResponse.
Result<nlohmann::json> get_image_preview(const nlohmann::json& args);
// {archivePaths} -> {path: base64 PNG or null}.
Result<nlohmann::json> get_icons_for_archives(const nlohmann::json& args);
// {mods: [TandelModEntryDefinition], minecraftVersion, loader} -> {mod id: base64 PNG or null},
// read from each mod's jar in the shared mod cache (nothing is downloaded).
Result<nlohmann::json> get_icons_for_tandel_mods(const nlohmann::json& args);

// The same on given folders (the commands use the current launcher's).
Result<nlohmann::json> open_file_directory_in(const state::launcher_files::LauncherFolders& folders,
                                              const nlohmann::json& args, desktop::Opener& opener);
Result<nlohmann::json> open_file_in(const state::launcher_files::LauncherFolders& folders, const nlohmann::json& args,
                                    desktop::Opener& opener);
Result<nlohmann::json> read_file_bytes_in(const state::launcher_files::LauncherFolders& folders,
                                          const nlohmann::json& args);
Result<nlohmann::json> set_file_enabled_in(const state::launcher_files::LauncherFolders& folders,
                                           const nlohmann::json& args);
Result<nlohmann::json> delete_file_in(const state::launcher_files::LauncherFolders& folders, const nlohmann::json& args);
Result<nlohmann::json> get_image_preview_in(const state::launcher_files::LauncherFolders& folders,
                                            const nlohmann::json& args);
// An archive outside the launcher's folders maps to null, as an unreadable one does.
Result<nlohmann::json> get_icons_for_archives_in(const state::launcher_files::LauncherFolders& folders,
                                                 const nlohmann::json& args);

// The `payload` of get_image_preview.
struct ImagePreviewPayload {
    std::string path;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::uint8_t> quality;

    static constexpr std::string_view json_name = "ImagePreviewPayload";
    static constexpr auto json_fields() {
        using P = ImagePreviewPayload;
        return jr::Fields{jr::required("path", &P::path), jr::optional("width", &P::width),
                          jr::optional("height", &P::height), jr::optional("quality", &P::quality)};
    }
};

}  // namespace commands::file_command
