#pragma once
// Where a mod's file lies in the shared mod cache ("mod_cache" of the game-data folder, one
// cache for every profile and curated pack). Every writer and reader of the cache takes its
// paths from cache_path, so one mod's bytes are never served for another's:
//
//   "sha1/<hash>/<file name>"      a file whose SHA-1 is known lies under that hash;
//   "source/<digest>/<file name>"  a file without one lies under a digest of where it comes
//                                  from and its name; its size at download is recorded in
//                                  the same folder (".size"), and a reuse re-checks it.
//
// Each key folder holds one mod file (and a source file's size record), so the clean-up
// moves whole key folders. The file keeps its own name: loaders and their messages show it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace utils::mod_cache {

// What names a mod's bytes.
struct ModCacheKey {
    std::string file_name;            // the file's own name: one plain component
    std::optional<std::string> sha1;  // the bytes' SHA-1 when known (40 hex digits, any case)
    std::string source;               // where the bytes come from (an address, coordinates)

    bool operator==(const ModCacheKey&) const = default;
};

// The folder names of the two kinds of key.
inline constexpr std::string_view kBySha1 = "sha1";
inline constexpr std::string_view kBySource = "source";
// The size record of a source file, in its key folder (no mod file may take this name).
inline constexpr std::string_view kSizeRecord = ".size";

// The cache of the game-data folder: meta_dir() / "mod_cache".
std::filesystem::path cache_dir();

// The file's path relative to the cache. Fails with safe_file_component's error for a file
// name that is not one plain component valid everywhere, and InvalidInput for the size
// record's name, a SHA-1 that is not 40 hex digits, or a key with neither a SHA-1 nor a source.
Result<std::filesystem::path> relative_path(const ModCacheKey& key);
// cache_root / relative_path(key).
Result<std::filesystem::path> cache_path(const std::filesystem::path& cache_root, const ModCacheKey& key);
// In cache_dir().
Result<std::filesystem::path> cache_path(const ModCacheKey& key);

// Whether the file's bytes are named by their hash (else by their source, with a size record).
bool is_hash_keyed(const ModCacheKey& key);

// The size recorded for a source file at `cached_file` (its cache path); none without a
// readable record.
std::optional<std::uint64_t> recorded_size(const std::filesystem::path& cached_file);
// Records the present size of the file at `cached_file`, replacing the record atomically
// (flushed unless the caller flushes it with its other files).
Result<void> record_size(const std::filesystem::path& cached_file, bool sync = true);
// Where the size of a source-keyed file is recorded.
std::filesystem::path record_path(const std::filesystem::path& cached_file);

// Whether the cache holds a usable copy at `cached_file` (the key's cache path): a regular
// file, and for a source file, one whose size is the recorded one (no record, no copy). A
// hash-keyed file's bytes are checked by the download that reuses it.
bool holds(const std::filesystem::path& cached_file, const ModCacheKey& key);

}  // namespace utils::mod_cache
