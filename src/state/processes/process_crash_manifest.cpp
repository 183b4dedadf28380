// The launch metadata kept with a process record: loader, pack, profile name and picture,
// modpack origin and the crash mod manifest.

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "integrations/tandel_packs.hpp"
#include "state/processes/process_state.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/import_safety.hpp"
#include "utils/utf8_utils.hpp"

namespace state {

namespace fs = std::filesystem;
namespace mr = state::mod_resolver;
using profile_state::ImageSource;
using profile_state::Mod;
using profile_state::ModSource;
using profile_state::Profile;

namespace {

// Builds the launch metadata a process record keeps, for use when a crash is looked into.
// collect_launch_metadata calls the other builders in turn: the mod manifest, the modpack origin
// and the picture, then copies loader and name fields from the profile. The manifest joins three
// lists (the profile's own mods, curated pack mods, sync pack mods) and lays the resolver's
// outcomes over them when a report fits this launch. Pack listings come through ManifestSources,
// whose default version asks the global State at call time. A listing that fails is logged and
// leaves out its own mods, so the rest of the metadata still gets built.
constexpr std::string_view kTarget = "state::process_state";
constexpr std::string_view kLauncherTarget = "minecraft::launch::launcher";

// The variant's index picks the name, so kNames must keep the order in which ModSource declares
// its alternatives. An alternative added there needs its name at the same position here, and the
// array size raised with it.
std::string_view source_name(const ModSource& source) {
    constexpr std::array<std::string_view, 6> kNames = {"local", "url", "maven", "embedded", "modrinth", "curseforge"};
    return kNames[source.value.index()];
}

// Gives the text an id can be derived from, which is not a file name for each kind: Maven sources
// give their coordinates and embedded ones their name. The last branch takes the remaining
// alternatives, so a new one compiles only if it has a file_name.
std::optional<std::string> source_file_name(const ModSource& source) {
    return std::visit(
        [](const auto& s) -> std::optional<std::string> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ModSource::Local>) return s.file_name;
            else if constexpr (std::is_same_v<S, ModSource::Url>) return s.file_name;
            else if constexpr (std::is_same_v<S, ModSource::Maven>) return s.coordinates;
            else if constexpr (std::is_same_v<S, ModSource::Embedded>) return s.name;
            else return s.file_name;
        },
        source.value);
}

using utils::path_text;

// The mods of a resolved curated pack as the manifest reads them.
std::vector<CuratedPackMod> curated_pack_mods(const integrations::tandel_packs::TandelPackDefinition& pack) {
    std::vector<CuratedPackMod> out;
    out.reserve(pack.mods.size());
    for (const auto& mod : pack.mods) {
        CuratedPackMod line{mod.id, mod.display_name, {}};
        // Only the loader names are kept per game version; the target behind each loader is
        // dropped, since the manifest just asks whether a version and loader pair is listed.
        for (const auto& [game_version, loaders] : mod.compatibility) {
            auto& names = line.compatibility[game_version];
            for (const auto& [loader, target] : loaders) names.push_back(loader);
        }
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace

// Backslashes are turned into slashes first, so "tandelclient\temp\x" and "tandelclient/temp/x"
// both match. The test is a case-sensitive prefix test: the same folders further inside an
// absolute path do not count.
bool is_temp_profile_path(std::string_view path) {
    std::string text(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text.starts_with("tandelclient/temp/");
}

// Strips repeated ".disabled" endings first and ".jar" endings second: "sodium.jar.disabled"
// becomes "sodium.jar" and then "sodium". In the opposite order the ".jar" would still be hidden
// behind ".disabled" and stay. A name made of these endings alone gives nullopt, so callers fall
// back to another id.
std::optional<std::string> mod_file_stem(std::string_view file_name) {
    std::string_view s = file_name;
    while (s.ends_with(".disabled")) s.remove_suffix(9);
    while (s.ends_with(".jar")) s.remove_suffix(4);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

// Lays a resolver outcome over a manifest line. Without an outcome the line stays as it was; with
// one, the file name and override are replaced even if already set, while a version the line
// already has wins over the resolver's.
void apply_outcome(CrashModInfo& line, const std::optional<mr::ModOutcome>& outcome) {
    if (!outcome) return;
    line.resolution = std::string(mr::status_name(outcome->status));
    line.in_launch_set = mr::in_launch_set(outcome->status);
    line.filename = outcome->filename;
    line.overridden_by = outcome->overridden_by;
    if (!line.version) line.version = outcome->version;
}

ManifestSources default_manifest_sources() {
    ManifestSources s;
    // The curated catalogue the State holds when the manifest is built (the one the launch's
    // installation refreshed).
    s.pack_mods = [](const std::string& pack_id) -> Result<std::vector<CuratedPackMod>> {
        // State is fetched on each call instead of being captured, so the sources can be created
        // before State exists; until then a call returns an error, which the manifest logs.
        const auto st = State::try_get();
        if (!st) return Err(AppError::other("the curated pack catalogue is not available"));
        return curated_pack_mods(TRY(st->tandel_pack_manager->get_config().get_resolved_pack_definition(pack_id)));
    };
    // The sync packs' listing comes from the engine's hooks, looked up when a manifest is built.
    s.sync_pack_mods = [](const Profile& profile) -> Result<std::vector<SyncPackModListing>> {
        const auto st = State::try_get();
        // A hook that was not installed is reported as an error and not as an empty list, so the
        // log tells "no sync mods" apart from "could not ask".
        if (!st || !st->sync_hooks.pack_mods) return Err(AppError::other("sync packs are not available"));
        return st->sync_hooks.pack_mods(profile);
    };
    return s;
}

// Lines are appended in a fixed order: profile, curated pack, sync pack. Nothing is merged between
// the three, so a mod present in two of them gets two lines, told apart by source.
std::vector<CrashModInfo> build_crash_mod_manifest(const Profile& profile, const std::optional<mr::ModResolutionReport>& given,
                                                   const ManifestSources& sources) {
    const std::string loader(profile_state::as_str(profile.loader));
    // A report made for another game version or loader says nothing about this launch.
    const mr::ModResolutionReport* report = nullptr;
    // The pointer refers into the caller's optional and is used only within this call. When it
    // stays null, lines keep their default resolution fields.
    if (given && given->game_version == profile.game_version && given->loader == loader) report = &*given;

    std::vector<CrashModInfo> out;
    // 1. Profile mods.
    for (const Mod& mod : profile.mods) {
        CrashModInfo line;
        // An override of the file name beats the name from the source. The id then comes from the
        // first of these that exists: the file stem, the display name, the mod's UUID.
        const std::optional<std::string> file = mod.file_name_override ? mod.file_name_override : source_file_name(mod.source);
        std::optional<std::string> id = file ? mod_file_stem(*file) : std::nullopt;
        if (!id) id = mod.display_name;
        line.id = id ? *id : mod.id.to_string();
        line.name = mod.display_name;
        line.version = mod.version;
        line.source = std::string(source_name(mod.source));
        line.enabled = mod.enabled;
        line.tandel = false;
        // The outcome is looked up by the mod's own UUID, not by the derived line.id, which two
        // mods may share.
        if (report) apply_outcome(line, report->profile_mod(mod.id));
        out.push_back(std::move(line));
    }

    // 2. Curated-pack mods compatible with this game version and loader.
    if (const auto pack = profile.effective_tandel_pack_id()) {
        auto mods = sources.pack_mods(*pack);
        if (!mods) {
            LOG_WARN(kTarget, "[CrashManifest] Could not resolve pack '{}' for crash manifest: {}", *pack,
                     mods.error().message());
        } else {
            for (const auto& pm : *mods) {
                // Both the game version and the loader must match exactly as text; a mod listed
                // for "1.21" is left out of a "1.21.1" launch.
                const auto version = pm.compatibility.find(profile.game_version);
                if (version == pm.compatibility.end()) continue;
                if (std::find(version->second.begin(), version->second.end(), loader) == version->second.end()) continue;
                CrashModInfo line;
                line.id = pm.id;
                line.name = pm.name;
                line.source = "tandel";
                line.tandel = true;
                // The key carries pack, mod, game version and loader, so switching a mod off for
                // one version or loader leaves it enabled for the others.
                const profile_state::TandelModIdentifier key{*pack, pm.id, profile.game_version, profile.loader};
                line.enabled = !profile.disabled_tandel_mods_detailed.contains(key);
                if (report) {
                    // When the pack as a whole failed to resolve, each of its mods is marked
                    // PackResolveFailed instead of being looked up one by one, so the manifest
                    // shows the shared cause.
                    if (report->pack_resolution_failed) {
                        mr::ModOutcome failed;
                        failed.status = mr::ModResolutionStatus::PackResolveFailed;
                        apply_outcome(line, failed);
                    } else {
                        apply_outcome(line, report->pack_mod(pm.id));
                    }
                }
                out.push_back(std::move(line));
            }
        }
    }

    // 3. Sync-pack mods, not for throw-away profiles.
    if (!profile.sync_pack_ids.empty() && !is_temp_profile_path(profile.path)) {
        auto listed = sources.sync_pack_mods(profile);
        if (!listed) {
            LOG_WARN(kTarget, "[CrashManifest] Could not list sync pack mods: {}", listed.error().message());
        } else {
            for (const auto& sm : *listed) {
                CrashModInfo line;
                // Same derivation as for profile mods, with the display name as the last resort
                // because a listing may come without a file name.
                std::optional<std::string> id = sm.filename ? mod_file_stem(*sm.filename) : std::nullopt;
                line.id = id ? *id : sm.display_name;
                line.name = sm.display_name;
                line.version = sm.version_name;
                line.source = "sync_pack";
                line.tandel = false;
                // Only these three statuses mean off; a status unknown to this line counts as
                // enabled.
                line.enabled = !(sm.status == "disabled" || sm.status == "disabled_for_version" || sm.status == "excluded_here");
                // Sync pack mods are looked up among the report's profile mods, and only when the
                // listing gives a mod_id; otherwise the line goes out without an outcome.
                if (report && sm.mod_id) apply_outcome(line, report->profile_mod(*sm.mod_id));
                out.push_back(std::move(line));
            }
        }
    }
    return out;
}

// The file hash is set for each modpack, while platform and ids are set only for the two sources
// tested below. CurseForge's numeric ids become text so that both platforms fill the same fields.
std::optional<CrashModpackInfo> crash_modpack_info(const Profile& profile) {
    if (!profile.modpack_info) return std::nullopt;
    const auto& info = *profile.modpack_info;
    CrashModpackInfo out;
    out.file_hash = info.file_hash;
    if (const auto* cf = std::get_if<profile_state::ModPackSource::CurseForge>(&info.source.value)) {
        out.platform = "curseforge";
        out.project_id = std::to_string(cf->project_id);
        out.version_id = std::to_string(cf->file_id);
    } else if (const auto* mrth = std::get_if<profile_state::ModPackSource::Modrinth>(&info.source.value)) {
        out.platform = "modrinth";
        out.project_id = mrth->project_id;
        out.version_id = mrth->version_id;
    }
    return out;
}

// Gives a URL, a local path or a data URL, depending on the banner's source. Files are only
// checked for existence, not opened or decoded.
std::optional<std::string> profile_image_url(const Profile& profile, const fs::path& root_dir, const fs::path& game_directory) {
    if (!profile.banner) return std::nullopt;
    // The warning is a run-time format string, so each text passed in needs exactly one "{}" for
    // the path. The error_code overload keeps exists from throwing: a path that cannot be examined
    // is treated like a missing one.
    auto existing = [](const fs::path& p, std::string_view warning) -> std::optional<std::string> {
        std::error_code ec;
        if (fs::exists(p, ec)) return path_text(p);
        LOG_WARN(kLauncherTarget, fmt::runtime(warning), base::debug_quoted(p));
        return std::nullopt;
    };
    return std::visit(
        [&](const auto& s) -> std::optional<std::string> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ImageSource::Url>) return s.url;
            else if constexpr (std::is_same_v<S, ImageSource::RelativePath>) {
                // A relative source stays inside its base folder.
                auto relative = utils::import_safety::safe_relative_path(s.path);
                // A path turned down by safe_relative_path ends here without a log line, unlike
                // one that is merely missing.
                if (!relative) return std::nullopt;
                return existing(root_dir / *relative, "Profile banner relative path does not exist: {}");
            } else if constexpr (std::is_same_v<S, ImageSource::RelativeProfile>) {
                auto relative = utils::import_safety::safe_relative_path(s.path);
                if (!relative) return std::nullopt;
                return existing(game_directory / *relative, "Profile banner profile-relative path does not exist: {}");
            }
            else if constexpr (std::is_same_v<S, ImageSource::AbsolutePath>)
                return existing(fs::path(s.path), "Profile banner absolute path does not exist: {}");
            else return s.data_url();
        },
        profile.banner->source.value);
}

LaunchMetadata collect_launch_metadata(const Profile& profile, const std::optional<mr::ModResolutionReport>& report,
                                       const fs::path& game_directory, const fs::path& root_dir,
                                       const ManifestSources& sources) {
    LaunchMetadata m;
    m.tandel_pack = profile.effective_tandel_pack_id();
    m.mods = build_crash_mod_manifest(profile, report, sources);
    m.modpack = crash_modpack_info(profile);
    // Mind the order: profile_image_url takes root_dir before game_directory, this function the
    // other way round. Both are paths, so swapping them would compile and look up relative banners
    // in the wrong folder.
    m.profile_image_url = profile_image_url(profile, root_dir, game_directory);
    m.modloader = std::string(profile_state::as_str(profile.loader));
    m.modloader_version = profile.loader_version;
    m.profile_name = profile.name;
    return m;
}

}  // namespace state
