/*
 * Brings a pack's asset groups into a game instance: each group's manifest is fetched or read from
 * a cached copy, its objects are downloaded into a store named by SHA-1, and the files are copied
 * from there. download_tdx_assets_for_profile drives the groups one after another through
 * process_asset_group and collects the paths they expect. Orphan cleanup deletes what no group
 * expects, so it has to come last and only after every group succeeded. Manifest keys pass
 * check_entry before they become paths, and the target folder is reached through descriptors that
 * do not follow links.
 */
#include "minecraft/downloads/tandel_assets_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "error/try.hpp"
#include "minecraft/api/cosmetic_pack_api.hpp"
#include "minecraft/api/tandel_assets_api.hpp"
#include "minecraft/downloads/asset_places.hpp"
#include "minecraft/downloads/concurrent.hpp"
#include "minecraft/downloads/mc_assets_download.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "state/curated_packs/tandel_packs_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/import_safety.hpp"
#include "utils/path_utils.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::downloads::tandel_assets_download {

namespace fs = std::filesystem;
namespace hc = utils::http_client;
namespace rd = utils::rooted_dir;
using state::EventType;
using utils::file_utils::UniqueFd;

namespace {

constexpr const char* kTarget = "minecraft::downloads::tandel_assets_download";
// Keys with this prefix are placed relative to the instance folder, with the prefix cut off; other
// keys are placed below the target folder.
constexpr std::string_view kOverridePrefix = "overrides/";
// The shortest gap between progress events, used by both the download and the copy loop.
constexpr std::chrono::milliseconds kThrottle{100};
// Copying is sequential either way; the batch size only sets how often the copy loop considers
// sending progress.
constexpr std::size_t kCopyBatch = 50;
// The deepest folder below the target folder the orphan cleanup enters (each level holds a
// descriptor open; real asset trees are a few levels deep).
constexpr std::size_t kMaxCleanupDepth = 64;
// A cached manifest larger than this is not read (real manifests hold a few thousand entries).
constexpr std::uint64_t kMaxManifestBytes = 64ull * 1024 * 1024;
// The most of an error answer's body that is kept for the message.
constexpr std::size_t kMaxErrorBody = 1024;

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// A path made from outside text: refused when absolute, else the import rule's pieces.
std::expected<fs::path, std::string> relative_from(std::string_view text) {
    // A leading backslash counts as absolute too. These two tests come first so that such text is
    // refused and not rewritten into something relative.
    if (text.empty()) return std::unexpected("empty path");
    if (text.front() == '/' || text.front() == '\\') return std::unexpected("absolute path");
    auto path = utils::import_safety::safe_relative_path(text);
    if (!path) return std::unexpected(path.error().message());
    return *path;
}

// Objects are spread over folders named by the first two hash digits: "ab12..." is stored as
// "ab/ab12...". The hash must already have passed check_entry, since it is used as a path piece
// here.
fs::path object_path(const fs::path& objects, std::string_view hash) {
    return objects / std::string(hash.substr(0, 2)) / std::string(hash);
}

// The hash in the query makes the address change whenever the content does, so a cached answer for
// an older object is not matched by it.
std::string object_url(std::string_view group, std::string_view key, std::string_view hash) {
    return api::cosmetic_pack_api::cdn_url(group, key) + "?v=" + hc::encode_path_segment(hash);
}

// One object's body, streamed into a temporary file beside its place and hashed as written.
class ObjectSink : public hc::BodySink {
public:
    // prefix_ is a reference and key_ a view, so the strings passed in must outlive the sink.
    ObjectSink(const fs::path& temp, const std::string& log_prefix, std::string_view key)
        : temp_(temp), prefix_(log_prefix), key_(key) {}
    // Removes the temporary file on each path that did not reach keep(). created_ is set only
    // after a successful open, so a file that was already there under this name is not deleted.
    ~ObjectSink() override {
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !kept_) ::unlink(temp_.c_str());
    }

    // Opens the file only for a success status. Other answers return true without a file, so that
    // their body still arrives and on_data can keep its start for the error message.
    bool on_head(const hc::Response& head) override {
        status_ = head.status;
        if (!head.is_success()) return true;
        std::error_code ec;
        fs::create_directories(temp_.parent_path(), ec);
        if (ec) {
            LOG_ERROR(kTarget, "{} Error creating dir for {}: {}", prefix_, key_, ec.message());
            return fail(AppError::io(ec, temp_.parent_path().string()));
        }
        // O_EXCL insists on creating the file, and O_NOFOLLOW refuses a link at the last
        // component, so the body cannot be written into something that was already there.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            const int err = errno;
            LOG_ERROR(kTarget, "{} Error creating file for {}: {}", prefix_, key_, utils::file_utils::os_error_text(err));
            return fail(AppError::io_errno(err, temp_.string()));
        }
        created_ = true;
        return true;
    }

    // Returning false stops the transfer, with the reason left in failure_. The size is added up
    // before anything is written, so the chunk that crosses the limit does not reach the disk.
    bool on_data(std::string_view chunk) override {
        if (!success()) {
            // Fills up to the cap and no further: with 1000 bytes kept, a 500-byte chunk adds 24.
            // The rest is read and dropped.
            if (error_body_.size() < kMaxErrorBody) error_body_.append(chunk.substr(0, kMaxErrorBody - error_body_.size()));
            return true;
        }
        bytes_ += chunk.size();
        if (bytes_ > utils::download_utils::kDefaultMaxBodyBytes)
            return fail(AppError::download(fmt::format("Read bytes failed for {}: the body is larger than {} bytes", key_,
                                                       utils::download_utils::kDefaultMaxBodyBytes)));
        // write() may take only part of the data, so the loop goes on with the remainder. EINTR
        // means the call was interrupted before writing anything and is simply repeated.
        for (std::string_view rest = chunk; !rest.empty();) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                const int err = errno;
                LOG_ERROR(kTarget, "{} Error writing file for {}: {}", prefix_, key_, utils::file_utils::os_error_text(err));
                return fail(AppError::io_errno(err, temp_.string()));
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        // Hashed after the whole chunk is written, and once per chunk, so repeated partial writes
        // do not affect the digest.
        sha1_.update(chunk);
        return true;
    }

    bool success() const { return status_ >= 200 && status_ <= 299; }
    // Closes the file, flushed first when `sync`.
    Result<void> finish(bool sync) {
        if (fd_ < 0) {  // an empty body never reached on_data; the head made the file
            if (!created_) return Err(AppError::io_message(fmt::format("{}: no file was made", temp_.string())));
            return {};
        }
        // On failure the descriptor stays open and keep() is not called; the destructor then
        // closes and deletes the file.
        if (sync && ::fsync(fd_) != 0) {
            const int err = errno;
            LOG_ERROR(kTarget, "{} Error writing file for {}: {}", prefix_, key_, utils::file_utils::os_error_text(err));
            return Err(AppError::io_errno(err, temp_.string()));
        }
        ::close(fd_);
        fd_ = -1;
        return {};
    }
    void keep() { kept_ = true; }

    int status_ = 0;
    std::string error_body_;
    std::uint64_t bytes_ = 0;
    utils::hash_utils::StreamingDigest sha1_{utils::hash_utils::Algorithm::Sha1};
    std::optional<AppError> failure_;

private:
    // Stores the error and gives the false that the callbacks return, so that fetch_object can
    // report the real cause and not the aborted transfer that follows from it.
    bool fail(AppError e) {
        failure_ = std::move(e);
        return false;
    }
    fs::path temp_;
    const std::string& prefix_;
    std::string_view key_;
    int fd_ = -1;
    bool created_ = false;
    bool kept_ = false;
};

// Downloads one object to `store_path`; the bytes put in place.
Result<std::uint64_t> fetch_object(const std::string& prefix, std::string_view group, const CheckedEntry& entry,
                                   const fs::path& store_path, bool sync) {
    // The temporary file lies in the object's own folder, because rename() replaces atomically
    // only within one file system. The random part lets two jobs with the same hash run side by
    // side without sharing a file.
    const fs::path temp =
        store_path.parent_path() /
        fmt::format(".{}.{}.part", entry.hash, base::Uuid::new_v4().to_simple_string().substr(0, 12));
    hc::Request request;
    request.url = object_url(group, entry.key, entry.hash);
    ObjectSink sink(temp, prefix, entry.key);
    auto response = hc::HttpClient::shared().send_streaming(request, sink);
    // The checks below run in a fixed order. The sink's own failure comes first, since stopping
    // the transfer may also show up as a transport error and would hide the cause.
    if (sink.failure_) return Err(std::move(*sink.failure_));
    // Status 0 means no head ever arrived, so there is no answer to describe and the transport
    // error is all there is to report.
    if (!response && (response.error().phase == hc::TransferError::Phase::Send || sink.status_ == 0)) {
        LOG_ERROR(kTarget, "{} Request error for {}: {}", prefix, entry.key, response.error().message);
        return Err(AppError::download(fmt::format("Request failed for {}: {}", entry.key, response.error().message)));
    }
    if (!sink.success()) {
        const std::string status = hc::status_text(sink.status_);
        // An error body that was cut off by a transfer error or is not valid UTF-8 is replaced by
        // a fixed text, so the message stays readable.
        std::string body = !response || !utils::is_valid_utf8(sink.error_body_) ? std::string("No error details")
                                                                                 : sink.error_body_;
        LOG_ERROR(kTarget, "{} Failed download for {}: Status {}, Error: {}", prefix, entry.key, status, body);
        return Err(AppError::download(fmt::format("Download failed for {} - Status {}: {}", entry.key, status, body)));
    }
    // The head was a success but the body broke off. Tested before the hash so that the message
    // names the transfer and not a mismatch.
    if (!response) {
        LOG_ERROR(kTarget, "{} Error reading bytes for {}: {}", prefix, entry.key, response.error().message);
        return Err(AppError::download(fmt::format("Read bytes failed for {}: {}", entry.key, response.error().message)));
    }
    const std::string got = sink.sha1_.finish();
    // Nothing is put in the store unless its bytes have the hash it is named after; later runs
    // rely on the name when they skip a download.
    if (got != entry.hash) {
        LOG_ERROR(kTarget, "{} Hash mismatch for {}: expected {}, got {}", prefix, entry.key, entry.hash, got);
        return Err(AppError::download(fmt::format("Hash mismatch for {}: expected {}, got {}", entry.key, entry.hash, got)));
    }
    // Flushing and closing come before the rename, so with sync set the final name does not appear
    // before the content has been flushed.
    TRY(sink.finish(sync));
    if (::rename(temp.c_str(), store_path.c_str()) != 0) {
        const int err = errno;
        LOG_ERROR(kTarget, "{} Error creating file for {}: {}", prefix, entry.key, utils::file_utils::os_error_text(err));
        return Err(AppError::io_errno(err, store_path.string()));
    }
    // The temporary name no longer exists after the rename; this tells the destructor to leave it
    // alone.
    sink.keep();
    return sink.bytes_;
}

// Whether the stored object still holds the bytes its name promises (checked after a run that
// ended before its flush).
bool object_matches(const fs::path& path, std::string_view hash) {
    auto got = utils::hash_utils::hash_file_blocking(path, utils::hash_utils::Algorithm::Sha1);
    return got && *got == hash;
}

constexpr std::string_view kLinkRefusal = "the client assets are neither written nor cleaned up through it";

AppError link_in_the_way(const fs::path& link) { return asset_places::link_refused(link, kLinkRefusal); }

// The segments from the instance down to `target`; Io when `target` does not lie below it.
Result<std::vector<std::string>> parts_below(const fs::path& instance, const fs::path& target) {
    const fs::path relative = target.lexically_relative(instance);
    auto parts = relative.empty() ? std::nullopt : rd::segments(relative.generic_string());
    if (!parts || parts->empty())
        return Err(AppError::io_message(fmt::format("{} is not inside {}", target.string(), instance.string())));
    return std::move(*parts);
}

Result<std::optional<UniqueFd>> reach_below(const fs::path& instance, std::span<const std::string> parts,
                                            rd::Missing missing) {
    return asset_places::reach_below(instance, parts, missing, kLinkRefusal);
}

// The orphan cleanup of one folder reached without following a link: what `expected` does not
// hold goes, files and links outright, folders (entered only by descriptor, never through a
// link) after their content and only when empty. Answers nothing; counts into `count`.
void clean_folder(UniqueFd root, const fs::path& root_path, const PathSet& expected, std::uint64_t& count) {
    struct Frame {
        UniqueFd dir;
        fs::path path;
        std::vector<rd::DirEntry> entries;
        std::size_t next = 0;
    };
    // An unreadable folder is treated as having no entries. Nothing inside it is deleted, and
    // removing the folder itself then fails unless it really is empty.
    const auto list = [](const UniqueFd& dir, const fs::path& path) {
        auto entries = rd::list_at(dir.get(), path);
        if (entries) return std::move(*entries);
        LOG_WARN(kTarget, "[TDX Assets Cleanup] Failed to read directory {}: {}. Skipping.", path.string(),
                 entries.error().message());
        return std::vector<rd::DirEntry>{};
    };
    std::vector<Frame> stack;
    auto entries = list(root, root_path);
    stack.push_back(Frame{std::move(root), root_path, std::move(entries)});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            // The path is moved out before pop_back destroys the frame. After the pop,
            // stack.back() is the parent, whose descriptor unlinkat needs; an empty stack means
            // the root was finished.
            const fs::path done = std::move(top.path);
            stack.pop_back();
            if (stack.empty() || expected.contains(done)) continue;
            LOG_DEBUG(kTarget, "[TDX Assets Cleanup] Deleting orphan directory: {}", done.string());
            // AT_REMOVEDIR works only on an empty folder, so anything skipped or not deletable
            // further down keeps its parents in place. The failure is logged and the walk goes on.
            if (::unlinkat(stack.back().dir.get(), done.filename().c_str(), AT_REMOVEDIR) == 0) ++count;
            else
                LOG_WARN(kTarget, "[TDX Assets Cleanup] Failed to delete directory {} (may not be empty?): {}",
                         done.string(), utils::file_utils::os_error_text(errno));
            continue;
        }
        // next moves forward before the entry is handled, so the continue statements below cannot
        // visit it twice.
        const rd::DirEntry& entry = top.entries[top.next++];
        fs::path path = top.path / entry.name;
        if (entry.kind == rd::DirEntry::Kind::Folder) {
            // The root's frame counts too: with a limit of 64, folders up to 63 levels below the
            // root are entered. A deeper one is skipped together with its content.
            if (stack.size() >= kMaxCleanupDepth) {
                LOG_WARN(kTarget, "[TDX Assets Cleanup] Failed to read directory {}: {}. Skipping.", path.string(),
                         fmt::format("deeper than {} folders", kMaxCleanupDepth));
                continue;
            }
            // Opened relative to the parent's descriptor. If the folder was swapped for a link
            // after the listing, O_NOFOLLOW with O_DIRECTORY makes the open fail instead of
            // leading the walk elsewhere.
            UniqueFd dir(::openat(top.dir.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!dir) {
                LOG_WARN(kTarget, "[TDX Assets Cleanup] Failed to read directory {}: {}. Skipping.", path.string(),
                         utils::file_utils::os_error_text(errno));
                continue;
            }
            auto inside = list(dir, path);
            // push_back may move the frames, so top and entry are invalid from here on. Everything
            // needed was taken from them beforehand.
            stack.push_back(Frame{std::move(dir), std::move(path), std::move(inside)});
            continue;
        }
        if (expected.contains(path)) continue;
        LOG_DEBUG(kTarget, "[TDX Assets Cleanup] Deleting orphan file: {}", path.string());
        // Without AT_REMOVEDIR this removes a link itself and not what it points to. ENOENT means
        // the entry is already gone, which is the wanted result, so it is neither counted nor
        // reported.
        if (::unlinkat(top.dir.get(), entry.name.c_str(), 0) == 0) ++count;
        else if (errno != ENOENT)
            LOG_ERROR(kTarget, "[TDX Assets Cleanup] Failed to delete file {}: {}", path.string(),
                      utils::file_utils::os_error_text(errno));
    }
}

}  // namespace

// For the packs listed here only override entries are downloaded and copied, and the orphan
// cleanup is skipped. The comparison is exact, so another spelling or a suffix does not match.
bool client_managed_assets(std::string_view pack_id) {
    static constexpr std::array<std::string_view, 5> kPacks = {"tdx-nightly", "tdx-standalone", "tdx-mini",
                                                               "kessra-nexus", "kessra-emote"};
    for (auto p : kPacks)
        if (p == pack_id) return true;
    return false;
}

// Turns one manifest entry into checked paths, or an error naming the asset and the reason. Path
// building, download and copy all call it, so they agree on which entries are acceptable. For
// "overrides/config/a.txt" relative is the whole key, while destination is "config/a.txt" and
// is_override is set.
Result<CheckedEntry> check_entry(std::string_view group, std::string_view key, const dto::AssetObject& object) {
    const auto refused = [&](std::string_view why) {
        return Err(AppError::download(fmt::format("Refused asset '{}' of group '{}': {}", key, group, why)));
    };
    // The hash is checked first because it later serves as a folder and file name in the store; 40
    // hex digits also guarantee the two characters object_path cuts off.
    if (!safe_paths::is_sha1_hex(object.hash))
        return refused(fmt::format("the hash '{}' is not 40 lower-case hex digits", object.hash));
    auto relative = relative_from(key);
    if (!relative) return refused(relative.error());
    CheckedEntry entry{std::string(key), object.hash, false, *relative, *relative};
    if (key.starts_with(kOverridePrefix)) {
        // The rest is checked on its own, since a key that is acceptable as a whole can leave a
        // bad remainder: "overrides/" leaves an empty path and "overrides//x" an absolute one.
        auto rest = relative_from(key.substr(kOverridePrefix.size()));
        if (!rest) return refused(fmt::format("override {}", rest.error()));
        entry.is_override = true;
        entry.destination = *rest;
    }
    return entry;
}

// Collects what the cleanup must keep: each file and the folders above it, up to and including the
// target. For "a/b/c.png" that is the file, "a/b", "a" and the target itself. Without the folders,
// the cleanup would try to remove directories that are still in use.
PathSet expected_paths(const fs::path& target, std::string_view group, const Entries& entries) {
    PathSet set;
    for (const auto& [key, object] : entries) {
        auto entry = check_entry(group, key, object);
        // Refused entries are left out quietly here; download_tdx_assets turns the same refusal
        // into an error, which fails the group and so prevents the cleanup.
        if (!entry) continue;
        const fs::path p = target / entry->relative;
        if (!set.insert(p).second) continue;
        for (fs::path a = p.parent_path();; a = a.parent_path()) {
            if (a == target) {
                set.insert(a);
                break;
            }
            // A folder already in the set was added together with its own parents, so the climb
            // can stop there. The first test ends the loop should the path ever leave the target.
            if (!utils::path_utils::lies_below(a, target) || !set.insert(a).second) break;
        }
    }
    return set;
}

// Experimental and production manifests have separate files, so a fallback to the cache cannot mix
// the two.
fs::path manifest_cache_path(const fs::path& base_path, std::string_view group, bool experimental) {
    return base_path / "tandelclient" / std::string(group) /
           fmt::format("manifest_{}.json", experimental ? "exp" : "prod");
}

fs::path target_folder(const fs::path& instance) { return instance / "TandelClient" / "assets"; }

// A concurrency of zero is raised to one, so that queued jobs can still run.
TandelClientAssetsDownloadService::TandelClientAssetsDownloadService(
    fs::path base_path_, std::size_t concurrent_downloads_, std::shared_ptr<utils::download_utils::DownloadStats> stats_)
    : base_path(std::move(base_path_)), concurrent_downloads(std::max<std::size_t>(concurrent_downloads_, 1)),
      stats(std::move(stats_)) {
    LOG_TRACE(kTarget, "[TDX Assets Service] Initialized. Base Path: {}", base_path.string());
}

fs::path TandelClientAssetsDownloadService::group_dir(std::string_view group) const {
    return base_path / "tandelclient" / std::string(group);
}

// Without an event channel this succeeds and does nothing. With one, a failed emit is returned,
// and the callers that wrap it in TRY stop there. Progress is clamped to the range 0 to 1.
Result<void> TandelClientAssetsDownloadService::emit_progress_event(const base::Uuid& profile_id, std::string message,
                                                                    double progress,
                                                                    std::optional<std::string> error) const {
    if (!events) return {};
    return events->emit(state::EventPayload::about(EventType::DownloadingTandelClientAssets, profile_id,
                                                   std::move(message), std::clamp(progress, 0.0, 1.0), std::move(error)));
}

Result<void> TandelClientAssetsDownloadService::emit_copy_event(const base::Uuid& profile_id, std::string message,
                                                                double progress, std::optional<std::string> error) const {
    if (!events) return {};
    return events->emit(state::EventPayload::about(EventType::CopyingTandelClientAssets, profile_id, std::move(message),
                                                   std::clamp(progress, 0.0, 1.0), std::move(error)));
}

// ---- the step ----

Result<void> TandelClientAssetsDownloadService::download_tdx_assets_for_profile(
    const state::TandelPackManager& packs, const state::profile_state::Profile& profile,
    const std::optional<state::Credentials>& credentials, bool experimental, const fs::path& instance) const {
    const bool keep_local_assets = profile.tandel_information && profile.tandel_information->keep_local_assets;
    if (keep_local_assets) LOG_INFO(kTarget, "[TDX Assets Download] Keep local assets flag is enabled for this profile");

    const auto pack_id = profile.effective_tandel_pack_id();
    if (!pack_id || pack_id->empty()) {
        LOG_INFO(kTarget, "[TDX Assets Download] No pack specified in profile, skipping asset download");
        return {};
    }
    LOG_INFO(kTarget, "[TDX Assets Download] Using main pack ID from profile: {}", *pack_id);
    const bool client_managed = client_managed_assets(*pack_id);
    LOG_INFO(kTarget, "[TDX Assets Download] Pack '{}' client-managed assets: {}", *pack_id, client_managed);

    if (!credentials) {
        LOG_WARN(kTarget, "[TDX Assets Download] No credentials provided, skipping asset download");
        return {};
    }
    if (experimental) LOG_INFO(kTarget, "[TDX Assets Download] Using experimental token");
    else LOG_INFO(kTarget, "[TDX Assets Download] Using production token");
    // The chosen mode's token is the only one considered; there is no fallback from experimental
    // to production or back.
    const auto& slot = experimental ? credentials->tandel_credentials.experimental
                                    : credentials->tandel_credentials.production;
    if (!slot || slot->value.empty()) {
        LOG_WARN(kTarget, "[TDX Assets Download] No valid Tandel token found for {} mode, skipping asset download",
                 experimental ? "experimental" : "production");
        return {};
    }
    const std::string request_uuid = credentials->id.to_string();
    LOG_INFO(kTarget, "[TDX Assets Download] Using request UUID from credentials: {}", request_uuid);

    LOG_INFO(kTarget, "[TDX Assets Download] Getting Tandel packs config...");
    const auto catalogue = packs.get_config();
    LOG_INFO(kTarget, "[TDX Assets Download] Resolving pack definition for main pack: {}", *pack_id);
    auto definition = catalogue.get_resolved_pack_definition(*pack_id);
    if (!definition) {
        LOG_ERROR(kTarget, "Failed to get resolved pack definition for '{}': {}", *pack_id, definition.error().message());
        return Err(AppError::other(
            fmt::format("Failed to resolve pack definition {}: {}", *pack_id, definition.error().message())));
    }

    // Removes repeated group names while keeping the order of the definition, so a group is
    // processed once and a later group still copies after an earlier one.
    std::vector<std::string> groups;
    for (const auto& g : definition->assets)
        if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
    LOG_INFO(kTarget, "[TDX Assets Download] Identified asset groups to process: {}", utils::debug_form::of(groups));

    const fs::path target = target_folder(instance);
    TRY(emit_progress_event(profile.id,
                            fmt::format("Starting TandelClient asset processing for {} groups...", groups.size()), 0.01));

    PathSet expected;
    std::size_t failed = 0;
    const double n = static_cast<double>(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::string& group = groups[i];
        // The groups share the range from 0.01 to 0.91 equally, which leaves room for the cleanup
        // at 0.95. With two groups the first runs from 0.01 to 0.46 and the second from 0.46 to
        // 0.91. With no groups the loop body, and so the division, is not reached.
        const double start = static_cast<double>(i) / n * 0.9 + 0.01;
        const double end = static_cast<double>(i + 1) / n * 0.9 + 0.01;
        LOG_INFO(kTarget, "--- Processing Asset Group {}/{} ('{}') ---", i + 1, groups.size(), group);
        auto paths = process_asset_group(GroupRequest{group, slot->value, request_uuid, profile.id, start, end, instance,
                                                      experimental, keep_local_assets, client_managed});
        if (paths) {
            LOG_INFO(kTarget, "--- Successfully finished processing asset group '{}' ({} expected paths) ---", group,
                     paths->size());
            // Joins the groups' sets: a file expected by one group must survive even though the
            // others do not name it.
            expected.merge(*paths);
        } else {
            ++failed;
            LOG_ERROR(kTarget, "--- Error processing asset group '{}': {}. Continuing... ---", group,
                      paths.error().message());
            // Reported at the end of the group's range, so progress moves on as if the group had
            // finished.
            TRY(emit_progress_event(profile.id, fmt::format("Error processing asset group: {}", group), end,
                                    paths.error().message()));
        }
    }

    // The order of these branches only decides which reason is logged; any one of them is enough
    // to prevent deletion.
    if (client_managed) {
        LOG_INFO(kTarget, "[TDX Assets Cleanup] Skipping orphan cleanup (client-managed mode).");
    } else if (keep_local_assets) {
        LOG_INFO(kTarget, "[TDX Assets Cleanup] Skipping cleanup because keep_local_assets is enabled.");
    } else if (failed > 0) {
        // A group that failed names no paths: cleaning up now would delete its files.
        LOG_INFO(kTarget, "[TDX Assets Cleanup] Skipping cleanup because {} asset group(s) failed.", failed);
    } else {
        LOG_INFO(kTarget, "[TDX Assets Cleanup] Cleaning up orphan files in target directory: {}", target.string());
        TRY(emit_progress_event(profile.id, "Cleaning up old asset files...", 0.95));
        // A cleanup error is sent as an event and goes no further, since the assets themselves are
        // already in place.
        if (auto cleaned = cleanup_orphan_assets(instance, expected); !cleaned)
            TRY(emit_progress_event(profile.id, "Error cleaning up old asset files", 0.95, cleaned.error().message()));
    }
    LOG_INFO(kTarget, "[TDX Assets Download] All asset groups processed and cleanup attempted.");
    TRY(emit_progress_event(profile.id, "TandelClient assets processing completed!", 1.0));
    return {};
}

// ---- one group ----

Result<PathSet> TandelClientAssetsDownloadService::process_asset_group(const GroupRequest& r) const {
    // The group name becomes a folder of the store and a segment of addresses.
    TRY(utils::import_safety::safe_file_component(r.group));
    // Events sent from here lie within the caller's range: for 0.01 to 0.46 the span is 0.45, so
    // the fetch is reported at 0.0325 and the copy at 0.415.
    const double span = r.end - r.start;
    const fs::path target = target_folder(r.instance);
    // A link on the way to the target folder (a folder a sync pack or the player linked) fails
    // the group before anything is fetched, written or cleaned up.
    if (auto way = reach_below(r.instance, TRY(parts_below(r.instance, target)), rd::Missing::Stop); !way) {
        LOG_ERROR(kTarget, "[TDX Assets Group '{}'] {}. Skipping.", r.group, way.error().message());
        return Err(std::move(way).error());
    }
    TRY(emit_progress_event(r.profile_id, fmt::format("Fetching assets for group: {}...", r.group), r.start + span * 0.05));

    auto started = std::chrono::steady_clock::now();
    auto fetched = fetch_manifest(r.group, r.request_uuid, r.token, r.experimental);
    LOG_INFO(kTarget, "[Timing] {} took {}ms", fmt::format("TDX API call '{}'", r.group), ms_since(started));
    if (!fetched) {
        LOG_ERROR(kTarget, "[TDX Assets Group '{}'] Failed to fetch assets: {}. Skipping.", r.group,
                  fetched.error().message());
        TRY(emit_progress_event(r.profile_id, fmt::format("Failed to fetch assets for group: {}", r.group),
                                r.start + span * 0.1, fetched.error().message()));
        return Err(AppError::download(fmt::format("Failed to fetch assets for {}: {}", r.group, fetched.error().message())));
    }
    Entries entries = std::move(fetched->objects);
    LOG_INFO(kTarget, "[TDX Assets Group '{}'] Assets fetched successfully. Found {} objects.", r.group, entries.size());
    if (entries.empty()) {
        LOG_WARN(kTarget, "[TDX Assets Group '{}'] No assets found. Skipping download/copy.", r.group);
        TRY(emit_progress_event(r.profile_id, fmt::format("No assets found for group: {}", r.group), r.end));
        return PathSet{};
    }
    {
        const auto& [key, object] = *entries.begin();
        LOG_DEBUG(kTarget, "[TDX Assets Group '{}'] Sample asset - Key: {}, Hash: {}, Size: {}", r.group, key, object.hash,
                  object.size);
    }
    if (r.client_managed) {
        const std::size_t before = entries.size();
        // Has to happen before expected_paths and the download, so that neither deals with files
        // the client manages itself.
        std::erase_if(entries, [](const auto& e) { return !e.first.starts_with(kOverridePrefix); });
        LOG_INFO(kTarget,
                 "[TDX Assets Group '{}'] client-managed mode: kept {} override entries (of {}); regular assets handled "
                 "by in-game client",
                 r.group, entries.size(), before);
        if (entries.empty()) {
            TRY(emit_progress_event(r.profile_id, fmt::format("Group '{}' fully client-managed — no overrides", r.group),
                                    r.end));
            return PathSet{};
        }
    }

    PathSet expected = expected_paths(target, r.group, entries);

    TRY(emit_progress_event(r.profile_id, fmt::format("Downloading assets for group: {} ({} files)...", r.group,
                                                      entries.size()),
                            r.start + span * 0.1));
    started = std::chrono::steady_clock::now();
    // Filled by the download and handed to the copy, which saves scanning the objects folder a
    // second time.
    StoreMap store;
    auto downloaded = download_tdx_assets(r.group, entries, r.profile_id, &store);
    LOG_INFO(kTarget, "[Timing] {} took {}ms", fmt::format("TDX download '{}'", r.group), ms_since(started));
    if (!downloaded) {
        LOG_ERROR(kTarget, "[TDX Assets Group '{}'] Failed to download assets: {}. Skipping copy.", r.group,
                  downloaded.error().message());
        return Err(std::move(downloaded).error());
    }

    TRY(emit_progress_event(r.profile_id, fmt::format("Copying assets for group: {}...", r.group), r.start + span * 0.9));
    started = std::chrono::steady_clock::now();
    auto copied = copy_assets_to_game_dir(r.group, entries, target, r.instance, r.keep_local_assets, r.profile_id, &store);
    LOG_INFO(kTarget, "[Timing] {} took {}ms", fmt::format("TDX copy '{}'", r.group), ms_since(started));
    if (!copied) {
        LOG_ERROR(kTarget,
                  "[TDX Assets Group '{}'] Failed to copy assets: {}. Skipping cleanup for this group's contribution.",
                  r.group, copied.error().message());
        return Err(std::move(copied).error());
    }
    TRY(emit_progress_event(r.profile_id, fmt::format("Finished processing asset group: {}", r.group), r.end));
    return expected;
}

// Asks the service first and turns to the cached manifest only when that fails. A fresh manifest
// is returned even if caching it fails. When neither source works, the caller gets the service's
// error, not the cache's.
Result<dto::TandelAssets> TandelClientAssetsDownloadService::fetch_manifest(std::string_view group,
                                                                           const std::string& request_uuid,
                                                                           std::string_view token,
                                                                           bool experimental) const {
    // The group name becomes a folder in the cache path, so it is checked before the path is
    // built.
    TRY(utils::import_safety::safe_file_component(group));
    const fs::path cache = manifest_cache_path(base_path, group, experimental);
    auto fetched = api::tandel_assets_api::TandelApi::tandel_assets(group, request_uuid, token, experimental);
    if (fetched) {
        if (auto cached = cache_manifest(cache, *fetched); !cached)
            LOG_WARN(kTarget, "[TDX Assets Group '{}'] Failed to cache manifest: {}", group, cached.error().message());
        return fetched;
    }
    if (auto cached = read_manifest(cache)) {
        LOG_WARN(kTarget, "[TDX Assets Group '{}'] Backend unreachable ({}); using cached manifest \"{}\"", group,
                 fetched.error().message(), cache.string());
        return std::move(*cached);
    }
    return fetched;
}

Result<void> TandelClientAssetsDownloadService::cache_manifest(const fs::path& cache_path,
                                                               const dto::TandelAssets& manifest) {
    std::error_code ec;
    fs::create_directories(cache_path.parent_path(), ec);
    if (ec) return Err(AppError::io(ec, cache_path.parent_path().string()));
    const std::string text = TRY(jr::try_to_text(manifest));
    // Written only if the text differs, and atomically, so read_manifest does not meet a
    // half-written file.
    TRY(utils::file_utils::write_atomic_if_changed(cache_path, text));
    return {};
}

// Unreadable and unparsable files both give nullopt. The cache is merely a fallback, so the reason
// is not reported.
std::optional<dto::TandelAssets> TandelClientAssetsDownloadService::read_manifest(const fs::path& cache_path) {
    auto text = utils::file_utils::read_regular_file(cache_path, kMaxManifestBytes);
    if (!text) return std::nullopt;
    auto manifest = jr::from_text<dto::TandelAssets>(*text);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

// ---- cleanup ----

Result<void> TandelClientAssetsDownloadService::cleanup_orphan_assets(const fs::path& instance, const PathSet& expected) {
    const auto started = std::chrono::steady_clock::now();
    const fs::path target = target_folder(instance);
    std::uint64_t count = 0;
    // The folder holding the target, reached from the instance without following a link, and
    // the target in it: a link on the way stops the cleanup before anything is removed.
    auto refused = [&](AppError e) -> Result<void> {
        LOG_ERROR(kTarget, "[TDX Assets Cleanup] Not cleaning up {}: {}", target.string(), e.message());
        return Err(std::move(e));
    };
    auto parts = parts_below(instance, target);
    if (!parts) return refused(std::move(parts).error());
    // The last segment is split off because both the check for a link and the final removal need
    // the parent's descriptor together with the leaf name.
    const std::string leaf = parts->back();
    parts->pop_back();
    auto parent = reach_below(instance, *parts, rd::Missing::Stop);
    if (!parent) return refused(std::move(parent).error());
    const auto st = *parent ? rd::stat_at((*parent)->get(), leaf) : std::nullopt;
    if (st && S_ISLNK(st->st_mode)) return refused(link_in_the_way(target));
    if (!st) {
        LOG_INFO(kTarget, "[TDX Assets Cleanup] Base directory {} does not exist. Nothing to clean.", target.string());
    } else {
        // The stat above may be out of date by now. O_NOFOLLOW and O_DIRECTORY make this open fail
        // if a link or a file has taken the folder's place since.
        UniqueFd dir(::openat((*parent)->get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) {
            const int err = errno;
            if (err == ELOOP) return refused(link_in_the_way(target));
            return refused(AppError::io_errno(err, target.string()));
        }
        clean_folder(std::move(dir), target, expected, count);
        // clean_folder does not remove its root, so an unexpected target is handled here. Its
        // descriptor was moved into that call and is closed by now.
        if (!expected.contains(target)) {
            LOG_DEBUG(kTarget, "[TDX Assets Cleanup] Deleting orphan directory: {}", target.string());
            if (::unlinkat((*parent)->get(), leaf.c_str(), AT_REMOVEDIR) == 0) ++count;
            else
                LOG_WARN(kTarget, "[TDX Assets Cleanup] Failed to delete directory {} (may not be empty?): {}",
                         target.string(), utils::file_utils::os_error_text(errno));
        }
    }
    LOG_INFO(kTarget, "[Timing] TDX cleanup took {}ms", ms_since(started));
    LOG_INFO(kTarget, "[TDX Assets Cleanup] Cleaned up {} orphan items", count);
    return {};
}

// ---- the store ----

std::map<std::string, std::uint64_t> TandelClientAssetsDownloadService::scan_objects_dir(const fs::path& objects_dir) {
    return mc_assets_download::scan_existing_assets(objects_dir);
}

// Brings the group's store up to date. Refused entries and failed downloads are collected while
// the other jobs go on, so what did arrive can be reused next time; a single error still fails the
// call. On success *store receives the objects now present, and on failure it is left unchanged.
Result<void> TandelClientAssetsDownloadService::download_tdx_assets(std::string_view group, const Entries& entries,
                                                                    std::optional<base::Uuid> profile_id,
                                                                    StoreMap* store) const {
    LOG_TRACE(kTarget, "[TDX Assets Download '{}'] Starting download process", group);
    TRY(utils::import_safety::safe_file_component(group));
    const fs::path dir = group_dir(group);
    {
        std::error_code ec;
        const bool exists = fs::exists(dir, ec);
        if (ec) return Err(AppError::io(ec, dir.string()));
        if (!exists) {
            fs::create_directories(dir, ec);
            if (ec) return Err(AppError::io(ec, dir.string()));
            LOG_INFO(kTarget, "[TDX Assets Download '{}'] Created directory: {}", group, dir.string());
        }
    }
    LOG_TRACE(kTarget, "[TDX Assets Download '{}'] Preparing {} potential jobs...", group, entries.size());
    // Needs both a profile to name and a channel to send on; otherwise the download runs without
    // events.
    const bool with_events = profile_id && events;
    const fs::path objects = dir / "objects";
    auto started = std::chrono::steady_clock::now();
    StoreMap present = scan_objects_dir(objects);
    LOG_INFO(kTarget, "[Timing] {} took {}ms", fmt::format("TDX objects scan '{}'", group), ms_since(started));

    // After a run that ended before its flush, an object in place may hold other bytes.
    const bool recheck = batch && batch->recovering();
    std::vector<AppError> errors;
    std::vector<CheckedEntry> jobs;
    for (const auto& [key, object] : entries) {
        auto entry = check_entry(group, key, object);
        if (!entry) {
            LOG_ERROR(kTarget, "[TDX Assets Download '{}'] {}", group, entry.error().message());
            errors.push_back(std::move(entry).error());
            continue;
        }
        // Normally the name alone proves the content, because objects are renamed into place after
        // their hash was checked. While recovering, the file is hashed again, and a mismatch
        // queues it like a missing one.
        if (present.contains(entry->hash) && (!recheck || object_matches(object_path(objects, entry->hash), entry->hash))) {
            LOG_TRACE(kTarget, "[TDX Assets Download '{}'] Skipping asset {} (hash {} already exists)", group, key,
                      entry->hash);
            if (stats) ++stats->reused;
            continue;
        }
        jobs.push_back(std::move(*entry));
    }
    LOG_INFO(kTarget, "[TDX Assets Download '{}'] Queued {} actual download tasks.", group, jobs.size());
    // Refused entries must not be reported as "up to date", so this shortcut also requires that
    // there are no errors.
    if (jobs.empty() && errors.empty()) {
        LOG_INFO(kTarget, "[TDX Assets Download '{}'] No new assets to download.", group);
        if (with_events)
            TRY(emit_progress_event(*profile_id, fmt::format("Assets for group '{}' are up to date!", group), 0.8));
        if (store) *store = std::move(present);
        return {};
    }

    if (!jobs.empty()) {
        LOG_INFO(kTarget, "[TDX Assets Download '{}'] Processing tasks with {} concurrent downloads...", group,
                 concurrent_downloads);
        // Starts at 1 and serves only as a number for the log; it follows the order in which tasks
        // start, not the index in jobs.
        std::atomic<std::uint64_t> next_task{1};
        std::atomic<std::uint64_t> completed{0};
        const std::uint64_t total = jobs.size();
        auto throttle = std::make_shared<state::ProgressThrottle>(kThrottle, *clock);
        const std::string group_text(group);
        // Sized up front and not resized, so concurrent jobs can each write their own element
        // without a lock.
        std::vector<std::uint64_t> written(jobs.size(), 0);  // each job's own slot
        auto outcomes = run_bounded(
            jobs.size(), concurrent_downloads,
            [&](std::size_t i) -> Result<void> {
                const CheckedEntry& job = jobs[i];
                const std::uint64_t task = next_task++;
                const std::string prefix = fmt::format("[TDX Assets Download '{}' Task {}]", group, task);
                LOG_TRACE(kTarget, "{} Starting download for: {}", prefix, job.key);
                // Objects are flushed one by one only when there is no batch. With a batch the
                // flush is left out here, which is why a recovering batch has its objects hashed
                // again above.
                const auto bytes = TRY(fetch_object(prefix, group, job, object_path(objects, job.hash), batch == nullptr));
                written[i] = bytes;
                const std::uint64_t done = ++completed;
                if (stats) {
                    ++stats->downloaded;
                    stats->bytes += bytes;
                }
                LOG_TRACE(kTarget, "{} Finished download for: {} ({}/{})", prefix, job.key, done, total);
                return {};
            },
            [&](const Result<void>&) {
                // Called for failed jobs as well, but completed counts successes only, so the
                // number shown can stay below the total.
                if (!with_events || total == 0 || !throttle->should_emit()) return;
                const std::uint64_t done = completed.load();
                // Sent on its own: a slow event channel never holds up the downloads.
                progress_tasks_.spawn([events = events, id = *profile_id, group_text, done, total] {
                    // Downloading covers 0.1 to 0.8: with 5 of 10 files done the value is 0.45.
                    const double progress = 0.1 + 0.7 * static_cast<double>(done) / static_cast<double>(total);
                    auto sent = events->emit(state::EventPayload::about(
                        EventType::DownloadingTandelClientAssets, id,
                        fmt::format("Downloading '{}' assets: {}/{} files", group_text, done, total), progress));
                    if (!sent)
                        LOG_ERROR(kTarget, "[TDX Assets Download '{}'] Failed to emit progress event: {}", group_text,
                                  sent.error().message());
                });
            });
        for (auto& [index, result] : outcomes) {
            // Adds the new objects with the sizes actually written, so that the map describes the
            // store without another scan.
            if (result) present[jobs[index].hash] = written[index];
            else errors.push_back(std::move(result).error());
        }
    }

    if (stats) stats->failed += errors.size();
    if (!errors.empty()) {
        LOG_ERROR(kTarget, "[TDX Assets Download '{}'] Finished with {} errors:", group, errors.size());
        for (const auto& e : errors) LOG_ERROR(kTarget, "  - {}", e.message());
        if (with_events)
            TRY(emit_progress_event(*profile_id, fmt::format("Failed download for group '{}' ({} errors)", group, errors.size()),
                                    0.8, errors.front().message()));
        // Only the first error is returned; the others are in the log above and in the stats'
        // failed count.
        return Err(std::move(errors.front()));
    }
    LOG_INFO(kTarget, "[TDX Assets Download '{}'] All asset downloads completed successfully.", group);
    if (with_events) TRY(emit_progress_event(*profile_id, fmt::format("Asset download completed for group '{}'", group), 0.8));
    if (store) *store = std::move(present);
    return {};
}

// Copies the group's objects from the store to their places. Ordinary files go below the target,
// are refreshed when their size differs, and are left alone with keep_local_assets; overrides go
// below the instance and do not replace what is there. Refused or missing objects are logged and
// passed over, while an input or output error ends the call with the earlier files already in
// place.
Result<void> TandelClientAssetsDownloadService::copy_assets_to_game_dir(std::string_view group, const Entries& entries,
                                                                        const fs::path& target, const fs::path& instance,
                                                                        bool keep_local_assets,
                                                                        std::optional<base::Uuid> profile_id,
                                                                        const StoreMap* store) const {
    TRY(utils::import_safety::safe_file_component(group));
    const fs::path source = group_dir(group);
    LOG_INFO(kTarget, "[TDX Assets Copy '{}'] Copying from {} to {}", group, source.string(), target.string());
    // The target folder is reached from the instance without following a link: a link on the
    // way fails the group before anything is written. Every file is then placed through the
    // folder descriptors of that walk, never through a path text again.
    const auto target_parts = TRY(parts_below(instance, target));
    // Missing::Stop leaves the result empty when a folder is absent. Creation waits until the
    // source is known to exist, so a group without a store creates no empty folders.
    auto reached = TRY(reach_below(instance, target_parts, rd::Missing::Stop));
    std::error_code ec;
    const bool source_exists = fs::exists(source, ec);
    if (ec) return Err(AppError::io(ec, source.string()));
    if (!source_exists) {
        LOG_WARN(kTarget, "[TDX Assets Copy '{}'] Source directory {} does not exist. Nothing to copy.", group,
                 source.string());
        return {};
    }
    if (!reached) {
        reached = TRY(reach_below(instance, target_parts, rd::Missing::Create));
        LOG_INFO(kTarget, "[TDX Assets Copy '{}'] Created target directory: {}", group, target.string());
    }
    const UniqueFd target_dir = std::move(*reached);
    // With no segments to walk, this opens the instance folder itself, the base for overrides.
    const UniqueFd instance_dir = std::move(*TRY(reach_below(instance, {}, rd::Missing::Fail)));
    // Both objects are given raw descriptors, so target_dir and instance_dir must stay open for as
    // long as the copying lasts.
    asset_places::Places regular(target_dir.get(), target);
    asset_places::Places overrides(instance_dir.get(), instance);

    const bool with_events = profile_id && events;
    if (with_events)
        TRY(emit_copy_event(*profile_id, fmt::format("Preparing copy for group '{}': {} files", group, entries.size()), 0.0));
    const fs::path objects = source / "objects";
    const auto started = std::chrono::steady_clock::now();
    StoreMap scanned;
    if (!store) scanned = scan_objects_dir(objects);
    // Uses the map from the download when there is one, else the scan made here. Only one of the
    // two is filled.
    const StoreMap& stored = store ? *store : scanned;
    LOG_INFO(kTarget, "[Timing] {} took {}ms", fmt::format("TDX copy source scan '{}'", group), ms_since(started));

    const std::vector<std::pair<std::string, dto::AssetObject>> list(entries.begin(), entries.end());
    // Rounds up: 120 entries give (120 + 49) / 50 = 3 batches. No entries give 0, so the loop and
    // its division by batches are not reached.
    const std::size_t batches = (list.size() + kCopyBatch - 1) / kCopyBatch;
    state::ProgressThrottle throttle(kThrottle, *clock);
    std::int32_t copied = 0;
    std::int32_t skipped = 0;
    for (std::size_t b = 0; b < batches; ++b) {
        const std::size_t end = std::min(list.size(), (b + 1) * kCopyBatch);
        for (std::size_t i = b * kCopyBatch; i < end; ++i) {
            const auto& [key, object] = list[i];
            auto entry = check_entry(group, key, object);
            if (!entry) {
                LOG_WARN(kTarget, "[TDX Assets Copy '{}'] {}", group, entry.error().message());
                continue;
            }
            // This path is for messages and for place_copy's argument; the place itself is found
            // through the descriptors below.
            const fs::path destination = (entry->is_override ? instance : target) / entry->destination;
            const auto found = stored.find(entry->hash);
            if (found == stored.end()) {
                LOG_WARN(kTarget, "[TDX Assets Copy '{}'] Hash file missing in cache for asset {} (hash {})", group, key,
                         entry->hash);
                continue;
            }
            const auto place = TRY((entry->is_override ? overrides : regular).reach(entry->destination));
            // A link among the folders above the file counts as skipped and does not fail the
            // group; other errors from reach do.
            if (place.link) {
                LOG_WARN(kTarget, "Not writing {} through symbolic link {}", destination.string(), place.link->string());
                ++skipped;
                continue;
            }
            // One lstat() answers both whether the place is taken and by what size.
            if (const auto st = rd::stat_at(place.dir, place.leaf)) {
                // An existing file stays if it is an override, if local files are to be kept, or
                // if it is a link. For the rest, an equal size is taken to mean equal content,
                // which avoids hashing every file on each launch; a different size lets the copy
                // below replace it.
                bool skip = entry->is_override || keep_local_assets || S_ISLNK(st->st_mode);
                if (!skip && S_ISREG(st->st_mode)) {
                    const auto size = static_cast<std::uint64_t>(st->st_size);
                    if (size == found->second) skip = true;
                    else
                        LOG_DEBUG(kTarget, "[TDX Assets Copy '{}'] Size mismatch for {}: target={}b, source={}b", group,
                                  key, size, found->second);
                }
                if (skip) {
                    ++skipped;
                    continue;
                }
            } else if (errno != ENOENT) {
                return Err(AppError::io_errno(errno, destination.string()));
            }
            // An override never replaces a file the player put there meanwhile.
            if (TRY(asset_places::place_copy(object_path(objects, entry->hash), place.dir, place.leaf, destination,
                                             {.keep_existing = entry->is_override})))
                ++copied;
            else
                ++skipped;
        }
        // Considered once per batch and limited by the throttle. The first of three batches
        // reports 0.1 + 0.9 / 3 = 0.4. The closing event below is not throttled, so completion is
        // sent even when the last batch was not reported.
        if (with_events && throttle.should_emit())
            TRY(emit_copy_event(*profile_id,
                                fmt::format("Copying '{}' assets: Batch {}/{} (Copied: {}, Skipped: {})", group, b + 1,
                                            batches, copied, skipped),
                                0.1 + 0.9 * static_cast<double>(b + 1) / static_cast<double>(batches)));
    }
    if (with_events)
        TRY(emit_copy_event(*profile_id,
                            fmt::format("Asset copy completed for group '{}'. Copied: {}, Skipped: {}", group, copied,
                                        skipped),
                            1.0));
    LOG_INFO(kTarget, "[TDX Assets Copy '{}'] Completed. Copied: {}, Skipped: {}", group, copied, skipped);
    return {};
}

}  // namespace minecraft::downloads::tandel_assets_download
