#include "cli/command_line.hpp"

#include <fmt/format.h>

#include "tandel_logging/log.hpp"

namespace cli {

namespace {
constexpr std::string_view kTarget = "cli";
}

std::expected<Matches, std::string> parse_args(const std::vector<std::string>& args) {
    Matches matches;
    if (args.size() <= 1) return matches;
    const std::string& first = args[1];
    if (first == "version") {
        if (args.size() > 2) return std::unexpected(fmt::format("unexpected argument '{}' found", args[2]));
        matches.subcommand = SubcommandMatches{"version", nlohmann::json::object()};
        return matches;
    }
    if (first.starts_with("-")) return std::unexpected(fmt::format("unexpected argument '{}' found", first));
    return std::unexpected(fmt::format("unrecognized subcommand '{}'", first));
}

std::string version_text() { return fmt::format("rivedovuzod-launcher {}", TDX_APP_VERSION); }

std::optional<std::expected<DispatchAction, std::string>> read_action(const SubcommandMatches&) { return std::nullopt; }

void dispatch_hot_start(const state::AppHandle&, DispatchAction action) {
    LOG_INFO(kTarget, "[CLI hot] action '{}' is not available in this build", action.kind);
}

void spawn_dispatch_after_state_init(const state::AppHandle&, DispatchAction action) {
    LOG_INFO(kTarget, "[CLI cold] action '{}' is not available in this build", action.kind);
}

}  // namespace cli
