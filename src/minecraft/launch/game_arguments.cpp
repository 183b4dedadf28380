/*
 * Fills the "${...}" variables of one game-argument template with the values of a launch.
 * replace_variables prepares the folder texts, then passes one string through replace_all once per
 * variable, so the order of the calls decides which inserted values are searched again. session
 * builds the one value that combines the access token with the player id.
 */
#include "minecraft/launch/game_arguments.hpp"

#include "config/config.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::launch {

namespace detail {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty search text would match without moving start forward, so the loop below would not
    // end.
    if (from.empty()) return text;
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(from, start);
        if (at == std::string::npos) break;
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    // With a non-empty search text a match moves start to at least 1, so 0 means that nothing was
    // found.
    if (start == 0) return text;
    out.append(text, start, std::string::npos);
    return out;
}

}  // namespace detail

std::string GameArguments::replace_variables(std::string_view template_text) const {
    using detail::replace_all;
    const std::filesystem::path data = game_data_dir.empty() ? config::meta_dir() : game_data_dir;
    const std::string assets = utils::utf8_lossy((data / "assets").native());
    // Without a folder of its own, "${game_assets}" gets the same text as "${assets_root}".
    const std::string named_assets = game_assets.empty() ? assets : utils::utf8_lossy(game_assets.native());
    std::string text(template_text);
    text = replace_all(std::move(text), "${auth_player_name}", credentials ? credentials->username : "Player");
    text = replace_all(std::move(text), "${version_name}", version_name);
    text = replace_all(std::move(text), "${game_directory}", utils::utf8_lossy(game_directory.native()));
    text = replace_all(std::move(text), "${assets_root}", assets);
    text = replace_all(std::move(text), "${game_assets}", named_assets);
    text = replace_all(std::move(text), "${assets_index_name}", asset_index_name);
    text = replace_all(std::move(text), "${auth_uuid}",
                       credentials ? credentials->id.to_string() : "00000000-0000-0000-0000-000000000000");
    text = replace_all(std::move(text), "${auth_access_token}", credentials ? credentials->access_token : "0");
    text = replace_all(std::move(text), "${auth_session}", session());
    text = replace_all(std::move(text), "${clientid}", kClientId);
    text = replace_all(std::move(text), "${auth_xuid}", "0");
    text = replace_all(std::move(text), "${user_type}", "msa");
    text = replace_all(std::move(text), "${version_type}", version_type);
    text = replace_all(std::move(text), "${user_properties}", "{}");
    return text;
}

std::string GameArguments::session() const {
    // The id goes in through to_simple_string, without hyphens, while "${auth_uuid}" is filled
    // through to_string.
    const std::string id = credentials ? credentials->id.to_simple_string() : base::Uuid().to_simple_string();
    return "token:" + (credentials ? credentials->access_token : std::string("0")) + ":" + id;
}

}  // namespace minecraft::launch
