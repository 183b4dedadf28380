// Finding other launchers on the machine (under a temporary HOME and XDG_DATA_HOME), a folder
// the user points at, the listing limit, the adapter lookup, and the four commands of it.
#include <gtest/gtest.h>

#include "commands/launcher_fixture.hpp"
#include "commands/launcher_import_command.hpp"
#include "launcher_import/launcher_trees.hpp"
#include "state/launcher_import/control.hpp"
#include "state/launcher_import/detect.hpp"
#include "state/launcher_import/scan.hpp"

namespace {
namespace li_detect {

namespace fs = std::filesystem;
namespace li = state::launcher_import;
namespace cmd = commands::launcher_import_command;
using namespace launcher_trees;
using Level = tandel_logging::Level;

// Sends the answer through answer_text and parses that text again, so the tests compare what a
// command's answer says as text, not the object in memory. The result is read without a check and
// must therefore hold a value.
Json plain(const Result<nlohmann::json>& r) { return Json::parse(commands::answer_text(*r)); }

TEST(LauncherDetection, TheScanListsEachLauncherFolderOnce) {
    UserHome h;
    // Prism Launcher in the data folder, also reached through a link at the second default place.
    const fs::path prism = mmc_root(h.data / "PrismLauncher");
    mmc_instance(prism, {"one", "One"});
    fs::create_directories(h.home / ".local" / "share");
    // The link and the data folder lead to one place. A scan that compared path text alone would
    // report Prism twice; the expected list has it once, under the data folder's path.
    fs::create_directory_symlink(prism, h.home / ".local" / "share" / "PrismLauncher");
    // A Modrinth App folder without profiles, an ATLauncher folder with one instance.
    fs::create_directories(h.data / "ModrinthApp" / "profiles");
    at_instance(h.home / "ATLauncher", "at", {{"id", "1.20.1"}});

    // Must be in place before the scan: the skipped Modrinth folder shows in the log and not in
    // the answer.
    state_test::ScopedCapture log;
    auto scanned = cmd::scan_external_launchers(Json::object());
    ASSERT_TRUE(scanned) << scanned.error().message();
    // The whole array is compared, so the order counts too: Prism first, ATLauncher second. The
    // paths are pasted into the JSON text without escaping, so they must hold no quotes or
    // backslashes.
    const Json expected = Json::parse(R"([
        {"launcher": "prism_launcher", "displayName": "Prism Launcher", "root": ")" + prism.string() + R"(",
         "instancesDir": ")" + (prism / "instances").string() + R"(", "instanceCount": 1, "autoDetected": true},
        {"launcher": "at_launcher", "displayName": "ATLauncher", "root": ")" + (h.home / "ATLauncher").string() + R"(",
         "instancesDir": ")" + (h.home / "ATLauncher" / "instances").string() + R"(", "instanceCount": 1, "autoDetected": true}])");
    EXPECT_EQ(plain(scanned), expected);
    EXPECT_TRUE(has_line(log->messages(Level::Debug), "Skipping empty launcher root '" + (h.data / "ModrinthApp").string() + "'"));
}

TEST(LauncherDetection, AFolderTheUserPointsAt) {
    UserHome h;
    const fs::path prism = mmc_root(h.dir / "Prism");
    mmc_instance(prism, {"one", "One"});
    const fs::path empty = mmc_root(h.dir / "Empty", "multimc.cfg");

    // The path given is the instances folder, one level below the launcher's root. The answer must
    // name the parent: ".../Prism/instances" gives the root ".../Prism".
    auto at_instances = cmd::add_external_launcher_root(Json{{"params", {{"path", (prism / "instances").string()}}}});
    ASSERT_TRUE(at_instances) << at_instances.error().message();
    const Json found = plain(at_instances);
    EXPECT_EQ(found["launcher"], "prism_launcher");
    EXPECT_EQ(found["root"], prism.string());
    EXPECT_EQ(found["autoDetected"], false);
    // A launcher folder without instances answers null, as does "/" below. Finding nothing is an
    // answer; a missing parameter is an error.
    EXPECT_EQ(plain(cmd::add_external_launcher_root(Json{{"params", {{"path", empty.string()}}}})), Json(nullptr));
    EXPECT_EQ(plain(cmd::add_external_launcher_root(Json{{"params", {{"path", "/"}}}})), Json(nullptr));
    auto missing = cmd::add_external_launcher_root(Json{{"params", Json::object()}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("missing field `path`"), std::string::npos);
}

TEST(LauncherDetection, AtMost500InstancesAreListed) {
    UserHome h;
    const fs::path root = h.dir / "ATLauncher";
    // 600 folders with the marker file, 100 over the limit. Three digits make the order by text
    // the same as the order by number: i000 to i599.
    for (int i = 0; i < 600; ++i) write(root / "instances" / fmt::format("i{:03}", i) / "instance.json", "{}");
    // Two entries that are no instances: a plain file, and a folder without instance.json.
    write(root / "instances" / "not-a-folder" , "x");
    fs::create_directories(root / "instances" / "no-marker");
    // The capture lives inside the lambda and ends with it, so the warning of this direct call
    // cannot be counted again with the command's warning below.
    const auto dirs = [&] {
        state_test::ScopedCapture log;
        auto found = li::instance_dirs({"instance.json"}, root / "instances");
        EXPECT_EQ(count_lines(log->messages(Level::Warn), "Stopped listing '" + (root / "instances").string() + "' at 500 instances"), 1u);
        return found;
    }();
    EXPECT_EQ(dirs.size(), 500u);
    // Which 500 of the 600 are kept is not checked, just their number and order.
    EXPECT_TRUE(std::is_sorted(dirs.begin(), dirs.end()));
    state_test::ScopedCapture log;
    auto listed = cmd::list_external_instances(Json{{"params", {{"launcher", "at_launcher"}, {"root", root.string()}}}});
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(plain(listed).size(), 500u);
    // A command that listed the folder twice would log the warning twice.
    EXPECT_EQ(count_lines(log->messages(Level::Warn), "Stopped listing"), 1u);
}

TEST(LauncherDetection, CommandsRefuseWhatTheyCannotOpen) {
    UserHome h;
    // The first name is known but has no importer, the second has one but the folder does not fit,
    // and the third is not a launcher name at all: the parameter is spelled "multi_mc". Errors are
    // matched by a part of their text.
    const struct {
        Json params;
        std::string error;
    } cases[] = {
        {{{"launcher", "gd_launcher"}, {"root", h.dir.path().string()}}, "Other error: No importer for launcher 'gdlauncher'"},
        {{{"launcher", "multi_mc"}, {"root", h.dir.path().string()}},
         "Other error: '" + h.dir.path().string() + "' does not look like a MultiMC folder"},
        {{{"launcher", "multimc"}, {"root", "/"}}, "unknown variant `multimc`"},
    };
    for (const auto& c : cases) {
        auto r = cmd::list_external_instances(Json{{"params", c.params}});
        ASSERT_FALSE(r) << c.params;
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    }
    fs::create_directories(h.dir / "AT");
    // A plain file stands where a folder of instances could be; the command must fail, whatever
    // its message.
    write(h.dir / "AT" / "instances", "a file, not a folder");
    auto no_folder = cmd::list_external_instances(Json{{"params", {{"launcher", "modrinth_app"}, {"root", (h.dir / "AT").string()}}}});
    EXPECT_FALSE(no_folder);
}

TEST(LauncherDetection, CancelAnswersWhetherAnImportRuns) {
    profile_test::Launcher launcher;
    const auto id = base::Uuid::new_v4();
    const Json args{{"params", {{"eventId", id.to_string()}}}};
    {
        // The guard lists the id among the running imports for the length of this block. Meanwhile
        // the command answers true and raises the flag that the guard holds.
        li::CancelGuard running(launcher.state().import_cancels, id);
        auto answered = cmd::cancel_external_import(args);
        ASSERT_TRUE(answered) << answered.error().message();
        EXPECT_EQ(*answered, Json(true));
        EXPECT_TRUE(running.flag()->load());
    }
    // The same arguments after the guard's end: a cancel that comes too late gets false, not an
    // error.
    EXPECT_EQ(*cmd::cancel_external_import(args), Json(false));
    auto bad = cmd::cancel_external_import(Json{{"params", {{"eventId", "not-a-uuid"}}}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("Other error: Invalid event id: ")) << bad.error().message();
}

}  // namespace li_detect
}  // namespace
