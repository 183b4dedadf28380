/*
 * Gathers mode, account and token in that order from one State. The mode is read once, so the
 * token and the flag in the answer belong to the same mode.
 */
#include "commands/request_context.hpp"

#include "error/try.hpp"
#include "state/state_manager.hpp"

namespace commands::request_context {

Result<AccountCtx> account_ctx() {
    const auto state = state::State::get();
    const bool experimental = state->config_manager->is_experimental_mode();
    const auto account = TRY(state->minecraft_account_manager->get_active_account());
    if (!account) return Err(AppError::no_credentials());
    auto token = TRY(account->tandel_credentials.get_token_for_mode(experimental));
    return AccountCtx{std::move(token), experimental, account->id};
}

}  // namespace commands::request_context
