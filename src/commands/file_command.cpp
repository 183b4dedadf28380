/*
 * Carries out the page's file commands: it lists logs and crash reports newest first, switches
 * files on and off by renaming them, trashes and opens them, reads their bytes, and makes picture
 * previews and archive icons. The commands ending in `_in` take the launcher folders as an
 * argument and put each path from the page through page_path before they act on it; the short
 * wrappers at the end supply the current folders and the opener. Switching, deleting and opening a
 * folder work on the checked path's `entry`, while reading and opening contents use its `target`.
 */
#include "commands/file_command.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "integrations/tandel_packs.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/image_preview.hpp"
#include "utils/log_archive.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::file_command {

namespace fs = std::filesystem;
using state::launcher_files::LauncherFolders;

namespace {

constexpr std::string_view kTarget = "commands::file_command";

using utils::path_text;

// Seconds since the epoch of the file's modification time; 0 before the epoch.
std::int64_t modified_seconds(const struct stat& st) { return st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec; }

// stat follows symbolic links, so size and time are those of the file linked to. A file that
// vanished since the folder was read gives none, and the listings leave it out.
std::optional<FileInfo> file_info(const fs::path& path, std::string name) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileInfo{path_text(path), std::move(name), static_cast<std::uint64_t>(st.st_size), modified_seconds(st)};
}

nlohmann::json list_answer(const std::vector<FileInfo>& files) { return ordered_answer(jr::to_value(files)); }

// The enabled and disabled forms of a named file.
struct TwoForms {
    // "mods/a.jar" and "mods/a.jar.disabled" give the same three values: base "a.jar", enabled
    // "mods/a.jar", disabled "mods/a.jar.disabled".
    std::string base;
    fs::path enabled;
    fs::path disabled;
};

// Takes off one suffix at most, so "a.disabled.disabled" has the base "a.disabled". A path ending
// in "/" or named just ".disabled" leaves no base and is refused: joining an empty name to the
// parent would make the enabled form the parent folder itself, which exists and would then be
// renamed or trashed.
Result<TwoForms> two_forms(const fs::path& path) {
    std::string name = path.filename().string();
    constexpr std::string_view kSuffix = ".disabled";
    std::string base = name.ends_with(kSuffix) ? name.substr(0, name.size() - kSuffix.size()) : name;
    if (base.empty())
        return Err(AppError::invalid_input(fmt::format("Not a file name: {}", base::debug_quoted(path))));
    const fs::path parent = path.parent_path();
    return TwoForms{base, parent / base, parent / (base + std::string(kSuffix))};
}

// Uses the overload that does not throw: a path that cannot be looked up, for example for lack of
// permission, counts as missing.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The form that exists, the enabled one first; Other "<lead>Neither '<a>' nor '<b>' exists."
// when neither does.
Result<fs::path> present_form(const TwoForms& forms, std::string_view found_enabled, std::string_view found_disabled,
                              std::string_view lead) {
    if (path_exists(forms.enabled)) {
        // The two messages are format strings chosen by the caller, so fmt cannot check them while
        // compiling. Each may hold one "{}" for the path; a second one would make fmt throw.
        LOG_DEBUG(kTarget, "{}", fmt::format(fmt::runtime(found_enabled), forms.enabled.string()));
        return forms.enabled;
    }
    if (path_exists(forms.disabled)) {
        LOG_DEBUG(kTarget, "{}", fmt::format(fmt::runtime(found_disabled), forms.disabled.string()));
        return forms.disabled;
    }
    std::string text = fmt::format("{}Neither '{}' nor '{}' exists.", lead, forms.enabled.string(), forms.disabled.string());
    LOG_ERROR(kTarget, "{}", text);
    return Err(AppError::other(std::move(text)));
}

std::string quoted(const fs::path& p) { return base::debug_quoted(p); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Listings

bool is_game_log_name(std::string_view n) { return n.ends_with(".log") || n.ends_with(".log.gz"); }
// Finds ".log." anywhere in the name, so rolled files such as "app.log.1" or "app.log.gz" count
// beside the plain "app.log".
bool is_launcher_log_name(std::string_view n) {
    return n.ends_with(".log") || n.find(".log.") != std::string_view::npos;
}
bool is_crash_report_name(std::string_view n) { return n.starts_with("crash-") && n.ends_with(".txt"); }

// Times are whole seconds, so ties are common; the stable sort leaves tied files in the order they
// were found. The cap is applied after sorting and so drops the oldest files. No cap keeps them
// all.
void sort_newest_first(std::vector<FileInfo>& files, std::optional<std::size_t> cap) {
    std::stable_sort(files.begin(), files.end(), [](const FileInfo& a, const FileInfo& b) { return a.modified > b.modified; });
    if (cap && files.size() > *cap) files.resize(*cap);
}

// Looks at the folder itself, not at its subfolders. A folder that cannot be opened is an error in
// both modes. `strict` only decides what a failure halfway means: an error, or an answer with the
// files found so far.
Result<std::vector<FileInfo>> scan_folder(const fs::path& dir, const NameFilter& filter, bool strict) {
    std::vector<FileInfo> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return Err(AppError::io(ec, path_text(dir)));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A failed increment also turns the iterator into the end iterator, so the loop may stop
        // by its own condition. That is why `ec` is looked at again after the loop.
        if (ec) break;
        // Belongs to this entry alone: an entry whose type cannot be read is skipped, and `ec`
        // goes on telling only about the walk.
        std::error_code fec;
        if (!fs::is_regular_file(it->path(), fec)) continue;
        // A file name on Linux is any run of bytes, while the answer is JSON and needs UTF-8. The
        // filter sees the converted name; the file itself is still reached through its original
        // path.
        std::string name = utils::utf8_lossy(it->path().filename().native());
        if (!filter(name)) continue;
        if (auto info = file_info(it->path(), std::move(name))) out.push_back(std::move(*info));
    }
    if (ec && strict) return Err(AppError::io(ec, path_text(dir)));
    return out;
}

// A missing folder means nothing has been logged yet and gives an empty list. A folder that fails
// while it is read gives an error, not a shortened list.
Result<std::vector<FileInfo>> launcher_logs_in(const fs::path& logs_dir) {
    LOG_INFO(kTarget, "Listing launcher logs from: {}", quoted(logs_dir));
    if (!path_exists(logs_dir)) {
        LOG_DEBUG(kTarget, "Logs directory does not exist");
        return std::vector<FileInfo>();
    }
    auto files = TRY(scan_folder(logs_dir, is_launcher_log_name, true));
    sort_newest_first(files);
    LOG_INFO(kTarget, "Found {} launcher log files", files.size());
    return files;
}

// A missing or unreadable folder is passed over, so one broken instance does not hide the logs of
// the others. The cap counts the merged list, not each instance: one busy instance can fill all of
// it if its files are the newest.
std::vector<FileInfo> newest_across_instances(const std::vector<fs::path>& instances, std::string_view sub,
                                              const NameFilter& filter) {
    std::vector<FileInfo> all;
    for (const auto& instance : instances) {
        const fs::path dir = instance / sub;
        if (!path_exists(dir)) continue;
        auto files = scan_folder(dir, filter, false);
        if (!files) continue;
        all.insert(all.end(), std::make_move_iterator(files->begin()), std::make_move_iterator(files->end()));
    }
    sort_newest_first(all, kAcrossProfilesCap);
    return all;
}

// Expects one subfolder per process with the log under a fixed name inside. The entry's name is
// that of the subfolder, since the log files are all called the same, while its path leads to the
// log. Subfolders without a log are left out.
Result<std::vector<FileInfo>> process_logs_in(const fs::path& archive) {
    LOG_INFO(kTarget, "Listing archived process logs from: {}", quoted(archive));
    std::vector<FileInfo> out;
    if (!path_exists(archive)) return out;
    std::error_code ec;
    fs::directory_iterator it(archive, ec);
    if (ec) return Err(AppError::io(ec, path_text(archive)));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // Ends the walk with what was found so far: here a failure halfway shortens the list and
        // is not reported.
        if (ec) break;
        std::error_code dec;
        if (!fs::is_directory(it->path(), dec)) continue;
        const fs::path log = it->path() / utils::log_archive::kProcessLogFileName;
        if (!fs::is_regular_file(log, dec)) continue;
        if (auto info = file_info(log, utils::utf8_lossy(it->path().filename().native()))) out.push_back(std::move(*info));
    }
    sort_newest_first(out);
    LOG_INFO(kTarget, "Found {} archived process logs", out.size());
    return out;
}

namespace {

// The instance folders of every user profile, in the manager's order.
Result<std::vector<fs::path>> all_instances() {
    auto state = state::State::get();
    auto profiles = TRY(state->profile_manager->list_profiles());
    std::vector<fs::path> out;
    // A profile whose instance path cannot be worked out is left out, and the others are still
    // listed.
    for (const auto& p : profiles)
        if (auto dir = state::ProfileManager::calculate_instance_path_for_profile(p)) out.push_back(std::move(*dir));
    return out;
}

}  // namespace

Result<nlohmann::json> list_launcher_logs(const nlohmann::json&) {
    return list_answer(TRY(launcher_logs_in(config::root_dir() / "logs")));
}

Result<nlohmann::json> list_crash_reports(const nlohmann::json&) {
    LOG_INFO(kTarget, "Listing crash reports from all profiles");
    // Only a failure to list the profiles ends the command with an error; trouble in a single
    // instance folder just leaves its reports out.
    const auto files = newest_across_instances(TRY(all_instances()), "crash-reports", is_crash_report_name);
    LOG_INFO(kTarget, "Found {} crash report files across all profiles", files.size());
    return list_answer(files);
}

Result<nlohmann::json> list_all_mc_logs(const nlohmann::json&) {
    LOG_INFO(kTarget, "Listing MC logs from all profiles");
    const auto files = newest_across_instances(TRY(all_instances()), "logs", is_game_log_name);
    LOG_INFO(kTarget, "Found {} MC log files across all profiles", files.size());
    return list_answer(files);
}

Result<nlohmann::json> list_process_logs(const nlohmann::json&) {
    return list_answer(TRY(process_logs_in(utils::log_archive::archive_root())));
}

// ---------------------------------------------------------------------------------------
// Switching and trashing

Result<void> set_file_enabled(const fs::path& path, bool enabled) {
    // The given path may name either form. What lies on disk decides the current state, not the
    // suffix in the request, so switching the same path twice to the same state succeeds both
    // times.
    const auto forms = TRY(two_forms(path));
    LOG_INFO(kTarget, "Attempting to set file (true base name '{}' from input '{}') to enabled={}", forms.base,
             path.string(), enabled);
    const fs::path current = TRY(present_form(forms, "Found file in its enabled form: {}",
                                              "Found file in its disabled form: {}", "File not found: "));
    const bool current_is_disabled = current == forms.disabled;
    // The two flags have opposite senses, so unequal means done. A file in its enabled form
    // (false) asked to be enabled (true) differs and returns here; asked to be disabled, both are
    // false and the rename follows.
    if (current_is_disabled != enabled) {
        LOG_DEBUG(kTarget,
                  "File '{}' is already in the desired state (current_is_disabled: {}, target_enabled: {}). No action needed.",
                  current.string(), current_is_disabled, enabled);
        return {};
    }
    // If "a.jar" and "a.jar.disabled" both exist, present_form picks "a.jar". Enabling then has
    // nothing to do, and disabling fails in the rename below with "file exists".
    const fs::path& target = enabled ? forms.enabled : forms.disabled;
    LOG_DEBUG(kTarget, "Renaming file from '{}' to '{}'", current.string(), target.string());
    // Never onto the other form: when both exist, both stay as they are.
    if (::renameat2(AT_FDCWD, current.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved at once, because the formatting and logging that follow may change errno before
        // the error is built.
        const int err = errno;
        LOG_ERROR(kTarget, "Failed to rename file from '{}' to '{}': {}", current.string(), target.string(),
                  utils::file_utils::os_error_text(err));
        return Err(AppError::io_errno(err, target.string()));
    }
    LOG_INFO(kTarget, "Successfully set file based on input '{}' (now at '{}') to enabled={}", path.string(),
             target.string(), enabled);
    return {};
}

// Removes one form per call. If both exist, the enabled one goes first and the disabled one stays
// until the next call.
Result<void> delete_file(const fs::path& path) {
    const auto forms = TRY(two_forms(path));
    LOG_INFO(kTarget, "Attempting to delete file based on effective base name: '{}' (from input '{}')", forms.base,
             path.string());
    const fs::path found = TRY(present_form(forms, "Found file to delete (enabled form): {}",
                                            "Found file to delete (disabled form): {}", "File not found for deletion: "));
    std::error_code ec;
    // The type picks the kind handed to the trash, "directories" or "files". When it cannot be
    // read the command stops, and the entry stays where it is.
    const bool is_dir = fs::is_directory(found, ec);
    if (ec) {
        LOG_ERROR(kTarget, "Failed to get metadata for {}: {}", found.string(), ec.message());
        return Err(AppError::io(ec, found.string()));
    }
    TRY(utils::trash_utils::move_path_to_trash(found, is_dir ? "directories" : "files"));
    LOG_INFO(kTarget, "Moved to trash: {}", found.string());
    return {};
}

// ---------------------------------------------------------------------------------------
// Commands on single files

namespace {

// The named entry of a switch or a deletion, when the name and its other form (with or without
// ".disabled") both pass the path rules: the command may act on whichever of them exists.
Result<fs::path> both_forms_admitted(const LauncherFolders& folders, const std::string& text) {
    const auto named = TRY(state::launcher_files::page_path(folders, text));
    constexpr std::string_view kSuffix = ".disabled";
    // For "mods/a.jar" this is "mods/a.jar.disabled", and the other way round. The same suffix is
    // used in two_forms; if one changes, the other must follow, or a form would be acted on that
    // was never checked.
    const std::string other = text.ends_with(kSuffix) ? text.substr(0, text.size() - kSuffix.size())
                                                      : text + std::string(kSuffix);
    // A text that is only ".disabled" leaves an empty other form, and then there is no second path
    // to check.
    if (!other.empty()) TRY(state::launcher_files::page_path(folders, other));
    return named.entry;
}

}  // namespace

Result<nlohmann::json> set_file_enabled_in(const LauncherFolders& folders, const nlohmann::json& args) {
    const auto path = TRY(args::required<std::string>(args, "filePath"));
    const bool enabled = TRY(args::required<bool>(args, "enabled"));
    // The inner TRY runs first: a path that breaks the rules returns its error before
    // set_file_enabled is called.
    TRY(set_file_enabled(TRY(both_forms_admitted(folders, path)), enabled));
    return nullptr;
}

Result<nlohmann::json> delete_file_in(const LauncherFolders& folders, const nlohmann::json& args) {
    const auto path = TRY(args::required<std::string>(args, "filePath"));
    TRY(delete_file(TRY(both_forms_admitted(folders, path))));
    return nullptr;
}

Result<nlohmann::json> open_file_directory_in(const LauncherFolders& folders, const nlohmann::json& args,
                                              desktop::Opener& opener) {
    const auto text = TRY(args::required<std::string>(args, "filePath"));
    LOG_INFO(kTarget, "Opening directory for file: {}", text);
    const auto checked = TRY(state::launcher_files::page_path(folders, text));
    // Existence is asked of `target`, but the folder opened below is the parent of `entry`, so the
    // user lands where the named file is listed.
    if (!path_exists(checked.target)) return Err(AppError::other(fmt::format("File not found: {}", text)));
    const fs::path parent = checked.entry.parent_path();
    std::error_code ec;
    if (parent.empty() || !fs::is_directory(parent, ec))
        return Err(AppError::other("Could not determine parent directory"));
    LOG_DEBUG(kTarget, "Opening directory: {}", parent.string());
    if (auto r = opener.open_path(parent); !r) {
        LOG_INFO(kTarget, "Failed to open directory {}: {}", parent.string(), r.error().text());
        return Err(AppError::other(fmt::format("Failed to open directory: {}", r.error().text())));
    }
    LOG_INFO(kTarget, "Successfully opened directory: {}", parent.string());
    return nullptr;
}

Result<nlohmann::json> open_file_in(const LauncherFolders& folders, const nlohmann::json& args, desktop::Opener& opener) {
    const auto text = TRY(args::required<std::string>(args, "filePath"));
    LOG_INFO(kTarget, "Attempting to open file: {}", text);
    // The checks below and the opener all use this one resolved path, so what was checked is also
    // what is opened. The messages show the text as the page gave it.
    const fs::path path = TRY(state::launcher_files::page_path(folders, text)).target;
    if (!path_exists(path)) {
        LOG_ERROR(kTarget, "File not found: {}", text);
        return Err(AppError::file_not_found(path));
    }
    std::error_code ec;
    // Folders, pipes and devices exist too, but only a regular file may go on to the opener.
    if (!fs::is_regular_file(path, ec)) {
        LOG_ERROR(kTarget, "Path is not a file: {}", text);
        return Err(AppError::other(fmt::format("Path is not a file: {}", text)));
    }
    // Must stay ahead of the opener call: a file refused here returns its error and is not handed
    // to the desktop.
    TRY(state::launcher_files::check_openable_file(path));
    if (auto r = opener.open_path(path); !r) {
        LOG_ERROR(kTarget, "Failed to open file {} using opener: {}", text, r.error().text());
        return Err(AppError::other(fmt::format("Failed to open file: {}. Check permissions.", r.error().text())));
    }
    LOG_INFO(kTarget, "Successfully requested opening file: {}", text);
    return nullptr;
}

Result<nlohmann::json> read_file_bytes_in(const LauncherFolders& folders, const nlohmann::json& args) {
    const auto text = TRY(args::required<std::string>(args, "filePath"));
    LOG_DEBUG(kTarget, "Reading bytes from file: {}", text);
    const auto checked = TRY(state::launcher_files::page_path(folders, text));
    const fs::path& path = checked.target;
    // Logs and crash reports reach a page only through the redacting log reader.
    if (state::launcher_files::is_log_on_disk(folders, checked))
        return Err(AppError::invalid_input(fmt::format("Logs are read through the log viewer: {}", text)));
    if (!path_exists(path)) {
        LOG_ERROR(kTarget, "File not found for reading bytes: {}", text);
        return Err(AppError::file_not_found(path));
    }
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        LOG_ERROR(kTarget, "Path is not a file for reading bytes: {}", text);
        return Err(AppError::other(fmt::format("Path is not a file: {}", text)));
    }
    // Gives large files a clear message before any byte is read. If the size cannot be had, the
    // command goes on, and the read below gets the same limit, which also covers a file that grows
    // in between.
    const auto size = fs::file_size(path, ec);
    if (!ec && size > kMaxReadBytes)
        return Err(AppError::invalid_input(
            fmt::format("File is larger than {} MiB: {}", kMaxReadBytes / (1024 * 1024), text)));
    auto bytes = utils::file_utils::read_regular_file(path, kMaxReadBytes);
    if (!bytes) {
        LOG_ERROR(kTarget, "Failed to read file bytes {}: {}", text, bytes.error().message());
        return Err(std::move(bytes).error());
    }
    nlohmann::json out = nlohmann::json::array();
    // The json type has no reserve of its own, so the array inside it is reached directly. This
    // saves repeated regrowth, since every byte becomes an element.
    out.get_ref<nlohmann::json::array_t&>().reserve(bytes->size());
    // The loop variable must be unsigned: the byte 0xFF has to arrive as 255, and a signed char
    // would give -1.
    for (unsigned char c : *bytes) out.push_back(c);
    return out;
}

// ---------------------------------------------------------------------------------------
// Picture previews

namespace {

// The answer to a preview request. The names in json_fields are the keys the page reads, so a new
// member reaches the page only when it is listed there as well.
struct ImagePreviewResponse {
    std::string base64_image;
    std::uint32_t original_width = 0;
    std::uint32_t original_height = 0;
    std::uint32_t preview_width = 0;
    std::uint32_t preview_height = 0;

    static constexpr std::string_view json_name = "ImagePreviewResponse";
    static constexpr auto json_fields() {
        using P = ImagePreviewResponse;
        return jr::Fields{jr::required("base64_image", &P::base64_image),
                          jr::required("original_width", &P::original_width),
                          jr::required("original_height", &P::original_height),
                          jr::required("preview_width", &P::preview_width),
                          jr::required("preview_height", &P::preview_height)};
    }
};

std::string shown(const std::optional<std::uint32_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }

}  // namespace

Result<nlohmann::json> get_image_preview_in(const LauncherFolders& folders, const nlohmann::json& args) {
    namespace ip = utils::image_preview;
    const auto payload = TRY(args::required<ImagePreviewPayload>(args, "payload"));
    // Widened only so that `shown` can print it like the two sizes; the preview itself gets
    // payload.quality.
    const std::optional<std::uint32_t> q =
        payload.quality ? std::optional<std::uint32_t>(*payload.quality) : std::nullopt;
    LOG_INFO(kTarget,
             "Received request to generate image preview for path: '{}', target_width: {}, target_height: {}, "
             "target_quality: {}",
             payload.path, shown(payload.width), shown(payload.height), shown(q));
    const fs::path path = TRY(state::launcher_files::page_path(folders, payload.path)).target;
    if (!path_exists(path)) {
        LOG_ERROR(kTarget, "Image file not found: {}", payload.path);
        return Err(AppError::file_not_found(path));
    }
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        std::string text = fmt::format("Path is not a file: {}", payload.path);
        LOG_ERROR(kTarget, "{}", text);
        return Err(AppError::other(std::move(text)));
    }
    // A side the page leaves out counts as 200 on its own: a request with only width 400 asks for
    // 400x200.
    const std::uint32_t width = payload.width.value_or(200);
    const std::uint32_t height = payload.height.value_or(200);
    const auto size = fs::file_size(path, ec);
    // Tested before the preview is asked for, so an oversized file is refused without being read.
    // A size that cannot be had is let through to preview_file.
    if (!ec && size > ip::kMaxSourceBytes)
        return Err(AppError::invalid_input(
            fmt::format("Picture file is larger than {} MiB: {}", ip::kMaxSourceBytes / (1024 * 1024), payload.path)));
    // The file is read by the preview's worker: the page asks for every picture of a folder at
    // once, and only a few files' bytes are held at a time.
    auto preview = ip::preview_file(path, payload.path, width, height, payload.quality.value_or(75));
    if (!preview) {
        LOG_ERROR(kTarget, "{}", preview.error().text());
        return Err(std::move(preview).error());
    }
    LOG_INFO(kTarget, "Successfully generated preview for: '{}' (original: {}x{}, preview: {}x{})", payload.path,
             preview->original_width, preview->original_height, width, height);
    // The preview's sizes come from the finished picture, not from the request, so the page gets
    // its real measures when the two differ.
    ImagePreviewResponse response{utils::hash_utils::base64_encode(preview->encoded), preview->original_width,
                                  preview->original_height, preview->preview_width, preview->preview_height};
    return ordered_answer(jr::to_value(response));
}

// ---------------------------------------------------------------------------------------
// Archive icons

Result<nlohmann::json> get_icons_for_archives_in(const LauncherFolders& folders, const nlohmann::json& args) {
    // The answer is an object keyed by the paths exactly as given. A path that fails gets null and
    // the rest go on, so the page can look up each path it sent. A path given twice is read twice
    // but has one key, so there may be fewer results than paths.
    const auto paths = TRY(args::required<std::vector<std::string>>(args, "archivePaths"));
    LOG_INFO(kTarget, "Fetching icons for {} archives...", paths.size());
    nlohmann::json out = nlohmann::json::object();
    for (const auto& p : paths) {
        auto checked = state::launcher_files::page_path(folders, p);
        if (!checked) {
            LOG_WARN(kTarget, "{}", checked.error().text());
            out[p] = nullptr;
            continue;
        }
        auto icon = utils::file_utils::find_first_png_in_archive_as_base64(checked->target);
        if (icon) {
            LOG_DEBUG(kTarget, "Icon found for: {}", p);
            out[p] = std::move(*icon);
            continue;
        }
        // The kind of error only sets the log level and wording: an archive without a picture is
        // ordinary and stays at debug level. Each case ends in the null below.
        switch (icon.error().kind()) {
            case ErrorKind::FileNotFound: LOG_WARN(kTarget, "Archive file not found: {}", p); break;
            case ErrorKind::ArchiveReadError: LOG_ERROR(kTarget, "Error reading archive {}: {}", p, icon.error().message()); break;
            case ErrorKind::PngNotFoundInArchive: LOG_DEBUG(kTarget, "No PNG icon found in archive: {}", p); break;
            default: LOG_ERROR(kTarget, "Unexpected error processing archive {}: {}", p, icon.error().message()); break;
        }
        out[p] = nullptr;
    }
    LOG_INFO(kTarget, "Finished fetching icons. Returning {} results.", out.size());
    return out;
}

Result<nlohmann::json> get_icons_for_tandel_mods(const nlohmann::json& args) {
    namespace tp = integrations::tandel_packs;
    const auto mods = TRY(args::required<std::vector<tp::TandelModEntryDefinition>>(args, "mods"));
    const auto game_version = TRY(args::required<std::string>(args, "minecraftVersion"));
    const auto loader = TRY(args::required<std::string>(args, "loader"));
    LOG_INFO(kTarget, "Fetching icons for {} Tandel Pack mods...", mods.size());
    nlohmann::json out = nlohmann::json::object();
    // Every mod without a jar for this game version and loader is recorded before any
    // archive is read, so an id given twice keeps the result of the entry that has a jar.
    std::vector<std::pair<const std::string*, std::string>> jars;
    // Must loop by reference: `jars` keeps pointers to the ids inside `mods`, which lives until
    // the function returns. With a copy per round they would dangle.
    for (const auto& mod : mods) {
        auto path = tp::get_tandel_mod_cache_path(mod, game_version, loader);
        if (!path) {
            LOG_WARN(kTarget, "Could not get cache path for mod {}: {}", mod.id, path.error().message());
            out[mod.id] = nullptr;
            continue;
        }
        jars.emplace_back(&mod.id, path_text(*path));
    }
    // If an id comes first with a jar and then without one, the null is already in place and the
    // icon replaces it here. If both entries have a jar, the later one in the list decides, even
    // when its result is null.
    for (const auto& [id, path] : jars) {
        auto icon = utils::file_utils::find_first_png_in_archive_as_base64(path);
        if (icon) {
            LOG_DEBUG(kTarget, "Icon found for mod {}", *id);
            out[*id] = std::move(*icon);
            continue;
        }
        switch (icon.error().kind()) {
            case ErrorKind::FileNotFound: LOG_WARN(kTarget, "Archive file not found for mod {}: {}", *id, path); break;
            case ErrorKind::PngNotFoundInArchive: LOG_DEBUG(kTarget, "No PNG icon found in archive for mod {}", *id); break;
            default: LOG_ERROR(kTarget, "Error processing archive for mod {}: {}", *id, icon.error().message()); break;
        }
        // Unlike a missing cache path, this null comes in the second pass and can replace an icon
        // stored for the same id.
        out[*id] = nullptr;
    }
    LOG_INFO(kTarget, "Finished fetching Tandel mod icons. Returning {} results.", out.size());
    return out;
}

// ---------------------------------------------------------------------------------------
// The commands on the current launcher's folders

Result<desktop::Opener*> opener_of(const CommandContext& context) {
    // Without an app there is no opener to borrow, so the commands that open things fail here. The
    // others in this group need no context.
    if (!context.app) return Err(AppError::shell("no window shell to open files with"));
    return &context.app->opener();
}

Result<nlohmann::json> open_file_directory(const nlohmann::json& args, const CommandContext& context) {
    // The opener is fetched before the arguments are read, so without a window shell the page gets
    // the shell error even when its arguments are wrong too.
    auto* opener = TRY(opener_of(context));
    return open_file_directory_in(LauncherFolders::current(), args, *opener);
}
Result<nlohmann::json> open_file(const nlohmann::json& args, const CommandContext& context) {
    auto* opener = TRY(opener_of(context));
    return open_file_in(LauncherFolders::current(), args, *opener);
}
Result<nlohmann::json> read_file_bytes(const nlohmann::json& args) {
    // The folders are asked for anew on each call and not kept between commands.
    return read_file_bytes_in(LauncherFolders::current(), args);
}
Result<nlohmann::json> set_file_enabled_command(const nlohmann::json& args) {
    return set_file_enabled_in(LauncherFolders::current(), args);
}
Result<nlohmann::json> delete_file_command(const nlohmann::json& args) {
    return delete_file_in(LauncherFolders::current(), args);
}
Result<nlohmann::json> get_image_preview(const nlohmann::json& args) {
    return get_image_preview_in(LauncherFolders::current(), args);
}
Result<nlohmann::json> get_icons_for_archives(const nlohmann::json& args) {
    return get_icons_for_archives_in(LauncherFolders::current(), args);
}

}  // namespace commands::file_command
