/*
 * Small commands for the UI: writing its messages to the launcher's log, answering facts about the
 * app and its platform, and having a crash log checked by the crash-log service. Only the crash
 * log check goes over the network. It needs an active account, whose token and id go with the
 * request, and it passes the service's JSON answer on with its key order kept.
 */
#include "commands/tdx_commands.hpp"

#include "base/debug_text.hpp"
#include "commands/command_args.hpp"
#include "error/try.hpp"
#include "integrations/tandel_api.hpp"
#include "state/state_manager.hpp"
#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"
#include "tandel_logging/log.hpp"
#include "utils/text_case.hpp"
#include "commands/updater_utils.hpp"

namespace commands::tdx_commands {
namespace {

constexpr std::string_view kTarget = "commands::tdx_commands";

// Case does not matter, and a text that is not one of the three names falls back to Info, so a
// message with an unknown level is still logged. "WARN" gives Warn, while "warning" gives Info.
tandel_logging::Level level_from_text(const std::string& level) {
    const std::string lower = utils::to_lowercase(level);
    if (lower == "debug") return tandel_logging::Level::Debug;
    if (lower == "warn") return tandel_logging::Level::Warn;
    if (lower == "error") return tandel_logging::Level::Error;
    return tandel_logging::Level::Info;
}

}  // namespace

Result<nlohmann::json> log_message_command(const nlohmann::json& args) {
    const auto level = TRY(args::required<std::string>(args, "level"));
    const auto message = TRY(args::required<std::string>(args, "message"));
    // The message is passed as an argument and not as the format text, so braces inside it are
    // printed as they stand.
    TDX_LOG(level_from_text(level), kTarget, "[Frontend] {}", message);
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> get_app_version(const nlohmann::json&) { return nlohmann::json(TDX_APP_VERSION); }

Result<nlohmann::json> get_launcher_api(const nlohmann::json&) {
    return nlohmann::json(utils::Endpoints::get("rivedovuzod_launcher_api"));
}

Result<nlohmann::json> is_flatpak(const nlohmann::json&) { return nlohmann::json(commands::updater_utils::is_flatpak()); }

namespace {

// The crash-log service's base of the mode.
std::string crashlog_base(bool experimental) {
    return utils::Endpoints::get(experimental ? "maker_crashlog_staging" : "maker_crashlog") + "/api/v1/discord";
}

std::string payload_debug(const integrations::tandel_api::CrashlogDto& dto) {
    return fmt::format("CrashlogDto {{ mc_logs_url: {}, metadata: {}, locale: {} }}", base::debug_quoted(dto.mc_logs_url),
                       dto.metadata ? "Some(" + dto.metadata->dump() + ")" : std::string("None"),
                       dto.locale ? "Some(" + base::debug_quoted(*dto.locale) + ")" : std::string("None"));
}

}  // namespace

Result<nlohmann::json> check_crash_log_command(const nlohmann::json& args) {
    using integrations::tandel_api::CrashlogDto;
    // The array form must hold exactly the three values (the record reader alone would accept
    // a shorter one).
    if (args.is_object() && args.contains("payload") && args["payload"].is_array() && args["payload"].size() != 3)
        return Err(args::argument_error(
            "payload", fmt::format("invalid length {}, expected struct CrashlogDto with 3 elements", args["payload"].size())));
    const auto payload = TRY(args::required<CrashlogDto>(args, "payload"));
    LOG_DEBUG(kTarget, "Executing check_crash_log_command with payload: {}", payload_debug(payload));

    const auto state = state::State::get();
    // Read once and used for both the token and the address below, so the two belong to the same
    // mode even if the setting changes during the call.
    const bool experimental = state->config_manager->is_experimental_mode();
    const auto account = TRY(state->minecraft_account_manager->get_active_account());
    // Having no active account is a valid lookup result, not a lookup error, so it is turned into
    // one here, before a token is asked for or a request is sent.
    if (!account) return Err(AppError::account("No active account found for checking crash log."));
    const auto token = TRY(account->tandel_credentials.get_token_for_mode(experimental));

    const std::string url = crashlog_base(experimental) + "/" + "crashlog/check";
    LOG_DEBUG("minecraft::api::tandel_api", "[Tandel API] Checking crash log at: {}", url);
    nlohmann::json body = nlohmann::json::object();
    body["mcLogsUrl"] = payload.mc_logs_url;
    // A value that was not given is sent as an explicit null, here and for the locale, so the body
    // has the same three keys in each request. Metadata goes through its text form to become the
    // body's own JSON type.
    body["metadata"] = payload.metadata ? nlohmann::json::parse(payload.metadata->dump()) : nlohmann::json();
    body["locale"] = payload.locale ? nlohmann::json(*payload.locale) : nlohmann::json();
    constexpr std::string_view kLabel = "Crash log check";
    const auto response = TRY(utils::http_client::tdx_post(url)
                                  .bearer(token)
                                  .query(std::vector<std::pair<std::string, std::string>>{{"uuid", account->id.to_string()}})
                                  .json_body(body)
                                  .send(kLabel));
    const auto text = TRY(utils::api_utils::parse_text_response_with_logging(response, kLabel));
    // Read with its key order kept: the answer reaches the UI as the service wrote it.
    try {
        return ordered_answer(nlohmann::ordered_json::parse(text));
    } catch (const std::exception& e) {
        // The parser throws on text that is not JSON, an empty answer included; it is caught here
        // so that the caller gets an ordinary error holding the parser's reason.
        return Err(utils::api_utils::parse_failure(kLabel, e.what(), text));
    }
}

}  // namespace commands::tdx_commands
