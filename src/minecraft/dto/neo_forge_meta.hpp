/*
 * Supplies a struct of names as the template argument of the shared Forge records. Each alias is
 * therefore a type of its own, distinct from the same template given other names, while the record
 * definitions stay in the shared header.
 */
#pragma once
// The NeoForge version JSON: the records of forge_meta.hpp under NeoForge's names.

#include "minecraft/dto/forge_meta.hpp"

namespace minecraft::dto::neo_forge_meta {

struct NeoForgeNames {
    static constexpr std::string_view version = "NeoForgeVersion";
    static constexpr std::string_view library = "NeoForgeLibrary";
    static constexpr std::string_view library_downloads = "NeoForgeLibraryDownloads";
    static constexpr std::string_view download_info = "NeoForgeDownloadInfo";
    static constexpr std::string_view arguments = "NeoForgeArguments";
    static constexpr std::string_view logging = "NeoForgeLogging";
    // These last three names belong to the install profile records, whose templates take this same
    // struct in neo_forge_install_profile.hpp.
    static constexpr std::string_view install_profile = "NeoForgeInstallProfile";
    static constexpr std::string_view data_entry = "NeoForgeDataEntry";
    static constexpr std::string_view processor = "NeoForgeProcessor";
};

using NeoForgeVersion = forge_meta::Version<NeoForgeNames>;
using NeoForgeLibrary = forge_meta::Library<NeoForgeNames>;
using NeoForgeLibraryDownloads = forge_meta::LibraryDownloads<NeoForgeNames>;
using NeoForgeDownloadInfo = forge_meta::DownloadInfo<NeoForgeNames>;
using NeoForgeArguments = forge_meta::Arguments<NeoForgeNames>;
using NeoForgeLogging = forge_meta::Logging<NeoForgeNames>;

}  // namespace minecraft::dto::neo_forge_meta
