#pragma once
// The account commands: begin_login (browser sign-in), cancel_login, remove_account,
// get_active_account, set_active_account and get_accounts. Each handler takes the command's
// JSON arguments and answers JSON; the command dispatcher registers them.
//
// Answers never carry an account's secrets: the UI gets the account without its tokens
// (state::public_account_json).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "base/uuid.hpp"
#include "integrations/minecraft_auth_callback.hpp"

namespace commands::minecraft_auth_command {

// Opens a URL in the system's default browser (the shell's opener).
using OpenUrl = std::function<Result<void>(const std::string& url)>;

struct LoginOptions {
    std::chrono::milliseconds wait_limit{600'000};  // how long the browser may take
    std::chrono::milliseconds poll{100};            // how often the wait looks at the channel
};

Result<nlohmann::json> begin_login(const nlohmann::json& args, const OpenUrl& open_url, const LoginOptions& options = {});
Result<nlohmann::json> cancel_login(const nlohmann::json& args);
Result<nlohmann::json> remove_account(const nlohmann::json& args);
Result<nlohmann::json> get_active_account(const nlohmann::json& args);
Result<nlohmann::json> set_active_account(const nlohmann::json& args);
Result<nlohmann::json> get_accounts(const nlohmann::json& args);

// The first port of 25585-25685 that can be listened on, else a random one of 25565-25600.
std::uint16_t find_available_port();

// The sign-in callback server on a port found as above, and that port.
Result<std::pair<std::uint16_t, integrations::minecraft_auth::OAuthCallbackServer>> start_callback_server();

// Starts the player's skin reconcile in the background and returns at once: the applied skin
// follows the services' current one, and a changed picture is announced to the UI. Failures
// are only logged.
void reconcile_skin_in_background(const base::Uuid& player);

}  // namespace commands::minecraft_auth_command
