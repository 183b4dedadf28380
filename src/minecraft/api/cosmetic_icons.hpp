#pragma once
// Addresses of the maker's icon pictures on its asset host (the "maker_assets" endpoint): the
// icon font of the selectable badges and the creator-code icons.

#include <optional>
#include <string>
#include <string_view>

namespace minecraft::api::cosmetic_icons {

struct IconName {
    std::string_view id;
    std::string_view name;
};

// Icon id -> icon name, searched in this order.
inline constexpr IconName kIconNames[] = {
    {"82cfa3df-72d7-43d0-881f-6f5e3a5cfaa4", "DEFAULT"},
    {"f9c39f3a-5ee7-4f8d-a4f7-682e7c96d0df", "BETA"},
    {"6f377aad-d56c-4f48-941e-212472faec80", "ADMIN"},
    {"ac46e7e9-111d-4daa-9d72-23547379ccee", "DESIGNER"},
    {"63f403ea-7bed-47ea-913b-04c52df0b68b", "VIP"},
    {"1e441d2b-c975-43b8-aeee-e46dd0dfd216", "CREATOR_CODE"},
    {"fec7a04c-9354-42a4-9b25-21b6b131b425", "DEVELOPER"},
    {"39c239c6-2ed0-45fb-98f2-6959ed1b4ce7", "HELPER"},
    {"3d3eef4a-cace-463b-980f-19af523b1321", "BUG_HUNTER"},
    {"e848ede9-112d-4daa-9d76-23547379ccec", "BLACK_WEEK"},
    {"760b2217-f70e-4827-bb7b-23d9c01c7882", "BLACK_WEEK_V2"},
    {"5934b324-db85-4de9-a264-8c72b4ce9d4e", "XMAS"},
    {"0d93c97d-bc41-488b-87db-ea2d4870dbfd", "CHRISTMAS_2025"},
    {"9ccf16dd-c7da-40eb-8d73-538ef4d5a074", "SPECIAL_RANK"},
    {"ecaf77d3-b0bb-47a7-b922-d72318fef104", "BRONZE_DONATOR"},
    {"66f167bc-6762-4750-b6ce-3a6bb837d5f0", "SILVER_DONATOR"},
    {"f9add58d-d466-4d6d-ace0-e20d71f68f0f", "GOLD_DONATOR"},
    {"d88ee37c-4cc1-4966-b7cb-c140cd8f417c", "GIFTER"},
    {"4ba04722-9849-4b73-837f-5527f7261c09", "VALENTINES"},
    {"18d16634-a6dc-484c-85c8-81be5d46c765", "HALLOWEEN_2025"},
    {"53f3ba0a-acf7-40bd-aa49-ab9ad18a0dc2", "PARTNER"},
    {"bf6bf611-b62f-4e9d-8a4b-6aaa685a06a2", "GAMESCOM_2025"},
    {"675112de-a0ba-4fa2-8edc-06d809fae060", "GAMESCOM_2026"},
};

// The id of the "CREATOR_CODE" icon.
inline constexpr std::string_view kCreatorCodeIconId = "1e441d2b-c975-43b8-aeee-e46dd0dfd216";

// The two bases on the asset host, each ending with "/".
std::string icon_font_base();
std::string creator_code_icon_base();

// The creator-code icon base + the code in lower case (full Unicode), percent-encoded as one
// path segment, + ".png".
std::string creator_code_icon_url(std::string_view code);
// The icon font base + the lower-cased name + "_icons.png" for an id of the table (compared
// exactly, letter case included); none for any other id.
std::optional<std::string> icon_url(std::string_view icon_id);

}  // namespace minecraft::api::cosmetic_icons
