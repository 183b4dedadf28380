#include "commands/tdx_commands.hpp"

#include "commands/command_args.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/text_case.hpp"
#include "utils/updater_utils.hpp"

namespace commands::tdx_commands {
namespace {

constexpr std::string_view kTarget = "commands::tdx_commands";

tandel_logging::Level level_from_text(const std::string& level) {
    const std::string lower = utils::to_lowercase(level);
    if (lower == "debug") return tandel_logging::Level::Debug;
    if (lower == "warn") return tandel_logging::Level::Warn;
    if (lower == "error") return tandel_logging::Level::Error;
    return tandel_logging::Level::Info;
}

}  // namespace

Result<nlohmann::json> log_message_command(const nlohmann::json& args) {
    const auto level = TRY(args::required<std::string>(args, "level"));
    const auto message = TRY(args::required<std::string>(args, "message"));
    TDX_LOG(level_from_text(level), kTarget, "[Frontend] {}", message);
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> get_app_version(const nlohmann::json&) { return nlohmann::json(TDX_APP_VERSION); }

Result<nlohmann::json> is_flatpak(const nlohmann::json&) { return nlohmann::json(utils::updater_utils::is_flatpak()); }

}  // namespace commands::tdx_commands
