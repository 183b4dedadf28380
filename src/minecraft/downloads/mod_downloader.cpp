#include "minecraft/downloads/mod_downloader.hpp"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "minecraft/downloads/concurrent.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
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
    return utils::mod_cache::holds(target, key) &&
           (target.extension() != ".jar" || utils::download_utils::DownloadUtils::is_zip_file_complete(target));
}

Result<void> fetch_to_cache(std::string_view url, const utils::mod_cache::ModCacheKey& key, const fs::path& target,
                            std::shared_ptr<DownloadStats> stats, std::optional<std::string> sha512,
                            std::shared_ptr<utils::download_utils::DownloadBatch> batch) {
    if (utils::mod_cache::is_hash_keyed(key))
        return utils::download_utils::DownloadUtils::download_file(url, target, mod_download_config(key.sha1, stats, batch));
    // Bytes known by their source only: reused while they are as long as when they came (and
    // a jar still whole), else fetched again and recorded.
    if (source_copy_usable(target, key)) {
        LOG_TRACE(kLog, "Cached file matches its recorded size: {}", q(target));
        if (stats) stats->reused.fetch_add(1, std::memory_order_relaxed);
        return {};
    }
    auto config = mod_download_config(std::nullopt, std::move(stats), batch);
    config.expected_sha512 = std::move(sha512);
    config.force = true;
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
    auto outcomes = run_bounded(tasks.size(), concurrent_downloads, [&](std::size_t i) -> Result<void> {
        const Task& t = tasks[i];
        if (!t.filename) {
            LOG_ERROR(kLog, "Skipping download for mod '{}': {}", t.display_name.value_or("?"), t.filename.error().message());
            return Err(t.filename.error());
        }
        const std::string& file = *t.filename;
        const std::string label = t.display_name.value_or(file);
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
    for (const auto& m : mods) {
        if (m.sha1) hashes_.push_back(utils::ascii_lowercase(*m.sha1));
        else names_.push_back(m.filename);
    }
    std::sort(hashes_.begin(), hashes_.end());
    std::sort(names_.begin(), names_.end());
}

bool ManagedMatcher::is_managed(const std::string& name, const std::optional<std::string>& sha1) const {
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
    return clean_hashed_mods(TRY(hash_folder_files(mods_dir)), mods);
}

Result<void> ModDownloadService::clean_hashed_mods(const std::vector<HashedFile>& files, const std::vector<TargetMod>& mods) {
    // An absent or empty folder reports nothing.
    if (files.empty()) return {};
    std::size_t moved = 0;
    for (const auto& path : managed_among(files, mods)) {
        LOG_INFO(kLog, "Moving managed mod to trash: {}", utils::path_text(path.filename()));
        TRY(utils::trash_utils::move_path_to_trash(path, "managed_mods"));
        ++moved;
    }
    LOG_INFO(kLog, "Cleaned {} managed mods from mods/", moved);
    return {};
}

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

Result<void> ModDownloadService::robust_copy_file(const fs::path& from, const fs::path& to) {
    LOG_DEBUG(kLog, "Starting robust copy: {} -> {}", q(from), q(to));
    std::ifstream in(from, std::ios::binary);
    if (!in) return Err(AppError::io_errno(errno, fmt::format("Failed to open {}", utils::path_text(from))));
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
            const int err = errno;
            ::close(fd);
            return Err(AppError::io_errno(err, fmt::format("Failed to write {}", utils::path_text(to))));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return Err(AppError::io_errno(err, fmt::format("Failed to flush {}", utils::path_text(to))));
    }
    if (::close(fd) != 0) return Err(AppError::io_errno(errno, fmt::format("Failed to close {}", utils::path_text(to))));
    LOG_DEBUG(kLog, "Robust copy completed: {} bytes", bytes.size());
    return {};
}

Result<void> ModDownloadService::sync_mods_to_profile(const std::vector<TargetMod>& mods, const fs::path& mods_dir,
                                                      std::string_view label) const {
    LOG_INFO(kLog, "Syncing resolved mods to profile mods directory '{}' for '{}'...", q(mods_dir), label);
    std::error_code ec;
    if (!fs::exists(mods_dir, ec)) {
        LOG_DEBUG(kLog, "Creating profile mods directory: {}", q(mods_dir));
        fs::create_directories(mods_dir, ec);
        if (ec) return Err(AppError::io(ec, mods_dir.native()));
    }
    std::map<std::string, fs::path> required;
    for (const auto& m : mods) required[m.filename] = m.cache_path;
    if (tandel_logging::enabled(tandel_logging::Level::Debug, kLog)) {
        std::vector<std::string> names;
        for (const auto& [name, path] : required) names.push_back(name);
        LOG_DEBUG(kLog, "Required mods for sync: {}", utils::debug_form::of(names));
    }

    std::set<std::string> existing;
    for (auto& file : TRY(list_folder_files(mods_dir))) {
        const auto req = required.find(file.name);
        if (req == required.end() || is_file_valid(file.path, req->second))
            existing.insert(std::move(file.name));
        else
            LOG_INFO(kLog, "Found corrupt/invalid mod file, will replace: {}", file.name);
    }
    LOG_DEBUG(kLog, "Valid existing mods in profile directory: {}",
              utils::debug_form::of(std::vector<std::string>(existing.begin(), existing.end())));

    for (const auto& name : existing) {
        if (required.contains(name)) continue;
        LOG_INFO(kLog, "Moving mod to trash from '{}': {}", label, name);
        TRY(utils::trash_utils::move_path_to_trash(mods_dir / name, "managed_mods"));
    }
    for (const auto& [name, source] : required) {
        if (existing.contains(name)) continue;
        LOG_INFO(kLog, "Copying mod to '{}': {}", label, name);
        const fs::path dest = mods_dir / name;
        if (auto copied = robust_copy_file(source, dest); !copied) {
            LOG_ERROR(kLog, "Failed to copy {} to {}: {}", q(source), q(dest), copied.error().message());
            return copied;
        }
    }
    LOG_INFO(kLog, "Mod sync completed for '{}' -> {}", label, q(mods_dir));
    return {};
}

}  // namespace minecraft::downloads::mod_downloader
