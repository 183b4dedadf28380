/*
 * Passes the parsed id to one call of repair_utils. A missing or malformed id returns through TRY
 * before anything is logged or touched, and a failed repair returns its error instead of null.
 */
#include "commands/repair_command.hpp"

#include "commands/command_args.hpp"
#include "tandel_logging/log.hpp"
#include "minecraft/repair_utils.hpp"
#include "base/uuid.hpp"

namespace commands::repair_command {

Result<nlohmann::json> repair_profile(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "id"));
    LOG_INFO("commands::profile_command", "Executing repair_profile command for profile {}", id.to_string());
    TRY(minecraft::repair_utils::repair_profile(id));
    return nlohmann::json(nullptr);
}

}  // namespace commands::repair_command
