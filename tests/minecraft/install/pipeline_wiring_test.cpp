// The pipeline wired to the running program: the environment taken from the State (profile
// lookup, instance folders, pack check, group migration), the stored profile read after the
// pack check, and the planned group-folder copy that runs before anything is installed.
#include <gtest/gtest.h>

#include "commands/profile_command.hpp"
#include "error/try.hpp"
#include "minecraft/downloads/tandel_natives_download.hpp"
#include "minecraft/install/pipeline_fixture.hpp"
#include "state/curated_packs/pack_rollout.hpp"
#include "state/profiles/profile_pack_fallback.hpp"
#include "state/content/profile_utils.hpp"

namespace fs = std::filesystem;
namespace inst = minecraft::installer;
namespace pc = commands::profile_command;
using state::profile_state::Profile;
using state_test::read_file;
using state_test::write_file;

namespace {

// Runs installs with an environment taken from a real State in a temporary root and checks what
// reaches the launcher. env() keeps what InstallEnvironment::of() gives but swaps two folders and
// the launch callback, so a finished install leaves its parameters, profile and game folder in
// launched and game_dirs and no game starts. stored() puts a profile into the manager, request()
// turns one into an install request, and first() finds positions in the recorded events so that
// tests can compare their order. TearDown waits for background work before the base class cleans
// up.
struct Wiring : pipeline_test::InstallStateTest {
    std::vector<std::pair<inst::MinecraftLaunchParameters, Profile>> launched;
    std::vector<std::string> game_dirs;

    // The game data and the profiles live in the temporary root.
    Wiring() : InstallStateTest(3, true) {}

    fs::path profiles() const { return game_dir() / "profiles"; }

    // The State's environment with the Java folder, the official launcher's folder and the
    // game launcher kept inside the test.
    // The media bundle the State's environment starts comes from the fake (which has no jar:
    // the install fails at once), and is over before the test's folder goes.
    void TearDown() override {
        // An EXPECT and not an ASSERT: if the background work is still busy after 60 seconds the
        // test fails, yet the base class's TearDown below still runs.
        EXPECT_TRUE(minecraft::downloads::tandel_natives_download::TandelNativesDownloadService::background().wait_idle(
            std::chrono::seconds(60)));
        InstallStateTest::TearDown();
    }
    inst::InstallEnvironment env() {
        // Set before the environment is built, so that work started through it already finds the
        // test server under this endpoint name.
        utils::Endpoints::set("maven_central", server.base_url());
        auto e = inst::InstallEnvironment::of(st);
        e.java_dir = root.path() / "java";
        e.minecraft_dir = root.path() / "home" / ".minecraft";
        // The callback captures this, so an environment must not outlive its fixture. It returns
        // success, which lets the install end as if the game had been launched. Both vectors grow
        // by one entry a run and are not cleared between runs.
        e.launch = [this](const inst::MinecraftLauncher& l, const minecraft::dto::PistonMeta&,
                          inst::MinecraftLaunchParameters params, const Profile& p) -> Result<void> {
            game_dirs.push_back(l.game_directory.string());
            launched.emplace_back(std::move(params), p);
            return {};
        };
        return e;
    }

    // One string serves as name and path, so the profile's own folder is profiles()/path. Tests
    // use the id of the returned copy to find the stored profile again. Later changes to that copy
    // reach the manager only through update_profile().
    Profile stored(const std::string& path, std::optional<std::string> group = std::nullopt, bool shared = false) {
        Profile p;
        p.name = path;
        p.path = path;
        p.game_version = "1.20.1";
        p.group = std::move(group);
        p.use_shared_minecraft_folder = shared;
        // The maximum of 2500 comes back as memory_max_mb at launch, which lets a test tell the
        // stored profile from a changed copy.
        p.settings.memory = {512, 2500};
        EXPECT_TRUE(st->profile_manager->create_profile(p));
        return p;
    }

    inst::InstallRequest request(const Profile& p) const { return request_for(p, p.game_version); }

    // Index of the first event of that type and message (or of the type with any message).
    std::ptrdiff_t first(const std::string& type, const std::string& message = "") const {
        const auto all = events();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i]["event_type"] == type && (message.empty() || all[i]["message"] == message))
                return static_cast<std::ptrdiff_t>(i);
        // With no match the result is -1, which is smaller than every real index. A test that
        // compares order with EXPECT_LT must therefore first check that its earliest event was
        // found, or a missing event would pass as an early one.
        return -1;
    }
};

TEST_F(Wiring, TheEnvironmentComesFromTheState) {
    // Calls of() directly, since env() would replace the Java folder that is checked here.
    const auto e = inst::InstallEnvironment::of(st);
    EXPECT_EQ(e.meta_dir, game_dir());
    EXPECT_EQ(e.java_dir, config::standard_meta_dir() / "java");
    Profile member = stored("member", "My Pack", true);
    auto found = e.get_profile(member.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "member");
    EXPECT_EQ(e.get_profile(base::Uuid::new_v4()).error().kind(), error::ErrorKind::ProfileNotFound);
    // The group "My Pack" becomes the folder "my pack": lower case, with the space kept.
    EXPECT_EQ(*e.instance_path(member), profiles() / "groups" / "my pack");
    ASSERT_TRUE(e.check_pack);
    EXPECT_TRUE(e.check_pack(member.id));  // no selection: nothing to check
    EXPECT_TRUE(e.media_bundle);
}

TEST_F(Wiring, TheStoredProfileIsReadAfterThePackCheck) {
    Profile p = stored("packed", "Friends", true);
    p.selected_tandel_pack_id = "gone";
    ASSERT_TRUE(st->profile_manager->update_profile(p.id, p));
    auto e = env();
    integrations::tandel_packs::TandelModpacksConfig catalogue;
    catalogue.packs["tandel-stable"] = {};
    // Resolving the pack also writes the stored profile: "gone" is not in the catalogue, whose one
    // entry is "tandel-stable". The lambda holds the catalogue by reference, so it has to live as
    // long as the environment is used. TRY hands a failure on to the install.
    e.check_pack = [&](const base::Uuid& id) -> Result<void> {
        TRY(state::profile_state::resolve_and_migrate_pack_id(*st->profile_manager, id, catalogue));
        return {};
    };
    Profile stale = p;
    stale.settings.memory.max = 999;  // the caller's copy is not used

    auto r = inst::install_minecraft_version(request(stale), e);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(launched.size(), 1u);
    // 2500 comes from the manager, while the request carried 999. Together with the pack id on the
    // next line, which the check has just written, this shows that the profile is read again after
    // the check.
    EXPECT_EQ(launched[0].first.memory_max_mb, 2500u);
    EXPECT_EQ(launched[0].second.selected_tandel_pack_id, "tandel-stable");
    EXPECT_EQ(st->profile_manager->get_profile(p.id)->selected_tandel_pack_id, "tandel-stable");
    EXPECT_EQ(game_dirs.at(0), (profiles() / "groups" / "friends").string());
    EXPECT_TRUE(fs::is_directory(profiles() / "groups" / "friends"));

    // A failing check is only a warning.
    launched.clear();
    e.check_pack = [](const base::Uuid&) -> Result<void> { return Err(AppError::other("catalogue broken")); };
    ASSERT_TRUE(inst::install_minecraft_version(request(p), e));
    EXPECT_TRUE(log->has("[PackFallback] Pack migration check failed for profile " + p.id.to_string() +
                         ": Other error: catalogue broken."));
    // launched was emptied before this second run, so the one entry proves that the install went
    // on to the launch in spite of the failed check.
    EXPECT_EQ(launched.size(), 1u);
}

// The check the running program makes: the State's catalogue and the fallback pack set now.
TEST_F(Wiring, AStoredProfileWhosePackIsGoneInstallsWithTheFallback) {
    Profile p = stored("gone-pack");
    p.selected_tandel_pack_id = "gone";
    ASSERT_TRUE(st->profile_manager->update_profile(p.id, p));
    integrations::tandel_packs::TandelModpacksConfig catalogue;
    catalogue.packs["beta"] = {};
    catalogue.packs["other"] = {};
    // The catalogue and the fallback list both have to be in place before the install starts,
    // because the pack check reads them during the run. The catalogue also holds "other", so there
    // is more than one pack to fall back to, and the configured "beta" is the one expected.
    st->tandel_pack_manager->set_config(catalogue);
    state::pack_rollout::set_fallback_config({"beta"});

    auto r = inst::install_minecraft_version(request(p), env());
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].second.selected_tandel_pack_id, "beta");
    EXPECT_EQ(st->profile_manager->get_profile(p.id)->selected_tandel_pack_id, "beta");
    EXPECT_TRUE(log->has("[PackFallback] Profile 'gone-pack' references missing pack 'gone' (from 'gone'). Falling back to 'beta'."));
    EXPECT_TRUE(log->has("Downloading mods for selected Tandel Pack 'beta'..."));
}

TEST_F(Wiring, ThePlannedGroupCopyRunsFirst) {
    Profile p = stored("mine", "Crew", true);
    write_file(profiles() / "mine" / "saves" / "w" / "level.dat", "LEVEL");
    write_file(profiles() / "mine" / "options.txt", "OPTIONS");
    // The profile uses the shared folder of group "Crew" while its files still lie in its own
    // folder, so the plan has to go from instance to group. The install gets this plan through
    // migration_info in the request.
    const auto info = pc::check_for_group_migration(*st->profile_manager, p.id);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->direction, pc::MigrationDirection::FromInstanceToGroup);

    auto req = request(p);
    req.migration_info = *info;
    auto r = inst::install_minecraft_version(req, env());
    ASSERT_TRUE(r) << r.error().message();
    const fs::path group = profiles() / "groups" / "crew";
    EXPECT_EQ(read_file(group / "saves" / "w" / "level.dat"), "LEVEL");
    EXPECT_EQ(read_file(group / "options.txt"), "OPTIONS");
    EXPECT_TRUE(log->has("[Launch] Migration completed successfully"));
    const auto prepared = first("copying_initial_data", "Preparing migration...");
    // The two files are level.dat and options.txt; the folders saves and w are not counted.
    const auto copying = first("copying_initial_data", "Copying 2 files...");
    const auto done = first("copying_initial_data", "Migration completed!");
    // Checking the first index is enough: if prepared is at least 0, each following EXPECT_LT also
    // forces the later index to be above it, so none of them can be the -1 of a missing event.
    ASSERT_GE(prepared, 0);
    EXPECT_LT(prepared, copying);
    EXPECT_LT(copying, done);
    EXPECT_LT(done, first("installing_java"));
    EXPECT_EQ(game_dirs.at(0), group.string());
}

TEST_F(Wiring, ARefusedMigrationEndsTheRunBeforeJava) {
    Profile p = stored("victim", "Crew", true);
    // A file outside the profiles folder. The third case names its folder as the source, and the
    // end of the test checks that it did not reach the group folder.
    write_file(root / "elsewhere" / "secret.txt", "S");
    struct Case {
        const char* what;
        pc::MigrationInfo info;
        std::string message;
    };
    // The profile's two legitimate folders. The last case uses just these two but swaps them
    // against its direction, so it shows that known paths alone are not enough.
    const std::string own = (profiles() / "victim").string();
    const std::string group = (profiles() / "groups" / "crew").string();
    const std::vector<Case> cases = {
        {"no source", {pc::MigrationDirection::FromGroupToInstance, std::nullopt, own}, "Other error: Missing source path"},
        {"no target", {pc::MigrationDirection::FromGroupToInstance, group, std::nullopt}, "Other error: Missing target path"},
        {"a folder of nobody", {pc::MigrationDirection::FromInstanceToGroup, (root / "elsewhere").string(), group},
         "Other error: Migration paths"},
        {"direction and paths disagree", {pc::MigrationDirection::FromInstanceToGroup, group, own},
         "Other error: Migration paths"},
    };
    for (const auto& c : cases) {
        // first() searches the events from the start, so without this a migration_failed event of
        // an earlier case would satisfy the next one.
        sink->clear();
        auto req = request(p);
        req.migration_info = c.info;
        auto r = inst::install_minecraft_version(req, env());
        ASSERT_FALSE(r) << c.what;
        // Only the beginning is compared, as the message about the paths may go on after these
        // words.
        EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.what << ": " << r.error().message();
        const auto failed = first("migration_failed");
        ASSERT_GE(failed, 0) << c.what;
        const auto event = events().at(static_cast<std::size_t>(failed));
        // The event carries the error's debug() form in both fields, not the message() text
        // compared above.
        EXPECT_EQ(event["message"], "Migration failed: " + r.error().debug()) << c.what;
        EXPECT_EQ(event["error"], r.error().debug()) << c.what;
        // Here -1 is the wanted result: the refusal ends the run before any Java event is sent.
        EXPECT_EQ(first("installing_java"), -1) << c.what;
    }
    EXPECT_FALSE(fs::exists(profiles() / "groups" / "crew" / "secret.txt"));
    EXPECT_TRUE(launched.empty());

    // None copies nothing and the run goes on.
    auto req = request(p);
    req.migration_info = pc::MigrationInfo{};
    ASSERT_TRUE(inst::install_minecraft_version(req, env()));
    EXPECT_TRUE(log->has("No migration needed"));
}

TEST_F(Wiring, TheProfileIdAloneRunsTheStoredProfile) {
    // The stored game version is used: one the manifest lacks ends the run before Java.
    Profile p = stored("by-id");
    p.game_version = "0.0-missing";
    ASSERT_TRUE(st->profile_manager->update_profile(p.id, p));
    // This overload takes no environment, so the recording launch callback and the test's folders
    // from env() are not in use. The missing version makes the run end before it gets to Java.
    auto r = inst::install_minecraft_version(p.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Version not found: Version 0.0-missing not found");
    EXPECT_EQ(first("installing_java"), -1);

    // A fresh id that no profile has: the lookup itself fails, with a kind that callers can tell
    // from a failed install.
    auto unknown = inst::install_minecraft_version(base::Uuid::new_v4());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), error::ErrorKind::ProfileNotFound);
}

}  // namespace
