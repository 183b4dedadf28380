#include "state/migrations.hpp"

#include <array>

namespace state::migrations {
namespace {

// NOTE: each text below is checksummed into every database it was applied to.
// Do not edit, reformat or re-indent a released migration; add a new one instead.

constexpr std::string_view kInitCache = R"sql(-- Content cache: one row per cached item, so that writing one item writes one row,
-- never the whole store.
-- id and alias use the NOCASE collation so that lookups are case-insensitive for
-- ASCII letters and still use the keys' indexes.
-- data NULL is a negative entry (the platform was asked and the item does not exist);
-- that is a different state from a missing row (never asked).
-- expires is absolute (milliseconds since the Unix epoch). No reader filters on it in
-- SQL: expired rows must stay readable so that a caller can serve them stale; the
-- caller decides freshness.
CREATE TABLE cache (
    id         TEXT    NOT NULL COLLATE NOCASE,
    data_type  TEXT    NOT NULL,
    alias      TEXT    NULL     COLLATE NOCASE,
    data       TEXT    NULL,
    expires    INTEGER NOT NULL,
    PRIMARY KEY (id, data_type),
    UNIQUE (data_type, alias)
);

CREATE INDEX cache_expires_idx ON cache (data_type, expires);
)sql";

constexpr std::string_view kProfiles = R"sql(CREATE TABLE profiles (
    id                          TEXT PRIMARY KEY NOT NULL,
    name                        TEXT NOT NULL,
    path                        TEXT NOT NULL,
    game_version                TEXT NOT NULL,
    loader                      TEXT NOT NULL,
    loader_version              TEXT NULL,
    created                     INTEGER NOT NULL,
    last_played                 INTEGER NULL,
    state                       TEXT NOT NULL DEFAULT 'not_installed',
    selected_tandel_pack_id     TEXT NULL,
    source_standard_profile_id  TEXT NULL,
    group_name                  TEXT NULL,
    use_shared_minecraft_folder INTEGER NOT NULL DEFAULT 0,
    is_standard_version         INTEGER NOT NULL DEFAULT 0,
    description                 TEXT NULL,
    preferred_account_id        TEXT NULL,
    playtime_seconds            INTEGER NOT NULL DEFAULT 0,
    settings                    TEXT NOT NULL DEFAULT '{}',
    banner                      TEXT NULL,
    background                  TEXT NULL,
    tandel_information          TEXT NULL,
    modpack_info                TEXT NULL,
    extra                       TEXT NOT NULL DEFAULT '{}',
    updated_at                  INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX profiles_path_idx ON profiles (path);
CREATE INDEX profiles_group_idx ON profiles (group_name);
CREATE INDEX profiles_source_standard_idx ON profiles (source_standard_profile_id)
    WHERE source_standard_profile_id IS NOT NULL;

CREATE TABLE profile_mods (
    profile_id             TEXT NOT NULL,
    id                     TEXT NOT NULL,
    ordinal                INTEGER NOT NULL,
    source                 TEXT NOT NULL,
    source_type            TEXT NOT NULL,
    project_id             TEXT NULL,
    version_id             TEXT NULL,
    file_name              TEXT NULL,
    enabled                INTEGER NOT NULL DEFAULT 1,
    display_name           TEXT NULL,
    version                TEXT NULL,
    game_versions          TEXT NULL,
    file_name_override     TEXT NULL,
    associated_loader      TEXT NULL,
    modpack_origin         TEXT NULL,
    updates_enabled        INTEGER NOT NULL DEFAULT 1,
    force_include_versions TEXT NOT NULL DEFAULT '[]',
    extra                  TEXT NOT NULL DEFAULT '{}',
    PRIMARY KEY (profile_id, id),
    FOREIGN KEY (profile_id) REFERENCES profiles (id) ON DELETE CASCADE
);

CREATE INDEX profile_mods_profile_idx ON profile_mods (profile_id, ordinal);
CREATE INDEX profile_mods_project_idx ON profile_mods (source_type, project_id)
    WHERE project_id IS NOT NULL;

CREATE TABLE profile_disabled_tandel_mods (
    profile_id   TEXT NOT NULL,
    pack_id      TEXT NOT NULL,
    mod_id       TEXT NOT NULL,
    game_version TEXT NOT NULL,
    loader       TEXT NOT NULL,
    PRIMARY KEY (profile_id, pack_id, mod_id, game_version, loader),
    FOREIGN KEY (profile_id) REFERENCES profiles (id) ON DELETE CASCADE
);

CREATE TABLE app_meta (
    key   TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);

CREATE TABLE profiles_legacy_import (
    id          TEXT PRIMARY KEY NOT NULL,
    ordinal     INTEGER NOT NULL,
    raw         TEXT NOT NULL,
    parsed      INTEGER NOT NULL DEFAULT 1,
    parse_error TEXT NULL,
    imported_at INTEGER NOT NULL
);
)sql";

constexpr std::string_view kSyncPacks = R"sql(CREATE TABLE sync_packs (
    id          TEXT PRIMARY KEY,
    name        TEXT NOT NULL,
    description TEXT NULL,
    icon        TEXT NULL,
    enabled     INTEGER NOT NULL DEFAULT 1,
    sort_order  INTEGER NOT NULL DEFAULT 0,
    created     INTEGER NOT NULL,
    updated     INTEGER NOT NULL
);

CREATE TABLE sync_pack_targets (
    id            TEXT PRIMARY KEY,
    pack_id       TEXT NOT NULL,
    path          TEXT NOT NULL,
    enabled       INTEGER NOT NULL DEFAULT 1,
    kind          TEXT NOT NULL,
    external_path TEXT NULL,
    UNIQUE (pack_id, path)
);

CREATE INDEX sync_pack_targets_pack_idx ON sync_pack_targets (pack_id);

CREATE TABLE sync_pack_mods (
    pack_id           TEXT NOT NULL,
    mod_id            TEXT NOT NULL,
    data              TEXT NOT NULL,
    version_overrides TEXT NOT NULL DEFAULT '{}',
    icon_url          TEXT NULL,
    PRIMARY KEY (pack_id, mod_id)
);

CREATE TABLE sync_pack_mod_resolutions (
    pack_id      TEXT NOT NULL,
    project_key  TEXT NOT NULL,
    mc_version   TEXT NOT NULL,
    loader       TEXT NOT NULL,
    version_id   TEXT NOT NULL,
    version_name TEXT NULL,
    filename     TEXT NOT NULL,
    download_url TEXT NOT NULL,
    sha1         TEXT NULL,
    file_size    INTEGER NULL,
    resolved_at  INTEGER NOT NULL,
    PRIMARY KEY (pack_id, project_key, mc_version, loader)
);

CREATE INDEX sync_pack_mod_resolutions_pack_idx ON sync_pack_mod_resolutions (pack_id);

CREATE TABLE sync_pack_target_state (
    pack_id             TEXT NOT NULL,
    target_path         TEXT NOT NULL,
    last_sync           INTEGER NULL,
    content_sha1        TEXT NULL,
    last_source_profile TEXT NULL,
    PRIMARY KEY (pack_id, target_path)
);

CREATE TABLE sync_pack_adoptions (
    pack_id     TEXT NOT NULL,
    target_path TEXT NOT NULL,
    profile_id  TEXT NOT NULL,
    PRIMARY KEY (pack_id, target_path, profile_id)
);

CREATE TABLE profile_sync_packs (
    profile_id TEXT NOT NULL,
    pack_id    TEXT NOT NULL,
    ordinal    INTEGER NOT NULL,
    PRIMARY KEY (profile_id, pack_id),
    FOREIGN KEY (profile_id) REFERENCES profiles (id) ON DELETE CASCADE
);

CREATE INDEX profile_sync_packs_pack_idx ON profile_sync_packs (pack_id);
)sql";

constexpr std::string_view kLegalAcceptances = R"sql(CREATE TABLE legal_acceptances (
    slug        TEXT NOT NULL,
    locale      TEXT NOT NULL,
    version     INTEGER NOT NULL,
    accepted_at INTEGER NOT NULL,
    PRIMARY KEY (slug, locale)
);
)sql";

constexpr std::string_view kProfileSyncModExclusions = R"sql(CREATE TABLE profile_sync_mod_exclusions (
    profile_id TEXT NOT NULL,
    pack_id    TEXT NOT NULL,
    mod_key    TEXT NOT NULL,
    PRIMARY KEY (profile_id, pack_id, mod_key),
    FOREIGN KEY (profile_id) REFERENCES profiles (id) ON DELETE CASCADE
);
)sql";

constexpr std::array kMigrations = {
    Migration{1, "init cache", kInitCache},
    Migration{2, "profiles", kProfiles},
    Migration{3, "sync packs", kSyncPacks},
    Migration{4, "legal acceptances", kLegalAcceptances},
    Migration{5, "profile sync mod exclusions", kProfileSyncModExclusions},
};

}  // namespace

std::span<const Migration> embedded() { return kMigrations; }

}  // namespace state::migrations
