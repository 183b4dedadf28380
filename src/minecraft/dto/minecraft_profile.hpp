#pragma once
// What the Mojang and Minecraft services say about a player: the public game profile and the
// answer of a skin change. Read strictly (unknown keys skipped, repeated keys and missing
// required keys fail; the positional array form is accepted too).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json_record.hpp"
#include "utils/mc_utils.hpp"

namespace minecraft::dto {

struct ProfileProperty {
    std::string name;
    std::string value;
    std::optional<std::string> signature;  // left out of the written object when none

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("name", &ProfileProperty::name), jr::required("value", &ProfileProperty::value),
                          jr::optional("signature", &ProfileProperty::signature, jr::SkipIfNone)};
    }
    static constexpr std::string_view json_name = "ProfileProperty";
    bool operator==(const ProfileProperty&) const = default;
};

struct MinecraftProfile {
    std::string id;  // the player's UUID as the service writes it
    std::string name;
    std::vector<ProfileProperty> properties;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &MinecraftProfile::id), jr::required("name", &MinecraftProfile::name),
                          jr::required("properties", &MinecraftProfile::properties)};
    }
    static constexpr std::string_view json_name = "MinecraftProfile";
    bool operator==(const MinecraftProfile&) const = default;
};

// The decoded "textures" property of a profile: one definition, beside the skin utilities
// that read it.
using utils::mc_utils::TextureInfo;
using utils::mc_utils::TextureMetadata;
using utils::mc_utils::TexturesData;
using utils::mc_utils::TexturesDictionary;

struct SkinUpdateEntry {
    std::string id;
    std::string state;  // "ACTIVE" in any letter case marks the skin worn now
    std::string url;
    std::optional<std::string> texture_key;
    std::optional<std::string> variant;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &SkinUpdateEntry::id), jr::required("state", &SkinUpdateEntry::state),
                          jr::required("url", &SkinUpdateEntry::url),
                          jr::optional("textureKey", &SkinUpdateEntry::texture_key),
                          jr::optional("variant", &SkinUpdateEntry::variant)};
    }
    static constexpr std::string_view json_name = "SkinUpdateEntry";
    bool operator==(const SkinUpdateEntry&) const = default;
};

// A missing "skins" is an empty list; "skins": null is an error.
struct SkinUpdateResponse {
    std::vector<SkinUpdateEntry> skins;
    std::optional<std::string> error_message;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("skins", &SkinUpdateResponse::skins, jr::NotNullable),
                          jr::optional("errorMessage", &SkinUpdateResponse::error_message)};
    }
    static constexpr std::string_view json_name = "SkinUpdateResponse";
    bool operator==(const SkinUpdateResponse&) const = default;
};

}  // namespace minecraft::dto
