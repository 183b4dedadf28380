#pragma once
// The installation pipeline: one run per launch turns a profile into a running game. In a
// fixed order it settles the Java runtime, installs the version's libraries, natives,
// assets, client jar and logging configuration, builds the launch parameters, runs the
// pre-launch hook and hands over to the game launcher. Every step reports to the UI as
// "state_event" events whose target is the profile and is timed into the run's summary.
//
// The native media bundle is installed beside the run, never awaited.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "error/app_error.hpp"
#include "minecraft/downloads/mod_downloader.hpp"
#include "minecraft/downloads/mod_resolver.hpp"
#include "state/accounts/minecraft_auth_store.hpp"
#include "minecraft/dto/piston_meta.hpp"
#include "minecraft/launch/launch_summary.hpp"
#include "minecraft/launch/launcher.hpp"
#include "state/event_state.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/content/profile_utils.hpp"
#include "tandel_logging/log.hpp"
#include "utils/runtime.hpp"
#include "base/uuid.hpp"

namespace state { class State; }

namespace minecraft::installer {

using launch::launch_summary::LaunchSummary;
using launch::launcher::MinecraftLauncher;
using launch::launcher::MinecraftLaunchParameters;
using state::profile_utils::MigrationInfo;
using state::profile_state::Profile;

struct InstallRequest {
    std::string version_id;
    std::string modloader;  // "vanilla", "forge", "fabric", "quilt" or "neoforge", exactly
    Profile profile;
    bool use_given_profile = false;  // false: the stored profile is read again by its id
    std::optional<state::Credentials> credentials;
    std::optional<std::string> quick_play_singleplayer;
    std::optional<std::string> quick_play_multiplayer;
    std::optional<MigrationInfo> migration_info;  // a planned group-folder copy, run first
    std::vector<std::filesystem::path> local_mods;
    std::vector<std::string> runtime_jvm_args;
    // Cancelled: the run stops before its next step with a Task error, starting nothing more.
    utils::CancellationToken cancel;
};

// The hand-over to the game launcher.
using GameLaunch = std::function<Result<void>(const MinecraftLauncher&, const dto::PistonMeta&, MinecraftLaunchParameters,
                                              const Profile&)>;

// What a run reaches outside itself.
struct InstallEnvironment {
    std::shared_ptr<state::State> state;
    std::filesystem::path meta_dir;       // the game-data folder
    std::filesystem::path java_dir;       // the managed runtimes ("java" in the root's "meta")
    std::filesystem::path minecraft_dir;  // the official launcher's folder (read for asset reuse)
    std::function<Result<Profile>(const base::Uuid&)> get_profile;
    std::function<Result<std::filesystem::path>(const Profile&)> instance_path;
    // The jars of the profile's "custom_mods" (the switched-off ones included); none: no jars.
    std::function<Result<std::vector<state::profile_utils::CustomModInfo>>(const Profile&)> custom_mods;
    // The mods folder the profile's game reads; none: the instance's "mods".
    std::function<Result<std::filesystem::path>(const Profile&)> mods_path;
    // The curated-pack fallback check of the stored profile (its answer is not used); none
    // skips it.
    std::function<Result<void>(const base::Uuid&)> check_pack;
    // Runs the request's planned group-folder copy for the profile in use.
    std::function<Result<void>(const MigrationInfo&, const Profile&)> migrate;
    GameLaunch launch;
    // Copies the player's cosmetics into a companion-client instance before its start; none
    // copies nothing.
    std::function<void(const std::filesystem::path& instance)> wardrobe;
    // Starts the native media bundle's installer for the game-data folder without waiting
    // for it; none starts nothing.
    std::function<void(const std::filesystem::path& meta_dir)> media_bundle;
    std::shared_ptr<LaunchSummary> summary;  // the run's summary; a fresh one when null
    // Test seam: called at named points of a run ("libraries:before_flush", "assets:before_flush",
    // "client:before_flush": a download step's files are written, not yet flushed); a test
    // holds the run there. None in the program.
    std::function<void(std::string_view point)> pause_point;

    // Everything from the running program: the game-data and Java folders of the launcher,
    // the official launcher's folder, the profile manager's lookup, instance folders and
    // pack check, the group migration and the game launcher.
    static InstallEnvironment of(std::shared_ptr<state::State> state);
};

Result<void> install_minecraft_version(const InstallRequest& request, const InstallEnvironment& env);

// Installs and starts the stored profile with its own game version and loader, for the
// program's State; the stored profile is read again after the pack check.
Result<void> install_minecraft_version(const base::Uuid& profile_id,
                                       std::optional<MigrationInfo> migration_info = std::nullopt,
                                       std::optional<state::Credentials> credentials = std::nullopt);

// ---- progress and timing ----

// Whole milliseconds since `start`.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

// Sends one event for the profile with a fresh event id.
Result<void> emit_progress_event(const state::EventState& events, state::EventType type, const base::Uuid& profile_id,
                                 std::string message, double progress, std::optional<std::string> error = std::nullopt);

// "<phase>..." at 0.0, the work, the phase recorded, "<phase> completed! (<ms>ms)" at 1.0.
// A failing work ends the step with its error: no phase, no completion event.
template <class Work>
auto timed_step(const state::EventState& events, const base::Uuid& profile_id, LaunchSummary& summary,
                std::string_view phase, state::EventType type, Work&& work) -> decltype(work()) {
    if (auto sent = emit_progress_event(events, type, profile_id, fmt::format("{}...", phase), 0.0); !sent)
        return Err(sent.error());
    LOG_TRACE("minecraft::installer", "{}", phase);
    const auto start = std::chrono::steady_clock::now();
    auto value = work();
    if (!value) return value;
    const std::uint64_t ms = elapsed_ms(start);
    LOG_TRACE("minecraft::installer", "[Timing] {} took {}ms", phase, ms);
    summary.record_phase(std::string(phase), ms);
    if (auto sent = emit_progress_event(events, type, profile_id, fmt::format("{} completed! ({}ms)", phase, ms), 1.0); !sent)
        return Err(sent.error());
    return value;
}

// ---- the Java step ----

// The profile's own Java when it is usable and new enough (the probed executable is handed
// on), else the managed Zulu runtime of `required_major` from `java_dir`.
Result<std::filesystem::path> prepare_java(const state::EventState& events, const Profile& profile,
                                           std::uint32_t required_major, LaunchSummary& summary,
                                           const std::filesystem::path& java_dir);

// ---- the loader's side of the final mod list ----

struct LoaderDelivery {
    // The instance's "mods" folder as listed and hashed for the Fabric file, when it was.
    std::optional<std::pair<std::filesystem::path, std::vector<downloads::mod_downloader::HashedFile>>> listed;
    // Quilt: the player's own jars ("<instance>/custom_mods") and the folder of the copy
    // step's records ("<meta>/runtime", one record per mods folder).
    std::filesystem::path own_jars;
    std::filesystem::path copy_records;
};

// Forge and NeoForge: the meta file, "-Dtdx.addMods=@<file>" (and, for Forge on a game before
// 1.13, the core-mods argument) appended to the JVM arguments, the maker's loader jar to the
// libraries. Fabric: the meta file with the list's jars, then the loose jars of
// "<instance>/mods" that are no copies of list entries, and "-Dfabric.addMods=@<file>".
// Quilt: where its copy step keeps the player's jars and its record. Vanilla: nothing.
Result<LoaderDelivery> deliver_mods_to_loader(state::profile_state::ModLoader loader, const std::filesystem::path& meta_dir,
                                              const Profile& profile, std::string_view version,
                                              const std::filesystem::path& instance,
                                              const std::vector<downloads::mod_resolver::TargetMod>& mods,
                                              MinecraftLaunchParameters& params);

// The mods folder after the delivery: Quilt's holds a copy of each jar of the final list (the
// custom ones included), and the jars the player put there move to the own jars (see
// sync_mods_to_profile); for Forge, NeoForge and Fabric the copies of list entries
// go to the trash ("managed_mods"), as do the loose jars the Fabric file left out; vanilla's
// is left alone.
Result<void> deliver_mods_to_folder(state::profile_state::ModLoader loader, const std::filesystem::path& mods_dir,
                                    const std::vector<downloads::mod_resolver::TargetMod>& mods,
                                    const LoaderDelivery& delivered,
                                    const downloads::mod_downloader::ModDownloadService& service);

// ---- the pre-launch hook ----

// Runs the hook text split at every single space (no quoting, no shell; empty parts are
// arguments) in `working_dir` with the launcher's own standard streams, waiting for it on
// the blocking pool. Io when it cannot start; Other "Pre-launch hook failed with exit
// code: <code>" (-1 for a signal) when it fails.
Result<void> run_pre_launch_hook(std::string_view hook, const std::filesystem::path& working_dir);

}  // namespace minecraft::installer
