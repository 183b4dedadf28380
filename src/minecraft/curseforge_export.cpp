/*
 * Turns a profile into a CurseForge pack: a manifest that names mods by project and file id, an
 * HTML mod list, and bundled override files. Mods that already record usable ids go straight into
 * the index; the others are hashed and looked up by fingerprint, and those without a match are
 * bundled. Hashing reads jars from disk, so missing ones have to be fetched before the index is
 * built. The finished index then feeds the manifest, the mod list and the collection of files for
 * the archive.
 */
#include "minecraft/curseforge_export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <span>
#include <system_error>
#include <unordered_set>

#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "minecraft/export_utils.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/decimal.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/utf8_utils.hpp"
#include "utils/runtime.hpp"

namespace minecraft::curseforge_export {

namespace fs = std::filesystem;
namespace cf = integrations::curseforge;
namespace eu = minecraft::export_utils;
using state::profile_state::ModLoader;
using state::profile_state::ModSource;
using state::profile_state::Profile;

namespace {

constexpr std::string_view kTarget = "minecraft::curseforge_export";

// A fingerprinted jar of one candidate.
struct Fingerprinted {
    std::uint64_t fingerprint = 0;
    std::size_t candidate = 0;  // index into the chunk
};

// The fingerprint of a located jar, read under one permit of the I/O semaphore; none when the
// semaphore is closed, the file is unreadable or larger than the cap, or hashing fails.
std::optional<std::uint64_t> fingerprint_of(const fs::path& jar) {
    std::error_code ec;
    // The error_code overload turns a missing file into "none" instead of an exception, and
    // checking the size first means an oversized jar is never hashed.
    const auto size = fs::file_size(jar, ec);
    if (ec || size > kMaxFingerprintBytes) return std::nullopt;
    auto print = utils::hash_utils::calculate_curseforge_fingerprint(jar);
    if (!print) return std::nullopt;
    return static_cast<std::uint64_t>(*print);
}

// The jobs of one chunk: each located jar is read on the blocking pool once a permit is held,
// so no more jars are open at once than the semaphore allows. Answers per candidate, in order.
std::vector<std::optional<std::uint64_t>> fingerprint_chunk(const state::State& state, const Profile& profile,
                                                            const fs::path& instance_dir,
                                                            std::span<const FingerprintCandidate> chunk) {
    // One slot per candidate, empty at first. A slot stays empty when the jar is not found, no
    // permit is given or the job fails, and the caller bundles such a mod.
    std::vector<std::optional<std::uint64_t>> out(chunk.size());
    std::vector<std::pair<std::size_t, utils::Task<std::optional<std::uint64_t>>>> jobs;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        auto jar = eu::locate_mod_jar(profile, instance_dir, chunk[i].file_name);
        if (!jar) continue;
        // Taken before the job is queued, not inside it, so a job on the blocking pool never has
        // to wait for a permit itself.
        auto permit = state.io_semaphore->acquire();
        if (!permit) continue;
        auto held = std::make_shared<utils::SemaphorePermit>(std::move(*permit));
        jobs.emplace_back(i, utils::Runtime::global().spawn_blocking([jar = std::move(*jar), held]() mutable {
            auto print = fingerprint_of(jar);
            // Returns the permit as soon as the hash is done, without waiting for the closure to
            // be destroyed.
            held.reset();
            return print;
        }));
    }
    // Every job is joined before returning. The saved index puts each result in its candidate's
    // slot, even when earlier candidates were skipped and started no job.
    for (auto& [i, job] : jobs)
        if (auto r = job.join()) out[i] = *r;
    return out;
}

// The CurseForge project and file a mod records, when both are numbers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> stored_ids(const state::profile_state::Mod& mod) {
    const auto* stored = std::get_if<ModSource::CurseForge>(&mod.source.value);
    if (!stored) return std::nullopt;
    const auto project = utils::parse_u32(stored->project_id);
    const auto file = utils::parse_u32(stored->file_id);
    // One id alone cannot name a file, so a half-readable pair counts as no ids. The export's
    // download filter uses the same test, which keeps both decisions in step.
    if (!project || !file) return std::nullopt;
    return std::pair{*project, *file};
}

}  // namespace

// Gives an empty list for Vanilla, before any version lookup that could fail, and otherwise
// exactly one loader.
Result<std::vector<cf::CurseForgeModLoader>> build_mod_loaders(const state::State& state, const Profile& profile) {
    if (profile.loader == ModLoader::Vanilla) return std::vector<cf::CurseForgeModLoader>{};
    if (profile.loader == ModLoader::Quilt)
        LOG_WARN(kTarget, "Exporting a Quilt profile as a CurseForge pack - the CurseForge app cannot install Quilt");
    const std::string version = TRY(eu::resolve_export_loader_version(state, profile, "a CurseForge pack"));
    // NeoForge on 1.20.1 carries the game version in its id: loader version 47.1.79 gives
    // "neoforge-1.20.1-47.1.79". Other combinations are just loader name, dash, version.
    const std::string id = profile.loader == ModLoader::NeoForge && profile.game_version == "1.20.1"
                               ? "neoforge-1.20.1-" + version
                               : fmt::format("{}-{}", state::profile_state::as_str(profile.loader), version);
    return std::vector<cf::CurseForgeModLoader>{{id, true}};
}

// Places each candidate in exactly one of the two lists, appending to what they already hold. Work
// goes chunk by chunk, with at most one lookup per chunk: with a chunk size of 100, 250 candidates
// would be handled as 100, 100 and 50.
void resolve_candidates_via_fingerprint(const state::State& state, const Profile& profile,
                                        const fs::path& instance_dir,
                                        const std::vector<FingerprintCandidate>& candidates,
                                        std::vector<IndexEntry>& entries, std::vector<std::string>& overrides) {
    for (std::size_t start = 0; start < candidates.size(); start += kFingerprintChunk) {
        const std::span<const FingerprintCandidate> chunk(candidates.data() + start,
                                                          std::min(kFingerprintChunk, candidates.size() - start));
        const auto prints = fingerprint_chunk(state, profile, instance_dir, chunk);

        std::vector<Fingerprinted> printed;
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // Keeps the position within the chunk, because jars without a fingerprint drop out
            // here and the indexes of the two lists no longer line up.
            if (prints[i]) printed.push_back({*prints[i], i});
            else overrides.push_back(chunk[i].file_name);
        }
        // With nothing hashed there is nothing to ask, so the lookup is skipped for this chunk
        // only.
        if (printed.empty()) continue;

        std::vector<std::uint64_t> asked;
        asked.reserve(printed.size());
        for (const auto& p : printed) asked.push_back(p.fingerprint);
        auto matches = cf::fingerprint_matches(asked);
        if (!matches) {
            LOG_WARN(kTarget, "CurseForge fingerprint lookup failed ({}), bundling the remaining mods",
                     matches.error().message());
            // This chunk's unhashed jars were added to the overrides above, so only the hashed
            // ones are added here. Later chunks are bundled without being hashed, while matches
            // from earlier chunks stay in the entries.
            for (const auto& p : printed) overrides.push_back(chunk[p.candidate].file_name);
            for (std::size_t rest = start + chunk.size(); rest < candidates.size(); ++rest)
                overrides.push_back(candidates[rest].file_name);
            return;
        }
        for (const auto& p : printed) {
            const auto& c = chunk[p.candidate];
            // Identical jars share a fingerprint and so find the same match; the repeated project
            // is dropped later in build_index_entries.
            if (auto hit = matches->find(p.fingerprint); hit != matches->end())
                entries.push_back({c.file_name, c.display_name, hit->second.first, hit->second.second});
            else
                overrides.push_back(c.file_name);
        }
    }
}

// Sorts the profile's mods into manifest entries and overrides. Disabled mods, mods without a file
// name and embedded ones are skipped and appear in neither list.
IndexEntries build_index_entries(const state::State& state, const Profile& profile, const fs::path& instance_dir) {
    IndexEntries out;
    std::vector<FingerprintCandidate> candidates;
    for (const auto& mod : profile.mods) {
        if (!mod.enabled) continue;
        auto name = eu::mod_file_name(mod);
        if (!name) continue;
        if (std::holds_alternative<ModSource::Embedded>(mod.source.value)) continue;
        if (std::holds_alternative<ModSource::CurseForge>(mod.source.value)) {
            // Stored ids are taken as they are: the jar is neither hashed nor needed on disk for
            // this.
            if (const auto ids = stored_ids(mod)) {
                out.entries.push_back({*name, mod.display_name, ids->first, ids->second});
            } else {
                LOG_WARN(kTarget, "CurseForge mod '{}' has unparseable ids, bundling it instead", *name);
                out.overrides.push_back(*name);
            }
            continue;
        }
        candidates.push_back({*name, mod.display_name});
    }

    if (candidates.size() > kMaxFingerprintCandidates) {
        LOG_WARN(kTarget, "Only fingerprinting the first {} of {} mods, the rest is bundled", kMaxFingerprintCandidates,
                 candidates.size());
        // The tail beyond the cap must be moved to the overrides before the resize, or those mods
        // would vanish from the export.
        for (std::size_t i = kMaxFingerprintCandidates; i < candidates.size(); ++i)
            out.overrides.push_back(candidates[i].file_name);
        candidates.resize(kMaxFingerprintCandidates);
    }
    resolve_candidates_via_fingerprint(state, profile, instance_dir, candidates, out.entries, out.overrides);

    // Every entry's jar is delivered by CurseForge, a dropped duplicate's too: it is neither
    // listed twice nor bundled.
    for (const auto& e : out.entries) out.provided.insert(e.file_name);
    // A file name that is in both lists counts as bundled, so it must not stay marked as delivered
    // by CurseForge.
    for (const auto& name : out.overrides) out.provided.erase(name);

    std::unordered_set<std::uint32_t> projects;
    std::vector<IndexEntry> kept;
    for (auto& e : out.entries) {
        // The first entry of a project wins. Entries with stored ids were added before the
        // fingerprint matches, so they take precedence: if a mod records project 10 and another
        // jar is matched to project 10, the matched one is dropped.
        if (!projects.insert(e.project_id).second) {
            LOG_WARN(kTarget, "Dropping duplicate CurseForge project {} ({})", e.project_id, e.file_name);
            continue;
        }
        // Moves the strings out of the old list, which is why the provided names were gathered
        // before this loop.
        kept.push_back(std::move(e));
    }
    out.entries = std::move(kept);
    LOG_INFO(kTarget, "CurseForge export: {} mods in the manifest, {} bundled as overrides", out.entries.size(),
             out.overrides.size());
    return out;
}

// Expects entries that are already free of duplicate projects; it writes them in the given order
// without checking.
Result<std::string> build_manifest(const Profile& profile, std::vector<cf::CurseForgeModLoader> loaders,
                                   const std::vector<IndexEntry>& entries) {
    cf::CurseForgeManifest m;
    m.minecraft.version = profile.game_version;
    m.minecraft.modLoaders = std::move(loaders);
    m.manifestType = "minecraftModpack";
    m.manifestVersion = 1;
    m.name = profile.name;
    m.version = "1.0.0";
    m.description = profile.description;
    for (const auto& e : entries) m.files.push_back({e.project_id, e.file_id, true});
    // Names the folder inside the archive whose files are copied into the instance on install.
    m.overrides = "overrides";
    return jr::try_to_text(m, true);
}

std::string build_modlist(const std::vector<IndexEntry>& entries) {
    const std::string site = utils::Endpoints::get("curseforge_web");
    std::string out = "<ul>\n";
    for (const auto& e : entries) {
        out += fmt::format("<li><a href=\"{}/projects/{}\">", site, e.project_id);
        // Display names are free text, so characters with a meaning in HTML are escaped; otherwise
        // a name could break the link around it. Without a display name the file name is shown.
        // Other bytes pass through, which keeps UTF-8 intact.
        for (const char c : e.display_name.value_or(e.file_name)) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&#39;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                default: out.push_back(c);
            }
        }
        out += "</a></li>\n";
    }
    out += "</ul>\n";
    return out;
}

// Any failing step ends the export with its error, and the archive is written last, so earlier
// failures happen before the archive step touches the output path.
Result<fs::path> export_profile_to_curseforge(const state::State& state, const base::Uuid& profile_id,
                                              const fs::path& output,
                                              const std::optional<std::vector<fs::path>>& include_files) {
    LOG_INFO(kTarget, "Exporting profile {} to CurseForge zip", profile_id.to_string());
    const Profile profile = TRY(state.profile_manager->get_profile(profile_id));
    const fs::path instance_dir = TRY(state.profile_manager->get_profile_instance_path(profile_id));

    // Resolved before any download, so an unknown loader version fails early.
    auto loaders = TRY(build_mod_loaders(state, profile));
    // A mod with its CurseForge ids is named by them; every other jar is fingerprinted or
    // carried, so a jar that is not on disk yet is fetched first.
    eu::fetch_missing_mod_jars(state, profile, instance_dir,
                               [](const state::profile_state::Mod& m, const std::string&) { return !stored_ids(m); });
    const IndexEntries index = build_index_entries(state, profile, instance_dir);
    std::string manifest = TRY(build_manifest(profile, std::move(loaders), index.entries));
    std::string modlist = build_modlist(index.entries);

    // Filled while the files are collected and handed on to the archive step, so the two calls
    // must keep this order.
    std::size_t left_out = 0;
    const auto files = TRY(
        eu::collect_export_entries(instance_dir, index.overrides, include_files, profile, index.provided, &left_out));
    TRY(eu::write_export_archive(files, {{"manifest.json", std::move(manifest)}, {"modlist.html", std::move(modlist)}},
                                 state, output, profile_id, left_out));
    LOG_INFO(kTarget, "Successfully exported profile to: {}", utils::path_text(output));
    return output;
}

Result<fs::path> export_profile_to_curseforge(const base::Uuid& profile_id, const fs::path& output,
                                              const std::optional<std::vector<fs::path>>& include_files) {
    // Dereferences the global State directly, so it must exist before this overload is called.
    return export_profile_to_curseforge(*state::State::get(), profile_id, output, include_files);
}

}  // namespace minecraft::curseforge_export
