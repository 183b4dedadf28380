// The native media bundle against a loopback Maven repository: a record with the test jars'
// digests pinned, or none (the published ".sha1" beside each jar decides), a cold install, the
// marker's checks, a refused jar, two installs at once and the removal of older versions.
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "fakes/zip_bytes.hpp"
#include "minecraft/downloads/tandel_natives_download.hpp"
#include "state/state_test_support.hpp"
#include "utils/hash_utils.hpp"

namespace fs = std::filesystem;
namespace tn = minecraft::downloads::tandel_natives_download;
using tn::TandelNativesDownloadService;
using state_test::read_file;
using state_test::write_file;

namespace {

// Pins and sidecars are computed from the jars built in memory, so changing a zip entry below
// needs no digest to be updated by hand.
std::string sha256(const std::string& s) { return utils::hash_utils::calculate_sha256_from_bytes(std::string_view(s)); }
std::string sha1(const std::string& s) { return utils::hash_utils::calculate_sha1_from_bytes(std::string_view(s)); }

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder and its
// own server. A test has to call serve() or route the jars itself before it installs.
struct MediaBundle : ::testing::Test {
    state_test::TempDir root;
    fakes::FakeServer server;
    state_test::ScopedCapture log;

    // Just the first entry may be installed. The class file shares the org/bytedeco tree but is no
    // library, and the META-INF entry is a .so under a linux-x86_64 folder that must still be
    // skipped.
    const std::string javacpp = install_fixture::make_zip({
        {"org/bytedeco/javacpp/linux-x86_64/libjnijavacpp.so", "JNI JAVACPP"},
        {"org/bytedeco/javacpp/Loader.class", "class bytes"},
        {"META-INF/native/linux-x86_64/libskipped.so", "META-INF"},
    });
    // Each entry tries one rule of the filter: a folder entry, two libraries with a version after
    // ".so", another platform's library, a path that climbs out, and a plain file in the right
    // folder. Only the two versioned libraries may be installed.
    const std::string ffmpeg = install_fixture::make_zip({
        {"org/bytedeco/ffmpeg/linux-x86_64/", ""},
        {"org/bytedeco/ffmpeg/linux-x86_64/libavcodec.so.61", "AVCODEC"},
        {"org/bytedeco/ffmpeg/linux-x86_64/libavutil.so.59", "AVUTIL"},
        {"org/bytedeco/ffmpeg/windows-x86_64/avcodec-61.dll", "WINDOWS"},
        {"a/linux-x86_64/../../../climbing.so", "CLIMB"},
        {"org/bytedeco/ffmpeg/linux-x86_64/README.txt", "not a library"},
    });

    fs::path meta() const { return root.path() / "meta"; }
    // jar_path("javacpp", "1.5.14") gives
    // "/maven2/org/bytedeco/javacpp/1.5.14/javacpp-1.5.14-linux-x86_64.jar", the Maven layout with
    // the platform as classifier.
    static std::string jar_path(const std::string& artifact, const std::string& version) {
        return "/maven2/org/bytedeco/" + artifact + "/" + version + "/" + artifact + "-" + version + "-linux-x86_64.jar";
    }
    // The stall applies to the ffmpeg jar alone; it keeps an install busy long enough for a second
    // one to overlap it.
    void serve(std::chrono::milliseconds stall = {}) {
        auto a = fakes::Response::bytes(javacpp);
        auto b = fakes::Response::bytes(ffmpeg);
        b.stall = stall;
        server.route("GET", jar_path("javacpp", "1.5.14"), a);
        server.route("GET", jar_path("ffmpeg", "8.1.2-1.5.14"), b);
    }
    // The media bundle's artefacts on the fake, with the jars' digests pinned (or none).
    tn::NativeBundle bundle(bool pinned = true) const {
        // Starts from the real record and swaps in the loopback repository. Without pinning, the
        // checksums stay as FFMPEG_BUNDLE() returns them.
        tn::NativeBundle b = tn::FFMPEG_BUNDLE();
        b.repository = server.url("/maven2/");
        if (pinned) {
            // The first digest belongs to another platform, so the lookup has to go by platform
            // name: taking the first entry would refuse the jar.
            b.artifacts[0].checksums = {{"windows-x86_64", std::string(64, '0')}, {"linux-x86_64", sha256(javacpp)}};
            b.artifacts[1].checksums = {{"linux-x86_64", sha256(ffmpeg)}};
        }
        return b;
    }
    // The path is asked of the service with the same record and metadata folder as the install, so
    // the tests don't depend on how the folder is named.
    fs::path dir(const tn::NativeBundle& b) const { return TandelNativesDownloadService::install_dir(b, tn::kPlatform, meta()); }
    std::size_t jar_requests() const {
        // A sidecar path ends in ".jar.sha1" and is therefore not counted.
        std::size_t n = 0;
        for (const auto& r : server.requests())
            if (r.path.ends_with(".jar")) ++n;
        return n;
    }
};

TEST_F(MediaBundle, AColdInstallPlacesOnlyThePlatformLibraries) {
    serve();
    const auto b = bundle();
    auto r = TandelNativesDownloadService::install(b, tn::kPlatform, meta());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const fs::path d = dir(b);
    EXPECT_EQ(read_file(d / "libavcodec.so.61"), "AVCODEC");
    // The names are joined by newlines with none at the end, in the order of the artefacts:
    // javacpp's library comes first, although sorting would put libavcodec.so.61 ahead of it.
    EXPECT_EQ(read_file(d / ".complete"), "libjnijavacpp.so\nlibavcodec.so.61\nlibavutil.so.59");
    const std::string notice = read_file(d / "NOTICE.txt");
    // rfind with position 0 can match only at the start, so this is a prefix test: the notice text
    // and the repository must open the file.
    EXPECT_EQ(notice.rfind(b.notice + "\n\nInstalled from " + b.repository + ":\n", 0), 0u);
    EXPECT_TRUE(notice.ends_with("  org.bytedeco:javacpp:1.5.14:linux-x86_64\n  org.bytedeco:ffmpeg:8.1.2-1.5.14:linux-x86_64\n"));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.insert(e.path().filename().string());
    // Comparing the whole set also catches extra files, such as the README, the Windows library or
    // the META-INF one.
    EXPECT_EQ(names, (std::set<std::string>{".complete", "NOTICE.txt", "libjnijavacpp.so", "libavcodec.so.61",
                                            "libavutil.so.59"}));
    // Files are staged in a sibling folder with ".part" added to the name; none may remain after a
    // successful install.
    EXPECT_FALSE(fs::exists(fs::path(d.string() + ".part")));
    // In the climbing entry two of the three ".." cancel "a/linux-x86_64", and the third leaves
    // the folder it is unpacked in. These are two places above the install folder where it could
    // surface.
    EXPECT_FALSE(fs::exists(root.path() / "climbing.so"));
    EXPECT_FALSE(fs::exists(meta() / "natives" / "climbing.so"));
    // The downloaded jar itself is kept, unchanged, under libraries in the Maven layout.
    EXPECT_EQ(read_file(meta() / "libraries" / "org/bytedeco/ffmpeg/8.1.2-1.5.14/ffmpeg-8.1.2-1.5.14-linux-x86_64.jar"),
              ffmpeg);
    EXPECT_TRUE(log->has("[TDX Natives] 'tdx-ffmpeg' ready: 3 files"));

    // Installed: nothing is fetched again.
    server.clear_requests();
    // The count covers every request, so a sidecar lookup would fail this as well as a jar
    // download.
    ASSERT_TRUE(TandelNativesDownloadService::install(b, tn::kPlatform, meta()).has_value());
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(MediaBundle, ADamagedMarkerMeansAReinstall) {
    serve();
    const auto b = bundle();
    ASSERT_TRUE(TandelNativesDownloadService::install(b, tn::kPlatform, meta()).has_value());
    const fs::path d = dir(b);
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    // The cases run one after another on the same folder. Each ends with a complete install, which
    // is the starting point the next one damages.
    const std::vector<Case> cases = {
        {"a listed file deleted", [&] { fs::remove(d / "libavutil.so.59"); }},
        {"an empty marker", [&] { write_file(d / ".complete", ""); }},
        {"no marker", [&] { fs::remove(d / ".complete"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        // Checked before the repair, to show that the damage itself is noticed and not merely that
        // install() can run again.
        EXPECT_FALSE(TandelNativesDownloadService::is_installed(d));
        // Without this, the "Installing" line of an earlier install would satisfy the check below.
        log->clear();
        ASSERT_TRUE(TandelNativesDownloadService::install(b, tn::kPlatform, meta()).has_value());
        EXPECT_TRUE(log->has("[TDX Natives] Installing 'tdx-ffmpeg' for linux-x86_64 into "));
        EXPECT_EQ(read_file(d / "libavutil.so.59"), "AVUTIL");
        EXPECT_TRUE(TandelNativesDownloadService::is_installed(d));
    }
}

TEST_F(MediaBundle, AJarThatDoesNotMatchIsNeverInstalled) {
    serve();
    struct Case {
        const char* name;
        bool pinned;
        std::optional<std::string> sidecar;  // the published ".sha1" of the ffmpeg jar
        std::string error;
    };
    // The last three cases pin nothing, so the sidecar decides. A missing one and one that holds
    // no digest end in the same error; a well-formed digest of other bytes gets as far as the
    // comparison.
    const std::vector<Case> cases = {
        {"wrong pinned digest", true, std::nullopt, "SHA256 mismatch"},
        {"no published checksum", false, std::nullopt, "no published SHA-1"},
        {"malformed published checksum", false, "not a digest", "no published SHA-1"},
        {"different published checksum", false, sha1("another jar"), "SHA1 mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts cold, so no jar or library from an earlier round can stand in for a
        // download.
        fs::remove_all(meta());
        auto b = bundle(c.pinned);
        // A valid digest of different bytes, so the failure comes from the comparison and not from
        // parsing the pin.
        if (c.pinned) b.artifacts[1].checksums = {{"linux-x86_64", sha256("another jar")}};
        // javacpp's sidecar is right in every case, which leaves ffmpeg as the one cause of
        // failure. It has the digest followed by a file name, so the reader must take just the
        // digest.
        server.route("GET", jar_path("javacpp", "1.5.14") + ".sha1", fakes::Response::text(sha1(javacpp) + "  javacpp.jar\n"));
        server.route("GET", jar_path("ffmpeg", "8.1.2-1.5.14") + ".sha1",
                     c.sidecar ? fakes::Response::text(*c.sidecar) : fakes::Response::text("missing", 404));
        log->clear();
        // The background install hands back no result here, so the test waits for the queue to go
        // idle and reads the outcome from the log.
        TandelNativesDownloadService::install_in_background(b, meta());
        ASSERT_TRUE(TandelNativesDownloadService::background().wait_idle(std::chrono::seconds(60)));
        // If no warning matched, the loop would check nothing and still pass; the flag makes a
        // missing warning a failure.
        bool warned = false;
        for (const auto& line : log->messages(tandel_logging::Level::Warn))
            if (line.rfind("[TDX Natives] Could not install 'tdx-ffmpeg': ", 0) == 0) {
                warned = true;
                EXPECT_NE(line.find(c.error), std::string::npos) << line;
            }
        EXPECT_TRUE(warned);
        // A refused jar may leave neither an install folder nor a copy under libraries, where a
        // later install could pick it up.
        EXPECT_FALSE(fs::exists(dir(b)));
        EXPECT_FALSE(fs::exists(meta() / "libraries" / "org/bytedeco/ffmpeg/8.1.2-1.5.14/ffmpeg-8.1.2-1.5.14-linux-x86_64.jar"));
    }
    // With the right published checksums the same record installs.
    server.route("GET", jar_path("ffmpeg", "8.1.2-1.5.14") + ".sha1", fakes::Response::text(sha1(ffmpeg)));
    // javacpp's sidecar is still routed from the loop, so only ffmpeg's answer has changed.
    auto r = TandelNativesDownloadService::install(bundle(false), tn::kPlatform, meta());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(TandelNativesDownloadService::is_installed(dir(bundle(false))));
}

TEST_F(MediaBundle, TwoInstallsAtOnceFetchEachJarOnce) {
    // The 200 ms stall widens the window in which the second install arrives while the first is
    // still downloading.
    serve(std::chrono::milliseconds(200));
    const auto b = bundle();
    TandelNativesDownloadService::install_in_background(b, meta());
    TandelNativesDownloadService::install_in_background(b, meta());
    ASSERT_TRUE(TandelNativesDownloadService::background().wait_idle(std::chrono::seconds(60)));
    // One request for javacpp and one for ffmpeg; 4 would mean that each install fetched its own
    // copies.
    EXPECT_EQ(jar_requests(), 2u);
    EXPECT_TRUE(TandelNativesDownloadService::is_installed(dir(b)));
}

// A small jar may expand to a gigabyte: what the libraries write counts against the install's
// cap, and no entry may yield more than it declares. Past either, the install stops with an
// error naming the jar and the entry, and leaves no staging folder behind.
TEST_F(MediaBundle, AJarThatExpandsPastTheCapIsRefused) {
    const std::string bomb_name = "org/bytedeco/ffmpeg/linux-x86_64/libbomb.so";
    // The declared size is passed apart from the data so that an entry can understate it. Method 8
    // is deflate in the zip format, and the CRC stays that of the real contents.
    const auto deflated_entry = [](std::string name, const zip_bytes::Deflated& d, std::uint64_t declared) {
        zip_bytes::Entry e;
        e.name = std::move(name);
        e.data = d.data;
        e.method = 8;
        e.crc = d.crc;
        e.size = declared;
        return e;
    };
    // Deflate shrinks runs of zeros about a thousandfold, so 1024 MiB of them fit in a jar of
    // roughly one MiB.
    const auto gib = zip_bytes::zeros_deflated(1024);
    const auto two_mib = zip_bytes::zeros_deflated(2);
    struct Case {
        const char* name;
        std::string jar;
        std::uint64_t cap;
        std::string error;  // a part of the message
    };
    // The first case declares more than the cap allows. The second declares 1 << 20 = 1048576
    // bytes, so only counting the output as it is unpacked can stop it. In the third each library
    // fits alone, but after the 2 MiB of liba.so at most 1 MiB of the 3 MiB cap is left for the 2
    // MiB of libbomb.so.
    const std::vector<Case> cases = {
        {"declares a gigabyte", zip_bytes::archive({deflated_entry(bomb_name, gib, gib.size)}), tn::kMaxBundleBytes,
         " bytes left to write at its entry " + bomb_name + "; not installed"},
        {"declares a mebibyte, holds a gigabyte", zip_bytes::archive({deflated_entry(bomb_name, gib, 1 << 20)}),
         tn::kMaxBundleBytes, "expands past the 1048576 bytes it declares at its entry " + bomb_name},
        {"two libraries past the cap together",
         zip_bytes::archive({deflated_entry("org/bytedeco/ffmpeg/linux-x86_64/liba.so", two_mib, two_mib.size),
                             deflated_entry(bomb_name, two_mib, two_mib.size)}),
         3 << 20, " bytes left to write at its entry " + bomb_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The archive itself stays below 2 MiB, so a refusal can only come from what it expands
        // to.
        EXPECT_LT(c.jar.size(), 2u << 20);
        fs::remove_all(meta());
        server.route("GET", jar_path("javacpp", "1.5.14"), fakes::Response::bytes(javacpp));
        server.route("GET", jar_path("ffmpeg", "8.1.2-1.5.14"), fakes::Response::bytes(c.jar));
        auto b = bundle();
        // The pin matches this very jar, so the checksum passes and the install reaches the
        // unpacking step under test.
        b.artifacts[1].checksums = {{"linux-x86_64", sha256(c.jar)}};
        auto r = TandelNativesDownloadService::install(b, tn::kPlatform, meta(), c.cap);
        ASSERT_FALSE(r.has_value());
        const std::string message = r.error().message();
        EXPECT_EQ(message.rfind("Download error: The media bundle ffmpeg-8.1.2-1.5.14-linux-x86_64.jar expands past ", 0), 0u)
            << message;
        EXPECT_NE(message.find(c.error), std::string::npos) << message;
        // Both the final folder and the staging folder must be absent, or a partly unpacked bundle
        // would remain on disk.
        EXPECT_FALSE(fs::exists(dir(b)));
        EXPECT_FALSE(fs::exists(fs::path(dir(b).string() + ".part")));
    }
}

TEST_F(MediaBundle, OlderVersionsGoAFileInTheRootStays) {
    serve();
    const auto b = bundle();
    const fs::path bundle_root = TandelNativesDownloadService::bundle_root(b.name, meta());
    // Stand for another version's folder and its unfinished staging folder, both of which a
    // successful install removes. The plain file beside them is not a version folder and has to
    // survive.
    write_file(bundle_root / "0123456789abcdef" / "libold.so", "old");
    write_file(bundle_root / "0123456789abcdef.part" / "half", "half");
    write_file(bundle_root / "a-file.txt", "someone's file");
    ASSERT_TRUE(TandelNativesDownloadService::install(b, tn::kPlatform, meta()).has_value());
    EXPECT_FALSE(fs::exists(bundle_root / "0123456789abcdef"));
    EXPECT_FALSE(fs::exists(bundle_root / "0123456789abcdef.part"));
    EXPECT_EQ(read_file(bundle_root / "a-file.txt"), "someone's file");
    // The clean-up must spare the version just installed, which lives under the same bundle root.
    EXPECT_TRUE(TandelNativesDownloadService::is_installed(dir(b)));
}

}  // namespace
