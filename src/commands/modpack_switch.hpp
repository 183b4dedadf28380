#pragma once
// Moving a modpack profile to another version of its pack: the chosen archive is downloaded
// (https, or http to a loopback host, and checked against the digest the platform gives for
// the requested version), read as a Modrinth ".mrpack" or a CurseForge pack, and the profile
// gets the new game version, loader, loader version, mods and modpack origin. Mods the user
// added by hand stay, in their order, before the new pack's.
//
// The new version's override and content files are staged first and then moved over the
// instance folder; when anything fails, the save included, the files the switch added are
// removed and those it replaced are put back, so the folder and the stored profile are as they
// were. Files it replaced go to the trash ("modpack_switch") once the profile is saved. Files
// that only the old version had stay. The profile is changed on its current record (play time,
// settings and mods changed meanwhile survive). Log records go to "integrations::unified_mod".

#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/profile_state.hpp"
#include "utils/json_record.hpp"

namespace commands::modpack_switch {

struct ModpackSwitchRequest {
    std::string download_url;
    state::profile_state::ModPackSource modpack_source;
    base::Uuid profile_id;

    static constexpr auto json_fields() {
        using R = ModpackSwitchRequest;
        return jr::Fields{jr::required("download_url", &R::download_url),
                          jr::required("modpack_source", &R::modpack_source),
                          jr::required("profile_id", &R::profile_id)};
    }
    static constexpr std::string_view json_name = "ModpackSwitchRequest";
};

struct ModpackSwitchResponse {
    std::string minecraft_version;
    std::optional<state::profile_state::ModLoader> loader;  // none: vanilla
    std::optional<std::string> loader_version;
    std::vector<state::profile_state::Mod> mods;  // the new pack's

    static constexpr auto json_fields() {
        using R = ModpackSwitchResponse;
        return jr::Fields{jr::required("minecraft_version", &R::minecraft_version), jr::optional("loader", &R::loader),
                          jr::optional("loader_version", &R::loader_version), jr::required("mods", &R::mods)};
    }
    static constexpr std::string_view json_name = "ModpackSwitchResponse";
};

// The trash category of files the new version replaced.
inline constexpr std::string_view kReplacedTrashCategory = "modpack_switch";

Result<ModpackSwitchResponse> switch_modpack_version(const ModpackSwitchRequest& request);

}  // namespace commands::modpack_switch
