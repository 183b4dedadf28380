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
#include "minecraft/downloads/concurrent.hpp"
#include "minecraft/downloads/mc_assets_download.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "state/tandel_packs_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/import_safety.hpp"
#include "utils/pack_extract.hpp"
#include "utils/path_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::downloads::tandel_assets_download {

namespace fs = std::filesystem;
namespace hc = utils::http_client;
using state::EventType;

namespace {

constexpr const char* kTarget = "minecraft::downloads::tandel_assets_download";
constexpr std::string_view kOverridePrefix = "overrides/";
constexpr std::chrono::milliseconds kThrottle{100};
constexpr std::size_t kCopyBatch = 50;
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
    if (text.empty()) return std::unexpected("empty path");
    if (text.front() == '/' || text.front() == '\\') return std::unexpected("absolute path");
    auto path = utils::import_safety::safe_relative_path(text);
    if (!path) return std::unexpected(path.error().message());
    return *path;
}

fs::path object_path(const fs::path& objects, std::string_view hash) {
    return objects / std::string(hash.substr(0, 2)) / std::string(hash);
}

std::string object_url(std::string_view group, std::string_view key, std::string_view hash) {
    return api::cosmetic_pack_api::cdn_url(group, key) + "?v=" + hc::encode_path_segment(hash);
}

// One object's body, streamed into a temporary file beside its place and hashed as written.
class ObjectSink : public hc::BodySink {
public:
    ObjectSink(const fs::path& temp, const std::string& log_prefix, std::string_view key)
        : temp_(temp), prefix_(log_prefix), key_(key) {}
    ~ObjectSink() override {
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !kept_) ::unlink(temp_.c_str());
    }

    bool on_head(const hc::Response& head) override {
        status_ = head.status;
        if (!head.is_success()) return true;
        std::error_code ec;
        fs::create_directories(temp_.parent_path(), ec);
        if (ec) {
            LOG_ERROR(kTarget, "{} Error creating dir for {}: {}", prefix_, key_, ec.message());
            return fail(AppError::io(ec, temp_.parent_path().string()));
        }
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            const int err = errno;
            LOG_ERROR(kTarget, "{} Error creating file for {}: {}", prefix_, key_, utils::file_utils::os_error_text(err));
            return fail(AppError::io_errno(err, temp_.string()));
        }
        created_ = true;
        return true;
    }

    bool on_data(std::string_view chunk) override {
        if (!success()) {
            if (error_body_.size() < kMaxErrorBody) error_body_.append(chunk.substr(0, kMaxErrorBody - error_body_.size()));
            return true;
        }
        bytes_ += chunk.size();
        if (bytes_ > utils::download_utils::kDefaultMaxBodyBytes)
            return fail(AppError::download(fmt::format("Read bytes failed for {}: the body is larger than {} bytes", key_,
                                                       utils::download_utils::kDefaultMaxBodyBytes)));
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
    const fs::path temp =
        store_path.parent_path() /
        fmt::format(".{}.{}.part", entry.hash, base::Uuid::new_v4().to_simple_string().substr(0, 12));
    hc::Request request;
    request.url = object_url(group, entry.key, entry.hash);
    ObjectSink sink(temp, prefix, entry.key);
    auto response = hc::HttpClient::shared().send_streaming(request, sink);
    if (sink.failure_) return Err(std::move(*sink.failure_));
    if (!response && (response.error().phase == hc::TransferError::Phase::Send || sink.status_ == 0)) {
        LOG_ERROR(kTarget, "{} Request error for {}: {}", prefix, entry.key, response.error().message);
        return Err(AppError::download(fmt::format("Request failed for {}: {}", entry.key, response.error().message)));
    }
    if (!sink.success()) {
        const std::string status = hc::status_text(sink.status_);
        std::string body = !response || !utils::is_valid_utf8(sink.error_body_) ? std::string("No error details")
                                                                                 : sink.error_body_;
        LOG_ERROR(kTarget, "{} Failed download for {}: Status {}, Error: {}", prefix, entry.key, status, body);
        return Err(AppError::download(fmt::format("Download failed for {} - Status {}: {}", entry.key, status, body)));
    }
    if (!response) {
        LOG_ERROR(kTarget, "{} Error reading bytes for {}: {}", prefix, entry.key, response.error().message);
        return Err(AppError::download(fmt::format("Read bytes failed for {}: {}", entry.key, response.error().message)));
    }
    const std::string got = sink.sha1_.finish();
    if (got != entry.hash) {
        LOG_ERROR(kTarget, "{} Hash mismatch for {}: expected {}, got {}", prefix, entry.key, entry.hash, got);
        return Err(AppError::download(fmt::format("Hash mismatch for {}: expected {}, got {}", entry.key, entry.hash, got)));
    }
    TRY(sink.finish(sync));
    if (::rename(temp.c_str(), store_path.c_str()) != 0) {
        const int err = errno;
        LOG_ERROR(kTarget, "{} Error creating file for {}: {}", prefix, entry.key, utils::file_utils::os_error_text(err));
        return Err(AppError::io_errno(err, store_path.string()));
    }
    sink.keep();
    return sink.bytes_;
}

// Whether the stored object still holds the bytes its name promises (checked after a run that
// ended before its flush).
bool object_matches(const fs::path& path, std::string_view hash) {
    auto got = utils::hash_utils::hash_file_blocking(path, utils::hash_utils::Algorithm::Sha1);
    return got && *got == hash;
}

// Creates `relative`'s folders below `root` without following a link; false when one is in the way.
Result<bool> ensure_folders_below(const fs::path& root, const fs::path& relative) {
    // prepare_target makes the folders of a file's path: "." stands for the folder itself.
    return utils::pack_extract::prepare_target(root, relative / ".", kTarget);
}

}  // namespace

bool client_managed_assets(std::string_view pack_id) {
    static constexpr std::array<std::string_view, 5> kPacks = {"tdx-nightly", "tdx-standalone", "tdx-mini",
                                                               "kessra-nexus", "kessra-emote"};
    for (auto p : kPacks)
        if (p == pack_id) return true;
    return false;
}

Result<CheckedEntry> check_entry(std::string_view group, std::string_view key, const dto::AssetObject& object) {
    const auto refused = [&](std::string_view why) {
        return Err(AppError::download(fmt::format("Refused asset '{}' of group '{}': {}", key, group, why)));
    };
    if (!safe_paths::is_sha1_hex(object.hash))
        return refused(fmt::format("the hash '{}' is not 40 lower-case hex digits", object.hash));
    auto relative = relative_from(key);
    if (!relative) return refused(relative.error());
    CheckedEntry entry{std::string(key), object.hash, false, *relative, *relative};
    if (key.starts_with(kOverridePrefix)) {
        auto rest = relative_from(key.substr(kOverridePrefix.size()));
        if (!rest) return refused(fmt::format("override {}", rest.error()));
        entry.is_override = true;
        entry.destination = *rest;
    }
    return entry;
}

PathSet expected_paths(const fs::path& target, std::string_view group, const Entries& entries) {
    PathSet set;
    for (const auto& [key, object] : entries) {
        auto entry = check_entry(group, key, object);
        if (!entry) continue;
        const fs::path p = target / entry->relative;
        if (!set.insert(p).second) continue;
        for (fs::path a = p.parent_path();; a = a.parent_path()) {
            if (a == target) {
                set.insert(a);
                break;
            }
            if (!utils::path_utils::lies_below(a, target) || !set.insert(a).second) break;
        }
    }
    return set;
}

fs::path manifest_cache_path(const fs::path& base_path, std::string_view group, bool experimental) {
    return base_path / "tandelclient" / std::string(group) /
           fmt::format("manifest_{}.json", experimental ? "exp" : "prod");
}

TandelClientAssetsDownloadService::TandelClientAssetsDownloadService(
    fs::path base_path_, std::size_t concurrent_downloads_, std::shared_ptr<utils::download_utils::DownloadStats> stats_)
    : base_path(std::move(base_path_)), concurrent_downloads(std::max<std::size_t>(concurrent_downloads_, 1)),
      stats(std::move(stats_)) {
    LOG_TRACE(kTarget, "[TDX Assets Service] Initialized. Base Path: {}", base_path.string());
}

fs::path TandelClientAssetsDownloadService::group_dir(std::string_view group) const {
    return base_path / "tandelclient" / std::string(group);
}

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

    std::vector<std::string> groups;
    for (const auto& g : definition->assets)
        if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
    LOG_INFO(kTarget, "[TDX Assets Download] Identified asset groups to process: {}", utils::debug_form::of(groups));

    const fs::path target = instance / "TandelClient" / "assets";
    TRY(emit_progress_event(profile.id,
                            fmt::format("Starting TandelClient asset processing for {} groups...", groups.size()), 0.01));

    PathSet expected;
    std::size_t failed = 0;
    const double n = static_cast<double>(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::string& group = groups[i];
        const double start = static_cast<double>(i) / n * 0.9 + 0.01;
        const double end = static_cast<double>(i + 1) / n * 0.9 + 0.01;
        LOG_INFO(kTarget, "--- Processing Asset Group {}/{} ('{}') ---", i + 1, groups.size(), group);
        auto paths = process_asset_group(GroupRequest{group, slot->value, request_uuid, profile.id, start, end, instance,
                                                      experimental, keep_local_assets, client_managed});
        if (paths) {
            LOG_INFO(kTarget, "--- Successfully finished processing asset group '{}' ({} expected paths) ---", group,
                     paths->size());
            expected.merge(*paths);
        } else {
            ++failed;
            LOG_ERROR(kTarget, "--- Error processing asset group '{}': {}. Continuing... ---", group,
                      paths.error().message());
            TRY(emit_progress_event(profile.id, fmt::format("Error processing asset group: {}", group), end,
                                    paths.error().message()));
        }
    }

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
        cleanup_orphan_assets(target, expected);
    }
    LOG_INFO(kTarget, "[TDX Assets Download] All asset groups processed and cleanup attempted.");
    TRY(emit_progress_event(profile.id, "TandelClient assets processing completed!", 1.0));
    return {};
}

// ---- one group ----

Result<PathSet> TandelClientAssetsDownloadService::process_asset_group(const GroupRequest& r) const {
    // The group name becomes a folder of the store and a segment of addresses.
    TRY(utils::import_safety::safe_file_component(r.group));
    const double span = r.end - r.start;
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

    const fs::path target = r.instance / "TandelClient" / "assets";
    PathSet expected = expected_paths(target, r.group, entries);

    TRY(emit_progress_event(r.profile_id, fmt::format("Downloading assets for group: {} ({} files)...", r.group,
                                                      entries.size()),
                            r.start + span * 0.1));
    started = std::chrono::steady_clock::now();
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

Result<dto::TandelAssets> TandelClientAssetsDownloadService::fetch_manifest(std::string_view group,
                                                                           const std::string& request_uuid,
                                                                           std::string_view token,
                                                                           bool experimental) const {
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
    TRY(utils::file_utils::write_atomic_if_changed(cache_path, text));
    return {};
}

std::optional<dto::TandelAssets> TandelClientAssetsDownloadService::read_manifest(const fs::path& cache_path) {
    auto text = utils::file_utils::read_regular_file(cache_path, kMaxManifestBytes);
    if (!text) return std::nullopt;
    auto manifest = jr::from_text<dto::TandelAssets>(*text);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

// ---- cleanup ----

void TandelClientAssetsDownloadService::cleanup_orphan_assets(const fs::path& target, const PathSet& expected) {
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t count = 0;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) {
        LOG_INFO(kTarget, "[TDX Assets Cleanup] Base directory {} does not exist. Nothing to clean.", target.string());
    } else {
        // The walk looks at every entry itself, never through it: a link is a leaf, removed as
        // a link when orphaned, so the folder it names is never touched.
        std::vector<fs::path> stack{target};
        std::set<fs::path> seen;
        std::vector<fs::path> visited;
        while (!stack.empty()) {
            fs::path path = std::move(stack.back());
            stack.pop_back();
            std::error_code sec;
            const auto st = fs::symlink_status(path, sec);
            if (sec || !fs::exists(st) || !seen.insert(path).second) continue;
            visited.push_back(path);
            if (!fs::is_directory(st)) continue;
            std::error_code lec;
            fs::directory_iterator it(path, lec);
            if (lec) {
                LOG_WARN(kTarget, "[TDX Assets Cleanup] Failed to read directory {}: {}. Skipping.", path.string(),
                         lec.message());
                continue;
            }
            for (; it != fs::directory_iterator(); it.increment(lec)) {
                if (lec) {
                    LOG_WARN(kTarget, "[TDX Assets Cleanup] Failed to read entry in {}: {}. Skipping entry.",
                             path.string(), lec.message());
                    break;
                }
                stack.push_back(it->path());
            }
        }
        const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
        std::stable_sort(visited.begin(), visited.end(),
                         [&](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
        for (const auto& path : visited) {
            if (expected.contains(path)) continue;
            std::error_code sec;
            const auto st = fs::symlink_status(path, sec);
            if (sec || !fs::exists(st)) continue;
            std::error_code rec;
            if (fs::is_directory(st)) {
                LOG_DEBUG(kTarget, "[TDX Assets Cleanup] Deleting orphan directory: {}", path.string());
                if (::rmdir(path.c_str()) == 0) ++count;
                else
                    LOG_WARN(kTarget, "[TDX Assets Cleanup] Failed to delete directory {} (may not be empty?): {}",
                             path.string(), utils::file_utils::os_error_text(errno));
            } else {
                LOG_DEBUG(kTarget, "[TDX Assets Cleanup] Deleting orphan file: {}", path.string());
                if (::unlink(path.c_str()) == 0) ++count;
                else
                    LOG_ERROR(kTarget, "[TDX Assets Cleanup] Failed to delete file {}: {}", path.string(),
                              utils::file_utils::os_error_text(errno));
            }
        }
    }
    LOG_INFO(kTarget, "[Timing] TDX cleanup took {}ms", ms_since(started));
    LOG_INFO(kTarget, "[TDX Assets Cleanup] Cleaned up {} orphan items", count);
}

// ---- the store ----

std::map<std::string, std::uint64_t> TandelClientAssetsDownloadService::scan_objects_dir(const fs::path& objects_dir) {
    return mc_assets_download::scan_existing_assets(objects_dir);
}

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
        if (present.contains(entry->hash) && (!recheck || object_matches(object_path(objects, entry->hash), entry->hash))) {
            LOG_TRACE(kTarget, "[TDX Assets Download '{}'] Skipping asset {} (hash {} already exists)", group, key,
                      entry->hash);
            if (stats) ++stats->reused;
            continue;
        }
        jobs.push_back(std::move(*entry));
    }
    LOG_INFO(kTarget, "[TDX Assets Download '{}'] Queued {} actual download tasks.", group, jobs.size());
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
        std::atomic<std::uint64_t> next_task{1};
        std::atomic<std::uint64_t> completed{0};
        const std::uint64_t total = jobs.size();
        auto throttle = std::make_shared<state::ProgressThrottle>(kThrottle, *clock);
        const std::string group_text(group);
        std::vector<std::uint64_t> written(jobs.size(), 0);  // each job's own slot
        auto outcomes = run_bounded(
            jobs.size(), concurrent_downloads,
            [&](std::size_t i) -> Result<void> {
                const CheckedEntry& job = jobs[i];
                const std::uint64_t task = next_task++;
                const std::string prefix = fmt::format("[TDX Assets Download '{}' Task {}]", group, task);
                LOG_TRACE(kTarget, "{} Starting download for: {}", prefix, job.key);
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
                if (!with_events || total == 0 || !throttle->should_emit()) return;
                const std::uint64_t done = completed.load();
                // Sent on its own: a slow event channel never holds up the downloads.
                progress_tasks_.spawn([events = events, id = *profile_id, group_text, done, total] {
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
        return Err(std::move(errors.front()));
    }
    LOG_INFO(kTarget, "[TDX Assets Download '{}'] All asset downloads completed successfully.", group);
    if (with_events) TRY(emit_progress_event(*profile_id, fmt::format("Asset download completed for group '{}'", group), 0.8));
    if (store) *store = std::move(present);
    return {};
}

Result<void> TandelClientAssetsDownloadService::copy_assets_to_game_dir(std::string_view group, const Entries& entries,
                                                                        const fs::path& target, const fs::path& instance,
                                                                        bool keep_local_assets,
                                                                        std::optional<base::Uuid> profile_id,
                                                                        const StoreMap* store) const {
    TRY(utils::import_safety::safe_file_component(group));
    const fs::path source = group_dir(group);
    LOG_INFO(kTarget, "[TDX Assets Copy '{}'] Copying from {} to {}", group, source.string(), target.string());
    std::error_code ec;
    const bool source_exists = fs::exists(source, ec);
    if (ec) return Err(AppError::io(ec, source.string()));
    if (!source_exists) {
        LOG_WARN(kTarget, "[TDX Assets Copy '{}'] Source directory {} does not exist. Nothing to copy.", group,
                 source.string());
        return {};
    }
    // The target folder lies in the instance: made without following a link there.
    const fs::path target_rel = target.lexically_relative(instance);
    if (target_rel.empty() || *target_rel.begin() == "..")
        return Err(AppError::io_message(fmt::format("{} is not inside {}", target.string(), instance.string())));
    const bool target_exists = fs::is_directory(fs::symlink_status(target, ec));
    if (!target_exists) {
        if (!TRY(ensure_folders_below(instance, target_rel)))
            return Err(AppError::io_message(fmt::format("{}: a symbolic link is in the way", target.string())));
        LOG_INFO(kTarget, "[TDX Assets Copy '{}'] Created target directory: {}", group, target.string());
    }

    const bool with_events = profile_id && events;
    if (with_events)
        TRY(emit_copy_event(*profile_id, fmt::format("Preparing copy for group '{}': {} files", group, entries.size()), 0.0));
    const fs::path objects = source / "objects";
    const auto started = std::chrono::steady_clock::now();
    StoreMap scanned;
    if (!store) scanned = scan_objects_dir(objects);
    const StoreMap& stored = store ? *store : scanned;
    LOG_INFO(kTarget, "[Timing] {} took {}ms", fmt::format("TDX copy source scan '{}'", group), ms_since(started));

    const std::vector<std::pair<std::string, dto::AssetObject>> list(entries.begin(), entries.end());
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
            const fs::path& root = entry->is_override ? instance : target;
            const fs::path destination = root / entry->destination;
            const auto found = stored.find(entry->hash);
            if (found == stored.end()) {
                LOG_WARN(kTarget, "[TDX Assets Copy '{}'] Hash file missing in cache for asset {} (hash {})", group, key,
                         entry->hash);
                continue;
            }
            // One lstat() answers both whether the place is taken and by what size.
            struct stat st{};
            const bool taken = ::lstat(destination.c_str(), &st) == 0;
            if (!taken && errno != ENOENT) return Err(AppError::io_errno(errno, destination.string()));
            if (taken) {
                bool skip = entry->is_override || keep_local_assets || S_ISLNK(st.st_mode);
                if (!skip && S_ISREG(st.st_mode)) {
                    const auto size = static_cast<std::uint64_t>(st.st_size);
                    if (size == found->second) skip = true;
                    else
                        LOG_DEBUG(kTarget, "[TDX Assets Copy '{}'] Size mismatch for {}: target={}b, source={}b", group,
                                  key, size, found->second);
                }
                if (skip) {
                    ++skipped;
                    continue;
                }
            }
            // Folders made and the file written without following a link in the instance.
            if (!TRY(utils::pack_extract::prepare_target(root, entry->destination, kTarget))) {
                ++skipped;
                continue;
            }
            TRY(utils::file_utils::copy_regular_file(object_path(objects, entry->hash), destination,
                                                     utils::file_utils::ExistingTarget::Replace));
            ++copied;
        }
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
