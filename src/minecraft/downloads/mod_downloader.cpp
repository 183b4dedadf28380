/*
 * Fills a shared cache with the jars of a mod list, and brings a game's mods folder in line with
 * such a list. Downloads go through fetch_to_cache, which relies on a SHA-1 where the key has one
 * and otherwise on a recorded size. sync_mods_to_profile copies from the cache into the folder and
 * keeps a record of what it put there, so that later runs can tell its own files from the
 * player's. Its own outdated files go to the trash; the player's jars move to a folder of their
 * own and are copied back in. Without a record, KnownCopies compares bytes instead.
 */
#include "minecraft/downloads/mod_downloader.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "minecraft/downloads/concurrent.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace fs = std::filesystem;
using state::profile_state::Mod;
using state::profile_state::ModSource;
using utils::download_utils::DownloadStats;

namespace minecraft::downloads::mod_downloader {
namespace {

constexpr const char* kLog = "minecraft::downloads::mod_downloader";
constexpr std::size_t kHashConcurrency = 8;

std::string q(const fs::path& p) { return base::debug_quoted(p); }

}  // namespace

utils::download_utils::DownloadConfig mod_download_config(std::optional<std::string> sha1,
                                                          std::shared_ptr<DownloadStats> stats,
                                                          std::shared_ptr<utils::download_utils::DownloadBatch> batch) {
    utils::download_utils::DownloadConfig config;
    // An absent SHA-1 leaves the download without this check; fetch_to_cache then supplies a
    // SHA-512 where one is known.
    config.expected_sha1 = std::move(sha1);
    config.stats = std::move(stats);
    config.executable = true;
    config.batch = std::move(batch);
    return config;
}

Result<void> ensure_mod_cache(const fs::path& mod_cache) {
    std::error_code ec;
    if (fs::exists(mod_cache, ec)) return {};
    LOG_INFO(kLog, "Creating mod cache directory: {}", q(mod_cache));
    fs::create_directories(mod_cache, ec);
    if (ec) return Err(AppError::io(ec, mod_cache.native()));
    return {};
}

Result<void> first_error(const std::vector<std::pair<std::size_t, Result<void>>>& outcomes) {
    // Returns the first failure in the order of `outcomes`. Others are dropped here, so a caller
    // that wants them seen has to log them itself, as download_mod_list_to_cache does in each
    // task.
    for (const auto& [index, result] : outcomes)
        if (!result) return Err(result.error());
    return {};
}

Result<void> ModDownloadService::download_and_verify_file(std::string_view url, const fs::path& target,
                                                          std::optional<std::string> sha1,
                                                          std::shared_ptr<DownloadStats> stats) {
    return utils::download_utils::DownloadUtils::download_file(url, target, mod_download_config(std::move(sha1), std::move(stats)));
}

bool source_copy_usable(const fs::path& target, const utils::mod_cache::ModCacheKey& key) {
    // The recorded size is tested first, as it is the cheaper check. A jar must also be a complete
    // zip file; for other extensions the size alone decides.
    return utils::mod_cache::holds(target, key) &&
           (target.extension() != ".jar" || utils::download_utils::DownloadUtils::is_zip_file_complete(target));
}

Result<void> fetch_to_cache(std::string_view url, const utils::mod_cache::ModCacheKey& key, const fs::path& target,
                            std::shared_ptr<DownloadStats> stats, std::optional<std::string> sha512,
                            std::shared_ptr<utils::download_utils::DownloadBatch> batch) {
    // With a hash in the key, the SHA-1 goes to download_file as the expected value, and neither
    // the size record nor `sha512` is used on this path.
    if (utils::mod_cache::is_hash_keyed(key))
        return utils::download_utils::DownloadUtils::download_file(url, target, mod_download_config(key.sha1, stats, batch));
    // Bytes known by their source only: reused while they are as long as when they came (and
    // a jar still whole), else fetched again and recorded.
    if (source_copy_usable(target, key)) {
        LOG_TRACE(kLog, "Cached file matches its recorded size: {}", q(target));
        // Relaxed order is enough, since this only adds to a counter and no other data depends on
        // when the change is seen.
        if (stats) stats->reused.fetch_add(1, std::memory_order_relaxed);
        return {};
    }
    // `stats` can be moved here because the counter above was its last use, but `batch` has to be
    // copied: it is needed again after the download.
    auto config = mod_download_config(std::nullopt, std::move(stats), batch);
    config.expected_sha512 = std::move(sha512);
    // source_copy_usable has just refused whatever lies at the target, so the download is forced
    // and the file there is not considered for reuse.
    config.force = true;
    // The size is recorded only after a successful download. A failure returns here, so no new
    // record is made for bytes that did not arrive.
    TRY(utils::download_utils::DownloadUtils::download_file(url, target, std::move(config)));
    if (!batch) return utils::mod_cache::record_size(target);
    // The record goes with the batch's flush, like the file it describes.
    TRY(utils::mod_cache::record_size(target, /*sync=*/false));
    batch->wrote(utils::mod_cache::record_path(target));
    return {};
}

Result<void> ModDownloadService::download_mod_list_to_cache(const std::vector<Mod>& mods) const {
    if (mods.empty()) return {};
    TRY(ensure_mod_cache(mod_cache));

    struct Task {
        std::optional<std::string> display_name;
        ModSource source;
        // Kept as a Result so that a mod without a usable file name does not stop the others: its
        // error is reported when its task runs and is counted with the download errors.
        Result<std::string> filename;
    };
    std::vector<Task> tasks;
    for (const auto& mod : mods) {
        if (!mod.enabled) {
            LOG_TRACE(kLog, "Skipping disabled mod: {}", utils::debug_form::of(mod.display_name));
            continue;
        }
        tasks.push_back({mod.display_name, mod.source, state::profile_state::get_profile_mod_filename(mod.source)});
    }
    LOG_DEBUG(kLog, "Executing {} mod cache tasks...", tasks.size());

    const auto batch = TRY(utils::download_utils::DownloadBatch::open(mod_cache));
    // Tasks run side by side, at most concurrent_downloads at a time, and only read `tasks`. A
    // failed task does not keep the others from running; the errors are gathered in `outcomes` and
    // judged after the batch is committed.
    auto outcomes = run_bounded(tasks.size(), concurrent_downloads, [&](std::size_t i) -> Result<void> {
        const Task& t = tasks[i];
        if (!t.filename) {
            LOG_ERROR(kLog, "Skipping download for mod '{}': {}", t.display_name.value_or("?"), t.filename.error().message());
            return Err(t.filename.error());
        }
        const std::string& file = *t.filename;
        const std::string label = t.display_name.value_or(file);
        // Local mods have nothing to download and count as successful. They remain in `tasks`, so
        // the number in the final log line includes them.
        if (const auto* s = std::get_if<ModSource::Local>(&t.source.value)) {
            LOG_TRACE(kLog, "Skipping local mod (cache check): {}", s->file_name);
            return {};
        }
        // Maven and embedded mods have no cache file name and ended above.
        Result<void> r = [&]() -> Result<void> {
            const auto key = TRY(state::profile_state::get_profile_mod_cache_key(t.source));
            const fs::path target = TRY(utils::mod_cache::cache_path(mod_cache, key));
            LOG_TRACE(kLog, "Preparing mod for cache: {} ({}) at {}", label, file, q(target));
            // A pack's jar known only by its SHA-512 is still checked against it.
            std::optional<std::string> sha512;
            // Only URL sources pass on a SHA-512. For other sources the value stays absent.
            if (const auto* u = std::get_if<ModSource::Url>(&t.source.value)) sha512 = u->file_hash_sha512;
            return fetch_to_cache(key.source, key, target, download_stats, std::move(sha512), batch);
        }();
        if (!r) LOG_ERROR(kLog, "Failed cache mod {}: {}", label, r.error().message());
        return r;
    });
    // What was put in place stays, also when a download failed: flushed either way, in the
    // background (until then the batch's marker makes a later run check these files by hash).
    utils::download_utils::DownloadBatch::commit_in_background(batch);

    std::size_t failed = 0;
    // Each failure has already been logged by its task, so only the number is needed here; the
    // caller gets the first error.
    for (const auto& [i, r] : outcomes) failed += r ? 0 : 1;
    if (failed > 0) {
        LOG_ERROR(kLog, "Mod cache check/download process completed with {} errors", failed);
        return first_error(outcomes);
    }
    LOG_INFO(kLog, "Mod cache ready: {} mods", tasks.size());
    return {};
}

// ---- the mods folder ----

ManagedMatcher::ManagedMatcher(const std::vector<TargetMod>& mods) {
    // A mod with a SHA-1 is entered by hash only and its file name is left out. A file of the same
    // name with other bytes is therefore not taken for managed on account of that mod.
    for (const auto& m : mods) {
        if (m.sha1) hashes_.push_back(utils::ascii_lowercase(*m.sha1));
        else names_.push_back(m.filename);
    }
    // is_managed uses binary search, which needs both lists sorted. The hashes are lowercased
    // before sorting, and the one searched for is lowercased too, so "AB12" and "ab12" are equal.
    std::sort(hashes_.begin(), hashes_.end());
    std::sort(names_.begin(), names_.end());
}

bool ManagedMatcher::is_managed(const std::string& name, const std::optional<std::string>& sha1) const {
    // A file whose hash could not be computed comes without one and can then match only by name.
    if (sha1 && std::binary_search(hashes_.begin(), hashes_.end(), utils::ascii_lowercase(*sha1))) return true;
    return std::binary_search(names_.begin(), names_.end(), name);
}

namespace {

// The regular files (links followed) directly in `folder` whose names are UTF-8 (a name that
// is not is never touched), without hashes.
Result<std::vector<HashedFile>> list_folder_files(const fs::path& folder) {
    std::vector<HashedFile> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return Err(AppError::io(ec, folder.native()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return Err(AppError::io(ec, folder.native()));
        // A separate error code keeps one unreadable entry from spoiling the listing: it is passed
        // over and the iterator's own `ec` stays untouched.
        std::error_code sec;
        if (!fs::is_regular_file(it->path(), sec)) continue;
        std::string name = it->path().filename().native();
        if (utils::is_valid_utf8(name)) files.push_back({it->path(), std::move(name), std::nullopt});
    }
    return files;
}

}  // namespace

Result<std::vector<HashedFile>> hash_folder_files(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::vector<HashedFile>{};
    std::vector<HashedFile> files = TRY(list_folder_files(folder));
    // Each task writes only to its own element and the vector does not change size meanwhile, so
    // no lock is needed. A file that cannot be read keeps an absent hash and stays in the list.
    run_bounded(files.size(), kHashConcurrency, [&](std::size_t i) -> Result<void> {
        if (auto sha1 = utils::hash_utils::calculate_sha1_from_file(files[i].path)) files[i].sha1 = std::move(*sha1);
        return {};
    });
    return files;
}

std::vector<fs::path> managed_among(const std::vector<HashedFile>& files, const std::vector<TargetMod>& mods) {
    const ManagedMatcher matcher(mods);
    std::vector<fs::path> out;
    for (const auto& f : files)
        if (matcher.is_managed(f.name, f.sha1)) out.push_back(f.path);
    return out;
}

Result<void> ModDownloadService::clean_managed_mods(const fs::path& mods_dir, const std::vector<TargetMod>& mods) const {
    // Hashing and cleaning are separate steps, so a caller that already has the hashes can go
    // straight to clean_hashed_mods.
    return clean_hashed_mods(TRY(hash_folder_files(mods_dir)), mods);
}

Result<void> ModDownloadService::clean_hashed_mods(const std::vector<HashedFile>& files, const std::vector<TargetMod>& mods) {
    // An absent or empty folder reports nothing.
    if (files.empty()) return {};
    std::size_t moved = 0;
    for (const auto& path : managed_among(files, mods)) {
        LOG_INFO(kLog, "Moving managed mod to trash: {}", utils::path_text(path.filename()));
        // The first file that cannot be moved ends the cleaning. Files moved before it stay in the
        // trash.
        TRY(utils::trash_utils::move_path_to_trash(path, "managed_mods"));
        ++moved;
    }
    LOG_INFO(kLog, "Cleaned {} managed mods from mods/", moved);
    return {};
}

// Compares presence and length and, for a jar, checks that the zip is complete; the bytes
// themselves are not compared. sync_mods_to_profile therefore also asks its record whether the
// file came from the same source.
bool ModDownloadService::is_file_valid(const fs::path& profile_file, const fs::path& cache_file) {
    std::error_code e1, e2;
    if (!fs::exists(profile_file, e1) || !fs::exists(cache_file, e2)) {
        LOG_DEBUG(kLog, "File validation failed: one or both files don't exist");
        return false;
    }
    const auto a = fs::file_size(profile_file, e1);
    const auto b = fs::file_size(cache_file, e2);
    if (e1 || e2) {
        LOG_DEBUG(kLog, "Failed to read file metadata for validation: {}", q(profile_file));
        return false;
    }
    if (a != b) {
        LOG_DEBUG(kLog, "File size mismatch: profile={} vs cache={} for {}", a, b, q(profile_file));
        return false;
    }
    if (profile_file.extension() == ".jar" && !utils::download_utils::DownloadUtils::is_zip_file_complete(profile_file)) {
        LOG_DEBUG(kLog, "JAR file failed ZIP integrity check: {}", q(profile_file));
        return false;
    }
    LOG_DEBUG(kLog, "File validation passed: {}", q(profile_file));
    return true;
}

// Writes straight to `to` and truncates what was there, so a failure can leave a partial file.
// Callers that need all or nothing go through copy_into_place, which gives this a temporary name
// and renames afterwards.
Result<void> ModDownloadService::robust_copy_file(const fs::path& from, const fs::path& to) {
    LOG_DEBUG(kLog, "Starting robust copy: {} -> {}", q(from), q(to));
    std::ifstream in(from, std::ios::binary);
    if (!in) return Err(AppError::io_errno(errno, fmt::format("Failed to open {}", utils::path_text(from))));
    // The whole file is held in memory, so the copy needs as much room as the jar is large.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Err(AppError::io_errno(EIO, fmt::format("Failed to read {}", utils::path_text(from))));
    std::error_code ec;
    if (to.has_parent_path()) {
        fs::create_directories(to.parent_path(), ec);
        if (ec) return Err(AppError::io(ec, to.parent_path().native()));
    }
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Err(AppError::io_errno(errno, fmt::format("Failed to create {}", utils::path_text(to))));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it, so that the error reported is
            // the one from write.
            const int err = errno;
            ::close(fd);
            return Err(AppError::io_errno(err, fmt::format("Failed to write {}", utils::path_text(to))));
        }
        done += static_cast<std::size_t>(n);
    }
    // The bytes must reach the disk before copy_into_place renames the file; otherwise a crash
    // could leave the final name on a file without its contents.
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return Err(AppError::io_errno(err, fmt::format("Failed to flush {}", utils::path_text(to))));
    }
    // Some file systems, such as NFS, report a failed write only at close, so this result counts
    // as well.
    if (::close(fd) != 0) return Err(AppError::io_errno(errno, fmt::format("Failed to close {}", utils::path_text(to))));
    LOG_DEBUG(kLog, "Robust copy completed: {} bytes", bytes.size());
    return {};
}

// ---- the Quilt step ----

namespace {

// A copy on its way into the folder: hidden, and no jar to the loader.
constexpr std::string_view kCopySuffix = ".tdx_copy";
// The ending that switches a jar off: "lib.jar.disabled" is the disabled form of "lib.jar".
// Comparisons with the record and moves to the player's folder both take it into account.
constexpr std::string_view kDisabled = ".disabled";
constexpr std::uint64_t kMaxRecordBytes = 16ull * 1024 * 1024;
// Bounds the search for a free name: numbers run from 2 up to 9999.
constexpr int kMaxNumberedNames = 10'000;

// One file the step put into the folder.
struct DeliveredFile {
    std::string mod;     // the list entry's canonical key
    std::string file;    // that entry's own file name
    std::string source;  // the jar it was copied from
    std::uint64_t size = 0;

    // Lets a whole record be compared with the wanted one, so that an unchanged record is not
    // written again.
    bool operator==(const DeliveredFile&) const = default;
};
using DeliveryRecord = std::map<std::string, DeliveredFile>;  // by name in the folder

std::uint64_t size_or_zero(const fs::path& p) {
    // A file that cannot be examined counts as 0 bytes long. KnownCopies relies on this to pass
    // over candidates that do not exist when the file in question is not empty.
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// The record of `mods_dir`; none when it is missing, damaged or of another folder.
std::optional<DeliveryRecord> read_delivery_record(const fs::path& record, const fs::path& mods_dir) {
    auto text = utils::file_utils::read_regular_file(record, kMaxRecordBytes);
    if (!text) return std::nullopt;
    // Parsing runs without exceptions: damaged text gives a discarded value, which is no object
    // and is refused by the next line.
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    const auto folder = doc.find("folder");
    const auto files = doc.find("files");
    // The record's file name carries only part of a hash of the folder path, so the full path
    // stored inside is compared too before the record is believed.
    if (folder == doc.end() || !folder->is_string() || folder->get<std::string>() != utils::path_text(mods_dir) ||
        files == doc.end() || !files->is_array())
        return std::nullopt;
    DeliveryRecord out;
    for (const auto& f : *files) {
        const auto text_at = [&f](const char* key) -> std::optional<std::string> {
            const auto it = f.find(key);
            if (it == f.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        if (!f.is_object()) return std::nullopt;
        auto name = text_at("name"), mod = text_at("mod"), file = text_at("file"), source = text_at("source");
        const auto size = f.find("size");
        // One bad entry discards the entire record instead of being skipped. The sync then
        // identifies files by their bytes, whereas a gap in the record would make one of its own
        // files look like the player's.
        if (!name || name->empty() || !mod || !file || !source || size == f.end() || !size->is_number_unsigned())
            return std::nullopt;
        out[std::move(*name)] = {std::move(*mod), std::move(*file), std::move(*source), size->get<std::uint64_t>()};
    }
    return out;
}

Result<void> write_delivery_record(const fs::path& record, const fs::path& mods_dir, const DeliveryRecord& files) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, f] : files)
        list.push_back({{"name", name}, {"mod", f.mod}, {"file", f.file}, {"source", f.source}, {"size", f.size}});
    std::string text;
    // dump() throws when a string is not valid UTF-8. The exception is turned into an ordinary
    // error here, before anything is written.
    try {
        text = nlohmann::json{{"folder", utils::path_text(mods_dir)}, {"files", std::move(list)}}.dump();
    } catch (const nlohmann::json::exception& e) {
        return Err(AppError::other(fmt::format("Cannot record the mods delivered to {}: {}", q(mods_dir), e.what())));
    }
    std::error_code ec;
    fs::create_directories(record.parent_path(), ec);
    if (ec) return Err(AppError::io(ec, record.parent_path().native()));
    return utils::file_utils::write_atomic_sync(record, text);
}

// Whether the record names the file as the step's: its name (or that name switched off by a
// ".disabled" ending) at the size it was copied with.
bool recorded_as_delivered(const DeliveryRecord& record, const std::string& name, std::uint64_t size) {
    // Suppose the record holds "lib.jar" at 500 bytes. Then "lib.jar" and "lib.jar.disabled" of
    // 500 bytes both count as the step's, but a "lib.jar" of 600 bytes does not: something else
    // has taken the name since.
    auto it = record.find(name);
    if (it == record.end() && name.ends_with(kDisabled)) it = record.find(name.substr(0, name.size() - kDisabled.size()));
    return it != record.end() && it->second.size == size;
}

// Without a record: whether a file's bytes are a copy the launcher made of a list entry, of a
// file of the mod cache (by its key, or a source key's folder or the old flat layout holding
// the name) or of one of the player's own jars. Hashes are taken only where sizes agree.
class KnownCopies {
public:
    KnownCopies(const std::vector<TargetMod>& mods, fs::path mod_cache, fs::path own_jars)
        : mods_(mods), mod_cache_(std::move(mod_cache)), own_jars_(std::move(own_jars)) {}

    // Tries the cheapest evidence first: hashes known from the list, then a cache path built from
    // the file's own hash, and then comparisons that may have to read candidates. A file that
    // cannot be hashed is reported as unknown, and the sync then does not treat it as its own.
    bool holds(const fs::path& file, const std::string& name, std::uint64_t size) {
        auto digest = utils::hash_utils::calculate_sha1_from_file(file);
        if (!digest) return false;
        const std::string sha1 = utils::ascii_lowercase(*digest);
        const auto same = [&](const fs::path& other) {
            // The size test saves reading most candidates. Where the sizes agree, the hash is
            // computed once per path and kept; a failed attempt is kept as empty text, which
            // equals no digest, so it is not repeated.
            if (size_or_zero(other) != size) return false;
            auto& memo = hashes_[other];
            if (!memo) memo = utils::hash_utils::calculate_sha1_from_file(other).value_or("");
            return utils::ascii_lowercase(*memo) == sha1;
        };
        for (const auto& m : mods_)
            if (m.sha1 ? utils::ascii_lowercase(*m.sha1) == sha1 : same(m.cache_path)) return true;
        if (!mod_cache_.empty()) {
            // The key is made from the hash of the file in question, so the mere presence of a
            // cache file under it is taken as a match and that file is not read.
            if (auto keyed = utils::mod_cache::cache_path(mod_cache_, {name, sha1, ""})) {
                std::error_code ec;
                if (fs::is_regular_file(*keyed, ec)) return true;
            }
            if (same(mod_cache_ / name)) return true;
            for (const auto& dir : folders_of(mod_cache_ / std::string(utils::mod_cache::kBySource)))
                if (same(dir / name)) return true;
        }
        for (const auto& own : files_of(own_jars_))
            if (is_jar_name(own.filename().native()) && same(own)) return true;
        return false;
    }

private:
    // Lists either the folders or the regular files directly in `folder`. symlink_status does not
    // follow links, so linked folders and files are left out. A folder that cannot be opened gives
    // an empty list.
    static std::vector<fs::path> entries(const fs::path& folder, bool folders) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            const auto st = it->symlink_status(sec);
            if (!sec && (folders ? fs::is_directory(st) : fs::is_regular_file(st))) out.push_back(it->path());
        }
        return out;
    }
    // The listing is made on the first call and returned from then on, whatever `folder` says.
    // This holds only because holds() passes the same folder each time; files_of works the same
    // way.
    const std::vector<fs::path>& folders_of(const fs::path& folder) {
        if (!source_dirs_) source_dirs_ = entries(folder, true);
        return *source_dirs_;
    }
    const std::vector<fs::path>& files_of(const fs::path& folder) {
        if (!own_files_) own_files_ = entries(folder, false);
        return *own_files_;
    }

    // A reference, not a copy: jars of the player that the sync appends to its list during the
    // scan are compared as well. The list must outlive this object.
    const std::vector<TargetMod>& mods_;
    fs::path mod_cache_;
    fs::path own_jars_;
    std::map<fs::path, std::optional<std::string>> hashes_;
    std::optional<std::vector<fs::path>> source_dirs_;
    std::optional<std::vector<fs::path>> own_files_;
};

// The name of each mod of `mods` from `first` on in the folder: the one the record gave it
// while the mod still has the same file, else its file name unless taken, else a numbered one.
void assign_folder_names(const std::vector<TargetMod>& mods, std::size_t first, const std::optional<DeliveryRecord>& record,
                         std::vector<std::string>& names, std::map<std::string, std::size_t>& taken,
                         const fs::path& mods_dir) {
    // Names before `first` are kept, so a second call can name added mods without disturbing those
    // already named. `taken` also carries over and keeps the new names apart from the old.
    names.resize(mods.size());
    // Recorded names are handed out to all mods before any new name is chosen. If the record has
    // mod A at "lib.jar" and mod B at "lib (2).jar", both keep their names when the list puts B
    // first; in a single pass B would take "lib.jar" and both files would be copied again.
    if (record) {
        std::unordered_multimap<std::string_view, const std::pair<const std::string, DeliveredFile>*> by_mod;
        // Binding by reference matters: the map stores the address of the record's own entry and a
        // view of its text. A copy made for the loop would be gone by the time they are used.
        for (const auto& entry : *record) by_mod.emplace(entry.second.mod, &entry);
        for (std::size_t i = first; i < mods.size(); ++i) {
            const auto [from, to] = by_mod.equal_range(mods[i].mod_id);
            // A recorded name is reused only if the mod still has the same file name. After an
            // update from "lib-1.jar" to "lib-2.jar" the old name is not carried over.
            for (auto it = from; it != to; ++it)
                if (const auto& [name, f] = *it->second; f.file == mods[i].filename && !taken.contains(name)) {
                    names[i] = name;
                    taken.emplace(name, i);
                    break;
                }
        }
    }
    for (std::size_t i = first; i < mods.size(); ++i) {
        if (!names[i].empty()) continue;
        std::string name = mods[i].filename;
        // The first holder keeps the plain name. A second "lib.jar" tries "lib (2).jar", then "lib
        // (3).jar", until one is not taken.
        for (int n = 2; taken.contains(name) && n < kMaxNumberedNames; ++n) name = numbered_name(mods[i].filename, n);
        if (name != mods[i].filename) {
            const auto holder = taken.find(mods[i].filename);
            LOG_WARN(kLog, "Two mods of the list are named '{}' ({} and {}): the second goes into {} as '{}'",
                     mods[i].filename, holder != taken.end() ? mods[holder->second].mod_id : std::string("?"),
                     mods[i].mod_id, q(mods_dir), name);
        }
        names[i] = name;
        taken.emplace(std::move(name), i);
    }
}

// Removes the hidden copies a step that did not live to finish left behind.
void remove_stale_copies(const fs::path& mods_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(mods_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        std::error_code sec;
        // Matches the names copy_into_place builds, such as ".lib.jar.tdx_copy". Only regular
        // files are removed, and the status is read without following links.
        if (!name.starts_with('.') || !name.ends_with(kCopySuffix) || !fs::is_regular_file(it->symlink_status(sec))) continue;
        fs::remove(it->path(), sec);
        if (!sec) LOG_INFO(kLog, "Removed an unfinished copy: {}", q(it->path()));
    }
}

// The source's bytes at `dest`, whole or not at all (an earlier file there is replaced at once).
Result<void> copy_into_place(const fs::path& source, const fs::path& dest) {
    // The temporary file lies in the destination's own folder, so that the rename stays within one
    // file system and swaps the file in a single step. "lib.jar" is first written as
    // ".lib.jar.tdx_copy", which the folder scan passes over.
    const fs::path temp = dest.parent_path() / ("." + dest.filename().native() + std::string(kCopySuffix));
    if (auto copied = ModDownloadService::robust_copy_file(source, temp); !copied) {
        std::error_code ec;
        fs::remove(temp, ec);
        return copied;
    }
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        // Saved before the temporary file is removed, since that call can change errno.
        const int err = errno;
        std::error_code ec;
        fs::remove(temp, ec);
        return Err(AppError::io_errno(err, dest.native()));
    }
    return {};
}

}  // namespace

fs::path copy_record_path(const fs::path& records_dir, const fs::path& mods_dir) {
    // The path is normalised first, so that "a/./mods" and "a/mods" lead to the same record.
    // Nothing on disk is looked up for this, and links are not resolved.
    const std::string digest = utils::hash_utils::calculate_sha1_from_bytes(mods_dir.lexically_normal().native());
    return records_dir / fmt::format("tdx_quilt_mods_{}.json", digest.substr(0, 16));
}

bool is_jar_name(std::string_view name) {
    // Accepts "lib.jar" and "lib.jar.disabled", but neither ".lib.jar" nor "lib.zip". The sync
    // uses this to decide which of the player's files it moves and which it leaves alone.
    return !name.starts_with('.') && (name.ends_with(".jar") || name.ends_with(".jar.disabled"));
}

Result<fs::path> move_to_own_jars(const fs::path& from, const fs::path& own_jars) {
    std::error_code ec;
    fs::create_directories(own_jars, ec);
    if (ec) return Err(AppError::io(ec, own_jars.native()));
    const std::string name = from.filename().native();
    const bool off = name.ends_with(kDisabled);
    // The search for a free name works on the enabled form; the ending is put back on the target,
    // so a disabled jar stays disabled after the move.
    const std::string jar = off ? name.substr(0, name.size() - kDisabled.size()) : name;
    for (int n = 1; n < kMaxNumberedNames; ++n) {
        const std::string candidate = n == 1 ? jar : numbered_name(jar, n);
        const fs::path on = own_jars / candidate, disabled = own_jars / (candidate + std::string(kDisabled));
        // A name is free only if neither its enabled nor its disabled form exists. With "lib.jar"
        // already there, "lib.jar.disabled" moves to "lib (2).jar.disabled". Links are not
        // followed, so one that leads nowhere also occupies its name.
        if (fs::exists(fs::symlink_status(on, ec)) || fs::exists(fs::symlink_status(disabled, ec))) continue;
        const fs::path target = off ? disabled : on;
        // RENAME_NOREPLACE closes the gap between the test above and the move: a file that appears
        // at the target in between is not overwritten, and the next number is tried.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno == EEXIST) continue;
        if (errno != EXDEV) return Err(AppError::io_errno(errno, from.native()));
        // Another file system: a whole copy first (never a partial jar the loader would read),
        // then the original goes.
        TRY(copy_into_place(from, target));
        fs::remove(from, ec);
        if (ec) return Err(AppError::io(ec, from.native()));
        return target;
    }
    return Err(AppError::other(fmt::format("No free name for {} in {}", name, q(own_jars))));
}

std::string numbered_name(const std::string& name, int n) {
    std::string_view ext;
    // ".jar.disabled" is treated as one extension, so the number goes before it and the result
    // still ends as a disabled jar. A dot at the very start does not begin an extension.
    if (name.ends_with(".jar.disabled")) ext = ".jar.disabled";
    else if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) ext = std::string_view(name).substr(dot);
    const std::string tail = fmt::format(" ({}){}", n, ext);
    const std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
    constexpr std::size_t kMaxName = 255;
    // The stem is shortened so that the result fits in 255 bytes. For "lib-1.2.jar" and 2 the tail
    // is " (2).jar", giving "lib-1.2 (2).jar". A 255-byte name ending in ".jar" has a stem of 251
    // bytes, which is cut to 247 to make room for the 8-byte tail.
    return std::string(utils::utf8_prefix(stem, kMaxName > tail.size() ? kMaxName - tail.size() : 0)) + tail;
}

// Works in phases: name each mod, sort the files in the folder into kept, leaving, set aside or
// the player's, record what is about to change, trash, copy, and record the final state. Files set
// aside and jars of the player are moved during the scan already; the copies and the trashing of
// the step's own files wait until the interim record is written.
Result<void> ModDownloadService::sync_mods_to_profile(const std::vector<TargetMod>& list, const CopyFolders& at,
                                                      std::string_view label) const {
    LOG_INFO(kLog, "Syncing resolved mods to profile mods directory '{}' for '{}'...", q(at.mods), label);
    std::error_code ec;
    if (!fs::exists(at.mods, ec)) {
        LOG_DEBUG(kLog, "Creating profile mods directory: {}", q(at.mods));
        fs::create_directories(at.mods, ec);
        if (ec) return Err(AppError::io(ec, at.mods.native()));
    }
    // Has to be done separately, because the scan below ignores hidden files and would leave these
    // copies lying there.
    remove_stale_copies(at.mods);
    const std::optional<DeliveryRecord> record = read_delivery_record(at.record, at.mods);
    if (!record) LOG_INFO(kLog, "No record of what the launcher put into {}: its files are told apart by their bytes", q(at.mods));

    // A copy of the list, since the player's jars found in the folder are appended to it below.
    std::vector<TargetMod> mods = list;
    std::vector<std::string> names;
    std::map<std::string, std::size_t> planned;  // name in the folder -> the mod
    assign_folder_names(mods, 0, record, names, planned, at.mods);
    if (tandel_logging::enabled(tandel_logging::Level::Debug, kLog))
        LOG_DEBUG(kLog, "Required mods for sync: {}", utils::debug_form::of(names));

    // Runs parallel to `mods`, but is deliberately not extended while the scan appends: its old
    // size afterwards shows where the added jars begin.
    std::vector<bool> in_place(mods.size(), false);
    DeliveryRecord leaving;  // the step's files still there that the list no longer names
    std::vector<fs::path> to_trash;
    // Built only when there is no record and a file needs judging, because it may have to hash
    // jars and list folders.
    std::optional<KnownCopies> known;
    for (auto& f : TRY(list_folder_files(at.mods))) {
        if (f.name.starts_with('.')) continue;  // hidden: no loader reads it, and it is never touched
        const auto wanted = planned.find(f.name);
        if (wanted != planned.end()) {
            const TargetMod& m = mods[wanted->second];
            bool valid = is_file_valid(f.path, m.cache_path);
            // A file of the right size may still be another mod's or another version's. If the
            // record gives this name to a different mod or source, the file is replaced; if the
            // record has no entry for the name, the checks on the file itself decide.
            if (valid && record)
                if (const auto r = record->find(f.name);
                    r != record->end() && (r->second.mod != m.mod_id || r->second.source != utils::path_text(m.cache_path)))
                    valid = false;
            if (valid) {
                in_place[wanted->second] = true;
                continue;
            }
            LOG_INFO(kLog, "Found corrupt/invalid mod file, will replace: {}", f.name);
        }
        const std::uint64_t size = size_or_zero(f.path);
        bool ours = false;
        if (record) {
            ours = recorded_as_delivered(*record, f.name, size);
        } else {
            if (!known) known.emplace(mods, mod_cache, at.own_jars);
            ours = known->holds(f.path, f.name, size);
        }
        if (ours) {
            // A file recognised by its bytes, or found under the ".disabled" form of a recorded
            // name, has no entry of its own, so it gets one with only its size. That size is what
            // recorded_as_delivered compares.
            leaving[f.name] = record && record->contains(f.name) ? record->at(f.name) : DeliveredFile{"", "", "", size};
            // A file at a name of the list is replaced by its copy in one step.
            if (wanted == planned.end()) to_trash.push_back(f.path);
            continue;
        }
        // Not the step's. At a name of the list and without a record, it is most likely a
        // copy an earlier launcher cut short or left from another version: set aside, as is
        // any other file in a list entry's way.
        if (wanted != planned.end() && (!record || !is_jar_name(f.name))) {
            const fs::path trashed = TRY(utils::trash_utils::move_path_to_trash(f.path, "managed_mods"));
            LOG_WARN(kLog, "Set {} aside to {}: a mod of the list goes into {} under that name", f.name, q(trashed),
                     q(at.mods));
            continue;
        }
        // The player's.
        if (is_jar_name(f.name)) {
            // This is also reached by a jar at a name of the list when a record exists but does
            // not show the file as the step's. Moving it away keeps the player's jar and frees the
            // name for the copy.
            const fs::path moved = TRY(move_to_own_jars(f.path, at.own_jars));
            LOG_WARN(kLog, "Moved {} from {} to {}: the launcher did not put it there, so it stays with the player's own jars",
                     f.name, q(at.mods), q(moved));
            // A disabled jar is only moved. An enabled one joins the list with its new place as
            // the source, so that it is copied back and the game still loads it.
            if (!f.name.ends_with(kDisabled)) {
                const std::string own_name = moved.filename().native();
                mods.push_back(TargetMod{"local:" + own_name, own_name, moved, std::nullopt});
            }
            continue;
        }
        LOG_DEBUG(kLog, "Leaving {} in {}: no jar, and not put there by the launcher", f.name, q(at.mods));
    }
    // The jars just moved to the player's folder are loaded in this game too.
    if (mods.size() > in_place.size()) {
        // Only the added jars are named here, after the list's own. If a list entry is called
        // "lib.jar" and the player's "lib.jar" was moved out, the player's goes back in as "lib
        // (2).jar". in_place may be resized only afterwards, since its old size is the starting
        // point.
        assign_folder_names(mods, in_place.size(), record, names, planned, at.mods);
        in_place.resize(mods.size(), false);
    }

    // The record first holds every file of the step the folder may hold until the end.
    DeliveryRecord wanted_files;
    for (std::size_t i = 0; i < mods.size(); ++i) {
        DeliveredFile f{mods[i].mod_id, mods[i].filename, utils::path_text(mods[i].cache_path), 0};
        // A copy in place has the size the record gave it (or the source's, checked above).
        const auto known = record && in_place[i] ? record->find(names[i]) : DeliveryRecord::const_iterator{};
        // The first two conditions must be tested before `known` is compared, because without them
        // it is a default iterator that belongs to no map.
        f.size = record && in_place[i] && known != record->end() && known->second.source == f.source
                     ? known->second.size
                     : size_or_zero(mods[i].cache_path);
        wanted_files[names[i]] = std::move(f);
    }
    // When nothing has to leave and each copy is in place, the interim record is skipped and the
    // folder is left as it is.
    const bool changes = !to_trash.empty() || std::find(in_place.begin(), in_place.end(), false) != in_place.end();
    if (changes) {
        // Files on their way out and files on their way in are recorded together before the first
        // of them is touched, so a run that stops in between still has both kinds on record. At a
        // name found in both, the new entry wins.
        DeliveryRecord meanwhile = leaving;
        for (const auto& [name, f] : wanted_files) meanwhile[name] = f;
        TRY(write_delivery_record(at.record, at.mods, meanwhile));
    }

    // Trashing must come before copying, because an added jar can be given the name of a leaving
    // file. If "lib (2).jar" is leaving and the player's "lib.jar" returns under that name, the
    // other order would trash the fresh copy.
    for (const auto& path : to_trash) {
        LOG_INFO(kLog, "Moving mod to trash from '{}': {}", label, utils::path_text(path.filename()));
        TRY(utils::trash_utils::move_path_to_trash(path, "managed_mods"));
    }
    for (std::size_t i = 0; i < mods.size(); ++i) {
        if (in_place[i]) continue;
        LOG_INFO(kLog, "Copying mod to '{}': {}", label, names[i]);
        const fs::path dest = at.mods / names[i];
        // The first failed copy ends the sync. The interim record stays in place and the final one
        // is not written.
        if (auto copied = copy_into_place(mods[i].cache_path, dest); !copied) {
            LOG_ERROR(kLog, "Failed to copy {} to {}: {}", q(mods[i].cache_path), q(dest), copied.error().message());
            return copied;
        }
    }
    // Written when the final state differs from the record read at the start, and also when there
    // was none, even if no file changed: the next run can then rely on names and sizes instead of
    // comparing bytes.
    if (!record || *record != wanted_files) TRY(write_delivery_record(at.record, at.mods, wanted_files));
    LOG_INFO(kLog, "Mod sync completed for '{}' -> {}", label, q(at.mods));
    return {};
}

}  // namespace minecraft::downloads::mod_downloader
