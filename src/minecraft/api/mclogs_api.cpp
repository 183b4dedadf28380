#include "minecraft/api/mclogs_api.hpp"

#include "utils/string_utils.hpp"

namespace minecraft::api::mclogs_api {

namespace {
std::string opt(const std::optional<std::string>& v) {
    return v ? "Some(" + utils::debug_quoted(*v) + ")" : std::string("None");
}
}  // namespace

std::string MclogsApiResponse::debug() const {
    return std::string("MclogsApiResponse { success: ") + (success ? "true" : "false") + ", url: " + opt(url) +
           ", id: " + opt(id) + ", error: " + opt(error) + " }";
}

}  // namespace minecraft::api::mclogs_api
