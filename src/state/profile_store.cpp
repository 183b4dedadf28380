/*
 * Turns SQLite rows into profile, mod and disabled-mod records, and converts single values to and
 * from the text and integers their columns hold. A row reader wraps the statement's current row,
 * takes each column by name with a check of its storage type, and then parses JSON, tags or UUIDs
 * out of the text. A missing column, a wrong storage type or an unreadable key fails the whole
 * row, while many other unreadable contents fall back to a default or to nothing. The readers do
 * not step the statement, so the caller must have put it on a row first. Lists kept in other
 * tables come back empty for the caller to fill.
 */
#include "state/profile_store.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <limits>

#include "error/try.hpp"
#include "tandel_logging/log.hpp"

namespace state::profile_store {

namespace {

constexpr const char* kLog = "state::profile_store";

using profile_state::ModSource;
using profile_state::Profile;

// The reader's own message of a JSON error (without the "JSON error: " display prefix).
std::string reader_message(const AppError& e) {
    // Only a ComponentError carries the bare message in its payload; other kinds of error fall
    // back to their full message.
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

// Wraps the text in a JSON string so that ids in columns pass through the same reader as ids
// inside JSON, and both accept the same spellings.
Result<utils::Uuid> parse_uuid_text(std::string_view text) {
    auto r = jr::from_value<utils::Uuid>(jr::Json(std::string(text)));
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
    return std::move(*r);
}

// Takes the stored word from the enum's JSON form, so a column and a JSON document spell it alike
// and tag_into can read it back. A value whose JSON form is not a string becomes an Err instead of
// being stored.
template <class E>
Result<std::string> enum_tag(E value) {
    const jr::Json v = jr::to_value(value);
    if (v.is_string()) return v.template get<std::string>();
    return Err(AppError::other("Expected a string tag, got " + jr::dump(v)));
}

// Used for error text only. The default stands for SQLITE_NULL, the one storage class not listed.
const char* storage_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

// Columns of the current row by name. A column that is missing from the query or holds a
// value of another storage type than the table declares makes the row unreadable.
class Row {
public:
    // Holds a reference, not a copy: the statement must outlive the Row, and stepping it changes
    // what the Row reads.
    explicit Row(const utils::sqlite::Statement& stmt) : stmt_(stmt) {}

    Result<std::string> text(std::string_view name) const {
        const int i = TRY(index(name));
        // The type has to be asked for before the value, because SQLite converts on reading: an
        // integer 5 fetched as text would come back as "5" with no error, and the type reported
        // after a conversion is undefined.
        const int type = sqlite3_column_type(stmt_.raw(), i);
        if (type != SQLITE_TEXT) return Err(wrong_type(name, "TEXT", type));
        return stmt_.column_text(i);
    }
    Result<std::optional<std::string>> optional_text(std::string_view name) const {
        const int i = TRY(index(name));
        const int type = sqlite3_column_type(stmt_.raw(), i);
        // NULL is a successful read with no value. A column absent from the query is still an Err,
        // through index().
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
    Result<std::optional<std::int64_t>> optional_integer(std::string_view name) const {
        const int i = TRY(index(name));
        const int type = sqlite3_column_type(stmt_.raw(), i);
        if (type == SQLITE_NULL) return std::optional<std::int64_t>();
        if (type != SQLITE_INTEGER) return Err(wrong_type(name, "INTEGER", type));
        return std::optional<std::int64_t>(stmt_.column_int64(i));
    }
    // Any non-zero integer counts as true; NULL is an Err, since integer() refuses it.
    Result<bool> flag(std::string_view name) const { return TRY(integer(name)) != 0; }

private:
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
    // The product is formed in 128 bits because it can pass the 64-bit range, which covers about
    // 292 years either side of zero. For example, 10'000'000'000 seconds make 10^19 nanoseconds,
    // above the limit of about 9.22 * 10^18, so the maximum is stored instead of a wrapped value.
    const __int128 total = static_cast<__int128>(instant.seconds) * 1'000'000'000 + instant.nanos;
    if (total > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (total < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(total);
}

utils::Instant nanos_into(std::int64_t nanos) {
    std::int64_t secs = nanos / 1'000'000'000;
    std::int64_t rem = nanos % 1'000'000'000;
    // Division truncates towards zero, but the nanosecond part is unsigned and must lie in 0 to
    // 999'999'999. So -1 gives 0 seconds and remainder -1, which becomes -1 seconds and
    // 999'999'999 nanoseconds.
    if (rem < 0) {
        secs -= 1;
        rem += 1'000'000'000;
    }
    return {secs, static_cast<std::uint32_t>(rem)};
}

Result<std::string> tag_of(ModLoader loader) { return enum_tag(loader); }
Result<std::string> tag_of(ProfileState state) { return enum_tag(state); }

// Gives no log line for an unknown word and leaves the choice to the caller: row_to_profile falls
// back to Vanilla, row_to_mod leaves the loader unset, row_to_disabled refuses the row.
std::optional<ModLoader> tag_into(std::string_view text) {
    auto r = jr::from_value<ModLoader>(jr::Json(std::string(text)));
    if (!r) return std::nullopt;
    return *r;
}

ExtraKeys json_into(std::string_view text, std::string_view label) {
    return read_stored<ExtraKeys>(text, label).value_or(ExtraKeys{});
}

// NULL and unreadable text both end as nullopt; only the unreadable one leaves a warning.
std::optional<profile_state::ProfileBanner> json_option(const std::optional<std::string>& text, std::string_view label) {
    if (!text) return std::nullopt;
    return read_stored<profile_state::ProfileBanner>(*text, label);
}

// A damaged optional id costs only that reference, not the row it stands in.
std::optional<utils::Uuid> parse_optional_uuid(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto r = parse_uuid_text(*text);
    if (!r) {
        LOG_WARN(kLog, "Ignoring unparseable uuid '{}': {}", *text, r.error().text());
        return std::nullopt;
    }
    return *r;
}

// Flattens a source into a kind word, up to two identifiers and a file name. Maven coordinates and
// the embedded name share the slot that holds the project id for Modrinth and CurseForge, so that
// slot means something only together with the kind word.
SourceColumns source_lookup(const ModSource& source) {
    return std::visit(
        [](const auto& s) -> SourceColumns {
            using S = std::decay_t<decltype(s)>;
            // The final else takes whatever is not named above it. A new source type with the same
            // three members would compile and be stored as "curse_forge", so it needs a branch of
            // its own before that.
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
    // All or nothing: one field that makes the JSON unreadable leaves every setting at its
    // default, and the profile itself still loads.
    auto data = read_stored<SettingsData>(text, "profile settings");
    if (!data) return out;
    out.java_path = std::move(data->java_path);
    out.use_custom_java_path = data->use_custom_java_path;
    out.use_overwrite_loader_version = data->use_overwrite_loader_version;
    out.overwrite_loader_version = std::move(data->overwrite_loader_version);
    out.overwrite_loader_versions = std::move(data->overwrite_loader_versions);
    // Memory is replaced only when the stored text has it; otherwise the default already in out
    // stays.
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
    const Row row(stmt);
    Profile p;

    const std::string id_text = TRY(row.text("id"));
    auto id = parse_uuid_text(id_text);
    if (!id) return Err(AppError::other(fmt::format("Invalid profile id '{}': {}", id_text, id.error().text())));
    p.id = *id;
    const std::string id_str = p.id.to_string();

    const std::string loader_text = TRY(row.text("loader"));
    const std::string state_text = TRY(row.text("state"));
    p.settings = read_settings_column(TRY(row.text("settings")));

    p.name = TRY(row.text("name"));
    p.path = TRY(row.text("path"));
    p.game_version = TRY(row.text("game_version"));

    // An unknown loader does not lose the profile. The returned record then says Vanilla, and the
    // stored word survives only in the warning.
    if (auto loader = tag_into(loader_text)) {
        p.loader = *loader;
    } else {
        LOG_WARN(kLog, "Unknown loader '{}' on profile {}", loader_text, id_str);
        p.loader = ModLoader::Vanilla;
    }

    p.loader_version = TRY(row.optional_text("loader_version"));
    p.created = nanos_into(TRY(row.integer("created")));
    if (auto last = TRY(row.optional_integer("last_played"))) p.last_played = nanos_into(*last);

    // The same policy as for the loader: an unknown state reads as NotInstalled, with a warning.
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
    // NULL leaves the field unset without a log line; unreadable text also leaves it unset, but
    // read_stored warns.
    if (auto text = TRY(row.optional_text("tandel_information")))
        p.tandel_information = read_stored<profile_state::TandelInformation>(*text, "tandel information");
    if (auto text = TRY(row.optional_text("modpack_info")))
        p.modpack_info = read_stored<profile_state::ModPackInfo>(*text, "modpack info");

    p.preferred_account_id = parse_optional_uuid(TRY(row.optional_text("preferred_account_id")));
    const std::int64_t playtime = TRY(row.integer("playtime_seconds"));
    // A plain cast would wrap a negative count to a huge one, -5 becoming 18446744073709551611, so
    // anything below zero reads as 0.
    p.playtime_seconds = playtime < 0 ? 0 : static_cast<std::uint64_t>(playtime);
    p.extra = json_into(TRY(row.text("extra")), "extra profile keys");

    // Filled by the loader from the other tables.
    p.mods.clear();
    p.sync_pack_ids.clear();
    p.disabled_tandel_mods_detailed.clear();
    return p;
}

// Returns the owning profile's id beside the mod, because the mod record has no place for it here
// and the caller needs it to attach the mod to its profile.
Result<std::pair<utils::Uuid, profile_state::Mod>> row_to_mod(const utils::sqlite::Statement& stmt) {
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

    // The source is required: unreadable JSON fails the row, whereas the other JSON columns of a
    // mod fall back to nothing or to an empty value.
    m.source = TRY(jr::from_text<ModSource>(TRY(row.text("source"))));

    if (auto loader = TRY(row.optional_text("associated_loader"))) m.associated_loader = tag_into(*loader);
    m.enabled = TRY(row.flag("enabled"));
    m.display_name = TRY(row.optional_text("display_name"));
    m.version = TRY(row.optional_text("version"));
    if (auto text = TRY(row.optional_text("game_versions")))
        m.game_versions = read_stored<std::vector<std::string>>(*text, "mod game versions");
    m.file_name_override = TRY(row.optional_text("file_name_override"));
    m.modpack_origin = TRY(row.optional_text("modpack_origin"));
    m.updates_enabled = TRY(row.flag("updates_enabled"));
    // The column must hold text, so NULL fails the row, but text that is not a list of strings
    // only yields an empty list and a warning.
    m.force_include_versions = read_stored<std::vector<std::string>>(TRY(row.text("force_include_versions")),
                                                                     "forced mod versions")
                                   .value_or(std::vector<std::string>{});
    m.extra = json_into(TRY(row.text("extra")), "extra mod keys");
    return std::pair{*profile_id, std::move(m)};
}

Result<std::pair<utils::Uuid, profile_state::TandelModIdentifier>> row_to_disabled(const utils::sqlite::Statement& stmt) {
    const Row row(stmt);

    const std::string profile_text = TRY(row.text("profile_id"));
    auto profile_id = parse_uuid_text(profile_text);
    if (!profile_id)
        return Err(AppError::other(fmt::format("Invalid profile id '{}': {}", profile_text, profile_id.error().text())));

    profile_state::TandelModIdentifier id;
    const std::string loader_text = TRY(row.text("loader"));
    auto loader = tag_into(loader_text);
    // The loader is part of the identifier. Putting another one in its place would mark a
    // different entry as disabled, so the row is refused.
    if (!loader) return Err(AppError::other(fmt::format("Unknown loader '{}' on a disabled tandel mod", loader_text)));
    id.loader = *loader;
    id.pack_id = TRY(row.text("pack_id"));
    id.mod_id = TRY(row.text("mod_id"));
    id.game_version = TRY(row.text("game_version"));
    return std::pair{*profile_id, std::move(id)};
}

}  // namespace state::profile_store
