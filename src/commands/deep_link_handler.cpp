#include "commands/deep_link_handler.hpp"

#include "shell/app_handle.hpp"
#include "tandel_logging/log.hpp"
#include "utils/pending_deep_links.hpp"

namespace commands::deep_link_handler {
namespace {
constexpr std::string_view kTarget = "commands::deep_link_handler";
}

Result<nlohmann::json> take_pending_deep_links(const nlohmann::json&, const CommandContext& context) {
    if (context.window_label != "main") {
        LOG_WARN(kTarget, "[DeepLink] take_pending_deep_links rejected for window '{}'", context.window_label);
        return nlohmann::json::array();
    }
    std::vector<utils::deep_link_utils::PendingDeepLinkEvent> events;
    if (context.app)
        if (auto pending = context.app->managed().try_get<utils::deep_link_utils::PendingDeepLinks>())
            events = pending->take_and_mark_ready();
    LOG_INFO(kTarget, "[DeepLink] Frontend ready, handing over {} pending event(s)", events.size());
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : events) out.push_back(e.to_json());
    return ordered_answer(out);
}

}  // namespace commands::deep_link_handler
