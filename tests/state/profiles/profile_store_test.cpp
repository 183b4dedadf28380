/*
 * Tests the conversion between SQLite columns and profile values one row at a time, without a
 * ProfileStore object. The codec tests call the conversion functions directly; most others insert
 * a valid row with some columns replaced by SQL literals, step a SELECT * onto it and pass the
 * statement to a row reader. They tell three outcomes apart: a value that reads quietly, a bad
 * column that becomes a default with one warning, and a row that fails as a whole. The log
 * captured by the fixture lasts for the whole test, so loops that count warnings clear it first.
 */
#include "state/profiles/profile_store.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "state/db.hpp"
#include "state/state_test_support.hpp"

namespace {

using namespace state::profile_store;
using state::profile_state::ModSource;
using state::profile_state::Profile;
using state_test::ScopedCapture;
using state_test::TempDir;

constexpr const char* kProfileId = "6a1f0c3e-8d2b-4e5f-9a7c-1b2d3e4f5a6b";

// A real "app.db", migrated, with rows inserted by hand.
class ProfileRows : public ::testing::Test {
protected:
    void SetUp() override {
        auto pool = state::db::open(dir_ / "app.db", true);
        ASSERT_TRUE(pool) << pool.error();
        pool_ = *pool;
        conn_.emplace(pool_->acquire().value());
    }
    void TearDown() override {
        // The borrowed connection is given up before its pool is closed.
        conn_.reset();
        pool_->close();
    }

    utils::sqlite::Connection& conn() { return conn_->get(); }

    void exec(const std::string& sql) {
        auto r = conn().exec(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }

    // Inserts a profiles row: valid values, with the given columns replaced by SQL literals.
    void insert_profile(const std::map<std::string, std::string>& overrides = {}) {
        // Columns not listed here take the defaults of the table. An override is raw SQL, so a
        // text brings its own quotes ('forge') while NULL and 0 stand bare; it replaces a value or
        // adds a column.
        std::map<std::string, std::string> cols = {
            {"id", std::string("'") + kProfileId + "'"}, {"name", "'Survival'"}, {"path", "'survival'"},
            {"game_version", "'1.20.1'"}, {"loader", "'fabric'"}, {"created", "0"},
        };
        for (const auto& [k, v] : overrides) cols[k] = v;
        std::string names, values;
        // Both lists are built in one pass over the same map, so the n-th name and the n-th value
        // belong together.
        for (const auto& [k, v] : cols) {
            names += (names.empty() ? "" : ", ") + k;
            values += (values.empty() ? "" : ", ") + v;
        }
        exec("INSERT INTO profiles (" + names + ") VALUES (" + values + ")");
    }

    // The profile that kProfileId names is inserted first by each test that calls this. The kind
    // of source is stored twice, inside the JSON and in source_type, so an override of one leaves
    // the other as it is.
    void insert_mod(const std::map<std::string, std::string>& overrides = {}) {
        std::map<std::string, std::string> cols = {
            {"profile_id", std::string("'") + kProfileId + "'"},
            {"id", "'0c7e2a1b-3d4f-4a5b-8c6d-7e8f9a0b1c2d'"},
            {"ordinal", "0"},
            {"source", R"('{"type":"local","file_name":"a.jar"}')"},
            {"source_type", "'local'"},
        };
        for (const auto& [k, v] : overrides) cols[k] = v;
        std::string names, values;
        for (const auto& [k, v] : cols) {
            names += (names.empty() ? "" : ", ") + k;
            values += (values.empty() ? "" : ", ") + v;
        }
        exec("INSERT INTO profile_mods (" + names + ") VALUES (" + values + ")");
    }

    // Reads the first row with no filter or order, so a table should hold just the row under test;
    // callers delete earlier rows first. The reader runs while the statement is still on its row,
    // and its return type becomes that of read_one.
    template <class F>
    auto read_one(const std::string& table, F reader) {
        auto stmt = conn().prepare("SELECT * FROM " + table).value();
        EXPECT_TRUE(stmt.step().value());
        return reader(stmt);
    }

    // Emptying the table first keeps the fixed id from colliding with the row of an earlier call
    // and leaves read_one a single row.
    Result<Profile> profile_with(const std::map<std::string, std::string>& overrides) {
        exec("DELETE FROM profiles");
        insert_profile(overrides);
        return read_one("profiles", row_to_profile);
    }

    // Counts the warnings of the store's own log target; last_warning takes the newest warning
    // from whichever target.
    int warnings() const {
        int n = 0;
        for (const auto& l : (*log_).lines())
            if (l.level == tandel_logging::Level::Warn && l.target == "state::profile_store") ++n;
        return n;
    }
    std::string last_warning() const {
        std::string out;
        for (const auto& l : (*log_).lines())
            if (l.level == tandel_logging::Level::Warn) out = l.message;
        return out;
    }
    void clear_log() { (*log_).clear(); }

    TempDir dir_;
    state::db::PoolHandle pool_;
    std::optional<state::db::PooledConnection> conn_;
    mutable ScopedCapture log_;
};

TEST(ProfileCodecs, NanosecondTime) {
    EXPECT_EQ(utils::to_rfc3339(nanos_into(0)), "1970-01-01T00:00:00Z");
    // One nanosecond before the epoch is second -1 plus 999,999,999 nanoseconds: the split rounds
    // the seconds down, so that the nanosecond part does not go negative.
    EXPECT_EQ(utils::to_rfc3339(nanos_into(-1)), "1969-12-31T23:59:59.999999999Z");
    EXPECT_EQ(utils::to_rfc3339(nanos_into(std::numeric_limits<std::int64_t>::max())), "2262-04-11T23:47:16.854775807Z");
    EXPECT_EQ(utils::to_rfc3339(nanos_into(std::numeric_limits<std::int64_t>::min())), "1677-09-21T00:12:43.145224192Z");
    const auto y2300 = utils::parse_rfc3339("2300-01-01T00:00:00Z").value();
    const auto y1500 = utils::parse_rfc3339("1500-01-01T00:00:00Z").value();
    // A signed 64-bit count of nanoseconds reaches from 1677 to 2262. Instants outside it are held
    // at the nearer end instead of wrapping round.
    EXPECT_EQ(nanos_of(y2300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(nanos_of(y1500), std::numeric_limits<std::int64_t>::min());
    // The values include whole and broken seconds below zero, and both ends of the range. For the
    // lowest one, -9,223,372,037 seconds times 10^9 already lies below the 64-bit range and fits
    // again only once the 145,224,192 nanoseconds are added, so the order of the arithmetic
    // matters.
    for (std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-1'000'000'000}, std::int64_t{1'714'557'600'500'000'000},
                           std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})
        EXPECT_EQ(nanos_of(nanos_into(n)), n) << n;
}

TEST(ProfileCodecs, TagsJsonTextsAndSourceColumns) {
    EXPECT_EQ(tag_of(ModLoader::NeoForge).value(), "neoforge");
    EXPECT_EQ(tag_of(ProfileState::NotInstalled).value(), "not_installed");
    EXPECT_EQ(tag_into("forge"), ModLoader::Forge);
    // Tags are matched letter for letter and stand without JSON quotes, so "Forge" and a quoted
    // forge both give nothing.
    EXPECT_FALSE(tag_into("Forge"));
    EXPECT_FALSE(tag_into("\"forge\""));
    EXPECT_EQ(json_of(std::vector<std::string>{"1.21", "1.20.1"}).value(), R"(["1.21","1.20.1"])");
    EXPECT_EQ(json_of(state::profile_state::TandelInformation{}).value(),
              R"({"keep_local_assets":false,"is_experimental":false,"copy_initial_mc_data":true,"is_main_version":false})");

    struct Case {
        ModSource source;
        SourceColumns columns;
    };
    // The lookup columns hold the kind, up to two ids and the file name. Maven coordinates and an
    // embedded name go into the first id column; a Url source has a file name only if one was
    // given. The download address goes into none of them, nor does CurseForge's last number.
    const Case cases[] = {
        {{ModSource::Local{"a.jar"}}, {"local", std::nullopt, std::nullopt, "a.jar"}},
        {{ModSource::Url{"https://x/a.jar", std::nullopt}}, {"url", std::nullopt, std::nullopt, std::nullopt}},
        {{ModSource::Url{"https://x/a.jar", "b.jar"}}, {"url", std::nullopt, std::nullopt, "b.jar"}},
        {{ModSource::Maven{"net.x:y:1", "https://maven"}}, {"maven", "net.x:y:1", std::nullopt, std::nullopt}},
        {{ModSource::Embedded{"core"}}, {"embedded", "core", std::nullopt, std::nullopt}},
        {{ModSource::Modrinth{"P", "V", "m.jar", "u", {}}}, {"modrinth", "P", "V", "m.jar"}},
        {{ModSource::CurseForge{"123", "456", "c.jar", "u", {}, 7}}, {"curse_forge", "123", "456", "c.jar"}},
    };
    for (const auto& c : cases) EXPECT_EQ(source_lookup(c.source), c.columns) << c.columns.source_type;
}

TEST_F(ProfileRows, ValidRowReadsEveryColumn) {
    // Several values take an unusual but valid form: a UUID in braces, another without hyphens, 7
    // for a boolean, and a settings object with a key named unknown. They are accepted without a
    // warning.
    auto p = profile_with({{"loader", "'forge'"},
                           {"loader_version", "'47.2.0'"},
                           {"created", "1714557600500000000"},
                           {"last_played", "-1"},
                           {"state", "'running'"},
                           {"selected_tandel_pack_id", "'pack'"},
                           {"source_standard_profile_id", "'{22222222-2222-4222-8222-222222222222}'"},
                           {"group_name", "'Server'"},
                           {"use_shared_minecraft_folder", "7"},
                           {"is_standard_version", "0"},
                           {"description", "'d'"},
                           {"preferred_account_id", "'33333333333343338333333333333333'"},
                           {"playtime_seconds", "3600"},
                           {"settings", R"('{"memory":{"min":512,"max":1024},"fullscreen":true,"unknown":1}')"},
                           {"banner", R"('{"source":{"type":"relativeProfile","path":"icon.png"}}')"},
                           {"tandel_information", R"('{"is_main_version":true}')"},
                           {"modpack_info", R"('{"source":{"source":"curse_forge","project_id":1,"file_id":2}}')"},
                           {"extra", R"('{"b":1,"a":{"d":1,"c":2}}')"}});
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(warnings(), 0) << last_warning();
    EXPECT_EQ(p->id.to_string(), kProfileId);
    EXPECT_EQ(p->name, "Survival");
    EXPECT_EQ(p->loader, ModLoader::Forge);
    EXPECT_EQ(p->loader_version, "47.2.0");
    EXPECT_EQ(utils::to_rfc3339(p->created), "2024-05-01T10:00:00.500Z");
    EXPECT_EQ(utils::to_rfc3339(*p->last_played), "1969-12-31T23:59:59.999999999Z");
    EXPECT_EQ(p->state, ProfileState::Running);
    EXPECT_EQ(p->source_standard_profile_id->to_string(), "22222222-2222-4222-8222-222222222222");
    EXPECT_EQ(p->group, "Server");
    EXPECT_TRUE(p->use_shared_minecraft_folder);
    EXPECT_FALSE(p->is_standard_version);
    EXPECT_EQ(p->preferred_account_id->to_string(), "33333333-3333-4333-8333-333333333333");
    EXPECT_EQ(p->playtime_seconds, 3600u);
    EXPECT_EQ(p->settings.memory, (state::profile_state::MemorySettings{512, 1024}));
    EXPECT_TRUE(p->settings.fullscreen);
    EXPECT_TRUE(p->banner);
    EXPECT_FALSE(p->background);
    EXPECT_TRUE(p->tandel_information->is_main_version);
    // The JSON sets is_main_version alone, so this true comes from the default of the struct, the
    // same one json_of prints for an empty TandelInformation.
    EXPECT_TRUE(p->tandel_information->copy_initial_mc_data);
    EXPECT_FALSE(p->modpack_info->file_hash);
    EXPECT_EQ(json_of(p->extra).value(), R"({"a":{"c":2,"d":1},"b":1})");
    // Mods, packs and disabled entries live in tables of their own, so the reader of a profiles
    // row leaves them empty.
    EXPECT_TRUE(p->mods.empty() && p->sync_pack_ids.empty() && p->disabled_tandel_mods_detailed.empty());
}

TEST_F(ProfileRows, RepairableColumnsReadWithoutWarning) {
    const state::profile_state::ProfileSettings defaults;
    auto empty = profile_with({{"settings", "'{}'"}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->settings, defaults);
    // A null memory falls back to its default and spares the other keys, whereas a null
    // extra_game_args in the next test costs the whole settings object.
    auto null_memory = profile_with({{"settings", R"('{"memory":null,"fullscreen":true}')"}});
    ASSERT_TRUE(null_memory);
    EXPECT_EQ(null_memory->settings.memory, defaults.memory);
    EXPECT_TRUE(null_memory->settings.fullscreen);
    auto no_banner = profile_with({{"banner", "NULL"}, {"tandel_information", "NULL"}, {"modpack_info", "NULL"}});
    ASSERT_TRUE(no_banner);
    EXPECT_FALSE(no_banner->banner || no_banner->tandel_information || no_banner->modpack_info);
    // The field is unsigned, so -5 would turn into a huge number if it were converted as it
    // stands; it is raised to 0.
    auto negative = profile_with({{"playtime_seconds", "-5"}});
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->playtime_seconds, 0u);
    EXPECT_EQ(warnings(), 0) << last_warning();
}

TEST_F(ProfileRows, BadColumnsReadAsDefaultsWithOneWarningEach) {
    using state::profile_state::ProfileSettings;
    const ProfileSettings defaults;
    const std::string id = kProfileId;
    // The function repaired tells whether the damaged field has its fallback. The warning is
    // compared by its start, so the parser's own wording after that is free.
    struct Case {
        std::map<std::string, std::string> row;
        std::string warning_prefix;
        std::function<bool(const Profile&)> repaired;
    };
    // The size of the loss depends on the column. JSON columns fall back whole: one bad key in
    // settings costs the other settings too. A damaged optional value or UUID becomes empty.
    // Unknown loader texts turn into Vanilla and unknown states into NotInstalled; letter case
    // counts, so 'Forge' is as unknown as 'paper'.
    const Case cases[] = {
        {{{"settings", "'null'"}}, "Could not read the stored profile settings: invalid type: null, expected struct SettingsData",
         [&](const Profile& p) { return p.settings == defaults; }},
        {{{"settings", "'x'"}}, "Could not read the stored profile settings: expected value at line 1 column 1",
         [&](const Profile& p) { return p.settings == defaults; }},
        {{{"settings", "'[1]'"}}, "Could not read the stored profile settings: ",
         [&](const Profile& p) { return p.settings == defaults; }},
        {{{"settings", R"('{"extra_game_args":null}')"}}, "Could not read the stored profile settings: invalid type: null",
         [&](const Profile& p) { return p.settings == defaults; }},
        {{{"settings", R"('{"fullscreen":"yes"}')"}},
         "Could not read the stored profile settings: invalid type: string \"yes\", expected a boolean",
         [&](const Profile& p) { return p.settings == defaults; }},
        {{{"banner", "'{}'"}}, "Could not read the stored banner: missing field `source` at line 1 column 2",
         [](const Profile& p) { return !p.banner; }},
        {{{"background", "'[]'"}}, "Could not read the stored background: invalid length 0",
         [](const Profile& p) { return !p.background; }},
        {{{"tandel_information", "'nope'"}}, "Could not read the stored tandel information: ",
         [](const Profile& p) { return !p.tandel_information; }},
        {{{"modpack_info", R"('{"source":{"source":"modrinth"}}')"}}, "Could not read the stored modpack info: missing field",
         [](const Profile& p) { return !p.modpack_info; }},
        {{{"extra", "'[]'"}}, "Could not read the stored extra profile keys: invalid type: sequence, expected a map",
         [](const Profile& p) { return p.extra.empty(); }},
        {{{"extra", R"('{"a":1} x')"}}, "Could not read the stored extra profile keys: trailing characters",
         [](const Profile& p) { return p.extra.empty(); }},
        {{{"loader", "'Forge'"}}, "Unknown loader 'Forge' on profile " + id,
         [](const Profile& p) { return p.loader == ModLoader::Vanilla; }},
        {{{"loader", "'paper'"}}, "Unknown loader 'paper' on profile " + id,
         [](const Profile& p) { return p.loader == ModLoader::Vanilla; }},
        {{{"state", "'broken'"}}, "Unknown state 'broken' on profile " + id,
         [](const Profile& p) { return p.state == ProfileState::NotInstalled; }},
        {{{"preferred_account_id", "'abc'"}}, "Ignoring unparseable uuid 'abc': ",
         [](const Profile& p) { return !p.preferred_account_id; }},
        {{{"source_standard_profile_id", "'not-a-uuid'"}}, "Ignoring unparseable uuid 'not-a-uuid': ",
         [](const Profile& p) { return !p.source_standard_profile_id; }},
    };
    for (const auto& c : cases) {
        clear_log();
        auto p = profile_with(c.row);
        ASSERT_TRUE(p) << c.warning_prefix << ": " << p.error().message();
        EXPECT_EQ(warnings(), 1) << c.warning_prefix;
        EXPECT_EQ(last_warning().rfind(c.warning_prefix, 0), 0u) << last_warning();
        EXPECT_TRUE(c.repaired(*p)) << c.warning_prefix;
        EXPECT_EQ(p->name, "Survival");  // the rest of the profile still loads
    }
}

TEST_F(ProfileRows, UnreadableRowsFailWithTheirTexts) {
    // load_all keys its profiles by id, so a bad one has no fallback and fails the row, unlike the
    // bad UUIDs of optional columns, which are dropped.
    auto bad_id = profile_with({{"id", "'nope'"}});
    ASSERT_FALSE(bad_id);
    EXPECT_EQ(bad_id.error().kind(), ErrorKind::Other);
    EXPECT_EQ(bad_id.error().text().rfind("Invalid profile id 'nope': ", 0), 0u) << bad_id.error().text();

    // A value of another storage type than the table declares makes the row unreadable.
    auto text_time = profile_with({{"created", "'yesterday'"}});
    // 'yesterday' is no number, so SQLite keeps it as TEXT in the INTEGER column and the reader
    // reports the type.
    ASSERT_FALSE(text_time);
    EXPECT_EQ(text_time.error().message(), "Database error: Column 'created' holds TEXT where INTEGER is expected");

    exec("DELETE FROM profiles");
    insert_profile();
    // A mod without a readable source is an error, not a default: the JSON is well formed but
    // lacks file_name, noticed at its closing brace, the 16th character.
    insert_mod({{"source", R"('{"type":"local"}')"}});
    auto bad_source = read_one("profile_mods", row_to_mod);
    ASSERT_FALSE(bad_source);
    EXPECT_EQ(bad_source.error().kind(), ErrorKind::Json);
    EXPECT_EQ(bad_source.error().message(), "JSON error: missing field `file_name` at line 1 column 16");

    exec("DELETE FROM profile_mods");
    insert_mod({{"id", "'mod-1'"}});
    auto bad_mod_id = read_one("profile_mods", row_to_mod);
    ASSERT_FALSE(bad_mod_id);
    EXPECT_EQ(bad_mod_id.error().text().rfind("Invalid mod id 'mod-1': ", 0), 0u);

    // The loader is part of what identifies a disabled mod, so an unknown one fails the row. A
    // profile would fall back to Vanilla here, and a mod's associated_loader to none.
    exec("INSERT INTO profile_disabled_tandel_mods (profile_id, pack_id, mod_id, game_version, loader) "
         "VALUES ('" + std::string(kProfileId) + "', 'p', 'm', '1.21', 'Forge')");
    auto bad_loader = read_one("profile_disabled_tandel_mods", row_to_disabled);
    ASSERT_FALSE(bad_loader);
    EXPECT_EQ(bad_loader.error().message(), "Other error: Unknown loader 'Forge' on a disabled tandel mod");

    // A query that lacks a column cannot be read.
    auto stmt = conn().prepare("SELECT id, name FROM profiles").value();
    ASSERT_TRUE(stmt.step().value());
    EXPECT_FALSE(row_to_profile(stmt));
    // The readers return these failures without logging. The "Skipping an unreadable" warnings
    // come with load_all.
    EXPECT_EQ(warnings(), 0);
}

TEST_F(ProfileRows, ModAndDisabledRows) {
    insert_profile();
    insert_mod({{"enabled", "0"},
                {"display_name", "'Sodium'"},
                {"associated_loader", "'unknown'"},
                {"game_versions", R"('["1.20.1"]')"},
                {"updates_enabled", "0"},
                {"force_include_versions", R"('["1.21"]')"},
                {"extra", R"('{"z":1,"a":[true]}')"}});
    auto m = read_one("profile_mods", row_to_mod);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(warnings(), 0);
    EXPECT_EQ(m->first.to_string(), kProfileId);
    EXPECT_EQ(m->second.id.to_string(), "0c7e2a1b-3d4f-4a5b-8c6d-7e8f9a0b1c2d");
    EXPECT_EQ(m->second.source, (ModSource{ModSource::Local{"a.jar"}}));
    EXPECT_FALSE(m->second.enabled);
    EXPECT_FALSE(m->second.associated_loader);  // unknown text: none, no warning
    EXPECT_EQ(m->second.game_versions, std::vector<std::string>{"1.20.1"});
    EXPECT_FALSE(m->second.updates_enabled);
    EXPECT_TRUE(m->second.targets_game_version("1.21"));
    EXPECT_EQ(json_of(m->second.extra).value(), R"({"a":[true],"z":1})");

    struct Case {
        std::map<std::string, std::string> row;
        std::string warning_prefix;
    };
    // Damage in these columns empties the column and the row still loads, while a bad id or source
    // fails the whole mod.
    const Case cases[] = {
        {{{"game_versions", "'not json'"}}, "Could not read the stored mod game versions: "},
        {{{"game_versions", R"('[1]')"}}, "Could not read the stored mod game versions: invalid type: integer `1`"},
        {{{"force_include_versions", "''"}}, "Could not read the stored forced mod versions: "},
        {{{"extra", "'null'"}}, "Could not read the stored extra mod keys: "},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM profile_mods");
        clear_log();
        insert_mod(c.row);
        auto r = read_one("profile_mods", row_to_mod);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(warnings(), 1) << c.warning_prefix;
        EXPECT_EQ(last_warning().rfind(c.warning_prefix, 0), 0u) << last_warning();
        EXPECT_FALSE(r->second.game_versions);
        EXPECT_TRUE(r->second.force_include_versions.empty());
        EXPECT_TRUE(r->second.extra.empty());
    }

    exec("INSERT INTO profile_disabled_tandel_mods (profile_id, pack_id, mod_id, game_version, loader) "
         "VALUES ('" + std::string(kProfileId) + "', 'p', 'm', '1.21', 'neoforge')");
    auto d = read_one("profile_disabled_tandel_mods", row_to_disabled);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->second, (state::profile_state::TandelModIdentifier{"p", "m", "1.21", ModLoader::NeoForge}));
}

TEST_F(ProfileRows, FarFutureInstantIsStoredClamped) {
    auto stmt = conn()
                    .prepare("INSERT INTO profiles (id, name, path, game_version, loader, created) "
                             "VALUES (?1, 'A', 'a', '1.21', 'vanilla', ?2)")
                    .value();
    ASSERT_TRUE(stmt.bind(1, kProfileId));
    // nanos_of lowers the instant to the largest 64-bit value before it reaches the statement, so
    // the column does not receive a wrapped, negative time.
    ASSERT_TRUE(stmt.bind(2, nanos_of(utils::parse_rfc3339("2300-06-01T00:00:00Z").value())));
    ASSERT_TRUE(stmt.run());
    EXPECT_EQ(conn().query_int64("SELECT created FROM profiles").value(), std::numeric_limits<std::int64_t>::max());
    auto p = read_one("profiles", row_to_profile);
    ASSERT_TRUE(p);
    // The clamping is not undone on reading: June 2300 comes back as the last instant the column
    // can hold.
    EXPECT_EQ(utils::to_rfc3339(p->created), "2262-04-11T23:47:16.854775807Z");
}

}  // namespace
