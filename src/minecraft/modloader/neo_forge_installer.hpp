#pragma once
// The NeoForge loader behind the installer interface: the Forge installer's steps with
// NeoForge's records, texts and rules (exact version choice, no launch kind, no patched
// client jar in the result).

#include "minecraft/modloader/forge_installer.hpp"

namespace minecraft::modloader::neoforge_installer {

struct NeoForgeFamily;
using NeoForgeInstaller = forge_installer::FamilyInstaller<NeoForgeFamily>;

}  // namespace minecraft::modloader::neoforge_installer

extern template class minecraft::modloader::forge_installer::FamilyInstaller<
    minecraft::modloader::neoforge_installer::NeoForgeFamily>;
