#pragma once
// The game client jar of a version: "versions/<id>/<id>.jar" in the game-data folder,
// streamed to disk and checked (length, SHA-1, jar end record) before it is put in place.

#include <filesystem>
#include <memory>

#include "error/app_error.hpp"
#include "minecraft/dto/piston_meta.hpp"
#include "utils/download_utils.hpp"

namespace minecraft::downloads::mc_client_download {

class MinecraftClientDownloadService {
public:
    // meta_dir()/"versions", no counters, no hash check of a present jar.
    static MinecraftClientDownloadService create();
    explicit MinecraftClientDownloadService(std::filesystem::path base_path) : base_path(std::move(base_path)) {}

    std::filesystem::path base_path;
    std::shared_ptr<utils::download_utils::DownloadStats> download_stats;
    bool verify_existing_hashes = false;
    // The install step's batch (flush and space check once per step); none: per file.
    std::shared_ptr<utils::download_utils::DownloadBatch> batch;

    // "<base>/<id>/<id>.jar"; Other "Unsafe version id '<id>'" for an id that is not one
    // plain path component.
    Result<std::filesystem::path> client_jar_path(const dto::PistonMeta& meta) const;
    Result<void> download_client(const dto::PistonMeta& meta) const;
};

}  // namespace minecraft::downloads::mc_client_download
