#pragma once
// The Quilt loader's jars in the shared libraries folder (see loader_libraries_download.hpp):
// streamed downloads; "net.fabricmc:" intermediaries from the Fabric repository; a present jar without "sha1" is verified and kept without the downloader.

#include <string>

#include "minecraft/downloads/loader_libraries_download.hpp"
#include "minecraft/dto/quilt_meta.hpp"

namespace minecraft::downloads::quilt_libraries_download {

struct QuiltDownloadFlavor {
    using Info = dto::quilt_meta::QuiltVersionInfo;
    using Library = dto::quilt_meta::QuiltLibrary;
    static constexpr const char* name = "Quilt";
    static constexpr const char* log_target = "minecraft::downloads::quilt_libraries_download";
    static constexpr bool intermediary_from_fabric = true;
    static constexpr bool check_existing = true;
    static constexpr bool streaming = true;
    static AppError error(std::string message) { return AppError::quilt(std::move(message)); }
    static std::string own_repository();
    static std::string fabric_repository();
};

class QuiltLibrariesDownloadService
    : public loader_libraries_download::LibrariesDownloadService<QuiltDownloadFlavor> {
public:
    using LibrariesDownloadService::LibrariesDownloadService;
    Result<void> download_quilt_libraries(const Info& build) const { return download_libraries(build); }
};

}  // namespace minecraft::downloads::quilt_libraries_download

extern template class minecraft::downloads::loader_libraries_download::LibrariesDownloadService<
    minecraft::downloads::quilt_libraries_download::QuiltDownloadFlavor>;
