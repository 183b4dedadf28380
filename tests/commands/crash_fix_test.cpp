// Crash fixes on a whole launcher in a temporary root: a real "app.db" with sync pack rows,
// fake Modrinth on 127.0.0.1, captured events; the record's JSON form, the matching rule and
// the version pickers.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/crash_fix_command.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "fakes/recording_sink.hpp"
#include "launcher_fixture.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/state_test_support.hpp"
#include "sync/profile_mods.hpp"
#include "utils/endpoints.hpp"
#include "utils/sqlite.hpp"
#include "utils/mod_cache.hpp"

namespace {

namespace cf = commands::crash_fix_command;
namespace mr = integrations::modrinth;
namespace um = integrations::unified_mod;
using cf::AppliedFix;
using state::profile_state::Mod;
using state::profile_state::ModLoader;
using state::profile_state::ModSource;
using state::profile_state::Profile;
using sync_packs::profile_mods::ProfileSyncPackMod;

// A Modrinth version of `project` for `game`, published at `date`.
mr::ModrinthVersion crash_version(const std::string& id, const std::string& project, const std::string& number,
                                  const std::string& date, const std::string& game = "1.20.1") {
    // The third argument is forty copies of the last character of the id, so "s1" gives forty
    // times "1". Tests can then tell versions apart by id, number, date and game version, while
    // the loader stays Fabric for every version built here.
    auto v = fakes::FakeModrinth::version(id, project, std::string(40, id.back()), {"fabric"}, {game});
    v.version_number = number;
    v.date_published = date;
    // The name joins project and number, so "PS" with "0.5.1" becomes "PS-0.5.1.jar". It holds
    // neither "sodium" nor "lithium", which leaves the display name or the project id to match
    // those targets. front() needs the fake version to come with at least one file.
    v.files.front().filename = project + "-" + number + ".jar";
    return v;
}
// A version-move record keeps the earlier version in the unified form, so expected records are
// built through the same conversion as the real type offers.
um::UnifiedVersion unified_of(const mr::ModrinthVersion& v) { return um::UnifiedVersion::from(v); }

// Builds a profile entry that already sits on version `v`: project, version id, file name, URL and
// SHA-1 all come from the first file of `v`, which must exist. The URL matters later, because a
// revert checks the download address held in the record.
Mod crash_mod(const std::string& name, const mr::ModrinthVersion& v, bool enabled = true) {
    Mod m;
    m.display_name = name;
    m.enabled = enabled;
    const auto& f = v.files.front();
    m.source.value = ModSource::Modrinth{v.project_id, v.id, f.filename, f.url, f.hashes.sha1};
    // As a switch to a platform version leaves an entry, so a revert gives back the same record.
    m.version = v.version_number;
    m.game_versions = v.game_versions;
    m.associated_loader = ModLoader::Fabric;
    return m;
}
// Sets no display name, so a target can find this entry only through its file name: "oldmod" has
// to match "oldmod-1.0.jar". No file is written to disk, only the record.
Mod local_crash_mod(const std::string& file, bool enabled) {
    Mod m;
    m.enabled = enabled;
    m.source.value = ModSource::Local{file};
    return m;
}

// Leaves `targets` and `direction` unset. Actions that need them, such as "resolve_conflict", are
// built from the whole struct in the test instead.
cf::CrashActionDto action(std::string type, std::string target, std::optional<std::string> version = std::nullopt) {
    cf::CrashActionDto a;
    a.type = std::move(type);
    a.target = std::move(target);
    a.target_version = std::move(version);
    return a;
}

// Gives each test its own launcher, event sink and Modrinth fake with a small catalogue of two
// projects. Tests make a profile, run an action through `applied` or `skipped`, and compare what
// `stored` reads back with a copy taken before. A revert is right only when the whole record is
// equal again, not just the field that the fix changed.
class CrashFixes : public ::testing::Test {
protected:
    CrashFixes() {
        // For game version 1.20.1 the newest of project "PS" is s2 from March. s3 is newer, from
        // April, but lists only 1.21, so a picker that ignored the game version would choose s3
        // and fail the tests.
        sodium1_ = crash_version("s1", "PS", "0.5.1", "2024-01-01");
        sodium2_ = crash_version("s2", "PS", "0.5.3", "2024-03-01");
        sodium_other_ = crash_version("s3", "PS", "0.6.0", "2024-04-01", "1.21");
        for (const auto& v : {sodium1_, sodium2_, sodium_other_}) modrinth_.add_version(v);
        lithium1_ = crash_version("l1", "PL", "0.11.1", "2024-01-01");
        lithium2_ = crash_version("l2", "PL", "0.11.2", "2024-02-01");
        for (const auto& v : {lithium1_, lithium2_}) modrinth_.add_version(v);
    }
    ~CrashFixes() override {
        // The hook is set through a free function and so outlives the fixture object. Its lambda
        // captures locals of the test by reference, and clearing it here keeps a later test from
        // calling it after those locals are gone, even when a test ends early.
        cf::testing::set_snapshot_pause({});
    }

    base::Uuid make_profile(std::vector<Mod> mods) {
        Profile p;
        // The counter goes up here and the path on the next line reads the same value, so the
        // first profile is "Crash 1" in "crash-1". Name and path stay distinct when one test makes
        // several profiles.
        p.name = "Crash " + std::to_string(++made_);
        p.path = "crash-" + std::to_string(made_);
        // Game version and loader agree with the defaults of `crash_version`, so s1, s2, l1 and l2
        // fit the profile and s3 does not.
        p.game_version = "1.20.1";
        p.loader = ModLoader::Fabric;
        p.mods = std::move(mods);
        auto id = launcher_.manager().create_profile(p);
        EXPECT_TRUE(id) << id.error().message();
        return *id;
    }
    Profile profile(const base::Uuid& id) { return launcher_.manager().get_profile(id).value(); }
    // Loads the profiles again through the store instead of asking the manager for its profile, so
    // a test sees what was written. at() throws when the id is not there.
    Profile stored(const base::Uuid& id) { return launcher_.manager().store().load_all().value().at(id); }
    std::string query(const std::string& sql) {
        auto pool = state::db::pool_of(launcher_.state().db);
        auto conn = pool->acquire().value();
        std::string out;
        auto stmt = conn->prepare(sql).value();
        while (stmt.step().value()) {
            // Each column is followed by "|" and each row by a line break. No rows therefore gives
            // an empty string, and one row with the single column "x" gives "x|" and a line break.
            for (int i = 0; i < stmt.column_count(); ++i) out += stmt.column_text(i) + "|";
            out += "\n";
        }
        return out;
    }
    AppliedFix applied(const base::Uuid& id, const cf::CrashActionDto& a) {
        auto r = cf::apply_crash_fix(id, a);
        EXPECT_TRUE(r) << a.type << ": " << r.error().message();
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // record. A failure is added instead, and a Repair record serves as a harmless placeholder
        // so the caller can go on to its own checks. `!r` is tested first, so `r->fix` is read
        // only on success.
        if (!r || !r->fix) {
            ADD_FAILURE() << a.type << " " << a.target << " skipped: " << (r ? r->reason : "");
            return AppliedFix{AppliedFix::Repair{id}};
        }
        return *r->fix;
    }
    // A skip is a successful answer without a fix, distinct from an error. The returned reason is
    // normally the target text; for an unknown action type it is the type itself.
    std::string skipped(const base::Uuid& id, const cf::CrashActionDto& a) {
        auto r = cf::apply_crash_fix(id, a);
        EXPECT_TRUE(r) << a.type << ": " << r.error().message();
        if (!r) return "";
        EXPECT_FALSE(r->fix) << a.type << " " << a.target;
        return r->reason;
    }

    std::shared_ptr<fakes::RecordingSink> sink_ = std::make_shared<fakes::RecordingSink>();
    profile_test::Launcher launcher_{std::nullopt, false, sink_};
    fakes::FakeModrinth modrinth_;
    mr::ModrinthVersion sodium1_, sodium2_, sodium_other_, lithium1_, lithium2_;
    int made_ = 0;
};

// ---------------------------------------------------------------------------------------
// The record

TEST(CrashFixRecord, EveryKindRoundTripsByteForByte) {
    const std::string id = "0b9c2f0e-5a41-4d3e-9a55-1f0e8c2b7d61";
    const std::string mod = "7f3d9a52-0c4e-4b8f-a1d2-3e4f5a6b7c8d";
    // This is JSON text already, so it is spliced into the records below without quotes. Building
    // it through the converter keeps its field order equal to what the writer produces.
    const std::string version = jr::to_text(um::UnifiedVersion::from(crash_version("s1", "PS", "0.5.1", "2024-01-01")));
    // Stops right after "prev": on purpose. Each use adds the value and the closing brace, which
    // covers the three states of an earlier override: none, a pin, and disabled.
    const std::string pin = R"({"pack_id":")" + mod + R"(","mod_id":")" + id + R"(","mc_version":"1.20.1","prev":)";
    // The comparison is by text, so field order and explicit nulls are part of the expectation.
    // Records written in this form must stay readable, and a changed field order or a dropped null
    // shows up here as a failure.
    const std::vector<std::string> texts = {
        R"({"kind":"disable","profile_id":")" + id + R"(","mod_id":")" + mod + R"("})",
        R"({"kind":"enable","profile_id":")" + id + R"(","mod_id":")" + mod + R"("})",
        R"({"kind":"tandel_mod","profile_id":")" + id +
            R"(","pack_id":"pack1","mod_id":"sodium","game_version":"1.20.1","loader":"fabric","prev_disabled":true})",
        R"({"kind":"install","profile_id":")" + id + R"(","new_mod_id":")" + mod + R"("})",
        R"({"kind":"loader","profile_id":")" + id +
            R"(","loader_key":"fabric","prev_use_overwrite":false,"prev_legacy":null,"prev_map":"0.15.0"})",
        R"({"kind":"modver","profile_id":")" + id + R"(","mod_id":")" + mod + R"(","prev":)" + version + "}",
        R"({"kind":"conflict","profile_id":")" + id + R"(","mods":[{"mod_id":")" + mod + R"(","prev":)" + version +
            R"(}],"sync_pins":[)" + pin + R"(null},)" + pin + R"({"type":"pin","version_id":"v9"}},)" + pin +
            R"({"type":"disabled"}}]})",
        R"({"kind":"sync_exclusion","profile_id":")" + id + R"(","pack_id":")" + mod +
            R"(","mod_key":"modrinth:PS","excluded":true})",
        R"({"kind":"pack","profile_id":")" + id + R"(","prev_pack_id":null})",
        R"({"kind":"repair","profile_id":")" + id + R"("})",
    };
    for (const auto& text : texts) {
        auto read = jr::from_text<AppliedFix>(text);
        ASSERT_TRUE(read) << text << "\n" << read.error().message();
        EXPECT_EQ(jr::to_text(*read), text);
    }

    // Optional fields may be missing; sync_pins is then written empty and nulls are written.
    auto conflict = jr::from_text<AppliedFix>(R"({"mods":[],"kind":"conflict","profile_id":")" + id + R"(","x":1})");
    // The input has "mods" before "kind" and an unknown field "x". The reader accepts both, and
    // the writer returns to its fixed order and drops "x".
    ASSERT_TRUE(conflict) << conflict.error().message();
    EXPECT_EQ(jr::to_text(*conflict), R"({"kind":"conflict","profile_id":")" + id + R"(","mods":[],"sync_pins":[]})");
    auto loader = jr::from_text<AppliedFix>(R"({"kind":"loader","profile_id":")" + id +
                                            R"(","loader_key":"quilt","prev_use_overwrite":true})");
    ASSERT_TRUE(loader) << loader.error().message();
    EXPECT_EQ(jr::to_text(*loader), R"({"kind":"loader","profile_id":")" + id +
                                        R"(","loader_key":"quilt","prev_use_overwrite":true,"prev_legacy":null,"prev_map":null})");

    // `error` is a part of the expected message, not the whole of it, because the check below uses
    // find().
    struct Bad {
        std::string text;
        std::string error;
    };
    // Each entry spoils one thing: an unknown kind, a required field left out, no kind, a
    // malformed UUID, an array element of the wrong type, and a pin without its game version.
    // "prev_disabled" is required, unlike the optional "prev_legacy" and "prev_map" above.
    const std::vector<Bad> bad = {
        {R"({"kind":"nope","profile_id":")" + id + R"("})",
         "unknown variant `nope`, expected one of `disable`, `enable`, `tandel_mod`, `install`, `loader`, `modver`, "
         "`conflict`, `sync_exclusion`, `pack`, `repair`"},
        {R"({"kind":"tandel_mod","profile_id":")" + id +
             R"(","pack_id":"p","mod_id":"m","game_version":"1.20.1","loader":"fabric"})",
         "missing field `prev_disabled`"},
        {R"({"profile_id":")" + id + R"("})", "missing field `kind`"},
        {R"({"kind":"disable","profile_id":")" + id + R"(","mod_id":"not a uuid"})", "UUID"},
        {R"({"kind":"conflict","profile_id":")" + id + R"(","mods":[5]})", "struct ConflictRevert"},
        {R"({"kind":"conflict","profile_id":")" + id + R"(","mods":[],"sync_pins":[{"pack_id":")" + mod +
             R"(","mod_id":")" + id + R"("}]})",
         "missing field `mc_version`"},
    };
    for (const auto& b : bad) {
        auto r = jr::from_text<AppliedFix>(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_NE(r.error().message().find(b.error), std::string::npos) << r.error().message();
    }
}

TEST(CrashFixRecord, ActionReaderAndOutcomes) {
    // The array form is positional: type, target, target version, targets, direction. Unset
    // trailing values must be written as null, since the two-element array further down is
    // refused.
    auto full = jr::from_text<cf::CrashActionDto>(R"(["update_mod","sodium","0.5",null,null])");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->target_version, "0.5");
    auto short_array = jr::from_text<cf::CrashActionDto>(R"(["update_mod","sodium"])");
    ASSERT_FALSE(short_array);
    EXPECT_NE(short_array.error().message().find("struct CrashActionDto"), std::string::npos);
    auto no_target = jr::from_text<cf::CrashActionDto>(R"({"type":"x","extra":1})");
    ASSERT_FALSE(no_target);
    EXPECT_NE(no_target.error().message().find("missing field `target`"), std::string::npos);
    // Here "status" comes before "reason". The answer of the command in the last test has them the
    // other way round, because it passes through a plain nlohmann::json, which sorts its keys.
    EXPECT_EQ(cf::ApplyOutcome::skipped("Sodium").to_json().dump(), R"({"status":"skipped","reason":"Sodium"})");
}

// ---------------------------------------------------------------------------------------
// Matching and picking

TEST(CrashFixMatching, TargetTable) {
    // An empty optional means that the mod has no such value. Most rows fill just one of the
    // three, so a match can be put down to that value.
    struct Case {
        const char* target;
        std::optional<std::string> name, file, project;
        bool matches;
    };
    // Names are compared after `norm`, so "Fabric API" equals "fabric-api", yet the same target
    // does not match the file "fabric-api-0.92.0.jar". File names lose loader and version endings,
    // but not without limit: "mymod" misses "mymod-forge-1.20-fabric.jar" while "mymod-forge-1.20"
    // hits it. An upper-case ".JAR" is not taken off, so "JEI" misses and "jei.jar" matches.
    const Case cases[] = {
        {"Fabric API", "fabric-api", {}, {}, true},
        {"Fabric API", {}, "fabric-api-0.92.0.jar", {}, false},
        {"Sodium", {}, "sodium-fabric-0.5.8+mc1.20.4.jar", {}, true},
        {"iris", {}, "iris-mc1.20.1-1.6.11.jar", {}, true},
        {"create", {}, "create-1.20.1-0.5.1.jar", {}, true},
        {"mymod", {}, "mymod-forge-1.20-fabric.jar", {}, false},
        {"mymod-forge-1.20", {}, "mymod-forge-1.20-fabric.jar", {}, true},
        {"JEI", {}, "JEI.JAR", {}, false},
        {"jei.jar", {}, "JEI.JAR", {}, true},
        {"ÉCLAIR", {}, "Éclair_fabric-1.0.jar", {}, true},
        {"aanobbmi", {}, {}, "AANobbMI", true},
        {"Sodium!", "sodium", {}, {}, true},
        {"", "", {}, {}, true},
        {"lithium", {}, {}, {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cf::matches_target(c.target, c.name, c.file, c.project), c.matches)
            << c.target << " / " << c.name.value_or("-") << " / " << c.file.value_or("-");
    // Spaces, punctuation and the non-ASCII letter are dropped and the rest is lower-cased. File
    // names are handled differently, as the row with "ÉCLAIR" matches its file regardless of case.
    EXPECT_EQ(cf::norm("Fabric API 2! é"), "fabricapi2");
}

TEST(CrashFixMatching, PickerTable) {
    auto v = [](std::string id, std::string number, std::string date, std::string game = "1.20.1") {
        um::UnifiedVersion u;
        u.id = std::move(id);
        u.version_number = std::move(number);
        u.date_published = std::move(date);
        u.game_versions = {std::move(game)};
        return u;
    };
    // "a" and "d" share a date to exercise ties, and "c" is the newest but for another game
    // version. The list is not sorted by date, so a picker cannot rely on its order.
    const std::vector<um::UnifiedVersion> list = {v("a", "0.5.3", "2024-03"), v("b", "0.5.1", "2024-01"),
                                                  v("c", "0.6.0", "2024-05", "1.21"), v("d", "0.5.2", "2024-03")};
    auto id_of = [](const std::optional<um::UnifiedVersion>& u) { return u ? u->id : std::string("none"); };
    // "a", "b" and "d" all have numbers starting with "0.5" and fit 1.20.1; the answer is "a",
    // which comes first in the list.
    EXPECT_EQ(id_of(cf::pick_update_target(list, "0.5", "1.20.1")), "a");
    EXPECT_EQ(id_of(cf::pick_update_target(list, "9", "1.20.1")), "d");  // no such number: newest, later on ties
    // No version lists 1.19, so the choice falls back to the newest of the whole list, "c" from
    // 2024-05.
    EXPECT_EQ(id_of(cf::pick_update_target(list, std::nullopt, "1.19")), "c");
    EXPECT_EQ(id_of(cf::pick_update_target({}, std::nullopt, "1.19")), "none");
    // The flag false moves up, and it goes straight to the newest, "c", not to the next step after
    // "b". The flag true moves down to the nearest older version.
    EXPECT_EQ(id_of(cf::pick_directional(list, "b", false)), "c");
    EXPECT_EQ(id_of(cf::pick_directional(list, "c", true)), "d");
    // "d" has the same date as "a" and so does not count as older; the next one down is "b" from
    // 2024-01.
    EXPECT_EQ(id_of(cf::pick_directional(list, "a", true)), "b");
    EXPECT_EQ(id_of(cf::pick_directional(list, "b", true)), "none");  // the oldest
    EXPECT_EQ(id_of(cf::pick_directional(list, "zz", true)), "none");

    ProfileSyncPackMod pack;
    pack.platform = "Modrinth";
    pack.project_id = "PS";
    pack.mod_id = base::Uuid::new_v4();
    auto none = cf::sync_mod_versions(pack, "fabric");
    // The outer result tells success from error and the inner value tells whether there is a
    // version list. For this entry the call succeeds and holds no list, which callers must not
    // treat as a failure.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// ---------------------------------------------------------------------------------------
// Apply and revert

TEST_F(CrashFixes, SwitchingInstallingAndTheirReverts) {
    const auto id = make_profile({crash_mod("Sodium", sodium1_), local_crash_mod("oldmod-1.0.jar", false)});
    const Profile before = stored(id);
    const auto sodium = before.mods[0].id;
    const auto oldmod = before.mods[1].id;
    // Drops whatever making the profile recorded, so the count of zero checked further down is
    // about the fix actions alone.
    sink_->clear();

    auto off = applied(id, action("disable_mod", "sodium"));
    EXPECT_EQ(off, (AppliedFix{AppliedFix::Disable{id, sodium}}));
    EXPECT_FALSE(stored(id).mods[0].enabled);
    // The mod is already off, so the second call changes nothing and gives no record. A record
    // here would make its revert switch on a mod that this action never switched off.
    EXPECT_EQ(skipped(id, action("disable_mod", "sodium")), "sodium");
    ASSERT_TRUE(cf::revert_crash_fix(off));
    EXPECT_EQ(stored(id), before);

    auto on = applied(id, action("install_mod", "oldmod"));  // held switched off: switched on, not installed
    EXPECT_EQ(on, (AppliedFix{AppliedFix::Enable{id, oldmod}}));
    ASSERT_TRUE(cf::revert_crash_fix(on));
    EXPECT_EQ(stored(id), before);
    // These calls cover the skips: a mod already in the wanted state, an action type in the wrong
    // letter case, an unknown target, a loader update without a version, a curated mod with no
    // curated pack chosen, and a pack that does not exist. The wrong type is reported by its own
    // name, not by its target.
    EXPECT_EQ(skipped(id, action("enable_mod", "Sodium")), "Sodium");
    EXPECT_EQ(skipped(id, action("install_mod", "Sodium")), "Sodium");
    EXPECT_EQ(skipped(id, action("Disable_Mod", "Sodium")), "Disable_Mod");
    EXPECT_EQ(skipped(id, action("disable_mod", "nothing here")), "nothing here");
    EXPECT_EQ(skipped(id, action("update_loader", "fabric")), "fabric");
    EXPECT_EQ(skipped(id, action("enable_tandel_mod", "x")), "x");
    EXPECT_EQ(skipped(id, action("switch_pack", "absent")), "absent");

    auto installed = applied(id, action("install_mod", "PL", "0.11.2"));
    ASSERT_TRUE(std::holds_alternative<AppliedFix::Install>(installed.value));
    const auto added = stored(id).mods.back();
    // A new mod is appended, so back() is the installed one. The record holds only its id, which
    // is all the revert needs to remove it.
    EXPECT_EQ(added.id, std::get<AppliedFix::Install>(installed.value).new_mod_id);
    EXPECT_EQ(std::get<ModSource::Modrinth>(added.source.value).version_id, "l2");
    ASSERT_TRUE(cf::revert_crash_fix(installed));
    EXPECT_EQ(stored(id), before);
    // The first revert removed the mod, so a repeated one finds nothing and must say so instead of
    // reporting success.
    auto again = cf::revert_crash_fix(installed);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message().find("not found in profile"), std::string::npos);
    EXPECT_EQ(sink_->size(), 0u);  // none of these actions sends an event

    // The target reaches the version list as one path segment.
    modrinth_.server.clear_requests();
    auto unknown = cf::apply_crash_fix(id, action("install_mod", "a/b?c"));
    ASSERT_FALSE(unknown);  // the platform knows no such project: its error is the answer
    EXPECT_NE(unknown.error().message().find("404"), std::string::npos) << unknown.error().message();
    EXPECT_EQ(stored(id), before);
    const auto asked = modrinth_.server.requests();
    // Exactly one request means that the failed lookup ended the action at once. In the path "/"
    // becomes "%2F" and "?" becomes "%3F", so the target cannot add a path segment or start the
    // query early.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked.front().target.starts_with("/v2/project/a%2Fb%3Fc/version?")) << asked.front().target;
}

TEST_F(CrashFixes, LoaderOverrideKeepsConcurrentChangesAndReverts) {
    const auto id = make_profile({crash_mod("Sodium", sodium1_)});
    // Sets both forms of the override: the single version and the map by loader. The "quilt" entry
    // shows that a fix for "fabric" leaves other loaders alone.
    ASSERT_TRUE(launcher_.manager().modify_profile(id, [](Profile& p) {
        p.settings.overwrite_loader_version = "0.14.0";
        p.settings.overwrite_loader_versions["quilt"] = "0.20";
    }));
    const Profile before = stored(id);
    // Another task adds a mod between the snapshot and the write.
    const auto late = local_crash_mod("late.jar", true);
    // The hook runs inside `apply_crash_fix`. If the fix wrote its snapshot back whole, the mod
    // added here would be lost; it has to apply its change to the current profile.
    cf::testing::set_snapshot_pause([&] {
        ASSERT_TRUE(launcher_.manager().modify_profile(id, [&](Profile& p) { p.mods.push_back(late); }));
    });
    auto fix = applied(id, action("update_loader", "fabric", "0.15.11"));
    // Cleared at once, so that no later call in this test adds the mod a second time.
    cf::testing::set_snapshot_pause({});
    // "prev_map" is null because "fabric" had no entry in the map before, which tells the revert
    // to remove the entry. "prev_legacy" holds "0.14.0", since the fix clears the single version.
    EXPECT_EQ(jr::to_text(fix), R"({"kind":"loader","profile_id":")" + id.to_string() +
                                    R"(","loader_key":"fabric","prev_use_overwrite":false,"prev_legacy":"0.14.0","prev_map":null})");
    const Profile after = stored(id);
    EXPECT_TRUE(after.settings.use_overwrite_loader_version);
    EXPECT_EQ(after.settings.overwrite_loader_version, std::nullopt);
    EXPECT_EQ(after.settings.overwrite_loader_versions,
              (std::map<std::string, std::string>{{"fabric", "0.15.11"}, {"quilt", "0.20"}}));
    ASSERT_EQ(after.mods.size(), 2u);
    EXPECT_EQ(after.mods[1].id, late.id);

    ASSERT_TRUE(cf::revert_crash_fix(fix));
    // The expected state is the old settings together with the mod added meanwhile. The revert
    // must undo only its own change and not bring back the whole earlier profile.
    Profile expected = before;
    expected.mods.push_back(late);
    EXPECT_EQ(stored(id).settings, expected.settings);
    EXPECT_EQ(stored(id).mods.size(), 2u);
    EXPECT_EQ(sink_->size(), 0u);
}

TEST_F(CrashFixes, VersionMovesAndAFailedConflictFixPutsModsBack) {
    const auto id = make_profile({crash_mod("Sodium", sodium1_), crash_mod("Lithium", lithium1_)});
    const Profile before = stored(id);
    const auto sodium = before.mods[0].id;

    // The newest version for the profile's game version, not the newest overall.
    auto moved = applied(id, action("update_mod", "sodium"));
    // The record holds s1, the version the mod came from, not s2, which it now has. The revert can
    // thus rebuild the entry without choosing a version again.
    EXPECT_EQ(moved, (AppliedFix{AppliedFix::Modver{id, sodium, unified_of(sodium1_)}}));
    EXPECT_EQ(std::get<ModSource::Modrinth>(stored(id).mods[0].source.value).version_id, "s2");
    ASSERT_TRUE(cf::revert_crash_fix(moved));
    EXPECT_EQ(stored(id), before);

    // The fields are type, target, target version, targets and direction. The mods to move come
    // from `targets`; "crash" matches no mod and only serves as the reason when the action is
    // skipped.
    auto conflict = cf::CrashActionDto{"resolve_conflict", "crash", std::nullopt, std::vector<std::string>{"Sodium", "Lithium"},
                                       std::nullopt};
    auto both = applied(id, conflict);
    const auto& record = std::get<AppliedFix::Conflict>(both.value);
    ASSERT_EQ(record.mods.size(), 2u);
    EXPECT_EQ(std::get<ModSource::Modrinth>(stored(id).mods[1].source.value).version_id, "l2");
    ASSERT_TRUE(cf::revert_crash_fix(both));
    EXPECT_EQ(stored(id), before);

    // The second version list fails: the first mod goes back to its version.
    modrinth_.server.route("GET", "/v2/project/PL/version", fakes::Response::status_only(500));
    // Sodium comes first and has been moved by the time the list for Lithium answers 500. Both the
    // stored record and the manager's own profile are checked, so neither may keep the half-done
    // change.
    auto failed = cf::apply_crash_fix(id, conflict);
    ASSERT_FALSE(failed);
    EXPECT_EQ(stored(id), before);
    EXPECT_EQ(profile(id).mods, before.mods);

    conflict.direction = "downgrade";
    conflict.targets = std::vector<std::string>{"Sodium", "nothing of that name"};
    // Sodium has nothing older to go to and the other name matches no mod, so nothing moves. That
    // is a skip, not an error.
    EXPECT_EQ(skipped(id, conflict), "crash");  // 0.5.1 is the oldest
}

// A record travels out as JSON and comes back as input to the revert, so its content is checked
// before use: the download host, the scheme, and that the version belongs to the project of the
// mod.
TEST_F(CrashFixes, RevertRefusesTamperedVersions) {
    const auto id = make_profile({crash_mod("Sodium", sodium1_)});
    const auto sodium = stored(id).mods[0].id;
    auto moved = applied(id, action("update_mod", "sodium", "0.5.3"));
    const Profile after = stored(id);

    // Each copy differs from the real record in one point, so each refusal can be traced to that
    // point. The Conflict case reuses the changed version to show that its entries go through the
    // same check.
    auto elsewhere = std::get<AppliedFix::Modver>(moved.value);
    elsewhere.prev.files.front().url = "https://files.example.net/sodium.jar";
    auto other_project = std::get<AppliedFix::Modver>(moved.value);
    other_project.prev.project_id = "PL";
    auto plain_http = std::get<AppliedFix::Modver>(moved.value);
    plain_http.prev.files.front().url = "http://cdn.modrinth.com/x.jar";
    const std::vector<std::pair<AppliedFix, std::string>> cases = {
        {AppliedFix{elsewhere},
         "Invalid Input: Crash fix record refused: Modrinth mod claims to download from 'files.example.net', which is "
         "not a Modrinth CDN"},
        {AppliedFix{other_project}, "Invalid Input: Crash fix record refused: version s1 is not of the project of mod"},
        {AppliedFix{AppliedFix::Conflict{id, {cf::ConflictRevert{sodium, elsewhere.prev}}, {}}},
         "Crash fix record refused"},
        {AppliedFix{plain_http}, "does not use https"},
    };
    for (const auto& [fix, error] : cases) {
        auto r = cf::revert_crash_fix(fix);
        ASSERT_FALSE(r) << error;
        EXPECT_NE(r.error().message().find(error), std::string::npos) << r.error().message();
        // The profile still has the version set by the fix, so a refusal comes before anything is
        // written.
        EXPECT_EQ(stored(id), after);
    }
    // The unchanged record, passed as JSON through the command, is accepted and goes back to s1.
    // This shows that the refusals above come from the changed values.
    auto command = cf::revert_crash_fix_command({{"applied", jr::to_value(moved)}});
    ASSERT_TRUE(command) << command.error().message();
    EXPECT_EQ(std::get<ModSource::Modrinth>(stored(id).mods[0].source.value).version_id, "s1");
}

TEST_F(CrashFixes, SyncPackModsAreExcludedAndPinnedAndPutBack) {
    // The profile has no mods of its own, so every match below must come from the sync pack linked
    // to it.
    const auto id = make_profile({});
    auto& store = *launcher_.state().sync_pack_manager;
    const auto pack = store.create_pack("P", std::nullopt, std::nullopt).value().id;
    Mod sodium;
    sodium.display_name = "Sodium";
    sodium.source.value = ModSource::Modrinth{"PS", "s1", "sodium-s1.jar", "https://cdn.example/sodium-s1.jar", std::nullopt};
    const auto pack_mod_id = sodium.id;
    const std::string key = pack_mod_id.to_string();
    ASSERT_TRUE(store.add_mods(pack, {sodium}));
    // An override for another game version. Pinning 1.20.1 must leave it in place, as both share
    // one "version_overrides" value in the row.
    ASSERT_TRUE(store.set_mod_version_override(pack, pack_mod_id, "1.19", sync_packs::model::VersionOverride{sync_packs::model::VersionOverride::Disabled{}}));
    // The profile's line is the real one: resolved to s1 for its 1.20.1 Fabric.
    ASSERT_TRUE(store.set_mod_resolution(pack, "modrinth:PS", "1.20.1", "fabric",
                                         {"s1", "0.5.1", "sodium-s1.jar", "https://cdn.example/sodium-s1.jar",
                                          std::nullopt, std::nullopt, 1}));
    ASSERT_TRUE(launcher_.manager().set_profile_sync_packs(id, {pack}));
    // Taken before any fix, so the text can be compared after the pin is reverted: the override
    // for 1.20.1 must be gone and not left behind as an empty entry.
    const std::string rows = query("SELECT pack_id, mod_id, version_overrides FROM sync_pack_mods");

    auto excluded = applied(id, action("disable_mod", "Sodium"));
    // The pack may serve other profiles, so the fix writes an exclusion for this profile and
    // leaves the pack's row alone. The last value is the state that the fix set, and the revert
    // sets the opposite.
    EXPECT_EQ(excluded, (AppliedFix{AppliedFix::SyncExclusion{id, pack, key, true}}));
    EXPECT_EQ(query("SELECT profile_id, pack_id, mod_key FROM profile_sync_mod_exclusions"),
              id.to_string() + "|" + pack.to_string() + "|" + key + "|\n");
    ASSERT_TRUE(cf::revert_crash_fix(excluded));
    EXPECT_EQ(query("SELECT * FROM profile_sync_mod_exclusions"), "");

    ASSERT_TRUE(store.set_profile_exclusions(id, {{pack, key}}, true));
    // The mod is in the pack but excluded, so installing it means lifting the exclusion. No second
    // copy is added, and the record says false.
    auto lifted = applied(id, action("install_mod", "sodium"));
    EXPECT_EQ(lifted, (AppliedFix{AppliedFix::SyncExclusion{id, pack, key, false}}));
    EXPECT_EQ(query("SELECT * FROM profile_sync_mod_exclusions"), "");

    auto pinned = applied(id, action("update_mod", "PS"));
    const auto& pins = std::get<AppliedFix::Conflict>(pinned.value).sync_pins;
    ASSERT_EQ(pins.size(), 1u);
    // An update of a pack mod is recorded as a Conflict with one pin and not as a Modver, since no
    // profile entry changed. The empty previous value means that 1.20.1 had no override of its
    // own.
    EXPECT_EQ(pins[0], (cf::SyncPinRevert{pack, pack_mod_id, "1.20.1", std::nullopt}));
    // The line break stands in a separate ordinary literal because a raw string would keep the
    // backslash and the "n" as two characters.
    EXPECT_EQ(query("SELECT version_overrides FROM sync_pack_mods"),
              R"({"1.19":{"type":"disabled"},"1.20.1":{"type":"pin","version_id":"s2"}}|)" "\n");
    ASSERT_TRUE(cf::revert_crash_fix(pinned));
    EXPECT_EQ(query("SELECT pack_id, mod_id, version_overrides FROM sync_pack_mods"), rows);

    // A pin the store cannot write.
    launcher_.sql("CREATE TRIGGER no_pin BEFORE UPDATE ON sync_pack_mods BEGIN SELECT RAISE(ABORT, 'injected'); END");
    auto refused = cf::apply_crash_fix(id, action("update_mod", "PS"));
    // The trigger aborts the update, and its text must reach the caller; a fix that could not be
    // written may not be reported as applied.
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("injected"), std::string::npos) << refused.error().message();
    EXPECT_EQ(sink_->size(), 0u);
}

TEST_F(CrashFixes, RepairReinstallsGameFilesAndSendsItsEvent) {
    fakes::FakeServer mojang;
    install_fixture::GameFixture game{mojang, 2};
    // Endpoints are shared by the whole process. The small struct below resets them in its
    // destructor, which also runs when an ASSERT leaves the test early.
    game.use_endpoints();
    game.serve();
    struct EndpointsBack {
        ~EndpointsBack() { utils::Endpoints::reset(); }
    } endpoints_back;
    namespace fs = std::filesystem;
    const auto id = make_profile({crash_mod("Sodium", sodium1_)});
    const Profile before = stored(id);
    const fs::path mods = state::ProfileManager::get_profile_mods_path(before).value();
    state_test::write_file(mods / "mine.jar", "by hand");
    const fs::path cache = launcher_.game() / "mod_cache";
    const auto cached_key = state::profile_state::get_profile_mod_cache_key(before.mods[0].source);
    ASSERT_TRUE(cached_key) << cached_key.error().message();
    const fs::path cached = *utils::mod_cache::cache_path(cache, *cached_key);
    state_test::write_file(cached, "stale copy");
    // Same source but another file name, so it gets its own path in the cache. It stands for a jar
    // that the repair of this profile must not delete.
    auto other_key = *cached_key;
    other_key.file_name = "other-mod.jar";
    const fs::path other = *utils::mod_cache::cache_path(cache, other_key);
    state_test::write_file(other, "another profile's");
    sink_->clear();

    // A game version the manifest does not list: the repair's error is the answer, nothing touched.
    const auto unknown = make_profile({});
    // Changed after creation, so the profile itself is valid and only the lookup in the version
    // manifest can fail. The file placed next shows whether the repair touched the mods folder
    // before that lookup.
    ASSERT_TRUE(launcher_.manager().modify_profile(unknown, [](Profile& p) { p.game_version = "9.9"; }));
    const fs::path kept = state::ProfileManager::get_profile_mods_path(stored(unknown)).value() / "keep.jar";
    state_test::write_file(kept, "x");
    sink_->clear();
    auto failed = cf::apply_crash_fix(unknown, action("repair_profile", "anything"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::VersionNotFound) << failed.error().message();
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(sink_->size(), 0u);

    auto fix = applied(id, action("repair_profile", "anything"));
    // The target "anything" matches no mod, yet the repair runs: it works on the whole profile,
    // and its record needs only the profile id.
    EXPECT_EQ(fix, (AppliedFix{AppliedFix::Repair{id}}));
    // The game files are installed and checked; the mods folder is in the trash and the
    // profile's cached jar is gone, other cached jars stay.
    EXPECT_EQ(state_test::read_file(launcher_.game() / "versions" / "1.20.1" / "1.20.1.jar"), game.client_jar);
    EXPECT_FALSE(fs::exists(mods));
    // One entry in the trash for the whole folder, so "mine.jar", which was put there by hand, is
    // moved and not deleted for good.
    EXPECT_EQ(launcher_.trashed("managed_mods"), 1u);
    EXPECT_FALSE(fs::exists(cached));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(stored(id), before);
    // One profile update event, for this profile.
    const auto events = sink_->events();
    // ASSERT and not EXPECT, because events[0] is read right after and would be out of range on an
    // empty list.
    ASSERT_EQ(events.size(), 1u);
    const auto event = nlohmann::json::parse(events[0].json);
    EXPECT_EQ(event["event_type"], "trigger_profile_update") << events[0].json;
    EXPECT_EQ(event["target_id"], id.to_string()) << events[0].json;
    // Its revert does nothing but log.
    ASSERT_TRUE(cf::revert_crash_fix(fix));
    EXPECT_EQ(stored(id), before);
    EXPECT_EQ(sink_->size(), 1u);
}

TEST_F(CrashFixes, CuratedPackFixesSendTheirEvent) {
    integrations::tandel_packs::TandelModpacksConfig catalogue;
    catalogue.packs["pack1"] = {};
    catalogue.packs["pack2"] = {};
    // The entries are empty since these fixes work on pack ids alone; "pack2" has to be known for
    // the switch to find it.
    launcher_.state().tandel_pack_manager->set_config(catalogue);
    const auto id = make_profile({});
    ASSERT_TRUE(launcher_.manager().modify_profile(id, [](Profile& p) { p.selected_tandel_pack_id = "pack1"; }));
    const Profile before = stored(id);
    sink_->clear();

    auto off = applied(id, action("disable_tandel_mod", "sodium"));
    // The record keeps the pack, game version and loader of that moment, because the disabled mark
    // belongs to this combination. The last value false says that the mod was not disabled before.
    EXPECT_EQ(off, (AppliedFix{AppliedFix::TandelMod{id, "pack1", "sodium", "1.20.1", ModLoader::Fabric, false}}));
    EXPECT_EQ(stored(id).disabled_tandel_mods_detailed.size(), 1u);
    ASSERT_TRUE(cf::revert_crash_fix(off));
    EXPECT_EQ(stored(id), before);
    // One event for the fix and one for its revert. The switch below adds two more and the skipped
    // switch none, which gives the four checked later.
    EXPECT_EQ(sink_->size(), 2u);

    auto switched = applied(id, action("switch_pack", "pack2"));
    EXPECT_EQ(switched, (AppliedFix{AppliedFix::Pack{id, "pack1"}}));
    EXPECT_EQ(stored(id).selected_tandel_pack_id, "pack2");
    EXPECT_EQ(skipped(id, action("switch_pack", "pack2")), "pack2");
    ASSERT_TRUE(cf::revert_crash_fix(switched));
    EXPECT_EQ(stored(id), before);
    EXPECT_EQ(sink_->size(), 4u);

    // The command forms.
    auto answer = profile_test::plain(cf::apply_crash_fix_command(
        {{"profileId", id.to_string()}, {"action", {{"type", "switch_pack"}, {"target", "pack1"}}}}));
    // The profile is back on "pack1", so switching to "pack1" is a skip. This checks the form of
    // the answer without changing the profile.
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->dump(), R"({"reason":"pack1","status":"skipped"})");
    auto repair_answer = cf::revert_crash_fix_command({{"applied", {{"kind", "repair"}, {"profile_id", id.to_string()}}}});
    ASSERT_TRUE(repair_answer);
    // The command answers a successful revert with JSON null; a repair has nothing to undo, so the
    // profile stays as it was.
    EXPECT_TRUE(repair_answer->is_null());
    EXPECT_EQ(stored(id), before);
}

}  // namespace
