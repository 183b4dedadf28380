/*
 * Provides the steps from which pack imports are built: claiming a folder, reporting progress,
 * downloading the archive, setting the icon and moving shipped jars. An import claims its folder
 * before extracting into it and moves the jars afterwards, as that step works on what lies on
 * disk. Progress and icon trouble stays inside these functions, while the other steps return
 * errors meant to stop the import.
 */
#include "commands/pack_import_steps.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/debug_text.hpp"
#include "commands/path_commands.hpp"
#include "minecraft/downloads/mod_downloader.hpp"
#include "state/event_state.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "error/try.hpp"
#include "utils/path_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/rooted_dir.hpp"

namespace commands::pack_import_steps {

namespace {

namespace hc = utils::http_client;

// Streams the pack into its file, hashing and counting what it writes; stops at the first byte
// past the limit.
class PackSink : public hc::BodySink {
public:
    // The descriptor is borrowed: download_pack_file opens and closes it and must keep it open for
    // the whole transfer.
    PackSink(int fd, std::uint64_t limit, utils::hash_utils::Algorithm algorithm, std::optional<base::Uuid> event_id)
        : digest(algorithm), fd_(fd), limit_(limit), event_id_(event_id) {}

    // Returning false ends the transfer, so the body of an error answer never lands in the pack
    // file. The status is stored first because download_pack_file reports it.
    bool on_head(const hc::Response& head) override {
        status = head.status;
        if (!head.is_success()) return false;
        send_import_progress(event_id_, 0.10, "Downloading modpack...");
        return true;
    }
    bool on_data(std::string_view chunk) override {
        // Counted before anything is hashed or written, so the chunk that crosses the limit is
        // dropped whole. With a limit of 1000 and 900 bytes stored, a chunk of 200 makes 1100 and
        // stops the download, while one of 100 is still accepted.
        written += chunk.size();
        if (written > limit_) {
            too_long = true;
            return false;
        }
        digest.update(chunk);
        // write may take only part of the chunk, so the loop goes on with the rest; a call
        // interrupted by a signal is simply repeated.
        while (!chunk.empty()) {
            const ssize_t w = ::write(fd_, chunk.data(), chunk.size());
            if (w < 0) {
                if (errno == EINTR) continue;
                write_errno = errno;
                return false;
            }
            chunk.remove_prefix(static_cast<std::size_t>(w));
        }
        return true;
    }

    // These results are read after the transfer. A status of 0 means that no response head
    // arrived, and written equals the file's size only if the transfer succeeded.
    int status = 0;
    std::uint64_t written = 0;
    bool too_long = false;
    int write_errno = 0;
    utils::hash_utils::StreamingDigest digest;

private:
    int fd_;
    std::uint64_t limit_;
    std::optional<base::Uuid> event_id_;
};

bool is_http_url(std::string_view url) {
    const auto scheme = hc::url_scheme(url);
    return scheme && (*scheme == "http" || *scheme == "https") && hc::url_host(url);
}

}  // namespace

// Stores the chosen segment in profile.path and returns the full path. The wanted name must
// already be sanitized, since only an empty one is handled here.
Result<std::filesystem::path> claim_profile_folder(state::profile_state::Profile& profile, std::string wanted,
                                                   std::string_view fallback_prefix, std::string_view log_target) {
    namespace fs = std::filesystem;
    if (wanted.empty()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        // Milliseconds since the epoch make the name practically unique, for example
        // "imported-tandelpack-1700000000000".
        const std::string fallback = fmt::format("{}{}", fallback_prefix, ms);
        LOG_WARN(log_target, "Profile name '{}' became empty after sanitization. Using default: {}", profile.name,
                 fallback);
        profile.name = fallback;
        wanted = fallback;
    }
    const fs::path root = state::profile_state::default_profile_path();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return Err(AppError::io(ec, root.string()));
    // The segment's folder is created (claimed) by the choice, so two imports never share it.
    profile.path = TRY(utils::path_utils::find_unique_profile_segment(root, wanted));
    LOG_INFO(log_target, "Determined unique profile directory segment: {}", profile.path);
    return root / profile.path;
}

// Does nothing without an event id or while the state is absent, so callers can report progress
// unconditionally.
void send_import_progress(const std::optional<base::Uuid>& event_id, double progress, std::string message) {
    if (!event_id) return;
    const auto state = state::State::try_get();
    if (!state || !state->event_state) return;
    state::EventPayload payload;
    payload.event_id = *event_id;
    payload.event_type = state::EventType::TaskProgress;
    payload.message = std::move(message);
    payload.progress = progress;
    (void)state->event_state->emit(std::move(payload));
}

// Returns the digest and the byte count without comparing them to anything; that is left to the
// caller. A failed download leaves the partial file at the target, so the caller also has to
// remove it.
Result<DownloadedPack> download_pack_file(const std::string& url, const std::filesystem::path& target,
                                          std::uint64_t limit, utils::hash_utils::Algorithm algorithm,
                                          const std::optional<base::Uuid>& event_id, const PackDownloadTexts& texts,
                                          std::string_view log_target) {
    // O_EXCL makes the call fail if the name already exists, so nothing is overwritten, and
    // O_NOFOLLOW refuses a link. Mode 0600 limits the file to its owner.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const auto e = AppError::io_errno(errno, target.string());
        LOG_ERROR(log_target, "Failed to create temporary file: {}", e.message());
        return Err(e);
    }
    // Closes the descriptor on every return below. It is declared before the sink, so it is
    // destroyed after it.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    hc::Request request;
    request.url = url;
    request.https_only = true;  // checked again on every redirect hop
    PackSink sink(fd, limit, algorithm, event_id);
    auto sent = hc::HttpClient::shared().send_streaming(request, sink);
    // The sink's own findings are checked before the transfer result. A sink that returns false
    // also cuts the transfer short, and the resulting general error would hide the real cause,
    // such as a full disk.
    if (sink.write_errno != 0) {
        const auto e = AppError::io_errno(sink.write_errno, target.string());
        LOG_ERROR(log_target, "Failed to write downloaded data to temporary file: {}", e.message());
        return Err(e);
    }
    if (sink.too_long) return Err(AppError::download(std::string(texts.mismatch)));
    if (sink.status != 0 && (sink.status < 200 || sink.status > 299))
        return Err(AppError::download(fmt::format("{}: HTTP {}", texts.request, hc::status_text(sink.status))));
    if (!sent) {
        const bool request_failed = sent.error().phase == hc::TransferError::Phase::Send;
        const std::string text = fmt::format("{}: {}", request_failed ? texts.request : texts.read, sent.error().message);
        LOG_ERROR(log_target, "{}", text);
        return Err(AppError::download(text));
    }
    send_import_progress(event_id, 0.18, "Saving downloaded file...");
    // Forces the data out to the disk, so that a late write error surfaces here and not when the
    // pack is read.
    if (::fsync(fd) != 0) {
        const auto e = AppError::io_errno(errno, target.string());
        LOG_ERROR(log_target, "{}: {}", texts.sync, e.message());
        return Err(e);
    }
    return DownloadedPack{sink.digest.finish(), sink.written};
}

void set_pack_icon(const base::Uuid& id, const std::string& icon_url, std::string_view log_target) {
    LOG_INFO(log_target, "Attempting to set profile icon from URL: {} for profile {}", icon_url, id.to_string());
    // Starts out as the refusal, so an address that fails the check below ends in the same failure
    // logging as a failed fetch.
    Result<std::string> icon = std::unexpected(AppError::other("only http and https icon addresses are fetched"));
    // Only a network address is handed on: a file: or other address would read local files.
    if (is_http_url(icon_url)) icon = path_commands::upload_profile_images({std::nullopt, id, icon_url, "icon"});
    if (icon) {
        LOG_INFO(log_target, "Successfully set profile icon from URL for profile {}. Icon at: {}", id.to_string(), *icon);
    } else {
        LOG_ERROR(log_target, "Failed to set profile icon from URL {} for profile {}: {}", icon_url, id.to_string(),
                  icon.error().message());
        LOG_WARN(log_target, "Profile created successfully, but icon could not be set");
    }
}

// Returns how many jars were moved. A missing mods folder, a link in place of either folder, or no
// jars at all gives 0 and is not an error.
Result<std::size_t> move_shipped_jars_to_own_folder(const std::filesystem::path& instance, std::string_view log_target) {
    namespace fs = std::filesystem;
    namespace rd = utils::rooted_dir;
    namespace md = minecraft::downloads::mod_downloader;
    const std::vector<std::string> mods_part{"mods"}, own_part{"custom_mods"};
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link named mods still counts as present
    // and reaches the link check below.
    if (!fs::exists(fs::symlink_status(instance / "mods", ec))) return std::size_t{0};
    auto mods = TRY(rd::open_below(instance, mods_part));
    if (mods.link) {
        LOG_WARN(log_target, "Leaving the pack's jars in place: {} is a link", base::debug_quoted(*mods.link));
        return std::size_t{0};
    }
    // The names first: the folder changes while it is read otherwise.
    std::vector<std::string> jars;
    for (auto& entry : TRY(rd::list_at(mods.dir.get(), instance / "mods"))) {
        if (entry.kind != rd::DirEntry::Kind::Other || !md::is_jar_name(entry.name)) continue;
        // The kind from the listing is not enough: only an entry that stat reports as a regular
        // file is taken, and one whose stat fails is passed over.
        const auto st = rd::stat_at(mods.dir.get(), entry.name);
        if (st && S_ISREG(st->st_mode)) jars.push_back(std::move(entry.name));
    }
    if (jars.empty()) return std::size_t{0};
    // Created only once there is a jar to move, so other packs do not get an empty custom_mods
    // folder.
    auto own = TRY(rd::open_below(instance, own_part, rd::Missing::Create));
    if (own.link) {
        LOG_WARN(log_target, "Leaving the pack's jars in {}: {} is a link", base::debug_quoted(instance / "mods"),
                 base::debug_quoted(*own.link));
        return std::size_t{0};
    }
    // Sorting makes the order of moves and log lines independent of the order in which the file
    // system lists the folder.
    std::sort(jars.begin(), jars.end());
    for (const auto& name : jars) {
        // The first failed move ends the step with its error; jars moved before it stay in
        // custom_mods.
        const fs::path moved = TRY(md::move_to_own_jars(instance / "mods" / name, instance / "custom_mods"));
        LOG_INFO(log_target, "The pack's own jar {} is kept with the player's jars: {}", name, base::debug_quoted(moved));
    }
    LOG_INFO(log_target, "Moved {} jar(s) the pack ships in overrides/mods to {}", jars.size(),
             base::debug_quoted(instance / "custom_mods"));
    return jars.size();
}

}  // namespace commands::pack_import_steps
