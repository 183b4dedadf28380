/*
 * Supplies the Quilt flavor's two repository addresses and instantiates the shared loader-library
 * downloader for it.
 */
#include "minecraft/downloads/quilt_libraries_download.hpp"

#include "minecraft/downloads/loader_libraries_download_impl.hpp"
#include "utils/endpoints.hpp"

namespace minecraft::downloads::quilt_libraries_download {

// Both addresses end in a slash, so a relative library path can be appended directly.
std::string QuiltDownloadFlavor::own_repository() { return utils::Endpoints::get("quilt_maven") + "/repository/release/"; }
std::string QuiltDownloadFlavor::fabric_repository() { return utils::Endpoints::get("fabric_maven") + "/"; }

}  // namespace minecraft::downloads::quilt_libraries_download

template class minecraft::downloads::loader_libraries_download::LibrariesDownloadService<
    minecraft::downloads::quilt_libraries_download::QuiltDownloadFlavor>;
