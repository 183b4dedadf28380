#pragma once
// The command line's "modpack" action: installs a modpack from Modrinth or CurseForge without
// the UI and then starts it. Its outcome goes to standard output and the log.
//
// Not built yet: the reader and the installation fail with "<name> is not implemented yet".

#include <expected>
#include <optional>
#include <string>

#include "base/uuid.hpp"

namespace commands::modpack_command {

enum class ModpackSource { Modrinth, CurseForge };

struct ModpackArgs {
    std::string id;
    ModpackSource source = ModpackSource::Modrinth;
    std::optional<std::string> pack_version;
    std::optional<std::string> mc;
    std::optional<std::string> loader;
    bool no_launch = false;
};

// Installs the pack and, unless no_launch, starts the new profile. The new profile's id, or
// the failure as text.
std::expected<base::Uuid, std::string> install_and_launch(const ModpackArgs& args);

}  // namespace commands::modpack_command
