#pragma once
// The Fabric meta service's version records ("/versions/loader/<game version>"): the shared
// loader records under the Fabric names; "stable" is required.

#include <string>
#include <string_view>
#include <vector>

#include "minecraft/dto/loader_meta.hpp"

namespace minecraft::dto::fabric_meta {

struct FabricFlavor {
    static constexpr std::string_view name = "Fabric";
    static constexpr bool stable_required = true;
    static constexpr std::string_view version_info = "FabricVersionInfo";
    static constexpr std::string_view loader_version = "FabricLoaderVersion";
    static constexpr std::string_view intermediary = "FabricIntermediary";
    static constexpr std::string_view launcher_meta = "FabricLauncherMeta";
    static constexpr std::string_view libraries = "FabricLibraries";
    static constexpr std::string_view library = "FabricLibrary";
    static constexpr std::string_view main_class = "FabricMainClass";
    static constexpr std::string_view main_class_object = "FabricMainClassObject";
};

using FabricVersionInfo = loader_meta::VersionInfo<FabricFlavor>;
using FabricLoaderVersion = loader_meta::LoaderVersion<FabricFlavor>;
using FabricIntermediary = loader_meta::Intermediary<FabricFlavor>;
using FabricLauncherMeta = loader_meta::LauncherMeta<FabricFlavor>;
using FabricLibraries = loader_meta::Libraries<FabricFlavor>;
using FabricLibrary = loader_meta::Library<FabricFlavor>;
using FabricMainClass = loader_meta::MainClass<FabricFlavor>;
using FabricMainClassObject = loader_meta::MainClassObject<FabricFlavor>;

// A version list from the cache file's text or from an answer body (UTF-8 JSON).
Result<std::vector<FabricVersionInfo>> versions_from_text(std::string_view text);
// Pretty (two-space indentation; the cache file) or compact.
std::string versions_to_text(const std::vector<FabricVersionInfo>& list, bool pretty);

}  // namespace minecraft::dto::fabric_meta
