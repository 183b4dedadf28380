#pragma once
// The icon (badge) a player has selected, as the UI shows it and the content cache keeps it:
// the icon picture's address (none when the player has none or the id is unknown) and whether
// the player's plus status is active.

#include <optional>
#include <string>
#include <string_view>

#include "utils/json_record.hpp"

namespace minecraft::dto {

struct SelectedIconDto {
    std::optional<std::string> url;
    bool plus = false;

    // {"url", "plus"} in this order; "url" may be missing when read, "plus" may not. The
    // two-element array [url, plus] reads as well.
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("url", &SelectedIconDto::url), jr::required("plus", &SelectedIconDto::plus)};
    }
    static constexpr std::string_view json_name = "SelectedIconDto";
    bool operator==(const SelectedIconDto&) const = default;
};

}  // namespace minecraft::dto
