#pragma once
// The maker API's asset manifest of a pack or asset group: which files the group holds and
// the content hash of each.

#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "minecraft/dto/asset_index.hpp"

namespace minecraft::api::tandel_assets_api {

struct TandelApi {
    // GET <maker API base of the mode>/launcher/pack/<name> (the name percent-encoded as one
    // path segment) with the maker token as bearer and, when given, the query parameter "uuid";
    // read as the manifest under "Tandel assets". Errors: RequestError (no answer), the
    // maker's ApiError (error status), ParseError (not a manifest).
    static Result<dto::TandelAssets> tandel_assets(std::string_view name, const std::optional<std::string>& uuid,
                                                   std::string_view token, bool experimental);
};

}  // namespace minecraft::api::tandel_assets_api
