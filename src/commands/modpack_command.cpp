#include "commands/modpack_command.hpp"

namespace commands::modpack_command {

std::expected<ModpackArgs, std::string> ModpackArgs::from_matches(const cli::SubcommandMatches&) {
    return std::unexpected(std::string("ModpackArgs::from_matches is not implemented yet"));
}

std::expected<base::Uuid, std::string> install_and_launch(const ModpackArgs&) {
    return std::unexpected(std::string("install_and_launch is not implemented yet"));
}

}  // namespace commands::modpack_command
