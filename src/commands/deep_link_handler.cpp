/*
 * Answers two frontend commands about deep links. The first hands the queued events to the main
 * window as a JSON array. The second confirms an auth bridge session by posting its id with the
 * active account's token. They share no data with each other: one draws on the app's managed
 * state, the other on the global state.
 */
#include "commands/deep_link_handler.hpp"

#include "integrations/tandel_api.hpp"
#include "desktop/app_handle.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "commands/deep_link_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/pending_deep_links.hpp"
#include "utils/identifier_mask.hpp"
#include "utils/string_utils.hpp"

namespace commands::deep_link_handler {
namespace {
constexpr std::string_view kTarget = "commands::deep_link_handler";
constexpr std::string_view kApiTarget = "minecraft::api::tandel_api";
}  // namespace

Result<nlohmann::json> take_pending_deep_links(const nlohmann::json&, const CommandContext& context) {
    // Another window gets an empty array, not an error, and returns before the queue is touched,
    // so its call takes no events from the main window.
    if (context.window_label != "main") {
        LOG_WARN(kTarget, "[DeepLink] take_pending_deep_links rejected for window '{}'", context.window_label);
        return nlohmann::json::array();
    }
    // Stays empty when there is no app or no managed queue; the answer is then an empty array.
    std::vector<commands::deep_link_utils::PendingDeepLinkEvent> events;
    if (context.app)
        if (auto pending = context.app->managed().try_get<commands::deep_link_utils::PendingDeepLinks>())
            events = pending->take_and_mark_ready();
    LOG_INFO(kTarget, "[DeepLink] Frontend ready, handing over {} pending event(s)", events.size());
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : events) out.push_back(e.to_json());
    return ordered_answer(out);
}

Result<nlohmann::json> confirm_auth_bridge(const nlohmann::json& args) {
    const auto session_id = TRY(args::required<std::string>(args, "sessionId"));
    // Both log lines use this masked form; the full id goes into the request query.
    const std::string masked = utils::mask_identifier(session_id);
    LOG_INFO(kTarget, "[DeepLink] User confirmed auth bridge for sessionId: {}", masked);

    // One flag picks both the token and the API base, so the two must keep using the same value.
    // It is false without a config manager.
    const auto state = state::State::get();
    const bool experimental = state->config_manager ? state->config_manager->is_experimental_mode() : false;
    const auto account = TRY(state->minecraft_account_manager->get_active_account());
    if (!account) return Err(AppError::account("No active account found"));
    const auto token = TRY(account->tandel_credentials.get_token_for_mode(experimental));

    const std::string url = integrations::tandel_api::get_api_base(experimental) + "/launcher/auth/bridge/confirm";
    LOG_DEBUG(kApiTarget, "[Tandel API] Confirming auth bridge session: {}", masked);
    TRY(utils::http_client::tdx_post(url)
            .bearer(token)
            .query(std::vector<std::pair<std::string, std::string>>{{"sessionId", session_id}})
            .expect_success("Auth bridge confirm"));
    // Reached only after the request succeeded, since each TRY above returns its error early.
    return ordered_answer(commands::deep_link_utils::auth_bridge_result(true, "success"));
}

}  // namespace commands::deep_link_handler
