/*
 * Turns a stored profile into a Modrinth pack archive. export_profile_to_mrpack drives the work:
 * it loads the profile, fills the index header and dependencies, then lets build_index_files
 * divide the enabled mods between index entries and bundled jars. Jars are fetched in two rounds
 * around that split, first those that must be hashed or carried in any case, then those the lookup
 * could not place. The collected entries and the index text are written to the archive last.
 */
#include "commands/mrpack_export.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "error/try.hpp"
#include "integrations/modrinth/api.hpp"
#include "minecraft/export_utils.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/hash_utils.hpp"
#include "utils/json_record.hpp"
#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::mrpack_export {

namespace fs = std::filesystem;
namespace ex = minecraft::export_utils;
namespace ps = state::profile_state;
namespace mr = integrations::mrpack;

namespace {

constexpr const char* kTarget = "integrations::mrpack_export";

// Vanilla has no key of its own, so build_dependencies then writes only the "minecraft" entry and
// resolves no loader version.
std::optional<std::string_view> dependency_key(ps::ModLoader loader) {
    switch (loader) {
    case ps::ModLoader::Forge: return "forge";
    case ps::ModLoader::Fabric: return "fabric-loader";
    case ps::ModLoader::Quilt: return "quilt-loader";
    case ps::ModLoader::NeoForge: return "neoforge";
    case ps::ModLoader::Vanilla: break;
    }
    return std::nullopt;
}

// A mod waiting for the hash lookup: the SHA-1 to ask for, and the jar name it takes in the index
// or among the overrides.
struct Candidate {
    std::string sha1;
    std::string file_name;
};

// The SHA-1 a Modrinth mod records, by which the index names it without its jar.
std::optional<std::string> recorded_sha1(const ps::Mod& mod) {
    const auto* modrinth = std::get_if<ps::ModSource::Modrinth>(&mod.source.value);
    // A blank hash counts as none, which sends the mod's jar to be fetched and hashed. Lower case
    // matters because build_index_files later finds the hash by exact text.
    if (!modrinth || !modrinth->file_hash_sha1 || utils::trim_space(*modrinth->file_hash_sha1).empty()) return std::nullopt;
    return utils::ascii_lowercase(*modrinth->file_hash_sha1);
}

}  // namespace

Result<std::map<std::string, std::string>> build_dependencies(const state::State& state, const ps::Profile& profile) {
    std::map<std::string, std::string> deps{{"minecraft", profile.game_version}};
    if (const auto key = dependency_key(profile.loader))
        deps.emplace(std::string(*key), TRY(ex::resolve_export_loader_version(state, profile, ".mrpack")));
    return deps;
}

IndexFiles build_index_files(const ps::Profile& profile, const fs::path& instance_dir) {
    IndexFiles out;
    std::vector<Candidate> candidates;
    for (const auto& mod : profile.mods) {
        if (!mod.enabled) continue;
        auto name = ex::mod_file_name(mod);
        if (!name) continue;
        const auto* modrinth = std::get_if<ps::ModSource::Modrinth>(&mod.source.value);
        if (!modrinth) {
            out.overrides.push_back(std::move(*name));
            continue;
        }
        std::optional<std::string> sha1 = recorded_sha1(mod);
        // The jar is read only when no hash is recorded; with one, the search is skipped and the
        // file may be absent. When neither way gives a hash, the mod falls through to the
        // overrides.
        if (const auto jar = sha1 ? std::nullopt : ex::locate_mod_jar(profile, instance_dir, *name))
            if (auto hashed = utils::hash_utils::calculate_sha1(*jar)) sha1 = utils::ascii_lowercase(*hashed);
        if (sha1) candidates.push_back({std::move(*sha1), std::move(*name)});
        else out.overrides.push_back(std::move(*name));
    }
    if (candidates.empty()) return out;

    std::vector<std::string> hashes;
    for (const auto& c : candidates) hashes.push_back(c.sha1);
    auto found = integrations::modrinth::get_versions_by_hashes(hashes, "sha1");
    // The lookup is one batch, so its failure moves all candidates at once. The export still goes
    // on, with no index downloads and every enabled, named mod bundled.
    if (!found) {
        LOG_WARN(kTarget, "Modrinth lookup failed ({}), bundling all Modrinth mods as overrides instead",
                 found.error().message());
        for (auto& c : candidates) out.overrides.push_back(std::move(c.file_name));
        return out;
    }
    for (auto& c : candidates) {
        const integrations::modrinth::ModrinthFile* file = nullptr;
        // A version without files is treated like an unknown hash, which also keeps front() below
        // from being called on an empty list.
        if (const auto it = found->find(c.sha1); it != found->end() && !it->second.files.empty()) {
            const auto& files = it->second.files;
            const auto primary = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.primary; });
            file = primary != files.end() ? &*primary : &files.front();
        }
        if (file && file->hashes.sha1 && file->hashes.sha512) {
            mr::ModrinthIndexFile entry;
            // The profile's own jar name is written, not the name Modrinth gives the file, so a
            // renamed jar keeps its name in the pack.
            entry.path = "mods/" + c.file_name;
            entry.hashes = {{"sha1", *file->hashes.sha1}, {"sha512", *file->hashes.sha512}};
            entry.env = std::map<std::string, std::string>{{"client", "required"}, {"server", "required"}};
            entry.downloads = {file->url};
            entry.fileSize = file->size;
            out.files.push_back(std::move(entry));
        } else {
            LOG_WARN(kTarget, "No Modrinth version with both sha1 and sha512 for '{}', bundling it as an override",
                     c.file_name);
            out.overrides.push_back(std::move(c.file_name));
        }
    }
    LOG_INFO(kTarget, "mrpack export: {} mods as index downloads, {} bundled as overrides", out.files.size(),
             out.overrides.size());
    return out;
}

Result<fs::path> export_profile_to_mrpack(const base::Uuid& profile_id, const fs::path& path,
                                          const std::optional<std::vector<fs::path>>& include_files) {
    LOG_INFO(kTarget, "Exporting profile {} to .mrpack", profile_id.to_string());
    const auto source = TRY(ex::load_export_source(profile_id));
    const ps::Profile& profile = source.profile;
    const fs::path& instance = source.instance_dir;

    mr::ModrinthIndex index;
    index.formatVersion = 1;
    index.game = "minecraft";
    index.versionId = "1.0.0";
    index.name = profile.name;
    index.summary = profile.description;
    index.dependencies = TRY(build_dependencies(*source.state, profile));
    // Modrinth mods with a recorded SHA-1 are named by it and need no jar unless the lookup
    // bundles them; every other mod's jar is hashed or carried, so it is fetched first.
    ex::fetch_missing_mod_jars(*source.state, profile, instance,
                               [](const ps::Mod& m, const std::string&) { return !recorded_sha1(m); });
    IndexFiles built = build_index_files(profile, instance);
    index.files = std::move(built.files);
    // These are the names of all mods that travel as jars. The filter below picks from them the
    // ones with a recorded SHA-1, which the first round left out and whose jars may still be
    // missing.
    const std::set<std::string> bundled(built.overrides.begin(), built.overrides.end());
    ex::fetch_missing_mod_jars(*source.state, profile, instance, [&](const ps::Mod& m, const std::string& name) {
        return recorded_sha1(m) && bundled.contains(name);
    });

    std::set<std::string> provided;
    // Keeps the part after the last slash: in "mods/a.jar" the slash is at 4, so substr(5) gives
    // "a.jar".
    for (const auto& f : index.files) provided.insert(f.path.substr(f.path.rfind('/') + 1));
    std::size_t left_out = 0;
    const auto entries =
        TRY(ex::collect_export_entries(instance, built.overrides, include_files, profile, provided, &left_out));

    std::string document = TRY(utils::json_record::try_to_text(index, true));
    TRY(ex::write_export_archive(entries, {{"modrinth.index.json", std::move(document)}}, *source.state, path,
                                 profile_id, left_out));
    LOG_INFO(kTarget, "Successfully exported profile to: {}", utils::path_text(path));
    return path;
}

}  // namespace commands::mrpack_export
