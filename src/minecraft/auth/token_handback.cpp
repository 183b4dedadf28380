/*
 * Reports success at once and leaves the given store untouched.
 */
#include "minecraft/auth/token_handback.hpp"

namespace minecraft::auth::token_handback {

Result<void> consume_pending(MinecraftAuthStore&) { return {}; }

}  // namespace minecraft::auth::token_handback
