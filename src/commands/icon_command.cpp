/*
 * Answers which creator code the current account supports and which icon a player shows. Both
 * start from the user record fetched with the account's token, which functions taking the time as
 * an argument turn into the answer. Fresh icons go into the content cache, which serves as the
 * fallback when the fetch fails and as the only icon source of the cached command.
 */
#include "commands/icon_command.hpp"

#include "commands/command_args.hpp"
#include "commands/request_context.hpp"
#include "error/try.hpp"
#include "minecraft/api/core_api.hpp"
#include "minecraft/api/cosmetic_icons.hpp"
#include "minecraft/api/mc_api.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "state/state_manager.hpp"

namespace commands::icon_command {

namespace icons = minecraft::api::cosmetic_icons;
using minecraft::dto::SelectedIconDto;
using minecraft::dto::TandelUserMinimal;

namespace {

Result<base::Uuid> resolve_player(const nlohmann::json& args) {
    const auto identifier = TRY(args::required<std::string>(args, "playerIdentifier"));
    return minecraft::api::mc_api::MinecraftApiService::create().resolve_uuid(identifier);
}

}  // namespace

// The account only supplies the token; the target may be another player.
Result<TandelUserMinimal> minimal_user(const base::Uuid& target) {
    const auto ctx = TRY(request_context::account_ctx());
    if (!ctx.account_uuid) return Err(AppError::no_credentials());
    return minecraft::api::core_api::CoreApi::get_minimal_user_info(ctx.token, target, ctx.experimental);
}

// An expired code is still returned, marked as not valid; only a missing or empty code gives
// nothing.
std::optional<ActiveCreatorCodeDto> active_creator_code(const TandelUserMinimal& user, std::uint64_t now_ms) {
    if (!user.support_a_creator_code) return std::nullopt;
    const auto& support = *user.support_a_creator_code;
    if (!support.code || support.code->empty()) return std::nullopt;
    ActiveCreatorCodeDto out;
    out.code = *support.code;
    if (support.add_timestamp) {
        // Unsigned subtraction would wrap for a timestamp ahead of the clock: now 1000 and added
        // 1500 gives age 0 instead.
        const std::uint64_t age = now_ms > *support.add_timestamp ? now_ms - *support.add_timestamp : 0;
        out.is_valid = age < kCreatorCodeValidMs;
    }
    out.has_valid_icon = support.has_valid_icon;
    if (support.has_valid_icon) out.icon_url = icons::creator_code_icon_url(*support.code);
    return out;
}

SelectedIconDto selected_icon(const TandelUserMinimal& user, std::int64_t now_ms) {
    SelectedIconDto out;
    const std::optional<std::string> icon_id = user.custom_icon_info ? user.custom_icon_info->current_icon : std::nullopt;
    if (icon_id) {
        out.url = icons::icon_url(*icon_id);
        const auto& support = user.support_a_creator_code;
        // The creator code icon needs its own URL, built from the code; without a valid icon or a
        // code the general URL above stays.
        if (*icon_id == icons::kCreatorCodeIconId && support && support->has_valid_icon && support->code)
            out.url = icons::creator_code_icon_url(*support->code);
    }
    // The end is exclusive: an expiry of 5000 no longer counts at 5000.
    out.plus = user.tandel_plus_expiration_date && *user.tandel_plus_expiration_date > now_ms;
    return out;
}

Result<nlohmann::ordered_json> get_active_creator_code(const nlohmann::json&) {
    const auto ctx = TRY(request_context::account_ctx());
    if (!ctx.account_uuid) return Err(AppError::no_credentials());
    const auto user =
        minecraft::api::core_api::CoreApi::get_minimal_user_info(ctx.token, *ctx.account_uuid, ctx.experimental);
    // A failed request looks like having no code; only account problems reach the page as errors.
    if (!user) return nlohmann::ordered_json(nullptr);
    const auto state = state::State::get();
    const auto code = active_creator_code(*user, state->content_cache_manager->now_ms());
    if (!code) return nlohmann::ordered_json(nullptr);
    return jr::to_value(*code);
}

Result<nlohmann::ordered_json> get_selected_player_icon(const nlohmann::json& args) {
    const base::Uuid player = TRY(resolve_player(args));
    const auto state = state::State::get();
    const auto& cache = *state->content_cache_manager;
    const auto user = minimal_user(player);
    // Any failure, a missing account included, falls back to the last stored icon or an empty one.
    // Returning here also keeps a failure from overwriting the stored icon.
    if (!user) return jr::to_value(cache.get_player_icon<SelectedIconDto>(player).value_or(SelectedIconDto{}));
    const SelectedIconDto icon = selected_icon(*user, static_cast<std::int64_t>(cache.now_ms()));
    cache.put_player_icon(player, icon);
    return jr::to_value(icon);
}

Result<nlohmann::ordered_json> get_selected_player_icon_cached(const nlohmann::json& args) {
    const base::Uuid player = TRY(resolve_player(args));
    const auto state = state::State::get();
    const auto icon = state->content_cache_manager->get_player_icon<SelectedIconDto>(player);
    // Null tells the page that nothing is stored, where the fetching command would give a default
    // icon.
    if (!icon) return nlohmann::ordered_json(nullptr);
    return jr::to_value(*icon);
}

}  // namespace commands::icon_command
