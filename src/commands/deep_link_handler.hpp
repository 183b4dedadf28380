#pragma once
// The UI's side of deep links: the main window takes the events that arrived before it could
// receive them, and confirms a browser sign-in session the user agreed to.

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "error/app_error.hpp"

namespace commands::deep_link_handler {

// Only the main window takes the queue; any other window gets [] and a warning, and the queue
// stays as it is. Answers [{"event", "payload"}, ...] in arrival order.
Result<nlohmann::json> take_pending_deep_links(const nlohmann::json& args, const CommandContext& context);

// {"sessionId"}: confirms the session with the maker's API for the active account, with its
// token of the current mode: POST <maker API base>/launcher/auth/bridge/confirm?sessionId=...,
// bearer token, no body. Answers {"success": true, "message": "success"}. Errors: AccountError
// "No active account found", NoCredentialsError without a token for the mode, the request's
// error or the maker's API error.
Result<nlohmann::json> confirm_auth_bridge(const nlohmann::json& args);

}  // namespace commands::deep_link_handler
