/*
 * Fits the shared library downloader to Fabric. The flavor hands the base template its types,
 * texts and switches at compile time, and the service adds a Fabric-named call that forwards to
 * the base's download_libraries.
 */
#pragma once
// The Fabric loader's jars in the shared libraries folder (see loader_libraries_download.hpp):
// buffered downloads (each jar verified in memory before it is written).

#include <string>

#include "minecraft/downloads/loader_libraries_download.hpp"
#include "minecraft/dto/fabric_meta.hpp"

namespace minecraft::downloads::fabric_libraries_download {

struct FabricDownloadFlavor {
    using Info = dto::fabric_meta::FabricVersionInfo;
    using Library = dto::fabric_meta::FabricLibrary;
    static constexpr const char* name = "Fabric";
    static constexpr const char* log_target = "minecraft::downloads::fabric_libraries_download";
    static constexpr bool intermediary_from_fabric = false;
    static constexpr bool check_existing = false;
    static constexpr bool streaming = false;
    // Failures raised through the flavor carry the Fabric error kind.
    static AppError error(std::string message) { return AppError::fabric(std::move(message)); }
    static std::string own_repository();
    static std::string fabric_repository();
};

class FabricLibrariesDownloadService
    : public loader_libraries_download::LibrariesDownloadService<FabricDownloadFlavor> {
public:
    using LibrariesDownloadService::LibrariesDownloadService;
    Result<void> download_fabric_libraries(const Info& build) const { return download_libraries(build); }
};

}  // namespace minecraft::downloads::fabric_libraries_download

// Stops including files from instantiating the base themselves; the one instantiation is in
// fabric_libraries_download.cpp, and both must name the same flavor.
extern template class minecraft::downloads::loader_libraries_download::LibrariesDownloadService<
    minecraft::downloads::fabric_libraries_download::FabricDownloadFlavor>;
