#pragma once
// The maker's short user record. Only "uuid" and "ign" are required; every member the record
// does not list is kept in `extra` (so unknown members never fail the read).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json_record.hpp"
#include "base/uuid.hpp"

namespace minecraft::dto {

struct CustomIconInfo {
    std::optional<std::string> current_icon;

    static constexpr auto json_fields() { return jr::Fields{jr::optional("currentIcon", &CustomIconInfo::current_icon)}; }
    static constexpr std::string_view json_name = "CustomIconInfo";
    bool operator==(const CustomIconInfo&) const = default;
};

struct SupportACreatorCode {
    std::optional<std::string> code;
    std::optional<std::uint64_t> add_timestamp;  // milliseconds since the Unix epoch
    bool has_valid_icon = false;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("code", &SupportACreatorCode::code),
                          jr::optional("addTimestamp", &SupportACreatorCode::add_timestamp),
                          jr::optional("hasValidIcon", &SupportACreatorCode::has_valid_icon)};
    }
    static constexpr std::string_view json_name = "SupportACreatorCode";
    bool operator==(const SupportACreatorCode&) const = default;
};

struct TandelUserMinimal {
    base::Uuid uuid;
    std::string ign;
    std::optional<std::string> last_seen;
    std::optional<std::string> discord_id;
    std::optional<std::string> rank;
    std::optional<std::int64_t> tandel_plus_expiration_date;  // milliseconds since the Unix epoch
    std::optional<jr::Json> name_tag;
    std::optional<jr::Json> login_streak;
    std::optional<CustomIconInfo> custom_icon_info;
    std::optional<SupportACreatorCode> support_a_creator_code;
    std::map<std::string, jr::Json> extra;  // every other member, as read

    // The listed members; `extra` is filled and written by the codec below.
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("uuid", &TandelUserMinimal::uuid),
                          jr::required("ign", &TandelUserMinimal::ign),
                          jr::optional("lastSeen", &TandelUserMinimal::last_seen),
                          jr::optional("discordId", &TandelUserMinimal::discord_id),
                          jr::optional("rank", &TandelUserMinimal::rank),
                          jr::optional("tandelPlusExpirationDate", &TandelUserMinimal::tandel_plus_expiration_date),
                          jr::optional("nameTag", &TandelUserMinimal::name_tag),
                          jr::optional("loginStreak", &TandelUserMinimal::login_streak),
                          jr::optional("customIconInfo", &TandelUserMinimal::custom_icon_info),
                          jr::optional("supportACreatorCode", &TandelUserMinimal::support_a_creator_code)};
    }
    static constexpr std::string_view json_name = "TandelUserMinimal";
    bool operator==(const TandelUserMinimal&) const = default;
};

}  // namespace minecraft::dto

// An object only (no positional form); the listed members as the record says, the rest into `extra`.
template <>
struct jr::Codec<minecraft::dto::TandelUserMinimal> {
    static Result<minecraft::dto::TandelUserMinimal> read(const Json& v, ReadContext& ctx);
    static Json write(const minecraft::dto::TandelUserMinimal& v);
};
