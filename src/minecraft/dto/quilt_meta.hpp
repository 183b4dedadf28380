#pragma once
// The Quilt meta service's version records ("/versions/loader/<game version>"): the shared
// loader records under the Quilt names; a missing "stable" reads as false.

#include <string>
#include <string_view>
#include <vector>

#include "minecraft/dto/loader_meta.hpp"

namespace minecraft::dto::quilt_meta {

struct QuiltFlavor {
    static constexpr std::string_view name = "Quilt";
    static constexpr bool stable_required = false;
    static constexpr std::string_view version_info = "QuiltVersionInfo";
    static constexpr std::string_view loader_version = "QuiltLoaderVersion";
    static constexpr std::string_view intermediary = "QuiltIntermediary";
    static constexpr std::string_view launcher_meta = "QuiltLauncherMeta";
    static constexpr std::string_view libraries = "QuiltLibraries";
    static constexpr std::string_view library = "QuiltLibrary";
    static constexpr std::string_view main_class = "QuiltMainClass";
    static constexpr std::string_view main_class_object = "QuiltMainClassObject";
};

using QuiltVersionInfo = loader_meta::VersionInfo<QuiltFlavor>;
using QuiltLoaderVersion = loader_meta::LoaderVersion<QuiltFlavor>;
using QuiltIntermediary = loader_meta::Intermediary<QuiltFlavor>;
using QuiltLauncherMeta = loader_meta::LauncherMeta<QuiltFlavor>;
using QuiltLibraries = loader_meta::Libraries<QuiltFlavor>;
using QuiltLibrary = loader_meta::Library<QuiltFlavor>;
using QuiltMainClass = loader_meta::MainClass<QuiltFlavor>;
using QuiltMainClassObject = loader_meta::MainClassObject<QuiltFlavor>;

// A version list from the cache file's text or from an answer body (UTF-8 JSON).
Result<std::vector<QuiltVersionInfo>> versions_from_text(std::string_view text);
// Pretty (two-space indentation; the cache file) or compact.
std::string versions_to_text(const std::vector<QuiltVersionInfo>& list, bool pretty);

}  // namespace minecraft::dto::quilt_meta
