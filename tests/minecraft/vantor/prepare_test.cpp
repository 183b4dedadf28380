// Preparation of the companion client's resources: the marker check, the version JSON and
// server jar, both preparer passes with their progress, environment and failure text, and a
// preparer whose output stops being lines.

#include <gtest/gtest.h>

#include "minecraft/vantor/prepare.hpp"
#include "minecraft/vantor/vantor_world.hpp"
#include "utils/file_utils.hpp"

namespace {

namespace vp = minecraft::vantor::prepare;
namespace fs = std::filesystem;
using fakes::ScopedEnv;
using vantor_test::VantorWorld;

constexpr const char* kPreparedId = "1.20.1";
const std::string kPrepareServerJar = "server jar bytes";

// A world with an unpacked release folder "2.0", the version's JSON and server jar served.
struct PrepareWorld : VantorWorld {
    // The member initialisers have run by now, so release is already set here. The folder is made
    // directly, without an installation, since only the preparer is needed.
    PrepareWorld() {
        fs::create_directories(release);
        for (const auto& [name, text] : {std::pair{"vantor-prepare", vantor_test::kPrepareScript}}) {
            state_test::write_file(release / name, text);
            // The preparer is started as a program, so the script needs its execute bits.
            fs::permissions(release / name, fs::perms(0755));
        }
        server.route("GET", "/versions/1.20.1.json", fakes::Response::json(R"({"id": "1.20.1"})"));
        server.route("GET", "/server.jar", fakes::Response::bytes(kPrepareServerJar));
        version.id = kPreparedId;
        version.downloads.server = minecraft::dto::DownloadInfo{
            std::nullopt, utils::hash_utils::calculate_sha1_from_bytes(kPrepareServerJar), static_cast<std::int64_t>(kPrepareServerJar.size()),
            server.url("/server.jar")};
    }
    // Takes the Java path as an argument so the refusal tests can pass one without a home above
    // it; the overload below passes the world's own runtime.
    Result<fs::path> prepare(const fs::path& java) {
        return vp::ensure_prepared(*st, profile_id, release, version, server.url("/versions/1.20.1.json"), java, meta_dir());
    }
    Result<fs::path> prepare() { return prepare(jdk / "bin" / "java"); }
    // An absent log reads as empty, which is how the tests recognise that the preparer did not
    // run.
    std::string prep_log() const { return utils::file_utils::read_file_bytes(log_file).value_or(""); }
    // The jar lies beside the release folders and carries the Minecraft version in its name, so it
    // does not belong to a single release.
    fs::path server_jar() const { return companion_root() / "server-1.20.1.jar"; }

    fs::path release = companion_root() / "2.0";
    fs::path log_file = root.path() / "prep.log";
    // Tells the script where to write its log. Members are initialised in the order they are
    // declared, so this has to stay below log_file.
    ScopedEnv log_env{"PREP_LOG", log_file.string()};
    minecraft::dto::PistonMeta version;
};

// One successful run checked from end to end, then two more calls: one that finds everything
// prepared and one where the marker is there but its resources file is not.
TEST(VantorPrepare, BothPassesWithTheirProgressEnvironmentAndMarker) {
    PrepareWorld w;
    ScopedEnv lines("PREP_LINES", "40");
    const char* path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    const auto resources = w.prepare();
    ASSERT_TRUE(resources) << resources.error().message();
    EXPECT_EQ(*resources, w.release / ".local" / "vantor-client" / kPreparedId);
    EXPECT_EQ(state_test::read_file(w.release / ".local" / ".rivedovuzod-prepared-1.20.1"), kPreparedId);
    EXPECT_EQ(state_test::read_file(w.meta_dir() / "versions" / kPreparedId / "1.20.1.json"), R"({"id": "1.20.1"})");
    EXPECT_EQ(state_test::read_file(w.server_jar()), kPrepareServerJar);
    const std::string home = w.jdk.string();
    // Two runs in a fixed order, --prepare and then sounds, and only the first gets the server
    // jar. JAVA_HOME is the folder above bin, and its bin stands in front of the launcher's own
    // PATH so that this runtime is found first.
    EXPECT_EQ(w.prep_log(), fmt::format("ARGS --prepare --root {0} --server-jar {1} --minecraft-dir {2}\n"
                                        "JAVA_HOME={3}\nPATH={3}/bin:{4}\n"
                                        "ARGS sounds --root {0} --minecraft-dir {2}\n"
                                        "JAVA_HOME={3}\nPATH={3}/bin:{4}\n",
                                        w.release.string(), w.server_jar().string(), w.meta_dir().string(), home, path));
    EXPECT_TRUE(w.log->has(fmt::format("[Vantor] Preparing resources for 1.20.1 in {}", w.release.string())));
    EXPECT_TRUE(w.log->has("[Vantor] prepare: line 40"));

    const auto events = w.events("launching_minecraft");
    // One event for each printed line: 40 lines in each of the two passes.
    ASSERT_EQ(events.size(), 80u);
    EXPECT_EQ(events[0]["message"], "RivedOvuzod Orvel: line 1");
    EXPECT_DOUBLE_EQ(events[0]["progress"].get<double>(), 0.0);
    // The first pass takes up 0.85 of the bar and counts on 30 lines, so each line adds 0.85 / 30.
    // It stops at 95 percent of its share, 0.85 * 0.95 = 0.8075: event 28 is at 28/30, about
    // 0.793, while event 29 would be at 29/30 and is held. The second pass starts at 0.85 and is
    // held at 0.85 + 0.15 * 0.95 = 0.9925.
    EXPECT_DOUBLE_EQ(events[1]["progress"].get<double>(), 0.85 / 30);
    EXPECT_LT(events[28]["progress"].get<double>(), 0.8075);
    for (int i = 29; i < 40; ++i) EXPECT_DOUBLE_EQ(events[i]["progress"].get<double>(), 0.8075) << i;
    EXPECT_DOUBLE_EQ(events[40]["progress"].get<double>(), 0.85);
    EXPECT_DOUBLE_EQ(events[79]["progress"].get<double>(), 0.9925);

    // Prepared: nothing runs, nothing is fetched.
    const auto requests = w.server.requests().size();
    // A failed call would give an empty path here, so the comparison covers success and the path
    // together.
    EXPECT_EQ(w.prepare().value_or(""), *resources);
    EXPECT_EQ(w.server.requests().size(), requests);
    EXPECT_EQ(w.events("launching_minecraft").size(), 80u);

    // A marker without the resources file prepares again.
    fs::remove(*resources / "vantor-resources.json");
    ASSERT_TRUE(w.prepare());
    // Both passes ran again, which adds another 80 events.
    EXPECT_EQ(w.events("launching_minecraft").size(), 160u);
    EXPECT_TRUE(fs::exists(*resources / "vantor-resources.json"));
}

TEST(VantorPrepare, WithoutALauncherPathThePreparersPathIsTheRuntimesBin) {
    PrepareWorld w;
    // No value removes PATH from the environment altogether, which is not the same as setting it
    // to an empty text.
    ScopedEnv no_path("PATH", std::nullopt);
    ASSERT_TRUE(w.prepare());
    // The line end in the searched text matters: a colon left over after bin would add an empty
    // entry, which a search through PATH reads as the current folder.
    EXPECT_TRUE(w.prep_log().find(fmt::format("PATH={}/bin\n", w.jdk.string())) != std::string::npos) << w.prep_log();
}

// Each refusal comes with an empty preparer log, so the check took place before the program was
// started.
TEST(VantorPrepare, RefusalsBeforeThePreparerRuns) {
    {
        PrepareWorld w;
        w.version.downloads.server.reset();
        EXPECT_EQ(w.prepare().error().message(), "Other error: Minecraft 1.20.1 has no server jar to prepare from");
        EXPECT_EQ(w.prep_log(), "");
    }
    // The home is two levels above the program, as jdk is for jdk/bin/java. "java" has no folder
    // at all and "/java" only the root, so neither has a home.
    for (const char* java : {"java", "/java"}) {
        PrepareWorld w;
        EXPECT_EQ(w.prepare(java).error().message(), fmt::format("Other error: No Java home above {}", java));
        EXPECT_EQ(w.prep_log(), "");
    }
    {
        // A server jar of the wrong SHA-1 is not written; the jar there stays.
        PrepareWorld w;
        fs::create_directories(w.companion_root());
        // The jar on disk does not match the expected SHA-1 either, so it is fetched anew; the
        // download is checked before it may replace the file.
        state_test::write_file(w.server_jar(), "older jar");
        w.server.route("GET", "/server.jar", fakes::Response::bytes("tampered"));
        EXPECT_EQ(w.prepare().error().message(),
                  fmt::format("Download error: {} has sha1 {}, expected {}", w.server.url("/server.jar"),
                              utils::hash_utils::calculate_sha1_from_bytes("tampered"), w.version.downloads.server->sha1));
        EXPECT_EQ(state_test::read_file(w.server_jar()), "older jar");
        EXPECT_EQ(w.prep_log(), "");
    }
}

TEST(VantorPrepare, APresentJarMatchingInAnyLetterCaseIsNotFetched) {
    PrepareWorld w;
    fs::create_directories(w.companion_root());
    state_test::write_file(w.server_jar(), kPrepareServerJar);
    // The expected SHA-1 is put in capitals while a computed one is in small letters. A comparison
    // that minded the letter case would fetch the jar again and raise the count to 1.
    for (auto& c : w.version.downloads.server->sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(w.prepare());
    EXPECT_EQ(w.requests_to("/server.jar"), 0);
}

TEST(VantorPrepare, AFailingPassReportsItsStatusStandardErrorAndLastFiveLines) {
    PrepareWorld w;
    // Eight lines are more than the five the message keeps, and the blanks around the error text
    // show that it is trimmed.
    ScopedEnv lines("PREP_LINES", "8"), status("PREP_EXIT", "2"), err("PREP_STDERR", "  out of cheese  ");
    const auto result = w.prepare();
    ASSERT_FALSE(result);
    // The order is the exit status, the trimmed standard error and then the last five of the eight
    // output lines, 4 to 8.
    EXPECT_EQ(result.error().message(),
              "Other error: Preparing RivedOvuzod Orvel failed (exit status: 2): out of cheese\nline 4\nline 5\nline 6\nline 7\nline 8");
    // Without the marker the next call prepares again and does not take the half-finished
    // resources as ready.
    EXPECT_FALSE(fs::exists(w.release / ".local" / ".rivedovuzod-prepared-1.20.1"));
}

// After the invalid line the output is still read but no longer used. If reading stopped, the pipe
// would fill up, the preparer would block while writing and the call would not return.
TEST(VantorPrepare, OutputThatStopsBeingLinesIsDrainedSoThePreparerEnds) {
    PrepareWorld w;
    ScopedEnv flood("PREP_FLOOD", "1");
    const auto resources = w.prepare();
    ASSERT_TRUE(resources) << resources.error().message();
    // Nothing after the invalid line was taken as a line.
    EXPECT_TRUE(w.events("launching_minecraft").empty());
    EXPECT_TRUE(fs::exists(*resources / "vantor-resources.json"));
}

// A line of 8 MB without an end in sight: it comes through cut at 16 KiB (at a character's
// end), and the lines after it are read as ever.
TEST(VantorPrepare, AVeryLongLineIsCutAndTheLinesAfterItStillCount) {
    PrepareWorld w;
    // The number counts characters of two bytes each, which makes the 8 MB.
    ScopedEnv long_line("PREP_LONG", "4000000");
    const auto resources = w.prepare();
    ASSERT_TRUE(resources) << resources.error().message();
    const auto events = w.events("launching_minecraft");
    std::vector<std::string> messages;
    for (const auto& e : events) messages.push_back(e["message"]);
    ASSERT_GE(messages.size(), 4u);
    // Rebuilds the expected cut: one byte for "a" and two for each "é", so the lengths are odd.
    // 8191 of them give 16383 bytes, and one more would end at 16385, past the limit of 16384; the
    // cut therefore falls one byte short instead of splitting a character.
    std::string cut = "a";
    while (cut.size() + 2 <= 16 * 1024) cut += "é";
    EXPECT_EQ(messages[0], "RivedOvuzod Orvel: " + cut);
    EXPECT_EQ(messages[1], "RivedOvuzod Orvel: line 1");
    EXPECT_EQ(messages[3], "RivedOvuzod Orvel: line 3");
}

}  // namespace
