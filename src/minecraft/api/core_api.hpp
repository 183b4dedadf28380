#pragma once
// The client of the maker's core user service: the short user record of one player.

#include <string_view>

#include "error/app_error.hpp"
#include "minecraft/dto/tandel_user.hpp"
#include "base/uuid.hpp"

namespace minecraft::api::core_api {

struct CoreApi {
    // GET <maker API base of the mode>/core/user/info/<uuid>?uuid=<uuid> with the maker token as
    // bearer; the UUID hyphenated in lower case both times. An error status gives the maker's
    // ApiError (or RequestError); a success body that is not the record gives ParseError with
    // the masked body. No cache, no retry.
    static Result<dto::TandelUserMinimal> get_minimal_user_info(std::string_view token, const base::Uuid& uuid,
                                                                 bool experimental);
};

}  // namespace minecraft::api::core_api
