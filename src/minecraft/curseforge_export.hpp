#pragma once
// A profile written out as a CurseForge modpack zip: "manifest.json" names the loader, the game
// version and the CurseForge project and file of every mod CurseForge can deliver,
// "modlist.html" links those projects, and "overrides/" carries the chosen profile files and
// the jars of every mod that could not be tied to a CurseForge file.
//
// A mod is tied by its stored CurseForge ids, else by the fingerprint of its local jar matched
// on CurseForge. At most 500 jars are fingerprinted (in requests of 200), none larger than
// 200 MiB, and never more at once than the State's I/O semaphore allows. No lookup failure
// fails an export: the affected mods travel as overrides instead.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "integrations/curseforge_manifest.hpp"
#include "state/profiles/profile_state.hpp"

namespace state {
class State;
}

namespace minecraft::curseforge_export {

// Candidates beyond this many are bundled without a fingerprint.
inline constexpr std::size_t kMaxFingerprintCandidates = 500;
// Fingerprints per lookup request.
inline constexpr std::size_t kFingerprintChunk = 200;
// Jars above this size are bundled without being read.
inline constexpr std::uintmax_t kMaxFingerprintBytes = 209'715'200;

// One mod of the manifest.
struct IndexEntry {
    std::string file_name;
    std::optional<std::string> display_name;
    std::uint32_t project_id = 0;
    std::uint32_t file_id = 0;

    bool operator==(const IndexEntry&) const = default;
};

// A mod whose jar is to be identified by its fingerprint.
struct FingerprintCandidate {
    std::string file_name;
    std::optional<std::string> display_name;
};

// What the manifest delivers and what travels inside the archive.
struct IndexEntries {
    std::vector<IndexEntry> entries;     // one per project, stored ids first, then fingerprint matches
    std::vector<std::string> overrides;  // jar file names to bundle, in order
    std::set<std::string> provided;      // jar names the manifest delivers (kept out of the overrides)
};

// The loader entry of the manifest: none for vanilla, else "<loader>-<version>" (NeoForge on
// 1.20.1 as "neoforge-1.20.1-<version>"), primary. Quilt is warned about and exported.
Result<std::vector<integrations::curseforge::CurseForgeModLoader>> build_mod_loaders(
    const state::State& state, const state::profile_state::Profile& profile);

// Walks the enabled mods: stored CurseForge ids become entries, embedded mods are left out, the
// others are fingerprinted; then one entry per project is kept.
IndexEntries build_index_entries(const state::State& state, const state::profile_state::Profile& profile,
                                 const std::filesystem::path& instance_dir);

// Fingerprints the candidates' jars in chunks and matches each chunk with one request; matches
// are appended to `entries`, everything else (jar missing, unreadable or too large, no match,
// failed lookup) to `overrides`, in candidate order.
void resolve_candidates_via_fingerprint(const state::State& state, const state::profile_state::Profile& profile,
                                        const std::filesystem::path& instance_dir,
                                        const std::vector<FingerprintCandidate>& candidates,
                                        std::vector<IndexEntry>& entries, std::vector<std::string>& overrides);

// "manifest.json", pretty-printed with two spaces; no "author", no "description" without one.
Result<std::string> build_manifest(const state::profile_state::Profile& profile,
                                   std::vector<integrations::curseforge::CurseForgeModLoader> loaders,
                                   const std::vector<IndexEntry>& entries);

// "modlist.html": one link per entry to its project page, the text HTML-escaped.
std::string build_modlist(const std::vector<IndexEntry>& entries);

// The whole export of the profile to `output`; answers `output`.
Result<std::filesystem::path> export_profile_to_curseforge(
    const state::State& state, const base::Uuid& profile_id, const std::filesystem::path& output,
    const std::optional<std::vector<std::filesystem::path>>& include_files);
// The same on the launcher's State, as the export command calls its writers.
Result<std::filesystem::path> export_profile_to_curseforge(
    const base::Uuid& profile_id, const std::filesystem::path& output,
    const std::optional<std::vector<std::filesystem::path>>& include_files);

}  // namespace minecraft::curseforge_export
