/*
 * Keeps profiles in SQLite as one row per profile, with child tables for mods, sync packs and
 * disabled mods, and a key/value table for markers. Codecs turn fields into column values and
 * back, and the row readers rebuild objects from them, rejecting a row when its identity is
 * unreadable and falling back to defaults for many lesser fields. Store methods borrow a
 * connection from the pool, and those that change several tables or rows together mostly do so in
 * one transaction. The JSON import goes through the same write and read paths, then compares what
 * it reads back with what it wrote before committing.
 */
#include "state/profiles/profile_store.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_set>

#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/perf_utils.hpp"

namespace state::profile_store {

namespace {

constexpr const char* kLog = "state::profile_store";

using profile_state::ModSource;
using profile_state::Profile;

// The reader's own message of a JSON error (without the "JSON error: " display prefix).
std::string reader_message(const AppError& e) {
    // A component error carries its bare message in the payload, so that is preferred over
    // message(), which adds the display prefix.
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

// Goes through the JSON reader, so a column accepts the same uuid spellings as a JSON document
// does. The failure is rewrapped as a text error because callers build their own messages from
// error().text().
Result<base::Uuid> parse_uuid_text(std::string_view text) {
    auto r = jr::from_value<base::Uuid>(jr::Json(std::string(text)));
    if (!r) return Err(AppError::other(reader_message(r.error())));
    return *r;
}

// Reads the whole text as one T; on failure logs "Could not read the stored <label>: ..."
template <class T>
std::optional<T> read_stored(std::string_view text, std::string_view label) {
    auto r = jr::from_text<T>(text);
    if (!r) {
        LOG_WARN(kLog, "Could not read the stored {}: {}", label, reader_message(r.error()));
        return std::nullopt;
    }
    // Moves the value out of the result, so large vectors and key maps are not copied.
    return std::move(*r);
}

// The stored tag is the enum's JSON form, so columns and JSON documents share one spelling. An
// enum that serialises to a number or an object is refused here instead of being stored in a form
// the tag readers cannot take.
template <class E>
Result<std::string> enum_tag(E value) {
    const jr::Json v = jr::to_value(value);
    if (v.is_string()) return v.template get<std::string>();
    return Err(AppError::other("Expected a string tag, got " + jr::dump(v)));
}

const char* storage_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        // Covers SQLITE_NULL, the one storage class not listed above.
        default: return "NULL";
    }
}

// Columns of the current row by name. A column that is missing from the query or holds a
// value of another storage type than the table declares makes the row unreadable.
class Row {
public:
    // Holds a reference, so the statement must outlive the Row. The getters read whatever row the
    // statement stands on, and a further step() changes what they return.
    explicit Row(const utils::sqlite::Statement& stmt) : stmt_(stmt) {}

    // The storage class is checked before the value is read. SQLite would otherwise convert a
    // number to text silently, and after such a conversion the result of sqlite3_column_type is
    // undefined.
    Result<std::string> text(std::string_view name) const {
        const int i = TRY(index(name));
        const int type = sqlite3_column_type(stmt_.raw(), i);
        if (type != SQLITE_TEXT) return Err(wrong_type(name, "TEXT", type));
        return stmt_.column_text(i);
    }
    // NULL is a legal absent value here, but a column missing from the query is still an error, so
    // a wrong SELECT is not mistaken for empty data.
    Result<std::optional<std::string>> optional_text(std::string_view name) const {
        const int i = TRY(index(name));
        const int type = sqlite3_column_type(stmt_.raw(), i);
        if (type == SQLITE_NULL) return std::optional<std::string>();
        if (type != SQLITE_TEXT) return Err(wrong_type(name, "TEXT", type));
        return std::optional<std::string>(stmt_.column_text(i));
    }
    Result<std::int64_t> integer(std::string_view name) const {
        const int i = TRY(index(name));
        const int type = sqlite3_column_type(stmt_.raw(), i);
        if (type != SQLITE_INTEGER) return Err(wrong_type(name, "INTEGER", type));
        return stmt_.column_int64(i);
    }
    // Same contract as optional_text: NULL gives nullopt, while a REAL or TEXT value is an error
    // and is not rounded or parsed.
    Result<std::optional<std::int64_t>> optional_integer(std::string_view name) const {
        const int i = TRY(index(name));
        const int type = sqlite3_column_type(stmt_.raw(), i);
        if (type == SQLITE_NULL) return std::optional<std::int64_t>();
        if (type != SQLITE_INTEGER) return Err(wrong_type(name, "INTEGER", type));
        return std::optional<std::int64_t>(stmt_.column_int64(i));
    }
    // Any non-zero integer counts as true. NULL is an error, not false.
    Result<bool> flag(std::string_view name) const { return TRY(integer(name)) != 0; }

private:
    // Looking columns up by name keeps the readers independent of column order, which matters
    // because they are fed by SELECT *.
    Result<int> index(std::string_view name) const {
        if (auto i = stmt_.column_index(name)) return *i;
        return Err(AppError::database(fmt::format("The row has no column '{}'", name)));
    }
    static AppError wrong_type(std::string_view name, std::string_view expected, int found) {
        return AppError::database(
            fmt::format("Column '{}' holds {} where {} is expected", name, storage_name(found), expected));
    }

    const utils::sqlite::Statement& stmt_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Column codecs

std::int64_t nanos_of(const utils::Instant& instant) {
    // The product is taken in 128 bits because 64 bits overflow beyond about 9.22e9 seconds. For
    // example, 10'000'000'000 seconds give 1e19 nanoseconds, which is above the signed 64-bit
    // maximum and is therefore clamped to it instead of wrapping to a negative time.
    const __int128 total = static_cast<__int128>(instant.seconds) * 1'000'000'000 + instant.nanos;
    if (total > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (total < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(total);
}

utils::Instant nanos_into(std::int64_t nanos) {
    std::int64_t secs = nanos / 1'000'000'000;
    std::int64_t rem = nanos % 1'000'000'000;
    // C++ division rounds towards zero, so a time before the epoch leaves a negative remainder
    // that the unsigned nanos field cannot hold. One second is borrowed: -1 gives secs 0 and rem
    // -1, which becomes secs -1 and rem 999'999'999.
    if (rem < 0) {
        secs -= 1;
        rem += 1'000'000'000;
    }
    return {secs, static_cast<std::uint32_t>(rem)};
}

// The tag written here is the one tag_into reads back; both go through the JSON form of the enum.
Result<std::string> tag_of(ModLoader loader) { return enum_tag(loader); }
Result<std::string> tag_of(ProfileState state) { return enum_tag(state); }

// Returns nullopt for an unknown tag and leaves the policy to the caller: row_to_profile falls
// back to Vanilla, row_to_mod leaves the loader unset and row_to_disabled rejects the row.
std::optional<ModLoader> tag_into(std::string_view text) {
    auto r = jr::from_value<ModLoader>(jr::Json(std::string(text)));
    if (!r) return std::nullopt;
    return *r;
}

// Unreadable text is logged and becomes an empty set of keys, so damaged extras do not cost the
// whole row.
ExtraKeys json_into(std::string_view text, std::string_view label) {
    return read_stored<ExtraKeys>(text, label).value_or(ExtraKeys{});
}

// NULL means absent and is not logged. Text that is present but unreadable also ends as nullopt,
// but with a warning from read_stored.
std::optional<profile_state::ProfileBanner> json_option(const std::optional<std::string>& text, std::string_view label) {
    if (!text) return std::nullopt;
    return read_stored<profile_state::ProfileBanner>(*text, label);
}

// For links to other objects, where losing the link is better than losing the row: bad text is
// logged and treated as absent. Ids that identify the row itself go through parse_uuid_text
// directly and fail the row.
std::optional<base::Uuid> parse_optional_uuid(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto r = parse_uuid_text(*text);
    if (!r) {
        LOG_WARN(kLog, "Ignoring unparseable uuid '{}': {}", *text, r.error().text());
        return std::nullopt;
    }
    return *r;
}

// Flattens a mod source into the plain columns stored beside its full JSON. They are a derived
// copy: row_to_mod rebuilds the source from the JSON column alone, so a change made to these
// columns only would not be seen on loading.
SourceColumns source_lookup(const ModSource& source) {
    return std::visit(
        [](const auto& s) -> SourceColumns {
            using S = std::decay_t<decltype(s)>;
            // The columns are shared by all kinds of source, so their meaning depends on the type
            // tag: project_id holds the coordinates of a Maven source and the name of an embedded
            // one, and version_id holds the file id in the last branch. That branch takes whatever
            // alternative is not named above, so a new one needs its own case before it.
            if constexpr (std::is_same_v<S, ModSource::Local>) return {"local", std::nullopt, std::nullopt, s.file_name};
            else if constexpr (std::is_same_v<S, ModSource::Url>) return {"url", std::nullopt, std::nullopt, s.file_name};
            else if constexpr (std::is_same_v<S, ModSource::Maven>) return {"maven", s.coordinates, std::nullopt, std::nullopt};
            else if constexpr (std::is_same_v<S, ModSource::Embedded>) return {"embedded", s.name, std::nullopt, std::nullopt};
            else if constexpr (std::is_same_v<S, ModSource::Modrinth>) return {"modrinth", s.project_id, s.version_id, s.file_name};
            else return {"curse_forge", s.project_id, s.file_id, s.file_name};
        },
        source.value);
}

profile_state::ProfileSettings read_settings_column(std::string_view text) {
    profile_state::ProfileSettings out;  // the defaults, memory included
    auto data = read_stored<SettingsData>(text, "profile settings");
    // Unreadable settings give the defaults, and the warning was already logged by read_stored.
    if (!data) return out;
    out.java_path = std::move(data->java_path);
    out.use_custom_java_path = data->use_custom_java_path;
    out.use_overwrite_loader_version = data->use_overwrite_loader_version;
    out.overwrite_loader_version = std::move(data->overwrite_loader_version);
    out.overwrite_loader_versions = std::move(data->overwrite_loader_versions);
    // Memory is the one field that keeps its default when the stored settings lack it. The other
    // fields are copied as they are, so an absent optional there replaces the default too.
    if (data->memory) out.memory = *data->memory;
    out.resolution = data->resolution;
    out.fullscreen = data->fullscreen;
    out.extra_game_args = std::move(data->extra_game_args);
    out.custom_jvm_args = std::move(data->custom_jvm_args);
    out.quick_play_path = std::move(data->quick_play_path);
    return out;
}

// ---------------------------------------------------------------------------------------
// Row readers

Result<Profile> row_to_profile(const utils::sqlite::Statement& stmt) {
    // Two grades of failure follow. A missing column, a wrong storage type or a bad profile id
    // fails the whole row through TRY or Err, while an unknown tag, a bad link or damaged JSON is
    // logged and replaced by a fallback.
    const Row row(stmt);
    Profile p;

    const std::string id_text = TRY(row.text("id"));
    auto id = parse_uuid_text(id_text);
    if (!id) return Err(AppError::other(fmt::format("Invalid profile id '{}': {}", id_text, id.error().text())));
    p.id = *id;
    // The canonical spelling of the parsed id, used in the warnings below; it can differ from the
    // stored text.
    const std::string id_str = p.id.to_string();

    const std::string loader_text = TRY(row.text("loader"));
    const std::string state_text = TRY(row.text("state"));
    p.settings = read_settings_column(TRY(row.text("settings")));

    p.name = TRY(row.text("name"));
    p.path = TRY(row.text("path"));
    p.game_version = TRY(row.text("game_version"));

    // An unknown loader does not hide the profile from the user. The fallback is not just for
    // display, though: a later write_profile of this object stores the Vanilla tag over the
    // unknown one.
    if (auto loader = tag_into(loader_text)) {
        p.loader = *loader;
    } else {
        LOG_WARN(kLog, "Unknown loader '{}' on profile {}", loader_text, id_str);
        p.loader = ModLoader::Vanilla;
    }

    p.loader_version = TRY(row.optional_text("loader_version"));
    p.created = nanos_into(TRY(row.integer("created")));
    if (auto last = TRY(row.optional_integer("last_played"))) p.last_played = nanos_into(*last);

    // Handled like the loader. NotInstalled is the fallback, and it too replaces the unknown tag
    // when the profile is next written.
    if (auto state = jr::from_value<ProfileState>(jr::Json(state_text))) {
        p.state = *state;
    } else {
        LOG_WARN(kLog, "Unknown state '{}' on profile {}", state_text, id_str);
        p.state = ProfileState::NotInstalled;
    }

    p.selected_tandel_pack_id = TRY(row.optional_text("selected_tandel_pack_id"));
    p.source_standard_profile_id = parse_optional_uuid(TRY(row.optional_text("source_standard_profile_id")));
    p.group = TRY(row.optional_text("group_name"));
    p.use_shared_minecraft_folder = TRY(row.flag("use_shared_minecraft_folder"));
    p.is_standard_version = TRY(row.flag("is_standard_version"));
    p.description = TRY(row.optional_text("description"));

    p.banner = json_option(TRY(row.optional_text("banner")), "banner");
    p.background = json_option(TRY(row.optional_text("background")), "background");
    // NULL leaves the field unset without a warning; read_stored logs when there is text but it
    // cannot be read.
    if (auto text = TRY(row.optional_text("tandel_information")))
        p.tandel_information = read_stored<profile_state::TandelInformation>(*text, "tandel information");
    if (auto text = TRY(row.optional_text("modpack_info")))
        p.modpack_info = read_stored<profile_state::ModPackInfo>(*text, "modpack info");

    p.preferred_account_id = parse_optional_uuid(TRY(row.optional_text("preferred_account_id")));
    const std::int64_t playtime = TRY(row.integer("playtime_seconds"));
    // The field is unsigned, so a negative value is cut to 0. A plain cast would turn -5 into
    // 18446744073709551611 seconds.
    p.playtime_seconds = playtime < 0 ? 0 : static_cast<std::uint64_t>(playtime);
    p.extra = json_into(TRY(row.text("extra")), "extra profile keys");

    // Filled by the loader from the other tables.
    p.mods.clear();
    // A Profile from this function alone is incomplete. Passing it to write_profile before the
    // child rows are attached would delete the stored mods, sync packs and disabled mods, because
    // that function replaces them with what the object holds.
    p.sync_pack_ids.clear();
    p.disabled_tandel_mods_detailed.clear();
    return p;
}

// Returns the owning profile's id beside the mod, since the caller needs it to find the profile to
// attach the mod to.
Result<std::pair<base::Uuid, profile_state::Mod>> row_to_mod(const utils::sqlite::Statement& stmt) {
    const Row row(stmt);

    const std::string profile_text = TRY(row.text("profile_id"));
    auto profile_id = parse_uuid_text(profile_text);
    if (!profile_id)
        return Err(AppError::other(fmt::format("Invalid profile id '{}': {}", profile_text, profile_id.error().text())));

    profile_state::Mod m;
    const std::string id_text = TRY(row.text("id"));
    auto id = parse_uuid_text(id_text);
    if (!id) return Err(AppError::other(fmt::format("Invalid mod id '{}': {}", id_text, id.error().text())));
    m.id = *id;

    // The source is strict, unlike the other JSON columns of this row: without it the mod cannot
    // be located, so a parse failure rejects the row.
    m.source = TRY(jr::from_text<ModSource>(TRY(row.text("source"))));

    // An unknown tag leaves the loader unset and, unlike in row_to_profile, is not logged.
    if (auto loader = TRY(row.optional_text("associated_loader"))) m.associated_loader = tag_into(*loader);
    m.enabled = TRY(row.flag("enabled"));
    m.display_name = TRY(row.optional_text("display_name"));
    m.version = TRY(row.optional_text("version"));
    if (auto text = TRY(row.optional_text("game_versions")))
        m.game_versions = read_stored<std::vector<std::string>>(*text, "mod game versions");
    m.file_name_override = TRY(row.optional_text("file_name_override"));
    m.modpack_origin = TRY(row.optional_text("modpack_origin"));
    m.updates_enabled = TRY(row.flag("updates_enabled"));
    // The column must hold text, so NULL fails the row, but text that is not a list of strings is
    // logged and read as an empty list.
    m.force_include_versions = read_stored<std::vector<std::string>>(TRY(row.text("force_include_versions")),
                                                                     "forced mod versions")
                                   .value_or(std::vector<std::string>{});
    m.extra = json_into(TRY(row.text("extra")), "extra mod keys");
    return std::pair{*profile_id, std::move(m)};
}

Result<std::pair<base::Uuid, profile_state::TandelModIdentifier>> row_to_disabled(const utils::sqlite::Statement& stmt) {
    const Row row(stmt);

    const std::string profile_text = TRY(row.text("profile_id"));
    auto profile_id = parse_uuid_text(profile_text);
    if (!profile_id)
        return Err(AppError::other(fmt::format("Invalid profile id '{}': {}", profile_text, profile_id.error().text())));

    profile_state::TandelModIdentifier id;
    const std::string loader_text = TRY(row.text("loader"));
    auto loader = tag_into(loader_text);
    // The loader is part of what identifies the disabled mod, so there is no fallback: a
    // substitute would mark a different mod as disabled.
    if (!loader) return Err(AppError::other(fmt::format("Unknown loader '{}' on a disabled tandel mod", loader_text)));
    id.loader = *loader;
    id.pack_id = TRY(row.text("pack_id"));
    id.mod_id = TRY(row.text("mod_id"));
    id.game_version = TRY(row.text("game_version"));
    return std::pair{*profile_id, std::move(id)};
}

}  // namespace state::profile_store

// ---------------------------------------------------------------------------------------
// The store

namespace state::profile_store {

namespace {

using profile_state::Mod;
using profile_state::TandelModIdentifier;
using utils::sqlite::Connection;
using utils::sqlite::Statement;
using utils::sqlite::Transaction;

constexpr std::int64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();

// The parameter numbers must match the binds in write_profile. A conflict on id updates the
// existing row in place; INSERT OR REPLACE would delete it first, and any cascade on that delete
// would take the child rows along. A new column has to be added to the column list, the values,
// the update list and the binds.
constexpr std::string_view kUpsertProfile =
    "INSERT INTO profiles (id, name, path, game_version, loader, loader_version, created, last_played, state, "
    "selected_tandel_pack_id, source_standard_profile_id, group_name, use_shared_minecraft_folder, "
    "is_standard_version, description, preferred_account_id, playtime_seconds, settings, banner, background, "
    "tandel_information, modpack_info, extra, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
    "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24) ON CONFLICT (id) DO UPDATE SET "
    "name = excluded.name, path = excluded.path, game_version = excluded.game_version, loader = excluded.loader, "
    "loader_version = excluded.loader_version, created = excluded.created, last_played = excluded.last_played, "
    "state = excluded.state, selected_tandel_pack_id = excluded.selected_tandel_pack_id, "
    "source_standard_profile_id = excluded.source_standard_profile_id, group_name = excluded.group_name, "
    "use_shared_minecraft_folder = excluded.use_shared_minecraft_folder, "
    "is_standard_version = excluded.is_standard_version, description = excluded.description, "
    "preferred_account_id = excluded.preferred_account_id, playtime_seconds = excluded.playtime_seconds, "
    "settings = excluded.settings, banner = excluded.banner, background = excluded.background, "
    "tandel_information = excluded.tandel_information, modpack_info = excluded.modpack_info, "
    "extra = excluded.extra, updated_at = excluded.updated_at";

// The conflict key is the pair of profile and mod id, so two profiles may hold the same mod id.
// Within one profile a repeated id overwrites the earlier row, which is why normalise_for_storage
// makes ids unique beforehand. Parameter numbers must match write_mod.
constexpr std::string_view kUpsertMod =
    "INSERT INTO profile_mods (profile_id, id, ordinal, source, source_type, project_id, version_id, file_name, "
    "enabled, display_name, version, game_versions, file_name_override, associated_loader, modpack_origin, "
    "updates_enabled, force_include_versions, extra) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18) "
    "ON CONFLICT (profile_id, id) DO UPDATE SET ordinal = excluded.ordinal, source = excluded.source, "
    "source_type = excluded.source_type, project_id = excluded.project_id, version_id = excluded.version_id, "
    "file_name = excluded.file_name, enabled = excluded.enabled, display_name = excluded.display_name, "
    "version = excluded.version, game_versions = excluded.game_versions, "
    "file_name_override = excluded.file_name_override, associated_loader = excluded.associated_loader, "
    "modpack_origin = excluded.modpack_origin, updates_enabled = excluded.updates_enabled, "
    "force_include_versions = excluded.force_include_versions, extra = excluded.extra";

// OR IGNORE turns a uniqueness clash into a no-op, so the row stored first keeps its ordinal.
constexpr std::string_view kInsertSyncPack =
    "INSERT OR IGNORE INTO profile_sync_packs (profile_id, pack_id, ordinal) VALUES (?1, ?2, ?3)";
// The presence of a row is what marks a mod as disabled; there is no flag column. Disabling a mod
// that is already disabled is meant to change nothing, hence OR IGNORE.
constexpr std::string_view kInsertDisabled =
    "INSERT OR IGNORE INTO profile_disabled_tandel_mods (profile_id, pack_id, mod_id, game_version, loader) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
// Matches on all five values, so enabling a mod for one game version or loader leaves its rows for
// the others in place. The parameter order equals that of kInsertDisabled, which lets
// bind_disabled serve both.
constexpr std::string_view kDeleteDisabled =
    "DELETE FROM profile_disabled_tandel_mods WHERE profile_id = ?1 AND pack_id = ?2 AND mod_id = ?3 "
    "AND game_version = ?4 AND loader = ?5";

// Play time above the signed range would turn the column into a REAL: it stops at the top.
constexpr std::string_view kAddPlaytime =
    "UPDATE profiles SET playtime_seconds = CASE WHEN playtime_seconds > 9223372036854775807 - ?2 "
    "THEN 9223372036854775807 ELSE playtime_seconds + ?2 END WHERE id = ?1";

// SQLite integers are signed 64-bit, so larger values stop at 9223372036854775807. The result is
// never negative, which kAddPlaytime relies on: its subtraction of ?2 from the maximum cannot
// overflow.
std::int64_t saturated(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(kMaxSigned) ? kMaxSigned : static_cast<std::int64_t>(value);
}

std::int64_t flag_value(bool b) { return b ? 1 : 0; }

// Milliseconds since the epoch, unlike the created and last_played columns, which hold
// nanoseconds.
std::int64_t now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::string> uuid_text(const std::optional<base::Uuid>& id) {
    if (!id) return std::nullopt;
    return id->to_string();
}

// An absent value stays nullopt instead of becoming the JSON text null, so the readers can tell
// absence by SQL NULL alone.
template <class T>
Result<std::optional<std::string>> optional_json(const std::optional<T>& value) {
    if (!value) return std::optional<std::string>();
    return std::optional<std::string>(TRY(json_of(*value)));
}

// For statements whose single parameter ?1 is the profile id.
Result<void> run_with(Connection& conn, std::string_view sql, std::string_view profile_id) {
    auto stmt = TRY(conn.prepare(sql));
    TRY(stmt.bind(1, profile_id));
    return stmt.run();
}

// The statement for a chunk: `prefix` followed by "?<first>, ?<first+1>, ..." and ")".
std::string chunk_sql(std::string_view prefix, int first, std::size_t count) {
    // The prefix must end with an open parenthesis and count must be at least 1. With first 2 and
    // count 3 the result is the prefix followed by "?2, ?3, ?4)".
    std::string sql(prefix);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) sql += ", ";
        sql += fmt::format("?{}", first + static_cast<int>(i));
    }
    sql += ")";
    return sql;
}

// A column name cannot be a bound parameter, so each flag has its own statement text. The value is
// ?2 and the ids start at ?3, which set_mod_flag states by passing 2 fixed binds.
std::string_view flag_statement_prefix(ModFlag flag) {
    switch (flag) {
        case ModFlag::Enabled:
            return "UPDATE profile_mods SET enabled = ?2 WHERE profile_id = ?1 AND id IN (";
        case ModFlag::UpdatesEnabled:
            return "UPDATE profile_mods SET updates_enabled = ?2 WHERE profile_id = ?1 AND id IN (";
    }
    // Reached only by a value that is not one of the enumerators above. The statement would then
    // be text such as "?3)", which SQLite refuses to prepare.
    return "";
}

// Runs one statement per chunk of at most kIdChunk ids: the fixed binds first, then the ids.
template <class BindFixed>
Result<std::uint64_t> run_chunked(const db::PoolHandle& pool, std::string_view prefix, int fixed,
                                  const std::vector<base::Uuid>& ids, BindFixed bind_fixed) {
    std::uint64_t total = 0;
    // Chunks keep the number of parameters per statement bounded. With 2 * kIdChunk + 3 ids there
    // are three statements, the last with 3 ids. No transaction spans them, so when a later chunk
    // fails the earlier ones stay applied; deletes and flag updates can simply be repeated.
    for (std::size_t start = 0; start < ids.size(); start += kIdChunk) {
        const std::size_t count = std::min(kIdChunk, ids.size() - start);
        // Taken per chunk, so other users of the pool can get a turn in between. It is declared
        // before stmt, so the statement is destroyed before the connection is let go.
        auto conn = TRY(pool->acquire());
        auto stmt = TRY(conn->prepare(chunk_sql(prefix, fixed + 1, count)));
        // The callback must bind exactly the parameters ?1 to ?<fixed>; the loop below fills the
        // numbers after them.
        TRY(bind_fixed(stmt));
        for (std::size_t i = 0; i < count; ++i)
            TRY(stmt.bind(fixed + 1 + static_cast<int>(i), ids[start + i].to_string()));
        TRY(stmt.run());
        // Must be read before another statement changes rows on this connection, since SQLite
        // reports the count of the latest change only. An UPDATE counts matched rows, even those
        // that already had the value.
        total += static_cast<std::uint64_t>(conn->changes());
    }
    return total;
}

// Shared by the insert and the delete so that both spell the key the same way. The loader goes in
// as its tag, the form row_to_disabled reads.
Result<void> bind_disabled(Statement& stmt, std::string_view profile_id, const TandelModIdentifier& id) {
    TRY(stmt.bind(1, profile_id));
    TRY(stmt.bind(2, id.pack_id));
    TRY(stmt.bind(3, id.mod_id));
    TRY(stmt.bind(4, id.game_version));
    TRY(stmt.bind(5, TRY(tag_of(id.loader))));
    return {};
}

}  // namespace

Result<db::PoolHandle> ProfileStore::pool() const {
    // A store without a database and a database without a pool end in the same error, so a caller
    // that gets past TRY holds a non-null handle.
    db::PoolHandle pool = db_ ? db::pool_of(*db_) : nullptr;
    if (!pool) return Err(AppError::other(std::string(kDatabaseUnavailable)));
    return pool;
}

namespace {

// Why a row was skipped: the text of a text error, else the display text of the JSON or
// database error (whose own text sits in its payload, not in text()).
std::string skip_reason(const AppError& e) { return e.text().empty() ? e.message() : e.text(); }

}  // namespace

// Reads the profiles first and then attaches the child rows by profile id, so that order has to
// stay. A row that cannot be decoded is logged and skipped, while a failure of SQLite itself
// aborts the load, so a partial map is not returned as if it were complete.
Result<ProfileMap> ProfileStore::load_all() const {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    ProfileMap map;

    {
        auto stmt = TRY(conn->prepare("SELECT * FROM profiles"));
        while (TRY(stmt.step())) {
            auto p = row_to_profile(stmt);
            if (!p) {
                LOG_WARN(kLog, "Skipping an unreadable profile row: {}", skip_reason(p.error()));
                continue;
            }
            // Copied out first, because the profile that contains it is moved in the next call.
            const base::Uuid id = p->id;
            map.insert_or_assign(id, std::move(*p));
        }
    }
    {
        // The position in the mods vector comes from the order of arrival, so the sort by ordinal
        // is what restores it. The ordinal itself is not kept: rows 0, 2 and 5 become positions 0,
        // 1 and 2.
        auto stmt = TRY(conn->prepare("SELECT * FROM profile_mods ORDER BY profile_id, ordinal"));
        while (TRY(stmt.step())) {
            auto m = row_to_mod(stmt);
            if (!m) {
                LOG_WARN(kLog, "Skipping an unreadable mod row: {}", skip_reason(m.error()));
                continue;
            }
            // A mod whose profile is missing or was skipped above is dropped without a message.
            if (auto it = map.find(m->first); it != map.end()) it->second.mods.push_back(std::move(m->second));
        }
    }
    {
        auto stmt = TRY(conn->prepare("SELECT * FROM profile_sync_packs ORDER BY profile_id, ordinal"));
        // The indexes hold for the whole result, so they are looked up once. If either column is
        // missing, the index is -1 and each row is reported and skipped below without reading a
        // column at an invalid index.
        const int profile_col = stmt.column_index("profile_id").value_or(-1);
        const int pack_col = stmt.column_index("pack_id").value_or(-1);
        while (TRY(stmt.step())) {
            std::optional<base::Uuid> profile_id, pack_id;
            if (profile_col >= 0 && pack_col >= 0) {
                profile_id = base::Uuid::parse(stmt.column_text(profile_col));
                pack_id = base::Uuid::parse(stmt.column_text(pack_col));
            }
            if (!profile_id || !pack_id) {
                LOG_WARN(kLog, "Skipping an unreadable sync pack link");
                continue;
            }
            if (auto it = map.find(*profile_id); it != map.end()) it->second.sync_pack_ids.push_back(*pack_id);
        }
    }
    {
        // No ORDER BY is needed: the rows go into a set-like container, where the order of arrival
        // carries no meaning.
        auto stmt = TRY(conn->prepare("SELECT * FROM profile_disabled_tandel_mods"));
        while (TRY(stmt.step())) {
            auto d = row_to_disabled(stmt);
            if (!d) {
                LOG_WARN(kLog, "Skipping an unreadable disabled-mod row: {}", skip_reason(d.error()));
                continue;
            }
            if (auto it = map.find(d->first); it != map.end())
                it->second.disabled_tandel_mods_detailed.insert(std::move(d->second));
        }
    }
    return map;
}

// The fixed ORDER BY makes the digest independent of the physical row order. The sync pack query
// sorts by pack id, but ordinal is among the columns read, so a reordering is still visible. So is
// updated_at: rewriting a profile with equal values at a later millisecond changes the rows that
// are fed in. Uses the caller's connection, so it can run inside the caller's transaction.
Result<std::uint64_t> profile_tables_digest(utils::sqlite::Connection& conn) {
    static constexpr std::string_view kQueries[] = {
        "SELECT * FROM profiles ORDER BY id",
        "SELECT * FROM profile_mods ORDER BY profile_id, id",
        "SELECT * FROM profile_sync_packs ORDER BY profile_id, pack_id",
        "SELECT * FROM profile_disabled_tandel_mods ORDER BY profile_id, pack_id, mod_id, game_version, loader",
    };
    return db::rows_digest(conn, kQueries);
}

Result<Counts> ProfileStore::counts() const {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    Counts c;
    c.profiles = TRY(conn->query_int64("SELECT COUNT(*) FROM profiles")).value_or(0);
    c.mods = TRY(conn->query_int64("SELECT COUNT(*) FROM profile_mods")).value_or(0);
    return c;
}

// Returns nullopt when the key has no row, which keeps a missing key apart from one stored with an
// empty value.
Result<std::optional<std::string>> ProfileStore::get_meta(std::string_view key) const {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto stmt = TRY(conn->prepare("SELECT value FROM app_meta WHERE key = ?1"));
    TRY(stmt.bind(1, key));
    if (!TRY(stmt.step())) return std::optional<std::string>();
    return std::optional<std::string>(stmt.column_text(0));
}

Result<void> ProfileStore::set_meta(std::string_view key, std::string_view value) const {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto stmt = TRY(conn->prepare("INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)"));
    TRY(stmt.bind(1, key));
    TRY(stmt.bind(2, value));
    return stmt.run();
}

// A missing key or another value means not migrated. A database error is passed on and not read as
// false, since a caller could otherwise start an import over existing data.
Result<bool> ProfileStore::is_migrated() const {
    auto value = TRY(get_meta("profiles_source"));
    return value && *value == "sqlite";
}

// import_from_json writes the same key and value itself, inside its own transaction; is_migrated
// depends on both spellings staying equal.
Result<void> ProfileStore::mark_migrated() const { return set_meta("profiles_source", "sqlite"); }

// Returns how many of the given profiles were not stored before. The whole list is one
// transaction: an error on any profile returns before the commit, so none of the list is kept.
Result<std::size_t> ProfileStore::upsert_many(const std::vector<Profile>& profiles) const {
    if (profiles.empty()) return std::size_t{0};
    auto phase = utils::perf_utils::Phase::start("store_upsert");
    auto pool = TRY(this->pool());
    phase.mark("pool");
    auto conn = TRY(pool->acquire());
    auto tx = TRY(Transaction::begin(conn.get()));
    std::size_t added = 0;
    {
        // The count has to come before the writes, because afterwards each id exists. An id given
        // twice in the list is counted twice if it is new. The block ends the statement before the
        // writing starts.
        auto stored = TRY(conn->prepare("SELECT 1 FROM profiles WHERE id = ?1"));
        for (const auto& p : profiles) {
            // SQLite refuses to bind a statement that has been stepped and not reset, so the reset
            // comes before the bind in each round.
            TRY(stored.reset());
            TRY(stored.bind(1, p.id.to_string()));
            if (!TRY(stored.step())) ++added;
        }
    }
    for (const auto& p : profiles) TRY(write_profile(conn.get(), p));
    phase.mark(fmt::format("write {} profiles", profiles.size()));
    TRY(tx.commit());
    phase.mark("commit");
    return added;
}

// Adds or updates the given mods and leaves the profile's other mods alone. The positions are the
// caller's, and the other rows are not renumbered, so the caller must choose positions that fit
// the existing order.
Result<void> ProfileStore::upsert_mods(const base::Uuid& profile_id,
                                       const std::vector<std::pair<std::int64_t, Mod>>& mods) const {
    if (mods.empty()) return {};
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto tx = TRY(Transaction::begin(conn.get()));
    const std::string pid = profile_id.to_string();
    // Prepared once for the list; write_mod resets it before each use.
    auto upsert = TRY(prepare_mod_upsert(conn.get()));
    for (const auto& [position, mod] : mods) TRY(write_mod(upsert, pid, position, mod));
    upsert = {};  // finalised before the commit
    return tx.commit();
}

Result<std::uint64_t> ProfileStore::delete_mods(const base::Uuid& profile_id,
                                                const std::vector<base::Uuid>& mod_ids) const {
    if (mod_ids.empty()) return std::uint64_t{0};
    auto pool = TRY(this->pool());
    const std::string pid = profile_id.to_string();
    // One fixed bind, so the ids start at ?2. The ordinals of the remaining mods are not
    // renumbered; the gap does no harm to load_all, which only sorts by them.
    return run_chunked(pool, "DELETE FROM profile_mods WHERE profile_id = ?1 AND id IN (", 1, mod_ids,
                       [&](Statement& stmt) { return stmt.bind(1, pid); });
}

Result<std::uint64_t> ProfileStore::set_mod_flag(const base::Uuid& profile_id, ModFlag flag,
                                                 const std::vector<base::Uuid>& mod_ids, bool value) const {
    if (mod_ids.empty()) return std::uint64_t{0};
    auto pool = TRY(this->pool());
    const std::string pid = profile_id.to_string();
    // Two fixed binds, profile and value, so the ids start at ?3. The result counts matched rows:
    // ids the profile does not have add nothing to it.
    return run_chunked(pool, flag_statement_prefix(flag), 2, mod_ids, [&](Statement& stmt) -> Result<void> {
        TRY(stmt.bind(1, pid));
        return stmt.bind(2, flag_value(value));
    });
}

Result<void> ProfileStore::set_sync_pack_ids(const base::Uuid& profile_id,
                                             const std::vector<base::Uuid>& pack_ids) const {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto tx = TRY(Transaction::begin(conn.get()));
    const std::string pid = profile_id.to_string();
    // Replaces the list as a whole, so an empty pack_ids clears it. Delete and inserts share the
    // transaction, and readers on other connections do not see the profile without its packs in
    // between.
    TRY(run_with(conn.get(), "DELETE FROM profile_sync_packs WHERE profile_id = ?1", pid));
    for (std::size_t i = 0; i < pack_ids.size(); ++i) {
        auto stmt = TRY(conn->prepare(kInsertSyncPack));
        TRY(stmt.bind(1, pid));
        TRY(stmt.bind(2, pack_ids[i].to_string()));
        TRY(stmt.bind(3, static_cast<std::int64_t>(i)));
        TRY(stmt.run());
    }
    return tx.commit();
}

Result<void> ProfileStore::set_tandel_mod_rows(const base::Uuid& profile_id,
                                               const std::vector<std::pair<TandelModIdentifier, bool>>& rows) const {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto tx = TRY(Transaction::begin(conn.get()));
    const std::string pid = profile_id.to_string();
    for (const auto& [id, enabled] : rows) {
        // The bool means enabled, and the table lists the disabled ones: true deletes the row and
        // false inserts it. Mods not named in rows keep their state, and when the same mod is
        // named twice the later entry wins.
        auto stmt = TRY(conn->prepare(enabled ? kDeleteDisabled : kInsertDisabled));
        TRY(bind_disabled(stmt, pid, id));
        TRY(stmt.run());
    }
    return tx.commit();
}

// The addition happens inside a single UPDATE, so two callers cannot overwrite each other's sum.
// With a stored value 10 below the maximum and 25 seconds to add, the CASE sees that the value
// exceeds maximum - 25 and stores the maximum. An unknown profile id changes no row and still
// succeeds.
Result<void> ProfileStore::add_playtime(const base::Uuid& profile_id, std::uint64_t seconds) const {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto stmt = TRY(conn->prepare(kAddPlaytime));
    TRY(stmt.bind(1, profile_id.to_string()));
    TRY(stmt.bind(2, saturated(seconds)));
    return stmt.run();
}

namespace {
std::string session_playtime_key(const base::Uuid& process_id) { return "session_playtime:" + process_id.to_string(); }
}  // namespace

// Adds a session's play time at most once, however often the call is repeated. A marker row keyed
// by the process id and the addition are committed together, so a failure in between leaves
// neither and a repeat can count the session. Returns true when this call did the counting.
Result<bool> ProfileStore::add_session_playtime(const base::Uuid& profile_id, const base::Uuid& process_id,
                                                std::uint64_t seconds) const {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto tx = TRY(Transaction::begin(conn.get()));
    auto mark = TRY(conn->prepare("INSERT OR IGNORE INTO app_meta (key, value) VALUES (?1, ?2)"));
    TRY(mark.bind(1, session_playtime_key(process_id)));
    TRY(mark.bind(2, std::to_string(saturated(seconds))));
    TRY(mark.run());
    // changes() belongs to the insert just run, so nothing may come between them. Zero means the
    // marker already existed; the function then returns without a commit, even if this call brings
    // a different number of seconds.
    if (conn->changes() == 0) return false;  // counted by an earlier try
    auto add = TRY(conn->prepare(kAddPlaytime));
    TRY(add.bind(1, profile_id.to_string()));
    TRY(add.bind(2, saturated(seconds)));
    TRY(add.run());
    TRY(tx.commit());
    return true;
}

// Removes the markers that add_session_playtime leaves. Once a marker is gone the same process id
// would be counted again, so call this only for sessions that will not be reported any more.
Result<void> ProfileStore::forget_session_playtime(const std::vector<base::Uuid>& process_ids) const {
    if (process_ids.empty()) return {};
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    // One transaction for them all: a start that ends many sessions forgets them in one commit.
    auto tx = TRY(Transaction::begin(conn.get()));
    auto forget = TRY(conn->prepare("DELETE FROM app_meta WHERE key = ?1"));
    for (const auto& id : process_ids) {
        TRY(forget.bind(1, session_playtime_key(id)));
        TRY(forget.run());
        // Leaves the statement ready for the bind of the next round.
        TRY(forget.reset());
    }
    return tx.commit();
}

// Names the profiles table only. The child rows go with it only where the schema cascades the
// delete; load_all ignores any that are left without a profile.
Result<void> ProfileStore::delete_profile_row(const base::Uuid& profile_id) const {
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    return run_with(conn.get(), "DELETE FROM profiles WHERE id = ?1", profile_id.to_string());
}

// Brings a profile into the form it will have after a round trip through the tables. verify_import
// compares the accepted profile with the stored one, so each rounding or dropping that storage
// does must be done here first.
Profile normalise_for_storage(Profile p) {
    std::unordered_set<base::Uuid> mod_ids;
    // The first mod with an id keeps it and later ones get a fresh id, drawn again until it is
    // unused. Without this the upsert would overwrite the earlier mod and one of the two would be
    // lost.
    for (auto& m : p.mods)
        while (!mod_ids.insert(m.id).second) m.id = base::Uuid::new_v4();
    std::unordered_set<base::Uuid> packs;
    // Keeps the first occurrence of each pack and the order of the rest: A, B, A becomes A, B.
    std::erase_if(p.sync_pack_ids, [&](const base::Uuid& id) { return !packs.insert(id).second; });
    // The round trip through nanoseconds applies the clamping of nanos_of. A time of
    // 10'000'000'000 seconds becomes 9'223'372'036 seconds and 854'775'807 nanoseconds, the latest
    // the column can hold.
    p.created = nanos_into(nanos_of(p.created));
    if (p.last_played) p.last_played = nanos_into(nanos_of(*p.last_played));
    p.playtime_seconds = static_cast<std::uint64_t>(saturated(p.playtime_seconds));
    return p;
}

// Replaces the stored profiles with those of a JSON array. Elements that cannot be read or that
// repeat an id are set aside with a reason and do not stop the import, while a database or
// verification error ends it before the commit and leaves the old rows in place.
Result<ImportReport> ProfileStore::import_from_json(std::string_view text) const {
    // Elements are kept as raw JSON at first, so one bad profile does not fail the whole array.
    // Text that is not an array fails here, before a transaction is opened.
    auto elements = TRY(jr::from_text<std::vector<nlohmann::json>>(text));
    auto pool = TRY(this->pool());
    auto conn = TRY(pool->acquire());
    auto tx = TRY(Transaction::begin(conn.get()));
    const std::int64_t imported_at = now_millis();

    // The child tables are emptied before profiles, so no child row refers to a deleted profile at
    // any step.
    for (std::string_view table : {"profile_sync_packs", "profile_disabled_tandel_mods", "profile_mods", "profiles"})
        TRY(conn->exec(fmt::format("DELETE FROM {}", table)));

    std::unordered_set<base::Uuid> seen;
    std::vector<Profile> accepted;
    ImportReport report;
    for (std::size_t n = 0; n < elements.size(); ++n) {
        std::string raw;
        try {
            // dump() throws when a string holds invalid UTF-8; the exception is turned into an
            // error result here, and the import stops without committing.
            raw = elements[n].dump();
        } catch (const std::exception& e) {
            return Err(AppError::json(e.what()));
        }
        std::string legacy_id;
        std::optional<std::string> parse_error;
        auto profile = jr::from_value<Profile>(jr::Json(elements[n]));
        if (!profile) {
            // There is no usable id, so the zero-based array index makes the key: a bad third
            // element is stored as "unparsed-2".
            legacy_id = fmt::format("unparsed-{}", n);
            parse_error = reader_message(profile.error());
            ++report.quarantined;
        } else if (seen.insert(profile->id).second) {
            legacy_id = profile->id.to_string();
            // Counted before the profile is moved away on the next line. Normalising renames
            // repeated mods but does not drop them, so the number holds afterwards too.
            report.mods += profile->mods.size();
            accepted.push_back(normalise_for_storage(std::move(*profile)));
        } else {
            // The first profile with an id wins. If elements 0 and 3 share one, element 3 is kept
            // only as the raw row "duplicate-3" and its mods are not counted.
            legacy_id = fmt::format("duplicate-{}", n);
            parse_error = "duplicate profile id " + profile->id.to_string();
            ++report.quarantined;
        }
        // Keeps the raw text of each element, accepted or not. This table is not among those
        // emptied above, so a repeated import replaces rows with the same key and leaves the
        // others.
        auto stmt = TRY(conn->prepare("INSERT OR REPLACE INTO profiles_legacy_import (id, ordinal, raw, parsed, "
                                      "parse_error, imported_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        TRY(stmt.bind(1, legacy_id));
        TRY(stmt.bind(2, static_cast<std::int64_t>(n)));
        TRY(stmt.bind(3, raw));
        TRY(stmt.bind(4, parse_error ? 0 : 1));
        TRY(stmt.bind(5, parse_error));
        TRY(stmt.bind(6, imported_at));
        TRY(stmt.run());
    }
    report.profiles = accepted.size();

    for (const auto& p : accepted) TRY(write_profile(conn.get(), p));
    // Runs on the same connection before the commit, so it sees the uncommitted rows, and a
    // mismatch leaves the previous data as it was.
    TRY(verify_import(conn.get(), accepted));
    {
        // Written directly instead of through set_meta, which would take another connection from
        // the pool and so write outside this transaction. This way the marker and the imported
        // rows appear together or not at all.
        auto stmt = TRY(conn->prepare("INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)"));
        TRY(stmt.bind(1, "profiles_source"));
        TRY(stmt.bind(2, "sqlite"));
        TRY(stmt.run());
    }
    TRY(tx.commit());
    return report;
}

// Checks the totals first, then the ordering, then each profile in full, so a gross loss is
// reported with its numbers before the detailed comparison. The profile tables must hold nothing
// but the accepted profiles, as they do after the import has emptied them.
Result<void> verify_import(Connection& conn, const std::vector<Profile>& accepted) {
    const std::int64_t profiles = TRY(conn.query_int64("SELECT COUNT(*) FROM profiles")).value_or(0);
    if (profiles != static_cast<std::int64_t>(accepted.size()))
        return Err(AppError::other(fmt::format("Import verification failed: {} profiles went in, {} came out",
                                               accepted.size(), profiles)));
    std::uint64_t expected_mods = 0;
    for (const auto& p : accepted) expected_mods += p.mods.size();
    const std::int64_t mods = TRY(conn.query_int64("SELECT COUNT(*) FROM profile_mods")).value_or(0);
    if (mods != static_cast<std::int64_t>(expected_mods))
        return Err(AppError::other(
            fmt::format("Import verification failed: {} mods went in, {} came out", expected_mods, mods)));
    // Ordinals within a profile must run from 0 to the number of mods less one. Ordinals 0, 1 and
    // 3 are reported, because the maximum 3 differs from 3 - 1 = 2. Profiles without mods form no
    // group and pass.
    const std::int64_t broken =
        TRY(conn.query_int64("SELECT COUNT(*) FROM (SELECT profile_id FROM profile_mods GROUP BY profile_id "
                             "HAVING MIN(ordinal) <> 0 OR MAX(ordinal) <> COUNT(*) - 1)"))
            .value_or(0);
    if (broken != 0)
        return Err(AppError::other(
            fmt::format("Import verification failed: {} profile(s) have a broken mod ordering", broken)));

    for (const auto& want : accepted) {
        const std::string pid = want.id.to_string();
        Profile got;
        {
            auto stmt = TRY(conn.prepare("SELECT * FROM profiles WHERE id = ?1"));
            TRY(stmt.bind(1, pid));
            if (!TRY(stmt.step()))
                return Err(utils::sqlite::error_text(100, "Query returned no rows"));
            // An unreadable row is an error here, while load_all would skip it. Where the reader
            // falls back to a default instead, the comparison at the end of the loop catches the
            // difference.
            got = TRY(row_to_profile(stmt));
        }
        {
            auto stmt = TRY(conn.prepare("SELECT * FROM profile_mods WHERE profile_id = ?1 ORDER BY ordinal"));
            TRY(stmt.bind(1, pid));
            while (TRY(stmt.step())) got.mods.push_back(TRY(row_to_mod(stmt)).second);
        }
        {
            auto stmt = TRY(conn.prepare("SELECT pack_id FROM profile_sync_packs WHERE profile_id = ?1 ORDER BY ordinal"));
            TRY(stmt.bind(1, pid));
            while (TRY(stmt.step())) {
                // An id that does not parse is left out, which makes the lists differ and fails
                // the comparison below.
                if (auto id = base::Uuid::parse(stmt.column_text(0))) got.sync_pack_ids.push_back(*id);
            }
        }
        {
            auto stmt = TRY(conn.prepare("SELECT * FROM profile_disabled_tandel_mods WHERE profile_id = ?1"));
            TRY(stmt.bind(1, pid));
            while (TRY(stmt.step())) got.disabled_tandel_mods_detailed.insert(TRY(row_to_disabled(stmt)).second);
        }
        // Compares JSON forms, so any field that reaches the JSON is covered without being listed
        // here.
        if (TRY(canonical_value(want)) != TRY(canonical_value(got)))
            return Err(AppError::other(fmt::format(
                "Import verification failed: profile '{}' ({}) does not read back identically", want.name, pid)));
    }
    return {};
}

// Gives equal profiles equal JSON. The disabled mods come from a container whose order has no
// meaning, yet JSON arrays compare by position, so that array is sorted; the mods and sync packs
// keep their order because it is data.
Result<nlohmann::json> canonical_value(const Profile& profile) {
    nlohmann::json value;
    try {
        value = profile_state::to_sorted_value(profile);
    } catch (const std::exception& e) {
        return Err(AppError::json(e.what()));
    }
    if (value.is_object()) {
        auto it = value.find("disabled_tandel_mods_detailed");
        if (it != value.end() && it->is_array() && it->size() >= 2) {
            std::vector<std::pair<std::string, nlohmann::json>> keyed;
            keyed.reserve(it->size());
            // Taking the text and moving the element in one call is sound: std::move is only a
            // cast, and the pair is built after dump() has returned its string.
            for (auto& element : *it) keyed.emplace_back(element.dump(), std::move(element));
            // Sorts by the text made once above, so elements are not serialised again for each
            // comparison.
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            nlohmann::json sorted = nlohmann::json::array();
            for (auto& [text, element] : keyed) sorted.push_back(std::move(element));
            *it = std::move(sorted);
        }
    }
    return value;
}

// Makes the stored profile equal to p, child rows included. It runs several statements and opens
// no transaction, so the caller must hold one or a failure could leave the profile without its
// mods. The profile row goes first, since the child rows refer to it. Fields such as play time are
// overwritten with the value in p, not merged.
Result<void> write_profile(Connection& conn, const Profile& p) {
    const std::string pid = p.id.to_string();
    {
        auto stmt = TRY(conn.prepare(kUpsertProfile));
        TRY(stmt.bind(1, pid));
        TRY(stmt.bind(2, p.name));
        TRY(stmt.bind(3, p.path));
        TRY(stmt.bind(4, p.game_version));
        TRY(stmt.bind(5, TRY(tag_of(p.loader))));
        TRY(stmt.bind(6, p.loader_version));
        TRY(stmt.bind(7, nanos_of(p.created)));
        // Spelling out the optional type gives both arms of the conditional a common type; a
        // profile that was never played stays without a value.
        TRY(stmt.bind(8, p.last_played ? std::optional<std::int64_t>(nanos_of(*p.last_played)) : std::nullopt));
        TRY(stmt.bind(9, TRY(tag_of(p.state))));
        TRY(stmt.bind(10, p.selected_tandel_pack_id));
        TRY(stmt.bind(11, uuid_text(p.source_standard_profile_id)));
        TRY(stmt.bind(12, p.group));
        TRY(stmt.bind(13, flag_value(p.use_shared_minecraft_folder)));
        TRY(stmt.bind(14, flag_value(p.is_standard_version)));
        TRY(stmt.bind(15, p.description));
        TRY(stmt.bind(16, uuid_text(p.preferred_account_id)));
        TRY(stmt.bind(17, saturated(p.playtime_seconds)));
        TRY(stmt.bind(18, TRY(json_of(p.settings))));
        TRY(stmt.bind(19, TRY(optional_json(p.banner))));
        TRY(stmt.bind(20, TRY(optional_json(p.background))));
        TRY(stmt.bind(21, TRY(optional_json(p.tandel_information))));
        TRY(stmt.bind(22, TRY(optional_json(p.modpack_info))));
        TRY(stmt.bind(23, TRY(json_of(p.extra))));
        TRY(stmt.bind(24, now_millis()));
        TRY(stmt.run());
    }

    // An upsert alone would leave behind mods that p no longer has, so the old rows are deleted
    // first. The ordinals are then the vector indexes 0, 1, 2 and so on, the sequence
    // verify_import expects.
    TRY(run_with(conn, "DELETE FROM profile_mods WHERE profile_id = ?1", pid));
    if (!p.mods.empty()) {
        auto upsert = TRY(prepare_mod_upsert(conn));
        for (std::size_t i = 0; i < p.mods.size(); ++i) TRY(write_mod(upsert, pid, static_cast<std::int64_t>(i), p.mods[i]));
    }

    // Replaced in full like the mods. A repeated pack that is ignored leaves a gap in the
    // ordinals, which the readers tolerate because they only sort by them.
    TRY(run_with(conn, "DELETE FROM profile_sync_packs WHERE profile_id = ?1", pid));
    for (std::size_t i = 0; i < p.sync_pack_ids.size(); ++i) {
        auto stmt = TRY(conn.prepare(kInsertSyncPack));
        TRY(stmt.bind(1, pid));
        TRY(stmt.bind(2, p.sync_pack_ids[i].to_string()));
        TRY(stmt.bind(3, static_cast<std::int64_t>(i)));
        TRY(stmt.run());
    }

    // Entries removed from the set in p must disappear from the table too, as a leftover row would
    // keep that mod disabled.
    TRY(run_with(conn, "DELETE FROM profile_disabled_tandel_mods WHERE profile_id = ?1", pid));
    for (const auto& id : p.disabled_tandel_mods_detailed) {
        auto stmt = TRY(conn.prepare(kInsertDisabled));
        TRY(bind_disabled(stmt, pid, id));
        TRY(stmt.run());
    }
    return {};
}

// Meant to be prepared once and handed to write_mod for each mod. The statement belongs to this
// connection and has to be gone before the connection is.
Result<Statement> prepare_mod_upsert(Connection& conn) { return conn.prepare(kUpsertMod); }

Result<void> write_mod(Statement& stmt, std::string_view profile_id, std::int64_t position, const Mod& m) {
    // The values that can fail to encode are built first, so such an error returns before the
    // shared statement is touched.
    const std::string source = TRY(json_of(m.source));
    const SourceColumns cols = source_lookup(m.source);
    const std::optional<std::string> game_versions = TRY(optional_json(m.game_versions));
    std::optional<std::string> loader;
    if (m.associated_loader) loader = TRY(tag_of(*m.associated_loader));
    const std::string forced = TRY(json_of(m.force_include_versions));
    const std::string extra = TRY(json_of(m.extra));

    // Needed because the statement is still stepped from the previous mod. A reset keeps the old
    // bindings, so all 18 parameters are bound each time, absent optionals included; a skipped one
    // would carry over the previous mod's value.
    TRY(stmt.reset());
    TRY(stmt.bind(1, profile_id));
    TRY(stmt.bind(2, m.id.to_string()));
    TRY(stmt.bind(3, position));
    TRY(stmt.bind(4, source));
    TRY(stmt.bind(5, cols.source_type));
    TRY(stmt.bind(6, cols.project_id));
    TRY(stmt.bind(7, cols.version_id));
    TRY(stmt.bind(8, cols.file_name));
    TRY(stmt.bind(9, flag_value(m.enabled)));
    TRY(stmt.bind(10, m.display_name));
    TRY(stmt.bind(11, m.version));
    TRY(stmt.bind(12, game_versions));
    TRY(stmt.bind(13, m.file_name_override));
    TRY(stmt.bind(14, loader));
    TRY(stmt.bind(15, m.modpack_origin));
    TRY(stmt.bind(16, flag_value(m.updates_enabled)));
    TRY(stmt.bind(17, forced));
    TRY(stmt.bind(18, extra));
    return stmt.run();
}

}  // namespace state::profile_store
