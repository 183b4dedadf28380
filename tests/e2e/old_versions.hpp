#pragma once
// The old game versions the end-to-end world serves beside its modern one, shaped as the
// official documents of those versions are (the fixture's libraries, client and game inside):
//   "1.6.4"  no "complianceLevel", no "javaVersion", no "logging"; "minecraftArguments" with
//            "--session ${auth_session}" and "--assetsDir ${game_assets}"; the "legacy" index,
//            which is "virtual";
//   "1.5.2"  "complianceLevel" 0 and the "jre-legacy" runtime; "minecraftArguments" that start
//            with the player name and the session as bare words; the "pre-1.6" index, which has
//            "map_to_resources".

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/install_fixture.hpp"

namespace e2e {

inline constexpr const char* kVirtualVersion = "1.6.4";
inline constexpr const char* kResourcesVersion = "1.5.2";

inline std::vector<install_fixture::ShapedVersion> old_version_shapes() {
    using nlohmann::json;
    install_fixture::ShapedVersion virtual_shape;
    virtual_shape.id = kVirtualVersion;
    virtual_shape.asset_index_id = "legacy";
    virtual_shape.index_flags = {{"virtual", true}};
    virtual_shape.assets = {{"icons/icon_16x16.png", "legacy icon 16\n"},
                            {"lang/en_US.lang", "gui.done=Done\n"},
                            {"sounds/ambient/cave/cave1.ogg", "legacy cave sound\n"},
                            {"sounds/random/click.ogg", "legacy click sound\n"}};
    virtual_shape.reshape = [](json& d) {
        d.erase("arguments");
        d.erase("complianceLevel");
        d.erase("javaVersion");
        d.erase("logging");
        d["minecraftArguments"] =
            "--username ${auth_player_name} --session ${auth_session} --version ${version_name} --gameDir "
            "${game_directory} --assetsDir ${game_assets}";
        d["minimumLauncherVersion"] = 9;
        d["releaseTime"] = d["time"] = "2013-09-19T15:52:37+00:00";
    };

    install_fixture::ShapedVersion resources_shape;
    resources_shape.id = kResourcesVersion;
    resources_shape.asset_index_id = "pre-1.6";
    resources_shape.index_flags = {{"map_to_resources", true}};
    resources_shape.assets = {{"READ_ME_I_AM_VERY_IMPORTANT.txt", "pre-1.6 read me\n"},
                              {"music/calm1.ogg", "pre-1.6 calm music\n"},
                              {"newsound/random/click.ogg", "pre-1.6 click sound\n"},
                              {"sound/step/grass1.ogg", "pre-1.6 grass step\n"}};
    resources_shape.reshape = [](json& d) {
        d.erase("arguments");
        d.erase("logging");
        d["complianceLevel"] = 0;
        d["javaVersion"] = {{"component", "jre-legacy"}, {"majorVersion", 8}};
        d["minecraftArguments"] =
            "${auth_player_name} ${auth_session} --gameDir ${game_directory} --assetsDir ${game_assets} "
            "--tweakClass net.minecraft.launchwrapper.AlphaVanillaTweaker";
        d["minimumLauncherVersion"] = 7;
        d["releaseTime"] = d["time"] = "2013-04-25T15:45:00+00:00";
    };
    return {virtual_shape, resources_shape};
}

}  // namespace e2e
