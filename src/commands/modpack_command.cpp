#include "commands/modpack_command.hpp"

namespace commands::modpack_command {

std::expected<base::Uuid, std::string> install_and_launch(const ModpackArgs&) {
    return std::unexpected(std::string("install_and_launch is not implemented yet"));
}

}  // namespace commands::modpack_command
