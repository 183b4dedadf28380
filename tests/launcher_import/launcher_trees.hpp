/*
 * Builds just enough of each launcher's on-disk layout for tests to read back. A test usually
 * makes a root under the temporary home, then adds instances to it: the JSON and cfg launchers get
 * one helper call per instance, while the two app.db builders take the whole profile list in one
 * call. Optional fields left empty become a missing key or component in the JSON files and NULL in
 * the database. The void helpers that use ASSERT macros return only from themselves on failure, so
 * the calling test keeps running unless it checks for fatal failures.
 */
#pragma once
// Other launchers' folders made by the tests: Prism Launcher / MultiMC, ATLauncher, CurseForge
// App and Modrinth App instances (the App's "app.db" in either schema), jars with chosen bytes,
// under a temporary folder that also serves as HOME and XDG_DATA_HOME.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/modrinth_app_schema.hpp"
#include "fakes/scoped_env.hpp"
#include "state/state_test_support.hpp"
#include "utils/hash_utils.hpp"
#include "utils/sqlite.hpp"

namespace launcher_trees {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Hashes the bytes in memory, so a test can work out the hash of a jar's content without reading
// the file back.
inline std::string sha1_of(const std::string& bytes) { return utils::hash_utils::calculate_sha1_from_bytes(bytes); }

inline void write(const fs::path& p, const std::string& text) { state_test::write_file(p, text); }

inline bool has_line(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}
// Counts lines, not occurrences: a line holding the part twice adds one. An empty part matches
// every line.
inline std::size_t count_lines(const std::vector<std::string>& lines, const std::string& part) {
    std::size_t n = 0;
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) ++n;
    return n;
}

// A temporary folder that is HOME and whose "data" is XDG_DATA_HOME while it lives.
struct UserHome {
    // Must stay the first member: the paths and the environment overrides below are initialised
    // from it in declaration order. Destruction runs in reverse, so the overrides go before the
    // folder does.
    state_test::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path data = dir.path() / "data";
    fakes::ScopedEnv home_env{"HOME", home.string()};
    fakes::ScopedEnv data_env{"XDG_DATA_HOME", data.string()};
    // Only the variable is set here; the constructor makes "home" and "data" but not this folder.
    fakes::ScopedEnv config_env{"XDG_CONFIG_HOME", (dir.path() / "config").string()};

    UserHome() {
        fs::create_directories(home);
        fs::create_directories(data);
    }
};

// ---- Prism Launcher / MultiMC ----

struct MmcInstance {
    std::string folder;
    std::string name;
    std::optional<std::string> game_version = "1.20.1";
    // The component uid and its version; nullopt gives an instance without a loader component.
    std::optional<std::pair<std::string, std::string>> loader = std::pair{"net.fabricmc.fabric-loader", "0.15.0"};
    std::string extra_cfg;  // more instance.cfg lines
};

// The cfg file's name is a parameter because it differs between the launchers sharing this layout.
// Its text is empty by default.
inline fs::path mmc_root(const fs::path& root, const std::string& cfg_file = "prismlauncher.cfg", const std::string& cfg = "") {
    write(root / cfg_file, cfg);
    fs::create_directories(root / "instances");
    return root;
}

// The instance's folder; its game folder is "<folder>/minecraft".
inline fs::path mmc_instance(const fs::path& root, const MmcInstance& i) {
    const fs::path dir = root / "instances" / i.folder;
    // The extra lines follow the name directly, so they belong to [General] unless they open a
    // section of their own.
    write(dir / "instance.cfg", "[General]\nname=" + i.name + "\n" + i.extra_cfg);
    // Starts as an explicit array so that an instance with neither game version nor loader writes
    // [] and not null.
    Json components = Json::array();
    if (i.game_version) components.push_back({{"uid", "net.minecraft"}, {"version", *i.game_version}});
    if (i.loader) components.push_back({{"uid", i.loader->first}, {"version", i.loader->second}});
    write(dir / "mmc-pack.json", Json{{"components", components}, {"formatVersion", 1}}.dump());
    fs::create_directories(dir / "minecraft");
    return dir;
}

// ---- ATLauncher ----

inline fs::path at_instance(const fs::path& root, const std::string& folder, const Json& instance) {
    // The JSON is written as given, so the test decides which fields are present.
    const fs::path dir = root / "instances" / folder;
    write(dir / "instance.json", instance.dump());
    return dir;
}

// ---- CurseForge App ----

inline fs::path cf_instance(const fs::path& root, const std::string& folder, const Json& manifest) {
    // Capital "Instances", unlike the lower-case folder of the other launchers; the difference
    // matters on a case-sensitive file system.
    const fs::path dir = root / "Instances" / folder;
    write(dir / "minecraftinstance.json", manifest.dump());
    return dir;
}

inline Json cf_addon(std::uint32_t project, std::uint32_t file, const std::string& file_name,
                     const std::string& url = "", const std::optional<std::string>& sha1 = std::nullopt) {
    Json installed = {{"id", file}, {"fileName", file_name}, {"displayName", file_name}, {"fileFingerprint", 42}};
    if (!url.empty()) installed["downloadUrl"] = url;
    // The sha1 is the entry with algo 1 and is placed second, after a dummy algo 2 entry. A reader
    // that takes the first hash without checking algo gets the text "md5".
    if (sha1) installed["hashes"] = Json::array({{{"value", "md5"}, {"algo", 2}}, {{"value", *sha1}, {"algo", 1}}});
    return {{"addonID", project}, {"installedFile", installed}};
}

// ---- Modrinth App ----

struct ModrinthProfile {
    // Names the folder under "profiles" and is also the key that modrinth_current matches its file
    // lists against.
    std::string path;
    std::optional<std::string> name;
    std::optional<std::string> game_version = "1.20.1";
    std::optional<std::string> loader = "fabric";
    std::optional<std::string> loader_version = "0.15.0";
    std::optional<std::string> icon_path;
    std::optional<std::int64_t> last_played;
    std::optional<std::string> linked_project;
    std::optional<std::string> linked_version;
    std::optional<std::string> overrides;  // JSON text of the launch overrides (current schema)
};

// Describes database rows only; no jar is written to disk for it. A test that needs the file
// itself must create it.
struct ModrinthFile {
    std::string file_name;
    std::optional<std::int64_t> enabled = 1;
    std::optional<std::string> sha1;
    std::optional<std::string> project;
    std::optional<std::string> version;
};

inline void sql(utils::sqlite::Connection& c, const std::string& text) {
    auto r = c.exec(text);
    ASSERT_TRUE(r) << r.error().message() << " in " << text;
}

// Makes an SQL literal: nullopt becomes a bare NULL, an empty string becomes '', and inner quotes
// are doubled, so it's turns into 'it''s'.
inline std::string q(const std::optional<std::string>& v) {
    if (!v) return "NULL";
    std::string out = "'";
    for (char c : *v) {
        if (c == '\'') out += "''";
        else out += c;
    }
    return out + "'";
}
inline std::string q(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "NULL"; }

// The App's root with "profiles/<path>" folders and an "app.db" in the current schema.
inline void modrinth_current(const fs::path& root, const std::vector<ModrinthProfile>& profiles,
                             const std::vector<std::pair<std::string, std::vector<ModrinthFile>>>& files = {}) {
    // Also creates the root, which must exist before SQLite can create app.db in it.
    fs::create_directories(root / "profiles");
    auto c = utils::sqlite::Connection::open(root / "app.db");
    ASSERT_TRUE(c) << c.error().message();
    sql(*c, kModrinthAppSchema);
    int set = 0;
    for (const auto& p : profiles) {
        fs::create_directories(root / "profiles" / p.path);
        ++set;
        // The counter ties the rows together: the first profile gets content set 1 and instance
        // "inst-1", whose last column points back to set 1.
        const std::string id = "inst-" + std::to_string(set);
        // These inserts name no columns, so the order of the values must follow the table
        // definitions in kModrinthAppSchema.
        sql(*c, "INSERT INTO instance_content_sets VALUES (" + std::to_string(set) + ", " + q(p.game_version) + ", " +
                    q(p.loader) + ", " + q(p.loader_version) + ");");
        sql(*c, "INSERT INTO instances VALUES ('" + id + "', " + q(std::optional<std::string>(p.path)) + ", " + q(p.name) +
                    ", " + q(p.icon_path) + ", " + q(p.last_played) + ", " + std::to_string(set) + ");");
        // Without a linked project no link row is written, even if linked_version is set.
        if (p.linked_project)
            sql(*c, "INSERT INTO instance_links VALUES ('" + id + "', 'modrinth_modpack', " + q(p.linked_project) + ", " +
                        q(p.linked_version) + ");");
        if (p.overrides) sql(*c, "INSERT INTO instance_launch_overrides VALUES ('" + id + "', " + q(p.overrides) + ");");
        for (const auto& [path, list] : files) {
            // Lists are matched by profile path. Several lists for one path are all added, and a
            // list whose path fits no profile is ignored.
            if (path != p.path) continue;
            for (const auto& f : list) {
                sql(*c, "INSERT INTO instance_files (instance_id, file_name, enabled, sha1, relative_path) VALUES ('" + id +
                            "', " + q(std::optional<std::string>(f.file_name)) + ", " + q(f.enabled) + ", " + q(f.sha1) +
                            ", 'mods/" + f.file_name + "');");
                // last_insert_rowid() is the instance_files row inserted just above on this
                // connection, so no other insert may come between the two. The entry is written
                // even when project and version are both NULL.
                sql(*c, "INSERT INTO instance_content_entries VALUES (last_insert_rowid(), " + q(f.project) + ", " +
                            q(f.version) + ");");
            }
        }
    }
}

// The same profiles in the legacy schema (one "profiles" table).
inline void modrinth_legacy(const fs::path& root, const std::vector<ModrinthProfile>& profiles) {
    fs::create_directories(root / "profiles");
    auto c = utils::sqlite::Connection::open(root / "app.db");
    ASSERT_TRUE(c) << c.error().message();
    // Plain CREATE TABLE fails if the table is already there, so call this once per root.
    sql(*c, "CREATE TABLE profiles (path TEXT, name TEXT, icon_path TEXT, game_version TEXT, mod_loader TEXT, "
            "mod_loader_version TEXT, linked_project_id TEXT, linked_version_id TEXT, last_played INTEGER, "
            "override_java_path TEXT, override_extra_launch_args TEXT);");
    for (const auto& p : profiles) {
        fs::create_directories(root / "profiles" / p.path);
        // Values follow the column order above. The two override columns are always NULL, and the
        // profile's overrides field is not used in this schema. Linked ids are stored
        // independently, so one may be NULL without the other.
        sql(*c, "INSERT INTO profiles VALUES (" + q(std::optional<std::string>(p.path)) + ", " + q(p.name) + ", " +
                    q(p.icon_path) + ", " + q(p.game_version) + ", " + q(p.loader) + ", " + q(p.loader_version) + ", " +
                    q(p.linked_project) + ", " + q(p.linked_version) + ", " + q(p.last_played) + ", NULL, NULL);");
    }
}

// A FIFO at the path (its folder made).
inline void make_fifo(const fs::path& p) {
    fs::create_directories(p.parent_path());
    // mkfifo fails if the path already exists. A plain blocking open of the FIFO for reading waits
    // until a writer appears, so code under test that opens it like a regular file would hang.
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

}  // namespace launcher_trees
