/*
 * Checks how Java runtimes are probed, found, ordered and matched to a game version. Nearly all
 * runtimes are shell scripts written into a temporary folder, so a test controls what a probe
 * prints, how it exits and whether it hangs; one test uses the java on PATH and is skipped when
 * there is none. Probing starts from a path and ends in a record, detection gathers such records
 * from several places, and choosing works on the finished list. Detection keeps its list between
 * calls, so tests that use it clear that cache before and after. Several tests count captured log
 * lines to show which branch ran.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "utils/fake_java.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/java_detector.hpp"
#include "utils/subprocess.hpp"

namespace {

namespace fs = std::filesystem;
namespace jd = utils::java_detector;
using jd::Architecture;
using jd::JavaInstallation;
using namespace std::chrono_literals;

// Bounds each probe so that a stuck script fails its test within seconds.
constexpr auto kShortLimit = std::chrono::milliseconds(2000);

// Success gives an empty string, so comparing with an expected message also fails when a probe
// unexpectedly succeeds.
std::string error_text(const Result<JavaInstallation>& r) { return r ? "" : r.error().message(); }

// The real runtime of the machine: the folder above bin/java of the java found on PATH.
std::optional<fs::path> real_java_home() {
    // getenv returns null when PATH is unset, hence the empty string passed on in that case.
    const char* path = std::getenv("PATH");
    auto java = utils::subprocess::find_in_path("java", path ? path : "");
    if (!java) return std::nullopt;
    std::error_code ec;
    // The java on PATH is often a symbolic link, and the folder above the link would not be the
    // runtime's own.
    auto real = fs::canonical(*java, ec);
    if (ec) return std::nullopt;
    // Two steps up: /opt/jdk/bin/java gives /opt/jdk.
    return real.parent_path().parent_path();
}

// A leading 1 followed by a second number means the old scheme, so 1.8.0_392 is 8, while 1 alone
// stays 1. The deciding piece must be a whole number: 17-ea and 1.x give nothing, not 17 or 1.
TEST(JavaProbe, MajorVersionTable) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> major;
    };
    const Case cases[] = {{"1.8.0_392", 8}, {"17.0.9", 17}, {"21", 21}, {"17-ea", std::nullopt},
                          {"1", 1},         {"1.x", std::nullopt}, {"", std::nullopt}, {"11.0.2+9", 11}};
    for (const auto& c : cases) EXPECT_EQ(jd::parse_java_major_version(c.text), c.major) << c.text;
}

TEST(JavaProbe, ArchitectureTable) {
    auto log = fs_fixture::LogCapture::install();
    struct Case {
        const char* text;
        std::optional<Architecture> arch;
    };
    // os.archive shares its beginning with os.arch but is another key, so in the last row the
    // arm32 line is the first that counts.
    const Case cases[] = {
        {"x\n    os.arch = aarch64\n", Architecture::AARCH64},
        {"os.arch=arm64", Architecture::AARCH64},
        {"  os.arch = amd64  \n", Architecture::X64},
        {"os.arch = X86_64", Architecture::X64},
        {"os.arch = i686", Architecture::X86},
        {"os.arch = armhf", Architecture::ARM},
        {"os.arch = ppc64le", std::nullopt},
        {"no arch here\nos.name = Linux", std::nullopt},
        {"os.archive = x\nos.arch = arm32\nos.arch = amd64", Architecture::ARM},  // first qualifying line decides
    };
    for (const auto& c : cases) EXPECT_EQ(jd::parse_java_architecture(c.text), c.arch) << c.text;
    // An unknown value is logged, a missing os.arch line is not. The second count uses the shorter
    // text to show that no other row logged anything of the kind.
    EXPECT_EQ(log->matching("Unrecognised os.arch 'ppc64le'").size(), 1u);
    EXPECT_EQ(log->matching("Unrecognised os.arch").size(), 1u);
}

TEST(JavaProbe, BinaryNameCheck) {
    fs_fixture::TempDir dir;
    struct Case {
        const char* name;
        const char* error;  // empty: accepted
    };
    // Case does not matter in the name, but an extension is refused even when the rest is java,
    // and that includes .exe.
    const Case cases[] = {
        {"JAVA", ""},
        {"Javaw", ""},
        {"java.exe", "unexpected file extension for a Java binary"},
        {"java.sh", "unexpected file extension for a Java binary"},
        {"java.bak", "unexpected file extension for a Java binary"},
        {"jre", "a Java path must point at a java or javaw binary"},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / c.name;
        // The check looks at the file as well as its name, so a regular file has to be there
        // before the name alone can decide.
        fs_fixture::write_file(p, "x");
        auto r = jd::ensure_looks_like_java_binary(p);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(r.has_value()) << c.name;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().message(), "Other error: Refusing to execute '" + p.string() + "': " + c.error);
            EXPECT_EQ(r.error().kind(), ErrorKind::Other);
        }
    }
    // A FIFO named java is not a regular file and is never opened.
    fs::create_directories(dir / "fifo");
    // Opening a FIFO for reading blocks until a writer appears, so the type must be found without
    // opening it, or this test would hang. It has its own folder because the name has to be
    // exactly java.
    ASSERT_EQ(::mkfifo((dir / "fifo" / "java").c_str(), 0600), 0);
    auto r = jd::ensure_looks_like_java_binary(dir / "fifo" / "java");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: Java path is not a regular file: " + (dir / "fifo" / "java").string());
}

// The name check has to come before the probe: an error returned after running the file would look
// the same to the caller.
TEST(JavaProbe, RefusedPathsRunNothing) {
    fs_fixture::TempDir dir;
    // Each script would leave a marker if it were run.
    const fs::path marker = dir / "ran";
    fake_java::write_script(dir / "java.exe", "touch '" + marker.string() + "'\n");
    fake_java::write_script(dir / "jre", "touch '" + marker.string() + "'\n");
    EXPECT_EQ(error_text(jd::get_java_info(dir / "java.exe", kShortLimit)),
              "Other error: Refusing to execute '" + (dir / "java.exe").string() +
                  "': unexpected file extension for a Java binary");
    EXPECT_EQ(error_text(jd::get_java_info(dir / "jre", kShortLimit)),
              "Other error: Refusing to execute '" + (dir / "jre").string() +
                  "': a Java path must point at a java or javaw binary");
    // A folder named java without bin/java inside.
    fs::create_directories(dir / "java");
    // A folder is taken as a runtime's home, so the message names the bin/java looked for inside
    // it.
    EXPECT_EQ(error_text(jd::get_java_info(dir / "java", kShortLimit)),
              "Other error: Java path does not exist: " + (dir / "java" / "bin" / "java").string());
    // Both refused scripts touch the same marker, so its absence shows that neither ran.
    EXPECT_FALSE(fs::exists(marker));
}

TEST(JavaProbe, FakeRuntimesAreDescribed) {
    fs_fixture::TempDir dir;
    struct Case {
        const char* version;
        const char* os_arch;
        const char* banner;
        std::uint32_t major;
        Architecture arch;
        bool is_64bit;
        const char* vendor;
        std::optional<std::string> vm;
    };
    // A recognised os.arch decides the bitness over the banner: the armhf row prints 64-Bit yet is
    // 32-bit, and the aarch64 row is 64-bit without saying so. The first banner holds two vendor
    // names and OpenJDK wins. A banner without a known virtual machine name leaves vm_name empty,
    // while an unknown vendor becomes the text Unknown.
    const Case cases[] = {
        {"1.8.0_392", "amd64", "OpenJDK Runtime Environment (Eclipse Temurin)\nOpenJDK 64-Bit Server VM", 8,
         Architecture::X64, true, "OpenJDK", std::nullopt},
        {"17.0.9", "aarch64", "Eclipse Adoptium OpenJ9 VM", 17, Architecture::AARCH64, true, "Eclipse", "OpenJ9"},
        {"11.0.2", "i686", "Some Runtime\nJava HotSpot(TM) Client VM", 11, Architecture::X86, false, "Unknown",
         "HotSpot"},
        {"21.0.1", "armhf", "GraalVM CE 64-Bit", 21, Architecture::ARM, false, "GraalVM", "GraalVM"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each row gets its own home, so no script overwrites an earlier one.
        const fs::path home = dir / ("jdk" + std::to_string(n++));
        fake_java::write_runtime(home / "bin" / "java", c.version, c.os_arch, c.banner);
        auto info = jd::get_java_info(home, kShortLimit);  // a folder resolves to bin/java
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->path, home / "bin" / "java");
        EXPECT_EQ(info->version, c.version);
        EXPECT_EQ(info->major_version, c.major);
        EXPECT_EQ(info->architecture, c.arch) << c.version;
        EXPECT_EQ(info->is_64bit, c.is_64bit) << c.version;
        EXPECT_EQ(info->vendor, c.vendor) << c.version;
        EXPECT_EQ(info->vm_name, c.vm) << c.version;
        // Manual marks a runtime asked for by path; detection gives its records other sources.
        EXPECT_EQ(info->source, "Manual");
    }
}

// Two stages can fail, each with its own message: version text whose major cannot be read, and
// output with no version text at all.
TEST(JavaProbe, VersionWithoutMajorFails) {
    fs_fixture::TempDir dir;
    fake_java::write_runtime(dir / "bin" / "java", "17-ea");
    EXPECT_EQ(error_text(jd::get_java_info(dir / "bin" / "java", kShortLimit)),
              "Other error: Failed to parse Java major version from: 17-ea");
    fake_java::write_script(dir / "b" / "java", "echo 'no version here' >&2\n");
    auto r = jd::get_java_info(dir / "b" / "java", kShortLimit);
    ASSERT_FALSE(r);
    // The script prints one newline and the probe's handling of the output adds the other, so the
    // message quotes the output untrimmed.
    EXPECT_EQ(r.error().message(), "Other error: Failed to parse Java version from: no version here\n\n");
}

// The first run asks for the property listing. When that run fails, the runtime is asked again in
// the plain way, and the answer is read from that output whatever its exit code.
TEST(JavaProbe, RejectedPropertyListingFallsBack) {
    auto log = fs_fixture::LogCapture::install();
    fs_fixture::TempDir dir;
    const fs::path java = dir / "bin" / "java";
    fake_java::write_script(java,
                            "if [ \"$1\" = \"-XshowSettings:properties\" ]; then echo 'Unrecognized option' >&2; exit 1; fi\n"
                            "echo 'java version \"1.8.0_392\"' >&2\n"
                            "echo 'Java HotSpot(TM) 64-Bit Server VM' >&2\n"
                            "exit 3\n");  // a failing fallback is still read
    auto info = jd::get_java_info(java, kShortLimit);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->major_version, 8u);
    EXPECT_TRUE(info->is_64bit);
    // The plain output has no os.arch line, so the architecture is derived from the 64-Bit marker
    // in the banner.
    EXPECT_EQ(info->architecture, Architecture::X64);
    EXPECT_EQ(log->matching(java.string() + " rejected -XshowSettings, falling back to -version").size(), 1u);

    // Without a 64-bit marker the runtime counts as 32-bit x86.
    fake_java::write_script(dir / "c" / "java",
                            "if [ \"$1\" = \"-XshowSettings:properties\" ]; then exit 1; fi\n"
                            "echo 'java version \"1.8.0_101\"' >&2\n");
    info = jd::get_java_info(dir / "c" / "java", kShortLimit);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->is_64bit);
    EXPECT_EQ(info->architecture, Architecture::X86);
}

// An unknown architecture does not fail the probe. The bitness then comes from the banner, and
// 64-Bit gives X64 even though the listing said something else. The logged value is in lower case,
// so it is folded before the lookup.
TEST(JavaProbe, UnrecognisedArchFollowsTheBitnessPattern) {
    auto log = fs_fixture::LogCapture::install();
    fs_fixture::TempDir dir;
    fake_java::write_runtime(dir / "java", "17.0.9", "PPC64LE", "OpenJDK 64-Bit Server VM");
    auto info = jd::get_java_info(dir / "java", kShortLimit);
    ASSERT_TRUE(info);
    EXPECT_EQ(log->matching("Unrecognised os.arch 'ppc64le'").size(), 1u);
    EXPECT_TRUE(info->is_64bit);
    EXPECT_EQ(info->architecture, Architecture::X64);
}

TEST(JavaProbe, HangingRuntimeIsKilledTwiceAndFails) {
    auto log = fs_fixture::LogCapture::install();
    fs_fixture::TempDir dir;
    const fs::path java = dir / "java";
    // The script starts a child that keeps the pipes open: the whole group must go.
    fake_java::write_script(java, "sleep 30 &\nsleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    auto r = jd::get_java_info(java, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: Failed to execute java -version: " + java.string());
    // Two attempts at 0.3 s take about 0.6 s. The bound is loose for slow machines but stays well
    // under the 30 s sleeps, so waiting for either of them to finish would fail here.
    EXPECT_LT(took, 10s);
    // One line for each of the two attempts made by the single call.
    EXPECT_EQ(log->matching(java.string() + " did not respond within 0.3s").size(), 2u);
    // A timeout is not a rejection, so the message about a refused option must not appear.
    EXPECT_TRUE(log->matching("rejected -XshowSettings").empty());
}

TEST(JavaProbe, InjectedJavaOptionsDoNotReachTheProbe) {
    fs_fixture::TempDir dir;
    const fs::path seen = dir / "env.txt";
    fake_java::write_script(dir / "java", "echo \"JO=[$_JAVA_OPTIONS] TO=[$JAVA_TOOL_OPTIONS] KEEP=[$TDX_KEEP]\" >> '" +
                                              seen.string() + "'\necho 'java version \"17.0.1\"' >&2\n");
    ::setenv("_JAVA_OPTIONS", "-Dinjected=1", 1);
    ::setenv("JAVA_TOOL_OPTIONS", "-Dinjected=2", 1);
    ::setenv("TDX_KEEP", "kept", 1);
    auto info = jd::get_java_info(dir / "java", kShortLimit);
    ::unsetenv("_JAVA_OPTIONS");
    ::unsetenv("JAVA_TOOL_OPTIONS");
    // The variables are unset before this assertion, because a failing ASSERT returns at once and
    // would leave them set for later tests.
    ASSERT_TRUE(info);
    // KEEP shows that the rest of the environment is passed on and not cleared. The script
    // appends, so a single line also shows that a successful first run is not followed by a
    // second.
    EXPECT_EQ(fs_fixture::read_file(seen), "JO=[] TO=[] KEEP=[kept]\n");
    // The probe's standard input is the null device.
    fake_java::write_script(dir / "d" / "java", "read line && echo got >&2\necho 'java version \"17\"' >&2\n");
    // On the null device read meets end of file at once and fails, so got is not printed and the
    // script goes on to its version line. An inherited terminal or open pipe could block it until
    // the limit.
    info = jd::get_java_info(dir / "d" / "java", kShortLimit);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "17");
}

// An unchanged runtime is described from the probe cache (memory, then its file after a
// restart); a touched binary is probed again.
TEST(JavaProbe, UnchangedRuntimeIsProbedOnce) {
    fs_fixture::TempDir dir;
    jd::set_probe_cache_file(dir / "cache" / "java_probes.json");
    // Runs on early returns from a failed ASSERT too. It is declared after dir and so destroyed
    // before it, which detaches the cache file while its folder still exists.
    struct Restore {
        ~Restore() { jd::set_probe_cache_file(std::nullopt); }
    } restore;
    const fs::path runs = dir / "runs.txt";
    const fs::path java = dir / "jdk" / "bin" / "java";
    fake_java::write_script(java, "echo run >> '" + runs.string() + "'\n"
                                  "echo 'openjdk version \"17.0.9\" 2024-01-16' >&2\n"
                                  "echo 'OpenJDK 64-Bit Server VM' >&2\n");
    // Each run of the script appends one line, so the number of newlines is the number of probes.
    // Before the first run there is no file, which counts as zero.
    auto probes = [&] {
        const std::string text = fs::exists(runs) ? fs_fixture::read_file(runs) : "";
        return std::count(text.begin(), text.end(), '\n');
    };
    auto first = jd::get_java_info(dir / "jdk", kShortLimit);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(probes(), 1);
    // Asked by binary this time and by folder before: both come down to the same bin/java and
    // share one cached record.
    auto again = jd::get_java_info(java, kShortLimit);
    ASSERT_TRUE(again);
    EXPECT_EQ(probes(), 1);
    EXPECT_EQ(*again, *first);

    // A new process reads the cache file.
    jd::set_probe_cache_file(dir / "cache" / "java_probes.json");
    auto restarted = jd::get_java_info(java, kShortLimit);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(probes(), 1);
    EXPECT_EQ(*restarted, *first);

    // Touched: probed again.
    const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 60, 0}};
    // Only the modification time changes; UTIME_OMIT leaves the access time alone. Sixty seconds
    // ahead is far enough to differ on file systems with coarse timestamps, and since the content
    // is the same, the time alone must trigger the new probe.
    ASSERT_EQ(::utimensat(AT_FDCWD, java.c_str(), later, 0), 0);
    ASSERT_TRUE(jd::get_java_info(java, kShortLimit));
    EXPECT_EQ(probes(), 2);
    // The new probe replaces the old record, so the count stays at two.
    ASSERT_TRUE(jd::get_java_info(java, kShortLimit));
    EXPECT_EQ(probes(), 2);
}

// Expects the java on PATH, when there is one, to be a 64-bit x86 HotSpot of version 17; a
// different one fails the test and does not skip it.
TEST(JavaProbe, RealJava17) {
    auto home = real_java_home();
    if (!home) GTEST_SKIP() << "no java on PATH";
    // No limit is passed, so the default applies; a real virtual machine starts more slowly than a
    // script.
    auto info = jd::get_java_info(*home);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->path, *home / "bin" / "java");
    EXPECT_EQ(info->major_version, 17u);
    EXPECT_TRUE(info->is_64bit);
    EXPECT_EQ(info->architecture, Architecture::X64);
    EXPECT_EQ(info->vm_name, "HotSpot");

    // Reached through a symbolic link, the link is what the record names.
    fs_fixture::TempDir dir;
    fs::create_symlink(*home / "bin" / "java", dir / "java");
    auto linked = jd::get_java_info(dir / "java");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->path, dir / "java");
    EXPECT_EQ(linked->major_version, 17u);
}

// ---------------------------------------------------------------------------------------------
// Detection

JavaInstallation entry(const char* path, std::uint32_t major, bool is64) {
    // The paths are made up, since ordering and choosing work on the records alone. Fields not set
    // here keep their defaults.
    JavaInstallation j;
    j.path = path;
    j.major_version = major;
    j.is_64bit = is64;
    j.version = std::to_string(major);
    return j;
}

std::vector<std::string> paths_of(const std::vector<JavaInstallation>& list) {
    std::vector<std::string> out;
    for (const auto& j : list) out.push_back(j.path.string());
    return out;
}

TEST(JavaDetection, OrderingAndRepeats) {
    std::vector<JavaInstallation> list = {entry("/b", 8, true), entry("/c", 17, false), entry("/z", 17, true),
                                          entry("/a", 17, true)};
    // Newest major first, then 64-bit before 32-bit, then by path: the three 17s come out as /a,
    // /z and the 32-bit /c, followed by the 8.
    jd::order_installations(list);
    EXPECT_EQ(paths_of(list), (std::vector<std::string>{"/a", "/z", "/c", "/b"}));

    // One path found twice: the first found survives with its source.
    auto first = entry("/usr/bin/java", 17, true);
    first.source = "PATH";
    auto again = first;
    again.source = "which command";
    std::vector<JavaInstallation> repeated = {first, entry("/opt/x", 21, true), again};
    jd::order_installations(repeated);
    // Must be an ASSERT, because the next line indexes the second element.
    ASSERT_EQ(paths_of(repeated), (std::vector<std::string>{"/opt/x", "/usr/bin/java"}));
    EXPECT_EQ(repeated[1].source, "PATH");
}

TEST(JavaDetection, CompatibilityTable) {
    struct Case {
        const char* version;
        std::uint32_t major;
        bool ok;
    };
    // Versions up to 1.16.4 take Java 8 and refuse newer ones, and a missing patch number, as in
    // 1.16, falls on that side. From 1.16.5 on there is a lower bound but no upper one: 1.20.4
    // accepts 25. Snapshots, pre-releases and 2.0 are compatible with nothing listed here, not
    // even 21.
    const Case cases[] = {
        {"1.20.4", 17, true},  {"1.20.4", 21, true},  {"1.20.4", 16, false}, {"1.17.1", 16, true},
        {"1.16.5", 16, true},  {"1.16.5", 8, false},  {"1.16.4", 8, true},   {"1.16.4", 11, false},
        {"1.16", 8, true},     {"1.16", 11, false},   {"1.12.2", 8, true},   {"1.12.2", 17, false},
        {"24w14a", 8, false},  {"24w14a", 21, false}, {"1.20-pre1", 17, false}, {"2.0", 21, false},
        {"1.18", 17, true},    {"1.20", 17, true},    {"1.20.4", 25, true},
        // 1.20.5 and later need Java 21.
        {"1.20.5", 17, false}, {"1.20.5", 21, true},  {"1.20.6", 21, true},  {"1.21", 17, false},
        {"1.21", 21, true},    {"1.21.4", 21, true},  {"1.21.4", 17, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jd::is_java_compatible(c.version, c.major), c.ok) << c.version << " with " << c.major;
}

TEST(JavaDetection, BestChoice) {
    std::vector<JavaInstallation> list = {entry("/j8", 8, true), entry("/j17", 17, true), entry("/j21", 21, true)};
    jd::order_installations(list);
    // Both 17 and 21 suit 1.20.4, and the newest compatible one wins. For 1.12.2 only 8 is left.
    // The snapshot suits none, so the newest overall is taken.
    EXPECT_EQ(jd::choose_best_java(list, "1.20.4")->path, "/j21");
    EXPECT_EQ(jd::choose_best_java(list, "1.12.2")->path, "/j8");
    EXPECT_EQ(jd::choose_best_java(list, "24w14a")->path, "/j21");

    std::vector<JavaInstallation> old = {entry("/j8", 8, true), entry("/j11", 11, true)};
    // Java 11 does not suit 1.20.4 but is the newest from 8 up. A returned runtime is therefore
    // not proof of compatibility; callers that need that must ask is_java_compatible.
    EXPECT_EQ(jd::choose_best_java(old, "1.20.4")->path, "/j11");
    // Below 8 the fallback does not apply either, so there is no choice at all.
    EXPECT_FALSE(jd::choose_best_java({entry("/j7", 7, true)}, "1.20.4"));
    EXPECT_FALSE(jd::choose_best_java({}, "1.20.4"));

    // 1.21 and 1.20.5 pass over 17.
    std::vector<JavaInstallation> only17 = {entry("/j17", 17, true), entry("/j8", 8, true)};
    EXPECT_EQ(jd::choose_best_java(only17, "1.21")->path, "/j17");  // nothing compatible: newest from 8 up
    std::vector<JavaInstallation> mixed = {entry("/j25", 25, false), entry("/j21", 21, true), entry("/j17", 17, true)};
    // The major version outranks bitness: the 32-bit 25 is preferred to the 64-bit 21.
    EXPECT_EQ(jd::choose_best_java(mixed, "1.20.5")->path, "/j25");

    // Equal major and bitness: the one that comes last in the list.
    std::vector<JavaInstallation> twins = {entry("/opt/a", 21, true), entry("/usr/lib/jvm/b", 21, true)};
    jd::order_installations(twins);
    EXPECT_EQ(jd::choose_best_java(twins, "1.20.4")->path, "/usr/lib/jvm/b");
    // 64-bit beats 32-bit of the same major.
    std::vector<JavaInstallation> bits = {entry("/a", 17, true), entry("/b", 17, false)};
    // The 32-bit entry comes last here, so the rule for equal entries would pick /b; bitness has
    // to be compared before position.
    EXPECT_EQ(jd::choose_best_java(bits, "1.20.4")->path, "/a");
}

// A machine laid out in a temporary folder: the launcher's java folder, a system JVM folder,
// and a bin folder with java, which and update-alternatives that PATH names first.
struct FakeMachine {
    fs_fixture::TempDir dir;
    jd::JavaSearchOptions options;

    FakeMachine() {
        options.launcher_java_dir = dir / "meta" / "java";
        // The second folder does not exist, and the search has to pass over it.
        options.system_jvm_dirs = {dir / "jvm", dir / "missing-jvm"};
        // Besides bin, this holds an empty entry, a relative one and a folder that does not exist;
        // none of those three may add a runtime.
        options.path_var = (dir / "bin").string() + "::" + "relative/bin" + ":" + (dir / "nothing").string();
        options.probe_limit = kShortLimit;
        fake_java::write_runtime(dir / "bin" / "java", "17.0.9");
        // Prints the java that the PATH search finds as well, to create a repeat.
        fake_java::write_script(dir / "bin" / "which", "echo '" + (dir / "bin" / "java").string() + "'\n");
        // Points at the jdk21 also found in the jvm folder, another repeat. The padding and the
        // blank line check that lines are trimmed and empty ones skipped.
        fake_java::write_script(dir / "bin" / "update-alternatives",
                                "echo '  " + (dir / "jvm" / "jdk21" / "bin" / "java").string() + "  '\necho ''\n");
        fake_java::write_runtime(dir / "jvm" / "jdk21" / "bin" / "java", "21.0.2");
        // A folder without bin/java inside must yield nothing.
        fs::create_directories(dir / "jvm" / "empty");
        // Two layouts are accepted below the launcher folder: bin/java here and java directly in
        // the folder for flat.
        fake_java::write_runtime(dir / "meta" / "java" / "bundled" / "bin" / "java", "1.8.0_392", "x86",
                                 "OpenJDK Server VM");
        fake_java::write_runtime(dir / "meta" / "java" / "flat" / "java", "17.0.2", "aarch64");
        fs_fixture::write_file(dir / "meta" / "java" / "notes.txt", "a file is ignored");
    }
};

TEST(JavaDetection, FindsEverySourceOnceInOrder) {
    // Without this, a list left by an earlier test would be returned and the fake machine never
    // searched.
    jd::invalidate_java_cache();
    FakeMachine m;
    auto list = jd::detect_java_installations(m.options);
    ASSERT_TRUE(list);
    struct Want {
        fs::path path;
        std::uint32_t major;
        std::string source;
    };
    // Six finds become four records, because the which and update-alternatives results repeat
    // earlier ones. The surviving sources show that the jvm folder and PATH are searched before
    // those tools. The two 17s are in path order, bin before meta.
    const std::vector<Want> want = {
        {m.dir / "jvm" / "jdk21" / "bin" / "java", 21, "Linux (" + (m.dir / "jvm").string() + ")"},
        {m.dir / "bin" / "java", 17, "PATH"},
        {m.dir / "meta" / "java" / "flat" / "java", 17, "Launcher Directory"},
        {m.dir / "meta" / "java" / "bundled" / "bin" / "java", 8, "Launcher Directory"},
    };
    ASSERT_EQ(list->size(), want.size()) << ::testing::PrintToString(paths_of(*list));
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*list)[i].path, want[i].path) << i;
        EXPECT_EQ((*list)[i].major_version, want[i].major) << i;
        EXPECT_EQ((*list)[i].source, want[i].source) << i;
    }
    jd::invalidate_java_cache();
}

TEST(JavaDetection, EmptyOrRelativePathEntriesProbeNothing) {
    jd::invalidate_java_cache();
    fs_fixture::TempDir dir;
    const fs::path marker = dir / "ran";
    fake_java::write_script(dir / "cwd" / "java", "touch '" + marker.string() + "'\necho 'java version \"17\"' >&2\n");
    fake_java::write_script(dir / "cwd" / "rel" / "java", "touch '" + marker.string() + "'\n");
    const fs::path old_cwd = fs::current_path();
    // A shell reads an empty PATH entry as the current folder, so the test moves to a folder that
    // has a java there and another under rel. Either entry would run a script if it were followed.
    fs::current_path(dir / "cwd");
    jd::JavaSearchOptions options;
    options.launcher_java_dir = dir / "meta" / "java";
    options.path_var = ":rel:";
    options.probe_limit = kShortLimit;
    auto list = jd::detect_java_in_system_path(options);
    // The working folder belongs to the whole process, so it is put back before anything is
    // asserted and before the temporary folder is removed.
    fs::current_path(old_cwd);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(fs::exists(marker));
}

TEST(JavaDetection, MissingLauncherFolderIsCreatedAndToolsMayBeAbsent) {
    jd::invalidate_java_cache();
    auto log = fs_fixture::LogCapture::install();
    fs_fixture::TempDir dir;
    jd::JavaSearchOptions options;
    options.launcher_java_dir = dir / "meta" / "java";
    // This folder is never created, so neither helper tool can be found through it.
    options.path_var = (dir / "empty-bin").string();
    options.probe_limit = kShortLimit;
    auto list = jd::detect_java_installations(options);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    // Creating the launcher folder is a side effect of searching, not something the caller has to
    // do first.
    EXPECT_TRUE(fs::is_directory(dir / "meta" / "java"));
    // A tool that cannot be started costs one log line, and detection still succeeds.
    EXPECT_EQ(log->matching("Failed to run update-alternatives command: No such file or directory").size(), 1u);
    EXPECT_EQ(log->matching("Failed to run which command: No such file or directory").size(), 1u);
    EXPECT_EQ(log->matching("Found 0 unique Java installations").size(), 1u);

    // An empty result is cached like any other.
    auto again = jd::detect_java_installations(options);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(log->matching("Using cached Java installations (0 found)").size(), 1u);
    // Still one after two calls: the second did not search again, so an empty list is not mistaken
    // for an empty cache.
    EXPECT_EQ(log->matching("Detecting Java installations...").size(), 1u);
    jd::invalidate_java_cache();
}

TEST(JavaDetection, UnreadableLauncherFolderIsLoggedAndSkipped) {
    jd::invalidate_java_cache();
    auto log = fs_fixture::LogCapture::install();
    fs_fixture::TempDir dir;
    // A plain file where the folder belongs makes listing fail for every user, whereas removed
    // permissions would not stop root.
    fs_fixture::write_file(dir / "java", "a file where the folder should be");
    jd::JavaSearchOptions options;
    options.launcher_java_dir = dir / "java";
    options.path_var = "";
    options.probe_limit = kShortLimit;
    auto list = jd::detect_java_installations(options);
    // One source that fails does not fail the detection as a whole.
    ASSERT_TRUE(list);
    EXPECT_EQ(log->matching("Failed to detect Java in launcher directory: ").size(), 1u);
    jd::invalidate_java_cache();
}

TEST(JavaDetection, CacheServesUntilInvalidated) {
    jd::invalidate_java_cache();
    FakeMachine m;
    auto first = jd::detect_java_installations(m.options);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 4u);
    // The cached list is not checked against the disk, so it goes on naming a runtime that is
    // gone.
    fs::remove_all(m.dir / "jvm" / "jdk21");
    auto cached = jd::detect_java_installations(m.options);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *first);
    auto best = jd::find_best_java_for_minecraft("1.20.4", m.options);
    // Two layers are tested: whether the search succeeded, and whether it found any runtime to
    // choose.
    ASSERT_TRUE(best && *best);
    EXPECT_EQ((*best)->major_version, 21u);  // still the cached list

    jd::invalidate_java_cache();
    auto fresh = jd::detect_java_installations(m.options);
    ASSERT_TRUE(fresh);
    // update-alternatives still prints the removed path, so a reported path that no longer exists
    // has to be dropped without failing the search.
    EXPECT_EQ(fresh->size(), 3u);
    best = jd::find_best_java_for_minecraft("1.20.4", m.options);
    ASSERT_TRUE(best && *best);
    EXPECT_EQ((*best)->major_version, 17u);
    best = jd::find_best_java_for_minecraft("1.21", m.options);
    ASSERT_TRUE(best && *best);
    EXPECT_EQ((*best)->major_version, 17u);  // no 21 left: the newest from 8 up
    jd::invalidate_java_cache();
}

}  // namespace
