/*
 * Reads Modrinth App profiles from the SQLite database app.db and matches them to the folders
 * under "profiles" by folder name. The database is opened read-only and asked with the current
 * schema first, then with the legacy one; both queries give the same column names, so one reader
 * serves both. Listing carries on without the database and marks each folder as unsupported,
 * whereas reading a single instance fails. The installed mods are read over a second connection,
 * and a failure there costs only the mod list.
 */
#include "state/launcher_import/adapters/modrinth_app.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "error/try.hpp"
#include "state/launcher_import/icon.hpp"
#include "state/launcher_import/loader_map.hpp"
#include "state/launcher_import/scan.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/import_safety_checks.hpp"
#include "utils/sqlite.hpp"
#include "utils/string_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import::adapters {

namespace fs = std::filesystem;
using utils::sqlite::Connection;
using utils::sqlite::Statement;

namespace {

constexpr std::string_view T = "launcher_import::adapters::modrinth_app";

// The LEFT JOINs keep an instance that has no content set, link or overrides; its columns are then
// NULL. The link_kind test sits in the ON clause for the same reason, since in a WHERE clause it
// would remove every instance not linked to a modpack.
constexpr std::string_view kCurrentQuery =
    "SELECT i.id AS instance_id, i.path AS path, i.name AS name, i.icon_path AS icon_path, i.last_played AS "
    "last_played, cs.game_version AS game_version, cs.loader AS mod_loader, cs.loader_version AS mod_loader_version, "
    "l.modrinth_project_id AS linked_project_id, l.modrinth_version_id AS linked_version_id, "
    "json_extract(json(o.overrides), '$.java_path') AS override_java_path, json_extract(json(o.overrides), "
    "'$.extra_launch_args') AS override_extra_launch_args FROM instances i LEFT JOIN instance_content_sets cs ON "
    "cs.id = i.applied_content_set_id LEFT JOIN instance_links l ON l.instance_id = i.id AND l.link_kind = "
    "'modrinth_modpack' LEFT JOIN instance_launch_overrides o ON o.instance_id = i.id";

// Older databases keep everything in one table. The NULL instance_id keeps the columns equal to
// the current query and makes read_instance skip the file index.
constexpr std::string_view kLegacyQuery =
    "SELECT NULL AS instance_id, path, name, icon_path, game_version, mod_loader, mod_loader_version, "
    "linked_project_id, linked_version_id, last_played, override_java_path, override_extra_launch_args FROM profiles";

// Only files under "mods/" that are not flagged missing. The LEFT JOIN keeps a file without a
// content entry, which then has no project or version id.
constexpr std::string_view kFilesQuery =
    "SELECT f.file_name AS file_name, f.enabled AS enabled, f.sha1 AS sha1, e.project_id AS project_id, e.version_id "
    "AS version_id FROM instance_files f LEFT JOIN instance_content_entries e ON e.file_id = f.id WHERE "
    "f.instance_id = ? AND f.relative_path LIKE 'mods/%' AND f.missing = 0";

// Values up to this count as seconds, larger ones as milliseconds.
constexpr std::int64_t kSecondsUpTo = 10'000'000'000;

// The column's bytes; none when the query has no such column or its value is not text.
std::optional<std::string> bytes_at(const Statement& st, const char* column) {
    const auto index = st.column_index(column);
    // The type is tested before the value is read, because SQLite would otherwise convert a number
    // to text.
    if (!index || sqlite3_column_type(st.raw(), *index) != SQLITE_TEXT) return std::nullopt;
    return st.column_text(*index);
}

// The column's text: the database may hold any bytes, what is not UTF-8 becomes U+FFFD.
std::optional<std::string> text_at(const Statement& st, const char* column) {
    auto bytes = bytes_at(st, column);
    if (bytes && !utils::is_valid_utf8(*bytes)) return utils::utf8_lossy(*bytes);
    return bytes;
}

// A value of another type gives nothing, where SQLite's own conversion would turn non-numeric text
// into 0.
std::optional<std::int64_t> integer_at(const Statement& st, const char* column) {
    const auto index = st.column_index(column);
    if (!index || sqlite3_column_type(st.raw(), *index) != SQLITE_INTEGER) return std::nullopt;
    return st.column_int64(*index);
}

bool blank(const std::optional<std::string>& text) { return !text || utils::trim_space(*text).empty(); }

// The App's database, read-only; Other "Cannot open Modrinth App database: <error>".
Result<Connection> open(const fs::path& root) {
    const fs::path db = root / "app.db";
    auto refuse = [](const std::string& why) {
        return Err(AppError::other(fmt::format("Cannot open Modrinth App database: {}", why)));
    };
    // Opening a FIFO would wait for a writer; only a regular file itself is opened.
    struct stat st {};
    // lstat looks at the entry itself and does not follow it, so a symbolic link is refused by the
    // next test as well.
    if (::lstat(db.c_str(), &st) != 0) return refuse(utils::file_utils::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return refuse(fmt::format("{}: not a regular file", utils::path_text(db)));
    auto conn = Connection::open(db, Connection::Mode::ReadOnlyNoLink);
    if (!conn) return refuse(conn.error().message());
    return std::move(*conn);
}

// Reads columns by name, so it fits both queries. An error while stepping discards the rows read
// so far, which lets the caller try the other schema from a clean start.
Result<std::vector<ModrinthProfileRow>> read_rows(Statement& st) {
    std::vector<ModrinthProfileRow> out;
    while (TRY(st.step())) {
        ModrinthProfileRow row;
        auto path = bytes_at(st, "path");  // a folder name, compared as the bytes it is
        auto name = text_at(st, "name");
        // Without a path the row cannot be matched to a folder, and without a name it has no
        // title. Its folder is later treated as having no row.
        if (!path || !name) continue;
        row.path = std::move(*path);
        row.name = std::move(*name);
        row.instance_id = text_at(st, "instance_id");
        row.icon_path = text_at(st, "icon_path");
        row.game_version = text_at(st, "game_version");
        row.mod_loader = text_at(st, "mod_loader");
        row.mod_loader_version = text_at(st, "mod_loader_version");
        row.linked_project_id = text_at(st, "linked_project_id");
        row.linked_version_id = text_at(st, "linked_version_id");
        row.last_played = integer_at(st, "last_played");
        row.override_java_path = text_at(st, "override_java_path");
        // The arguments arrive as JSON array text, such as ["-Xmx2G"]. Text that does not parse
        // leaves them unset and keeps the row.
        if (auto args = text_at(st, "override_extra_launch_args"))
            if (auto list = jr::from_text<std::vector<std::string>>(*args)) row.override_extra_launch_args = std::move(*list);
        out.push_back(std::move(row));
    }
    return out;
}

// Finds the row whose path equals the last component of the folder, byte for byte. The pointer
// leads into rows, so the vector must outlive it unchanged. A folder path ending in a slash has an
// empty last component, so pass it without one.
const ModrinthProfileRow* row_for(const std::vector<ModrinthProfileRow>& rows, const fs::path& folder) {
    const std::string name = folder.filename().native();
    for (const auto& row : rows)
        if (row.path == name) return &row;
    return nullptr;
}

// For a folder the database does not know: its name is all there is, so it is listed but marked
// unsupported for want of a game version.
ExternalInstanceRef reference_without_db(const LauncherRoot& root, const fs::path& folder) {
    auto ref = ExternalInstanceRef::make(root, folder, folder_name(folder));
    ref.mark_unsupported(UnsupportedReason::NoGameVersion);
    return ref;
}

ExternalInstanceRef reference_from(const LauncherRoot& root, const fs::path& folder, const ModrinthProfileRow& row) {
    auto ref = ExternalInstanceRef::make(root, folder, row.name);
    // A blank version is left unset, so the test further down catches it just like a NULL one.
    if (!blank(row.game_version)) ref.gameVersion = row.game_version;
    if (row.last_played) ref.lastPlayed = modrinth_last_played(*row.last_played);
    if (auto loader = loader_from_name(row.mod_loader.value_or(""))) {
        ref.set_loader(*loader, row.mod_loader_version);
    } else {
        // A NULL loader is recorded here as an empty name.
        ref.mark_unknown_loader(row.mod_loader.value_or(""));
    }
    if (!ref.gameVersion) ref.mark_unsupported(UnsupportedReason::NoGameVersion);
    return ref;
}

// Collects the places where the row's icon may lie and leaves the choice to first_icon, with the
// App's folder as the permitted root.
std::optional<IconRef> icon_for(const fs::path& root, const ModrinthProfileRow& row) {
    if (blank(row.icon_path)) return std::nullopt;
    const std::string& icon = *row.icon_path;
    std::vector<fs::path> candidates;
    if (icon.starts_with('/')) {
        // An absolute path counts only inside the App's folder; otherwise the candidate list stays
        // empty.
        if (starts_with_components(fs::path(icon), root)) candidates.emplace_back(icon);
    } else {
        // A relative icon gives twelve candidates: in each of the two folders the name as it
        // stands, then with five extensions. The extension is appended, not exchanged, so "a.b" is
        // tried as "a.b.png".
        for (const char* folder : {"icons", "caches/icons"}) {
            const fs::path base = root / folder / icon;
            candidates.push_back(base);
            for (const char* ext : {"png", "jpg", "jpeg", "webp", "gif"}) candidates.push_back(base.string() + "." + ext);
        }
    }
    return first_icon(candidates, {root});
}

// The mods the App has on record for one instance. It opens its own connection, as the one used by
// rows is closed by then, and answers a failure with an empty list.
std::vector<DeclaredMod> declared_mods(const fs::path& root, const std::string& instance_id) {
    auto conn = open(root);
    if (!conn) return {};
    std::vector<DeclaredMod> out;
    // The lambda returns a Result so that TRY can leave it early; each database error then reaches
    // the single handler below.
    auto run = [&]() -> Result<void> {
        auto st = TRY(conn->prepare(kFilesQuery));
        // SQLite counts parameters from 1. Binding the id keeps its text out of the SQL.
        TRY(st.bind(1, instance_id));
        while (TRY(st.step())) {
            auto file_name = text_at(st, "file_name");
            if (!file_name || utils::import_safety::check_content_file_name(*file_name)) continue;
            DeclaredMod mod;
            mod.file_name = std::move(*file_name);
            const auto enabled = integer_at(st, "enabled");
            // Only a stored 0 disables the mod; NULL or a value that is not an integer counts as
            // enabled.
            mod.enabled = !enabled || *enabled != 0;
            if (auto sha1 = text_at(st, "sha1"); !blank(sha1)) mod.sha1 = std::move(sha1);
            auto project = text_at(st, "project_id");
            auto version = text_at(st, "version_id");
            // A project id without a version id, or the reverse, does not identify a file, so both
            // are needed.
            if (project && version) mod.modrinth = std::pair{std::move(*project), std::move(*version)};
            out.push_back(std::move(mod));
        }
        return {};
    };
    if (auto done = run(); !done) {
        LOG_DEBUG(T, "Modrinth App has no file index for '{}': {}", instance_id, done.error().message());
        // An error midway also drops the mods gathered so far: the list is complete or empty.
        return {};
    }
    return out;
}

}  // namespace

std::optional<utils::Instant> modrinth_last_played(std::int64_t value) {
    // Zero and negative values mean that no time is known.
    if (value <= 0) return std::nullopt;
    // Tells the unit by size: 1700000000 is below the limit and read as seconds, 1700000000000 is
    // above it and read as milliseconds, and both give the same instant.
    return value <= kSecondsUpTo ? instant_from_seconds(value) : instant_from_millis(value);
}

Result<std::vector<ModrinthProfileRow>> ModrinthAppAdapter::rows(const fs::path& root) {
    auto conn = TRY(open(root));
    // Called on the spot, so that a failure, such as a table that does not exist, is held in
    // current and does not leave rows.
    auto current = [&]() -> Result<std::vector<ModrinthProfileRow>> {
        auto st = TRY(conn.prepare(kCurrentQuery));
        return read_rows(st);
    }();
    // Success without rows is still success: the legacy query runs only after an error.
    if (current) return current;
    LOG_DEBUG(T, "Modrinth App has no current schema ({}), trying legacy", current.error().message());
    auto legacy = [&]() -> Result<std::vector<ModrinthProfileRow>> {
        auto st = TRY(conn.prepare(kLegacyQuery));
        return read_rows(st);
    }();
    // The returned error carries only the legacy failure; the first one is in the debug log.
    if (!legacy)
        return Err(AppError::other(fmt::format("Cannot read Modrinth App profiles: {}", legacy.error().message())));
    return legacy;
}

std::vector<fs::path> ModrinthAppAdapter::candidate_roots() const {
    std::vector<fs::path> out;
    if (folders_.data) {
        out.push_back(*folders_.data / "ModrinthApp");
        out.push_back(*folders_.data / "com.modrinth.theseus");
    }
    if (folders_.home) {
        out.push_back(*folders_.home / ".var" / "app" / "com.modrinth.ModrinthApp" / "data" / "ModrinthApp");
        out.push_back(*folders_.home / ".local" / "share" / "ModrinthApp");
    }
    return out;
}

// Only the profiles folder is required. app.db is not looked at, so a root with an unreadable
// database is still accepted and can be listed.
std::optional<LauncherRoot> ModrinthAppAdapter::probe(const fs::path& folder) const {
    if (!is_dir(folder / "profiles")) return std::nullopt;
    return LauncherRoot{folder, folder / "profiles", kind()};
}

Result<std::vector<ExternalInstanceRef>> ModrinthAppAdapter::list_instances(const LauncherRoot& root) const {
    // A missing folder is reported as an error, so it is not mistaken for an App without
    // instances.
    if (!path_exists(root.instances_dir))
        return Err(AppError::other(
            fmt::format("Modrinth App has no profiles folder at {}", utils::path_text(root.instances_dir))));
    std::vector<ModrinthProfileRow> found;
    // On failure found stays empty, so each folder below takes the branch without a row.
    if (auto all = rows(root.root)) found = std::move(*all);
    else LOG_WARN(T, "Falling back to folder listing for Modrinth App: {}", all.error().message());
    std::vector<ExternalInstanceRef> out;
    // The folders on disk lead, not the rows: a row whose folder is gone does not appear.
    for (const auto& folder : all_dirs(root.instances_dir)) {
        if (const auto* row = row_for(found, folder)) {
            auto ref = reference_from(root, folder, *row);
            if (auto icon = icon_for(root.root, *row)) ref.iconPath = icon->file_path();
            out.push_back(std::move(ref));
        } else {
            LOG_DEBUG(T, "Modrinth profile '{}' has no database row", folder_name(folder));
            out.push_back(reference_without_db(root, folder));
        }
    }
    return out;
}

// Uses the same folder walk as list_instances, which adds one entry per folder, so the count
// agrees without opening the database.
std::uint64_t ModrinthAppAdapter::count_instances(const LauncherRoot& root) const {
    return all_dirs(root.instances_dir).size();
}

Result<ExternalInstance> ModrinthAppAdapter::read_instance(const LauncherRoot& root, const fs::path& instance_dir) const {
    // Here a database failure is returned to the caller, unlike in list_instances. The rows must
    // stay alive until the end, since row points into them.
    const auto all = TRY(rows(root.root));
    ExternalInstance out;
    out.game_dir = instance_dir;
    const auto* row = row_for(all, instance_dir);
    // A folder without a row is no error: the result holds the unsupported reference and the game
    // folder, and nothing else.
    if (!row) {
        out.instance = reference_without_db(root, instance_dir);
        return out;
    }
    out.instance = reference_from(root, instance_dir, *row);
    if (!blank(row->linked_project_id))
        out.managed_pack = ManagedPackRef{ManagedPackRef::Modrinth{*row->linked_project_id, row->linked_version_id}};
    // Rows from the legacy schema have no instance id, so their mod list stays empty.
    if (row->instance_id) out.declared_mods = declared_mods(root.root, *row->instance_id);
    out.icon = icon_for(root.root, *row);
    // A blank path counts as no override.
    if (!blank(row->override_java_path)) out.java_path = row->override_java_path;
    if (row->override_extra_launch_args) out.launch_args = *row->override_extra_launch_args;
    return out;
}

}  // namespace state::launcher_import::adapters
