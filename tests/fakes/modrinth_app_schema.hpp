#pragma once

// The tables of the Modrinth App's "app.db" that the import reads, in its current schema, for
// the fixtures and the fuzz target that write such a database.
inline constexpr const char* kModrinthAppSchema =
    "CREATE TABLE instances (id TEXT PRIMARY KEY, path TEXT, name TEXT, icon_path TEXT, last_played INTEGER, "
    "applied_content_set_id INTEGER);"
    "CREATE TABLE instance_content_sets (id INTEGER PRIMARY KEY, game_version TEXT, loader TEXT, loader_version TEXT);"
    "CREATE TABLE instance_links (instance_id TEXT, link_kind TEXT, modrinth_project_id TEXT, modrinth_version_id TEXT);"
    "CREATE TABLE instance_launch_overrides (instance_id TEXT, overrides TEXT);"
    "CREATE TABLE instance_files (id INTEGER PRIMARY KEY, instance_id TEXT, file_name TEXT, enabled INTEGER, sha1 TEXT, "
    "relative_path TEXT, missing INTEGER DEFAULT 0);"
    "CREATE TABLE instance_content_entries (file_id INTEGER, project_id TEXT, version_id TEXT);";
