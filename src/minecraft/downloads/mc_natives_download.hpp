#pragma once
// The native libraries of a game version: the native archives among its libraries (by the
// old `natives` map and by the newer ":natives-<os>" library names) are unpacked into
// "natives/<version id>" of the game-data folder. A marker ".natives_hash" records the
// fingerprint of the selection (the sorted SHA-1 texts) and every unpacked file with its
// length, so an unchanged selection whose files are all still there is not unpacked again.
//
// Two runs for the same version are serialised by a lock file "<version id>.lock" beside
// the folder. Entry names are judged on their raw bytes: names that are absolute, climb out
// of the folder or hold a control character are skipped with a warning. Each entry streams
// from the jar to its file; an entry that yields more than it declares fails the step, and a
// jar whose entries declare more than `max_declared_bytes`, or more than the disk holds, is
// refused before anything of it is written. A failed step removes the folder, so no folder
// without its marker is left; a folder that cannot be emptied fails the step.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "minecraft/dto/piston_meta.hpp"

namespace minecraft::downloads::mc_natives_download {

// Entry name -> length in bytes of the files unpacked in one run.
using ExtractedFiles = std::map<std::string, std::uint64_t>;

inline constexpr std::string_view kMarkerName = ".natives_hash";
// The most that the entries of one native jar may declare together (real ones hold a few MiB).
inline constexpr std::uint64_t kMaxDeclaredBytes = 512ull * 1024 * 1024;

class MinecraftNativesDownloadService {
public:
    // meta_dir()/"natives"; archives are read from meta_dir()/"libraries".
    static MinecraftNativesDownloadService create();
    MinecraftNativesDownloadService(std::filesystem::path base_path, std::filesystem::path libraries_path)
        : base_path(std::move(base_path)), libraries_path(std::move(libraries_path)) {}

    std::filesystem::path base_path;
    std::filesystem::path libraries_path;
    std::uint64_t max_declared_bytes = kMaxDeclaredBytes;

    // The whole step for this system ("linux", "x86").
    Result<void> extract_natives(std::span<const dto::Library> libraries, std::string_view version_id,
                                 bool cache_natives_extraction) const;

    static std::string compute_natives_fingerprint(std::span<const dto::Library> libraries, std::string_view os,
                                                   std::string_view arch);

    Result<void> extract_old_natives(std::span<const dto::Library> libraries, const std::filesystem::path& natives_dir,
                                     std::string_view os, std::string_view arch, ExtractedFiles& extracted) const;
    Result<void> extract_new_natives(std::span<const dto::Library> libraries, const std::filesystem::path& natives_dir,
                                     std::string_view os, std::string_view arch, ExtractedFiles& extracted) const;

    // The library file of a URL, by the libraries step's rule.
    Result<std::filesystem::path> get_library_path(std::string_view url) const;
    Result<void> extract_native_archive(const dto::DownloadInfo& file, const std::filesystem::path& natives_dir,
                                        const dto::Library& library, ExtractedFiles& extracted) const;
};

// The marker text: the fingerprint, then "name:length" lines sorted by name.
std::string marker_text(std::string_view fingerprint, const ExtractedFiles& extracted);

}  // namespace minecraft::downloads::mc_natives_download
