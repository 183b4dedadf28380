/*
 * Gives the enums their texts and hashes a project context. to_string looks the text up in the
 * EnumNames tables of records.hpp, while debug_name has its own switch.
 */
#include "integrations/modrinth/records.hpp"

#include <functional>

namespace integrations::modrinth {

namespace {

template <class E>
std::string_view wire_name(E value) {
    for (const auto& [v, name] : jr::EnumNames<E>::values)
        if (v == value) return name;
    // Reached when the table has no row for the value, so an enumerator added without one yields
    // empty text.
    return {};
}

}  // namespace

std::string_view debug_name(ModrinthVersionType type) {
    switch (type) {
        case ModrinthVersionType::Release: return "Release";
        case ModrinthVersionType::Beta: return "Beta";
        case ModrinthVersionType::Alpha: return "Alpha";
    }
    return "?";
}

std::string_view debug_name(ModrinthProjectType type) {
    switch (type) {
        case ModrinthProjectType::Mod: return "Mod";
        case ModrinthProjectType::Modpack: return "Modpack";
        case ModrinthProjectType::ResourcePack: return "ResourcePack";
        case ModrinthProjectType::Shader: return "Shader";
        case ModrinthProjectType::Datapack: return "Datapack";
    }
    return "?";
}

std::string_view to_string(ModrinthProjectType type) { return wire_name(type); }
std::string_view to_string(ModrinthSortType sort) { return wire_name(sort); }

std::size_t ModrinthProjectContextHash::operator()(const ModrinthProjectContext& c) const {
    const std::hash<std::string> h;
    std::size_t seed = h(c.project_id);
    // Each part is mixed into the running seed, so the order of the parts counts. Hash only fields
    // that operator== compares, or equal keys could land in different buckets.
    for (const std::string* part : {&c.loader, &c.game_version})
        seed ^= h(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

}  // namespace integrations::modrinth
