/*
 * Trims and lower-cases a loader name, then looks it up in a fixed table and gives nothing when no
 * entry is equal.
 */
#include "state/launcher_import/loader_map.hpp"

#include <string>

#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"

namespace state::launcher_import {

std::optional<profile_state::ModLoader> loader_from_name(std::string_view name) {
    using L = profile_state::ModLoader;
    struct Entry {
        std::string_view name;
        L loader;
    };
    // Only the searched name is normalised, so entries must be lower case without outer spaces: "
    // FabricMC " becomes "fabricmc" and gives Fabric.
    static constexpr Entry kNames[] = {
        {"", L::Vanilla},           {"vanilla", L::Vanilla},      {"none", L::Vanilla},   {"minecraft", L::Vanilla},
        {"forge", L::Forge},        {"fabric", L::Fabric},        {"legacyfabric", L::Fabric},
        {"legacy fabric", L::Fabric}, {"fabricmc", L::Fabric},    {"quilt", L::Quilt},    {"quiltmc", L::Quilt},
        {"neoforge", L::NeoForge},  {"neoforged", L::NeoForge},
    };
    const std::string key = utils::ascii_lowercase(utils::trim_space(name));
    for (const auto& entry : kNames)
        if (entry.name == key) return entry.loader;
    return std::nullopt;
}

}  // namespace state::launcher_import
