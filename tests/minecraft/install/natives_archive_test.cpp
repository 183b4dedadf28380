// Native jars that are hostile or damaged, unpacked by the real natives step: names judged on
// their raw bytes, entries streamed and held to their declared sizes, the declared total capped
// and checked against the disk, every skip warned, and no half-made natives folder left.
// The jars are written byte by byte here, so they can say what no zip writer would.
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fakes/peak_memory.hpp"
#include "fakes/zip_bytes.hpp"
#include "folder_snapshot.hpp"
#include "minecraft/downloads/mc_natives_download.hpp"
#include "state/state_test_support.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/endpoints.hpp"

namespace fs = std::filesystem;
using minecraft::downloads::mc_natives_download::MinecraftNativesDownloadService;
using state_test::read_file;
using state_test::write_file;

namespace {

// One entry of a hand-made zip: the name and data exactly as stored.
using RawEntry = zip_bytes::Entry;
using zip_bytes::stored;

RawEntry no_utf8_flag(RawEntry e) {
    e.flags &= static_cast<std::uint16_t>(~0x0800);
    return e;
}

// `inflated` zero bytes, deflated piece by piece (the test never holds them whole), declaring
// `declared` bytes.
RawEntry deflated_zeros(std::string name, std::uint64_t inflated, std::uint64_t declared) {
    RawEntry e{std::move(name)};
    e.method = 8;
    e.size = declared;
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> zeros(64 * 1024, 0), out(64 * 1024);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::uint64_t left = inflated;;) {
        const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        left -= n;
        crc = crc32(crc, zeros.data(), n);
        z.next_in = zeros.data();
        z.avail_in = n;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            e.data.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
        if (left == 0) break;
    }
    deflateEnd(&z);
    e.crc = static_cast<std::uint32_t>(crc);
    return e;
}

// Local headers and data, the central directory, the end record; a Zip64 extra field for
// sizes that do not fit 32 bits.
std::string build_zip(const std::vector<RawEntry>& entries) { return zip_bytes::archive(entries); }

constexpr const char* kVersion = "1.20.1";

struct NativesArchive : ::testing::Test {
    state_test::TempDir dir;
    state_test::ScopedCapture log;
    fs::path meta() const { return dir.path() / "meta"; }
    fs::path natives_dir() const { return meta() / "natives" / kVersion; }
    fs::path outside() const { return dir.path() / "outside"; }
    MinecraftNativesDownloadService service{meta() / "natives", meta() / "libraries"};

    void SetUp() override {
        utils::Endpoints::reset();
        write_file(outside() / "target", "outside file");
        fs::create_directories(outside() / "sub");
    }
    void TearDown() override { utils::disk_space_utils::DiskSpaceUtils::set_mount_lister({}); }

    // Puts the jar into the libraries folder; the library that the new method selects for it.
    minecraft::dto::Library library_of(const std::string& jar) const {
        write_file(meta() / "libraries" / "x" / "y-natives-linux.jar", jar);
        minecraft::dto::Library lib;
        lib.name = "x:y:1:natives-linux";
        lib.downloads.artifact =
            minecraft::dto::DownloadInfo{std::nullopt, "s", 1, "https://libraries.minecraft.net/x/y-natives-linux.jar"};
        return lib;
    }
    std::vector<std::string> warnings() { return log->messages(tandel_logging::Level::Warn); }
};

// Entries that cannot or must not be written are skipped with a warning that names them and
// says why; the rest of the jar is unpacked and the step succeeds.
TEST_F(NativesArchive, SkippedEntriesAreWarnedAndTheRestIsUnpacked) {
    RawEntry crc_bad = stored("crc.so", "damaged content");
    crc_bad.crc ^= 1;
    RawEntry encrypted = stored("secret.so", "encrypted content");
    encrypted.flags |= 1;
    const std::string long_name = std::string(300, 'n') + ".so";
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        std::vector<std::string> warned;  // parts of one warning line
        std::vector<std::string> absent;  // below the natives folder
    };
    const std::vector<Case> cases = {
        {"a NUL in the name", {stored(std::string("evil.txt\0.png", 13), "evil")},
         {"Skipping unsafe entry name: ", "\"evil.txt\\0.png\""}, {"evil.txt", "evil.txt .png"}},
        {"a line feed in the name", {stored("bad\n.so", "evil")}, {"Skipping unsafe entry name: ", "\"bad\\n.so\""}, {"bad\n.so"}},
        // (The zip reader itself refuses other control characters under the UTF-8 flag.)
        {"an escape character, no UTF-8 flag", {no_utf8_flag(stored("bad\x1b.so", "evil"))},
         {"Skipping unsafe entry name: ", "bad\\u{1b}.so"}, {"bad\x1b.so"}},
        {"a CRC-32 mismatch", {crc_bad}, {"Error reading entry content: ", "crc.so"}, {"crc.so"}},
        {"an encrypted entry", {encrypted}, {"Error getting reader for entry: ", "secret.so"}, {"secret.so"}},
        {"a name too long", {stored(long_name, "x")}, {"Error creating file ", long_name}, {}},
        {"a path blocked by a file", {stored("blocked", "a file"), stored("blocked/x.so", "x")},
         {"Error creating file ", "blocked/x.so"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = folder_snapshot::take(outside());
        std::vector<RawEntry> entries = {stored("ok.so", "fine")};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        log->clear();
        auto r = service.extract_natives(std::vector{library_of(build_zip(entries))}, kVersion, false);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(read_file(natives_dir() / "ok.so"), "fine");
        for (const auto& a : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(natives_dir() / a))) << a;
        const auto warned = warnings();
        const bool found = std::any_of(warned.begin(), warned.end(), [&](const std::string& w) {
            return std::all_of(c.warned.begin(), c.warned.end(), [&](const std::string& part) { return w.find(part) != std::string::npos; });
        });
        EXPECT_TRUE(found) << "warnings: " << ::testing::PrintToString(warned);
        // Only what was written is in the marker.
        const std::string marker = read_file(natives_dir() / ".natives_hash");
        EXPECT_NE(marker.find("\nok.so:4"), std::string::npos) << marker;
        for (const auto& e : c.entries) {
            if (e.name == "blocked") continue;  // a file of the jar, written
            EXPECT_EQ(marker.find("\n" + e.name + ":"), std::string::npos) << marker;
        }
        EXPECT_EQ(folder_snapshot::take(outside()), before);
    }
}

// A jar that lies about its sizes, or needs more than the disk has, fails the step: nothing
// beyond its honest declared bytes is written, memory stays far below what it inflates to,
// and the natives folder is removed rather than left without its marker.
TEST_F(NativesArchive, OversizedJarsAreRefusedAndLeaveNoFolder) {
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        ErrorKind kind;
        std::string error;                 // a part of the message
        std::uint64_t max_written;         // bytes the lower-level call may leave on disk
        std::function<void()> arrange = [] {};
    };
    const std::vector<Case> cases = {
        {"an entry declaring 1 KiB that inflates to 64 MiB",
         {stored("first.so", "x"), deflated_zeros("bomb.so", 64ull << 20, 1024)},
         ErrorKind::Download, "Native archive entry bomb.so holds more than the 1024 bytes it declares", 1 + 1024},
        {"entries declaring 1 TiB", {stored("first.so", "x"), deflated_zeros("huge.so", 1, 1ull << 40)},
         ErrorKind::Download, "declare 1099511627777 bytes, more than 536870912", 0},
        {"more than the disk holds", {stored("first.so", "x"), deflated_zeros("big.so", 8ull << 20, 8ull << 20)},
         ErrorKind::InsufficientDiskSpace, "Insufficient disk space", 0,
         [] {
             utils::disk_space_utils::DiskSpaceUtils::set_mount_lister(
                 [] { return std::vector<utils::disk_space_utils::MountedDisk>{{"/", 1ull << 40, 4ull << 20}}; });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = folder_snapshot::take(outside());
        const auto lib = library_of(build_zip(c.entries));
        c.arrange();

        // The archive alone: what it leaves, and the memory it takes.
        const fs::path target = dir.path() / "one-archive" / c.name;
        fs::create_directories(target);
        minecraft::downloads::mc_natives_download::ExtractedFiles extracted;
        const peak_memory::Growth growth;
        auto one = service.extract_native_archive(*lib.downloads.artifact, target, lib, extracted);
        const long rss_growth_kib = growth.kib();
        ASSERT_FALSE(one.has_value());
        EXPECT_EQ(one.error().kind(), c.kind);
        EXPECT_NE(one.error().message().find(c.error), std::string::npos) << one.error().message();
        std::uint64_t written = 0;
        for (const auto& e : fs::recursive_directory_iterator(target))
            if (e.is_regular_file()) written += e.file_size();
        EXPECT_LE(written, c.max_written);
        EXPECT_LT(rss_growth_kib, 16 * 1024);

        // The whole step: it fails and leaves no natives folder.
        auto step = service.extract_natives(std::vector{lib}, kVersion, true);
        utils::disk_space_utils::DiskSpaceUtils::set_mount_lister({});
        ASSERT_FALSE(step.has_value());
        EXPECT_EQ(step.error().kind(), c.kind);
        EXPECT_FALSE(fs::exists(natives_dir()));
        EXPECT_EQ(folder_snapshot::take(outside()), before);
    }
}

// A natives folder that cannot be emptied fails the step: a link left in it is never written
// through, and the folder is not used as it is.
TEST_F(NativesArchive, AFolderThatCannotBeEmptiedFailsTheStep) {
    fs::create_directories(natives_dir() / "locked");
    write_file(natives_dir() / "locked" / "keep.so", "old");
    fs::create_symlink(outside() / "target", natives_dir() / "ok.so");
    // Removing a file fails for an unprivileged user below a read-only folder, and for root
    // when the file is immutable.
    const fs::path locked = natives_dir() / "locked" / "keep.so";
    bool immutable = false;
    if (::geteuid() == 0) {
        const int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) ::close(fd);
        if (!immutable) GTEST_SKIP() << "this file system cannot make a file immutable";
    } else {
        fs::permissions(natives_dir() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    }
    struct Unlock {
        fs::path locked;
        bool immutable;
        ~Unlock() {
            if (immutable) {
                const int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
                int flags = 0;
                if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                    flags &= ~FS_IMMUTABLE_FL;
                    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
                }
                if (fd >= 0) ::close(fd);
            } else {
                std::error_code ec;
                fs::permissions(locked.parent_path(), fs::perms::owner_all, ec);
            }
        }
    } unlock{locked, immutable};

    const auto before = folder_snapshot::take(outside());
    auto r = service.extract_natives(std::vector{library_of(build_zip({stored("ok.so", "new")}))}, kVersion, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(folder_snapshot::take(outside()), before);
    EXPECT_EQ(read_file(outside() / "target"), "outside file");
    EXPECT_TRUE(log->has("Could not clean natives directory: "));
}

}  // namespace
