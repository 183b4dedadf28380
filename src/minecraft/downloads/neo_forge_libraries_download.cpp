/*
 * Instantiates the shared library downloader for NeoForge, the one place compiling its bodies.
 */
#include "minecraft/downloads/neo_forge_libraries_download.hpp"

#include "minecraft/downloads/forge_libraries_download_impl.hpp"

template class minecraft::downloads::forge_libraries_download::LibrariesDownload<
    minecraft::downloads::neo_forge_libraries_download::NeoForgeFlavor>;
