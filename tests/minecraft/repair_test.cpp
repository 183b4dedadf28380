// Profile repair against the installation fixture served on 127.0.0.1: damaged game files
// are fetched again (request log), the mods folder goes to the trash, the mod cache loses
// the profile's and the pack's files, and an unknown version changes nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "minecraft/repair_utils.hpp"
#include "utils/mod_cache.hpp"

namespace {

namespace fs = std::filesystem;
namespace repair = minecraft::repair_utils;
namespace tp = integrations::tandel_packs;
using state::profile_state::Mod;
using state::profile_state::ModSource;
using state::profile_state::Profile;
using state_test::read_file;
using state_test::write_file;

// Project and version are fixed, so two mods made here differ only in file name. That is enough to
// give them different cache paths: the tests delete the file of "sodium.jar" while that of
// "other.jar" stays.
Mod modrinth_mod(std::string file_name) {
    Mod m;
    m.display_name = "Sodium";
    m.source.value = ModSource::Modrinth{"AANobbMI", "v1", std::move(file_name), "https://example.invalid/x.jar", {}};
    return m;
}

// Where the cache keeps a profile mod's file, below the game-data folder.
std::string cached_at(const Mod& m) {
    // Both the key lookup and the relative path are dereferenced unchecked, so pass only a mod
    // whose source yields a cache key. The result is relative to the game-data folder and gets
    // joined to meta() by the caller.
    return "mod_cache/" + utils::mod_cache::relative_path(*state::profile_state::get_profile_mod_cache_key(m.source))->generic_string();
}
// Builds the path through the pack's own key function instead of the profile's. The version here
// is the mod's compatibility target such as "0.5", not the game version, and it decides which
// cached file is meant.
std::string sodium_cached_at(const std::string& version) {
    const tp::TandelModSourceDefinition source{tp::TandelModSourceDefinition::Modrinth{"AANobbMI", "sodium"}};
    const auto key = tp::get_tandel_pack_mod_cache_key(source, tp::CompatibilityTarget{version, std::nullopt}, "sodium");
    return "mod_cache/" + utils::mod_cache::relative_path(*key)->generic_string();
}

// A mod for which the clean-up cannot work out a cached file name. It is used to show that such a
// mod adds one to the error count without stopping the repair.
Mod maven_mod() {
    Mod m;
    m.display_name = "From Maven";
    m.source.value = ModSource::Maven{"org.example:lib:1.0", std::nullopt};
    return m;
}

// A file of the same size with other bytes.
void damage(const fs::path& p) {
    std::string bytes = read_file(p);
    // An empty file would come out of the loop unchanged, and the test would then pass on a file
    // that was never damaged. The assertion leaves only this helper, not the calling test.
    ASSERT_FALSE(bytes.empty());
    // XOR with a non-zero value changes each byte (0x00 becomes 0x5a) and keeps the length, so a
    // check of the size alone would not notice the damage.
    for (auto& c : bytes) c = static_cast<char>(c ^ 0x5a);
    write_file(p, bytes);
}

// Shared set-up for the repair tests. The server is declared before the game fixture because the
// latter is constructed on a reference to it, and members are built in declaration order and
// destroyed in reverse.
struct Repair : ::testing::Test {
    state_test::TempDir dir;
    fakes::FakeServer server;
    install_fixture::GameFixture game{server, 3};
    state_test::ScopedCapture log;
    Profile profile;
    repair::RepairEnvironment env;

    fs::path meta() const { return dir.path() / "meta"; }
    // The folder name "repair" has to match the profile.path assigned in SetUp, or the tests would
    // write into a folder that the repair does not look at.
    fs::path mods_dir() const { return meta() / "profiles" / "repair" / "mods"; }

    void SetUp() override {
        // The custom game folder and the endpoints outlive a single test object, so TearDown must
        // undo both or later tests in the same process would inherit them.
        config::update_custom_game_dir(meta());
        game.use_endpoints();
        game.serve();
        profile.name = "Repair";
        profile.path = "repair";
        profile.game_version = "1.20.1";
        env.concurrent_downloads = 4;
        // Captures the fixture and reads the profile at call time. A test may therefore change
        // mods, version or pack after SetUp, and the repair sees the new values without the
        // callback being set again.
        env.get_profile = [this](const base::Uuid& id) -> Result<Profile> {
            if (id != profile.id) return Err(AppError::profile_not_found(id));
            return profile;
        };
        // By default no pack can be found. A case that needs a resolvable pack replaces this
        // callback, and running SetUp again puts the failing one back.
        env.pack_mods = [](std::string_view id) -> Result<std::vector<tp::TandelModEntryDefinition>> {
            return Err(AppError::other(fmt::format("Pack ID '{}' not found", id)));
        };
    }
    void TearDown() override {
        utils::Endpoints::reset();
        config::update_custom_game_dir(std::nullopt);
    }
    std::vector<fs::path> trashed_mods() const {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error code overload a missing trash folder gives an end iterator, so the result
        // is an empty list and no exception. Each entry stands for one trashed profile folder,
        // with the jars in "mods" below it.
        for (const auto& e : fs::directory_iterator(meta() / "trash" / "managed_mods", ec)) out.push_back(e.path() / "mods");
        return out;
    }
};

TEST_F(Repair, DamagedGameFilesAreFetchedAgainAndTheModsGoToTheTrash) {
    ASSERT_TRUE(repair::repair_profile(profile.id, env).has_value());  // a cold repair installs
    // Takes copies of the path and bytes of the first library. The same relative path serves for
    // the file on disk and for the request path on the server.
    const auto [rel, library] = *game.library_files.begin();
    const fs::path lib = meta() / "libraries" / rel;
    const fs::path jar = meta() / "versions" / "1.20.1" / "1.20.1.jar";
    damage(lib);
    damage(jar);
    write_file(mods_dir() / "mine.jar", "the user's own jar");
    // One mod with a cache key and one without give both halves of the summary checked below: 1
    // file removed and 1 error.
    profile.mods = {modrinth_mod("sodium.jar"), maven_mod()};
    write_file(meta() / cached_at(profile.mods[0]), "cached");
    // Same project and version, but a file name that is not in profile.mods, so this entry has to
    // survive the clean-up.
    write_file(meta() / cached_at(modrinth_mod("other.jar")), "another profile's");
    // Forgets the downloads and log lines of the cold install. Without this the request counts of
    // exactly one and the natives line could not be tied to the second repair.
    server.clear_requests();
    log->clear();

    auto r = repair::repair_profile(profile.id, env);
    ASSERT_TRUE(r.has_value()) << r.error().message();

    EXPECT_EQ(read_file(lib), library);
    EXPECT_EQ(read_file(jar), game.client_jar);
    EXPECT_EQ(server.requests_to("/libraries/" + rel).size(), 1u);
    EXPECT_EQ(server.requests_to(install_fixture::GameFixture::kClientPath).size(), 1u);
    // Intact libraries must not be requested at all, which shows that the repair checks files one
    // by one instead of reinstalling everything.
    for (const auto& [other, bytes] : game.library_files)
        if (other != rel) { EXPECT_TRUE(server.requests_to("/libraries/" + other).empty()) << other; }
    EXPECT_TRUE(log->has("Natives already up to date for 1.20.1, skipping extraction"));

    EXPECT_FALSE(fs::exists(mods_dir()));
    const auto trashed = trashed_mods();
    // Stops the test here when the count is wrong, since the next line indexes the first element.
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(read_file(trashed[0] / "mine.jar"), "the user's own jar");
    EXPECT_FALSE(fs::exists(meta() / cached_at(profile.mods[0])));
    EXPECT_TRUE(fs::exists(meta() / cached_at(modrinth_mod("other.jar"))));
    EXPECT_TRUE(log->has("Could not determine filename for profile mod From Maven: "));
    EXPECT_TRUE(log->has("Profile has no selected Tandel pack, skipping Tandel mod cache cleanup"));
    EXPECT_TRUE(log->has("Cache cleanup completed: 1 files removed, 1 errors"));
    EXPECT_TRUE(log->has("Profile repair completed successfully for profile " + profile.id.to_string()));
}

// The version is looked up before anything is moved or deleted. If the mod clean-up ran first,
// mine.jar would already be in the trash when the error came back.
TEST_F(Repair, AnUnknownVersionFailsBeforeAnyChange) {
    profile.game_version = "9.9.9";
    write_file(mods_dir() / "mine.jar", "kept");
    profile.mods = {modrinth_mod("sodium.jar")};
    write_file(meta() / cached_at(profile.mods[0]), "kept");
    auto r = repair::repair_profile(profile.id, env);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::VersionNotFound);
    EXPECT_EQ(r.error().message(), "Version not found: Version 9.9.9 not found");
    EXPECT_TRUE(fs::exists(mods_dir() / "mine.jar"));
    EXPECT_TRUE(fs::exists(meta() / cached_at(profile.mods[0])));
    // Only library and client downloads are ruled out; requests needed to find out that the
    // version does not exist are allowed.
    for (const auto& req : server.requests()) EXPECT_EQ(req.path.find("/libraries/"), std::string::npos) << req.path;
    EXPECT_TRUE(server.requests_to(install_fixture::GameFixture::kClientPath).empty());

    // A fresh random id does not equal profile.id, so the get_profile callback returns its error
    // and the repair passes that kind on.
    auto unknown = repair::repair_profile(base::Uuid::new_v4(), env);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind(), ErrorKind::ProfileNotFound);
}

// Runs the mod part alone through repair_profile_mods, so no case depends on installed game files.
// Each row arranges the disk and the callbacks, then states the log lines and files to be found
// afterwards.
TEST_F(Repair, ModCleanUp) {
    struct Case {
        const char* name;
        // Called after SetUp and before the log is cleared, so it may replace callbacks in env,
        // and log lines it causes are not matched.
        std::function<void(Repair&)> arrange;
        // When false, the loop also requires the error kind to be Io.
        bool ok;
        std::vector<std::string> lines;     // log lines expected (beginnings)
        std::vector<std::string> no_lines;  // log lines that must not appear
        std::vector<std::string> gone;      // files below meta that are deleted
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"no mods folder: the cache is still cleaned",
         [](Repair& t) {
             t.profile.mods = {modrinth_mod("a.jar")};
             write_file(t.meta() / cached_at(modrinth_mod("a.jar")), "x");
         },
         true,
         {"Mods directory does not exist, skipping deletion: ", "Cache cleanup completed: 1 files removed, 0 errors"},
         {},
         {cached_at(modrinth_mod("a.jar"))},
         {}},
        {"no mod cache folder: no clean-up and no summary",
         [](Repair& t) { t.profile.mods = {modrinth_mod("a.jar")}; }, true,
         {"Mod cache directory does not exist: ", "Mod repair completed for profile "},
         {"Cache cleanup completed", "Cleaning mod cache for profile"},
         {},
         {}},
        {"a pack that cannot be resolved is a counted error",
         [](Repair& t) {
             t.profile.selected_tandel_pack_id = "tdx-main";
             // The cache folder has to exist, even empty, because without it the clean-up ends
             // before it looks at the pack.
             fs::create_directories(t.meta() / "mod_cache");
         },
         true,
         {"Cleaning Tandel pack mod cache for pack: tdx-main",
          "Failed to get Tandel pack definition for tdx-main: Other error: Pack ID 'tdx-main' not found",
          "Cache cleanup completed: 0 files removed, 1 errors"},
         {},
         {},
         {}},
        {"the pack's cached files are deleted, an incompatible one counted",
         [](Repair& t) {
             t.profile.selected_tandel_pack_id = "tdx-main";
             write_file(t.meta() / sodium_cached_at("0.5"), "x");
             write_file(t.meta() / "mod_cache" / "keep.jar", "x");
             // Three entries lead to three outcomes. The target "0.5" has a cached file, which is
             // removed. Iris has no compatibility entry for 1.20.1 and counts as an error. The
             // target "0.6" has no file on disk, which is logged but not counted. The summary is
             // therefore 1 removed, 1 error.
             t.env.pack_mods = [](std::string_view) -> Result<std::vector<tp::TandelModEntryDefinition>> {
                 tp::TandelModEntryDefinition ok;
                 ok.id = "sodium";
                 ok.source.kind = tp::TandelModSourceDefinition::Modrinth{"AANobbMI", "sodium"};
                 ok.compatibility["1.20.1"]["vanilla"] = tp::CompatibilityTarget{"0.5", std::nullopt};
                 tp::TandelModEntryDefinition missing;
                 missing.id = "iris";
                 missing.display_name = "Iris";
                 missing.source.kind = tp::TandelModSourceDefinition::Modrinth{"YL57xq9U", "iris"};
                 // Copied from the first entry so that only the target version differs; the
                 // assignment below overwrites "0.5" with "0.6" and so leads to another cache
                 // path.
                 tp::TandelModEntryDefinition absent = ok;
                 absent.compatibility["1.20.1"]["vanilla"] = tp::CompatibilityTarget{"0.6", std::nullopt};
                 return std::vector{ok, missing, absent};
             };
         },
         true,
         {"Removed Tandel pack mod cache file: ", "Could not determine cache path for Tandel pack mod Iris: ",
          "Tandel pack mod cache file does not exist: ", "Cache cleanup completed: 1 files removed, 1 errors"},
         {},
         {sodium_cached_at("0.5")},
         {"mod_cache/keep.jar"}},
        {"a failed move to the trash is an I/O error and the cache stays",
         [](Repair& t) {
             write_file(t.mods_dir() / "mine.jar", "x");
             // A regular file at this path keeps the folders below "trash" from being created, so
             // the move fails. The cache must then stay, as the clean-up comes after the move.
             write_file(t.meta() / "trash", "a file where the trash folder belongs");
             t.profile.mods = {modrinth_mod("a.jar")};
             write_file(t.meta() / cached_at(modrinth_mod("a.jar")), "x");
         },
         false,
         {"Failed to move mods directory "},
         {"Cleaning mod cache for profile"},
         {},
         {"profiles/repair/mods/mine.jar", cached_at(modrinth_mod("a.jar"))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture object, so files, profile and callbacks are reset by hand.
        // SetUp runs again because a case may have replaced pack_mods.
        fs::remove_all(meta());
        profile = Profile{};
        profile.name = "Repair";
        profile.path = "repair";
        profile.game_version = "1.20.1";
        SetUp();
        c.arrange(*this);
        log->clear();
        auto r = repair::repair_profile_mods(profile.id, env);
        EXPECT_EQ(r.has_value(), c.ok);
        // The error is read only when there is one; an unexpected success has already been
        // reported by the line above.
        if (!c.ok && !r) { EXPECT_EQ(r.error().kind(), ErrorKind::Io) << r.error().message(); }
        for (const auto& l : c.lines) EXPECT_TRUE(log->has(l)) << l;
        for (const auto& l : c.no_lines) EXPECT_FALSE(log->has(l)) << l;
        for (const auto& f : c.gone) EXPECT_FALSE(fs::exists(meta() / f)) << f;
        for (const auto& f : c.kept) EXPECT_TRUE(fs::exists(meta() / f)) << f;
    }
}

}  // namespace
