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

constexpr std::array<std::string_view, 5> kCollectorMarkers = {"-XX:+UseZGC", "-XX:+UseG1GC", "-XX:+UseShenandoahGC",
                                                               "-XX:+UseParallelGC", "-XX:+UseSerialGC"};
constexpr std::array<std::string_view, 6> kDefaultCollectorFlags = {
    "-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC",         "-XX:G1NewSizePercent=20",
    "-XX:G1ReservePercent=20",         "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M"};

std::string slashed(const fs::path& path) {
    std::string text = utils::utf8_lossy(path.native());
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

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


}  // namespace

std::string display_command(const state::GameCommand& command) {
    std::string out = quoted_if_needed(utils::utf8_lossy(command.program.native()), false);
    for (std::size_t i = 0; i < command.args.size(); ++i) {
        const std::string& arg = command.args[i];
        out += ' ';
        if (arg.starts_with("-Dtandel.token=")) {
            out += fmt::format("-Dtandel.token={}", kMasked);
        } else if (arg == "--accessToken") {
            out += arg;
            if (i + 1 < command.args.size()) {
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

state::GameCommand MinecraftLauncher::build_command(const LaunchServices& services, const dto::PistonMeta& meta,
                                                    const MinecraftLaunchParameters& parameters,
                                                    const std::optional<Profile>& profile) const {
    state::GameCommand command;
    auto add = [&](std::string arg) { command.args.push_back(std::move(arg)); };

    // 1. Program and working folder.
    const state::LauncherConfig config = services.config();
    if (config.hooks.wrapper) {
        LOG_INFO(kTarget, "Using wrapper command: {}", *config.hooks.wrapper);
        command.program = *config.hooks.wrapper;
        add(java_path.string());
    } else {
        command.program = java_path;
    }
    command.working_dir = game_directory;

    // 2-4. Natives folder, classpath, JVM variables.
    const fs::path natives_dir = services.meta_dir / "natives" / meta.id;
    ClasspathBuilder builder(meta.id, services.meta_dir);
    builder.add_additional_libraries(parameters.additional_libraries);
    builder.add_piston_libraries(meta.libraries);
    if (parameters.custom_client_path) {
        LOG_INFO(kTarget, "Setting custom client jar: {}", parameters.custom_client_path->string());
        builder.set_custom_client_jar(*parameters.custom_client_path);
    }
    const std::string classpath = builder.build();
    const JvmArguments jvm{natives_dir, std::string(kLauncherName), std::string(kLauncherVersion), classpath};

    // 5. The version's JVM arguments.
    LOG_INFO(kTarget, "Processing JVM arguments:");
    bool saw_cp = false;
    bool saw_library_path = false;
    if (meta.arguments) {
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
            if (arg == "-cp") saw_cp = true;
            if (arg.starts_with("-Djava.library.path=")) saw_library_path = true;
            add(std::move(arg));
        }
    }

    // 6. Heap.
    LOG_INFO(kTarget, "Adding RAM JVM argument: -Xmx{}M", parameters.memory_max_mb);
    add(fmt::format("-Xmx{}M", parameters.memory_max_mb));

    // 7. Collector flags unless the user's arguments choose a collector.
    bool custom_gc = false;
    for (const auto& arg : parameters.jvm_args)
        for (auto marker : kCollectorMarkers)
            if (arg.find(marker) != std::string::npos) custom_gc = true;
    if (custom_gc) {
        LOG_INFO(kTarget, "Custom GC detected in JVM arguments, skipping default G1GC flags");
    } else {
        for (auto flag : kDefaultCollectorFlags) add(std::string(flag));
    }

    // 8. Profile properties.
    if (profile) {
        add("-Dtandel.profile.name=" + profile->name);
        if (profile->selected_tandel_pack_id) add("-Dtandel.pack=" + *profile->selected_tandel_pack_id);
    }

    // 9-10. Game data folder and Discord.
    add("-Dtandel.meta.dir=" + services.meta_dir.string());
    if (services.discord_hands_off && services.discord_hands_off()) add("-Dzarvoclient.launcher.discord=true");

    // 11. Curated-pack assets.
    const std::optional<std::string> pack = profile ? profile->effective_tandel_pack_id() : std::nullopt;
    if (pack && downloads::tandel_assets_download::client_managed_assets(*pack)) {
        add("-Dtdx.assets.dir=" + (services.meta_dir / "assets" / "tandelclient").string());
        auto buckets = services.pack_assets(*pack);
        if (!buckets) {
            LOG_WARN(kTarget, "[launcher] Resolving pack '{}' for tdx.assets.bucket failed: {}", *pack,
                     buckets.error().message());
        } else if (!buckets->empty()) {
            std::string joined;
            for (const auto& b : *buckets) {
                if (!joined.empty()) joined += ',';
                joined += b;
            }
            add("-Dtdx.assets.bucket=" + joined);
        }
    } else {
        LOG_INFO(kTarget,
                 "[launcher] pack not client-managed — running legacy asset pipeline, omitting -Dtdx.assets.* JVM args");
    }

    // 12. Maker token and modes.
    if (credentials && profile && profile->selected_tandel_pack_id) {
        const auto& slot = parameters.is_experimental ? credentials->tandel_credentials.experimental
                                                      : credentials->tandel_credentials.production;
        if (parameters.is_experimental) LOG_INFO(kTarget, "[Tandel Launcher] Using experimental mode token");
        else LOG_INFO(kTarget, "[Tandel Launcher] Using production mode token");
        if (slot) {
            LOG_INFO(kTarget, "[Tandel Launcher] Adding Tandel token to launch parameters");
            add("-Dtandel.token=" + slot->value);
        } else {
            LOG_INFO(kTarget, "[Tandel Launcher] No Tandel token available for the selected mode");
        }
        LOG_INFO(kTarget, "[Tandel Launcher] Setting experimental mode: {}", parameters.is_experimental);
        add(fmt::format("-Dtandel.experimental={}", parameters.is_experimental));
        add(fmt::format("-Dtandel.analytics.enabled={}", services.config().enable_analytics));
    } else if (credentials) {
        LOG_INFO(kTarget, "[Tandel Launcher] No Tandel pack selected, skipping Tandel token and experimental mode parameters");
    } else {
        LOG_INFO(kTarget, "[Tandel Launcher] No credentials available, skipping Tandel parameters");
    }

    // 14. The FFmpeg natives folder, installed or not.
    {
        using downloads::tandel_natives_download::TandelNativesDownloadService;
        const fs::path dir = TandelNativesDownloadService::install_dir(downloads::tandel_natives_download::FFMPEG_BUNDLE(),
                                                                       downloads::tandel_natives_download::kPlatform,
                                                                       services.meta_dir);
        LOG_INFO(kTarget, "[TDX Natives] Passing ffmpeg natives directory to the game: {}", dir.string());
        add("-Dtdx.ffmpeg.natives=" + dir.string());
    }

    // 15. Mods folder of loaders that take one.
    if (profile) {
        std::string_view key;
        if (profile->loader == ModLoader::Forge || profile->loader == ModLoader::NeoForge) key = "tdx.modsFolder";
        else if (profile->loader == ModLoader::Fabric) key = "fabric.modsFolder";
        if (!key.empty()) {
            auto mods = services.mods_path(*profile);
            if (!mods) {
                LOG_WARN(kTarget, "Could not get mods path for profile '{}' (ID: {}): {}. Mods folder argument will not be set.",
                         profile->name, profile->id.to_string(), mods.error().message());
            } else {
                std::string arg = fmt::format("-D{}={}", key, slashed(*mods));
                LOG_INFO(kTarget, "Adding mods folder JVM argument: {}", arg);
                add(std::move(arg));
            }
        }
    }

    // 16-19. Extra JVM arguments, classpath, library path, main class.
    for (const auto& arg : parameters.jvm_args) add(arg);
    if (!saw_cp) {
        add("-cp");
        add(classpath);
    }
    if (!saw_library_path) add("-Djava.library.path=" + slashed(natives_dir));
    add(parameters.main_class);

    // 20. The version's game arguments.
    GameArguments game{meta.id, game_directory, meta.type, meta.asset_index.id, std::nullopt, services.meta_dir};
    if (credentials) game.credentials = LaunchAccount{credentials->username, credentials->id, credentials->access_token};
    if (meta.arguments) {
        for (const auto& entry : meta.arguments->game) {
            if (const auto* simple = entry.as_simple()) {
                add(game.replace_variables(*simple));
            } else if (const auto* complex = entry.as_complex()) {
                if (!RuleProcessor::game_argument_allowed(complex->rules)) continue;
                for (const auto& value : RuleProcessor::argument_values(complex->value)) add(value);
            }
        }
    } else if (parameters.minecraft_arguments) {
        LOG_INFO(kTarget, "Processing old format arguments (with advanced splitting):");
        std::vector<std::string> pieces;
        for (const auto& piece : split_whitespace(*parameters.minecraft_arguments))
            pieces.push_back(game.replace_variables(piece));
        // The filled list carries the access token: it is logged the way the command is.
        std::vector<std::string> shown = pieces;
        for (std::size_t i = 0; i + 1 < shown.size(); ++i)
            if (shown[i] == "--accessToken") shown[i + 1] = std::string(kMasked);
        LOG_INFO(kTarget, "Processed old arguments: {}", utils::debug_form::of(shown));
        for (auto& p : pieces) add(std::move(p));
    }

    // 21-22. Window size, quick play, extra game arguments.
    if (parameters.window_size) {
        const auto [w, h] = *parameters.window_size;
        LOG_INFO(kTarget, "Appending custom resolution arguments: --width {} --height {}", w, h);
        add("--width");
        add(std::to_string(w));
        add("--height");
        add(std::to_string(h));
    }
    if (parameters.quick_play_singleplayer) {
        LOG_INFO(kTarget, "Adding quickPlaySingleplayer argument for world: {}", *parameters.quick_play_singleplayer);
        add("--quickPlaySingleplayer");
        add(*parameters.quick_play_singleplayer);
    } else if (parameters.quick_play_multiplayer) {
        LOG_INFO(kTarget, "Adding quickPlayMultiplayer argument for server: {}", *parameters.quick_play_multiplayer);
        add("--quickPlayMultiplayer");
        add(*parameters.quick_play_multiplayer);
    }
    for (const auto& arg : parameters.game_args) add(arg);
    return command;
}

Result<void> MinecraftLauncher::launch_with(const LaunchServices& services, const dto::PistonMeta& meta,
                                            MinecraftLaunchParameters parameters, std::optional<Profile> profile) const {
    state::GameCommand command = build_command(services, meta, parameters, profile);

    // 13. Twitch token, with credentials only; never fails the launch.
    if (credentials && services.ensure_fresh_twitch_token) {
        if (auto checked = services.ensure_fresh_twitch_token(credentials->id); !checked)
            LOG_WARN(kTarget, "[Twitch] Could not refresh the Twitch token: {}", checked.error().message());
    }

    // 23. The command as logged, secrets masked.
    LOG_INFO(kTarget, "Executing command: {}", display_command(command));

    state::StartProcessRequest request;
    request.profile_id = parameters.profile_id;
    request.command = std::move(command);
    request.minecraft_version = meta.id;
    request.memory_max_mb = parameters.memory_max_mb;

    // 24. Account.
    if (credentials) {
        request.account_uuid = credentials->id.to_string();
        request.account_name = credentials->username;
    }

    // 25. Launch metadata and crash mod manifest.
    if (profile) {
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
    if (fs::exists(fs::symlink_status(latest, ec))) {
        if (fs::remove(latest, ec) && !ec) LOG_INFO(kTarget, "Cleared previous latest.log before launch");
        else LOG_WARN(kTarget, "Failed to clear latest.log before launch: {}", AppError::io(ec, latest.string()).message());
    }

    // 27. Start.
    TRY(services.start_process(std::move(request)));
    return {};
}

Result<void> MinecraftLauncher::launch(const dto::PistonMeta& meta, MinecraftLaunchParameters parameters,
                                       std::optional<Profile> profile) const {
    return launch_with(state_launch_services(), meta, std::move(parameters), std::move(profile));
}

LaunchServices state_launch_services() {
    const auto st = state::State::get();
    LaunchServices s;
    s.config = [st] { return st->config_manager->get_config(); };
    s.meta_dir = config::meta_dir();
    s.root_dir = config::root_dir();
    s.discord_hands_off = [st] { return st->discord_manager->hands_off_to_launcher(); };
    s.pack_assets = [](const std::string& pack_id) -> Result<std::vector<std::string>> {
        // The catalogue is not loaded yet: resolving takes the unknown-pack path.
        TRY(integrations::tandel_packs::TandelModpacksConfig{}.get_resolved_pack_definition(pack_id));
        return std::vector<std::string>{};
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


std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i) out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace minecraft::launch::launcher
