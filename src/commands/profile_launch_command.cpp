/*
 * Starts the game for a profile in a background task, whether the profile is stored, a standard
 * version, changed by overrides or made for a single run. An entry point collects what the launch
 * needs in a LaunchJob, moves it into start_launch_task and returns before the installation has
 * finished, so its success means only that the task began. Except for throw-away launches, the
 * task is recorded with the process manager as the profile's launching mark, inside
 * modpack_switch's start check. abort_profile_launch and is_profile_launching work on that mark.
 * The task removes the mark itself when it ends, unless it was cancelled.
 */
#include "commands/profile_launch_command.hpp"

#include <future>
#include <system_error>

#include <fmt/format.h>

#include "commands/command_args.hpp"
#include "commands/modpack_switch.hpp"
#include "commands/profile_command.hpp"
#include "commands/zarvo_wardrobe_command.hpp"
#include "error/try.hpp"
#include "minecraft/installer.hpp"
#include "minecraft/launch/credentials.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
#include "utils/runtime.hpp"
#include "utils/text_case.hpp"

namespace commands::profile_command {

namespace fs = std::filesystem;
using state::Credentials;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

namespace {

constexpr std::string_view kTarget = "commands::profile_command";

using utils::debug_form::of;

// Everything a launch task owns.
struct LaunchJob {
    // The launch's own copy: with overrides applied it can differ from the stored profile.
    Profile profile;
    Credentials credentials;
    QuickPlayTarget quick_play;
    // Filled by the page's launch_profile only; the command-line launches leave it empty.
    std::optional<MigrationInfo> migration;
    // Jar files named on the command line, already filtered by resolve_local_mod_paths.
    std::vector<fs::path> local_mods;
    std::vector<std::string> jvm_args;
    // Set by the launch with overrides only, whose changes exist nowhere but in this job.
    bool use_given_profile = false;
};

// Runs the installation pipeline for the job; the token stops it at its next step.
Result<void> run_pipeline(const LaunchJob& job, const utils::CancellationToken& token) {
    // The task runs on its own and may find the launcher state gone, so it uses try_get and turns
    // a missing state into an ordinary error of the pipeline.
    auto st = state::State::try_get();
    if (!st) return Err(AppError::other("The launcher state is not available"));
    minecraft::installer::InstallRequest request;
    request.version_id = job.profile.game_version;
    request.modloader = std::string(state::profile_state::as_str(job.profile.loader));
    // The job is copied into the request and stays whole, since the task still reads its id,
    // version and loader for the log once the pipeline returns.
    request.profile = job.profile;
    request.use_given_profile = job.use_given_profile;
    request.credentials = job.credentials;
    request.quick_play_singleplayer = job.quick_play.singleplayer;
    request.quick_play_multiplayer = job.quick_play.multiplayer;
    request.migration_info = job.migration;
    request.local_mods = job.local_mods;
    request.runtime_jvm_args = job.jvm_args;
    request.cancel = token;
    return minecraft::installer::install_minecraft_version(request, launch_environment(st));
}

// Starts `body` as a task that begins only once `record` has run with its handle, so a task
// that ends at once can never remove its launching mark before the mark exists.
template <class Body>
void start_launch_task(Body body, const std::function<void(utils::Task<void>)>& record) {
    // The gate: the task waits on the future until this promise is fulfilled at the end of the
    // function.
    auto recorded = std::make_shared<std::promise<void>>();
    // A shared_future can be copied along with the lambda that captures it, which a plain future
    // cannot.
    std::shared_future<void> gate = recorded->get_future().share();
    auto task = utils::Runtime::global().spawn([gate, body = std::move(body)](utils::CancellationToken token) mutable {
        // Waits only while the caller hands the handle to `record`; the pipeline has not begun
        // yet.
        gate.wait();
        body(token);
    });
    // An empty `record`, as launch_temp_profile passes, means nobody keeps the handle, so the task
    // is detached and runs on by itself.
    if (record) record(std::move(task));
    else task.detach();
    // Must stay last. If the gate opened before `record` ran, a pipeline failing at once would
    // call remove_launching_process first and add_launching_process would follow, leaving a mark
    // for a launch that is already over.
    recorded->set_value();
}

// A failed event is only logged: the launch has its outcome by then, and nothing is left to undo.
void emit_or_log(const state::State& st, state::EventPayload payload, std::string_view failure_prefix) {
    if (auto sent = st.emit_event(std::move(payload)); !sent) LOG_ERROR(kTarget, "{}: {}", failure_prefix, sent.error().message());
}

// The task of `launch_profile`: pipeline, mark removed, outcome sent to the UI.
void launch_task(const LaunchJob& job, const utils::CancellationToken& token) {
    // A reference into the job is enough, because the task's lambda owns the job until the body
    // returns.
    const base::Uuid& id = job.profile.id;
    const std::string id_text = id.to_string();
    Result<void> result = run_pipeline(job, token);
    // An abort already removed the mark and told the UI; the task ends quietly.
    if (token.is_cancelled()) return;
    // Fetched again after the pipeline, which may have run for long; the state can have gone in
    // the meantime. Then neither mark nor event can be handled, and the log keeps the only trace
    // of an installation error.
    auto st = state::State::try_get();
    if (!st) {
        LOG_ERROR(kTarget, "Failed to get state within spawned task for profile_id: {}. Install error (if any): {}", id_text,
                  of(result ? std::optional<std::string>() : std::optional<std::string>(result.error().message())));
        return;
    }
    // Done before either event is sent, so a page that reacts to the event by asking
    // is_profile_launching no longer finds this launch.
    st->process_manager->remove_launching_process(id);
    if (!result) {
        const std::string text = result.error().message();
        LOG_INFO(kTarget, "Error installing/launching Minecraft for profile {}: {}", id_text, text);
        emit_or_log(*st, state::EventPayload::about(state::EventType::Error, id, text, std::nullopt, text),
                    fmt::format("Failed to emit error event to frontend for profile {}", id_text));
        return;
    }
    LOG_INFO(kTarget, "Successfully installed/launched Minecraft version {} for profile {}", job.profile.game_version, id_text);
    emit_or_log(*st,
                state::EventPayload::about(state::EventType::LaunchSuccessful, id, fmt::format("Profile {} launched successfully.", id_text),
                              1.0, std::nullopt),
                fmt::format("Failed to emit LaunchSuccessful event for profile {}", id_text));
}

// Passed to start_launch_task as `record`. The process manager takes over the handle, which is the
// launching mark; without a state the task is detached and goes on unmarked.
void record_launching(const base::Uuid& profile_id, utils::Task<void> task) {
    if (auto st = state::State::try_get()) st->process_manager->add_launching_process(profile_id, std::move(task));
    else task.detach();
}

// Fails on an unknown name instead of falling back to a default loader, so a typing error stops
// the launch before a task starts.
Result<ModLoader> parse_loader(const std::string& text) {
    auto loader = state::profile_state::mod_loader_from_str(text);
    if (!loader) return Err(AppError::other(fmt::format("Invalid loader: '{}'", text)));
    return *loader;
}

// Looks at the last extension only and ignores case: "Map.JAR" counts, "map.jar.disabled" does
// not.
bool has_jar_extension(const fs::path& path) { return utils::to_lowercase(path.extension().string()) == ".jar"; }

void log_quick_play_choice(const base::Uuid& profile_id, const QuickPlayTarget& q) {
    if (q.singleplayer)
        LOG_INFO(kTarget, "Launching profile {} with Quick Play singleplayer: {}", profile_id.to_string(), *q.singleplayer);
    else if (q.multiplayer)
        LOG_INFO(kTarget, "Launching profile {} with Quick Play multiplayer: {}", profile_id.to_string(), *q.multiplayer);
}

Result<Credentials> credentials_for(const state::State& st, const Profile& profile, const std::optional<std::string>& account,
                                    bool experimental) {
    namespace cr = minecraft::launch::credentials;
    // An account named by the caller goes before whatever the profile would lead to.
    if (account) return cr::resolve_credentials_for_account(st, *account, experimental);
    return cr::resolve_credentials_for_profile(st, profile, experimental);
}

}  // namespace

// Values given with the launch win as a pair: as soon as one is set, the profile's own
// quick_play_path is ignored. With neither given, that setting decides, and with no setting both
// results stay empty.
QuickPlayTarget choose_quick_play(std::optional<std::string> singleplayer, std::optional<std::string> multiplayer,
                                  const Profile& profile) {
    if (singleplayer || multiplayer) return {std::move(singleplayer), std::move(multiplayer)};
    const auto& path = profile.settings.quick_play_path;
    if (!path) return {};
    // The setting is a single text for both kinds, and a dot is what marks a server: "my.server"
    // becomes the multiplayer target, "New World" the singleplayer one.
    if (path->find('.') != std::string::npos) {
        LOG_INFO(kTarget, "Using profile's quick_play_path as multiplayer server: {}", *path);
        return {std::nullopt, *path};
    }
    LOG_INFO(kTarget, "Using profile's quick_play_path as singleplayer world: {}", *path);
    return {*path, std::nullopt};
}

// Accepts an id or a name. The name must match exactly, case included, and must belong to one
// profile only; two profiles of the same name give an error that lists them, so a launch never
// picks one by chance.
Result<Profile> resolve_profile_ref(const std::string& profile_ref) {
    auto st = state::State::get();
    // Text that parses as a UUID is looked up as an id and nothing else: an unknown id ends in the
    // manager's error, without a search by name.
    if (const auto id = base::Uuid::parse(profile_ref)) return st->profile_manager->get_profile(*id);
    const auto all = TRY(st->profile_manager->list_profiles());
    std::vector<Profile> matches;
    for (const auto& p : all)
        if (p.name == profile_ref) matches.push_back(p);
    if (matches.empty()) return Err(AppError::other(fmt::format("No profile matches '{}' (try the UUID)", profile_ref)));
    if (matches.size() > 1)
        return Err(AppError::other(fmt::format("Profile name '{}' is ambiguous ({} matches). Use the UUID instead:\n{}",
                                               profile_ref, matches.size(), ambiguous_profile_lines(matches))));
    return std::move(matches.front());
}

// Changes the given copy in place and stores nothing. An absent override leaves its field alone.
// When the loader name is invalid, the game version may already have been replaced, so the caller
// has to drop the copy on an error, as launch_profile_with_overrides does.
Result<void> apply_overrides(Profile& profile, const LaunchOverrides& overrides) {
    if (overrides.game_version) profile.game_version = *overrides.game_version;
    if (overrides.loader) profile.loader = TRY(parse_loader(*overrides.loader));
    if (overrides.loader_version) profile.loader_version = overrides.loader_version;
    if (overrides.pack) profile.selected_tandel_pack_id = overrides.pack;
    return {};
}

// Turns the given texts into a list of jar files. A folder contributes the jars directly inside
// it, not those in its subfolders. For "a.jar" and a folder "extra" holding "b.JAR" and
// "notes.txt" the result is "a.jar" and "extra/b.JAR". Duplicates are kept, and jars from a folder
// come in the order the system lists them.
Result<std::vector<fs::path>> resolve_local_mod_paths(const std::vector<std::string>& texts) {
    std::vector<fs::path> out;
    for (const auto& text : texts) {
        const fs::path path(text);
        std::error_code ec;
        const auto status = fs::status(path, ec);
        // A path that is not there costs only a warning and the launch goes on without it, whereas
        // a folder that cannot be read ends the whole call with an error.
        if (!fs::exists(status)) {
            LOG_WARN(kTarget, "[CLI --mods] path not found, skipping: {}", text);
            continue;
        }
        if (fs::is_directory(status)) {
            fs::directory_iterator it(path, ec);
            if (ec) return Err(AppError::io(ec, text));
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                // Asked through the entry, so a link to a regular file counts as well; a folder
                // named "x.jar" does not.
                const bool regular = it->is_regular_file(ec);
                if (ec) return Err(AppError::io(ec, it->path().string()));
                if (regular && has_jar_extension(it->path())) out.push_back(it->path());
            }
            // A failed increment also ends the loop, by turning the iterator into the end
            // iterator; without this check a half-read folder would pass for a complete one.
            if (ec) return Err(AppError::io(ec, text));
            continue;
        }
        // An entry named on its own that is no jar gets a warning, while other files inside a
        // folder are dropped silently, since nobody asked for them by name.
        if (has_jar_extension(path)) out.push_back(path);
        else LOG_WARN(kTarget, "[CLI --mods] entry is not a .jar, skipping: {}", text);
    }
    if (!out.empty()) LOG_INFO(kTarget, "[CLI --mods] {} local mod(s) referenced: {}", out.size(), of(out));
    return out;
}

// Launches a changed copy of a stored profile without saving the changes. Profile, overrides,
// credentials and mods are settled here, before the task exists, so their errors reach the caller;
// what fails later in the pipeline appears in the log only, as this launch sends no outcome event
// itself.
Result<void> launch_profile_with_overrides(const std::string& profile_ref, const LaunchOverrides& overrides,
                                           std::optional<std::string> quick_play_singleplayer,
                                           std::optional<std::string> quick_play_multiplayer,
                                           const std::vector<std::string>& local_mods, std::optional<std::string> account,
                                           std::vector<std::string> jvm_args) {
    auto st = state::State::get();
    LaunchJob job;
    job.jvm_args = std::move(jvm_args);
    job.profile = TRY(resolve_profile_ref(profile_ref));
    TRY(apply_overrides(job.profile, overrides));
    job.quick_play = choose_quick_play(std::move(quick_play_singleplayer), std::move(quick_play_multiplayer), job.profile);
    // Refers into `job`, so it must not be used once the job has been moved into the task.
    const Profile& p = job.profile;
    LOG_INFO(kTarget,
             "[CLI launch] profile='{}' id={} mc={} loader={} loader_version={} pack={} quick_play_sp={} quick_play_mp={} "
             "jvm_args={}",
             p.name, p.id.to_string(), p.game_version, state::profile_state::debug_name(p.loader), of(p.loader_version),
             of(p.selected_tandel_pack_id), of(job.quick_play.singleplayer), of(job.quick_play.multiplayer), of(job.jvm_args));
    const bool experimental = st->config_manager->is_experimental_mode();
    job.credentials = TRY(credentials_for(*st, p, account, experimental));
    job.local_mods = TRY(resolve_local_mod_paths(local_mods));
    // The pipeline must launch this copy: reading the stored profile again would lose the overrides.
    job.use_given_profile = true;

    // A copy of its own: the callback moves `job` away while start_launch_unless_switching still
    // holds its profile argument, which would otherwise be a reference into the moved job.
    const Profile profile = p;
    return modpack_switch::start_launch_unless_switching(profile, [&job, id = profile.id] {
        // The callback holds `job` by reference and moves from it, so it has to run before this
        // function returns, and no more than once: a second run would start a launch from an
        // emptied job.
        start_launch_task(
            [job = std::move(job)](const utils::CancellationToken& token) {
                const std::string id_text = job.profile.id.to_string();
                Result<void> result = run_pipeline(job, token);
                // After an abort the mark is already gone; removing it here could take away the
                // mark of a newer launch of the same profile.
                if (token.is_cancelled()) return;
                if (auto s = state::State::try_get()) s->process_manager->remove_launching_process(job.profile.id);
                if (!result)
                    LOG_ERROR(kTarget, "[CLI launch] install_minecraft_version failed for {}: {}", id_text,
                              result.error().message());
                else
                    LOG_INFO(kTarget, "[CLI launch] Profile {} started ({} {}).", id_text, job.profile.game_version,
                             state::profile_state::debug_name(job.profile.loader));
            },
            [id](utils::Task<void> task) { record_launching(id, std::move(task)); });
    });
}

// Builds a profile that is used for one run and hands it to the same pipeline. Its launch is not
// tied to modpack_switch and has no launching mark, so abort_profile_launch cannot find it.
Result<void> launch_temp_profile(const TempLaunchArgs& args) {
    auto st = state::State::get();
    Profile profile;
    profile.id = base::Uuid::new_v4();
    const std::string id_text = profile.id.to_string();
    // Without a given name, the first eight characters of the id are used: an id starting
    // "1a2b3c4d-" gives "temp-1a2b3c4d".
    profile.name = args.name ? *args.name : "temp-" + id_text.substr(0, 8);
    profile.loader = TRY(parse_loader(args.loader));
    // The whole id is part of the path, so two throw-away launches do not end up in the same
    // folder.
    profile.path = "tandelclient/temp/" + id_text;
    profile.game_version = args.game_version;
    profile.loader_version = args.loader_version;
    profile.selected_tandel_pack_id = args.pack;
    profile.description = "Temporary throwaway instance (CLI)";
    profile.created = utils::Instant::now();
    // Only the log line below uses this path, but a profile for which no path can be worked out
    // fails here, before anything is registered.
    const fs::path dir = TRY(state::ProfileManager::calculate_instance_path_for_profile(profile));
    LOG_INFO(kTarget,
             "[CLI temp] launch id={} name='{}' dir={} mc={} loader={} loader_version={} pack={} quick_play_sp={} "
             "quick_play_mp={} jvm_args={}",
             id_text, profile.name, of(dir), profile.game_version, state::profile_state::debug_name(profile.loader),
             of(profile.loader_version), of(profile.selected_tandel_pack_id), of(args.quick_play_singleplayer),
             of(args.quick_play_multiplayer), of(args.jvm_args));

    LaunchJob job;
    const bool experimental = st->config_manager->is_experimental_mode();
    job.credentials = TRY(credentials_for(*st, profile, args.account, experimental));
    // Comes after the credentials, so a launch refused for want of an account leaves no profile
    // registered.
    st->profile_manager->register_transient_profile(profile);
    job.local_mods = TRY(resolve_local_mod_paths(args.local_mods));
    // Taken as given, without choose_quick_play: this profile was just made here and has no quick
    // play setting of its own to fall back on.
    job.quick_play = {args.quick_play_singleplayer, args.quick_play_multiplayer};
    job.jvm_args = args.jvm_args;
    // Moved last, because the credentials, the registration and the log line above still read
    // `profile`.
    job.profile = std::move(profile);

    // A throw-away launch is never "launching": nothing records it.
    start_launch_task(
        [job = std::move(job)](const utils::CancellationToken& token) {
            const std::string id_text = job.profile.id.to_string();
            // No look at the token here, unlike in the other launch tasks: there is no mark to
            // remove, and the result is only logged.
            if (auto result = run_pipeline(job, token); !result)
                LOG_ERROR(kTarget, "[CLI temp] install_minecraft_version failed for {}: {}", id_text, result.error().message());
            else
                LOG_INFO(kTarget, "[CLI temp] Temp profile {} started ({} {}).", id_text, job.profile.game_version,
                         state::profile_state::debug_name(job.profile.loader));
        },
        nullptr);
    return {};
}

minecraft::installer::InstallEnvironment launch_environment(std::shared_ptr<state::State> state) {
    // Has to come before the next statement, which moves `state` away.
    auto env = minecraft::installer::InstallEnvironment::of(state);
    // The callback owns a share of the state, so the state lives as long as this environment or a
    // copy of it does.
    env.wardrobe = [st = std::move(state)](const fs::path& instance) { zarvo_wardrobe_command::apply_to(*st, instance); };
    return env;
}

// ---- IPC commands ----

Result<nlohmann::json> launch_profile(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "id"));
    auto quick_single = TRY(args::optional<std::string>(args, "quickPlaySingleplayer"));
    auto quick_multi = TRY(args::optional<std::string>(args, "quickPlayMultiplayer"));
    auto migration = TRY(args::optional<MigrationInfo>(args, "migrationInfo"));
    // Absent counts as false: the launch is remembered unless the page asks otherwise.
    const bool skip_last_played = TRY(args::optional<bool>(args, "skipLastPlayedUpdate")).value_or(false);
    const std::string id_text = id.to_string();

    LOG_INFO(kTarget, "[Command] launch_profile called for ID: {}. QuickPlay Single: {}, QuickPlay Multi: {}, Migration: {}",
             id_text, of(quick_single), of(quick_multi), migration.has_value());
    auto st = state::State::get();

    // Used by both branches below. It reads the whole config, changes one field and writes it
    // back. A failed write costs a warning, as the launch does not depend on it.
    const auto remember_last_played = [&](std::string_view failure_text) {
        if (skip_last_played) return;
        state::LauncherConfig config = st->config_manager->get_config();
        config.last_played_profile = id;
        if (auto saved = st->config_manager->set_config(std::move(config)); !saved)
            LOG_WARN(kTarget, "{}: {}", failure_text, saved.error().message());
    };

    LaunchJob job;
    if (auto found = st->profile_manager->get_profile(id)) {
        // Refused before anything of the launch is stored while a modpack switch holds it.
        TRY(modpack_switch::refuse_launch_while_switching(*found));
        job.profile = std::move(*found);
        job.profile.last_played = utils::Instant::now();
        // The new time is stored before credentials and pipeline are tried, so a launch that fails
        // later has still moved last_played. If storing fails, the launch stops here.
        TRY(st->profile_manager->update_profile(id, job.profile));
        remember_last_played("Failed to update last_played_profile in config");
    } else {
        LOG_INFO(kTarget, "Profile with ID {} not found, checking standard versions", id_text);
        const auto catalogue = st->tandel_version_manager->get_config();
        // Points into `catalogue`, so the profile is copied into the job before this block ends.
        const Profile* standard = nullptr;
        for (const auto& p : catalogue.profiles)
            if (p.id == id) {
                standard = &p;
                break;
            }
        if (!standard) return Err(AppError::other(fmt::format("No profile or standard version found with ID {}", id_text)));
        LOG_INFO(kTarget, "Converting standard profile '{}' to a temporary profile", standard->name);
        // A standard version is not written to the profile manager; only its id goes into the
        // config as the last one played.
        remember_last_played("Failed to update last_played_profile in config for standard version");
        job.profile = *standard;
    }

    const bool experimental = st->config_manager->is_experimental_mode();
    LOG_INFO(kTarget, "[Command] Global experimental mode is: {}", experimental);
    // Resolved before the task starts, so a missing or unusable account is reported to the page
    // directly as this command's error.
    job.credentials = TRY(minecraft::launch::credentials::resolve_credentials_for_profile(*st, job.profile, experimental));
    job.quick_play = choose_quick_play(std::move(quick_single), std::move(quick_multi), job.profile);
    log_quick_play_choice(id, job.quick_play);
    job.migration = std::move(migration);

    // A switch that began meanwhile is seen here: the check and the launching mark are one step.
    const Profile profile = job.profile;
    // TRY passes on a refusal by a switch that has begun; in that case the callback has not
    // started a task. The callback moves `job`, which is why the profile handed over is a separate
    // copy.
    TRY(modpack_switch::start_launch_unless_switching(profile, [&job, &id] {
        start_launch_task([job = std::move(job)](const utils::CancellationToken& token) { launch_task(job, token); },
                          [id](utils::Task<void> task) { record_launching(id, std::move(task)); });
    }));
    // Null says that the task was started. Whether the game came up is told later by the Error or
    // LaunchSuccessful event from launch_task.
    return nullptr;
}

// Cancels the running launch of a profile. It needs the mark that record_launching set, so a
// profile without one gets an error and no event is sent.
Result<nlohmann::json> abort_profile_launch(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    const std::string id_text = id.to_string();
    LOG_INFO(kTarget, "Attempting to abort launch process for profile ID: {}", id_text);
    auto st = state::State::get();
    if (!st->process_manager->has_launching_process(id)) {
        const std::string text = fmt::format("No active launch process found for profile ID: {}", id_text);
        LOG_INFO(kTarget, "{}", text);
        return Err(AppError::other(text));
    }
    // The launch may end on its own after the check above, so this call can still fail; its error
    // is returned and the event below is then not sent.
    if (auto aborted = st->process_manager->abort_launching_process(id); !aborted) {
        LOG_ERROR(kTarget, "Failed to abort launch process for profile ID {}: {}", id_text, aborted.error().message());
        return Err(std::move(aborted).error());
    }
    LOG_INFO(kTarget, "Successfully aborted launch process for profile ID: {}", id_text);
    // Sent from here because the cancelled task returns without an event. By now the launch has
    // been aborted, so a failed event is logged and the command still succeeds.
    if (auto sent = st->event_state->emit(state::EventPayload::about(state::EventType::LaunchingMinecraft, id,
                                                        "Launch process wurde abgebrochen", 0.0,
                                                        "Der Launch-Prozess wurde manuell abgebrochen"));
        !sent)
        LOG_ERROR(kTarget, "Failed to emit abort event for profile {}: {}", id_text, sent.error().message());
    return nullptr;
}

Result<nlohmann::json> is_profile_launching(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    // True from the moment the task is recorded until it ends or is aborted. It tells of the
    // launch, not of a running game, and throw-away launches do not show up.
    return state::State::get()->process_manager->has_launching_process(id);
}

// The JSON form of the function above with the same name; the argument types pick the overload in
// the call below.
Result<nlohmann::json> launch_profile_with_overrides(const nlohmann::json& args) {
    const auto ref = TRY(args::required<std::string>(args, "profileRef"));
    const auto overrides = TRY(args::required<LaunchOverrides>(args, "overrides"));
    auto quick_single = TRY(args::optional<std::string>(args, "quickPlaySingleplayer"));
    auto quick_multi = TRY(args::optional<std::string>(args, "quickPlayMultiplayer"));
    // Required even when there are no mods, in which case it is an empty list; only the values
    // read with `optional` may be left out.
    const auto local_mods = TRY(args::required<std::vector<std::string>>(args, "localMods"));
    auto account = TRY(args::optional<std::string>(args, "account"));
    auto jvm_args = TRY(args::optional<std::vector<std::string>>(args, "jvmArgs"));
    TRY(launch_profile_with_overrides(ref, overrides, std::move(quick_single), std::move(quick_multi), local_mods,
                                      std::move(account), jvm_args.value_or(std::vector<std::string>{})));
    return nullptr;
}

// Unpacks "args" and passes it to the typed overload. Null means the task was started, and the
// outcome is found in the log.
Result<nlohmann::json> launch_temp_profile(const nlohmann::json& args) {
    const auto temp = TRY(args::required<TempLaunchArgs>(args, "args"));
    TRY(launch_temp_profile(temp));
    return nullptr;
}

}  // namespace commands::profile_command
