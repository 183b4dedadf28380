#pragma once
// Which platform project, version and file a local jar is: first on Modrinth by its SHA-1,
// then on CurseForge by its fingerprint, each identified jar turned into a profile mod entry
// that points at its platform source and carries its project's title as display name.
//
// Nothing here fails: an unreadable file, a failed batch or a bad id leaves a jar
// unidentified or a title missing, logged once with its cause (target
// "integrations::mod_lookup"). Platform requests of one call go one at a time, in chunks of
// at most 200 with repeats removed; file reads run at most 8 at a time per kind of digest.
//
// `ResolvedBySha1` remembers identifications and misses by SHA-1 for the life of the
// process. The State holds the one instance (`State::resolved_by_sha1`); callers hand it
// down, tests make their own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/curseforge_records.hpp"
#include "integrations/modrinth/records.hpp"
#include "state/profiles/profile_state.hpp"

namespace state::mod_lookup {

inline constexpr std::string_view kLogTarget = "integrations::mod_lookup";
// Ids or hashes per platform request.
inline constexpr std::size_t kLookupChunk = 200;
// Files read at once by one call, for SHA-1s and again for fingerprints.
inline constexpr std::size_t kReadPermits = 8;

using profile_state::Mod;

// The result for one jar.
struct JarIdentity {
    std::filesystem::path path;
    std::optional<std::string> sha1;          // 40 lower-case hex digits; none when hashing failed
    std::optional<std::uint64_t> fingerprint;  // none until computed, and when computing failed
    std::optional<Mod> identified_mod;         // none while unidentified

    // The file name (lossily as text) when the path has one, else the whole path: for log lines.
    std::string label() const;
};

// SHA-1 -> remembered identification (a Mod) or remembered miss (none). Concurrent: reads
// and stores lock one shard only while the entry is copied. Never persisted, never expires.
class ResolvedBySha1 {
public:
    // The remembered answer: none when the SHA-1 was never stored, else the Mod or a miss.
    std::optional<std::optional<Mod>> find(const std::string& sha1) const;
    // Stores or replaces the entry.
    void store(const std::string& sha1, std::optional<Mod> mod);
    std::size_t size() const;

private:
    struct Shard {
        mutable std::shared_mutex mu;
        std::unordered_map<std::string, std::optional<Mod>> entries;
    };
    Shard& shard_of(const std::string& sha1) const;
    mutable std::array<Shard, 16> shards_;
};

// How the files are read: the SHA-1 and the CurseForge fingerprint of a path. The defaults
// are utils::hash_utils' streamed readers; a test puts a failing reader in their place.
struct FileDigests {
    std::function<Result<std::string>(const std::filesystem::path&)> sha1;
    std::function<Result<std::uint32_t>(const std::filesystem::path&)> fingerprint;

    static FileDigests standard();
};

// One JarIdentity per distinct path, in the order of the paths (a repeated path once, at its
// first place). An empty list gives an empty result without any read or request.
std::vector<JarIdentity> identify_jars(ResolvedBySha1& memo, const std::vector<std::filesystem::path>& paths,
                                       const FileDigests& digests = FileDigests::standard());
// The mod of one jar, none when unidentified.
std::optional<Mod> identify_jar(ResolvedBySha1& memo, const std::filesystem::path& path,
                                const FileDigests& digests = FileDigests::standard());
// Like identify_jars for jars whose SHA-1 the caller knows (lower-cased here); the files are
// read only for fingerprints.
std::vector<JarIdentity> identify_with_sha1(ResolvedBySha1& memo,
                                            const std::vector<std::pair<std::filesystem::path, std::string>>& pairs,
                                            const FileDigests& digests = FileDigests::standard());
// The shared core: memo, Modrinth, fingerprints, CurseForge, titles, memo update; the result
// follows `order` (each path once).
std::vector<JarIdentity> identify(ResolvedBySha1& memo, std::vector<JarIdentity> jars,
                                  const std::vector<std::filesystem::path>& order,
                                  const FileDigests& digests = FileDigests::standard());

// The steps of `identify`, on the jars still to be looked up.
// SHA-1 of every path (path and sha1 filled in), in the order of the paths.
std::vector<JarIdentity> hash_jars(const std::vector<std::filesystem::path>& paths,
                                   const FileDigests& digests = FileDigests::standard());
// Identifies jars by SHA-1 on Modrinth; false when a batch failed.
bool resolve_with_modrinth(std::vector<JarIdentity>& jars);
// Computes the fingerprint of every jar that has neither a mod nor a fingerprint.
void fingerprint_unresolved(std::vector<JarIdentity>& jars, const FileDigests& digests = FileDigests::standard());
// Identifies the remaining jars by fingerprint on CurseForge; false when a request failed.
bool resolve_with_curseforge(std::vector<JarIdentity>& jars);
// Gives every identified mod its project's title as display name, where one is known.
void apply_display_names(std::vector<JarIdentity>& jars);

// Project id text -> title; Modrinth project ids and CurseForge mod ids (decimal) share it.
using ProjectTitles = std::unordered_map<std::string, std::string>;

// Titles of Modrinth projects and CurseForge mods (the latter asked with filterPcOnly true).
ProjectTitles project_titles(const std::vector<std::string>& modrinth_ids, const std::vector<std::uint32_t>& curseforge_ids);
// project_titles of the mods' platform projects; a CurseForge id that is no u32 is left out.
ProjectTitles project_titles_for(std::span<const Mod> mods);
// The title of the mod's project, or none.
std::optional<std::string> title_for(const ProjectTitles& titles, const Mod& mod);

// Repeats removed (first kept, order kept), then cut into chunks of at most kLookupChunk.
template <class T>
std::vector<std::vector<T>> chunk_unique(const std::vector<T>& items) {
    std::vector<std::vector<T>> chunks;
    std::unordered_set<T> seen;
    for (const auto& item : items) {
        if (!seen.insert(item).second) continue;
        if (chunks.empty() || chunks.back().size() == kLookupChunk) chunks.emplace_back();
        chunks.back().push_back(item);
    }
    return chunks;
}

// The file of the version whose SHA-1 is `sha1` (any letter case); null when none is.
const integrations::modrinth::ModrinthFile* file_with_sha1(const integrations::modrinth::ModrinthVersion& version,
                                                           std::string_view sha1);

// The profile mod of a CurseForge file (fresh id; display name = the file's displayName).
Mod mod_from_curseforge_file(const integrations::curseforge::CurseForgeFile& file);

}  // namespace state::mod_lookup
