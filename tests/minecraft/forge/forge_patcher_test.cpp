// The install-profile processor runner: tokens, manifests and real Java processors.

#include <gtest/gtest.h>

#include "forge_test_support.hpp"
#include "minecraft/launch/forge_patcher.hpp"
#include "minecraft/launch/neo_forge_patcher.hpp"

namespace {

using namespace forge_test;
using minecraft::dto::forge_install_profile::ForgeInstallProfile;
using minecraft::launch::ForgePatcher;
using minecraft::launch::NeoForgePatcher;
using minecraft::launch::Side;
namespace fs = std::filesystem;

// Gives each test a patcher with its settings filled in and a recorder for the events it sends.
// The tests that run processors start a real Java 17 from this machine.
class ForgePatcherRun : public ::testing::Test {
protected:
    ForgePatcherRun() {
        patcher.java_path = install_fixture::machine_java17();
        patcher.root_dir = dir.path();
        // Used as text for the `{MINECRAFT_JAR}` token. No test here creates this file.
        patcher.minecraft_jar = dir.path() / "versions/1.20.1/1.20.1.jar";
        patcher.minecraft_version = "1.20.1";
        patcher.event_id = base::Uuid::new_v4();
        patcher.profile_id = base::Uuid::new_v4();
        // Returning success lets the run go on. Events are kept in the order sent, and they pile
        // up over several runs within one test.
        patcher.events = [this](state::EventPayload p) -> Result<void> {
            events.push_back(std::move(p));
            return {};
        };
    }
    fs::path libraries() const { return dir.path() / "libraries"; }
    // The jar itself is never written here. What matters is its folder, because values that begin
    // with /data/ resolve to files next to the installer.
    fs::path installer() const {
        return libraries() / "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar";
    }
    // Puts the processor jars at their Maven places.
    void place_processors() {
        const auto& jars = processor_jars();
        // The place follows from the coordinate: `tdx.test:copy:1.0` is looked up at
        // tdx/test/copy/1.0/copy-1.0.jar below the libraries folder.
        write_file(libraries() / "tdx/test/copy/1.0/copy-1.0.jar", jars.copy);
        write_file(libraries() / "tdx/test/fail/1.0/fail-1.0.jar", jars.fail);
        write_file(libraries() / "tdx/test/silent/1.0/silent-1.0.jar", jars.silent);
    }
    // Both arguments are pasted in as raw JSON, an array for `processors` and an object for
    // `data`. The library list stays empty because the tests put the jars in place themselves.
    ForgeInstallProfile profile(const std::string& processors, const std::string& data = "{}") {
        auto p = minecraft::dto::forge_install_profile::profile_from_text<ForgeInstallProfile>(
            R"({"version":"v","minecraft":"1.20.1","data":)" + data + R"(,"processors":)" + processors +
            R"(,"libraries":[]})");
        EXPECT_TRUE(p) << p.error().message();
        return *p;
    }

    TempDir dir;
    // Built from the path of `dir`, so it must stay declared after it.
    ForgePatcher patcher{dir.path() / "libraries"};
    std::vector<state::EventPayload> events;
};

// Pins the small language of processor arguments: braces look up a key, single quotes keep text as
// it is, a backslash takes the next character literally, and a whole argument in square brackets
// is a Maven coordinate.
TEST_F(ForgePatcherRun, TokenTable) {
    // The first two keys contain characters that mean something to the scanner. Inside braces a
    // quote is an ordinary character, while a closing brace needs a backslash to be part of the
    // key.
    const std::map<std::string, std::string> data = {
        {"A}B", "ab-value"}, {"A'B", "quote-value"}, {"LZMA", "/data/client.lzma"}, {"COORD", "[g.h:a:1.0]"}};
    const std::string root = dir.path().string();
    const std::string libs = libraries().string();
    struct Case {
        const char* tmpl;
        std::string result;  // empty with an error
        std::string error = "";
    };
    // Substitution comes first and path resolution second. `{COORD}` becomes `[g.h:a:1.0]`, which
    // then becomes g/h/a/1.0/a-1.0.jar below the libraries. `{LZMA}` becomes `/data/client.lzma`,
    // which then lands next to the installer. `/datax` stays as it is because the prefix must end
    // in a slash.
    const std::vector<Case> cases = {
        {"{MINECRAFT_VERSION}", "1.20.1"},
        {"x{ROOT}y", "x" + root + "y"},
        {"'{ROOT}'", "{ROOT}"},
        {"\\{ROOT}", "{ROOT}"},
        {"{A\\}B}", "ab-value"},
        {"{A'B}", "quote-value"},
        {"'a}b'", "a}b"},
        {"{SIDE}", "client"},
        {"{LIBRARY_DIR}", libs},
        {"{MINECRAFT_JAR}", root + "/versions/1.20.1/1.20.1.jar"},
        {"{INSTALLER}", installer().string()},
        {"{LZMA}", installer().parent_path().string() + "/data/client.lzma"},
        {"{COORD}", libs + "/g/h/a/1.0/a-1.0.jar"},
        {"/datax", "/datax"},
        {"data/x", "data/x"},
        {"[a:b]", "[a:b]"},
        {"[g.h:a:1.0]", libs + "/g/h/a/1.0/a-1.0.jar"},
        {"[g:a:1.0:c@txt]", libs + "/g/a/1.0/a-1.0-c.txt"},
        {"[g:..:1.0]", "[g:..:1.0]"},  // an unsafe coordinate is not resolved
        {"abc\\", "", "Forge error: Illegal pattern (Bad escape)"},
        {"{abc\\", "", "Forge error: Illegal pattern (Bad escape)"},
        {"{abc", "", "Forge error: Illegal pattern (Unclosed {): {abc"},
        {"'abc", "", "Forge error: Illegal pattern (Unclosed '): 'abc"},
        {"{NOPE}", "", "Forge error: Missing key: NOPE"},
        {"/data/../../x", "", "Forge error: Unsafe data path \"/data/../../x\""},
    };
    for (const auto& c : cases) {
        auto r = patcher.resolve_argument(c.tmpl, data, installer(), Side::Client);
        // A row without an error text expects success; in the other rows `result` is not looked
        // at.
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.tmpl << ": " << r.error().message();
            EXPECT_EQ(*r, c.result) << c.tmpl;
        } else {
            ASSERT_FALSE(r) << c.tmpl;
            EXPECT_EQ(r.error().kind(), ErrorKind::ForgeError);
            EXPECT_EQ(r.error().message(), c.error) << c.tmpl;
        }
    }
    // A data key hides the built-in name of the same text.
    auto side = patcher.replace_tokens("{SIDE}", {{"SIDE", "x"}}, installer(), Side::Client);
    // So a profile can redefine a built-in token such as `{SIDE}`, and the lookup must try the
    // profile's data first.
    ASSERT_TRUE(side);
    EXPECT_EQ(*side, "x");
    // The NeoForge patcher reads tokens by the same rules but puts its own name in front of the
    // error.
    NeoForgePatcher neo(libraries());
    auto neo_error = neo.replace_tokens("{NOPE}", {}, installer(), Side::Client);
    ASSERT_FALSE(neo_error);
    EXPECT_EQ(neo_error.error().message(), "NeoForge error: Missing key: NOPE");
}

// Pins how the main class is read from a processor jar's manifest, including text that a strict
// manifest reader would treat differently.
TEST_F(ForgePatcherRun, ManifestTable) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string result;
        std::string error = "";
    };
    // The line is cut at each colon followed by a space, and the second piece is trimmed.
    // `Main-Class: a.B: x` therefore gives `a.B`, while `Main-Class:a.B` has no such separator and
    // counts as malformed, not as missing.
    const std::vector<Case> cases = {
        {"two spaces", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class:  a.B  \r\n"}}, "a.B"},
        {"second separator", {{"META-INF/MANIFEST.MF", "Main-Class: a.B: x\n"}}, "a.B"},
        {"first line counts", {{"META-INF/MANIFEST.MF", "Main-Class: a.B\nMain-Class: c.D\n"}}, "a.B"},
        {"no space", {{"META-INF/MANIFEST.MF", "Main-Class:a.B\n"}}, "", "Forge error: Invalid manifest format"},
        {"no line", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}}, "", "Forge error: Main-Class not found in manifest"},
        {"no manifest", {{"a.txt", "x"}}, "", "Forge error: MANIFEST.MF not found in JAR"},
    };
    for (const auto& c : cases) {
        // Each row overwrites the same file, so the patcher must read the jar afresh on each call.
        const fs::path jar = dir.path() / "m.jar";
        write_file(jar, make_zip(c.entries));
        auto r = patcher.get_main_class_from_jar(jar);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().message();
            EXPECT_EQ(*r, c.result) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().message(), c.error) << c.what;
        }
    }
    write_file(dir.path() / "not.jar", "not a zip");
    auto broken = patcher.get_main_class_from_jar(dir.path() / "not.jar");
    ASSERT_FALSE(broken);
    // Only the beginning is compared, because the rest of the message depends on the reason the
    // ZIP reader gives.
    EXPECT_TRUE(broken.error().message().starts_with("Forge error: Failed to read JAR as ZIP: "));
    auto missing = patcher.get_main_class_from_jar(dir.path() / "absent.jar");
    ASSERT_FALSE(missing);
    // A file that cannot be opened is an I/O error, whereas one that opens but is no archive is a
    // Forge error.
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

TEST_F(ForgePatcherRun, CopyWritesThePatchedJarFromTheExactCommand) {
    place_processors();
    // The name suggests compressed data, but the processor only copies bytes, so plain text will
    // do.
    const std::string lzma = "patched client bytes";
    // This is where `{MOJMAPS}` leads: its value `/data/client.lzma` is taken relative to the
    // installer's folder.
    write_file(installer().parent_path() / "data/client.lzma", lzma);
    // Both sides of an `outputs` entry go through the tokens: the key gives the file and the value
    // gives its SHA-1. The digest is wrapped in single quotes in the data so that it is taken as
    // literal text. The `server` values are not used in a client run.
    const auto p = profile(
        R"([{"jar":"tdx.test:copy:1.0","classpath":["tdx.test:extra:1.0"],
             "args":["--input","{MOJMAPS}","--output","{PATCHED}","--extra","[g:a:1.0:c@txt]","{SIDE}"],
             "outputs":{"{PATCHED}":"{PATCHED_SHA}"}}])",
        R"({"MOJMAPS":{"client":"/data/client.lzma","server":"-"},
            "PATCHED":{"client":"[net.minecraftforge:forge:1.20.1-47.2.0:client]","server":"-"},
            "PATCHED_SHA":{"client":"')" + sha1_hex(lzma) + R"('","server":"-"}})");
    ScopedCapture logs;
    auto r = patcher.apply_processors(p, installer(), Side::Client);
    ASSERT_TRUE(r) << r.error().message();
    const fs::path patched = libraries() / "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar";
    EXPECT_EQ(read_file(patched), lzma);
    const std::string libs = libraries().string();
    // Order matters: the declared classpath comes first, then the processor's own jar, then the
    // main class from its manifest and the arguments. extra-1.0.jar is never created, which Java
    // tolerates, since it ignores classpath entries that do not exist.
    const std::string expected_args = "[\"-cp\", \"" + libs + "/tdx/test/extra/1.0/extra-1.0.jar:" + libs +
                                      "/tdx/test/copy/1.0/copy-1.0.jar\", \"proc.Copy\", \"--input\", \"" +
                                      installer().parent_path().string() + "/data/client.lzma\", \"--output\", \"" +
                                      patched.string() + "\", \"--extra\", \"" + libs +
                                      "/g/a/1.0/a-1.0-c.txt\", \"client\"]";
    EXPECT_TRUE(logs->has(expected_args)) << expected_args;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "Forge Processor: tdx.test:copy:1.0 (1/1)");
    // Progress is the number of processors before this one divided by the total, here 0/1.
    EXPECT_EQ(events[0].progress, 0.0);
    EXPECT_EQ(events[0].event_type, state::EventType::InstallingForge);

    // A declared SHA-1 that does not match fails, naming the file.
    const auto wrong = profile(
        R"([{"jar":"tdx.test:copy:1.0","args":["--input","{MOJMAPS}","--output","{PATCHED}"],
             "outputs":{"{PATCHED}":"'0000000000000000000000000000000000000000'"}}])",
        R"({"MOJMAPS":{"client":"/data/client.lzma","server":"-"},
            "PATCHED":{"client":"[net.minecraftforge:forge:1.20.1-47.2.0:client]","server":"-"}})");
    // The processor itself runs without trouble; it is the check of its declared output afterwards
    // that fails the step.
    auto mismatch = patcher.apply_processors(wrong, installer(), Side::Client);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind(), ErrorKind::ForgeError);
    EXPECT_NE(mismatch.error().message().find(patched.string()), std::string::npos) << mismatch.error().message();
}

// Four ways for a processor to fail: an error exit, an error exit after a lot of output, a clean
// exit without the promised file, and a jar coordinate that cannot be read.
TEST_F(ForgePatcherRun, FailuresOfProcessors) {
    place_processors();
    struct Case {
        const char* what;
        std::string processors;
        std::string error_start;
    };
    // A two-part coordinate is fatal as a processor's `jar`, although the same form in an
    // argument, such as `[a:b]`, is passed on unchanged.
    const std::vector<Case> cases = {
        {"fail", R"([{"jar":"tdx.test:fail:1.0"}])", "Forge error: Processor failed: processor failed badly"},
        {"fail after 2 MiB", R"([{"jar":"tdx.test:fail:1.0","args":["--flood"]}])",
         "Forge error: Processor failed: " + std::string(1024, 'x')},
        {"silent with outputs", R"([{"jar":"tdx.test:silent:1.0","outputs":{"{ROOT}/never.jar":"'abc'"}}])",
         "Forge error: Processor output \"" + dir.path().string() + "/never.jar\" was not written"},
        {"jar coordinate of two parts", R"([{"jar":"tdx.test:fail"}])", "Forge error: Invalid library name"},
    };
    for (const auto& c : cases) {
        auto r = patcher.apply_processors(profile(c.processors), installer(), Side::Client);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind(), ErrorKind::ForgeError) << c.what;
        // The message is cut to 200 characters for printing, since the flood row would otherwise
        // fill the test report.
        EXPECT_TRUE(r.error().message().starts_with(c.error_start)) << c.what << ": " << r.error().message().substr(0, 200);
    }
    // Of a 2 MiB flood the message carries the last 64 KiB, ending with the last line; the log
    // has it all.
    ScopedCapture logs;
    auto flood = patcher.apply_processors(profile(R"([{"jar":"tdx.test:fail:1.0","args":["--flood"]}])"), installer(),
                                          Side::Client);
    ASSERT_FALSE(flood);
    const std::string prefix = "Forge error: Processor failed: ";
    ASSERT_TRUE(flood.error().message().starts_with(prefix));
    EXPECT_TRUE(flood.error().message().ends_with("processor failed badly"));
    // Exactly the limit, not merely at most: the flood is longer than the limit, so the tail kept
    // must fill it completely.
    EXPECT_EQ(flood.error().message().size() - prefix.size(), minecraft::launch::kProcessorErrorBytes);
    bool whole = false;
    // The line must exceed 2 * 1024 * 1024 = 2097152 bytes and still end with the last line of the
    // output, which shows that the limit applies to the error message and not to the log.
    for (const auto& line : logs->lines())
        whole = whole || (line.message.starts_with("Processor tdx.test:fail:1.0 standard error: ") &&
                          line.message.size() > 2u * 1024 * 1024 && line.message.ends_with("processor failed badly"));
    EXPECT_TRUE(whole);
    // Standard output goes to the log under its own label. The error message is made from standard
    // error alone.
    EXPECT_TRUE(logs->has("Processor tdx.test:fail:1.0 standard output: only on standard output"));
}

// A processor still running at the time limit is killed with its process group (a child it
// started included), and the run fails naming it.
TEST_F(ForgePatcherRun, AProcessorPastItsTimeLimitIsKilledWithItsGroup) {
    place_processors();
    write_file(libraries() / "tdx/test/sleep/1.0/sleep-1.0.jar", processor_jars().sleep);
    const fs::path pid_file = dir.path() / "child.pid";
    // Long enough for Java to start, launch the child and write its process id, yet short enough
    // for a test. On a machine too slow for that, the check that the file exists says so.
    patcher.processor_time_limit = std::chrono::seconds(8);
    const auto started = std::chrono::steady_clock::now();
    auto r = patcher.apply_processors(
        profile(R"([{"jar":"tdx.test:sleep:1.0","args":[")" + pid_file.string() + R"("]}])"), installer(), Side::Client);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::ForgeError);
    EXPECT_EQ(r.error().message(), "Forge error: Processor tdx.test:sleep:1.0 did not finish within 8 seconds and was stopped");
    // A loose bound on purpose. It leaves room for a busy machine but still catches a runner that
    // goes on waiting long after the limit.
    EXPECT_LT(took, std::chrono::seconds(60));
    // The child it started went with it: gone, or a zombie nobody has reaped yet.
    ASSERT_TRUE(fs::exists(pid_file)) << "the processor did not start its child within the limit";
    // The text is used directly as a folder name below /proc, so the file must hold the bare
    // number with no line break.
    const std::string pid = read_file(pid_file);
    const std::string stat = read_file(fs::path("/proc") / pid / "stat");
    // An empty result is taken to mean that the process has gone and its /proc entry with it.
    if (!stat.empty()) {
        // The process name stands in parentheses and may itself contain spaces or parentheses, so
        // the search runs from the end. In `123 (java) Z 1` the last parenthesis is at 9, and the
        // state letter two places on, at 11.
        const auto close = stat.rfind(')');
        ASSERT_NE(close, std::string::npos);
        EXPECT_EQ(stat.substr(close + 2, 1), "Z") << stat;
    }
}

// Processors meant for another side are skipped without an event, but they still count in the
// numbers shown.
TEST_F(ForgePatcherRun, SideFilterKeepsIndexAndTotal) {
    place_processors();
    // The rows that must be skipped use the failing jar, so running one by mistake would fail the
    // call. A missing `sides` means any side, an empty list means none, and `Client` does not
    // match because case counts.
    const auto p = profile(R"([{"sides":["server"],"jar":"tdx.test:fail:1.0"},
                               {"jar":"tdx.test:silent:1.0"},
                               {"sides":["client","server"],"jar":"tdx.test:silent:1.0"},
                               {"sides":["Client"],"jar":"tdx.test:fail:1.0"},
                               {"sides":[],"jar":"tdx.test:fail:1.0"}])");
    auto r = patcher.apply_processors(p, installer(), Side::Client);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(events.size(), 2u);
    // The number is the position in the full list of five, not among the two that run. Progress
    // for the second entry is 1/5, the share that lies before it.
    EXPECT_EQ(events[0].message, "Forge Processor: tdx.test:silent:1.0 (2/5)");
    EXPECT_DOUBLE_EQ(*events[0].progress, 1.0 / 5.0);
    EXPECT_EQ(events[1].message, "Forge Processor: tdx.test:silent:1.0 (3/5)");
    EXPECT_DOUBLE_EQ(*events[1].progress, 2.0 / 5.0);

    // The recorder belongs to the fixture, so the events of the first run would otherwise be
    // counted again.
    events.clear();
    const auto three = profile(R"([{"sides":["server"],"jar":"tdx.test:fail:1.0"},
                                   {"jar":"tdx.test:silent:1.0"},{"jar":"tdx.test:silent:1.0"}])");
    ASSERT_TRUE(patcher.apply_processors(three, installer(), Side::Client));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "Forge Processor: tdx.test:silent:1.0 (2/3)");
    EXPECT_DOUBLE_EQ(*events[0].progress, 1.0 / 3.0);
    EXPECT_EQ(events[1].message, "Forge Processor: tdx.test:silent:1.0 (3/3)");
    // Even the last processor reports 2/3 and not 1, because an event marks the start of a
    // processor and none follows when the run ends.
    EXPECT_DOUBLE_EQ(*events[1].progress, 2.0 / 3.0);
}

}  // namespace
