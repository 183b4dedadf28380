/*
 * Takes one launch from a profile to a started game. install_minecraft_version runs the numbered
 * steps in order and gathers their results in a MinecraftLaunchParameters, which env.launch
 * receives at the end. InstallEnvironment supplies the folders and replaceable actions,
 * InstallRequest says what to start, and LaunchSummary collects phase times. Java is prepared on a
 * second thread while the files download and is awaited before the first step that uses it. Mods
 * are first brought into the cache, then resolved to one list, then delivered to the loader and
 * the mods folder. Cancellation takes effect only between steps.
 */
#include "minecraft/installer.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>

#include <fmt/ranges.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "minecraft/api/mc_api.hpp"
#include "minecraft/downloads/java_download.hpp"
#include "minecraft/downloads/logging_config_download.hpp"
#include "minecraft/downloads/mc_assets_download.hpp"
#include "minecraft/downloads/mc_client_download.hpp"
#include "minecraft/downloads/mc_libraries_download.hpp"
#include "minecraft/downloads/mc_natives_download.hpp"
#include "minecraft/downloads/forge_libraries_download.hpp"
#include "minecraft/downloads/mod_downloader.hpp"
#include "minecraft/downloads/mod_resolver.hpp"
#include "minecraft/downloads/tandel_assets_download.hpp"
#include "minecraft/downloads/tandel_natives_download.hpp"
#include "minecraft/downloads/tandel_pack_downloader.hpp"
#include "minecraft/modloader/modloader_installer.hpp"
#include "minecraft/vantor/launch.hpp"
#include "sync/engine.hpp"
#include "state/content/data_import.hpp"
#include "state/content/profile_mods.hpp"
#include "state/profiles/profile_pack_fallback.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "utils/mc_utils.hpp"
#include "state/state_manager.hpp"
#include "utils/debug_form.hpp"
#include "utils/download_utils.hpp"
#include "utils/java_detector.hpp"
#include "state/content/profile_utils.hpp"
#include "utils/runtime.hpp"
#include "utils/string_utils.hpp"
#include "utils/subprocess.hpp"
#include "utils/system_info.hpp"
#include "utils/utf8_utils.hpp"


namespace fs = std::filesystem;
using state::EventType;
using state::profile_state::ModLoader;

namespace minecraft::installer {
namespace {

constexpr const char* kTarget = "minecraft::installer";

// Matches case-sensitively and without trimming: "fabric" gives Fabric, while "Fabric" or "fabric
// " gives none. The caller turns none into an error before the run touches anything.
std::optional<ModLoader> parse_loader_exact(std::string_view text) {
    static constexpr std::pair<std::string_view, ModLoader> kLoaders[] = {{"vanilla", ModLoader::Vanilla},
                                                                          {"fabric", ModLoader::Fabric},
                                                                          {"forge", ModLoader::Forge},
                                                                          {"neoforge", ModLoader::NeoForge},
                                                                          {"quilt", ModLoader::Quilt}};
    for (const auto& [name, loader] : kLoaders)
        if (name == text) return loader;
    return std::nullopt;
}

// A step of the full pipeline whose subsystem is not part of this build yet.
// Step 21's refresh: never fails the run; without credentials or a token it is not tried.
void refresh_pack_catalogue(state::TandelPackManager& packs, std::string_view pack_id,
                            const std::optional<state::Credentials>& credentials, bool experimental) {
    // Each way out of this function is a plain return after a log line, so the caller goes on to
    // copy whatever catalogue the manager holds, refreshed or not.
    LOG_INFO(kTarget, "Fetching Tandel config because pack '{}' is selected. Attempting to refresh first.", pack_id);
    if (!credentials) {
        LOG_ERROR(kTarget,
                  "A Tandel pack ('{}') is selected, but no credentials were provided. Cannot attempt to update pack "
                  "configuration.",
                  pack_id);
        return;
    }
    // The token serves only as a gate. The fetch below is given the mode and not the token, so
    // this check just keeps a refresh from being tried when no token can be had for that mode.
    if (auto token = credentials->tandel_credentials.get_token_for_mode(experimental); !token) {
        LOG_WARN(kTarget,
                 "Could not obtain Tandel token for pack '{}' to update configuration: {}. Will proceed with cached "
                 "version.",
                 pack_id, token.error().message());
        return;
    }
    LOG_INFO(kTarget, "Attempting to update Tandel pack configuration using obtained token for pack '{}'...", pack_id);
    if (auto refreshed = packs.fetch_and_update_config(experimental); !refreshed)
        LOG_WARN(kTarget, "Failed to update Tandel pack '{}' configuration: {}. Will proceed with cached version.", pack_id,
                 refreshed.error().message());
    else
        LOG_INFO(kTarget, "Successfully updated Tandel pack '{}' configuration from API.", pack_id);
}

// Runs a download step inside its batch: its files are written without a flush each and
// flushed together in the background once the step is over, also when it failed (what it
// put in place was verified and stays). The launch goes on meanwhile: until the flush ends,
// the step's marker makes any later run check these files by hash.
template <class Work>
Result<void> in_download_batch(const InstallEnvironment& env, const fs::path& folder, std::string_view step, Work&& work) {
    // If the batch cannot be opened, the work is not run at all and the error goes to the caller.
    const auto batch = TRY(utils::download_utils::DownloadBatch::open(folder));
    // The result is held instead of being passed through TRY. An early return here would skip the
    // commit below and leave the files of a failed step without their flush.
    Result<void> result = work(batch);
    // An optional hook between the work and the flush. It is given the step's name with a suffix,
    // for example "libraries:before_flush".
    if (env.pause_point) env.pause_point(fmt::format("{}:before_flush", step));
    utils::download_utils::DownloadBatch::commit_in_background(batch);
    return result;
}

}  // namespace

// Whole milliseconds, cut and not rounded. For 2,345,678,901 ns the seconds part is 2 and the rest
// is 345,678,901 ns, so the result is 2 * 1000 + 345 = 2345.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto d = std::chrono::steady_clock::now() - start;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

// Hands back the outcome of the emit, so each caller decides its weight: under TRY an event that
// cannot be sent ends the run, while notices and the migration failure only log it.
Result<void> emit_progress_event(const state::EventState& events, EventType type, const base::Uuid& profile_id,
                                 std::string message, double progress, std::optional<std::string> error) {
    return events.emit(state::EventPayload::about(type, profile_id, std::move(message), progress, std::move(error)));
}

// Settles on one Java executable: the profile's custom one when it exists, answers the probe and
// is new enough, otherwise one from the download service. Each reason to reject the custom path is
// logged and leaves `chosen` empty, which leads to the download branch, so a bad custom path does
// not fail the launch. It runs on its own thread during an install, beside the library and asset
// steps.
Result<fs::path> prepare_java(const state::EventState& events, const Profile& profile, std::uint32_t required_major,
                              LaunchSummary& summary, const fs::path& java_dir) {
    LOG_INFO(kTarget, "Checking Java {} for Minecraft...", required_major);
    TRY(emit_progress_event(events, EventType::InstallingJava, profile.id, fmt::format("Installing Java {}...", required_major), 0.0));
    const auto start = std::chrono::steady_clock::now();

    std::optional<fs::path> chosen;
    const auto& settings = profile.settings;
    // Both the switch and a path are needed. A stored path with the switch off is ignored.
    if (settings.use_custom_java_path && settings.java_path) {
        const std::string& path = *settings.java_path;
        LOG_INFO(kTarget, "Using custom Java path from profile: {}", path);
        std::error_code ec;
        // With an error code passed, exists does not throw; a path that cannot be examined counts
        // as absent and leads to the download.
        if (!fs::exists(fs::path(path), ec)) {
            LOG_INFO(kTarget, "Custom Java path does not exist: {}. Downloading Java...", path);
        } else if (auto info = utils::java_detector::get_java_info(fs::path(path)); !info) {
            LOG_INFO(kTarget, "Custom Java path exists but is not valid: {}. Downloading Java...", info.error().message());
        } else {
            LOG_INFO(kTarget, "Verified custom Java: Version {}, Major version {}, 64-bit: {}, architecture: {}", info->version,
                     info->major_version, info->is_64bit, utils::system_info::architecture_debug(info->architecture));
            // Only a lower major version is refused. With 17 required, a custom Java 8 leads to
            // the download, while 17 and 21 are both accepted.
            if (info->major_version < required_major) {
                LOG_INFO(kTarget, "Custom Java version {} is lower than required version {}. Downloading Java...",
                         info->major_version, required_major);
            } else {
                LOG_INFO(kTarget, "Custom Java version {} meets the required version {}", info->major_version, required_major);
                // The probed executable, not a folder the user may have picked.
                LOG_INFO(kTarget, "Using verified custom Java path: {}", info->path.string());
                TRY(emit_progress_event(events, EventType::InstallingJava, profile.id,
                                        fmt::format("Using custom Java installation! ({}ms)", elapsed_ms(start)), 1.0));
                chosen = info->path;
            }
        }
    }
    if (!chosen) {
        LOG_INFO(kTarget, "Downloading Java {}...", required_major);
        const downloads::java_download::JavaDownloadService service(java_dir);
        chosen = TRY(service.get_or_download_java(required_major, downloads::java_download::JavaDistribution::Zulu, false));
        LOG_INFO(kTarget, "Java installation path: {}", chosen->string());
        TRY(emit_progress_event(events, EventType::InstallingJava, profile.id,
                                fmt::format("Java {} installation completed! ({}ms)", required_major, elapsed_ms(start)), 1.0));
    }
    // Reached on success only, so a failed preparation leaves no "java" phase in the summary. The
    // time covers the probe of a rejected custom path as well as the download that followed it.
    summary.record_phase("java", elapsed_ms(start));
    return *chosen;
}

// Runs the hook as a direct child process in working_dir and waits for it to end. No shell is
// involved, so pipes, redirections and variables in the text have no special meaning; the first
// part is the program and the rest are its arguments. Failure to start, failure to wait and a
// non-zero exit all come back as errors, which stop the launch. There is no time limit on the
// wait.
Result<void> run_pre_launch_hook(std::string_view hook, const fs::path& working_dir) {
    std::vector<std::string> parts = utils::split_at_spaces(hook);
    auto task = utils::Runtime::global().spawn_blocking([parts, working_dir]() -> Result<int> {
        // argv holds bare pointers into the strings of `parts`, which the task owns as its own
        // copy, so they stay valid for the spawn. The closing null pointer is what tells
        // posix_spawnp where the list ends.
        std::vector<char*> argv;
        for (const auto& p : parts) argv.push_back(const_cast<char*>(p.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The folder change happens in the child only. Changing the launcher's own working
        // directory would affect all of its threads.
        posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
        utils::subprocess::close_other_descriptors(&actions);
        pid_t pid = 0;
        utils::subprocess::EnvironmentBlock env(utils::subprocess::environment());
        // posix_spawnp returns the error number itself and need not set errno, which is why rc
        // goes into the error. A program name without a slash is looked up on PATH.
        const int rc = ::posix_spawnp(&pid, parts[0].c_str(), &actions, nullptr, argv.data(), env.get());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return Err(AppError::io_errno(rc, fmt::format("Failed to start the pre-launch hook {}", parts[0])));
        int status = 0;
        // waitpid can be interrupted by a signal before the child has ended. EINTR therefore means
        // wait again; any other error is final.
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return Err(AppError::io_errno(errno, "Failed to wait for the pre-launch hook"));
        }
        // A normal exit gives 0 to 255. A hook ended by a signal has no exit code and is reported
        // as -1, which no normal exit can produce, so it also counts as a failure below.
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return -1;
    });
    // The launch stands still here until the hook has finished. An error from the task itself
    // leaves through TRY; only a real exit code gets past this line.
    const int code = TRY(task.join());
    if (code != 0) {
        const std::string text = fmt::format("Pre-launch hook failed with exit code: {}", code);
        LOG_ERROR(kTarget, "{}", text);
        return Err(AppError::other(text));
    }
    return {};
}

// Wires the steps to the real State. The actions are std::function-like members, so a caller of
// the other overload can supply its own or leave out those the pipeline tests before use:
// check_pack, migrate, custom_mods, mods_path, media_bundle and pause_point. The closures capture
// the managers they need and not the environment, so the result can be copied or moved freely.
InstallEnvironment InstallEnvironment::of(std::shared_ptr<state::State> state) {
    InstallEnvironment e;
    e.meta_dir = config::meta_dir();
    // Java hangs on standard_meta_dir() while the other downloads hang on meta_dir(), so the two
    // can lie in different places when those functions differ.
    e.java_dir = config::standard_meta_dir() / "java";
    e.minecraft_dir = state::data_import::get_default_minecraft_dir();
    const auto profiles = state->profile_manager;
    e.get_profile = [profiles](const base::Uuid& id) { return profiles->get_profile(id); };
    e.instance_path = [](const Profile& p) { return state::ProfileManager::calculate_instance_path_for_profile(p); };
    e.custom_mods = [profiles](const Profile& p) { return state::profile_mods::list_custom_mods(*profiles, p); };
    e.mods_path = [](const Profile& p) { return state::ProfileManager::get_profile_mods_path(p); };
    e.check_pack = [profiles](const base::Uuid& id) -> Result<void> {
        TRY(state::profile_state::resolve_and_migrate_pack_id(*profiles, id));
        return {};
    };
    e.migrate = [events = state->event_state, io = state->io_semaphore](const MigrationInfo& info,
                                                                         const Profile& profile) -> Result<void> {
        return state::profile_utils::execute_group_migration(info, profile, *events, *io);
    };
    e.media_bundle = [](const fs::path& meta_dir) {
        using downloads::tandel_natives_download::TandelNativesDownloadService;
        TandelNativesDownloadService::install_in_background(downloads::tandel_natives_download::FFMPEG_BUNDLE(), meta_dir);
    };
    e.launch = [](const MinecraftLauncher& launcher, const dto::PistonMeta& meta, MinecraftLaunchParameters params,
                  const Profile& profile) { return launcher.launch(meta, std::move(params), profile); };
    // Moved last on purpose: the lines above still read the managers through `state`, which is
    // empty after this.
    e.state = std::move(state);
    return e;
}

// The short form for a stored profile. Version and loader are taken from the profile itself, and
// the request's other settings, such as quick play, local jars and runtime JVM arguments, keep
// their defaults.
Result<void> install_minecraft_version(const base::Uuid& profile_id, std::optional<MigrationInfo> migration_info,
                                       std::optional<state::Credentials> credentials) {
    auto state = state::State::get();
    InstallRequest request;
    request.profile = TRY(state->profile_manager->get_profile(profile_id));
    request.version_id = request.profile.game_version;
    // The loader goes through text and is parsed again by the overload below, so the spelling
    // given by as_str has to match the table of parse_loader_exact.
    request.modloader = std::string(state::profile_state::as_str(request.profile.loader));
    request.migration_info = std::move(migration_info);
    request.credentials = std::move(credentials);
    return install_minecraft_version(request, InstallEnvironment::of(std::move(state)));
}

// Tells the loader where the resolved mods are, in the way each loader understands. Forge,
// NeoForge and Fabric get a file listing the mods plus a JVM argument naming it; Quilt gets no
// argument, only the folders that the later copy into the mods folder needs; Vanilla gets an empty
// delivery. The result must be passed on to deliver_mods_to_folder, which relies on it.
Result<LoaderDelivery> deliver_mods_to_loader(ModLoader loader, const fs::path& meta_dir, const Profile& profile,
                                              std::string_view version, const fs::path& instance,
                                              const std::vector<downloads::mod_resolver::TargetMod>& mods,
                                              MinecraftLaunchParameters& params) {
    namespace md = downloads::mod_downloader;
    namespace mr = downloads::mod_resolver;
    LoaderDelivery out;
    const std::string loader_name(state::profile_state::as_str(loader));
    if (loader == ModLoader::Forge || loader == ModLoader::NeoForge) {
        // NeoForge is never legacy here, whatever the game version. The flag adds one more JVM
        // argument beside the list argument, it does not replace it.
        const bool legacy = loader == ModLoader::Forge && utils::mc_utils::is_legacy_minecraft_version(version);
        // Both calls that can fail come before the first change to params, so an error leaves the
        // arguments and libraries as they were.
        const fs::path file = TRY(mr::build_forge_add_mods_meta(meta_dir, profile.id, version, mods));
        const downloads::forge_libraries_download::ForgeLibrariesDownload forge(meta_dir / "libraries");
        const fs::path jar = TRY(forge.resolve_forgeloader(version, loader_name));
        params.jvm_args.push_back(mr::build_forge_add_mods_arg(file));
        if (legacy) params.jvm_args.emplace_back(mr::kForgeCoreModsArg);
        params.additional_libraries.push_back(jar);
        LOG_INFO(kTarget, "Configured {} ForgeModLoader for profile '{}' ({} mods)", loader_name, profile.name, mods.size());
    } else if (loader == ModLoader::Fabric) {
        const fs::path loose_dir = instance / "mods";
        // An unreadable mods folder adds no loose jars.
        std::vector<fs::path> loose = sync_packs::paths::list_jars(loose_dir).value_or(std::vector<fs::path>{});
        // A loose jar that is a copy of a list entry goes to the trash in the mods-folder step
        // (the entry itself is listed): the file must not name it.
        if (!loose.empty()) {
            // Hashing is skipped when there are no loose jars. If it fails, the loose list is kept
            // whole and `listed` stays empty, which makes the mods-folder step do its own cleaning
            // through clean_managed_mods.
            if (auto hashed = md::hash_folder_files(loose_dir)) {
                // Compares the folder's hashed files with the resolved mods. With a.jar and b.jar
                // in the folder and a.jar a copy of a list entry, only b.jar is named as loose;
                // a.jar reaches the game through its list entry instead of twice.
                const auto managed = md::managed_among(*hashed, mods);
                std::erase_if(loose, [&](const fs::path& p) { return std::find(managed.begin(), managed.end(), p) != managed.end(); });
                // The hashes are kept together with their folder so that the next step need not
                // read the same files again. The move has to come after managed_among, which still
                // reads them.
                out.listed.emplace(loose_dir, std::move(*hashed));
            }
        }
        if (!loose.empty())
            LOG_INFO(kTarget, "Including {} loose jar(s) from {}/mods for profile '{}'", loose.size(), utils::path_text(instance),
                     profile.name);
        const fs::path file = TRY(mr::create_fabric_add_mods_meta(meta_dir, version, mods, loose, profile.id));
        params.jvm_args.push_back(mr::build_fabric_add_mods_arg(file));
        LOG_INFO(kTarget, "Configured Fabric addMods meta file for profile '{}'", profile.name);
    } else if (loader == ModLoader::Quilt) {
        // These two values are used only by the Quilt branch of deliver_mods_to_folder: the
        // instance's own jars and the place for the record of copied files.
        out.own_jars = instance / "custom_mods";
        out.copy_records = meta_dir / "runtime";
    }
    return out;
}

// Brings the mods folder into line with how the loader was told about its mods. Quilt reads jars
// from the folder, so they are synced into it. For Forge, NeoForge and Fabric the listed mods come
// from the cache, so copies of them lying in the folder are removed. Vanilla returns before the
// folder is even created. Run it after deliver_mods_to_loader, with the same mod list.
Result<void> deliver_mods_to_folder(ModLoader loader, const fs::path& mods_dir,
                                    const std::vector<downloads::mod_resolver::TargetMod>& mods,
                                    const LoaderDelivery& delivered,
                                    const downloads::mod_downloader::ModDownloadService& service) {
    namespace md = downloads::mod_downloader;
    if (loader == ModLoader::Vanilla) {
        LOG_INFO(kTarget, "Vanilla loader: skipping mod sync — vanilla does not load mods from mods/.");
        return {};
    }
    std::error_code ec;
    // An existing folder is no error here; ec is set only when the folder cannot be made, for
    // instance when a plain file has its name.
    fs::create_directories(mods_dir, ec);
    if (ec) return Err(AppError::io(ec, mods_dir.native()));
    if (loader == ModLoader::Quilt)
        return service.sync_mods_to_profile(
            mods, {mods_dir, delivered.own_jars, md::copy_record_path(delivered.copy_records, mods_dir)}, "Target Profile");
    LOG_INFO(kTarget, "Cleaning managed mods from mods/ folder (all mods loaded via meta file from cache).");
    const auto& listed = delivered.listed;
    // The listing is always that of the instance's "mods", while mods_dir may be another folder
    // chosen by the profile. Only when both are the same path can the hashes stand in for a new
    // scan.
    if (listed && listed->first == mods_dir) {
        // The folder was listed and hashed above and nothing has changed it since.
        return md::ModDownloadService::clean_hashed_mods(listed->second, mods);
    }
    // Reached with Forge and NeoForge, which never fill `listed`, with Fabric when nothing was
    // hashed, and with Fabric when mods_dir is not the instance's "mods". In the last case two
    // folders are cleaned: mods_dir here and the instance's own just below.
    TRY(service.clean_managed_mods(mods_dir, mods));
    // The loose jars of the instance that the Fabric file left out go too.
    if (listed) return md::ModDownloadService::clean_hashed_mods(listed->second, mods);
    return {};
}

namespace {

namespace md = downloads::mod_downloader;
namespace mr = downloads::mod_resolver;

// A bundle of references into the frame of install_minecraft_version, built for one call of
// run_mod_steps. It owns nothing but the loader and the concurrency, so it must not outlive that
// call. It is filled by position: changing the order of the fields means changing the call as
// well.
struct ModRun {
    const InstallEnvironment& env;
    const InstallRequest& request;
    const Profile& profile;
    ModLoader loader;
    const fs::path& game_dir;
    const sync_packs::LaunchSyncResult& sync;
    const std::optional<integrations::tandel_packs::TandelModpacksConfig>& pack_config;
    std::size_t concurrency;
    LaunchSummary& summary;
};

// Appends the in-place jars of `paths` to the custom list.
void add_in_place_jars(std::vector<state::profile_utils::CustomModInfo>& custom, const std::vector<fs::path>& paths,
                       std::string_view skip_text, std::string_view add_text) {
    for (const auto& path : paths) {
        const fs::path name = path.filename();
        // An entry needs a file name of its own. A path ending in a slash, such as "/packs/", has
        // an empty last component, and one ending in ".." has no name either; both are skipped
        // with a warning and the rest of the list still goes in.
        if (name.empty() || name == "." || name == "..") {
            LOG_WARN(kTarget, "{}{}", skip_text, utils::path_text(path));
            continue;
        }
        LOG_INFO(kTarget, "{}{}", add_text, utils::path_text(path));
        // The name is the last component only, while the third value keeps the whole path as
        // given, so the jar can be used from where it lies without a copy in the cache.
        custom.push_back({utils::path_text(name), true, path.native()});
    }
}

// The mod cache, the final mod list, its delivery to the loader and the mods folder; gives
// the resolution report for the launch parameters.
Result<state::mod_resolver::ModResolutionReport> run_mod_steps(const ModRun& run, MinecraftLaunchParameters& params) {
    const auto& st = *run.env.state;
    const state::EventState& events = *st.event_state;
    const Profile& profile = run.profile;
    const std::string& version = run.request.version_id;
    const std::string loader_name(state::profile_state::as_str(run.loader));
    const fs::path mod_cache = run.env.meta_dir / "mod_cache";

    // One service serves steps 22, 23 and 27, so the profile mods, the sync-pack mods and the
    // final folder sync work on the same cache folder and concurrency.
    md::ModDownloadService mods_service;
    mods_service.concurrent_downloads = run.concurrency;
    mods_service.download_stats = run.summary.mods;
    mods_service.mod_cache = mod_cache;

    // 22. Profile mods.
    TRY(timed_step(events, profile.id, run.summary, "profile mods", EventType::DownloadingMods, [&]() -> Result<void> {
        LOG_INFO(kTarget, "Checking/Downloading mods to cache for profile: '{}' (Concurrency: {})", profile.name,
                 mods_service.concurrent_downloads);
        // A failure here ends the launch, and so does one with the sync-pack mods, unlike the
        // curated pack's download further down.
        return mods_service.download_mod_list_to_cache(profile.mods);
    }));
    // 23. Sync-pack mods.
    if (!run.sync.mods.empty())
        TRY(timed_step(events, profile.id, run.summary, "sync pack mods", EventType::DownloadingMods,
                       [&]() { return mods_service.download_mod_list_to_cache(run.sync.mods); }));

    // 24. Curated-pack mods (Phase 2): a failure is reported and the launch goes on.
    if (const auto pack_id = profile.effective_tandel_pack_id(); !pack_id || pack_id->empty() || !run.pack_config) {
        // This branch covers three cases: no effective pack, an empty pack id, and no catalogue
        // copy in run.pack_config. The dereference in the other branch relies on the last of them.
        LOG_INFO(kTarget, "No Tandel Pack selected for profile '{}', skipping pack download.", profile.name);
    } else {
        TRY(emit_progress_event(events, EventType::DownloadingMods, profile.id,
                                fmt::format("Downloading Tandel Pack '{}' Mods... (Phase 2)", *pack_id), 0.0));
        LOG_INFO(kTarget, "Downloading mods for selected Tandel Pack '{}'...", *pack_id);
        const auto start = std::chrono::steady_clock::now();
        downloads::tandel_pack_downloader::TandelPackDownloadService pack_service;
        pack_service.concurrent_downloads = run.concurrency;
        pack_service.download_stats = run.summary.mods;
        pack_service.mod_cache = mod_cache;
        // Kept as a result and not sent through TRY, because a failed pack download must not end
        // the run. The phase time is recorded for both outcomes.
        auto fetched = pack_service.download_pack_mods_to_cache(*run.pack_config, *pack_id, version, loader_name);
        const std::uint64_t ms = elapsed_ms(start);
        run.summary.record_phase(fmt::format("pack mods '{}'", *pack_id), ms);
        if (fetched) {
            LOG_INFO(kTarget, "Tandel Pack '{}' mods download completed successfully.", *pack_id);
            TRY(emit_progress_event(events, EventType::DownloadingMods, profile.id,
                                    fmt::format("Tandel Pack '{}' Mods downloaded successfully! (Phase 2) ({}ms)", *pack_id, ms),
                                    1.0));
        } else {
            LOG_ERROR(kTarget, "Failed to download Tandel Pack '{}' mods: {}", *pack_id, fetched.error().message());
            // The failure is shown as a finished step (1.0) with the error text attached. Only the
            // sending of the event can still end the run here.
            TRY(emit_progress_event(events, EventType::DownloadingMods, profile.id,
                                    fmt::format("Error downloading Tandel Pack '{}' mods!", *pack_id), 1.0,
                                    fetched.error().message()));
        }
    }

    // 25. The final mod list.
    TRY(emit_progress_event(events, EventType::SyncingMods, profile.id, "Resolving final mod list...", 0.0));
    LOG_INFO(kTarget, "Listing custom mods for profile '{}'...", profile.name);
    std::vector<state::profile_utils::CustomModInfo> custom;
    // Without a custom_mods action the list starts empty. If there is one and it fails, the launch
    // ends, since otherwise the game would start without the player's own mods.
    if (run.env.custom_mods) custom = TRY(run.env.custom_mods(profile));
    LOG_INFO(kTarget, "Found {} custom mods for profile '{}'", custom.size(), profile.name);
    // Both calls append to the same list, so it holds the profile's custom mods first, then the
    // jars of the request, then those of the sync packs.
    add_in_place_jars(custom, run.request.local_mods, "[Local Mods] Skipping --mods path without filename: ",
                      "[Local Mods] Adding CLI local mod in-place: ");
    add_in_place_jars(custom, run.sync.jars, "[Sync Packs] Skipping local pack jar without filename: ",
                      "[Sync Packs] Adding local pack jar in-place: ");
    const auto start = std::chrono::steady_clock::now();
    // Runs after all downloads because it is given the cache folder they filled. From here on
    // resolved.mods is the one list that both the loader delivery and the mods-folder step use;
    // giving them different lists could load a mod twice or remove the wrong files.
    mr::ResolvedMods resolved =
        TRY(mr::resolve_target_mods(profile, run.sync.mods, version, loader_name, mod_cache, run.pack_config, custom));
    const std::uint64_t resolve_ms = elapsed_ms(start);
    run.summary.record_phase("resolve", resolve_ms);
    TRY(emit_progress_event(events, EventType::SyncingMods, profile.id,
                            fmt::format("Resolved {} mods for sync. ({}ms)", resolved.mods.size(), resolve_ms), 1.0));

    // 26. Delivery to the loader.
    const fs::path instance = TRY(run.env.instance_path(profile));
    const LoaderDelivery delivered =
        TRY(deliver_mods_to_loader(run.loader, run.env.meta_dir, profile, version, instance, resolved.mods, params));

    // 27. The mods folder.
    fs::path mods_dir = instance / "mods";
    // The profile's own mods folder replaces the default only for the folder step. The loader
    // delivery above has already used the instance folder itself.
    if (run.env.mods_path) mods_dir = TRY(run.env.mods_path(profile));
    TRY(timed_step(events, profile.id, run.summary, "sync mods", EventType::SyncingMods,
                   [&] { return deliver_mods_to_folder(run.loader, mods_dir, resolved.mods, delivered, mods_service); }));

    // 28. A vanilla game loads no mods.
    if (run.loader == ModLoader::Vanilla) {
        const auto not_delivered = [](state::mod_resolver::ModOutcome& o) {
            // Only outcomes that in_launch_set answers with true are changed. A mod that was
            // already out for another reason keeps its status, so the report still tells why.
            if (state::mod_resolver::in_launch_set(o.status) == true) o.status = state::mod_resolver::ModResolutionStatus::NotDelivered;
        };
        for (auto& [id, o] : resolved.report.pack_outcomes) not_delivered(o);
        for (auto& [id, o] : resolved.report.profile_outcomes) not_delivered(o);
    }
    // The report is a member of a local and not a local itself, so a plain return would copy it;
    // the move hands it over.
    return std::move(resolved.report);
}

}  // namespace

// The whole pipeline for one launch. Most steps end the run with their error at once, and what
// they put on disk stays. The pack check, the sync packs, the catalogue refresh and the curated
// pack's mod download log a failure of their own work and let the run go on. When adding a step,
// put a check_cancel before it and keep it after the steps whose files or values it reads.
Result<void> install_minecraft_version(const InstallRequest& request, const InstallEnvironment& env) {
    // 1. The loader text, exactly.
    const auto loader = parse_loader_exact(request.modloader);
    if (!loader) return Err(AppError::unknown(fmt::format("Unbekannter Modloader: {}", request.modloader)));
    LOG_INFO(kTarget, "Installing Minecraft version: {} with modloader: {}", request.version_id,
             state::profile_state::debug_name(*loader));

    // An aborted launch ends at the next step boundary: work already done stays, nothing new starts.
    const auto check_cancel = [&request]() -> Result<void> {
        // A step already running is not interrupted; the flag is looked at only where this is
        // called. Cancelling during the library download, for example, takes effect just before
        // the natives.
        if (request.cancel.is_cancelled()) return Err(AppError::task("task was cancelled"));
        return {};
    };

    const auto& st = *env.state;
    const bool experimental = st.config_manager->is_experimental_mode();
    // A copy taken once, so the concurrency and the natives setting stay the same for the whole
    // run even if the user changes them meanwhile. The global memory, the global JVM arguments and
    // the hook are read again later.
    const state::LauncherConfig config = st.config_manager->get_config();
    const state::EventState& events = *st.event_state;

    // 4. The profile in use: the stored one, read after the pack check so a fallback pack or a
    // cleared selection is in force for this run.
    Profile profile = request.profile;
    // With use_given_profile the request's copy is used as it is: no pack check and no read from
    // the store, so changes stored since are not seen.
    if (!request.use_given_profile) {
        if (env.check_pack)
            if (auto checked = env.check_pack(request.profile.id); !checked)
                LOG_WARN(kTarget, "[PackFallback] Pack migration check failed for profile {}: {}.",
                         request.profile.id.to_string(), checked.error().message());
        profile = TRY(env.get_profile(request.profile.id));
    }

    LOG_INFO(kTarget, "[Launch] Setting experimental mode: {}", experimental);
    LOG_INFO(kTarget, "[Launch] Using concurrent downloads: {}", config.concurrent_downloads);
    const auto run_start = std::chrono::steady_clock::now();
    // A caller that passes its own summary can read the timings afterwards. It is shared because
    // the Java task keeps its own hold on it while this function records the phases of other
    // steps.
    const auto summary = env.summary ? env.summary : std::make_shared<LaunchSummary>();

    TRY(check_cancel());
    // 6. The planned group-folder copy.
    if (request.migration_info) {
        LOG_INFO(kTarget, "[Launch] Executing migration before installation: {}", utils::debug_form::of(*request.migration_info));
        // A planned migration with no action to carry it out is an error and takes the same
        // failure path as a copy that went wrong. Skipping it would start the game without the
        // data that was to be moved.
        auto migrated = env.migrate ? env.migrate(*request.migration_info, profile)
                                    : Result<void>(Err(AppError::other("No migration is available here")));
        if (!migrated) {
            // The text is taken before the error is moved into the return value, since it is
            // needed for the log and for the event.
            const std::string debug = migrated.error().debug();
            LOG_ERROR(kTarget, "[Launch] Migration failed: {}", debug);
            if (auto sent = emit_progress_event(events, EventType::MigrationFailed, profile.id,
                                                fmt::format("Migration failed: {}", debug), 0.0, debug);
                !sent)
                LOG_WARN(kTarget, "[Launch] Failed to emit migration failed event: {}", sent.error().message());
            return Err(std::move(migrated).error());
        }
        LOG_INFO(kTarget, "[Launch] Migration completed successfully");
    }

    // With both targets set, singleplayer wins, here and again where the launch parameters are
    // filled.
    if (request.quick_play_singleplayer)
        LOG_INFO(kTarget, "[Launch] Quick Play: Launching directly into singleplayer world: {}", *request.quick_play_singleplayer);
    else if (request.quick_play_multiplayer)
        LOG_INFO(kTarget, "[Launch] Quick Play: Connecting directly to server: {}", *request.quick_play_multiplayer);

    TRY(check_cancel());
    // 8. Version metadata.
    const auto api = api::mc_api::MinecraftApiService::in_folder(env.meta_dir / "minecraft_cache");
    const auto manifest = TRY(api.get_version_manifest());
    // Points into manifest.versions, so the manifest has to stay alive and unchanged while entry
    // is used, which is as late as the companion client's launch. The first entry with the id is
    // taken, compared as exact text.
    const dto::Version* entry = nullptr;
    for (const auto& v : manifest.versions)
        if (v.id == request.version_id) {
            entry = &v;
            break;
        }
    if (!entry) return Err(AppError::version_not_found(fmt::format("Version {} not found", request.version_id)));
    const dto::PistonMeta meta = TRY(api.get_piston_meta(entry->url));
    const dto::JavaVersion runtime = meta.java_runtime();
    LOG_INFO(kTarget, "Version {} ({}, java {} {}, assets {} / {} bytes, client {} bytes, main class {})", meta.id, meta.type,
             runtime.component, runtime.major_version, meta.asset_index.id, meta.asset_index.total_size,
             meta.downloads.client.size, meta.main_class);

    TRY(check_cancel());
    // 9. Java: found, probed or fetched beside the downloads of the next steps (a probe is a
    // JVM start); the first step that needs it waits for it.
    auto java_task = std::async(std::launch::async, [&events, java_profile = profile, summary, &env,
                                                     major = static_cast<std::uint32_t>(std::max(runtime.major_version, 0))] {
        // The task borrows events and env but holds its own profile copy and share of the summary.
        // A future from std::async waits for its task when destroyed, so every early return below,
        // cancellation included, first waits for Java to finish; this is also what keeps the
        // borrowed references valid. A negative major version in the metadata is raised to 0
        // before the cast, as it would otherwise wrap to a huge number.
        return prepare_java(events, java_profile, major, *summary, env.java_dir);
    });

    // 10. Game directory.
    const fs::path game_dir = TRY(env.instance_path(profile));
    {
        std::error_code ec;
        // Made before the steps that receive this folder: the first-start import, both asset steps
        // and, much later, the hook and the game itself.
        fs::create_directories(game_dir, ec);
        if (ec) return Err(AppError::io(ec, game_dir.string()));
    }

    // 11. What the player already has, into an empty instance folder: the start-up helper
    // paths of the curated pack (a pack that does not resolve names none), then the user's data.
    std::optional<std::vector<std::string>> helper_paths;
    if (const auto pack_id = profile.effective_tandel_pack_id(); pack_id && !pack_id->empty())
        if (auto definition = st.tandel_pack_manager->get_config().get_resolved_pack_definition(*pack_id);
            definition && definition->dovaded_adezur)
            helper_paths = definition->dovaded_adezur->additional_paths;
    // Runs before the sync packs and the downloads because it is meant for an instance folder that
    // is still empty. It hands back nothing to check, so the run goes on regardless.
    state::data_import::run_first_start_import(profile, game_dir, helper_paths, env.minecraft_dir, &events,
                                             *st.io_semaphore);
    // 12. Sync packs: their trouble never stops the launch.
    sync_packs::LaunchSyncResult sync_result;
    TRY(timed_step(events, profile.id, *summary, "sync packs", EventType::SyncingPacks, [&]() -> Result<void> {
        // Without credentials the packs are prepared for no account; the step is still run.
        const auto account = request.credentials ? std::optional(request.credentials->id) : std::nullopt;
        // On failure sync_result keeps its empty default. The loops below then log nothing, step
        // 23 is skipped and no pack jars join the custom list, so no later step needs to know that
        // this one failed.
        if (auto prepared = sync_packs::engine::SyncEngine::prepare_for_launch(profile, account))
            sync_result = std::move(*prepared);
        else
            LOG_WARN(kTarget, "Sync packs could not be prepared (non-critical error): {}", prepared.error().message());
        return {};
    }));
    // The run's own warnings (its targets' the engine logs as they come).
    for (const auto& warning : sync_result.report.warnings) LOG_WARN(kTarget, "[Sync Packs] {}", warning);
    // What the player must hear of (a copy of theirs kept as a backup) the window says too.
    for (const auto& notice : sync_result.notices)
        if (auto sent = emit_progress_event(events, EventType::SyncingPacks, profile.id, notice, 1.0, notice); !sent)
            LOG_WARN(kTarget, "Could not tell the window: {}", sent.error().message());
    for (const auto& c : sync_result.report.conflicts)
        LOG_WARN(kTarget, "[Sync Packs] '{}' is provided by '{}' and '{}'; '{}' wins", c.path, c.winner_pack_name,
                 c.loser_pack_name, c.winner_pack_name);

    // At least one download at a time: a configured 0 becomes 1, while 8 stays 8.
    const std::size_t concurrency = static_cast<std::size_t>(std::max<std::uint64_t>(config.concurrent_downloads, 1));

    TRY(check_cancel());
    // 13. Libraries.
    TRY(timed_step(events, profile.id, *summary, "libraries", EventType::DownloadingLibraries, [&]() -> Result<void> {
        return in_download_batch(env, env.meta_dir / "libraries", "libraries", [&](const auto& batch) {
            downloads::mc_libraries_download::MinecraftLibrariesDownloadService s(env.meta_dir / "libraries");
            s.concurrent_downloads = concurrency;
            s.download_stats = summary->libraries;
            s.batch = batch;
            // Ties the step to the marker described at in_download_batch: when an earlier batch in
            // this folder did not reach the end of its flush, files already present are checked by
            // hash instead of being taken as they are.
            s.verify_existing_hashes = batch->recovering();
            return s.download_libraries(meta.libraries);
        });
    }));

    TRY(check_cancel());
    // 14. Natives.
    TRY(timed_step(events, profile.id, *summary, "natives", EventType::ExtractingNatives, [&]() -> Result<void> {
        // Given the libraries folder as well as its own, so it has to follow step 13, which fills
        // that folder. It uses no download batch.
        const downloads::mc_natives_download::MinecraftNativesDownloadService s(env.meta_dir / "natives",
                                                                               env.meta_dir / "libraries");
        return s.extract_natives(meta.libraries, request.version_id, config.cache_natives_extraction);
    }));

    TRY(check_cancel());
    // 15. Assets, and the folder the game's "${game_assets}" names.
    fs::path game_assets;
    {
        // Timed by hand and not through timed_step: the asset service gets the event state and the
        // profile id and reports its own progress.
        const auto start = std::chrono::steady_clock::now();
        TRY(in_download_batch(env, env.meta_dir / "assets", "assets", [&](const auto& batch) -> Result<void> {
            downloads::mc_assets_download::MinecraftAssetsDownloadService s(env.meta_dir / "assets", env.minecraft_dir,
                                                                           concurrency, summary->assets, st.event_state);
            s.batch = batch;
            s.game_directory = game_dir;
            // Carried out of the lambda by reference, because in_download_batch passes on only
            // success or failure. The value goes into the launch parameters in step 20.
            game_assets = TRY(s.download_assets_with_progress(meta.asset_index, profile.id));
            return {};
        }));
        summary->record_phase("assets", elapsed_ms(start));
    }

    TRY(check_cancel());
    // 16. The maker's client assets of the profile's curated pack.
    {
        const auto start = std::chrono::steady_clock::now();
        // The batch covers only the "tandelclient" subfolder, although the service works from the
        // whole assets folder. That keeps its marker apart from the one of step 15, whose
        // background flush may still be running.
        TRY(in_download_batch(env, env.meta_dir / "assets" / "tandelclient", "tdx assets", [&](const auto& batch) {
            downloads::tandel_assets_download::TandelClientAssetsDownloadService s(env.meta_dir / "assets", concurrency,
                                                                                  summary->tdx_assets);
            s.events = st.event_state;
            s.batch = batch;
            return s.download_tdx_assets_for_profile(*st.tandel_pack_manager, profile, request.credentials, experimental,
                                                     game_dir);
        }));
        summary->record_phase("tdx assets", elapsed_ms(start));
    }

    // 17. The native media bundle: started on its own and never awaited; the run does not
    // learn how it ends.
    if (env.media_bundle) env.media_bundle(env.meta_dir);

    TRY(check_cancel());
    // 18. Client jar.
    TRY(timed_step(events, profile.id, *summary, "client", EventType::DownloadingClient, [&]() -> Result<void> {
        return in_download_batch(env, env.meta_dir / "versions", "client", [&](const auto& batch) {
            downloads::mc_client_download::MinecraftClientDownloadService s(env.meta_dir / "versions");
            s.download_stats = summary->client;
            s.batch = batch;
            s.verify_existing_hashes = batch->recovering();
            return s.download_client(meta);
        });
    }));

    // Waits for the task started in step 9. A failed Java preparation therefore shows only here,
    // after the client jar is in place. A future gives its result once, so later steps must use
    // `java` and not ask the task again.
    const fs::path java = TRY(java_task.get());

    // 19. Companion client: it is started in place of the game, with no launch parameters.
    if (profile.is_vantor()) {
        TRY(check_cancel());
        // Filled by position, so the order has to follow the fields of LaunchInput. This branch
        // returns before step 20: no mod loader, mod delivery, logging configuration or pre-launch
        // hook takes part in such a run.
        const vantor::launch::LaunchInput input{profile,
                                                meta,
                                                entry->url,
                                                java,
                                                game_dir,
                                                env.meta_dir,
                                                request.credentials,
                                                request.quick_play_singleplayer,
                                                request.quick_play_multiplayer,
                                                env.wardrobe};
        TRY(timed_step(events, profile.id, *summary, "launch", EventType::LaunchingMinecraft,
                       [&]() -> Result<void> { return vantor::launch::launch(st, input); }));
        summary->log(profile.name, request.version_id, "vantor", elapsed_ms(run_start));
        return {};
    }

    TRY(check_cancel());
    // 20. Launch parameters.
    const MinecraftLauncher launcher{java, game_dir, request.credentials};
    LOG_INFO(kTarget, "Preparing launch parameters...");
    // Present only for a standard version, whose memory and JVM arguments come from the global
    // settings. It is read anew and not taken from `config`, so a change made while the files were
    // downloading still counts.
    const std::optional<state::LauncherConfig> fresh =
        profile.is_standard_version ? std::optional(st.config_manager->get_config()) : std::nullopt;
    MinecraftLaunchParameters params;
    params.profile_id = profile.id;
    // With a global maximum of 4096 and 2048 in the profile, a standard version gets 4096 and any
    // other profile 2048.
    params.memory_max_mb = fresh ? fresh->global_memory_settings.max : profile.settings.memory.max;
    params.minecraft_arguments = meta.minecraft_arguments;
    params.game_assets = game_assets;
    if (profile.settings.resolution)
        params.window_size = std::pair{profile.settings.resolution->width, profile.settings.resolution->height};
    params.is_experimental = experimental;
    // Only one of the two targets is ever set in the parameters, so the game is not told to open a
    // world and join a server at once.
    if (request.quick_play_singleplayer) params.quick_play_singleplayer = request.quick_play_singleplayer;
    else params.quick_play_multiplayer = request.quick_play_multiplayer;

    // The mod loader of the run (a vanilla run makes none): resolve its version into the
    // working copy, install it, fold its result in.
    if (*loader == ModLoader::Vanilla) {
        params.main_class = meta.main_class;
    } else {
        using namespace minecraft::modloader;
        // The resolved version goes into this copy only. The mod steps and the launch keep working
        // with `profile` as it was read, and nothing is stored.
        Profile for_installer = profile;
        // A copy of the catalogue, so the policy of the profile's curated pack applies.
        const auto packs = st.tandel_pack_manager->get_config();
        const ResolvedLoaderVersion resolved = ModloaderFactory::resolve_loader_version(profile, request.version_id, &packs);
        // When nothing resolves, the copy keeps the profile's own loader_version, which may be
        // empty, and the installer works from that.
        if (resolved.version) {
            LOG_INFO(kTarget, "Applying loader version '{}' from {} for MC {} ({})", *resolved.version,
                     display_text(resolved.reason), request.version_id, state::profile_state::debug_name(*loader));
            for_installer.loader_version = resolved.version;
        }
        // The installer is handed the Java executable, which is one reason this comes after the
        // wait for the Java task. The callback borrows `st`, and the installer is destroyed at the
        // end of this block, well before it.
        const auto installer = TRY(make_installer(*loader, java, config.concurrent_downloads,
                                                  [&st](state::EventPayload p) { return st.emit_event(std::move(p)); }));
        const auto start = std::chrono::steady_clock::now();
        LoaderInstallResult result = TRY(installer->install(request.version_id, for_installer));
        summary->record_phase("modloader", elapsed_ms(start));
        // Comes before the user's arguments are added, so those are appended behind whatever the
        // loader put into the lists. The game's own main class is passed along with the loader's
        // result.
        apply_install_result(params, std::move(result), meta.main_class);
    }

    // One source or the other, never both: a standard version without global arguments gets none,
    // even if its profile holds some.
    const std::optional<std::string>& custom = fresh ? fresh->global_custom_jvm_args : profile.settings.custom_jvm_args;
    if (custom) {
        // Text made only of whitespace gives no parts and adds nothing. The split knows only
        // whitespace, so an argument cannot contain a space.
        const auto parts = launch::launcher::split_whitespace(*custom);
        if (!parts.empty()) {
            LOG_INFO(kTarget, "Adding custom JVM arguments from {}: {}", fresh ? "global settings" : "profile", utils::debug_form::of(parts));
            params.jvm_args.insert(params.jvm_args.end(), parts.begin(), parts.end());
        }
    }
    if (!request.runtime_jvm_args.empty()) {
        LOG_INFO(kTarget, "Adding runtime JVM arguments for this launch: {}", utils::debug_form::of(request.runtime_jvm_args));
        // Appended after the stored arguments. With "-Dx=1" stored and "-Dx=2" given for this
        // launch, the list holds both in that order, and the JVM keeps the later value of a
        // repeated property.
        params.jvm_args.insert(params.jvm_args.end(), request.runtime_jvm_args.begin(), request.runtime_jvm_args.end());
    }
    // Taken from the profile in every case, also for a standard version whose memory and JVM
    // arguments are global.
    params.game_args.insert(params.game_args.end(), profile.settings.extra_game_args.begin(),
                            profile.settings.extra_game_args.end());

    // 21. With a curated pack selected: the catalogue is refreshed first when the account holds
    // a maker token for the mode, and a copy is kept for the mod steps either way.
    std::optional<integrations::tandel_packs::TandelModpacksConfig> pack_config;
    if (profile.selected_tandel_pack_id) {
        refresh_pack_catalogue(*st.tandel_pack_manager, *profile.selected_tandel_pack_id, request.credentials, experimental);
        // A copy, so the mod download and the resolution see the same catalogue even if the
        // manager refreshes it in between. Without a selected pack it stays empty.
        pack_config = st.tandel_pack_manager->get_config();
    }

    TRY(check_cancel());
    // 22-28.
    params.mod_resolution = TRY(run_mod_steps(ModRun{env, request, profile, *loader, game_dir, sync_result, pack_config,
                                                      concurrency, *summary},
                                              params));

    TRY(check_cancel());
    // 29. Logging configuration.
    if (meta.logging) {
        // Only for versions whose metadata names a logging configuration; others start without the
        // argument. The file has to be on disk before the game starts, as the argument merely
        // names its path.
        const auto start = std::chrono::steady_clock::now();
        const downloads::logging_config_download::MinecraftLoggingDownloadService s(env.meta_dir / "assets" / "log_configs");
        const fs::path config_path = TRY(s.download_logging_config(meta.logging->client));
        summary->record_phase("log4j", elapsed_ms(start));
        std::string arg = fmt::format("-Dlog4j.configurationFile={}", utils::utf8_lossy(config_path.string()));
        LOG_INFO(kTarget, "Adding log4j configuration: {}", arg);
        params.jvm_args.push_back(std::move(arg));
    }

    TRY(check_cancel());
    // 30. Pre-launch hook.
    if (const auto hook = st.config_manager->get_config().hooks.pre_launch) {
        LOG_INFO(kTarget, "Executing pre-launch hook: {}", *hook);
        TRY(emit_progress_event(events, EventType::LaunchingMinecraft, profile.id, "Executing pre-launch hook...", 0.0));
        // Runs in the instance folder after the mods and all files are in place, so the hook sees
        // the folder as the game will find it. An error here means the game is not started.
        TRY(run_pre_launch_hook(*hook, game_dir));
        LOG_INFO(kTarget, "Pre-launch hook executed successfully");
    }

    TRY(check_cancel());
    // 31. Launch.
    TRY(timed_step(events, profile.id, *summary, "launch", EventType::LaunchingMinecraft,
                   [&]() -> Result<void> { return env.launch(launcher, meta, std::move(params), profile); }));
    // Reached only when the launch step succeeded; a run that ended earlier returns without this
    // summary line. The total counts from run_start, which is set after the pack check and the
    // read of the profile.
    summary->log(profile.name, request.version_id, request.modloader, elapsed_ms(run_start));
    return {};
}

}  // namespace minecraft::installer
