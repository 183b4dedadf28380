#pragma once
// The final mod list of a launch and its delivery to the loader.
//
// Four sources compete for one place per canonical key, later ones winning: the curated
// pack's mods, the sync packs' mods, the profile's own mods, then local jars (custom_mods,
// --mods jars, sync-pack jars, keyed "local:<file name>"). Pack and profile mods count only
// when their file lies in the mod cache (at its key's path); nothing is downloaded here. What was decided for
// each pack and profile mod goes into a ModResolutionReport.
//
// Fabric reads the final list from a meta file named by "-Dfabric.addMods=@<file>"; Forge and
// NeoForge read theirs through the maker's loader jar ("-Dtdx.addMods=@<file>").

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/tandel_packs.hpp"
#include "state/content/mod_resolver.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/content/profile_utils.hpp"
#include "utils/mod_cache.hpp"

namespace minecraft::downloads::mod_resolver {

using state::mod_resolver::ModOutcome;
using state::mod_resolver::ModResolutionReport;
using state::mod_resolver::ModResolutionStatus;

// One jar of the final list.
struct TargetMod {
    std::string mod_id;    // the canonical key
    std::string filename;  // name in the mod cache, and of a copy in the mods folder
    std::filesystem::path cache_path;  // the jar to load
    std::optional<std::string> sha1;   // the profile source's, for Modrinth and CurseForge mods

    bool operator==(const TargetMod&) const = default;
};

// The final list keyed by canonical key; inserting a present key replaces its entry in place,
// so the list keeps the order in which keys first appeared.
class FinalModMap {
public:
    bool contains(const std::string& key) const { return index_.contains(key); }
    const TargetMod* find(const std::string& key) const;
    // True when the key was present (and its entry replaced).
    bool insert(TargetMod mod);
    const std::vector<TargetMod>& list() const { return mods_; }
    std::vector<TargetMod> take() && { return std::move(mods_); }

private:
    std::vector<TargetMod> mods_;
    std::unordered_map<std::string, std::size_t> index_;
};

struct ResolvedMods {
    std::vector<TargetMod> mods;
    ModResolutionReport report;
};

// `loader` is the run's loader name ("vanilla", "forge", "fabric", "quilt", "neoforge");
// `pack_config` is the catalogue copy (none without a selected pack). Never fails on a mod:
// every problem is logged and recorded in the report.
Result<ResolvedMods> resolve_target_mods(const state::profile_state::Profile& profile,
                                         const std::vector<state::profile_state::Mod>& sync_pack_mods,
                                         std::string_view game_version, std::string_view loader,
                                         const std::filesystem::path& mod_cache,
                                         const std::optional<integrations::tandel_packs::TandelModpacksConfig>& pack_config,
                                         const std::vector<state::profile_utils::CustomModInfo>& custom_mods);

// "included" when the cache holds the file of `cache_key` (utils::mod_cache::holds; then put
// into `map` under `key`), else "missing_from_cache" ("filename_unresolved" for a key with no
// place in the cache).
ModResolutionStatus try_add_mod_to_final_list(const std::string& key, const utils::mod_cache::ModCacheKey& cache_key,
                                              const std::filesystem::path& mod_cache, FinalModMap& map,
                                              std::string_view kind);

// ---- add-mods meta files ----

// "<meta>/runtime/tdx_forge_mods_<profile id>_<game version>.txt": every cache_path in list
// order, duplicates kept. Gives the file's path.
Result<std::filesystem::path> build_forge_add_mods_meta(const std::filesystem::path& meta_dir,
                                                        const base::Uuid& profile_id, std::string_view game_version,
                                                        const std::vector<TargetMod>& mods);
// "<meta>/runtime/tdx_fabric_mods_<profile id>_<game version>.txt": the cache paths, then the
// loose jars, a line equal to an earlier one left out.
Result<std::filesystem::path> create_fabric_add_mods_meta(const std::filesystem::path& meta_dir,
                                                          std::string_view game_version,
                                                          const std::vector<TargetMod>& mods,
                                                          const std::vector<std::filesystem::path>& loose_jars,
                                                          const base::Uuid& profile_id);
// "-Dfabric.addMods=@<meta file>"
std::string build_fabric_add_mods_arg(const std::filesystem::path& meta_file);
// "-Dtdx.addMods=@<meta file>"
std::string build_forge_add_mods_arg(const std::filesystem::path& meta_file);
// A path as a meta-file line or argument: lossy UTF-8, backslashes turned into slashes.
std::string meta_path_text(const std::filesystem::path& path);

inline constexpr std::string_view kForgeCoreModsArg = "-Dfml.coreMods.load=org.tandel.forgeloader.forge.ForgeModLoader";

}  // namespace minecraft::downloads::mod_resolver
