// The first-start data import on real folders: the user's game data into an empty instance
// of a standard profile with its progress events, the start-up helper paths, and a failed
// import that leaves nothing behind so the next launch imports again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

#include "fakes/recording_sink.hpp"
#include "state/content/data_import.hpp"
#include "state/state_test_support.hpp"
#include "support/deep_tree.hpp"

namespace {

namespace fs = std::filesystem;
namespace di = state::data_import;
using state::profile_state::Profile;

struct ImportBench {
    ImportBench() {
        profile.id = base::Uuid::new_v4();
        profile.name = "Standard";
        profile.is_standard_version = true;
    }
    fs::path home() const { return tmp / "home" / ".minecraft"; }
    fs::path instance() const { return instance_dir.empty() ? tmp / "profiles" / "standard" : instance_dir; }
    Result<void> import() {
        return di::copy_initial_data_from_default_minecraft(profile, instance(), home(), &events, semaphore);
    }
    // (message, progress) of every event so far.
    std::vector<std::pair<std::string, double>> sent() const {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& e : sink->events()) {
            const auto j = nlohmann::json::parse(e.json);
            out.emplace_back(j["message"].get<std::string>(), j["progress"].get<double>());
        }
        return out;
    }
    state_test::TempDir tmp;
    fs::path instance_dir;
    Profile profile;
    std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
    state::EventState events{sink};
    utils::Semaphore semaphore{4};
};

TEST(DataImport, CopiesTheUserDataWithItsEvents) {
    ImportBench b;
    state_test::write_file(b.home() / "saves" / "World" / "level.dat", "lvl");
    state_test::write_file(b.home() / "options.txt", "fov:90");
    ASSERT_TRUE(b.import());
    EXPECT_EQ(state_test::read_file(b.instance() / "saves" / "World" / "level.dat"), "lvl");
    EXPECT_EQ(state_test::read_file(b.instance() / "options.txt"), "fov:90");
    const auto events = b.sent();
    ASSERT_EQ(events.size(), 5u);
    const std::vector<double> progress = {0.05, 0.1, 0.19, 0.28, 1.0};
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_NEAR(events[i].second, progress[i], 1e-9) << i;
    EXPECT_EQ(events[2].first, "(1/10) Importing user data...");
    EXPECT_EQ(events[4].first, "User data import complete.");
}

TEST(DataImport, ImportsNothingWhereItMustNot) {
    struct Case {
        const char* name;
        std::function<void(ImportBench&)> arrange;
    };
    const std::vector<Case> cases = {
        {"not standard", [](ImportBench& b) { b.profile.is_standard_version = false; }},
        {"flag false", [](ImportBench& b) {
             b.profile.tandel_information = state::profile_state::TandelInformation{};
             b.profile.tandel_information->copy_initial_mc_data = false;
         }},
        {"not empty", [](ImportBench& b) { fs::create_directories(b.instance() / "empty-folder"); }},
    };
    for (const auto& c : cases) {
        ImportBench b;
        state_test::write_file(b.home() / "options.txt", "fov:90");
        c.arrange(b);
        ASSERT_TRUE(b.import()) << c.name;
        EXPECT_FALSE(fs::exists(b.instance() / "options.txt")) << c.name;
        EXPECT_TRUE(b.sent().empty()) << c.name;
    }
}

TEST(DataImport, AFailedImportLeavesNothingAndTheNextLaunchImports) {
    ImportBench b;
    // The instance lies much deeper than the game folder: the copy of a file deep in "config"
    // has a path longer than the system takes, which a copy going by descriptor never forms.
    b.instance_dir = b.tmp / "profiles" / std::string(200, 'i') / std::string(200, 'j');
    state_test::write_file(b.home() / "saves" / "World" / "level.dat", "lvl");
    state_test::write_file(b.home() / "config" / "mod.toml", "a=1");
    fs::path deep = b.home() / "config";
    while (deep.native().size() < 3900) deep /= std::string(100, 'd');
    fs::create_directories(deep);
    state_test::write_file(deep / "deep.cfg", "x");
    ASSERT_GT((b.instance() / fs::relative(deep, b.home())).native().size(), 4096u);
    state_test::write_file(b.home() / "options.txt", "fov:90");
    // An import cut off as the launcher shuts down (its copies get no permit any more), whoever
    // runs the test, fails and takes back what it made.
    utils::Semaphore closed(4);
    closed.close();
    auto failed = di::copy_initial_data_from_default_minecraft(b.profile, b.instance(), b.home(), &b.events, closed);
    ASSERT_FALSE(failed);
    const auto events = b.sent();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "Error during data import.");
    EXPECT_DOUBLE_EQ(events.back().second, 1.0);
    EXPECT_FALSE(fs::exists(b.instance() / "saves"));
    EXPECT_FALSE(fs::exists(b.instance() / "config"));
    EXPECT_FALSE(fs::exists(b.instance() / "options.txt"));

    ASSERT_TRUE(b.import());
    EXPECT_EQ(state_test::read_file(b.instance() / "config" / "mod.toml"), "a=1");
    EXPECT_EQ(state_test::read_file(b.instance() / "options.txt"), "fov:90");
    EXPECT_EQ(deep_tree::count(b.instance() / "config").files, 2u) << "the deep file came along";
}

TEST(DataImport, HelperPathsStayInsideAndNeverOverwrite) {
    ImportBench b;
    const fs::path root = b.tmp / "profiles" / "tandelclient" / "new";
    state_test::write_file(root / "config" / "helper.json", "helper");
    state_test::write_file(root / "options.txt", "helper options");
    state_test::write_file(b.tmp / "profiles" / "secret.txt", "secret");
    const std::vector<std::string> paths = {"config/helper.json", "../secret.txt", "options.txt"};
    ASSERT_TRUE(di::copy_startup_helper_data(b.profile, b.instance(), paths, root, &b.events, b.semaphore));
    EXPECT_EQ(state_test::read_file(b.instance() / "config" / "helper.json"), "helper");
    EXPECT_FALSE(fs::exists(b.instance() / "secret.txt"));
    EXPECT_EQ(state_test::read_file(b.instance() / "options.txt"), "helper options");
    EXPECT_EQ(b.sent().back().first, "DovadEdAdezur files copied: 2 files, 1 errors");

    // A destination that exists (here: made by an earlier path of the list) stays as it is.
    ImportBench c;
    state_test::write_file(root / "config" / "helper.json", "helper");
    ASSERT_TRUE(di::copy_startup_helper_data(c.profile, c.instance(), std::vector<std::string>{"config", "config/helper.json"},
                                             root, &c.events, c.semaphore));
    EXPECT_EQ(c.sent().back().first, "DovadEdAdezur files copied: 2 files, 0 errors");
    // A folder that is not empty gets nothing.
    state_test::write_file(c.instance() / "only.txt", "mine");
    state_test::write_file(root / "only.txt", "new");
    ASSERT_TRUE(di::copy_startup_helper_data(c.profile, c.instance(), std::vector<std::string>{"only.txt"}, root,
                                             &c.events, c.semaphore));
    EXPECT_EQ(state_test::read_file(c.instance() / "only.txt"), "mine");
}

}  // namespace
