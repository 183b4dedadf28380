#pragma once
// take_pending_deep_links: the main window's page, once ready, takes the deep-link events that
// arrived before it could receive them; from then on they reach it directly.

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "error/app_error.hpp"

namespace commands::deep_link_handler {

// Only the main window takes the queue; any other window gets [] and a warning, and the queue
// stays as it is. Answers [{"event", "payload"}, ...] in arrival order.
Result<nlohmann::json> take_pending_deep_links(const nlohmann::json& args, const CommandContext& context);

}  // namespace commands::deep_link_handler
