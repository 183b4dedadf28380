#pragma once
// The sync pack store over the launcher database. Stand-in until the store lands: it keeps the
// database handle, its start-up step succeeds, and it writes the two things the crash fixes
// change: a profile's exclusions of pack mods and a pack mod's version override per game
// version.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/uuid.hpp"
#include "state/db.hpp"
#include "state/post_init.hpp"
#include "utils/json_record.hpp"
#include "utils/json_record_ext.hpp"

namespace state {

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

class SyncPackManager : public PostInitializationHandler {
public:
    explicit SyncPackManager(db::SharedDb db) : db_(std::move(db)) {}
    Result<void> on_state_ready(const AppHandle&) override { return {}; }

    // Adds (excluded) or removes the profile's exclusion of each (pack id, mod key), in one
    // transaction; an empty list does nothing.
    Result<void> set_profile_exclusions(const base::Uuid& profile_id,
                                        const std::vector<std::pair<base::Uuid, std::string>>& entries, bool excluded);
    // Sets (or, with none, removes) the pack mod's override for `mc_version` and the pack's
    // update time. Other "Mod <mod> is not part of sync pack <pack>" when the pack has no such
    // mod; an unreadable stored map counts as empty.
    Result<void> set_mod_version_override(const base::Uuid& pack_id, const base::Uuid& mod_id,
                                          const std::string& mc_version, const std::optional<VersionOverride>& value);

private:
    db::SharedDb db_;
};

}  // namespace state

namespace utils::json_record {
namespace ext {
template <>
struct TaggedUnion<state::VersionOverride> {
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view name = "VersionOverride";
    static constexpr std::array<std::string_view, 2> tags = {"pin", "disabled"};
};
}  // namespace ext
template <>
struct Codec<state::VersionOverride> {
    static Result<state::VersionOverride> read(const Json& v, ReadContext& ctx) {
        return ext::read_tagged<state::VersionOverride>(v, ctx);
    }
    static Json write(const state::VersionOverride& v) { return ext::write_tagged(v); }
};
}  // namespace utils::json_record
