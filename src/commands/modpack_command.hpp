#pragma once
// The command line's "modpack" action: installs a modpack from Modrinth or CurseForge without
// the UI and then starts it. Its outcome goes to standard output and the log.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "error/app_error.hpp"

namespace commands::modpack_command {

enum class ModpackSource { Modrinth, CurseForge };

struct ModpackArgs {
    std::string id;
    ModpackSource source = ModpackSource::Modrinth;
    std::optional<std::string> pack_version;
    std::optional<std::string> mc;
    std::optional<std::string> loader;
    bool no_launch = false;

    // The parsed options of the "modpack" subcommand (name -> value; an option counts only with
    // a text value, "no-launch" with a boolean or any other value). Errors: "--id is required",
    // "unknown source '<text>' (modrinth or curseforge)", "--loader is not supported with the
    // curseforge source".
    static std::expected<ModpackArgs, std::string> from_matches(const nlohmann::json& args);
};

// What the action does besides installing: its output lines and the launch (tests record them).
struct ModpackOps {
    std::function<void(const std::string&)> print_line;
    std::function<Result<void>(const std::string& profile_ref)> launch;
};
ModpackOps default_modpack_ops();

// Installs the pack and, unless no_launch, starts the new profile. The new profile's id, or
// the failure as text.
std::expected<base::Uuid, std::string> install_and_launch(const ModpackArgs& args);
std::expected<base::Uuid, std::string> install_and_launch(const ModpackArgs& args, const ModpackOps& ops);

// A CurseForge project id: the text as an unsigned 32-bit number, else the modpack with that slug.
std::expected<std::uint32_t, std::string> resolve_curseforge_project(const std::string& id);

}  // namespace commands::modpack_command
