#pragma once
// The maker's curated pack catalogue: the records of one curated mod and the file name
// under which a mod version is stored. Only what the shared helpers need so far.

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "error/app_error.hpp"

namespace integrations::tandel_packs {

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

}  // namespace integrations::tandel_packs
