#pragma once
// The maker's badges of players: the creator code the signed-in player supports, the icon a
// player has selected with the player's plus status, and that icon from the content cache
// alone. Every fetched icon is stored in the cache, so it can still be shown while the maker's
// service cannot be reached.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "minecraft/dto/cosmetic_icon.hpp"
#include "minecraft/dto/tandel_user.hpp"

namespace commands::icon_command {

// A creator code counts as valid this long after it was added.
inline constexpr std::uint64_t kCreatorCodeValidMs = 1'209'600'000ULL;  // 14 days

struct ActiveCreatorCodeDto {
    std::string code;
    bool is_valid = false;
    bool has_valid_icon = false;
    std::optional<std::string> icon_url;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("code", &ActiveCreatorCodeDto::code),
                          jr::required("isValid", &ActiveCreatorCodeDto::is_valid),
                          jr::required("hasValidIcon", &ActiveCreatorCodeDto::has_valid_icon),
                          jr::required("iconUrl", &ActiveCreatorCodeDto::icon_url)};
    }
    static constexpr std::string_view json_name = "ActiveCreatorCodeDto";
    bool operator==(const ActiveCreatorCodeDto&) const = default;
};

// The maker's short record of `target`, asked with the active account's maker token of the
// mode. No account or token: NoCredentialsError; the request's error otherwise.
Result<minecraft::dto::TandelUserMinimal> minimal_user(const base::Uuid& target);

// The pure parts, at the time `now_ms` (epoch milliseconds).
std::optional<ActiveCreatorCodeDto> active_creator_code(const minecraft::dto::TandelUserMinimal& user,
                                                        std::uint64_t now_ms);
minecraft::dto::SelectedIconDto selected_icon(const minecraft::dto::TandelUserMinimal& user, std::int64_t now_ms);

// IPC. get_active_creator_code: {} -> ActiveCreatorCodeDto or null (null also when the maker's
// service fails). get_selected_player_icon: {playerIdentifier} -> SelectedIconDto, fetched and
// stored, else the stored one, else the empty icon. get_selected_player_icon_cached:
// {playerIdentifier} -> the stored SelectedIconDto or null.
Result<nlohmann::ordered_json> get_active_creator_code(const nlohmann::json& args);
Result<nlohmann::ordered_json> get_selected_player_icon(const nlohmann::json& args);
Result<nlohmann::ordered_json> get_selected_player_icon_cached(const nlohmann::json& args);

}  // namespace commands::icon_command
