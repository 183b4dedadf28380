#pragma once
// Profiles in the launcher database: the column codecs of the profile tables, the row
// readers that turn rows of profiles, profile_mods and profile_disabled_tandel_mods back into
// records, and `ProfileStore`, the only code that reads and writes those tables. The readers
// repair what they can (with one warning per repaired column) and fail a row only when its
// identity or a mod's source cannot be read.

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "state/db.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"
#include "utils/sqlite.hpp"
#include "base/uuid.hpp"

namespace state::profile_store {

using profile_state::ExtraKeys;
using profile_state::ModLoader;
using profile_state::ProfileState;

// ---------------------------------------------------------------------------------------
// Column codecs

// Nanoseconds since the epoch, clamped to the 64-bit range (a year-2300 instant stores
// INT64_MAX, one before 1677 INT64_MIN).
std::int64_t nanos_of(const utils::Instant& instant);
// Every 64-bit value is an instant: seconds rounded towards minus infinity, nanoseconds the
// non-negative remainder.
utils::Instant nanos_into(std::int64_t nanos);

// The text of the enum's JSON string form ("fabric", "not_installed").
Result<std::string> tag_of(ModLoader loader);
Result<std::string> tag_of(ProfileState state);
// A loader by the exact rule of its JSON form (lower case); none for any other text.
std::optional<ModLoader> tag_into(std::string_view text);

// The compact JSON text of a record (ProfileSettings, ProfileBanner, TandelInformation,
// ModPackInfo, ModSource), a list of texts or a key-ordered object map.
template <class T>
Result<std::string> json_of(const T& value) {
    std::string out;
    out.reserve(128);
    out += jr::to_text(value);
    return out;
}

// A stored JSON object; an empty map and the warning "Could not read the stored <label>: ..."
// when the text is not exactly one object.
ExtraKeys json_into(std::string_view text, std::string_view label);
// A stored picture; none for NULL, none with the warning above for an unreadable text.
std::optional<profile_state::ProfileBanner> json_option(const std::optional<std::string>& text, std::string_view label);
// A stored UUID; none for NULL, none with "Ignoring unparseable uuid '<text>': <error>".
std::optional<base::Uuid> parse_optional_uuid(const std::optional<std::string>& text);

// The columns of a profile_mods row derived from the mod's source.
struct SourceColumns {
    std::string source_type;
    std::optional<std::string> project_id;
    std::optional<std::string> version_id;
    std::optional<std::string> file_name;

    bool operator==(const SourceColumns&) const = default;
};
SourceColumns source_lookup(const profile_state::ModSource& source);

// The settings column as stored: every key optional, memory included; null counts as absent
// for memory and the optional texts, but null for a flag or a list makes the text unreadable.
struct SettingsData {
    std::optional<std::string> java_path;
    bool use_custom_java_path = false;
    bool use_overwrite_loader_version = false;
    std::optional<std::string> overwrite_loader_version;
    std::map<std::string, std::string> overwrite_loader_versions;
    std::optional<profile_state::MemorySettings> memory;
    std::optional<profile_state::WindowSize> resolution;
    bool fullscreen = false;
    std::vector<std::string> extra_game_args;
    std::optional<std::string> custom_jvm_args;
    std::optional<std::string> quick_play_path;

    static constexpr std::string_view json_name = "SettingsData";
    static constexpr auto json_fields() {
        using S = SettingsData;
        return jr::Fields{jr::optional("java_path", &S::java_path),
                          jr::optional("use_custom_java_path", &S::use_custom_java_path, jr::NotNullable),
                          jr::optional("use_overwrite_loader_version", &S::use_overwrite_loader_version, jr::NotNullable),
                          jr::optional("overwrite_loader_version", &S::overwrite_loader_version),
                          jr::optional("overwrite_loader_versions", &S::overwrite_loader_versions, jr::NotNullable),
                          jr::optional("memory", &S::memory),
                          jr::optional("resolution", &S::resolution),
                          jr::optional("fullscreen", &S::fullscreen, jr::NotNullable),
                          jr::optional("extra_game_args", &S::extra_game_args, jr::NotNullable),
                          jr::optional("custom_jvm_args", &S::custom_jvm_args),
                          jr::optional("quick_play_path", &S::quick_play_path)};
    }
};

// The settings of a stored profile: the stored values over the defaults (the default memory
// when none is stored); every default with one warning when the text is unreadable.
profile_state::ProfileSettings read_settings_column(std::string_view text);

// ---------------------------------------------------------------------------------------
// Row readers (columns are found by name, so the column order of a query does not matter)

Result<profile_state::Profile> row_to_profile(const utils::sqlite::Statement& row);
Result<std::pair<base::Uuid, profile_state::Mod>> row_to_mod(const utils::sqlite::Statement& row);
Result<std::pair<base::Uuid, profile_state::TandelModIdentifier>> row_to_disabled(const utils::sqlite::Statement& row);

// ---------------------------------------------------------------------------------------
// The store

// What an import of a legacy profile list did.
struct ImportReport {
    std::uint64_t profiles = 0;     // accepted elements, written as profiles
    std::uint64_t quarantined = 0;  // unreadable and duplicate elements
    std::uint64_t mods = 0;         // mods of the accepted profiles

    bool operator==(const ImportReport&) const = default;
};

// The text of the error every operation gives while no database is open.
inline constexpr std::string_view kDatabaseUnavailable =
    "The launcher database is not available, profiles cannot be read or written";

// Mod ids bound in one statement at most; longer lists run in consecutive chunks.
inline constexpr std::size_t kIdChunk = 900;

// The two mod flags that can be set in bulk. Each maps to its own fixed statement, so no
// caller-supplied text ever reaches the SQL.
enum class ModFlag { Enabled, UpdatesEnabled };

using profile_state::ProfileMap;

struct Counts {
    std::int64_t profiles = 0;
    std::int64_t mods = 0;
    bool operator==(const Counts&) const = default;
};

// A small handle on the shared database slot; copies share the slot. Every operation fails
// with `Other` kDatabaseUnavailable while the slot is empty (an empty input returns first).
// Operations that write several rows run in one transaction: all of them or none.
class ProfileStore {
public:
    ProfileStore() = default;
    explicit ProfileStore(std::shared_ptr<db::Db> db) : db_(std::move(db)) {}

    Result<db::PoolHandle> pool() const;

    // Every profile with its mods (by ordinal), sync packs (by ordinal) and disabled pack
    // mods. A damaged row is skipped with one warning; a failed query fails the load.
    Result<ProfileMap> load_all() const;
    Result<Counts> counts() const;
    Result<std::optional<std::string>> get_meta(std::string_view key) const;
    Result<void> set_meta(std::string_view key, std::string_view value) const;
    // "profiles_source" is exactly "sqlite".
    Result<bool> is_migrated() const;
    Result<void> mark_migrated() const;

    // Writes the profiles in one transaction; the number of them not stored before.
    Result<std::size_t> upsert_many(const std::vector<profile_state::Profile>& profiles) const;
    Result<void> upsert_mods(const base::Uuid& profile_id,
                             const std::vector<std::pair<std::int64_t, profile_state::Mod>>& mods) const;
    // Rows deleted / changed; chunks that ran before a failure stay done.
    Result<std::uint64_t> delete_mods(const base::Uuid& profile_id, const std::vector<base::Uuid>& mod_ids) const;
    Result<std::uint64_t> set_mod_flag(const base::Uuid& profile_id, ModFlag flag,
                                       const std::vector<base::Uuid>& mod_ids, bool value) const;
    Result<std::uint64_t> set_mods_enabled(const base::Uuid& profile_id, const std::vector<base::Uuid>& mod_ids,
                                           bool enabled) const {
        return set_mod_flag(profile_id, ModFlag::Enabled, mod_ids, enabled);
    }
    Result<void> set_sync_pack_ids(const base::Uuid& profile_id, const std::vector<base::Uuid>& pack_ids) const;
    // enabled -> the row is removed, disabled -> the row is added.
    Result<void> set_tandel_mod_rows(
        const base::Uuid& profile_id,
        const std::vector<std::pair<profile_state::TandelModIdentifier, bool>>& rows) const;
    // Replaces every profile row by the profiles of a legacy list (a JSON array), in one
    // transaction that also records each element in profiles_legacy_import, verifies the
    // read-back and marks the store as migrated. On any failure nothing changes.
    Result<ImportReport> import_from_json(std::string_view text) const;

    // Adds to the stored play time, stopping at the largest 64-bit signed value.
    Result<void> add_playtime(const base::Uuid& profile_id, std::uint64_t seconds) const;
    // The play time of one game session, counted once whatever happens between its tries: the
    // session's process id is recorded with the addition in one transaction, and a session
    // recorded before adds nothing. True when it was added now.
    Result<bool> add_session_playtime(const base::Uuid& profile_id, const base::Uuid& process_id,
                                      std::uint64_t seconds) const;
    // Forgets the sessions' records once nothing can try to count them again, in one transaction.
    Result<void> forget_session_playtime(const std::vector<base::Uuid>& process_ids) const;
    // The child rows go with the profile (foreign-key cascade).
    Result<void> delete_profile_row(const base::Uuid& profile_id) const;

private:
    std::shared_ptr<db::Db> db_;
};

// The profile's value shape (keys ascending) with the array under
// "disabled_tandel_mods_detailed" sorted by each element's compact text, so that the order a
// set happens to produce never makes two equal profiles differ.
Result<nlohmann::json> canonical_value(const profile_state::Profile& profile);

// The profile as the tables hold it: a repeated mod id gets a new id, a repeated sync pack
// goes, instants and play time are clamped to the 64-bit columns.
profile_state::Profile normalise_for_storage(profile_state::Profile profile);

// The checks after an import, on its own transaction: counts, mod ordering, and every
// accepted profile reading back with the same canonical value.
Result<void> verify_import(utils::sqlite::Connection& conn, const std::vector<profile_state::Profile>& accepted);

// A fingerprint of every row of the four profile tables: two databases whose profile rows are
// the same give the same value (within one program build), and a change of any value gives
// another one (short of a 64-bit collision).
Result<std::uint64_t> profile_tables_digest(utils::sqlite::Connection& conn);

// On a connection the caller holds inside its own transaction: the profile's row and all its
// child rows replaced.
Result<void> write_profile(utils::sqlite::Connection& conn, const profile_state::Profile& profile);
// The profile_mods upsert, prepared once for all the rows one write stores.
Result<utils::sqlite::Statement> prepare_mod_upsert(utils::sqlite::Connection& conn);
// Upserts one profile_mods row through the prepared upsert (reset first, so it serves row after row).
Result<void> write_mod(utils::sqlite::Statement& upsert, std::string_view profile_id, std::int64_t position,
                       const profile_state::Mod& mod);

}  // namespace state::profile_store
