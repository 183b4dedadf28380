// Reading a log or crash report for the viewer: plain and gzip files, invalid UTF-8, masking,
// and the 64 MiB cap on what a file or a gzip stream may give.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "state/state_test_support.hpp"
#include "utils/file_utils.hpp"
#include "utils/nbt.hpp"

namespace {

namespace fs = std::filesystem;
using utils::file_utils::kLogTruncatedMarker;
using utils::file_utils::kMaxLogTextBytes;
using utils::file_utils::read_log_file_content;

// A gzip file of `total` bytes of `fill`, deflated as it is written (never held whole).
void write_gzip_of(const fs::path& path, std::uint64_t total, char fill) {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string in(1 << 20, fill);
    std::string out;
    std::vector<char> buf(1 << 16);
    for (std::uint64_t done = 0; done < total;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), total - done));
        done += n;
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(n);
        const int flush = done == total ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            out.append(buf.data(), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    state_test::write_file(path, out);
}

TEST(LogReader, ReadsPlainAndGzipTextMaskedAndLossy) {
    state_test::TempDir tmp;
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
    state_test::write_file(tmp / "latest.log", "[12:00] token " + jwt + " used\n");
    state_test::write_file(tmp / "crash-2024.txt", std::string("caf\xe9 \xff end\n"));
    state_test::write_file(tmp / "2024-05-01-1.log.gz", *utils::nbt::gzip("line one\nline two " + jwt + "\n"));
    state_test::write_file(tmp / "empty.log", "");

    auto plain = read_log_file_content(tmp / "latest.log");
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(*plain, "[12:00] token ***** used\n");
    auto latin = read_log_file_content(tmp / "crash-2024.txt");
    ASSERT_TRUE(latin);
    EXPECT_EQ(*latin, "caf\xef\xbf\xbd \xef\xbf\xbd end\n");
    auto gz = read_log_file_content(tmp / "2024-05-01-1.log.gz");
    ASSERT_TRUE(gz) << gz.error().message();
    EXPECT_EQ(*gz, "line one\nline two *****\n");
    EXPECT_EQ(*read_log_file_content(tmp / "empty.log"), "");
}

TEST(LogReader, UnsupportedOrMissingGiveEmptyTextAndBadGzipIsIo) {
    state_test::TempDir tmp;
    state_test::write_file(tmp / "app.json", "{}");
    state_test::write_file(tmp / "LATEST.LOG", "x");
    state_test::write_file(tmp / "bad.log.gz", "this is not gzip data at all");
    state_test::write_file(tmp / "cut.log.gz", utils::nbt::gzip(std::string(5000, 'a'))->substr(0, 40));
    fs::create_directories(tmp / "folder.log");
    EXPECT_EQ(*read_log_file_content(tmp / "app.json"), "");
    EXPECT_EQ(*read_log_file_content(tmp / "LATEST.LOG"), "");
    EXPECT_EQ(*read_log_file_content(tmp / "missing.log"), "");
    for (const char* name : {"bad.log.gz", "cut.log.gz", "folder.log"}) {
        auto r = read_log_file_content(tmp / name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind(), ErrorKind::Io) << name;
    }
}

TEST(LogReader, AGzipBombStopsAtTheCapWithTheMarker) {
    state_test::TempDir tmp;
    write_gzip_of(tmp / "bomb.log.gz", 1ull << 30, 'a');
    ASSERT_LT(fs::file_size(tmp / "bomb.log.gz"), 4u << 20);
    auto r = read_log_file_content(tmp / "bomb.log.gz");
    ASSERT_TRUE(r) << r.error().message();
    const std::string tail = "\n" + std::string(kLogTruncatedMarker);
    EXPECT_EQ(r->size(), kMaxLogTextBytes + tail.size());
    EXPECT_TRUE(r->ends_with(tail));
    EXPECT_EQ(r->find_first_not_of('a'), kMaxLogTextBytes);
}

TEST(LogReader, APlainFileOverTheCapIsCutAndMarked) {
    state_test::TempDir tmp;
    {
        std::ofstream out(tmp / "huge.log", std::ios::binary);
        const std::string line(1023, 'b');
        for (std::uint64_t i = 0; i < (kMaxLogTextBytes >> 10) + 3; ++i) out << line << '\n';
    }
    auto r = read_log_file_content(tmp / "huge.log");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ends_with(std::string("\n") + std::string(kLogTruncatedMarker)));
    EXPECT_LE(r->size(), kMaxLogTextBytes + kLogTruncatedMarker.size() + 1);
    // Exactly at the cap: whole, no marker.
    state_test::write_file(tmp / "exact.log", std::string(1000, 'c'));
    EXPECT_EQ(read_log_file_content(tmp / "exact.log")->size(), 1000u);
}

TEST(LogReader, GzipWithSeveralMembersReadsThemAll) {
    state_test::TempDir tmp;
    state_test::write_file(tmp / "multi.log.gz", *utils::nbt::gzip("first\n") + *utils::nbt::gzip("second\n"));
    EXPECT_EQ(*read_log_file_content(tmp / "multi.log.gz"), "first\nsecond\n");
}

}  // namespace
