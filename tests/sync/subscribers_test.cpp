// The subscribers of a pack with their instance folders (real folders and a real link), and the
// order of the game contexts.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "state/db.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/state_test_support.hpp"
#include "sync/subscribers.hpp"

namespace {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
namespace subs = sync_packs::subscribers;
using state_test::TempDir;

// Checks how the subscribers of a pack are found, folded into unique instances and turned into an
// ordered list of game contexts. Each test builds profiles in memory, puts them straight into the
// manager's map, and passes what of_pack returns to the other functions. The instance folders lie
// below a temporary game directory that the fixture sets in the global config, so it must be set
// before any path is computed.
ps::Profile profile(const std::string& path, std::vector<base::Uuid> packs, std::string version = "1.20.1",
                    ps::ModLoader loader = ps::ModLoader::Fabric) {
    ps::Profile p;
    p.name = path;
    p.path = path;
    p.game_version = std::move(version);
    p.loader = loader;
    p.sync_pack_ids = std::move(packs);
    return p;
}

class Subscribers : public ::testing::Test {
protected:
    // The game directory is global state: TearDown clears it again so that a later test does not
    // inherit this temporary folder.
    void SetUp() override { config::update_custom_game_dir(dir_ / "game"); }
    void TearDown() override { config::update_custom_game_dir(std::nullopt); }
    void put(const ps::Profile& p) {
        // Writes the map directly, so its mutex is taken here. The id is the key, and profile()
        // leaves it at its default, so the tests rely on each new Profile having a different one.
        std::unique_lock lk(manager_->profiles()->mutex);
        manager_->profiles()->map.insert_or_assign(p.id, p);
    }

    TempDir dir_;
    std::shared_ptr<state::db::Db> db_ = std::make_shared<state::db::Db>();
    // Declared last because its initializer uses dir_ and db_, and members are initialized in
    // order of declaration.
    std::shared_ptr<ps::ProfileManager> manager_ = std::make_shared<ps::ProfileManager>(dir_ / "profiles.json", db_, db_);
};

TEST_F(Subscribers, TwoProfilesOnOneFolderThroughALinkAreOneInstance) {
    const auto pack = base::Uuid::new_v4();
    EXPECT_TRUE(subs::of_pack(*manager_, pack).empty());
    EXPECT_TRUE(subs::unique_instances({}).empty());
    EXPECT_TRUE(subs::contexts({}).empty());

    const fs::path root = dir_ / "game" / "profiles";
    fs::create_directories(root / "real");
    fs::create_directory_symlink(root / "real", root / "alias");
    const auto a = profile("real", {pack});
    // The pack stands second in the list here, so a match on the first id alone would miss this
    // profile.
    const auto b = profile("alias", {base::Uuid::new_v4(), pack});
    const auto missing = profile("not-yet", {pack});
    const auto other = profile("other", {base::Uuid::new_v4()});
    for (const auto& p : {a, b, missing, other}) put(p);

    const auto list = subs::of_pack(*manager_, pack);
    ASSERT_EQ(list.size(), 3u);
    // The listing order is the manager's (not defined): the first of the two on one folder is kept.
    std::vector<std::pair<base::Uuid, fs::path>> want;
    // Set once either of a and b has been met, so the second adds nothing to want: the listing a,
    // missing, b gives a and missing.
    bool real_seen = false;
    for (const auto& s : list) {
        if (s.profile.id == missing.id) {
            EXPECT_EQ(s.canonical_path, s.instance_path) << "a folder that does not exist yet stays as computed";
            want.emplace_back(s.profile.id, s.instance_path);
        } else {
            EXPECT_EQ(s.canonical_path, fs::canonical(root / "real"));
            if (!real_seen) want.emplace_back(s.profile.id, s.instance_path);  // its path, not the canonical one
            real_seen = true;
        }
    }
    EXPECT_EQ(subs::unique_instances(list), want);
    EXPECT_TRUE(subs::shares_instance_with_other(list, a.id, fs::canonical(root / "real")));
    EXPECT_FALSE(subs::shares_instance_with_other(list, missing.id, root / "not-yet"));
    std::vector<subs::Subscriber> only_a;
    for (const auto& s : list)
        if (s.profile.id == a.id) only_a.push_back(s);
    // With a alone in the list nothing is shared: a profile's own entry does not count as another.
    EXPECT_FALSE(subs::shares_instance_with_other(only_a, a.id, fs::canonical(root / "real")));
}

TEST_F(Subscribers, ContextsOrder) {
    const auto pack = base::Uuid::new_v4();
    put(profile("a", {pack}, "1.20.1", ps::ModLoader::Fabric));
    put(profile("b", {pack}, "1.21.1", ps::ModLoader::Forge));
    put(profile("c", {pack}, "1.21.1", ps::ModLoader::Fabric));
    // Same version and loader as "a", so four subscribers give three contexts.
    put(profile("d", {pack}, "1.20.1", ps::ModLoader::Fabric));
    const auto got = subs::contexts(subs::of_pack(*manager_, pack));
    const std::vector<subs::Context> want = {
        {"1.21.1", ps::ModLoader::Fabric}, {"1.21.1", ps::ModLoader::Forge}, {"1.20.1", ps::ModLoader::Fabric}};
    EXPECT_EQ(got, want);

    std::vector<subs::Context> mixed = {{"1.20", ps::ModLoader::Vanilla},   {"1.20.10", ps::ModLoader::Quilt},
                                        {"1.20.9", ps::ModLoader::NeoForge}, {"24w10a", ps::ModLoader::Fabric},
                                        {"1.20", ps::ModLoader::Forge}};
    // Versions compare by number, not as text: 1.20.10 comes before 1.20.9. The two 1.20 entries
    // start as Vanilla, Forge and must swap, so the loader decides between equal versions.
    subs::sort_contexts(mixed);
    const std::vector<subs::Context> ordered = {{"24w10a", ps::ModLoader::Fabric},   {"1.20.10", ps::ModLoader::Quilt},
                                                {"1.20.9", ps::ModLoader::NeoForge}, {"1.20", ps::ModLoader::Forge},
                                                {"1.20", ps::ModLoader::Vanilla}};
    EXPECT_EQ(mixed, ordered);
}

}  // namespace
