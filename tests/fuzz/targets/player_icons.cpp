// The maker's short record of a player and the badges made of it: the selected icon's
// picture address and the creator code the player supports.
#include "commands/icon_command.hpp"
#include "fuzz_input.hpp"
#include "minecraft/api/cosmetic_icons.hpp"

TDX_FUZZ_TARGET(player_icons) {
    namespace icons = minecraft::api::cosmetic_icons;
    const auto text = tdx_fuzz::text(data, size);
    if (auto user = jr::from_text<minecraft::dto::TandelUserMinimal>(text)) {
        for (const std::int64_t now : {std::int64_t{0}, std::int64_t{1'700'000'000'000}, INT64_MAX}) {
            const auto icon = commands::icon_command::selected_icon(*user, now);
            (void)jr::to_text(icon);
            const auto code = commands::icon_command::active_creator_code(*user, static_cast<std::uint64_t>(now));
            if (code && code->icon_url)
                tdx_fuzz::require(code->icon_url->starts_with(icons::creator_code_icon_base()),
                                  "a creator code's icon lies under the icon base");
        }
        // Written and read again, the record stays the same.
        auto again = jr::from_text<minecraft::dto::TandelUserMinimal>(jr::to_text(*user));
        tdx_fuzz::require(again && *again == *user, "a player record reads back as written");
    }
    (void)icons::icon_url(text);
    return 0;
}
