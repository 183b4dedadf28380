#pragma once
// The jars of an imported instance turned into mods a profile re-downloads from Modrinth or
// CurseForge, and jars that stay local files: first from what the other launcher declared
// (a download address only on the platform's own file host, CurseForge files fetched by id),
// then by the jars' bytes. Results are kept per game folder while its jars, their sizes and
// switches and the target game version stay the same, so a preview prepares the import.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "integrations/provenance.hpp"
#include "state/launcher_import/model.hpp"
#include "state/profiles/profile_state.hpp"

namespace state::mod_lookup {
class ResolvedBySha1;
}

namespace state::launcher_import {

// Jars discovered at most.
inline constexpr std::size_t kMaxDiscoveredJars = 5000;

struct DiscoveredJar {
    std::filesystem::path path;
    std::filesystem::path relative;  // below the game folder ("mods/x.jar", "mods/sub/x.jar")
    std::string file_name;  // on-disk name without a trailing ".disabled"
    std::uint64_t size = 0;  // 0 when unreadable
    bool enabled = true;     // false for a name ending in ".disabled"
};

struct Discovery {
    std::vector<DiscoveredJar> jars;  // sorted by file name, byte-wise
    bool truncated = false;           // 5000 or more jars
};

// The jars of game_dir/"mods" and of its direct sub-folders (but ".connector", ".index",
// ".cache", ".fabric", ".mixin.out"), each folder opened below the one before it: a link is
// never entered, "mods" itself included. Never fails.
Discovery discover_jars(const std::filesystem::path& game_dir, std::size_t limit = kMaxDiscoveredJars);

// (name without ".disabled", enabled) of a jar name ("Mod.JAR.disabled" gives "Mod.JAR",
// disabled); none for anything that is no jar.
std::optional<std::pair<std::string, bool>> strip_disabled(std::string_view name);

// The address when it is https on one of the hosts; else none.
std::optional<std::string> platform_cdn_url(const std::optional<std::string>& url, const std::vector<std::string>& hosts,
                                            std::string_view platform);

// Sets the mod's loader and, when its game versions lack the target, forces the target in.
void pin_to_profile(profile_state::Mod& mod, profile_state::ModLoader loader, std::string_view target_version);

struct ResolvedMods {
    std::vector<profile_state::Mod> identified;
    // Per identified mod: whether a platform answered for its file (backfill or hash lookup);
    // a mod taken from a declared address alone is not.
    std::vector<bool> platform_answered;
    std::vector<DiscoveredJar> local;
    std::vector<DiscoveredJar> jars;
    integrations::provenance::ProvenanceReport provenance;
    bool truncated = false;
};

// The process's resolutions by game folder (one per folder, the latest), held by the State
// (`State::import_resolutions`) and handed down.
class Resolutions {
public:
    // The resolution stored for the key when its fingerprint is this one.
    std::shared_ptr<const ResolvedMods> find(const std::string& key, const std::string& fingerprint) const;
    void store(const std::string& key, std::string fingerprint, std::shared_ptr<const ResolvedMods> mods);
    std::size_t size() const;

private:
    struct Entry {
        std::string fingerprint;
        std::shared_ptr<const ResolvedMods> mods;
    };
    mutable std::shared_mutex mu_;
    std::unordered_map<std::string, Entry> entries_;
};

// "<target>#<jars>#<bytes>#<name>:<enabled>|..." over the discovered jars.
std::string resolution_fingerprint(std::string_view target_version, const std::vector<DiscoveredJar>& jars);

// The resolution of the instance's jars for a profile of `target_version`: from `cache` when
// the folder is unchanged, else resolved (network) and stored. Never fails.
std::shared_ptr<const ResolvedMods> resolve_instance_mods(const ExternalInstance& instance, std::string_view target_version,
                                                          Resolutions& cache, mod_lookup::ResolvedBySha1& memo);

}  // namespace state::launcher_import
