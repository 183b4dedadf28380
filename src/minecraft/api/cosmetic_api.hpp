#pragma once
// The maker's cosmetics API: its base by mode, the announce of a newly applied skin and a
// player's outfit.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"

#include "error/app_error.hpp"

namespace minecraft::api::cosmetic_api {

class CosmeticApi {
public:
    // The maker API's base of the mode (staging when `experimental`) + "/cosmetics".
    static std::string get_api_base(bool experimental);
    // POST <base>/user/skin/announce with the maker token as bearer and the body
    // {"variant":"<variant>","url":"<skin_url>"}. Any answer is success (the status is not
    // looked at); only a request that gets no answer fails.
    static Result<void> announce_skin(std::string_view token, bool experimental, std::string_view skin_url,
                                      std::string_view variant);
    // GET <base>/user/<hyphenated uuid>/outfit with the maker token as bearer, read as JSON
    // under "Player outfit".
    static Result<nlohmann::json> get_player_outfit(const base::Uuid& player, std::string_view token,
                                                    bool experimental);
};

}  // namespace minecraft::api::cosmetic_api
