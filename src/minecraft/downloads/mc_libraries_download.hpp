#pragma once
// The game's libraries: every artifact and classifier file of every library of a version
// JSON, stored under "libraries" of the game-data folder at the path its URL names after
// the library host ("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"). Nothing is chosen by rules or
// operating system here; the natives step reads its archives from the same places.
//
// Each body's SHA-1 is checked before the file is put in place; a file already on disk counts
// as present by its length (and jar end record) unless the service verifies hashes (the
// profile repair, or an install whose last run ended before its flush). All files of all
// libraries share one queue of at most `concurrent_downloads` downloads.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "minecraft/dto/piston_meta.hpp"
#include "utils/download_utils.hpp"

namespace minecraft::downloads::mc_libraries_download {

// The marker after which a library URL names its relative path: the library host's
// address without its scheme ("libraries.minecraft.net").
std::string library_host_marker();

// `libraries_dir` joined with the safe relative path that `url` names after the marker;
// Download "Invalid library URL: <url>" when the URL has no such path.
Result<std::filesystem::path> library_path_for_url(const std::filesystem::path& libraries_dir, std::string_view url);

class MinecraftLibrariesDownloadService {
public:
    // meta_dir()/"libraries", 12 files of one library at a time, no counters, no hash check.
    static MinecraftLibrariesDownloadService create();
    explicit MinecraftLibrariesDownloadService(std::filesystem::path base_path) : base_path(std::move(base_path)) {}

    std::filesystem::path base_path;
    std::size_t concurrent_downloads = 12;
    std::shared_ptr<utils::download_utils::DownloadStats> download_stats;
    bool verify_existing_hashes = false;
    // The install step's batch (flush and space check once per step); none: per file.
    std::shared_ptr<utils::download_utils::DownloadBatch> batch;

    // Every file of every library, at most `concurrent_downloads` at a time; every file
    // finishes; the first failing library (in list order) gives the error.
    Result<void> download_libraries(std::span<const dto::Library> libraries) const;
    // The artifact, then the classifier files, at most `concurrent_downloads` at a time.
    Result<void> download_library(const dto::Library& library) const;
    Result<void> download_file(const dto::DownloadInfo& info) const;

    // The artifact, then the classifier files.
    static std::vector<const dto::DownloadInfo*> files_of(const dto::Library& library);
};

}  // namespace minecraft::downloads::mc_libraries_download
