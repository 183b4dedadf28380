#pragma once
// The records of sync packs. Only what callers outside the sync packs need so far.
//
// The namespace is `sync_packs`, not `sync`: a namespace named `sync` collides with the POSIX
// function `::sync()` wherever <unistd.h> is included.

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "utils/json_record.hpp"
#include "utils/json_record_ext.hpp"

namespace sync_packs::model {

// What a released target does with the profile's copy.
enum class DetachMode { KeepCopy, Drop, LeaveLink };

// A pack mod's override for one game version: {"type": "pin", "version_id": ...} or
// {"type": "disabled"}.
struct VersionOverride {
    struct Pin {
        std::string version_id;
        bool operator==(const Pin&) const = default;
        static constexpr std::string_view json_name = "VersionOverride::Pin";
        static constexpr auto json_fields() { return jr::Fields{jr::required("version_id", &Pin::version_id)}; }
    };
    struct Disabled {
        bool operator==(const Disabled&) const = default;
        static constexpr std::string_view json_name = "VersionOverride::Disabled";
        static constexpr auto json_fields() { return jr::Fields{}; }
    };
    std::variant<Pin, Disabled> value;
    bool operator==(const VersionOverride&) const = default;
};

}  // namespace sync_packs::model

namespace utils::json_record {
namespace ext {
template <>
struct TaggedUnion<sync_packs::model::VersionOverride> {
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view name = "VersionOverride";
    static constexpr std::array<std::string_view, 2> tags = {"pin", "disabled"};
};
}  // namespace ext
template <>
struct Codec<sync_packs::model::VersionOverride> {
    static Result<sync_packs::model::VersionOverride> read(const Json& v, ReadContext& ctx) {
        return ext::read_tagged<sync_packs::model::VersionOverride>(v, ctx);
    }
    static Json write(const sync_packs::model::VersionOverride& v) { return ext::write_tagged(v); }
};
}  // namespace utils::json_record
