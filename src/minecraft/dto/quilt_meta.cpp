/*
 * Turns Quilt version lists into JSON text and back, leaving all checking and formatting to the
 * generic record code.
 */
#include "minecraft/dto/quilt_meta.hpp"

namespace minecraft::dto::quilt_meta {

Result<std::vector<QuiltVersionInfo>> versions_from_text(std::string_view text) {
    return jr::from_text<std::vector<QuiltVersionInfo>>(text);
}

std::string versions_to_text(const std::vector<QuiltVersionInfo>& list, bool pretty) {
    return jr::to_text(list, pretty);
}

}  // namespace minecraft::dto::quilt_meta
