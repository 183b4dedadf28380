/*
 * Looks up the repository address on each call, adds the closing slash, and holds the explicit
 * instantiation of the shared download service for Fabric.
 */
#include "minecraft/downloads/fabric_libraries_download.hpp"

#include "minecraft/downloads/loader_libraries_download_impl.hpp"
#include "utils/endpoints.hpp"

namespace minecraft::downloads::fabric_libraries_download {

std::string FabricDownloadFlavor::own_repository() { return utils::Endpoints::get("fabric_maven") + "/"; }
std::string FabricDownloadFlavor::fabric_repository() { return utils::Endpoints::get("fabric_maven") + "/"; }

}  // namespace minecraft::downloads::fabric_libraries_download

// Needs the template bodies from loader_libraries_download_impl.hpp, included above.
template class minecraft::downloads::loader_libraries_download::LibrariesDownloadService<
    minecraft::downloads::fabric_libraries_download::FabricDownloadFlavor>;
