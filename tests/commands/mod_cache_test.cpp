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
#include "state/content/mod_cache_cleanup.hpp"
#include "state/state_test_support.hpp"
#include "state/curated_packs/tandel_packs_state.hpp"
#include "utils/mod_cache.hpp"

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
    // A cached jar (at a path relative to the cache) last changed `age` ago.
    void cached(const std::string& name, const std::string& bytes, std::chrono::minutes age = std::chrono::hours(2)) {
        state_test::write_file(cache() / name, bytes);
        fs::last_write_time(cache() / name, fs::file_time_type::clock::now() - age);
    }
    // The cache path of a profile mod and of a curated mod's target, relative to the cache.
    static std::string key_of(const ModSource& source) {
        return utils::mod_cache::relative_path(*state::profile_state::get_profile_mod_cache_key(source))->generic_string();
    }
    static std::string key_of(const tp::TandelModSourceDefinition& source, const tp::CompatibilityTarget& target,
                              const std::string& id) {
        return utils::mod_cache::relative_path(*tp::get_tandel_pack_mod_cache_key(source, target, id))->generic_string();
    }
    static ModSource lithium() {
        return ModSource{ModSource::Modrinth{"P", "V", "lithium-0.11.jar", "https://cdn.modrinth.com/l.jar", {}}};
    }
    static tp::TandelModSourceDefinition sodium() { return {tp::TandelModSourceDefinition::Modrinth{"AANobbMI", "sodium"}}; }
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
        modrinth.source = lithium();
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
    std::vector<std::string> expected = {key_of(sodium(), {"0.6.0", std::string("Sodium-Neo.jar"), {}}, "sodium"),
                                         key_of(lithium()), key_of(sodium(), {"0.5.3", {}, {}}, "sodium"),
                                         key_of(sodium(), {"0.5.3q", {}, {}}, "sodium")};
    std::sort(expected.begin(), expected.end());  // the local jar has no place in the cache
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
    const std::string kept_pack = key_of(sodium(), {"0.5.3", {}, {}}, "sodium");
    const std::string kept_profile = key_of(lithium());
    cached(kept_pack, "kept");
    state_test::write_file(cache() / fs::path(kept_pack).parent_path() / ".size", "4");
    cached(kept_profile, "kept too");
    // Key folders nobody names: moved whole, size record and all.
    cached("source/0123456789abcdef0123456789abcdef/orphan-a.jar", "12345");
    state_test::write_file(cache() / "source/0123456789abcdef0123456789abcdef/.size", "5");
    cached("sha1/" + std::string(40, 'a') + "/lithium-0.11.jar", "123");  // a kept name under another hash
    cached("sha1/" + std::string(40, 'b') + "/fresh.jar", "just written", std::chrono::minutes(5));
    cached("sha1/" + std::string(40, 'c') + "/notes.txt", "x");  // no jar: not the rule's
    // Jars of the earlier flat layout: nothing reads them.
    cached("sodium-0.5.3.jar", "old");
    cached("Sodium.JAR", "not a jar for the rule");  // neither counted nor moved
    fs::create_directories(cache() / "dir.jar");
    fs::last_write_time(cache() / "dir.jar", fs::file_time_type::clock::now() - std::chrono::hours(3));

    auto stats = mc::clean_mod_cache(state::State::get());
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(stats->scanned, 7u);
    auto deleted = stats->deleted;
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{"dir.jar", "sha1/" + std::string(40, 'a') + "/lithium-0.11.jar",
                                                 "sodium-0.5.3.jar",
                                                 "source/0123456789abcdef0123456789abcdef/orphan-a.jar"}));
    EXPECT_TRUE(stats->failed.empty());
    EXPECT_FALSE(stats->skipped_empty_keepset);
    EXPECT_EQ(launcher_.trashed("mod_cache"), 4u);
    for (const std::string& kept : {kept_pack, kept_profile, std::string("Sodium.JAR"), "sha1/" + std::string(40, 'b') + "/fresh.jar",
                                   "sha1/" + std::string(40, 'c') + "/notes.txt"})
        EXPECT_TRUE(fs::exists(cache() / kept)) << kept;
    EXPECT_FALSE(fs::exists(cache() / "source/0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(stats->freed_bytes, 11u);  // 5 + 3 + 3; a folder has no size of its own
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
