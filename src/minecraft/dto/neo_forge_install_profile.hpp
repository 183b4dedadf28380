#pragma once
// The NeoForge install profile: the records of forge_install_profile.hpp under NeoForge's names.

#include "minecraft/dto/forge_install_profile.hpp"
#include "minecraft/dto/neo_forge_meta.hpp"

namespace minecraft::dto::neo_forge_install_profile {

using NeoForgeInstallProfile = forge_install_profile::InstallProfile<neo_forge_meta::NeoForgeNames>;
using NeoForgeDataEntry = forge_install_profile::DataEntry<neo_forge_meta::NeoForgeNames>;
using NeoForgeProcessor = forge_install_profile::Processor<neo_forge_meta::NeoForgeNames>;

}  // namespace minecraft::dto::neo_forge_install_profile
