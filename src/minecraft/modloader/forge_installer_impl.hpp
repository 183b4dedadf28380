/*
 * Runs one Forge-family install from version choice to launch data, with F supplying the API, the
 * download service, the library downloader, the patcher and the texts. Control runs straight down:
 * pick a version, fetch and unpack its installer, download libraries, then run the install
 * profile's processors or, when the installer has no install profile, fetch legacy libraries. The
 * version record read from the installer feeds the class path as well as the main class and
 * arguments. A failed step returns at once, so later steps can count on the files of earlier ones.
 * Progress events share one id, which the patcher also receives.
 */
#pragma once
// The installation steps shared by ForgeInstaller and NeoForgeInstaller; included by the two
// modules that instantiate them.

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "minecraft/api/forge_api.hpp"
#include "minecraft/api/neo_forge_api.hpp"
#include "minecraft/downloads/forge_installer_download.hpp"
#include "minecraft/downloads/forge_libraries_download.hpp"
#include "minecraft/downloads/neo_forge_installer_download.hpp"
#include "minecraft/downloads/neo_forge_libraries_download.hpp"
#include "minecraft/launch/forge_patcher.hpp"
#include "minecraft/launch/neo_forge_patcher.hpp"
#include "minecraft/modloader/forge_installer.hpp"
#include "tandel_logging/log.hpp"
#include "utils/download_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/text_case.hpp"
#include "base/uuid.hpp"

namespace minecraft::modloader::forge_installer::detail {

// Whether the patched client jar at `path` may be used without running the processors: a
// regular file, a complete zip archive and, when a processor declares it among its outputs,
// the declared SHA-1.
template <class Patcher, class Profile>
bool usable_patched_jar(const Patcher& patcher, const Profile& profile, const std::filesystem::path& installer,
                        const std::filesystem::path& path) {
    // symlink_status does not follow links, so a symbolic link is refused even when it points at a
    // good jar. A missing file also gives false, and the error code keeps the query from throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return false;
    if (!utils::download_utils::DownloadUtils::is_zip_file_complete(path)) return false;
    const auto data = launch::detail::side_data(profile, launch::Side::Client);
    // Only an output whose key resolves to this very path brings in the hash check. Without one,
    // the zip check alone decides and the jar is accepted.
    for (const auto& processor : profile.processors) {
        if (!processor.outputs) continue;
        for (const auto& [key, value] : *processor.outputs) {
            auto file = patcher.resolve_argument(key, data, installer, launch::Side::Client);
            // An unresolvable key is skipped, not counted as a mismatch. Paths are compared by
            // spelling, not by file identity, so both sides must start from the same libraries
            // folder.
            if (!file || std::filesystem::path(*file) != path) continue;
            auto expected = patcher.replace_tokens(value, data, installer, launch::Side::Client);
            // A declared hash that cannot be worked out counts as a mismatch, which makes the
            // caller run the processors.
            if (!expected) return false;
            std::string want = *expected;
            // A quoted literal such as 'ab12' becomes ab12. The size test keeps a lone quote from
            // counting as both ends.
            if (want.size() >= 2 && want.front() == '\'' && want.back() == '\'') want = want.substr(1, want.size() - 2);
            auto got = utils::hash_utils::calculate_sha1_from_file(path);
            // Hex digits may differ in case, so both sides are lowered first. A file that cannot
            // be hashed is unusable too.
            if (!got || utils::to_lowercase(*got) != utils::to_lowercase(want)) return false;
        }
    }
    return true;
}

}  // namespace minecraft::modloader::forge_installer::detail

namespace minecraft::modloader::forge_installer {

// F: Api, Service, Libraries, Patcher; is_forge; name; log_target; args_log_target; event_type.
template <class F>
Result<LoaderInstallResult> FamilyInstaller<F>::install(const std::string& game_version,
                                                        const state::profile_state::Profile& profile) const {
    namespace fs = std::filesystem;
    using detail::usable_patched_jar;
    const auto& java_path = java_path_;
    const auto concurrent_downloads = concurrent_downloads_;
    const EventEmitter& emit = emit_;
    const char* log = F::log_target;
    const base::Uuid event_id = base::Uuid::new_v4();
    // The emitter's result is passed back and checked by TRY at each call, so an event that cannot
    // be delivered ends the install.
    auto event = [&](std::string message, double progress) -> Result<void> {
        state::EventPayload payload;
        payload.event_id = event_id;
        payload.event_type = F::event_type;
        payload.target_id = profile.id;
        payload.message = std::move(message);
        payload.progress = progress;
        return emit(std::move(payload));
    };
    TRY(event(fmt::format("Installing {}...", F::name), 0.0));
    LOG_INFO(log, "Installing {}...", F::name);

    const typename F::Api api;
    typename F::Libraries libraries;
    libraries.max_concurrent_downloads = concurrent_downloads;
    const fs::path root = config::meta_dir();
    // The downloader, the service, the patcher and the PATCHED lookup are all given this folder,
    // so a file written by one is found by the others.
    const fs::path libraries_dir = root / "libraries";
    libraries.libraries_dir = libraries_dir;

    auto metadata = api.get_all_versions();
    if (!metadata) return Err(std::move(metadata).error());
    const auto versions = metadata->get_versions_for_minecraft(game_version);
    // This must come before the choice, because both choosers fall back to the newest entry and an
    // empty list has none.
    if (versions.empty())
        return Err(AppError::version_not_found(fmt::format("No {} versions found for Minecraft {}", F::name, game_version)));
    const std::string version = F::is_forge ? choose_forge_version(versions, profile.loader_version, game_version)
                                            : choose_neoforge_version(versions, profile.loader_version, game_version);
    LOG_INFO(log, "Using {} version: {}", F::name, version);

    TRY(event(fmt::format("{} Version {} wird verwendet", F::name, version), 0.1));
    TRY(event(fmt::format("Downloading {} installer...", F::name), 0.2));

    const typename F::Service service(libraries_dir);
    auto installer_path = service.download_installer(version);
    if (!installer_path) return Err(std::move(installer_path).error());
    TRY(event(fmt::format("{} Installer wird extrahiert...", F::name), 0.3));
    auto version_record = service.extract_version_json(version);
    if (!version_record) return Err(std::move(version_record).error());
    auto install_profile = service.extract_install_profile(version);
    if (!install_profile) return Err(std::move(install_profile).error());
    TRY(service.extract_data_folder(version));
    TRY(service.extract_maven_folder(version));
    TRY(service.extract_jars(version));

    TRY(event(fmt::format("{} Libraries werden heruntergeladen...", F::name), 0.4));
    TRY(libraries.download_libraries(*version_record));

    // The optional inside the Result tells a missing install profile from a failed read, which has
    // already returned above. Without a profile there are no processors and no PATCHED entry.
    const bool legacy = !install_profile->has_value();
    auto library_paths = libraries.collect_library_paths(*version_record, legacy);
    {
        std::string listed = "[";
        for (std::size_t i = 0; i < library_paths.size(); ++i)
            listed += (i ? ", " : "") + base::debug_quoted(library_paths[i]);
        LOG_INFO(log, "{} Libraries: {}", F::name, listed + "]");
    }

    // Stays empty for a legacy installer, a profile without PATCHED, or a text of another form.
    // The processors of a non-legacy install then run unconditionally and no custom client jar is
    // set.
    std::optional<fs::path> patched;
    if (!legacy) {
        const auto& data = (*install_profile)->data;
        if (const auto it = data.find("PATCHED"); it != data.end()) {
            auto path = F::is_forge ? forge_patched_path(libraries_dir, it->second.client)
                                    : neoforge_patched_path(libraries_dir, it->second.client);
            if (!path) return Err(std::move(path).error());
            patched = std::move(*path);
        }
    }

    // The patcher must be set up before the reuse check as well as before the processors, since
    // both resolve arguments through it. For game version 1.20.1 the vanilla jar is
    // versions/1.20.1/1.20.1.jar below the root.
    typename F::Patcher patcher(libraries_dir);
    patcher.java_path = java_path;
    patcher.root_dir = root;
    patcher.minecraft_jar = root / "versions" / game_version / (game_version + ".jar");
    patcher.minecraft_version = game_version;
    patcher.event_id = event_id;
    patcher.profile_id = profile.id;
    patcher.events = emit;

    if (!legacy) {
        const auto& install = **install_profile;
        TRY(event(fmt::format("{} Installer Libraries werden heruntergeladen...", F::name), 0.6));
        // These are fetched even when the patched jar turns out to be reusable, because that check
        // comes afterwards.
        TRY(libraries.download_installer_libraries(install));

        bool pre_patched = false;
        if (patched) {
            if constexpr (!F::is_forge) LOG_INFO(log, "Checking for pre-patched {} client: {}", F::name, patched->string());
            pre_patched = usable_patched_jar(patcher, install, *installer_path, *patched);
            if (pre_patched) {
                LOG_INFO(log, "✅ Pre-patched {} client found: {}", F::name, patched->string());
                TRY(event(fmt::format("Vorgepatchte {}-Client Datei gefunden, überspringe Patching...", F::name), 0.7));
            } else if constexpr (F::is_forge) {
                LOG_INFO(log, "Patched Forge client missing, running processors: {}", patched->string());
            } else {
                LOG_INFO(log, "❌ Patched NeoForge client file not found, patching required: {}", patched->string());
            }
        }
        if (!pre_patched) {
            TRY(event(fmt::format("{} wird gepatcht...", F::name), 0.7));
            TRY(patcher.apply_processors(install, *installer_path, launch::Side::Client));
        }
    } else {
        TRY(event(fmt::format("Legacy {} Libraries werden heruntergeladen...", F::name), 0.8));
        TRY(libraries.download_legacy_libraries(*version_record));
    }

    LOG_INFO(log, "{} installation completed!", F::name);
    TRY(event(fmt::format("{} installation completed!", F::name), 1.0));

    LoaderInstallResult result;
    // The value put in for ${version_name}: the game version for NeoForge and Bootstrap builds,
    // the chosen Forge version for LaunchWrapper and ModLauncher builds.
    std::string version_name = game_version;
    if constexpr (F::is_forge) {
        const ForgeLaunchKind kind = launch_kind(version_record->main_class);
        LOG_INFO(log, "Forge launch generation: {} (mainClass {})", debug_name(kind), version_record->main_class);
        if (kind == ForgeLaunchKind::Bootstrap) {
            LOG_INFO(log, "Module-layer generation — keeping the vanilla jar on the classpath");
        } else {
            version_name = version;
            if (patched) {
                std::error_code ec;
                // A reused jar has already passed the stricter check, so this mainly catches
                // processors that reported success without writing the file. A query error also
                // counts as missing.
                if (!fs::exists(*patched, ec))
                    return Err(AppError::other(fmt::format(
                        "Forge processors did not produce the patched client jar declared by the install profile: {}",
                        patched->string())));
                result.custom_client_jar = *patched;
            }
        }
    }

    result.libraries = std::move(library_paths);
    result.main_class = version_record->main_class;
    result.minecraft_arguments = version_record->minecraft_arguments;
    // Without an arguments record the lists are set but empty, and apply_install_result then
    // replaces the launch parameters' lists with empty ones. Leaving them unset would keep the old
    // lists.
    if (version_record->arguments) {
        // Placeholders are replaced in the JVM arguments only; the game arguments pass through as
        // recorded.
        result.jvm_args = replace_jvm_arguments(version_record->arguments->jvm, libraries_dir, version_name, F::args_log_target);
        result.game_args = version_record->arguments->game;
    } else {
        result.jvm_args = std::vector<std::string>{};
        result.game_args = std::vector<std::string>{};
    }
    return result;
}

}  // namespace minecraft::modloader::forge_installer
