/*
 * Runs one companion start as a fixed sequence: the release folder from ensure_installed feeds
 * ensure_prepared, and both resulting folders then feed the command line. Each TRY ends the launch
 * with that step's error, so the process manager is reached only once the steps before it have
 * succeeded; a Discord setting that cannot be written is merely logged. The setting helpers
 * rewrite the client's text settings line by line, and session_record builds the text passed on as
 * the process's standard input.
 */
#include "minecraft/vantor/launch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "error/try.hpp"
#include "minecraft/vantor/install.hpp"
#include "minecraft/vantor/prepare.hpp"
#include "minecraft/vantor/progress.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/string_utils.hpp"

namespace minecraft::vantor::launch {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "vantor::launch";
}  // namespace

std::vector<std::string> setting_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Stopping at text.size() is what keeps a final line end from adding a line: "a\r\nb\n" gives
    // "a" and "b", while "a\n\nb" keeps its empty middle line.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

std::optional<std::string_view> setting_key(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Splits at the first colon only, so "a:b:c" has the key "a". The result points into the
    // caller's text and must not outlive it.
    return utils::trim_space(line.substr(0, colon));
}

Result<void> set_extra(const fs::path& folder, std::string_view key, std::string_view value) {
    const fs::path file = folder / "vantor-extras.txt";
    // A file that does not read counts as empty, so the result then holds just the new line.
    const std::string old = utils::file_utils::read_utf8_file(file).value_or("");
    std::string text;
    for (const auto& line : setting_lines(old)) {
        // An empty optional never equals a key, which is how lines without a colon survive;
        // repeated lines of the key are all dropped.
        if (setting_key(line) == key) continue;
        text += line;
        text += '\n';
    }
    text += fmt::format("{}:{}\n", key, value);
    return utils::file_utils::write_in_place(file, text);
}

std::string session_record(const state::Credentials& credentials) {
    nlohmann::ordered_json record;
    record["access_token"] = credentials.access_token;
    record["name"] = credentials.username;
    record["user_type"] = "msa";
    record["uuid"] = credentials.id.to_simple_string();
    return record.dump();
}

Result<void> launch(const state::State& state, const LaunchInput& input) {
    const base::Uuid& id = input.profile.id;
    // 1, 2.
    const fs::path release = TRY(install::ensure_installed(state, id, install::root_of(input.meta_dir)));
    const fs::path resources = TRY(prepare::ensure_prepared(state, id, release, input.version, input.version_url,
                                                            input.java, input.meta_dir));
    // 3, 4.
    TRY(progress(state, id, "Starting RivedOvuzod Orvel...", 0.95, state::EventType::LaunchingMinecraft));
    // Calling an empty std::function would throw, hence the test.
    if (input.wardrobe) input.wardrobe(input.instance);
    // 5.
    if (state.discord_manager && state.discord_manager->hands_off_to_launcher())
        if (auto set = set_extra(input.instance, "discordPresence", "false"); !set)
            LOG_WARN(kTarget, "[Vantor] Could not switch off Vantor's Discord activity: {}", set.error().message());

    // 6, 7.
    state::GameCommand command;
    command.program = release / "vantor-client";
    command.args = {"--resources", resources.string(), "--game-dir", input.instance.string(), "--home",
                    input.instance.string()};
    // Singleplayer wins when both quick play targets are set.
    if (input.quick_play_singleplayer) command.args.insert(command.args.end(), {"--quickPlaySingleplayer", *input.quick_play_singleplayer});
    else if (input.quick_play_multiplayer)
        command.args.insert(command.args.end(), {"--quickPlayMultiplayer", *input.quick_play_multiplayer});
    command.working_dir = input.instance;
    command.env = {{"VANTOR_TELEMETRY_URL", "off"}};
    std::optional<std::string> session;
    if (input.credentials) {
        // The flag and the session are set in the same branch, so the client is told to read a
        // session exactly when one is sent.
        command.args.emplace_back("--session-stdin");
        session = session_record(*input.credentials);
    } else {
        LOG_INFO(kTarget, "[Vantor] No account: starting offline");
    }
    // 8.
    LOG_INFO(kTarget, "[Vantor] Executing {} --resources {} --game-dir {}", command.program.string(), resources.string(),
             input.instance.string());

    // 9, 10.
    state::StartProcessRequest request;
    request.profile_id = id;
    // The command is moved away here, so the log line that reads its program has to stay above.
    request.command = std::move(command);
    if (input.credentials) {
        request.account_uuid = input.credentials->id.to_string();
        request.account_name = input.credentials->username;
    }
    request.minecraft_version = input.version.id;
    request.modloader = "vantor";
    request.profile_name = input.profile.name;
    request.post_exit_hook = state.config_manager->get_config().hooks.post_exit;
    request.memory_max_mb = 0;
    // Stays empty for an offline start.
    request.stdin_input = std::move(session);
    TRY(state.process_manager->start_process(std::move(request)));
    return {};
}

}  // namespace minecraft::vantor::launch
