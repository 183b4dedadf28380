// The standard-profile catalogue: loading at start, the download from "versions.json" through
// a loopback fake, and the atomic save.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "commands/minecraft_command.hpp"
#include "fakes/fake_server.hpp"
#include "state/state_test_support.hpp"
#include "state/profiles/tandel_versions_state.hpp"
#include "utils/endpoints.hpp"

namespace {

using state::TandelVersionManager;
using state_test::read_file;
using state_test::ScopedCapture;
using state_test::TempDir;
using state_test::write_file;

// Both are well-formed UUIDs, because the lookup test passes them through base::Uuid::parse and
// dereferences the result unchecked.
const char* kA = "11111111-1111-4111-8111-111111111111";
const char* kB = "22222222-2222-4222-8222-222222222222";

// Writes the JSON by hand, in the given order and with repeated ids kept, which the lookup test
// relies on. The comma goes in front of an entry once the first is out, so one entry gets none and
// two get one between them. Ids and names are inserted unescaped, so they must hold no quotes or
// backslashes.
std::string catalogue(std::initializer_list<std::pair<const char*, const char*>> profiles) {
    std::string out = R"({"profiles": [)";
    bool first = true;
    for (const auto& [id, name] : profiles) {
        if (!first) out += ",";
        first = false;
        out += std::string(R"({"id": ")") + id + R"(", "name": ")" + name +
               R"(", "path": "std", "game_version": "1.20.1", "loader": "fabric", "is_standard_version": true})";
    }
    return out + "]}";
}

// Gives each test its own folder and loopback server and points the launcher API endpoint at that
// server. The endpoint is set through a static function and so outlives the fixture, which is why
// TearDown resets it. The base address stops at "launcher"; the manager's request adds
// "/versions.json", the path the tests route.
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override { utils::Endpoints::set("rivedovuzod_launcher_api", server.url("/mod/api/launcher")); }
    void TearDown() override { utils::Endpoints::reset(); }

    // The manager gets the path of the standard file whatever the mode; with a mode of true it
    // works on "tandel_versions_exp.json" beside it. An empty optional stands for a mode that is
    // not known. Nothing is loaded here, so a test that wants the file's contents calls
    // on_state_ready itself.
    std::unique_ptr<TandelVersionManager> manager(std::optional<bool> experimental) {
        auto m = std::make_unique<TandelVersionManager>(dir / "tandel_versions.json");
        m->set_mode_source([experimental] { return experimental; });
        return m;
    }

    TempDir dir;
    fakes::FakeServer server;
};

TEST_F(Catalogue, StartWithoutAFileIsEmpty) {
    ScopedCapture log;
    auto m = manager(false);
    ASSERT_TRUE(m->on_state_ready(nullptr));
    EXPECT_EQ(jr::to_text(m->get_config()), R"({"profiles":[]})");
    // The command that answers the interface must agree with the manager, so a missing file
    // reaches the caller as an empty list and not as an error.
    auto answer = commands::get_standard_profiles_on(*m);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(), R"({"profiles":[]})");
    EXPECT_TRUE(log->has("Tandel versions config file not found at "));
}

TEST_F(Catalogue, AFileWithoutProfilesGivesAnEmptyCatalogueAndStaysUntouched) {
    write_file(dir / "tandel_versions.json", "{}");
    // The inode is noted because a save by rename would change it even if the new text were the
    // same. Equal inode and equal text together show that the load did not write.
    struct stat before {};
    ASSERT_EQ(::stat((dir / "tandel_versions.json").c_str(), &before), 0);
    ScopedCapture log;
    auto m = manager(false);
    ASSERT_TRUE(m->on_state_ready(nullptr));
    EXPECT_TRUE(m->get_config().profiles.empty());
    EXPECT_TRUE(log->has("Failed to parse tandel_versions.json at "));
    EXPECT_TRUE(log->has("missing field `profiles`"));
    struct stat after {};
    ASSERT_EQ(::stat((dir / "tandel_versions.json").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(read_file(dir / "tandel_versions.json"), "{}");
}

TEST_F(Catalogue, ModeChoosesTheFile) {
    write_file(dir / "tandel_versions.json", catalogue({{kA, "prod"}}));
    write_file(dir / "tandel_versions_exp.json", catalogue({{kB, "exp"}}));
    // The third pair has no mode at all and must fall back to the standard file, just as false
    // does.
    for (auto [mode, name] : {std::pair{std::optional<bool>(true), "exp"}, std::pair{std::optional<bool>(false), "prod"},
                              std::pair{std::optional<bool>(), "prod"}}) {
        auto m = manager(mode);
        ASSERT_TRUE(m->on_state_ready(nullptr));
        ASSERT_EQ(m->get_config().profiles.size(), 1u);
        EXPECT_EQ(m->get_config().profiles[0].name, name);
    }
    // A folder in the file's place is unreadable: an empty catalogue, and the start goes on.
    std::filesystem::remove(dir / "tandel_versions.json");
    std::filesystem::create_directories(dir / "tandel_versions.json");
    ScopedCapture log;
    auto m = manager(false);
    ASSERT_TRUE(m->on_state_ready(nullptr));
    EXPECT_TRUE(m->get_config().profiles.empty());
    EXPECT_TRUE(log->has("TandelVersionManager: Critical error in on_state_ready loading config (path: "));
}

TEST_F(Catalogue, LookupTakesTheFirstOfAnId) {
    // Two entries share kA, so the name returned tells which one the search stopped at; kB is
    // absent and gives an empty result.
    write_file(dir / "tandel_versions.json", catalogue({{kA, "first"}, {kA, "second"}}));
    auto m = manager(false);
    ASSERT_TRUE(m->on_state_ready(nullptr));
    EXPECT_EQ(m->get_profile_by_id(*base::Uuid::parse(kA))->name, "first");
    EXPECT_FALSE(m->get_profile_by_id(*base::Uuid::parse(kB)));
}

TEST_F(Catalogue, FetchReplacesAndSavesByRename) {
    write_file(dir / "tandel_versions_exp.json", catalogue({{kA, "old"}}));
    server.route("GET", "/mod/api/launcher/versions.json", fakes::Response::json(catalogue({{kB, "new"}})));
    auto m = manager(true);
    ASSERT_TRUE(m->on_state_ready(nullptr));
    struct stat before {};
    ASSERT_EQ(::stat((dir / "tandel_versions_exp.json").c_str(), &before), 0);

    auto r = m->fetch_and_update_config();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(m->get_config().profiles.at(0).name, "new");
    struct stat after {};
    ASSERT_EQ(::stat((dir / "tandel_versions_exp.json").c_str(), &after), 0);
    // The old file still exists while the new one is written, so the two cannot share an inode; a
    // changed number shows the file was replaced and not overwritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    const std::string saved = read_file(dir / "tandel_versions_exp.json");
    EXPECT_EQ(saved, jr::to_text(m->get_config(), true));
    // rfind with position 0 can match only at the start, so this checks the two-space indentation
    // of the saved text's first lines.
    EXPECT_EQ(saved.rfind("{\n  \"profiles\": [\n    {", 0), 0u);
    // The experimental mode must save to its own file and leave the standard one uncreated.
    EXPECT_FALSE(std::filesystem::exists(dir / "tandel_versions.json"));
    auto back = jr::from_text<state::TandelVersionsConfig>(saved);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m->get_config());
}

TEST_F(Catalogue, FailedDownloadChangesNothing) {
    write_file(dir / "tandel_versions.json", catalogue({{kA, "old"}}));
    server.route("GET", "/mod/api/launcher/versions.json", fakes::Response::text("oops", 500));
    auto m = manager(false);
    ASSERT_TRUE(m->on_state_ready(nullptr));
    auto r = m->fetch_and_update_config();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Other error: " + server.url("/mod/api/launcher/versions.json") + " answered 500 Internal Server Error");
    EXPECT_EQ(m->get_config().profiles.at(0).name, "old");
    EXPECT_EQ(read_file(dir / "tandel_versions.json"), catalogue({{kA, "old"}}));

    // This answer is well-formed JSON with the key "profile" instead of "profiles", so it gets
    // past the status check and fails in parsing.
    server.route("GET", "/mod/api/launcher/versions.json", fakes::Response::json(R"({"profile": []})"));
    auto bad = m->fetch_and_update_config();
    ASSERT_FALSE(bad);
    // Just the beginning of the message is compared, which leaves the parser free to add details
    // after the field name.
    EXPECT_EQ(bad.error().message().rfind("Other error: Failed to parse " + server.url("/mod/api/launcher/versions.json") +
                                              ": missing field `profiles`", 0), 0u) << bad.error().message();
    EXPECT_EQ(m->get_config().profiles.at(0).name, "old");
}

TEST_F(Catalogue, FailedSaveStillChangesTheAnswer) {
    server.route("GET", "/mod/api/launcher/versions.json", fakes::Response::json(catalogue({{kB, "new"}})));
    // A folder with something in it stands where the file belongs, and a rename cannot put a file
    // over it, so the download succeeds and the save fails.
    std::filesystem::create_directories(dir / "tandel_versions.json" / "occupied");
    ScopedCapture log;
    auto m = manager(false);
    auto r = m->fetch_and_update_config();
    ASSERT_FALSE(r);
    // The downloaded catalogue is taken into memory even though the call returns the save's error,
    // so a caller must not read an error as "nothing changed".
    EXPECT_EQ(m->get_config().profiles.at(0).name, "new");
    EXPECT_TRUE(log->has("Fetched versions config from API, but failed to save it: "));
}

}  // namespace
