// The NeoForge patcher is the shared runner of forge_patcher.cpp with NeoForge's traits.
#include "minecraft/launch/neo_forge_patcher.hpp"
