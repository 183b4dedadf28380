/*
 * Instantiates the shared installer template for Fabric, matching the header's extern declaration.
 */
#include "minecraft/modloader/fabric_installer.hpp"

template class minecraft::modloader::loader_installer::LoaderInstaller<
    minecraft::modloader::fabric_installer::FabricInstallerFlavor>;
