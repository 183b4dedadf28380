/*
 * Turns a version record, the launch parameters and an optional profile into the command line of
 * the game and starts it. launch() supplies services backed by the shared state; launch_with() has
 * build_command() assemble the command, logs it with its secrets masked, fills a start request and
 * hands that to services.start_process. build_command() runs the add_ helpers one after another on
 * a single argument list, and their order is the order java sees: JVM options, main class, game
 * arguments. Helpers that lack a profile, a pack or credentials leave their arguments out, and the
 * launch goes on.
 */
#include "minecraft/launch/launcher.hpp"

#include "utils/debug_form.hpp"

#include <fmt/format.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "integrations/tandel_packs.hpp"
#include "minecraft/downloads/tandel_assets_download.hpp"
#include "minecraft/downloads/tandel_natives_download.hpp"
#include "minecraft/launch/classpath.hpp"
#include "minecraft/launch/game_arguments.hpp"
#include "minecraft/launch/jvm_arguments.hpp"
#include "minecraft/launch/rules.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/string_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::launch::launcher {

namespace fs = std::filesystem;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

namespace {

constexpr std::string_view kTarget = "minecraft::launch::launcher";

// add_collector_flags looks for these as substrings of the user's JVM arguments; one hit drops the
// whole default set below.
constexpr std::array<std::string_view, 5> kCollectorMarkers = {"-XX:+UseZGC", "-XX:+UseG1GC", "-XX:+UseShenandoahGC",
                                                               "-XX:+UseParallelGC", "-XX:+UseSerialGC"};
// The unlock flag has to stay first: G1NewSizePercent is an experimental HotSpot option, which the
// JVM refuses while experimental options are locked.
constexpr std::array<std::string_view, 6> kDefaultCollectorFlags = {
    "-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC",         "-XX:G1NewSizePercent=20",
    "-XX:G1ReservePercent=20",         "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M"};

// Gives a path with forward slashes for use inside a -D value, so "C:\games\mods" becomes
// "C:/games/mods".
std::string slashed(const fs::path& path) {
    std::string text = utils::utf8_lossy(path.native());
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

// Quotes a piece for the logged command only; the real arguments travel as a list and need no
// quoting. A space or a double quote triggers it, so say "hi" is shown as "say \"hi\"". With
// force_check_empty an empty argument is shown as a pair of quotes instead of vanishing between
// two spaces.
std::string quoted_if_needed(std::string_view text, bool force_check_empty) {
    const bool needs = text.find(' ') != std::string_view::npos || text.find('"') != std::string_view::npos ||
                       (force_check_empty && text.empty());
    if (!needs) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += "\\\"";
        else out += c;
    }
    out += '"';
    return out;
}

// The session argument of the versions before 1.6 ("token:<access token>:<id>") as logged.
constexpr std::string_view kSessionPrefix = "token:";
// Tests the prefix alone, so a user's own argument that starts with "token:" is masked in the log
// as well.
bool is_session_argument(std::string_view arg) { return arg.starts_with(kSessionPrefix); }
std::string masked_session() { return fmt::format("{}{}", kSessionPrefix, kMasked); }

}  // namespace

// Builds the log text of a command and leaves the command itself unchanged. Secrets are recognised
// by the form of the argument: two by their prefix, the access token by the option in front of it.
// A new argument that carries a secret needs its own branch here, or it is logged in full.
std::string display_command(const state::GameCommand& command) {
    std::string out = quoted_if_needed(utils::utf8_lossy(command.program.native()), false);
    for (std::size_t i = 0; i < command.args.size(); ++i) {
        const std::string& arg = command.args[i];
        out += ' ';
        if (arg.starts_with("-Dtandel.token=")) {
            out += fmt::format("-Dtandel.token={}", kMasked);
        } else if (is_session_argument(arg)) {
            out += masked_session();
        } else if (arg == "--accessToken") {
            out += arg;
            if (i + 1 < command.args.size()) {
                // The token is the next element of the list, so the mask is written in its place
                // and the index steps over it. When "--accessToken" comes last there is nothing to
                // mask.
                out += ' ';
                out += kMasked;
                ++i;
            }
        } else {
            out += quoted_if_needed(arg, true);
        }
    }
    return out;
}

namespace {

using Args = std::vector<std::string>;

// Program and working folder: the wrapper command when the hooks name one, with java as its
// first argument.
void add_program(state::GameCommand& command, const state::LauncherConfig& config, const fs::path& java_path,
                 const fs::path& game_directory) {
    if (config.hooks.wrapper) {
        LOG_INFO(kTarget, "Using wrapper command: {}", *config.hooks.wrapper);
        command.program = *config.hooks.wrapper;
        // Java has to be the first argument, ahead of what the other helpers append, so that the
        // wrapper receives the complete java command after its own name.
        command.args.push_back(java_path.string());
    } else {
        command.program = java_path;
    }
    command.working_dir = game_directory;
}

// The result is used in two places: as the value of "${classpath}" in the version's JVM arguments,
// and after "-cp" when the version gives no such argument.
std::string build_classpath(const LaunchServices& services, const dto::PistonMeta& meta,
                            const MinecraftLaunchParameters& parameters) {
    ClasspathBuilder builder(meta.id, services.meta_dir);
    builder.add_additional_libraries(parameters.additional_libraries);
    builder.add_piston_libraries(meta.libraries);
    if (parameters.custom_client_path) {
        LOG_INFO(kTarget, "Setting custom client jar: {}", parameters.custom_client_path->string());
        builder.set_custom_client_jar(*parameters.custom_client_path);
    }
    return builder.build();
}

// Which of the later defaults the version's own JVM arguments already give.
struct VersionJvmGives {
    bool classpath = false;
    bool library_path = false;
};

// Adds the version's own JVM arguments with their variables filled, in the order of the record,
// and reports which later defaults they make unnecessary. They are collected in a separate list
// first, then logged, checked and moved into the command.
VersionJvmGives add_version_jvm_arguments(Args& args, const dto::PistonMeta& meta, const JvmArguments& jvm) {
    LOG_INFO(kTarget, "Processing JVM arguments:");
    VersionJvmGives gives;
    // A version without an argument list reports both flags as false, so the classpath and the
    // library path are added later by add_user_jvm_arguments_and_main_class.
    if (!meta.arguments) return gives;
    std::vector<std::string> kept;
    for (const auto& entry : meta.arguments->jvm) {
        if (const auto* simple = entry.as_simple()) {
            LOG_TRACE(kTarget, "Processing simple argument: {}", *simple);
            std::string filled = jvm.replace_variables(*simple);
            LOG_TRACE(kTarget, "  After variable replacement: {}", filled);
            kept.push_back(std::move(filled));
        } else if (const auto* complex = entry.as_complex()) {
            LOG_TRACE(kTarget, "Checking argument: {}", complex->value.debug());
            for (const auto& rule : complex->rules) LOG_TRACE(kTarget, "  Rule: action={}", rule.action);
            // The rules decide over the entry as a whole: when they do not allow it, none of its
            // values is added.
            if (!RuleProcessor::jvm_argument_allowed(complex->rules)) continue;
            for (const auto& value : RuleProcessor::argument_values(complex->value)) {
                std::string filled = jvm.replace_variables(value);
                LOG_TRACE(kTarget, "  Adding processed argument: {}", filled);
                kept.push_back(std::move(filled));
            }
        }
    }
    LOG_INFO(kTarget, "Final JVM arguments:");
    for (auto& arg : kept) {
        LOG_INFO(kTarget, "  {}", arg);
        // Both checks read the filled text and have to come before the move below, which empties
        // arg.
        if (arg == "-cp") gives.classpath = true;
        if (arg.starts_with("-Djava.library.path=")) gives.library_path = true;
        args.push_back(std::move(arg));
    }
    return gives;
}

// A limit of 4096 gives "-Xmx4096M". The user's JVM arguments come later in the command, and
// HotSpot takes the last of several -Xmx options, so one given there overrides this value.
void add_heap(Args& args, const MinecraftLaunchParameters& parameters) {
    LOG_INFO(kTarget, "Adding RAM JVM argument: -Xmx{}M", parameters.memory_max_mb);
    args.push_back(fmt::format("-Xmx{}M", parameters.memory_max_mb));
}

// The default collector flags, unless the user's arguments choose a collector.
void add_collector_flags(Args& args, const MinecraftLaunchParameters& parameters) {
    // HotSpot refuses to start when two collectors are selected, so the default set must not be
    // added next to the user's choice. The search is by substring, which also finds a marker
    // within a longer argument; "-XX:-UseG1GC" does not match, because the markers contain the
    // plus sign.
    bool custom_gc = false;
    for (const auto& arg : parameters.jvm_args)
        for (auto marker : kCollectorMarkers)
            if (arg.find(marker) != std::string::npos) custom_gc = true;
    if (custom_gc) {
        LOG_INFO(kTarget, "Custom GC detected in JVM arguments, skipping default G1GC flags");
        return;
    }
    for (auto flag : kDefaultCollectorFlags) args.emplace_back(flag);
}

void add_profile_properties(Args& args, const std::optional<Profile>& profile) {
    if (!profile) return;
    args.push_back("-Dtandel.profile.name=" + profile->name);
    // Without a selected pack the property is left out, not passed with an empty value.
    if (profile->selected_tandel_pack_id) args.push_back("-Dtandel.pack=" + *profile->selected_tandel_pack_id);
}

void add_data_folder_and_discord(Args& args, const LaunchServices& services) {
    args.push_back("-Dtandel.meta.dir=" + services.meta_dir.string());
    // The callback may be unset, and calling an empty std::function throws, so it is tested first.
    // The property appears only with the value true; a missing property stands for the other case.
    if (services.discord_hands_off && services.discord_hands_off()) args.emplace_back("-Dzarvoclient.launcher.discord=true");
}

void add_pack_assets(Args& args, const LaunchServices& services, const std::optional<Profile>& profile) {
    const std::optional<std::string> pack = profile ? profile->effective_tandel_pack_id() : std::nullopt;
    // The pack is tested before it is dereferenced. With no pack, or one that is not
    // client-managed, neither the folder nor the bucket property is passed.
    if (!pack || !downloads::tandel_assets_download::client_managed_assets(*pack)) {
        LOG_INFO(kTarget,
                 "[launcher] pack not client-managed — running legacy asset pipeline, omitting -Dtdx.assets.* JVM args");
        return;
    }
    // Passed before the pack is looked up, so the game gets the folder even when the lookup below
    // fails or returns an empty list.
    args.push_back("-Dtdx.assets.dir=" + (services.meta_dir / "assets" / "tandelclient").string());
    auto buckets = services.pack_assets(*pack);
    if (!buckets) {
        // A failed lookup costs only the bucket property; the launch goes on.
        LOG_WARN(kTarget, "[launcher] Resolving pack '{}' for tdx.assets.bucket failed: {}", *pack,
                 buckets.error().message());
    } else if (!buckets->empty()) {
        // Joins the names in the order received: "a" and "b" become "a,b". A comma within a name
        // is not escaped.
        std::string joined;
        for (const auto& b : *buckets) {
            if (!joined.empty()) joined += ',';
            joined += b;
        }
        args.push_back("-Dtdx.assets.bucket=" + joined);
    }
}

// The maker token of the mode and the mode flags: with credentials and a selected pack only.
void add_maker_token(Args& args, const LaunchServices& services, const MinecraftLaunchParameters& parameters,
                     const std::optional<Profile>& profile, const std::optional<state::Credentials>& credentials) {
    if (credentials && profile && profile->selected_tandel_pack_id) {
        // The mode picks the slot, and there is no fallback to the other one: an experimental
        // launch without an experimental token gets no token, even if a production token exists.
        const auto& slot = parameters.is_experimental ? credentials->tandel_credentials.experimental
                                                      : credentials->tandel_credentials.production;
        if (parameters.is_experimental) LOG_INFO(kTarget, "[Tandel Launcher] Using experimental mode token");
        else LOG_INFO(kTarget, "[Tandel Launcher] Using production mode token");
        if (slot) {
            LOG_INFO(kTarget, "[Tandel Launcher] Adding Tandel token to launch parameters");
            // display_command masks this argument by its exact prefix, so the property name has to
            // be changed in both places together.
            args.push_back("-Dtandel.token=" + slot->value);
        } else {
            LOG_INFO(kTarget, "[Tandel Launcher] No Tandel token available for the selected mode");
        }
        LOG_INFO(kTarget, "[Tandel Launcher] Setting experimental mode: {}", parameters.is_experimental);
        // Added whether or not a token was found. fmt writes the bool as "true" or "false".
        args.push_back(fmt::format("-Dtandel.experimental={}", parameters.is_experimental));
        args.push_back(fmt::format("-Dtandel.analytics.enabled={}", services.config().enable_analytics));
    } else if (credentials) {
        LOG_INFO(kTarget, "[Tandel Launcher] No Tandel pack selected, skipping Tandel token and experimental mode parameters");
    } else {
        LOG_INFO(kTarget, "[Tandel Launcher] No credentials available, skipping Tandel parameters");
    }
}

// The FFmpeg natives folder, installed or not.
void add_ffmpeg_natives(Args& args, const LaunchServices& services) {
    using downloads::tandel_natives_download::TandelNativesDownloadService;
    const fs::path dir = TandelNativesDownloadService::install_dir(downloads::tandel_natives_download::FFMPEG_BUNDLE(),
                                                                   downloads::tandel_natives_download::kPlatform,
                                                                   services.meta_dir);
    LOG_INFO(kTarget, "[TDX Natives] Passing ffmpeg natives directory to the game: {}", dir.string());
    // This argument depends on neither profile nor credentials, so it is part of each command
    // built here.
    args.push_back("-Dtdx.ffmpeg.natives=" + dir.string());
}

// The mods folder, for the loaders that take one.
void add_mods_folder(Args& args, const LaunchServices& services, const std::optional<Profile>& profile) {
    if (!profile) return;
    std::string_view key;
    // Forge and NeoForge share one property name and Fabric has its own. For another loader the
    // key stays empty and the function returns before it asks for the folder.
    if (profile->loader == ModLoader::Forge || profile->loader == ModLoader::NeoForge) key = "tdx.modsFolder";
    else if (profile->loader == ModLoader::Fabric) key = "fabric.modsFolder";
    if (key.empty()) return;
    auto mods = services.mods_path(*profile);
    // An unresolved folder is logged and the property left out; the launch does not fail because
    // of it.
    if (!mods) {
        LOG_WARN(kTarget, "Could not get mods path for profile '{}' (ID: {}): {}. Mods folder argument will not be set.",
                 profile->name, profile->id.to_string(), mods.error().message());
        return;
    }
    std::string arg = fmt::format("-D{}={}", key, slashed(*mods));
    LOG_INFO(kTarget, "Adding mods folder JVM argument: {}", arg);
    args.push_back(std::move(arg));
}

// The user's JVM arguments, then the classpath and library path the version did not give,
// then the main class.
void add_user_jvm_arguments_and_main_class(Args& args, const MinecraftLaunchParameters& parameters,
                                           const VersionJvmGives& gives, const std::string& classpath,
                                           const fs::path& natives_dir) {
    // They follow the defaults added earlier, so where HotSpot lets the last of several equal
    // options win, the user's value counts.
    for (const auto& arg : parameters.jvm_args) args.push_back(arg);
    if (!gives.classpath) {
        args.emplace_back("-cp");
        // The option and its value are two separate elements. Joined into one string, java would
        // not recognise the option.
        args.push_back(classpath);
    }
    if (!gives.library_path) args.push_back("-Djava.library.path=" + slashed(natives_dir));
    // This closes the JVM part: java passes whatever follows the main class to the game. A JVM
    // option therefore has to be added before this line, and a game argument after it.
    args.push_back(parameters.main_class);
}

// Uses one of two sources. The structured list of the record wins when present; the single
// old-style string is read only without it, and with neither the function adds nothing.
void add_version_game_arguments(Args& args, const dto::PistonMeta& meta, const MinecraftLaunchParameters& parameters,
                                const GameArguments& game) {
    if (meta.arguments) {
        for (const auto& entry : meta.arguments->game) {
            if (const auto* simple = entry.as_simple()) {
                args.push_back(game.replace_variables(*simple));
            } else if (const auto* complex = entry.as_complex()) {
                if (!RuleProcessor::game_argument_allowed(complex->rules)) continue;
                for (const auto& value : RuleProcessor::argument_values(complex->value)) args.push_back(value);
            }
        }
    } else if (parameters.minecraft_arguments) {
        LOG_INFO(kTarget, "Processing old format arguments (with advanced splitting):");
        std::vector<std::string> pieces;
        // Split first, filled second: a value with spaces, such as a game directory "/home/My
        // Games", then stays one argument. The other order would cut it into two.
        for (const auto& piece : split_whitespace(*parameters.minecraft_arguments))
            pieces.push_back(game.replace_variables(piece));
        // The filled list carries the access token (after "--accessToken" and in the session
        // argument): it is logged the way the command is.
        std::vector<std::string> shown = pieces;
        // Works on the copy, so pieces keeps the real values for the command. The test on i + 1
        // covers a list that ends with "--accessToken".
        for (std::size_t i = 0; i < shown.size(); ++i) {
            if (is_session_argument(shown[i])) shown[i] = masked_session();
            else if (shown[i] == "--accessToken" && i + 1 < shown.size()) shown[i + 1] = std::string(kMasked);
        }
        LOG_INFO(kTarget, "Processed old arguments: {}", utils::debug_form::of(shown));
        // The pieces are moved out here, so the log text above has to be made before this loop.
        for (auto& p : pieces) args.push_back(std::move(p));
    }
}

// Window size, quick play and the user's game arguments.
void add_window_quick_play_and_user_game_arguments(Args& args, const MinecraftLaunchParameters& parameters) {
    // A size of 1280 by 720 adds four elements: "--width", "1280", "--height", "720".
    if (parameters.window_size) {
        const auto [w, h] = *parameters.window_size;
        LOG_INFO(kTarget, "Appending custom resolution arguments: --width {} --height {}", w, h);
        args.emplace_back("--width");
        args.push_back(std::to_string(w));
        args.emplace_back("--height");
        args.push_back(std::to_string(h));
    }
    // At most one quick play target is passed; when both are set, the singleplayer world wins and
    // the server is ignored.
    if (parameters.quick_play_singleplayer) {
        LOG_INFO(kTarget, "Adding quickPlaySingleplayer argument for world: {}", *parameters.quick_play_singleplayer);
        args.emplace_back("--quickPlaySingleplayer");
        args.push_back(*parameters.quick_play_singleplayer);
    } else if (parameters.quick_play_multiplayer) {
        LOG_INFO(kTarget, "Adding quickPlayMultiplayer argument for server: {}", *parameters.quick_play_multiplayer);
        args.emplace_back("--quickPlayMultiplayer");
        args.push_back(*parameters.quick_play_multiplayer);
    }
    // The user's own game arguments go last, after everything the version and the launch
    // parameters added.
    for (const auto& arg : parameters.game_args) args.push_back(arg);
}

}  // namespace

// The command in its order; the Twitch check (step 13) runs in launch_with.
state::GameCommand MinecraftLauncher::build_command(const LaunchServices& services, const dto::PistonMeta& meta,
                                                    const MinecraftLaunchParameters& parameters,
                                                    const std::optional<Profile>& profile) const {
    state::GameCommand command;
    // A reference into the command, so the helpers append straight to the list that is returned.
    // add_program has to run first, because with a wrapper it places the java path in front of the
    // other arguments.
    Args& args = command.args;
    add_program(command, services.config(), java_path, game_directory);
    // One natives folder per version id. The same path fills "${natives_directory}" and the
    // default library path, so both name the same place.
    const fs::path natives_dir = services.meta_dir / "natives" / meta.id;
    const std::string classpath = build_classpath(services, meta, parameters);
    // Filled by position: the values have to follow the field order of JvmArguments. Three fields
    // are strings, so a swap among them would still compile.
    const JvmArguments jvm{natives_dir, std::string(kLauncherName), std::string(kLauncherVersion), classpath};
    // The result is kept for add_user_jvm_arguments_and_main_class, which otherwise could pass the
    // classpath and library path a second time.
    const VersionJvmGives gives = add_version_jvm_arguments(args, meta, jvm);
    add_heap(args, parameters);
    add_collector_flags(args, parameters);
    add_profile_properties(args, profile);
    add_data_folder_and_discord(args, services);
    add_pack_assets(args, services, profile);
    add_maker_token(args, services, parameters, profile, credentials);
    add_ffmpeg_natives(args, services);
    add_mods_folder(args, services, profile);
    add_user_jvm_arguments_and_main_class(args, parameters, gives, classpath, natives_dir);
    // Also filled by position. The empty slot is the account, set on the next line when there is
    // one; an empty last path makes "${game_assets}" fall back to the "assets" folder.
    GameArguments game{meta.id, game_directory, meta.type, meta.asset_index.id, std::nullopt, services.meta_dir,
                       parameters.game_assets.value_or(fs::path())};
    if (credentials) game.credentials = LaunchAccount{credentials->username, credentials->id, credentials->access_token};
    add_version_game_arguments(args, meta, parameters, game);
    add_window_quick_play_and_user_game_arguments(args, parameters);
    return command;
}

// Prepares and starts one launch. The Twitch check and the removal of the old log merely warn when
// they fail; the error of start_process is the one handed back to the caller.
Result<void> MinecraftLauncher::launch_with(const LaunchServices& services, const dto::PistonMeta& meta,
                                            MinecraftLaunchParameters parameters, std::optional<Profile> profile) const {
    // Built before the Twitch check, so the outcome of that check does not change the command. The
    // parameters and the profile are passed by reference and are still needed for the request
    // below.
    state::GameCommand command = build_command(services, meta, parameters, profile);

    // 13. Twitch token, with credentials only; never fails the launch.
    if (credentials && services.ensure_fresh_twitch_token) {
        // The callback is optional and was tested above. Its error is logged and dropped.
        if (auto checked = services.ensure_fresh_twitch_token(credentials->id); !checked)
            LOG_WARN(kTarget, "[Twitch] Could not refresh the Twitch token: {}", checked.error().message());
    }

    // 23. The command as logged, secrets masked.
    LOG_INFO(kTarget, "Executing command: {}", display_command(command));

    state::StartProcessRequest request;
    request.profile_id = parameters.profile_id;
    // The command is moved away here, so the log line above has to come first and nothing below
    // may read it.
    request.command = std::move(command);
    request.minecraft_version = meta.id;
    request.memory_max_mb = parameters.memory_max_mb;

    // 24. Account.
    if (credentials) {
        // Without credentials both account fields of the request keep their default values.
        request.account_uuid = credentials->id.to_string();
        request.account_name = credentials->username;
    }

    // 25. Launch metadata and crash mod manifest.
    if (profile) {
        // Collected only with a profile; otherwise the fields filled from it keep their defaults.
        // The local result is taken apart by moves and not used again.
        state::LaunchMetadata collected =
            state::collect_launch_metadata(*profile, parameters.mod_resolution, game_directory, services.root_dir,
                                           services.manifest);
        request.modloader = std::move(collected.modloader);
        request.modloader_version = std::move(collected.modloader_version);
        request.tandel_pack = std::move(collected.tandel_pack);
        request.profile_name = std::move(collected.profile_name);
        request.profile_image_url = std::move(collected.profile_image_url);
        request.mods = std::move(collected.mods);
        request.modpack = std::move(collected.modpack);
    }

    // 26. Post-exit hook and the previous game log.
    request.post_exit_hook = services.config().hooks.post_exit;
    const fs::path latest = game_directory / "logs" / "latest.log";
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // present, and remove deletes the link itself, not its target. The removal comes before the
    // start, so it cannot hit the log of the new game.
    if (fs::exists(fs::symlink_status(latest, ec))) {
        // remove returns false without an error when the file has vanished in the meantime, so
        // success needs both conditions.
        if (fs::remove(latest, ec) && !ec) LOG_INFO(kTarget, "Cleared previous latest.log before launch");
        else LOG_WARN(kTarget, "Failed to clear latest.log before launch: {}", AppError::io(ec, latest.string()).message());
    }

    // 27. Start.
    TRY(services.start_process(std::move(request)));
    return {};
}

// Fetches the services anew for this launch. Code with its own LaunchServices calls launch_with
// directly.
Result<void> MinecraftLauncher::launch(const dto::PistonMeta& meta, MinecraftLaunchParameters parameters,
                                       std::optional<Profile> profile) const {
    return launch_with(state_launch_services(), meta, std::move(parameters), std::move(profile));
}

// Connects the callbacks of LaunchServices to the shared state. They capture st by value, because
// they are called after this function has returned and its local variable is gone.
LaunchServices state_launch_services() {
    const auto st = state::State::get();
    LaunchServices s;
    // A callback, not a stored copy: each call asks the manager again, so the hooks read at the
    // end of launch_with can be newer than those used to build the command. The two folders below
    // are read once, here.
    s.config = [st] { return st->config_manager->get_config(); };
    s.meta_dir = config::meta_dir();
    s.root_dir = config::root_dir();
    s.discord_hands_off = [st] { return st->discord_manager->hands_off_to_launcher(); };
    // The catalogue as the State holds it at the launch: loaded at start, refreshed by the
    // installation before it resolves the profile's pack.
    s.pack_assets = [packs = st->tandel_pack_manager](const std::string& pack_id) -> Result<std::vector<std::string>> {
        // On an error TRY returns from the lambda, and add_pack_assets logs it. The return type is
        // written out because the lambda returns both an error and a list.
        auto definition = TRY(packs->get_config().get_resolved_pack_definition(pack_id));
        // A member of a local variable is not moved implicitly, so without std::move the list
        // would be copied.
        return std::move(definition.assets);
    };
    s.mods_path = [](const Profile& p) { return state::ProfileManager::get_profile_mods_path(p); };
    s.ensure_fresh_twitch_token = [st](const base::Uuid& id) {
        return st->minecraft_account_manager->ensure_fresh_twitch_token(id);
    };
    s.start_process = [st](state::StartProcessRequest request) {
        return st->process_manager->start_process(std::move(request));
    };
    s.manifest = state::default_manifest_sources();
    return s;
}


// Cuts text at runs of whitespace, so "  --a   b " gives "--a" and "b"; empty or blank text gives
// an empty list. Quotes have no special meaning. The casts to unsigned char are needed because
// std::isspace is undefined for negative values, which bytes of non-ASCII text can be where char
// is signed.
std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        // After trailing whitespace i and j both stand at the end; the test keeps an empty piece
        // out of the result.
        if (j > i) out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace minecraft::launch::launcher
