/*
 * Decides which loader version a profile gets, builds the installer for its loader and carries an
 * install result into the launch parameters. resolve_loader_version asks its sources in falling
 * rank, namely user override, pack policy, profile value and newest listed build, and returns the
 * version with the reason for it. The last source goes through list_loader_versions, which also
 * serves as the plain version listing. Installers send progress through an emitter, by default the
 * one here that passes events to the global state.
 */
#include "minecraft/modloader/modloader_installer.hpp"

#include <fmt/format.h>

#include "minecraft/api/forge_api.hpp"
#include "minecraft/launch/launcher.hpp"
#include "minecraft/api/neo_forge_api.hpp"
#include "minecraft/modloader/fabric_installer.hpp"
#include "minecraft/modloader/forge_installer.hpp"
#include "minecraft/modloader/neo_forge_installer.hpp"
#include "minecraft/modloader/quilt_installer.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"

namespace minecraft::modloader {

namespace {

constexpr const char* kLog = "minecraft::modloader";

// Loader version texts of a Fabric or Quilt list, " (stable)" marking stable builds.
template <class List>
std::vector<std::string> version_texts(const List& list) {
    // A stable 0.16.9 becomes "0.16.9 (stable)". The mark is part of the text, and wanted_version
    // takes it off again before a build is searched for.
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& entry : list)
        out.push_back(entry.loader.stable ? entry.loader.version + " (stable)" : entry.loader.version);
    return out;
}


using integrations::tandel_packs::LoaderSpec;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

// The version of the rule for `loader` in one loader map, when it names one.
std::optional<std::string> spec_version(const std::map<std::string, LoaderSpec>& specs, std::string_view loader) {
    const auto it = specs.find(std::string(loader));
    // A rule that names the loader but no version counts as no rule, so policy_version goes on to
    // its next source.
    if (it == specs.end() || !it->second.version) return std::nullopt;
    return it->second.version;
}

// Whether `version` is `stem` or continues it with a further dot-separated component, so
// the stem 1.2 covers 1.2 and 1.2.5 but not 1.20.1.
bool covers(std::string_view stem, std::string_view version) {
    if (!version.starts_with(stem)) return false;
    // The prefix test guarantees that version is at least as long as stem, and equal length is
    // tested first, so the index stays in range.
    return version.size() == stem.size() || version[stem.size()] == '.';
}

// The pack policy's version for `loader` on `mc`: the exact key, then the longest matching
// ".*" pattern, then the longest plain key that `mc` continues, then the default map.
std::optional<std::string> policy_version(const integrations::tandel_packs::LoaderPolicy& policy,
                                          std::string_view loader, std::string_view mc) {
    // An exact key without a version for this loader does not end the search; the patterns, plain
    // keys and default map still get their turn.
    if (const auto it = policy.by_minecraft.find(std::string(mc)); it != policy.by_minecraft.end())
        if (auto v = spec_version(it->second, loader)) return v;

    auto longest_match = [&](bool patterns) -> std::optional<std::string> {
        std::optional<std::string> found;
        std::size_t found_len = 0;
        for (const auto& [key, specs] : policy.by_minecraft) {
            const bool is_pattern = key.ends_with(".*");
            if (is_pattern != patterns) continue;
            // Dropping the two characters of ".*" turns "1.20.*" into the stem 1.20, which covers
            // 1.20.4 and also 1.20 itself.
            const std::string_view stem =
                patterns ? std::string_view(key).substr(0, key.size() - 2) : std::string_view(key);
            if (!covers(stem, mc)) continue;
            auto v = spec_version(specs, loader);
            // Keys without a version for this loader drop out before lengths are compared, so a
            // shorter key that has one can win over a longer key that has none.
            if (!v) continue;
            // There are no ties to break: two keys of one kind and equal length that both cover mc
            // have the same stem, and a map holds a key once.
            if (!found || key.size() > found_len) {
                found = std::move(v);
                found_len = key.size();
            }
        }
        return found;
    };
    // Patterns outrank plain keys whatever their length: for 1.20.4, the pattern "1.*" wins over
    // the plain key "1.20".
    if (auto v = longest_match(true)) return v;
    if (auto v = longest_match(false)) return v;
    return spec_version(policy.default_specs, loader);
}

}  // namespace

// Overwrites only what the loader supplied, so params must already hold the vanilla values. The
// main class is the exception, being set in either case. An empty library list counts as not
// supplied, while an argument list that is present but empty does replace the old one.
void apply_install_result(launch::launcher::MinecraftLaunchParameters& params, LoaderInstallResult result,
                          const std::string& version_main_class) {
    params.main_class = result.main_class ? std::move(*result.main_class) : version_main_class;
    if (!result.libraries.empty()) params.additional_libraries = std::move(result.libraries);
    if (result.jvm_args) params.jvm_args = std::move(*result.jvm_args);
    if (result.game_args) params.game_args = std::move(*result.game_args);
    if (result.minecraft_arguments) params.minecraft_arguments = std::move(result.minecraft_arguments);
    if (result.custom_client_jar) params.custom_client_path = std::move(result.custom_client_jar);
}

// With nothing set in the result, apply_install_result changes only the main class, to that of the
// game version.
Result<LoaderInstallResult> VanillaInstaller::install(const std::string&, const Profile&) const {
    return LoaderInstallResult{};
}

EventEmitter state_event_emitter() {
    // The state is looked up at each event, not when the emitter is made.
    return [](state::EventPayload payload) { return state::State::get()->emit_event(std::move(payload)); };
}

Result<std::unique_ptr<ModloaderInstaller>> make_installer(ModLoader loader, const std::filesystem::path& java_path,
                                                           std::uint64_t concurrent_downloads, EventEmitter emit) {
    // Only the two Forge-family installers take the Java path, which their patcher needs to run
    // processors. Vanilla reports no progress and drops the emitter.
    switch (loader) {
        case ModLoader::Vanilla: return std::make_unique<VanillaInstaller>();
        case ModLoader::Fabric:
            return std::make_unique<fabric_installer::FabricInstaller>(concurrent_downloads, std::move(emit));
        case ModLoader::Quilt:
            return std::make_unique<quilt_installer::QuiltInstaller>(concurrent_downloads, std::move(emit));
        case ModLoader::Forge:
            return std::make_unique<forge_installer::ForgeInstaller>(java_path, concurrent_downloads, std::move(emit));
        case ModLoader::NeoForge:
            return std::make_unique<neoforge_installer::NeoForgeInstaller>(java_path, concurrent_downloads,
                                                                           std::move(emit));
    }
    // Reached only for a value outside the cases above, such as a loader added to the enum without
    // an installer.
    return Err(AppError::not_implemented(
        fmt::format("{} installation is not available", state::profile_state::debug_name(loader))));
}

// to_json writes these texts out, so a change here changes the JSON that its readers see.
std::string_view as_str(LoaderVersionReason reason) {
    switch (reason) {
        case LoaderVersionReason::ProfileDefault: return "profile_default";
        case LoaderVersionReason::TandelPack: return "tandel_pack";
        case LoaderVersionReason::UserOverwrite: return "user_overwrite";
        case LoaderVersionReason::NotResolved: return "not_resolved";
    }
    return "not_resolved";
}

std::string_view display_text(LoaderVersionReason reason) {
    switch (reason) {
        case LoaderVersionReason::ProfileDefault: return "profile default";
        case LoaderVersionReason::TandelPack: return "Tandel pack policy";
        case LoaderVersionReason::UserOverwrite: return "user overwrite";
        case LoaderVersionReason::NotResolved: return "not resolved";
    }
    return "not resolved";
}

nlohmann::json ResolvedLoaderVersion::to_json() const {
    nlohmann::json out = nlohmann::json::object();
    // The key is present even without a version, as null, so readers need not test for it.
    out["version"] = version ? nlohmann::json(*version) : nlohmann::json(nullptr);
    out["reason"] = std::string(as_str(reason));
    return out;
}

// The first source that yields a version wins, and the API is asked only when the others gave
// none. packs_config may be null, which skips the pack step.
ResolvedLoaderVersion ModloaderFactory::resolve_loader_version(
    const Profile& profile, std::string_view minecraft_version,
    const integrations::tandel_packs::TandelModpacksConfig* packs_config) {
    // Vanilla has no loader version to find, so an empty version with this reason is a normal
    // answer; a failed search is marked NotResolved.
    if (profile.loader == ModLoader::Vanilla) return {std::nullopt, LoaderVersionReason::ProfileDefault};
    const std::string_view loader = state::profile_state::as_str(profile.loader);

    // The user's override. An empty entry for this loader, or entries for other loaders only,
    // hide the older single override.
    const auto& settings = profile.settings;
    if (settings.use_overwrite_loader_version) {
        const auto& overrides = settings.overwrite_loader_versions;
        if (const auto it = overrides.find(std::string(loader)); it != overrides.end()) {
            // An empty entry does not return an empty version; control falls through to the pack
            // policy and the sources after it.
            if (!it->second.empty()) return {it->second, LoaderVersionReason::UserOverwrite};
        } else if (overrides.empty() && settings.overwrite_loader_version &&
                   !settings.overwrite_loader_version->empty()) {
            return {*settings.overwrite_loader_version, LoaderVersionReason::UserOverwrite};
        }
    }

    // The curated pack's policy; a failing lookup just skips it.
    if (packs_config) {
        if (const auto pack_id = profile.effective_tandel_pack_id()) {
            if (auto definition = packs_config->get_resolved_pack_definition(*pack_id);
                definition && definition->loader_policy) {
                // A policy without a rule that fits this loader and game version also falls
                // through to the profile's own value.
                if (auto v = policy_version(*definition->loader_policy, loader, minecraft_version))
                    return {std::move(*v), LoaderVersionReason::TandelPack};
            }
        }
    }

    if (profile.loader_version && !profile.loader_version->empty())
        return {*profile.loader_version, LoaderVersionReason::ProfileDefault};

    // The reason is the same as for a stored version, so it does not tell the two apart. For
    // Fabric and Quilt the text may end in " (stable)", which their installer strips.
    if (auto latest = fetch_latest_from_api(profile.loader, minecraft_version))
        return {std::move(*latest), LoaderVersionReason::ProfileDefault};
    return {std::nullopt, LoaderVersionReason::NotResolved};
}

Result<std::vector<std::string>> ModloaderFactory::list_loader_versions(ModLoader loader,
                                                                        std::string_view minecraft_version) {
    switch (loader) {
        // An empty list, not an error, because there is nothing to choose.
        case ModLoader::Vanilla: return std::vector<std::string>{};
        case ModLoader::Fabric: {
            auto list = api::fabric_api::FabricApi().get_loader_versions(minecraft_version);
            if (!list) return Err(std::move(list).error());
            return version_texts(*list);
        }
        case ModLoader::Quilt: {
            auto list = api::quilt_api::QuiltApi().get_loader_versions(minecraft_version);
            if (!list) return Err(std::move(list).error());
            return version_texts(*list);
        }
        case ModLoader::Forge: {
            // The metadata spans the game versions, so it is narrowed to the wanted one here.
            // Unlike the Fabric and Quilt texts, these carry no stable mark.
            auto metadata = api::forge_api::ForgeApi().get_all_versions();
            if (!metadata) return Err(std::move(metadata).error());
            return metadata->get_versions_for_minecraft(minecraft_version);
        }
        case ModLoader::NeoForge: {
            auto metadata = api::neo_forge_api::NeoForgeApi().get_all_versions();
            if (!metadata) return Err(std::move(metadata).error());
            return metadata->get_versions_for_minecraft(minecraft_version);
        }
    }
    return std::vector<std::string>{};
}

std::optional<std::string> ModloaderFactory::fetch_latest_from_api(ModLoader loader, std::string_view minecraft_version) {
    auto list = list_loader_versions(loader, minecraft_version);
    // The error ends here as a warning, so a failed lookup makes the resolver answer NotResolved
    // instead of failing.
    if (!list) {
        LOG_WARN(kLog, "Auto-resolve {}: {}", state::profile_state::as_str(loader), list.error().message());
        return std::nullopt;
    }
    if (list->empty()) return std::nullopt;
    // Takes the first entry as the newest, so it depends on the order in which the lists arrive.
    // It may be an unstable build, as stability is not looked at.
    return list->front();
}

}  // namespace minecraft::modloader
