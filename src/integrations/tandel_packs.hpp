#pragma once
// The maker's curated pack catalogue: its records with their one JSON form (read strictly and
// whole, written with every field), the resolution of a pack through its inheritance into its
// complete definition, and the file name under which a mod version is stored.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"
#include "utils/mod_cache.hpp"

namespace integrations::tandel_packs {

// How a loader version is to be chosen; carried with the catalogue, not applied by the
// launcher's own loader-version choice.
enum class LoaderStrategy { Exact, LatestCompatible, MinCompatible };

}  // namespace integrations::tandel_packs

namespace utils::json_record {
template <>
struct EnumNames<integrations::tandel_packs::LoaderStrategy> {
    using S = integrations::tandel_packs::LoaderStrategy;
    static constexpr std::array values = {std::pair{S::Exact, std::string_view("exact")},
                                          std::pair{S::LatestCompatible, std::string_view("latest_compatible")},
                                          std::pair{S::MinCompatible, std::string_view("min_compatible")}};
};
}  // namespace utils::json_record

namespace integrations::tandel_packs {

// One loader-version rule of a pack.
struct LoaderSpec {
    std::optional<std::string> version;  // the loader version to use
    std::optional<std::string> min;      // a lowest acceptable loader version
    std::optional<LoaderStrategy> strategy;

    bool operator==(const LoaderSpec&) const = default;
    static constexpr std::string_view json_name = "LoaderSpec";
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("version", &LoaderSpec::version), jr::optional("min", &LoaderSpec::min),
                          jr::optional("strategy", &LoaderSpec::strategy)};
    }
};

// A pack's loader-version choice. Loader names are ModLoader's lower-case names ("fabric").
struct LoaderPolicy {
    std::map<std::string, LoaderSpec> default_specs;  // "default": loader name -> rule
    // "byMinecraft": a game version ("1.21.4") or a pattern ending in ".*" ("1.21.*") ->
    // loader name -> rule
    std::map<std::string, std::map<std::string, LoaderSpec>> by_minecraft;

    bool operator==(const LoaderPolicy&) const = default;
    static constexpr std::string_view json_name = "LoaderPolicy";
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("default", &LoaderPolicy::default_specs, jr::NotNullable),
                          jr::optional("byMinecraft", &LoaderPolicy::by_minecraft, jr::NotNullable)};
    }
};

// Where a curated mod's files come from; JSON: one object whose "type" names the kind
// ("modrinth", "maven", "url") beside the kind's own keys.
struct TandelModSourceDefinition {
    struct Modrinth {
        std::string project_id;
        std::string project_slug;
        bool operator==(const Modrinth&) const = default;
        static constexpr std::string_view json_name = "TandelModSourceDefinition::Modrinth";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("projectId", &Modrinth::project_id),
                              jr::required("projectSlug", &Modrinth::project_slug)};
        }
    };
    struct Maven {
        std::string repository_ref;
        std::string group_id;
        std::string artifact_id;
        bool operator==(const Maven&) const = default;
        static constexpr std::string_view json_name = "TandelModSourceDefinition::Maven";
        static constexpr auto json_fields() {
            return jr::Fields{jr::required("repositoryRef", &Maven::repository_ref),
                              jr::required("groupId", &Maven::group_id),
                              jr::required("artifactId", &Maven::artifact_id)};
        }
    };
    struct Url {
        bool operator==(const Url&) const = default;
        static constexpr std::string_view json_name = "TandelModSourceDefinition::Url";
        static constexpr auto json_fields() { return jr::Fields{}; }
    };

    std::variant<Modrinth, Maven, Url> kind;

    bool operator==(const TandelModSourceDefinition&) const = default;
};

}  // namespace integrations::tandel_packs

namespace utils::json_record {
template <>
struct Codec<integrations::tandel_packs::TandelModSourceDefinition> {
    static Result<integrations::tandel_packs::TandelModSourceDefinition> read(const Json& v, ReadContext& ctx);
    static Json write(const integrations::tandel_packs::TandelModSourceDefinition& v);
};
}  // namespace utils::json_record

namespace integrations::tandel_packs {

// The file of one curated mod for one game version and one loader.
struct CompatibilityTarget {
    std::string identifier;               // version for modrinth/maven, the address for url sources
    std::optional<std::string> filename;  // stored file name; derived when absent
    std::optional<TandelModSourceDefinition> source;  // replaces the entry's source for this file

    bool operator==(const CompatibilityTarget&) const = default;
    static constexpr std::string_view json_name = "CompatibilityTarget";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("identifier", &CompatibilityTarget::identifier),
                          jr::optional("filename", &CompatibilityTarget::filename),
                          jr::optional("source", &CompatibilityTarget::source)};
    }
};

// One mod of a curated pack.
struct TandelModEntryDefinition {
    std::string id;
    std::optional<std::string> display_name;
    TandelModSourceDefinition source;
    // game version -> loader name -> file
    std::map<std::string, std::map<std::string, CompatibilityTarget>> compatibility;

    // The file this mod names for a game version and loader, or null when it names none.
    const CompatibilityTarget* target_for(std::string_view game_version, std::string_view loader) const;

    bool operator==(const TandelModEntryDefinition&) const = default;
    static constexpr std::string_view json_name = "TandelModEntryDefinition";
    static constexpr auto json_fields() {
        using E = TandelModEntryDefinition;
        return jr::Fields{jr::required("id", &E::id), jr::optional("displayName", &E::display_name),
                          jr::required("source", &E::source), jr::required("compatibility", &E::compatibility)};
    }
};

// Listing data of a pack for the UI's pack list.
struct PackListing {
    std::string category;
    std::int32_t weight = 0;
    bool hidden = false;

    bool operator==(const PackListing&) const = default;
    static constexpr std::string_view json_name = "PackListing";
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("category", &PackListing::category, jr::NotNullable),
                          jr::optional("weight", &PackListing::weight, jr::NotNullable),
                          jr::optional("hidden", &PackListing::hidden, jr::NotNullable)};
    }
};

// Paths of the maker's earlier data that the installation imports for a pack.
struct DovadEdAdezur {
    std::vector<std::string> additional_paths;

    bool operator==(const DovadEdAdezur&) const = default;
    static constexpr std::string_view json_name = "DovadEdAdezur";
    static constexpr auto json_fields() { return jr::Fields{jr::required("additional_paths", &DovadEdAdezur::additional_paths)}; }
};

// One pack of the catalogue.
struct TandelPackDefinition {
    std::optional<LoaderPolicy> loader_policy;
    std::string display_name;
    std::string description;
    std::optional<std::vector<std::string>> inherits_from;
    std::optional<std::vector<std::string>> exclude_mods;
    std::vector<TandelModEntryDefinition> mods;  // in document order
    std::vector<std::string> assets;
    bool is_experimental = false;
    PackListing listing;
    std::optional<DovadEdAdezur> dovaded_adezur;

    bool operator==(const TandelPackDefinition&) const = default;
    static constexpr std::string_view json_name = "TandelPackDefinition";
    static constexpr auto json_fields() {
        using P = TandelPackDefinition;
        return jr::Fields{jr::required("displayName", &P::display_name),
                          jr::required("description", &P::description),
                          jr::optional("inheritsFrom", &P::inherits_from),
                          jr::optional("excludeMods", &P::exclude_mods),
                          jr::optional("mods", &P::mods, jr::NotNullable),
                          jr::optional("assets", &P::assets, jr::NotNullable),
                          jr::optional("isExperimental", &P::is_experimental, jr::NotNullable),
                          jr::optional("listing", &P::listing, jr::NotNullable),
                          jr::optional("loaderPolicy", &P::loader_policy),
                          jr::optional("dovadedAdezur", &P::dovaded_adezur)};
    }
};

// The whole catalogue: pack id -> pack, and the Maven repositories that "maven" sources name.
struct TandelModpacksConfig {
    std::map<std::string, TandelPackDefinition> packs;
    std::map<std::string, std::string> repositories;  // name -> base URL

    bool operator==(const TandelModpacksConfig&) const = default;
    static constexpr std::string_view json_name = "TandelModpacksConfig";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("packs", &TandelModpacksConfig::packs),
                          jr::optional("repositories", &TandelModpacksConfig::repositories, jr::NotNullable)};
    }

    // The complete definition of the pack `pack_id`: its own values with the mods of its whole
    // inheritance chain (parents in order, then its own, less exclusions) and the merged loader
    // policy. Other "Pack ID '<id>' not found" or a circular-inheritance error; one error line.
    Result<TandelPackDefinition> get_resolved_pack_definition(std::string_view pack_id) const;

    // The mods of `pack_id` with everything it inherits. `chain` holds the packs being resolved
    // above it (a pack met again on its own path is a cycle); it is left as given on success.
    Result<std::vector<TandelModEntryDefinition>> resolve_pack_mods(std::string_view pack_id,
                                                                    std::set<std::string>& chain) const;
    // The loader policy of `pack_id` merged over its parents' (later parents and the pack's own
    // win); none when no pack of the chain has one. Logs nothing.
    Result<std::optional<LoaderPolicy>> resolve_loader_policy_for_pack(std::string_view pack_id,
                                                                       std::set<std::string>& chain) const;
    // Sets every rule of `overlay` into `base`, each spec replaced whole.
    static void merge_loader_policy(LoaderPolicy& base, const LoaderPolicy& overlay);
};

// The file name under which a mod version is stored: the target's "filename", else
// "<slug or artifact>-<identifier>.jar"; Other for a URL mod without a name. The name comes
// from a downloaded catalogue and is joined to "mods" and "mod_cache" by every caller, so it
// is answered only when it is one safe file-name component (else safe_file_component's error).
Result<std::string> get_tandel_pack_mod_filename(const TandelModSourceDefinition& source,
                                                 const CompatibilityTarget& target, std::string_view mod_id);

// Where a curated mod's file for one compatibility target comes from: the target's source
// when it names one and the entry's own source is modrinth or maven; a url entry keeps its own.
const TandelModSourceDefinition& effective_mod_source(const TandelModSourceDefinition& entry_source,
                                                      const CompatibilityTarget& target);

// The mod cache key of a curated mod's file for one compatibility target (`source` as
// effective_mod_source gives it): the file name, no SHA-1 (the catalogue names none), and a
// source text that names where the bytes come from: the address of a url source,
// "maven:<repository>:<group>:<artifact>:<version>", "modrinth:<slug>:<version>".
Result<utils::mod_cache::ModCacheKey> get_tandel_pack_mod_cache_key(const TandelModSourceDefinition& source,
                                                                    const CompatibilityTarget& target,
                                                                    std::string_view mod_id);

// The path of a curated mod's file in the shared mod cache for a game version and loader.
Result<std::filesystem::path> get_tandel_mod_cache_path(const TandelModEntryDefinition& entry,
                                                        std::string_view game_version, std::string_view loader);

}  // namespace integrations::tandel_packs
