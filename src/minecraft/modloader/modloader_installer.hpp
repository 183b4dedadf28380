#pragma once
// Every mod loader is installed behind one interface. The installation pipeline resolves the
// loader version first (ModloaderFactory::resolve_loader_version), writes it into its working
// copy of the profile, makes one installer for the profile's loader (make_installer), calls
// install() once and folds the LoaderInstallResult into its launch parameters:
//   main_class          present: the launch main class; absent: the version record's
//   libraries           non-empty: replaces the additional class-path entries; empty: kept
//   jvm_args, game_args present (even empty): replace the extra argument lists
//   minecraft_arguments present: replaces the old-style game argument template
//   custom_client_jar   present: used in place of the game's client jar
// Installers hold no state between calls; what lasts is on disk (jars, version caches).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "integrations/tandel_packs.hpp"
#include "state/event_state.hpp"
#include "state/profiles/profile_state.hpp"

namespace minecraft::launch::launcher {
struct MinecraftLaunchParameters;
}

namespace minecraft::modloader {

struct LoaderInstallResult {
    std::vector<std::filesystem::path> libraries;
    std::optional<std::string> main_class;
    std::optional<std::vector<std::string>> jvm_args;
    std::optional<std::vector<std::string>> game_args;
    std::optional<std::string> minecraft_arguments;
    std::optional<std::filesystem::path> custom_client_jar;

    bool operator==(const LoaderInstallResult&) const = default;
};

// Folds a successful install into the launch parameters, in this order: the main class (the
// version record's when absent), the libraries (only when non-empty), then each present
// argument list, template and client jar.
void apply_install_result(launch::launcher::MinecraftLaunchParameters& params, LoaderInstallResult result,
                          const std::string& version_main_class);

class ModloaderInstaller {
public:
    virtual ~ModloaderInstaller() = default;
    // Installs the loader for `game_version_id`; the version to install is the profile's
    // `loader_version` (an empty text counts as absent). Blocks the calling task until done.
    virtual Result<LoaderInstallResult> install(const std::string& game_version_id,
                                                const state::profile_state::Profile& profile) const = 0;
};

// The plain game: installs nothing, reports nothing and never fails.
class VanillaInstaller final : public ModloaderInstaller {
public:
    Result<LoaderInstallResult> install(const std::string& game_version_id,
                                        const state::profile_state::Profile& profile) const override;
};

// Where an installer sends its progress events; an error ends the install with it.
using EventEmitter = std::function<Result<void>(state::EventPayload)>;
// Sends through the shared State (waiting until it exists).
EventEmitter state_event_emitter();

// The installer for `loader`. `java_path` is the Java executable chosen for this launch (the
// Forge family runs its install processors with it); `concurrent_downloads` bounds the
// loader's parallel library downloads (1 to 10); `emit` defaults to state_event_emitter().
Result<std::unique_ptr<ModloaderInstaller>> make_installer(state::profile_state::ModLoader loader,
                                                           const std::filesystem::path& java_path,
                                                           std::uint64_t concurrent_downloads,
                                                           EventEmitter emit = {});

// Which rule decided a loader version; the index is the stored value.
enum class LoaderVersionReason { ProfileDefault, TandelPack, UserOverwrite, NotResolved };

// "profile_default", "tandel_pack", "user_overwrite", "not_resolved".
std::string_view as_str(LoaderVersionReason reason);
// "profile default", "Tandel pack policy", "user overwrite", "not resolved".
std::string_view display_text(LoaderVersionReason reason);

struct ResolvedLoaderVersion {
    std::optional<std::string> version;  // absent for the plain game and when nothing applied
    LoaderVersionReason reason = LoaderVersionReason::NotResolved;

    bool operator==(const ResolvedLoaderVersion&) const = default;

    // {"version": text or null, "reason": as_str(reason)}
    nlohmann::json to_json() const;
};

// Loader-version decisions; no state.
class ModloaderFactory {
public:
    // The loader version for `profile` on `minecraft_version`, first rule that answers wins:
    // plain game; the user's override in the profile settings; the curated pack's loader
    // policy (when a catalogue is given); the profile's own loader_version; the newest
    // version of the loader's list. Never fails.
    static ResolvedLoaderVersion resolve_loader_version(
        const state::profile_state::Profile& profile, std::string_view minecraft_version,
        const integrations::tandel_packs::TandelModpacksConfig* packs_config);

    // The loader versions for a game version, newest first for Forge and NeoForge and in the
    // meta service's order for Fabric and Quilt (" (stable)" appended to stable builds); empty
    // for the plain game. A client's error is returned unchanged.
    static Result<std::vector<std::string>> list_loader_versions(state::profile_state::ModLoader loader,
                                                                 std::string_view minecraft_version);
    // The first entry of that list; a failing list is logged as a warning and gives nothing.
    static std::optional<std::string> fetch_latest_from_api(state::profile_state::ModLoader loader,
                                                            std::string_view minecraft_version);
};

}  // namespace minecraft::modloader
