#pragma once
// The values filled into the game-argument templates of a version record ("${auth_player_name}",
// "${game_directory}", ...).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.hpp"

namespace minecraft::launch {

// What the game arguments take of the launch's account (the launcher copies it from the
// account's credentials).
struct LaunchAccount {
    std::string username;
    base::Uuid id;
    std::string access_token;
};

// The fixed client identifier handed to the game as "${clientid}".
inline constexpr std::string_view kClientId = "5c9a7f1e-3b2d-4e8a-9f6c-1d0b7a2e4c39";

struct GameArguments {
    std::string version_name;
    std::filesystem::path game_directory;
    std::string version_type;
    std::string asset_index_name;
    std::optional<LaunchAccount> credentials;  // none: "Player", the zero UUID and token "0"
    // The game-data folder whose "assets" fills "${assets_root}" and "${game_assets}";
    // empty means config::meta_dir().
    std::filesystem::path game_data_dir;
    // The folder "${game_assets}" names when the asset index laid its objects out by name
    // (the game folder's "resources" or "assets/virtual/<index id>"); empty: the "assets" folder.
    std::filesystem::path game_assets;

    // Plain replacement of every known variable, in a fixed order (a value inserted earlier is
    // searched by later steps); unknown variables stay as they are.
    std::string replace_variables(std::string_view text) const;
    // What "${auth_session}" of the versions before 1.6 takes: "token:<access token>:<player
    // id as 32 hex digits>", with the token and the all-zero id of "${auth_access_token}" and
    // "${auth_uuid}" without credentials. It carries the access token: the logged command
    // masks an argument starting with "token:".
    std::string session() const;
};

namespace detail {
// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);
}  // namespace detail

}  // namespace minecraft::launch
