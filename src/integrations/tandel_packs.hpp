#pragma once
// The maker's curated pack catalogue: the records of one curated mod, the file name under
// which a mod version is stored, and a pack's loader-version policy. Only what the shared
// helpers and loader-version resolution need so far.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error/app_error.hpp"

namespace integrations::tandel_packs {

// How a loader version is to be chosen; carried with the catalogue, not applied by the
// launcher's own loader-version choice.
enum class LoaderStrategy { Exact, LatestCompatible, MinCompatible };

// One loader-version rule of a pack.
struct LoaderSpec {
    std::optional<std::string> version;  // the loader version to use
    std::optional<std::string> min;      // a lowest acceptable loader version
    std::optional<LoaderStrategy> strategy;
};

// A pack's loader-version choice. Loader names are ModLoader's lower-case names ("fabric").
struct LoaderPolicy {
    std::map<std::string, LoaderSpec> default_specs;  // "default": loader name -> rule
    // "byMinecraft": a game version ("1.21.4") or a pattern ending in ".*" ("1.21.*") ->
    // loader name -> rule
    std::map<std::string, std::map<std::string, LoaderSpec>> by_minecraft;
};

// One pack of the catalogue.
struct TandelPackDefinition {
    std::optional<LoaderPolicy> loader_policy;
};

// The whole catalogue: pack id -> pack.
struct TandelModpacksConfig {
    std::map<std::string, TandelPackDefinition> packs;

    // The definition of the pack `pack_id`; Other "Pack ID '<id>' not found" for an unknown id.
    Result<TandelPackDefinition> get_resolved_pack_definition(std::string_view pack_id) const;
};

// Where a curated mod's files come from.
struct TandelModSourceDefinition {
    struct Modrinth {
        std::string project_id;
        std::string project_slug;
    };
    struct Maven {
        std::string repository_ref;
        std::string group_id;
        std::string artifact_id;
    };
    struct Url {};

    std::variant<Modrinth, Maven, Url> kind;
};

// The file of one curated mod for one game version and one loader.
struct CompatibilityTarget {
    std::string identifier;               // version for modrinth/maven, the address for url sources
    std::optional<std::string> filename;  // stored file name; derived when absent
};

// One mod of a curated pack.
struct TandelModEntryDefinition {
    std::string id;
    std::optional<std::string> display_name;
    TandelModSourceDefinition source;
    // game version -> loader name -> file
    std::map<std::string, std::map<std::string, CompatibilityTarget>> compatibility;
};

// The file name of one mod version: the target's own name, else derived from the source.
Result<std::string> get_tandel_pack_mod_filename(const TandelModSourceDefinition& source,
                                                 const CompatibilityTarget& target, std::string_view mod_id);

// The path of a curated mod's file in the shared mod cache for a game version and loader.
Result<std::filesystem::path> get_tandel_mod_cache_path(const TandelModEntryDefinition& entry,
                                                        std::string_view game_version, std::string_view loader);

}  // namespace integrations::tandel_packs
