/*
 * Offers the process manager, the process log reader and the launcher's windows as commands that
 * take and answer JSON. The process and log commands come in pairs: the "_with" function does the
 * work on a manager or archive folder handed to it, and the plain one supplies the shared
 * instance. Arguments are read before anything is stopped, read or opened, and a failure inside
 * TRY ends the command at once. Process records pass through state::page_view on their way out.
 */
#include "commands/process_command.hpp"

#include <fmt/format.h>

#include "desktop/windows.hpp"
#include "state/state_manager.hpp"
#include "utils/instant.hpp"

namespace commands::process_command {

namespace {

// What the pages see of a record: its identity (boot, start tick, a digest of the launch's
// arguments, which hold the session's token) is for telling the game from another process only.
nlohmann::ordered_json metadata_json(const state::ProcessMetadata& metadata) {
    // The detour through text into ordered_json keeps the fields in the order they were written;
    // plain nlohmann::json would sort them by key.
    return nlohmann::ordered_json::parse(jr::to_text(state::page_view(metadata)));
}

nlohmann::json metadata_list(const std::vector<state::ProcessMetadata>& list) {
    // Starting from array() makes an empty list answer as []; a default-constructed value would
    // answer null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& m : list) out.push_back(metadata_json(m));
    return ordered_answer(out);
}

// Turns a missing shell into an error, so callers may use the pointer without testing it. The
// pointer is borrowed from the context and must not be deleted.
Result<desktop::AppHandle*> app_of(const CommandContext& context) {
    if (!context.app) return Err(AppError::other("no window shell"));
    return context.app;
}

}  // namespace

Result<nlohmann::json> get_processes_with(const state::ProcessManager& manager) {
    return metadata_list(manager.list_processes());
}

Result<nlohmann::json> get_process_with(const state::ProcessManager& manager, const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "processId"));
    const auto found = manager.get_process_metadata(id);
    // An id without a record is an ordinary answer, null, while a processId that cannot be read is
    // an error.
    if (!found) return nlohmann::json(nullptr);
    return ordered_answer(metadata_json(*found));
}

Result<nlohmann::json> get_processes_by_profile_with(const state::ProcessManager& manager, const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    return metadata_list(manager.get_process_metadata_by_profile(id));
}

Result<nlohmann::json> stop_process_with(state::ProcessManager& manager, const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "processId"));
    // A failed stop returns its error from here, so null is answered only after stop_process has
    // reported success.
    TRY(manager.stop_process(id));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> fetch_crash_report_with(state::ProcessManager& manager, const nlohmann::json& args) {
    const auto profile_id = TRY(args::required<base::Uuid>(args, "profileId"));
    // A failure to read this id ends the command, in contrast to the start time below, which is
    // merely dropped.
    const auto process_id = TRY(args::optional<base::Uuid>(args, "processId"));
    std::optional<utils::Instant> start;
    // An unreadable start time counts as none.
    if (auto it = args.find("processStartTime"); it != args.end() && it->is_string())
        if (auto parsed = utils::parse_rfc3339(it->get<std::string>())) start = *parsed;
    const auto text = TRY(manager.fetch_latest_crash_report(profile_id, process_id, start));
    // Null says that no report was found; a failed search has already returned as an error.
    if (!text) return nlohmann::json(nullptr);
    return nlohmann::json(*text);
}

Result<nlohmann::json> get_process_log_cursor_with(const std::filesystem::path& archive_root, const nlohmann::json& args) {
    const auto session = TRY(args::required<std::string>(args, "sessionId"));
    const auto cursor = TRY(args::required<std::uint64_t>(args, "cursor"));
    const auto max_bytes = TRY(args::optional<std::uint64_t>(args, "maxBytes"));
    const auto follow = TRY(args::optional<bool>(args, "follow"));
    // A missing "follow" counts as false, while a missing "maxBytes" is passed on as absent and
    // left to the reader.
    const auto answer = TRY(state::read_process_log_cursor(archive_root, session, cursor, max_bytes, follow.value_or(false)));
    return ordered_answer(answer.to_json());
}

// The value returned by State::get() lives until the end of the full expression, so the manager
// reference taken from it is covered for the whole call. The wrappers below rely on the same.
Result<nlohmann::json> get_processes(const nlohmann::json&) { return get_processes_with(*state::State::get()->process_manager); }
Result<nlohmann::json> get_process(const nlohmann::json& args) {
    return get_process_with(*state::State::get()->process_manager, args);
}
Result<nlohmann::json> get_processes_by_profile(const nlohmann::json& args) {
    return get_processes_by_profile_with(*state::State::get()->process_manager, args);
}
Result<nlohmann::json> stop_process(const nlohmann::json& args) {
    return stop_process_with(*state::State::get()->process_manager, args);
}
Result<nlohmann::json> fetch_crash_report(const nlohmann::json& args) {
    return fetch_crash_report_with(*state::State::get()->process_manager, args);
}
Result<nlohmann::json> get_process_log_cursor(const nlohmann::json& args) {
    // Works from the archive folder and a session id alone, without asking the process manager.
    return get_process_log_cursor_with(utils::log_archive::archive_root(), args);
}

Result<nlohmann::json> open_minecraft_log_window(const nlohmann::json& args, const CommandContext& context) {
    // Handed on as text, without the UUID parsing that the process commands apply to their ids.
    const auto crashed = TRY(args::optional<std::string>(args, "crashedProcess"));
    desktop::AppHandle* app = TRY(app_of(context));
    TRY(desktop::windows::open_minecraft_log_window(*app, crashed));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> open_single_log_window(const nlohmann::json& args, const CommandContext& context) {
    const auto instance_id = TRY(args::required<std::string>(args, "instanceId"));
    const auto instance_name = TRY(args::required<std::string>(args, "instanceName"));
    const auto profile_id = TRY(args::required<std::string>(args, "profileId"));
    const auto account_name = TRY(args::optional<std::string>(args, "accountName"));
    // A signed integer, unlike "processStartTime" of fetch_crash_report, which is RFC 3339 text.
    const auto start_time = TRY(args::optional<std::int64_t>(args, "startTime"));
    // The shell is asked for after the arguments, so a bad argument is reported even when there is
    // no shell.
    desktop::AppHandle* app = TRY(app_of(context));
    TRY(desktop::windows::open_single_log_window(*app, instance_id, instance_name, profile_id, account_name, start_time));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> focus_main_window(const nlohmann::json&, const CommandContext& context) {
    desktop::AppHandle* app = TRY(app_of(context));
    TRY(desktop::windows::focus_main_window(*app));
    return nlohmann::json(nullptr);
}

}  // namespace commands::process_command
