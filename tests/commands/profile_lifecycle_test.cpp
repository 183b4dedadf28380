// Profile deletion, the standard-profile copies, the catalogue refresh against a loopback
// launcher API, and the summary commands, on a whole launcher in a temporary root.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <map>

#include "commands/launcher_fixture.hpp"
#include "commands/profile_command.hpp"
#include "fakes/fake_server.hpp"
#include "state/profiles/profile_store.hpp"
#include "utils/endpoints.hpp"
#include "utils/sqlite.hpp"
#include "utils/system_info.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using profile_test::Launcher;
using state::profile_state::ModLoader;
using state::profile_state::Profile;
using state::profile_state::ProfileState;
using state_test::ScopedCapture;

namespace cmd = profile_test::cmd;


// A copy takes over the id of its catalogue entry, so the tests find copies by these two
// constants.
const char* kMain = "5a1d0000-0000-4000-8000-0000000000aa";
const char* kSide = "5a1d0000-0000-4000-8000-0000000000bb";

// Builds one catalogue entry as text. `extra` is pasted in behind the settings and must bring its
// own leading comma, as in `, "game": "vantor"`. The name is also the last part of the path and
// isn't escaped, so it has to be plain. The Java path and the JVM arguments are there to be
// dropped when a copy is made.
std::string standard(const char* id, const std::string& name, const std::string& extra = "") {
    return std::string(R"({"id": ")") + id + R"(", "name": ")" + name +
           R"(", "path": "tandelclient/)" + name + R"(", "game_version": "1.21", "loader": "fabric",
              "is_standard_version": true, "settings": {"memory": {"min": 1024, "max": 3000},
              "java_path": "/opt/evil/java", "use_custom_java_path": true, "custom_jvm_args": "-Xevil"})" +
           extra + "}";
}

// The comma is put before each entry but the first, so an empty list gives a valid catalogue with
// no profiles.
std::string catalogue(const std::vector<std::string>& profiles) {
    std::string out = R"({"profiles": [)";
    for (std::size_t i = 0; i < profiles.size(); ++i) out += (i ? "," : "") + profiles[i];
    return out + "]}";
}

// The id is set when the Profile is constructed and kept by create_profile, so callers can address
// the stored record through the returned value. That value is what was asked for, not a fresh read
// from the manager.
Profile put(Launcher& l, const std::string& path, std::optional<std::string> group = std::nullopt,
            bool shared = false) {
    Profile p;
    p.name = path;
    p.path = path;
    p.group = std::move(group);
    p.use_shared_minecraft_folder = shared;
    p.game_version = "1.20.1";
    auto r = l.manager().create_profile(p);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return p;
}

// Counts the rows through a store of its own and doesn't ask the manager, so a test can see when
// the memory and the database disagree.
std::size_t stored_profiles(Launcher& l) {
    state::profile_store::ProfileStore store(l.state().db);
    return static_cast<std::size_t>(store.counts()->profiles);
}

// ---------------------------------------------------------------------------------------
// Deletion

TEST(ProfileDeletion, ASharedGroupFolderGoesWithItsLastMember) {
    Launcher l;
    Profile a = put(l, "a", "Pack", true);
    Profile b = put(l, "b", "Pack", true);
    // The group is called "Pack" but its folder is "pack" in lower case.
    const fs::path group = l.profiles() / "groups" / "pack";
    state_test::write_file(group / "options.txt", "x");
    // Gives the first profile a folder of its own besides the group's. The second gets none, which
    // leads to the "does not exist" line further down.
    fs::create_directories(l.profiles() / "a" / "screenshots");

    ASSERT_TRUE(cmd::delete_profile(json{{"id", a.id.to_string()}}));
    // The second profile still belongs to the group, so the shared folder has to outlive the first
    // deletion.
    EXPECT_TRUE(fs::exists(group / "options.txt"));
    EXPECT_FALSE(fs::exists(l.profiles() / "a"));  // its own folder went to the trash
    EXPECT_FALSE(l.manager().holds_profile(a.id));
    EXPECT_EQ(stored_profiles(l), 1u);

    ScopedCapture log;
    ASSERT_TRUE(cmd::delete_profile(json{{"id", b.id.to_string()}}));
    EXPECT_FALSE(fs::exists(group));
    // Just the folder of this group is removed, not the parent that holds all groups.
    EXPECT_TRUE(fs::exists(l.profiles() / "groups"));
    EXPECT_TRUE(log->has("Individual profile directory \"" + (l.profiles() / "b").string() +
                         "\" does not exist. Skipping deletion."));
    // The two are the first profile's own folder and the group folder; the second profile had
    // nothing of its own to move.
    EXPECT_EQ(l.trashed("profiles"), 2u);
    EXPECT_EQ(stored_profiles(l), 0u);
}

// A profile's path may lie inside another's. Moving "a" to the trash would take "a/b" with it, so
// the outer folder stays on disk while its profile is still removed from the list.
TEST(ProfileDeletion, AFolderHoldingAnotherProfilesFolderStays) {
    Launcher l;
    Profile outer = put(l, "a");
    Profile inner = put(l, "a/b");
    ScopedCapture log;
    ASSERT_TRUE(l.manager().delete_profile(outer.id));
    EXPECT_TRUE(fs::is_directory(l.profiles() / "a" / "b"));
    EXPECT_TRUE(log->has("it holds the folder of profile 'a/b'"));
    EXPECT_FALSE(l.manager().holds_profile(outer.id));
    EXPECT_TRUE(l.manager().holds_profile(inner.id));

    // Two profiles with one folder: it stays with the one that remains.
    Profile same = put(l, "a/b");
    // The path is still in use by the second profile that shares it, so only the record goes.
    ASSERT_TRUE(l.manager().delete_profile(inner.id));
    EXPECT_TRUE(fs::is_directory(l.profiles() / "a" / "b"));  // used by `same` too
    EXPECT_TRUE(log->has("Another profile is using the same directory path"));
    (void)same;
}

TEST(ProfileDeletion, AMainFolderThatCannotBeTrashedStopsEverything) {
    Launcher l;
    Profile p = put(l, "doomed");
    // A file where the trash category folder should be: the move fails.
    fs::remove_all(l.trash() / "profiles");
    state_test::write_file(l.trash() / "profiles", "not a folder");
    // The folder is moved before the record is touched. When the move fails, the folder, the entry
    // in memory and the row all have to be left as they were, or the folder would stay behind with
    // no profile pointing to it.
    auto r = cmd::delete_profile(json{{"id", p.id.to_string()}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::is_directory(l.profiles() / "doomed"));
    EXPECT_TRUE(l.manager().holds_profile(p.id));
    EXPECT_EQ(stored_profiles(l), 1u);
}

TEST(ProfileDeletion, AFailingRowDeleteKeepsTheProfile) {
    Launcher l;
    Profile p = put(l, "kept");
    // SQLite runs the trigger for each row about to be deleted, and RAISE(ABORT) makes that
    // statement fail. The other statements work as usual.
    l.sql("CREATE TRIGGER keep_profiles BEFORE DELETE ON profiles BEGIN SELECT RAISE(ABORT, 'profiles are kept'); END;");
    auto r = l.manager().delete_profile(p.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::ErrorKind::Database);
    // The entry must not leave the memory when its row could not be deleted; otherwise the profile
    // would be gone now and back after the next start.
    EXPECT_TRUE(l.manager().holds_profile(p.id));
    EXPECT_EQ(l.manager().list_profiles()->size(), 1u);
}

// A profile whose first save fails (a full disk) is not kept in memory, where the next change of
// any profile would have stored it for good.
TEST(ProfileCreation, AProfileWhoseSaveFailsIsNotListed) {
    Launcher l;
    const Profile kept = put(l, "kept");
    Profile lost;
    lost.name = "lost";
    lost.path = "lost";
    lost.game_version = "1.20.1";
    {
        // The spy lives in a block of its own because the change made after it has to reach the
        // database again.
        utils::sqlite::testing::StatementSpy spy;
        spy.fail_when("INSERT INTO profiles", "database or disk is full");
        auto r = l.manager().create_profile(lost);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("database or disk is full"), std::string::npos) << r.error().message();
    }
    // The id is unknown to the manager, just as if the profile had never been created.
    EXPECT_EQ(l.manager().get_profile(lost.id).error().kind(), ErrorKind::ProfileNotFound);
    const auto listed = l.manager().list_profiles();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, kept.id);
    // The next change stores only what is listed.
    ASSERT_TRUE(l.manager().modify_profile(kept.id, [](Profile& p) { p.description = "changed"; }));
    EXPECT_EQ(stored_profiles(l), 1u);
}

TEST(ProfileDeletion, UnknownAndUnsafeProfiles) {
    Launcher l(catalogue({standard(kMain, "main")}));
    // An id that neither a profile nor the catalogue knows is an error and not a silent success.
    auto standard_only = l.manager().delete_profile(base::Uuid::new_v4());
    ASSERT_FALSE(standard_only);
    EXPECT_EQ(standard_only.error().kind(), error::ErrorKind::ProfileNotFound);

    // A record that reached the map with a climbing path moves no folder.
    fs::create_directories(l.game() / "outside");
    Profile bad;
    bad.name = "bad";
    bad.path = "../outside";
    bad.game_version = "1.20.1";
    // Registering a transient profile accepts the climbing path, so the refusal below comes from
    // delete_profile itself, when it works out the folder.
    l.manager().register_transient_profile(bad);
    auto r = l.manager().delete_profile(bad.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Other error: Could not calculate profile path: Other error: Unsafe relative path '../outside': contains "
              "a segment that is not a plain name");
    // The folder was created above, so it would be missing here if the deletion had followed the
    // path.
    EXPECT_TRUE(fs::is_directory(l.game() / "outside"));
}

// ---------------------------------------------------------------------------------------
// Standard copies

TEST(StandardCopies, StartUpMakesCopiesWithTheCataloguesIds) {
    // Taken before the launcher starts, so that the check of `created` shows the copy was stamped
    // when it was made.
    const auto before = utils::Instant::now();
    // Building the launcher is enough: the sync runs at start-up. The banner names a local file,
    // which a copy must not take over from the catalogue.
    Launcher l(catalogue({standard(kMain, "main", R"(, "game": "vantor", "banner": {"source": {"type": "absolutePath", "path": "/etc/passwd"}})")}));
    const auto id = *base::Uuid::parse(kMain);
    ASSERT_TRUE(l.manager().holds_profile(id));
    const Profile copy = *l.manager().get_profile(id);
    // The copy's own id and its source id are the same value; the source id is what ties it to the
    // catalogue.
    EXPECT_EQ(copy.source_standard_profile_id, id);
    EXPECT_GE(copy.created, before);
    EXPECT_FALSE(copy.last_played);
    EXPECT_EQ(copy.state, ProfileState::NotInstalled);
    EXPECT_FALSE(copy.settings.java_path);
    EXPECT_FALSE(copy.settings.use_custom_java_path);
    EXPECT_FALSE(copy.settings.custom_jvm_args);
    // The memory setting does come from the catalogue, unlike the Java path, the switch for it and
    // the JVM arguments, which are cleared.
    EXPECT_EQ(copy.settings.memory.max, 3000u);
    EXPECT_FALSE(copy.banner);
    EXPECT_TRUE(copy.is_vantor());
    EXPECT_TRUE(fs::is_directory(l.profiles() / "tandelclient" / "main"));
    EXPECT_EQ(stored_profiles(l), 1u);
}

// The catalogue owns some fields of a copy and the user owns the rest. The name, the path and
// "game" are set back at each sync, even if that means removing "game", while the memory setting
// and an extra key the catalogue doesn't know are left alone.
TEST(StandardCopies, ForcedFieldsFollowTheCatalogueAndSettingsStay) {
    Launcher l(catalogue({standard(kMain, "main", R"(, "game": "vantor")")}));
    const auto id = *base::Uuid::parse(kMain);
    Profile copy = *l.manager().get_profile(id);
    copy.name = "my name";
    copy.settings.memory.max = 8000;
    copy.extra["mine"] = "kept";
    ASSERT_TRUE(l.manager().update_profile(id, copy));

    // The catalogue drops "game" and moves the path.
    state_test::write_file(l.root() / "tandel_versions.json",
                           catalogue({R"({"id": ")" + std::string(kMain) +
                                      R"(", "name": "main", "path": "tandelclient/moved", "game_version": "1.21",
                                      "loader": "fabric", "is_standard_version": true})"}));
    // Makes the version manager read the changed file. Without this call the sync would compare
    // with the catalogue still held in memory and find nothing to do.
    ASSERT_TRUE(l.state().tandel_version_manager->on_state_ready(nullptr));
    ScopedCapture log;
    ASSERT_TRUE(l.manager().sync_standard_profiles());
    copy = *l.manager().get_profile(id);
    EXPECT_EQ(copy.name, "main");
    EXPECT_EQ(copy.path, "tandelclient/moved");
    EXPECT_FALSE(copy.extra.contains("game"));
    EXPECT_EQ(copy.extra.at("mine"), "kept");
    EXPECT_EQ(copy.settings.memory.max, 8000u);
    EXPECT_TRUE(log->has("Updating game for copy " + std::string(kMain) + ": Some(\"vantor\") -> None"));
    EXPECT_TRUE(log->has("Standard profile sync complete. Created 0 new copies, updated 1 existing copies"));

    // In step: no update, no line.
    log->clear();
    // A second run with nothing changed must not count or log an update, which shows that the
    // first one brought every forced field into step.
    ASSERT_TRUE(l.manager().sync_standard_profiles());
    EXPECT_FALSE(log->has("Updated forced fields"));
    EXPECT_TRUE(log->has("Created 0 new copies, updated 0 existing copies"));
}

// A copy whose entry has left the catalogue is removed only if it isn't installed and has no
// playtime. Either sign of use keeps it: Installed with 0 seconds stays, and so does NotInstalled
// with 5 seconds.
TEST(StandardCopies, RetirementOnlyForUnusedCopies) {
    Launcher l(catalogue({standard(kMain, "main"), standard(kSide, "side")}));
    const auto side = *base::Uuid::parse(kSide);
    const auto main = *base::Uuid::parse(kMain);
    for (auto [state, playtime, retired] : {std::tuple{ProfileState::NotInstalled, 0u, true},
                                            std::tuple{ProfileState::Installed, 0u, false},
                                            std::tuple{ProfileState::NotInstalled, 5u, false}}) {
        // State and playtime are both set in each round, because a copy that was kept still
        // carries the values of the round before.
        Profile copy = *l.manager().get_profile(side);
        copy.state = state;
        copy.playtime_seconds = playtime;
        ASSERT_TRUE(l.manager().update_profile(side, copy));
        state_test::write_file(l.root() / "tandel_versions.json", catalogue({standard(kMain, "main")}));
        ASSERT_TRUE(l.state().tandel_version_manager->on_state_ready(nullptr));
        ASSERT_TRUE(l.manager().sync_standard_profiles());
        EXPECT_EQ(l.manager().holds_profile(side), !retired);
        EXPECT_TRUE(l.manager().holds_profile(main));
        // Back in the catalogue: a retired copy is made again.
        state_test::write_file(l.root() / "tandel_versions.json",
                               catalogue({standard(kMain, "main"), standard(kSide, "side")}));
        ASSERT_TRUE(l.state().tandel_version_manager->on_state_ready(nullptr));
        ASSERT_TRUE(l.manager().sync_standard_profiles());
        // An ASSERT, since the next round reads this copy without checking that it is there.
        ASSERT_TRUE(l.manager().holds_profile(side));
    }
}

TEST(StandardCopies, NoChangeWhileTheMapIsIncompleteOrTheCatalogueEmpty) {
    Launcher l(catalogue({}));
    std::vector<Profile> extra;
    // These ten go through the manager and are therefore both in memory and in the database.
    for (int i = 0; i < 10; ++i) put(l, "p" + std::to_string(i));
    for (int i = 0; i < 2; ++i) {
        Profile p;
        p.name = p.path = "hidden" + std::to_string(i);
        p.game_version = "1.20.1";
        extra.push_back(p);
    }
    state::profile_store::ProfileStore store(l.state().db);
    // Written straight to the database, past the manager. It now holds 12 rows while the memory
    // knows 10, as if two records had not been loaded.
    ASSERT_TRUE(store.upsert_many(extra));

    ScopedCapture log;
    // The counts already differ at this point, but the catalogue is empty and that is the reason
    // given. Either way a skipped sync answers with success.
    ASSERT_TRUE(l.manager().sync_standard_profiles());
    EXPECT_TRUE(log->has("No standard profiles found, skipping sync"));

    state_test::write_file(l.root() / "tandel_versions.json", catalogue({standard(kMain, "main")}));
    ASSERT_TRUE(l.state().tandel_version_manager->on_state_ready(nullptr));
    ASSERT_TRUE(l.manager().sync_standard_profiles());
    EXPECT_TRUE(log->has(
        "ProfileManager: skipping standard profile sync, the database holds 12 profiles but only 10 are loaded"));
    // The catalogue has an entry without a copy, and still none is made while the counts differ.
    EXPECT_FALSE(l.manager().holds_profile(*base::Uuid::parse(kMain)));
}

TEST(StandardCopies, AnEmptyCatalogueRemovesNothingAndUnsafeEntriesAreSkipped) {
    Launcher l(catalogue({standard(kMain, "main")}));
    const auto main = *base::Uuid::parse(kMain);
    state_test::write_file(l.root() / "tandel_versions.json", catalogue({}));
    ASSERT_TRUE(l.state().tandel_version_manager->on_state_ready(nullptr));
    // The copy is neither installed nor played, so it would be retired if an empty catalogue were
    // taken at its word. An empty list counts as no information and leaves the copies alone.
    ASSERT_TRUE(l.manager().sync_standard_profiles());
    EXPECT_TRUE(l.manager().holds_profile(main));

    std::string climbing = standard(kSide, "side");
    // Swaps just the path inside the JSON text; the id and the name "side" stay, and the name is
    // what the log line mentions.
    climbing.replace(climbing.find("tandelclient/side"), std::string("tandelclient/side").size(), "../../escape");
    state_test::write_file(l.root() / "tandel_versions.json", catalogue({climbing}));
    ASSERT_TRUE(l.state().tandel_version_manager->on_state_ready(nullptr));
    ScopedCapture log;
    // One unusable entry is skipped with a log line and doesn't make the sync fail.
    ASSERT_TRUE(l.manager().sync_standard_profiles());
    EXPECT_FALSE(l.manager().holds_profile(*base::Uuid::parse(kSide)));
    EXPECT_TRUE(log->has("ProfileManager: Skipping standard profile 'side': Other error: Unsafe relative path"));
    EXPECT_FALSE(fs::exists(l.root() / "escape"));
}

// ---------------------------------------------------------------------------------------
// Refresh

class Refresh : public ::testing::Test {
protected:
    // The launcher API's base address now ends in /api on the fake, which is why the routes below
    // are for /api/versions.json.
    void SetUp() override { utils::Endpoints::set("rivedovuzod_launcher_api", server.url("/api")); }
    void TearDown() override { utils::Endpoints::reset(); }
    // A member, so it is still running when a test's local Launcher is destroyed.
    fakes::FakeServer server;
};

TEST_F(Refresh, ASuccessfulDownloadReplacesMemoryFileAndCopies) {
    // The experimental switch decides which file holds the catalogue, while the download address
    // is the same for both. Each round has a launcher of its own, so a file written in one can't
    // be seen in the other.
    for (bool experimental : {false, true}) {
        Launcher l(catalogue({standard(kMain, "main")}), experimental);
        const std::string file = experimental ? "tandel_versions_exp.json" : "tandel_versions.json";
        const std::string other = experimental ? "tandel_versions.json" : "tandel_versions_exp.json";
        server.route("GET", "/api/versions.json", fakes::Response::json(catalogue({standard(kSide, "side")})));
        auto r = cmd::refresh_standard_versions(json::object());
        ASSERT_TRUE(r) << r.error().message();
        // The new catalogue replaces the old one and isn't merged into it: one entry was loaded
        // and another was downloaded, and the answer has one.
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0]["id"], kSide);
        EXPECT_NE(state_test::read_file(l.root() / file).find(kSide), std::string::npos);
        EXPECT_FALSE(fs::exists(l.root() / other));
        EXPECT_TRUE(l.manager().holds_profile(*base::Uuid::parse(kSide)));
        EXPECT_FALSE(l.manager().holds_profile(*base::Uuid::parse(kMain)));  // retired: never used
    }
}

TEST_F(Refresh, A404ChangesNothing) {
    Launcher l(catalogue({standard(kMain, "main")}));
    // Kept as text, so that any rewrite of the file with other content shows in the comparison
    // below.
    const std::string before = state_test::read_file(l.root() / "tandel_versions.json");
    server.route("GET", "/api/versions.json", fakes::Response::status_only(404));
    ScopedCapture log;
    auto r = cmd::refresh_standard_versions(json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: " + server.url("/api/versions.json") + " answered 404 Not Found");
    EXPECT_TRUE(log->has("Failed to refresh standard versions via command: "));
    EXPECT_EQ(state_test::read_file(l.root() / "tandel_versions.json"), before);
    // Nothing may be replaced before the download has succeeded: neither the file, nor the
    // catalogue in memory, nor the copies.
    EXPECT_EQ(l.state().tandel_version_manager->get_config().profiles.at(0).id, *base::Uuid::parse(kMain));
    EXPECT_TRUE(l.manager().holds_profile(*base::Uuid::parse(kMain)));
}

TEST_F(Refresh, AFailedWriteKeepsTheOldFile) {
    Launcher l(catalogue({standard(kMain, "main")}));
    const std::string before = state_test::read_file(l.root() / "tandel_versions.json");
    std::vector<std::string> many;
    // Forty entries make the new catalogue far larger than the old file with its single one. They
    // share an id, and the list keeps them all, as the count of 40 below shows.
    for (int i = 0; i < 40; ++i) many.push_back(standard(kSide, "side"));
    server.route("GET", "/api/versions.json", fakes::Response::json(catalogue(many)));
    // Files may not grow beyond the old catalogue's size: the new one cannot be written.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored, the write fails with an error that the code can handle.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered. The hard one is left as it was, so the process can raise the
    // soft one again without special rights.
    small.rlim_cur = before.size() + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so just this one call runs under it. Limit and
    // handler are put back before the next ASSERT, because a failing one would return from the
    // test and leave them in place.
    auto r = cmd::refresh_standard_versions(json::object());
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r);
    // The old content is intact, so a write that breaks off must not have touched the file in
    // place.
    EXPECT_EQ(state_test::read_file(l.root() / "tandel_versions.json"), before);
    EXPECT_EQ(l.state().tandel_version_manager->get_config().profiles.size(), 40u);  // memory already new
    EXPECT_TRUE(l.manager().holds_profile(*base::Uuid::parse(kMain)));               // copies not synced
}

// ---------------------------------------------------------------------------------------
// Summaries and last played

TEST(Summaries, ModCountsAndAValidLastPlayedStays) {
    Launcher l;
    Profile p = put(l, "modded");
    for (int i = 0; i < 37; ++i) {
        state::profile_state::Mod mod;
        mod.source.value = state::profile_state::ModSource::Local{"m" + std::to_string(i) + ".jar"};
        p.mods.push_back(mod);
    }
    ASSERT_TRUE(l.manager().update_profile(p.id, p));
    auto config = l.state().config_manager->get_config();
    config.last_played_profile = p.id;
    ASSERT_TRUE(l.state().config_manager->set_config(config));
    // Taken after the configuration was saved, so a later change of the time can only come from
    // the command under test.
    const auto written = fs::last_write_time(l.root() / "launcher_config.json");

    auto r = cmd::get_all_profiles_and_last_played(json::object());
    ASSERT_TRUE(r);
    ASSERT_EQ((*r)["all_profiles"].size(), 1u);
    // The summary leaves the mods out and gives their number, 37, in mod_count. The check at the
    // end shows that the list is emptied in the answer and not in the manager's profile.
    EXPECT_EQ((*r)["all_profiles"][0]["mods"], json::array());
    EXPECT_EQ((*r)["all_profiles"][0]["mod_count"], 37);
    EXPECT_EQ((*r)["last_played_profile_id"], p.id.to_string());
    // The stored id belongs to an existing profile, so there is nothing to correct and the file
    // isn't written again.
    EXPECT_EQ(fs::last_write_time(l.root() / "launcher_config.json"), written);
    EXPECT_EQ(l.manager().get_profile(p.id)->mods.size(), 37u);
}

TEST(Summaries, AStaleLastPlayedBecomesTheMainStandardProfile) {
    // The main version is listed second on purpose: taking the first entry would give the other id
    // and fail the test.
    Launcher l(catalogue({standard(kSide, "side"),
                          standard(kMain, "main", R"(, "tandel_information": {"is_main_version": true})")}));
    auto config = l.state().config_manager->get_config();
    // A random id that no profile has stands in for a last-played profile that was deleted.
    config.last_played_profile = base::Uuid::new_v4();
    ASSERT_TRUE(l.state().config_manager->set_config(config));
    auto r = cmd::get_all_profiles_and_last_played(json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["last_played_profile_id"], kMain);
    // The replacement isn't just put in the answer; it is stored in the configuration, in memory
    // and in the file.
    EXPECT_EQ(l.state().config_manager->get_config().last_played_profile, *base::Uuid::parse(kMain));
    EXPECT_NE(state_test::read_file(l.root() / "launcher_config.json").find(kMain), std::string::npos);
}

// With no profiles and no catalogue there is nothing to fall back on, so the answer is null and
// the stale id is removed from the configuration as well.
TEST(Summaries, NothingAnywhereGivesNull) {
    Launcher l;
    auto config = l.state().config_manager->get_config();
    config.last_played_profile = base::Uuid::new_v4();
    ASSERT_TRUE(l.state().config_manager->set_config(config));
    auto r = cmd::get_all_profiles_and_last_played(json::object());
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)["last_played_profile_id"].is_null());
    EXPECT_FALSE(l.state().config_manager->get_config().last_played_profile);
}

TEST(Summaries, MemoryFigures) {
    // The commands must hand on the figures of the functions they wrap, whatever the machine; no
    // fixed number could be expected here.
    EXPECT_EQ(*cmd::get_system_ram_mb(json::object()), utils::system_info::total_ram_mb());
    EXPECT_EQ(*cmd::get_default_memory_max_mb(json::object()), state::profile_state::default_memory_max_mb());
}

// ---------------------------------------------------------------------------------------
// Loader version

TEST(LoaderVersion, ResolutionTable) {
    Launcher l;
    struct Case {
        const char* what;
        ModLoader loader;
        bool overwrite;
        std::map<std::string, std::string> per_loader;
        std::optional<std::string> single;
        std::string answer;
    };
    // With the switch on, the map entry for the loader wins over the single value, 0.15.0 over
    // 0.13.0, and the single value is used if the map has none. With the switch off, the map is
    // ignored and the profile's own 0.14.0 is the answer. Vanilla has no loader version, so it
    // gives null even with both overrides set.
    const std::vector<Case> cases = {
        {"vanilla", ModLoader::Vanilla, true, {{"vanilla", "9"}}, "9", R"({"version":null,"reason":"profile_default"})"},
        {"fabric map entry", ModLoader::Fabric, true, {{"fabric", "0.15.0"}}, "0.13.0",
         R"({"version":"0.15.0","reason":"user_overwrite"})"},
        {"only the single value", ModLoader::Fabric, true, {}, "0.13.0",
         R"({"version":"0.13.0","reason":"user_overwrite"})"},
        {"switch off: own version", ModLoader::Fabric, false, {{"fabric", "0.15.0"}}, std::nullopt,
         R"({"version":"0.14.0","reason":"profile_default"})"},
    };
    for (const auto& c : cases) {
        Profile p;
        p.name = p.path = c.what;
        p.game_version = "1.20.1";
        p.loader = c.loader;
        // The same in each case and different from both override values, so the answer shows which
        // source was used.
        p.loader_version = "0.14.0";
        p.settings.use_overwrite_loader_version = c.overwrite;
        p.settings.overwrite_loader_versions = c.per_loader;
        p.settings.overwrite_loader_version = c.single;
        // The profile hasn't been created before; update_profile also stores one that is new,
        // under the id it brings.
        ASSERT_TRUE(l.manager().update_profile(p.id, p)) << c.what;
        auto r = commands::profile_command::resolve_loader_version(
            json{{"profileId", p.id.to_string()}, {"minecraftVersion", "1.20.1"}});
        ASSERT_TRUE(r) << c.what;
        // Compared as text, so the order of the keys is checked along with the values.
        EXPECT_EQ(profile_test::answer_text(r), c.answer) << c.what;
    }
    auto unknown = cmd::resolve_loader_version(
        json{{"profileId", base::Uuid::new_v4().to_string()}, {"minecraftVersion", "1.20.1"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), error::ErrorKind::ProfileNotFound);
}

// The order of keys is part of the answer: a record starts with id, name and path. A plain
// nlohmann::json object would sort its keys by name, so the tests look at the text and not at a
// parsed value.
TEST(LoaderVersion, ProfilesAnswerInRecordOrder) {
    Launcher l;
    Profile p = put(l, "ordered");
    auto r = commands::profile_command::get_profile(json{{"id", p.id.to_string()}});
    ASSERT_TRUE(r);
    const std::string text = profile_test::answer_text(r);
    EXPECT_TRUE(text.starts_with(R"({"id":")" + p.id.to_string() + R"(","name":"ordered","path":"ordered")")) << text;
    auto all = commands::profile_command::get_all_profiles_and_last_played(json::object());
    ASSERT_TRUE(all);
    const std::string summary = profile_test::answer_text(all);
    EXPECT_TRUE(summary.starts_with(R"({"all_profiles":[{"id":)")) << summary;
    // mod_count closes each summary record, and last_played_profile_id follows the list of
    // profiles.
    EXPECT_NE(summary.find(R"("mod_count":0}],"last_played_profile_id":)"), std::string::npos) << summary;
}

}  // namespace
