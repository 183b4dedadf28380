/*
 * Compiles the Quilt installer here, matching the header's extern template declaration.
 */
#include "minecraft/modloader/quilt_installer.hpp"

template class minecraft::modloader::loader_installer::LoaderInstaller<
    minecraft::modloader::quilt_installer::QuiltInstallerFlavor>;
