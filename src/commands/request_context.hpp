#pragma once
// The account context of commands that call the maker's API for the signed-in player: the
// mode (production or experimental, which picks the API host), the active account's maker
// token for that mode and the account's player UUID, gathered in one step.

#include <optional>
#include <string>

#include "error/app_error.hpp"
#include "base/uuid.hpp"

namespace commands::request_context {

struct AccountCtx {
    std::string token;
    bool experimental = false;
    std::optional<base::Uuid> account_uuid;  // always filled by account_ctx
};

// Waits for the State, reads the mode and the active account (refreshed; the first stored
// account becomes active when none is), and takes its token of the mode. Nobody signed in, or
// no token for the mode: NoCredentialsError ("User is not logged in, no credentials
// available!"); an account store failure is passed on. The command answers it unchanged.
Result<AccountCtx> account_ctx();

}  // namespace commands::request_context
