// The shared mod cache pruning on a whole launcher in a temporary root: a curated-pack
// catalogue and profile mods give the keep set; jars of the real folder go to the real trash.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "integrations/tandel_packs.hpp"
#include "launcher_fixture.hpp"
#include "state/mod_cache_cleanup.hpp"
#include "state/state_test_support.hpp"
#include "state/tandel_packs_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace mc = state::mod_cache_cleanup;
namespace tp = integrations::tandel_packs;
using state::profile_state::Mod;
using state::profile_state::ModSource;
using state::profile_state::Profile;

tp::TandelModEntryDefinition cache_pack_mod(std::string id, tp::TandelModSourceDefinition source,
                                            std::map<std::string, std::map<std::string, tp::CompatibilityTarget>> targets) {
    tp::TandelModEntryDefinition e;
    e.id = std::move(id);
    e.source = std::move(source);
    e.compatibility = std::move(targets);
    return e;
}

class ModCache : public ::testing::Test {
protected:
    fs::path cache() const { return launcher_.game() / "mod_cache"; }
    // A cached jar last changed `age` ago.
    void cached(const std::string& name, const std::string& bytes, std::chrono::minutes age = std::chrono::hours(2)) {
        state_test::write_file(cache() / name, bytes);
        fs::last_write_time(cache() / name, fs::file_time_type::clock::now() - age);
    }
    void set_catalogue() {
        tp::TandelModpacksConfig config;
        tp::TandelPackDefinition pack;
        const tp::TandelModSourceDefinition sodium{tp::TandelModSourceDefinition::Modrinth{"AANobbMI", "sodium"}};
        pack.mods.push_back(cache_pack_mod(
            "sodium", sodium,
            {{"1.20.1", {{"fabric", tp::CompatibilityTarget{"0.5.3", {}, {}}}, {"quilt", tp::CompatibilityTarget{"0.5.3q", {}, {}}}}},
             {"1.21", {{"neoforge", tp::CompatibilityTarget{"0.6.0", std::string("Sodium-Neo.jar"), {}}}}}}));
        const tp::TandelModSourceDefinition url{tp::TandelModSourceDefinition::Url{}};
        pack.mods.push_back(cache_pack_mod("nameless", url, {{"1.20.1", {{"fabric", tp::CompatibilityTarget{"1", {}, {}}}}}}));
        config.packs["pack1"] = pack;
        tp::TandelPackDefinition child;
        child.inherits_from = std::vector<std::string>{"missing-parent"};
        config.packs["broken"] = child;
        launcher_.state().tandel_pack_manager->set_config(std::move(config));
    }
    void add_profile_mods() {
        Profile p;
        p.name = "Cache";
        p.path = "cache-profile";
        p.game_version = "1.20.1";
        Mod local;
        local.source.value = ModSource::Local{"mine.jar"};
        Mod modrinth;
        modrinth.source.value = ModSource::Modrinth{"P", "V", "lithium-0.11.jar", "https://cdn.modrinth.com/l.jar", {}};
        Mod maven;
        maven.source.value = ModSource::Maven{"a:b:1", {}};
        p.mods = {local, modrinth, maven};
        ASSERT_TRUE(launcher_.manager().create_profile(p));
    }

    profile_test::Launcher launcher_;
};

TEST_F(ModCache, KeepSetCoversEveryVersionLoaderAndProfileMod) {
    set_catalogue();
    add_profile_mods();
    const std::vector<std::string> expected = {"Sodium-Neo.jar", "lithium-0.11.jar", "mine.jar", "sodium-0.5.3.jar",
                                               "sodium-0.5.3q.jar"};
    auto listed = mc::debug_list_expected_cache_filenames(nlohmann::json::object());
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->get<std::vector<std::string>>(), expected);  // ascending byte order
    EXPECT_EQ(mc::debug_list_expected_cache_filenames(nlohmann::json::object())->dump(), listed->dump());
}

TEST_F(ModCache, EmptyKeepSetTouchesNothing) {
    cached("old.jar", "old");
    auto stats = mc::clean_mod_cache_command(nlohmann::json::object());
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(stats->dump(),
              R"({"scanned":0,"deleted":[],"freed_bytes":0,"failed":[],"skipped_empty_keepset":true})");
    EXPECT_TRUE(fs::exists(cache() / "old.jar"));
}

TEST_F(ModCache, OrphansGoToTheTrashAndFreshJarsStay) {
    set_catalogue();
    add_profile_mods();
    cached("sodium-0.5.3.jar", "kept");
    cached("mine.jar", "kept too");
    cached("orphan-a.jar", "12345");
    cached("SODIUM-0.5.3.jar", "123");             // differs from a kept name only in case
    cached("Sodium.JAR", "not a jar for the rule");  // neither counted nor moved
    cached("notes.txt", "x");
    cached("fresh.jar", "just written", std::chrono::minutes(5));
    fs::create_directories(cache() / "dir.jar");
    fs::last_write_time(cache() / "dir.jar", fs::file_time_type::clock::now() - std::chrono::hours(3));

    auto stats = mc::clean_mod_cache(state::State::get());
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(stats->scanned, 6u);
    auto deleted = stats->deleted;
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{"SODIUM-0.5.3.jar", "dir.jar", "orphan-a.jar"}));
    EXPECT_TRUE(stats->failed.empty());
    EXPECT_FALSE(stats->skipped_empty_keepset);
    EXPECT_EQ(launcher_.trashed("mod_cache"), 3u);
    for (const char* kept : {"sodium-0.5.3.jar", "mine.jar", "Sodium.JAR", "notes.txt", "fresh.jar"})
        EXPECT_TRUE(fs::exists(cache() / kept)) << kept;
    EXPECT_EQ(stats->freed_bytes, 8u);  // a folder has no size of its own
}

TEST_F(ModCache, FailedMovesAreNamedAndTheStartupJobStampsAfterARealRun) {
    set_catalogue();
    cached("orphan.jar", "1234");
    // A file where the trash category's folder should be: every move fails.
    state_test::write_file(launcher_.trash() / "mod_cache", "in the way");
    auto stats = mc::clean_mod_cache_command(nlohmann::json::object());
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(stats->dump(),
              R"({"scanned":1,"deleted":[],"freed_bytes":0,"failed":["orphan.jar"],"skipped_empty_keepset":false})");
    EXPECT_TRUE(fs::exists(cache() / "orphan.jar"));
    EXPECT_FALSE(fs::exists(mc::last_cleanup_path()));  // the command never stamps

    fs::remove(launcher_.trash() / "mod_cache");
    const auto before = mc::now_millis();
    mc::run_startup_cleanup();
    EXPECT_FALSE(fs::exists(cache() / "orphan.jar"));
    ASSERT_TRUE(fs::exists(mc::last_cleanup_path()));
    const auto stamp = mc::parse_stamp(state_test::read_file(mc::last_cleanup_path()));
    ASSERT_TRUE(stamp);
    EXPECT_GE(*stamp, before);
}

}  // namespace
