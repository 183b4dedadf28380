#pragma once
// The shared mod cache ("mod_cache" of the game-data folder, one file per mod for every
// profile, at the path utils::mod_cache gives its key) and the profile's mods folder.
//
// download_mod_list_to_cache brings the enabled mods of a profile or sync pack into the
// cache, at most `concurrent_downloads` at a time, as one download batch of the cache folder
// (one space check, one flush at the end, nothing flushed when every file was there); every
// download runs to its end and the first error to complete is the result. Mods are code the game runs: every download is
// https only (plain http to loopback), and a known SHA-1 is checked, also of a file already
// in the cache.
//
// Delivery to the mods folder: Fabric, Forge and NeoForge load the final list from the cache
// through a meta file, so clean_managed_mods only moves copies of list entries out of the
// folder (into the trash, "managed_mods"). Quilt reads its mods folder: sync_mods_to_profile
// makes it hold the final list, one file per mod of the list, and moves the jars the player
// put there to the player's own folder (see CopyFolders).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "minecraft/downloads/mod_resolver.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/download_utils.hpp"
#include "utils/mod_cache.hpp"

namespace minecraft::downloads::mod_downloader {

using mod_resolver::TargetMod;

// A download of code the game runs: https only (http to loopback), the SHA-1 when known;
// within `batch` (the step's flush and space check) when one is given.
utils::download_utils::DownloadConfig mod_download_config(std::optional<std::string> sha1,
                                                          std::shared_ptr<utils::download_utils::DownloadStats> stats,
                                                          std::shared_ptr<utils::download_utils::DownloadBatch> batch = nullptr);

// Whether a source-keyed file at `target` (its cache path) may be used as it is: held at its
// recorded size, and whole when it is a jar.
bool source_copy_usable(const std::filesystem::path& target, const utils::mod_cache::ModCacheKey& key);

// Brings one mod's bytes to `target`, its cache path (utils::mod_cache::cache_path of `key`):
// a hash-keyed file is downloaded unless the file there has the hash; a source-keyed one is
// kept while utils::mod_cache::holds it (and a jar is whole), else downloaded (https, or http
// to loopback) and its size recorded, checked against `sha512` when one is known.
Result<void> fetch_to_cache(std::string_view url, const utils::mod_cache::ModCacheKey& key,
                            const std::filesystem::path& target,
                            std::shared_ptr<utils::download_utils::DownloadStats> stats,
                            std::optional<std::string> sha512 = std::nullopt,
                            std::shared_ptr<utils::download_utils::DownloadBatch> batch = nullptr);

// Creates the cache folder when it is missing.
Result<void> ensure_mod_cache(const std::filesystem::path& mod_cache);

// The first error among outcomes taken in completion order, or success.
Result<void> first_error(const std::vector<std::pair<std::size_t, Result<void>>>& outcomes);

// The regular files (links followed) directly in `folder` whose names are valid UTF-8, each
// with its SHA-1 (none when it cannot be read), at most 8 hashed at a time. An absent folder
// gives none; a listing error is an Io error.
struct HashedFile {
    std::filesystem::path path;
    std::string name;
    std::optional<std::string> sha1;
};
Result<std::vector<HashedFile>> hash_folder_files(const std::filesystem::path& folder);

// Where the Quilt step works. The record names every file the step put into `mods` (its name,
// the mod of the list it stands for, that mod's file name and cache path, its size); a file
// it does not name is the player's. Without a record (a folder of an earlier launcher, or one
// moved since), a file counts as the step's when its bytes are those of a list entry, a file
// of the mod cache or one of the player's own jars.
struct CopyFolders {
    std::filesystem::path mods;      // the folder Quilt reads
    std::filesystem::path own_jars;  // the player's own jars ("custom_mods"), loaded by every loader
    std::filesystem::path record;    // the step's record of `mods`
};

// The record of the Quilt step for `mods_dir` in `records_dir`: one per folder, so profiles
// sharing a folder share it ("tdx_quilt_mods_<16 hex of the folder's digest>.json").
std::filesystem::path copy_record_path(const std::filesystem::path& records_dir, const std::filesystem::path& mods_dir);

// "<stem> (n)<extension>", the extension being ".jar.disabled" or the name's last one; the
// stem is cut (on a character's end) so that the name stays within 255 bytes.
std::string numbered_name(const std::string& name, int n);

// The names of a player's jar: loaded (".jar") or switched off (".jar.disabled"), not hidden.
bool is_jar_name(std::string_view name);

// Moves the jar `from` (a link moves as the link) into `own_jars` (made when missing) under
// its name, or the first numbered name, that is free there in both forms (with and without
// ".disabled"), never over a file; gives where it went.
Result<std::filesystem::path> move_to_own_jars(const std::filesystem::path& from, const std::filesystem::path& own_jars);

struct ModDownloadService {
    std::size_t concurrent_downloads = 5;
    std::shared_ptr<utils::download_utils::DownloadStats> download_stats;
    std::filesystem::path mod_cache;  // the game-data folder's "mod_cache"

    Result<void> download_mod_list_to_cache(const std::vector<state::profile_state::Mod>& mods) const;
    static Result<void> download_and_verify_file(std::string_view url, const std::filesystem::path& target,
                                                 std::optional<std::string> sha1,
                                                 std::shared_ptr<utils::download_utils::DownloadStats> stats);

    // Quilt: the folder ends holding one copy of each mod of the list, keyed by the mod, not
    // by the file name: a mod whose file name an earlier mod of the list has (two projects
    // shipping "lib.jar") goes in as "lib (2).jar", with a warning naming both, and keeps that
    // name while the record holds it. Of the files the step did not put there, a jar (".jar",
    // ".jar.disabled") moves into `own_jars` under a free name, with a warning naming both
    // places, and an enabled one is delivered at once; any other file stays. A file in the
    // way of a list entry's name goes to the trash with a warning when it is no jar, or when
    // no record tells whose it is (then most likely a copy an earlier launcher cut short). The
    // step's own files that the list no longer holds go to the trash ("managed_mods"). A copy
    // appears whole (a hidden temporary file renamed into place), and the record is written
    // before the folder changes and after. `label` names the target in the messages.
    Result<void> sync_mods_to_profile(const std::vector<TargetMod>& mods, const CopyFolders& folders,
                                      std::string_view label) const;
    // Fabric, Forge, NeoForge: moves every file of the folder that is a list entry's copy
    // (its SHA-1 is an entry's, or its name is that of an entry without SHA-1) to the trash.
    Result<void> clean_managed_mods(const std::filesystem::path& mods_dir, const std::vector<TargetMod>& mods) const;
    // The same for the files of a folder already listed and hashed (hash_folder_files).
    static Result<void> clean_hashed_mods(const std::vector<HashedFile>& files, const std::vector<TargetMod>& mods);

    // Same size and, for a jar, a complete archive directory. Never fails.
    static bool is_file_valid(const std::filesystem::path& profile_file, const std::filesystem::path& cache_file);
    // Reads the source whole, writes the destination and flushes it to the device.
    static Result<void> robust_copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
};

// The one test of a managed file (a copy of a list entry): its SHA-1 is an entry's, or its
// name is that of an entry without SHA-1. Clean mode moves such files away, and the Fabric
// meta file leaves such loose jars out.
struct ManagedMatcher {
    explicit ManagedMatcher(const std::vector<TargetMod>& mods);
    bool is_managed(const std::string& name, const std::optional<std::string>& sha1) const;

private:
    std::vector<std::string> hashes_;  // lower case, sorted
    std::vector<std::string> names_;   // sorted
};

// The managed ones among listed files.
std::vector<std::filesystem::path> managed_among(const std::vector<HashedFile>& files, const std::vector<TargetMod>& mods);

}  // namespace minecraft::downloads::mod_downloader
