#pragma once
// A player's cosmetics as the maker's cosmetics service describes them (owned ids and the
// player's adjustments), and the placement records of a cosmetic pack's metadata (default
// placement and adjustable properties). Read strictly with the JSON record toolkit: unknown
// keys skipped, a key given twice fails, a field with a value-when-absent takes it only when
// its key is missing (null there fails), and the positional array form is accepted.
// The launcher never writes these records back.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/json_record.hpp"
#include "utils/json_record_ext.hpp"

namespace minecraft::dto {

// Three 64-bit floats, despite the name.
struct Vector3f {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("x", &Vector3f::x, jr::NotNullable), jr::optional("y", &Vector3f::y, jr::NotNullable),
                          jr::optional("z", &Vector3f::z, jr::NotNullable)};
    }
    static constexpr std::string_view json_name = "Vector3f";
    bool operator==(const Vector3f&) const = default;
};

// Where a player's own texture comes from: a JSON object whose "type" names the variant.
struct CustomTextureSource {
    struct PlayerName {
        std::string name;  // the current skin of the Minecraft player of that name
        static constexpr auto json_fields() { return jr::Fields{jr::required("name", &PlayerName::name)}; }
        static constexpr std::string_view json_name = "CustomTextureSource::PlayerName";
        bool operator==(const PlayerName&) const = default;
    };
    struct Url {
        std::string url;
        static constexpr auto json_fields() { return jr::Fields{jr::required("url", &Url::url)}; }
        static constexpr std::string_view json_name = "CustomTextureSource::Url";
        bool operator==(const Url&) const = default;
    };
    struct FileHash {
        std::string hash;  // in the maker's custom-texture store
        static constexpr auto json_fields() { return jr::Fields{jr::required("hash", &FileHash::hash)}; }
        static constexpr std::string_view json_name = "CustomTextureSource::FileHash";
        bool operator==(const FileHash&) const = default;
    };
    struct Base64 {
        std::string data;  // base64 text or a whole data URL
        static constexpr auto json_fields() { return jr::Fields{jr::required("data", &Base64::data)}; }
        static constexpr std::string_view json_name = "CustomTextureSource::Base64";
        bool operator==(const Base64&) const = default;
    };

    std::variant<PlayerName, Url, FileHash, Base64> value;
    bool operator==(const CustomTextureSource&) const = default;
};

// The player's choices for one cosmetic; every field optional.
struct CosmeticSettings {
    std::optional<double> scale;
    std::optional<Vector3f> offset;
    std::optional<jr::Json> color;  // kept as given, never interpreted
    std::optional<CustomTextureSource> custom_texture;
    std::optional<std::string> selected_texture;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("scale", &CosmeticSettings::scale), jr::optional("offset", &CosmeticSettings::offset),
                          jr::optional("color", &CosmeticSettings::color),
                          jr::optional("customTexture", &CosmeticSettings::custom_texture),
                          jr::optional("selectedTexture", &CosmeticSettings::selected_texture)};
    }
    static constexpr std::string_view json_name = "CosmeticSettings";
    bool operator==(const CosmeticSettings&) const = default;
};

// What the player wears: settings by cosmetic id (ascending byte order).
struct CosmeticOutfit {
    std::map<std::string, CosmeticSettings> cosmetic_settings;
    std::optional<std::string> custom_cape_hash;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("cosmeticSettings", &CosmeticOutfit::cosmetic_settings, jr::NotNullable),
                          jr::optional("customCapeHash", &CosmeticOutfit::custom_cape_hash)};
    }
    static constexpr std::string_view json_name = "CosmeticOutfit";
    bool operator==(const CosmeticOutfit&) const = default;
};

// The whole outfit answer for one player.
struct CosmeticRealOutfit {
    CosmeticOutfit outfit;
    std::vector<std::string> owned_cosmetics;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("outfit", &CosmeticRealOutfit::outfit, jr::NotNullable),
                          jr::optional("ownedCosmetics", &CosmeticRealOutfit::owned_cosmetics, jr::NotNullable)};
    }
    static constexpr std::string_view json_name = "CosmeticRealOutfit";
    bool operator==(const CosmeticRealOutfit&) const = default;
};

// A cosmetic's default placement ("defaultSettings" of its metadata).
struct CosmeticTransform {
    double scale = 1.0;
    Vector3f offset;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("scale", &CosmeticTransform::scale, jr::NotNullable,
                                       jr::DefaultWith([] { return 1.0; })),
                          jr::optional("offset", &CosmeticTransform::offset, jr::NotNullable)};
    }
    static constexpr std::string_view json_name = "CosmeticTransform";
    bool operator==(const CosmeticTransform&) const = default;
};

// The allowed interval of an adjustable property, both ends included.
struct CosmeticFeatureRange {
    double start = 0.0;
    double end_inclusive = 0.0;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("start", &CosmeticFeatureRange::start),
                          jr::required("endInclusive", &CosmeticFeatureRange::end_inclusive)};
    }
    static constexpr std::string_view json_name = "CosmeticFeatureRange";
    bool operator==(const CosmeticFeatureRange&) const = default;
};

// Which property a feature governs: the size or the offset along one axis.
enum class CosmeticFeatureSlot { Scalable, XAxis, YAxis, ZAxis };

// One adjustable property of a cosmetic's "features".
struct CosmeticFeature {
    CosmeticFeatureRange range;
    std::optional<CosmeticFeatureSlot> type;
    std::optional<CosmeticFeatureSlot> additional_type;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("range", &CosmeticFeature::range), jr::optional("type", &CosmeticFeature::type),
                          jr::optional("additionalType", &CosmeticFeature::additional_type)};
    }
    static constexpr std::string_view json_name = "CosmeticFeature";
    bool operator==(const CosmeticFeature&) const = default;
};

}  // namespace minecraft::dto

namespace utils::json_record {

template <>
struct EnumNames<minecraft::dto::CosmeticFeatureSlot> {
    using S = minecraft::dto::CosmeticFeatureSlot;
    static constexpr std::array values = {std::pair{S::Scalable, std::string_view("SCALABLE")},
                                          std::pair{S::XAxis, std::string_view("X_AXIS")},
                                          std::pair{S::YAxis, std::string_view("Y_AXIS")},
                                          std::pair{S::ZAxis, std::string_view("Z_AXIS")}};
};

namespace ext {
template <>
struct TaggedUnion<minecraft::dto::CustomTextureSource> {
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view name = "CustomTextureSource";
    static constexpr std::array<std::string_view, 4> tags = {"playerName", "url", "hash", "base64"};
};
}  // namespace ext

template <>
struct Codec<minecraft::dto::CustomTextureSource> {
    static Result<minecraft::dto::CustomTextureSource> read(const Json& v, ReadContext& ctx) {
        return ext::read_tagged<minecraft::dto::CustomTextureSource>(v, ctx);
    }
    static Json write(const minecraft::dto::CustomTextureSource& v) { return ext::write_tagged(v); }
};

}  // namespace utils::json_record
