/*
 * Answers the UI's commands about Minecraft's own capes: listing the owned ones, naming the worn
 * one, putting one on, and handing out the known cape facts. The three that act for a player share
 * one frame, which fetches the active account's token, creates the API object, runs the command's
 * own step and logs how it ended. The cape facts need no account and bypass that frame. Results
 * become JSON with their key order kept, and "nothing" is answered as null.
 */
#include "commands/vanilla_cape_command.hpp"

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "commands/command_args.hpp"
#include "error/try.hpp"
#include "minecraft/api/vanilla_cape_api.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"

namespace commands::vanilla_cape_command {

namespace {

constexpr std::string_view kTarget = "commands::vanilla_cape_command";
using minecraft::api::vanilla_cape_api::VanillaCapeApi;

// The active account's Minecraft access token.
Result<std::string> active_access_token() {
    // A failed lookup returns its own error, while a lookup that works but finds no active account
    // becomes the no-credentials error. The log line names the account but leaves the token out.
    const auto state = state::State::get();
    const auto account = TRY(state->minecraft_account_manager->get_active_account());
    if (!account) return Err(AppError::no_credentials());
    LOG_DEBUG(kTarget, "Using active account: {} (UUID: {})", account->username, account->id.to_string());
    return account->access_token;
}

// The frame of the commands that talk to the services: the token, the operation, its logs.
template <class Op>
Result<nlohmann::json> with_capes(std::string_view command, std::string_view failed, Op&& op) {
    // The inner lambda is called on the spot so that TRY returns from it and not from with_capes.
    // A missing account thus reaches the failure logs below just like an error from the operation,
    // and op does not run without a token.
    auto answer = [&]() -> Result<nlohmann::json> {
        const std::string token = TRY(active_access_token());
        return op(VanillaCapeApi::create(), token);
    }();
    if (!answer) {
        LOG_DEBUG(kTarget, "{}: {}", failed, answer.error().debug());
        LOG_DEBUG(kTarget, "Command failed: {}", command);
        return answer;
    }
    LOG_DEBUG(kTarget, "Command completed: {}", command);
    return answer;
}

}  // namespace

Result<nlohmann::json> get_owned_vanilla_capes(const nlohmann::json&) {
    LOG_DEBUG(kTarget, "Command called: get_owned_vanilla_capes");
    return with_capes("get_owned_vanilla_capes", "Failed to get owned vanilla capes",
                      [](const VanillaCapeApi& api, const std::string& token) -> Result<nlohmann::json> {
                          return ordered_answer(jr::to_value(TRY(api.get_owned_capes(token))));
                      });
}

Result<nlohmann::json> get_currently_equipped_vanilla_cape(const nlohmann::json&) {
    LOG_DEBUG(kTarget, "Command called: get_currently_equipped_vanilla_cape");
    return with_capes("get_currently_equipped_vanilla_cape", "Failed to get currently equipped vanilla cape",
                      [](const VanillaCapeApi& api, const std::string& token) -> Result<nlohmann::json> {
                          const auto worn = TRY(api.get_currently_equipped_cape(token));
                          // Wearing no cape is a valid answer, sent as null, and not an error.
                          return worn ? ordered_answer(jr::to_value(*worn)) : nlohmann::json(nullptr);
                      });
}

Result<nlohmann::json> equip_vanilla_cape(const nlohmann::json& args) {
    // Read before the frame starts, so a bad argument is refused without looking up an account. A
    // missing capeId is allowed and goes on to the API as an empty optional.
    const auto cape_id = TRY(args::optional<std::string>(args, "capeId"));
    LOG_DEBUG(kTarget, "Command called: equip_vanilla_cape with cape_id: {}",
              cape_id ? fmt::format("Some({})", base::debug_quoted(*cape_id)) : std::string("None"));
    return with_capes("equip_vanilla_cape", "Failed to equip vanilla cape",
                      [&](const VanillaCapeApi& api, const std::string& token) -> Result<nlohmann::json> {
                          TRY(api.equip_cape(token, cape_id));
                          return nlohmann::json(nullptr);
                      });
}

Result<nlohmann::json> get_vanilla_cape_info(const nlohmann::json&) {
    LOG_DEBUG(kTarget, "Command called: get_vanilla_cape_info");
    const auto api = VanillaCapeApi::create();
    jr::Json out = jr::Json::array();
    // Only the values are sent, as a plain array; the keys of the table are dropped.
    for (const auto& [id, info] : api.cape_info()) out.push_back(jr::to_value(info));
    LOG_DEBUG(kTarget, "Command completed: get_vanilla_cape_info - returned {} cape info entries", out.size());
    return ordered_answer(out);
}

Result<nlohmann::json> refresh_vanilla_cape_data(const nlohmann::json&) {
    LOG_DEBUG(kTarget, "Command called: refresh_vanilla_cape_data");
    LOG_DEBUG(kTarget, "Command completed: refresh_vanilla_cape_data");
    return nlohmann::json(nullptr);
}

}  // namespace commands::vanilla_cape_command
