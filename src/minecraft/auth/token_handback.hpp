#pragma once
// Tokens that the game client hands back to the launcher. Stand-in until sign-in lands:
// there is nothing to take over yet.

#include "error/app_error.hpp"
#include "minecraft/auth/minecraft_auth.hpp"

namespace minecraft::auth::token_handback {

Result<void> consume_pending(MinecraftAuthStore& store);

}  // namespace minecraft::auth::token_handback
