/*
 * Runs the downloader against an in-process fake HTTP server and a temporary folder, then judges
 * the returned result, the bytes on disk, the requests the server saw and the counters. Many tests
 * are tables: a row names a situation and the loop routes an answer, downloads and compares. The
 * later tests cover batches, which share one disk-space check, a marker file and one flush among
 * the downloads of a step. The idle timeout, the mount lister and the flush counters are
 * process-wide, so tests that change the first two put them back, and tests that read the counters
 * compare differences.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_server.hpp"
#include "fs_fixture.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/download_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/http_client.hpp"

namespace fs = std::filesystem;
namespace du = utils::download_utils;
using du::DownloadConfig;
using du::DownloadUtils;
using fs_fixture::read_file;
using fs_fixture::TempDir;
using fs_fixture::write_file;
using namespace std::chrono_literals;

namespace {

// A minimal valid zip: an empty archive is just the 22-byte end record, so prefix "PK" data.
std::string tiny_jar(std::size_t padding = 10) {
    // With the default padding the whole string is 4 + 10 + 22 = 36 bytes. Tests that cut or grow
    // the jar rely on the end record being its last 22 bytes.
    std::string z = "PK\x03\x04" + std::string(padding, 'x');
    // The signature takes 4 bytes and the 18 zero bytes fill the rest of the end record, which
    // says zero entries and no archive comment.
    z += std::string("PK\x05\x06", 4) + std::string(18, '\0');
    return z;
}

std::string sha1(const std::string& s) { return utils::hash_utils::calculate_sha1_from_bytes(s); }

// Nothing but the target (when expected) may remain in the folder: no part files.
std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> out;
    // A missing folder gives an empty list, so checks that nothing is left behind hold both for a
    // folder that was never made and for one that was emptied.
    if (!fs::exists(dir)) return out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets callers compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

// GoogleTest builds a new fixture object for each test, so routes, recorded requests and files do
// not carry over from one test to the next. Settings held in static members do, hence the
// teardown.
class DownloadTest : public ::testing::Test {
protected:
    // The idle timeout belongs to the client class, not to a server or a call. Teardown also runs
    // after a failed ASSERT, so a shortened limit cannot leak into later tests.
    void TearDown() override { utils::http_client::HttpClient::set_idle_timeout(30s); }
    // Turns the disk-space check off, so results do not depend on the free space of the machine
    // running the tests. Tests of that check start from a plain DownloadConfig instead.
    DownloadConfig quiet() {
        DownloadConfig c;
        c.check_disk_space = false;
        return c;
    }
    fakes::FakeServer server;
    TempDir tmp;
};

// Follows one successful download through every output it has: the file, the progress callback,
// the statistics and the folder, first streamed and then in memory. The target's parent folder
// does not exist beforehand, so the download has to create it.
TEST_F(DownloadTest, DownloadsVerifiesAndCounts) {
    const std::string body(100'000, 'b');
    server.route("GET", "/f.bin", fakes::Response::bytes(body));
    auto stats = std::make_shared<du::DownloadStats>();
    DownloadConfig c = quiet().with_sha1(sha1(body));
    c.expected_size = body.size();
    c.stats = stats;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
    // Keeps only the latest report. After a streamed download that report must carry the full
    // length as both the running count and the total.
    c.progress = [&](std::uint64_t n, std::optional<std::uint64_t> t) { last = n; total = t; };
    ASSERT_TRUE(DownloadUtils::download_file(server.url("/f.bin"), tmp / "d" / "f.bin", c));
    EXPECT_EQ(read_file(tmp / "d" / "f.bin"), body);
    EXPECT_EQ(last, body.size());
    EXPECT_EQ(total, body.size());
    EXPECT_EQ(stats->downloaded, 1u);
    EXPECT_EQ(stats->bytes, body.size());
    EXPECT_EQ(folder_names(tmp / "d"), std::vector<std::string>{"f.bin"});

    // In-memory mode: one progress report with the body length twice.
    DownloadConfig m = quiet();
    m.streaming = false;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    // Collects every report instead of the last one, because here the number of calls is part of
    // what is checked.
    m.progress = [&](std::uint64_t n, std::optional<std::uint64_t> t) { reports.emplace_back(n, t); };
    ASSERT_TRUE(DownloadUtils::download_file(server.url("/f.bin"), tmp / "m.bin", m));
    EXPECT_EQ(read_file(tmp / "m.bin"), body);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, body.size());
    EXPECT_EQ(reports[0].second, body.size());
}

// Decides when a file already at the target is kept. The request count is the proof: a reused file
// costs no request and a replaced one costs exactly one, and the content on disk must agree with
// that.
TEST_F(DownloadTest, ReuseTable) {
    const std::string fresh = "fresh content";
    const std::string jar = tiny_jar();
    server.route("GET", "/file", fakes::Response::bytes(fresh));
    server.route("GET", "/file.jar", fakes::Response::bytes(jar));
    struct Case {
        std::string name;
        std::string file;        // target file name
        std::string existing;    // existing content
        std::string path;        // route
        // Applied to a fresh config in the loop, so a row states only the settings that differ
        // from quiet().
        std::function<void(DownloadConfig&)> set;
        bool reused;
    };
    // These 12 bytes differ in length from the 13 of "fresh content", so the size row fails on
    // length alone. The truncated jar row keeps 36 - 20 = 16 bytes, which cuts into the end
    // record.
    const std::string old = "old content!";
    const std::vector<Case> cases = {
        {"no size or hash keeps anything", "a.bin", "whatever", "/file", [](DownloadConfig&) {}, true},
        {"upper-case hash matches", "b.bin", old, "/file",
         [&](DownloadConfig& c) { c.expected_sha1 = [&] { auto h = sha1(old); for (auto& ch : h) ch = std::toupper(ch); return h; }(); }, true},
        {"size mismatch downloads", "c.bin", old, "/file", [&](DownloadConfig& c) { c.expected_size = fresh.size(); }, false},
        {"complete jar kept", "d.jar", jar, "/file.jar", [](DownloadConfig&) {}, true},
        {"truncated jar downloads", "e.jar", jar.substr(0, jar.size() - 20), "/file.jar", [](DownloadConfig&) {}, false},
        {"JAR in capitals is not zip-checked", "f.JAR", "not a zip", "/file.jar", [](DownloadConfig&) {}, true},
        {"hash ignored when existing hashes are not verified", "g.bin", old, "/file",
         [](DownloadConfig& c) { c.expected_sha1 = std::string(40, '0'); c.verify_existing_hashes = false; }, true},
    };
    for (const auto& c : cases) {
        // Resets the count left by the previous row, so the expected 0 or 1 belongs to this row
        // alone.
        server.clear_requests();
        write_file(tmp / c.file, c.existing);
        auto stats = std::make_shared<du::DownloadStats>();
        DownloadConfig cfg = quiet();
        cfg.stats = stats;
        c.set(cfg);
        auto r = DownloadUtils::download_file(server.url(c.path), tmp / c.file, cfg);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        EXPECT_EQ(server.request_count(), c.reused ? 0u : 1u) << c.name;
        EXPECT_EQ(stats->reused, c.reused ? 1u : 0u) << c.name;
        EXPECT_EQ(read_file(tmp / c.file), c.reused ? c.existing : (c.path == "/file" ? fresh : jar)) << c.name;
    }

    // A link whose target is gone is replaced by the download, with or without a size to check.
    for (const bool sized : {true, false}) {
        SCOPED_TRACE(sized);
        const fs::path link = tmp / (sized ? "dangling-sized.bin" : "dangling.bin");
        fs::create_symlink(tmp / "gone" / "object", link);
        DownloadConfig cfg = quiet();
        if (sized) cfg.expected_size = fresh.size();
        auto r = DownloadUtils::download_file(server.url("/file"), link, cfg);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(read_file(link), fresh);
        // The link's old destination must not appear; the download replaces the link rather than
        // writing through it.
        EXPECT_FALSE(fs::exists(tmp / "gone"));
    }

    // A target that cannot be read for hashing fails with Io and sends nothing.
    server.clear_requests();
    // A directory stands where the file should be. The expected hash forces the downloader to read
    // the target, and that read fails.
    fs::create_directories(tmp / "dir.bin");
    auto r = DownloadUtils::download_file(server.url("/file"), tmp / "dir.bin", quiet().with_sha1(sha1(fresh)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(server.request_count(), 0u);
}

// A server that keeps answering 503 gets one first try plus three retries, so 4 requests, yet the
// call counts as a single failure in the statistics. The error text and the log lines are compared
// as well, so changing their wording breaks this test.
TEST_F(DownloadTest, FourAttemptsWithRetryLines) {
    auto log = fs_fixture::LogCapture::install();
    server.route("GET", "/broken", fakes::Response::text(std::string(300, 'e'), 503));
    auto stats = std::make_shared<du::DownloadStats>();
    DownloadConfig c = quiet();
    c.stats = stats;
    auto r = DownloadUtils::download_file(server.url("/broken"), tmp / "x.bin", c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Download);
    EXPECT_EQ(r.error().text(), "Download failed: " + server.url("/broken") + " returned status 503 (Service Unavailable)");
    EXPECT_EQ(server.request_count(), 4u);
    EXPECT_EQ(stats->failed, 1u);
    // Numbering starts at 1 and each line must occur exactly once; the first try has no retry
    // line.
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(log->matching(fmt::format("Retry attempt {}/3 for: {}", i, server.url("/broken"))).size(), 1u) << i;
    EXPECT_EQ(log->matching("Download failed after 4 attempts for").size(), 1u);
    // One body line is logged per attempt. The 300-byte body is cut to its first 200 bytes
    // followed by three dots.
    const auto bodies = log->matching("Response body: ");
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0].message, "Response body: " + std::string(200, 'e') + "...");
    EXPECT_FALSE(fs::exists(tmp / "x.bin"));
}

// Which failures are worth another request: only those whose answer may differ next time.
TEST_F(DownloadTest, RetryTable) {
    const std::string body(5000, 'r');
    // Sends only the first 100 of 5000 bytes, which the downloader can tell from a complete body
    // even when it was given no size or hash.
    fakes::Response cut = fakes::Response::bytes(body);
    cut.cut_after = 100;
    struct Case {
        std::string name;
        // Successive requests take successive answers. The row that is cut every time lists one
        // answer for 4 requests, so it relies on the last answer being repeated.
        std::vector<fakes::Response> answers;
        DownloadConfig config;
        bool ok;
        std::size_t requests;
    };
    DownloadConfig sized = quiet();
    sized.expected_size = body.size();
    // The line runs between transport trouble and a settled answer. In the last row the cut body
    // is asked again, but the second body arrives whole with the wrong hash, so the call stops
    // after 2 requests although more retries were left.
    const std::vector<Case> cases = {
        {"404 is asked once", {fakes::Response::status_only(404)}, quiet(), false, 1},
        {"403 is asked once", {fakes::Response::status_only(403)}, quiet(), false, 1},
        {"500 then 200 succeeds", {fakes::Response::status_only(500), fakes::Response::bytes(body)}, quiet(), true, 2},
        {"429 then 200 succeeds", {fakes::Response::status_only(429), fakes::Response::bytes(body)}, quiet(), true, 2},
        {"a wrong hash of a whole body is asked once", {fakes::Response::bytes(body)}, quiet().with_sha1(sha1("other")), false, 1},
        {"a whole body of the wrong size is asked once", {fakes::Response::bytes(body + "x")}, sized, false, 1},
        {"a body cut short is asked again", {cut, fakes::Response::bytes(body)}, quiet(), true, 2},
        {"a body cut short every time uses every attempt", {cut}, quiet(), false, 4},
        {"a body cut short, then a different body", {cut, fakes::Response::bytes(std::string(5000, 'x'))},
         quiet().with_sha1(sha1(body)), false, 2},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own route and target name, so requests_to() counts only this row's
        // requests without clearing the log.
        const std::string path = fmt::format("/retry{}", i++);
        server.route("GET", path, c.answers);
        auto r = DownloadUtils::download_file(server.url(path), tmp / path.substr(1), c.config);
        EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
        EXPECT_EQ(server.requests_to(path).size(), c.requests);
        // Lists the whole temporary folder, so a part file left under any name would show up here
        // too.
        EXPECT_EQ(folder_names(tmp.path()), c.ok ? std::vector<std::string>{path.substr(1)} : std::vector<std::string>{});
        if (c.ok) {
            EXPECT_EQ(read_file(tmp / path.substr(1)), body);
        }
        // The next row expects the folder to hold nothing but its own target, so this row's file
        // has to go first.
        fs::remove_all(tmp / path.substr(1));
    }
}

// A body of unknown size is bounded by the disk (its Content-Length) or by the call's limit.
TEST_F(DownloadTest, BodiesOfUnknownSizeAreBounded) {
    // The folder's disk has 1 GiB free: room for the 100 MiB asked of any file of unknown size.
    const std::uint64_t free_bytes = 1ull << 30;
    // Replaces the list of real disks with one made-up disk mounted at the temporary folder, which
    // makes the outcome independent of the machine.
    utils::disk_space_utils::DiskSpaceUtils::set_mount_lister([&] {
        return std::vector<utils::disk_space_utils::MountedDisk>{{tmp.path(), 4 * free_bytes, free_bytes}};
    });
    // The lister refers to locals of this test, so it must be removed before they go. A destructor
    // does that even when an ASSERT returns early, and being declared later it runs before
    // free_bytes ends.
    struct Restore {
        ~Restore() { utils::disk_space_utils::DiskSpaceUtils::set_mount_lister({}); }
    } restore;

    fakes::Response promise = fakes::Response::bytes(std::string(64 * 1024, 'p'));
    promise.content_length = 1'000'000'000'000ull;  // far beyond the free space
    fakes::Response endless = fakes::Response::bytes(std::string(200'000, 'e'));
    endless.chunked = true;  // no Content-Length
    const std::string good(50'000, 'g');
    fakes::Response good_chunked = fakes::Response::bytes(good);
    good_chunked.chunked = true;
    server.route("GET", "/promise", promise);
    server.route("GET", "/endless", endless);
    server.route("GET", "/good", good_chunked);

    struct Case {
        std::string name, path;
        std::optional<ErrorKind> error;
    };
    // The promise of 10^12 bytes exceeds the 2^30 free. The chunked bodies announce no length, so
    // the limit of 100,000 decides: 200,000 bytes are stopped and 50,000 pass.
    const std::vector<Case> cases = {
        {"Content-Length beyond the free space is refused before writing", "/promise", ErrorKind::InsufficientDiskSpace},
        {"no Content-Length and past the limit is stopped", "/endless", ErrorKind::Download},
        {"no Content-Length within the limit is kept", "/good", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case, so an empty listing speaks only for this case's download.
        const fs::path dir = tmp / c.path.substr(1);
        DownloadConfig cfg;  // the disk-space check is on
        cfg.max_body_bytes = 100'000;
        auto r = DownloadUtils::download_file(server.url(c.path), dir / "file.bin", cfg);
        // Holds for the failing cases as well: neither a lack of space nor passing the limit is
        // retried.
        EXPECT_EQ(server.requests_to(c.path).size(), 1u);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), *c.error) << r.error().message();
            EXPECT_TRUE(folder_names(dir).empty());
        } else {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(read_file(dir / "file.bin"), good);
        }
    }
}

// Cleanup is tied to the target's own name. Of three similar hidden files only the one with the
// prefix of f.bin and the part suffix may go; removing another target's part file could break a
// download still in progress.
TEST_F(DownloadTest, LeftoverPartFilesOfTheTargetAreRemoved) {
    server.route("GET", "/f.bin", fakes::Response::bytes("fresh"));
    write_file(tmp / ".f.bin.0123456789ab.part", "left by a killed launcher");
    write_file(tmp / ".g.bin.0123456789ab.part", "another target's");
    write_file(tmp / ".f.bin.notapart", "not a part file");
    ASSERT_TRUE(DownloadUtils::download_file(server.url("/f.bin"), tmp / "f.bin", quiet()));
    // In sorted order the names with a leading dot come before "f.bin".
    EXPECT_EQ(folder_names(tmp.path()), (std::vector<std::string>{".f.bin.notapart", ".g.bin.0123456789ab.part", "f.bin"}));
}

// The downloads of a step check the free space once, for the step's total.
TEST_F(DownloadTest, BatchChecksTheSpaceOnceForItsTotal) {
    std::atomic<int> listings{0};
    std::uint64_t free_bytes = 1ull << 30;
    utils::disk_space_utils::DiskSpaceUtils::set_mount_lister([&] {
        // Counts how often the disks are listed, which stands for how often the free space is
        // checked.
        ++listings;
        return std::vector<utils::disk_space_utils::MountedDisk>{{tmp.path(), 4 * free_bytes, free_bytes}};
    });
    struct Restore {
        ~Restore() { utils::disk_space_utils::DiskSpaceUtils::set_mount_lister({}); }
    } restore;

    auto batch = *du::DownloadBatch::open(tmp / "step");
    std::vector<std::string> bodies;
    for (int i = 0; i < 20; ++i) {
        bodies.push_back(fmt::format("file {}", i));
        server.route("GET", fmt::format("/b{}", i), fakes::Response::bytes(bodies.back()));
        // Every size is announced before the first download starts, so the one check can cover the
        // total of all 20 files.
        batch->expect_bytes(bodies.back().size());
    }
    for (int i = 0; i < 20; ++i) {
        // A plain config with the disk-space check on; with quiet() the count of listings would
        // prove nothing.
        DownloadConfig c;
        c.expected_size = bodies[i].size();
        c.batch = batch;
        ASSERT_TRUE(DownloadUtils::download_file(server.url(fmt::format("/b{}", i)), tmp / "step" / fmt::format("b{}", i), c));
    }
    EXPECT_EQ(listings, 1);
    ASSERT_TRUE(batch->commit());

    // A step whose total does not fit fails before its first request.
    server.clear_requests();
    auto big = *du::DownloadBatch::open(tmp / "big");
    // The file itself claims only 1 byte, so the refusal has to come from the batch total. The
    // total equals the free space exactly, which leaves no room for the margin.
    big->expect_bytes(free_bytes);  // plus the margin: too much
    DownloadConfig c;
    c.expected_size = 1;
    c.batch = big;
    auto r = DownloadUtils::download_file(server.url("/b0"), tmp / "big" / "b0", c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InsufficientDiskSpace);
    EXPECT_EQ(server.request_count(), 0u);
}

// A batch that was never committed (its process was killed before the flush) makes the next
// batch of the folder recover; a committed one leaves nothing behind.
TEST_F(DownloadTest, UncommittedBatchIsNoticedByTheNext) {
    const fs::path folder = tmp / "libraries";
    // Reads the folder anew on each call, so it shows the markers present at that moment.
    auto markers = [&] {
        std::vector<std::string> out;
        for (const auto& name : folder_names(folder))
            if (name.starts_with(du::DownloadBatch::kMarkerPrefix)) out.push_back(name);
        return out;
    };
    {
        auto first = *du::DownloadBatch::open(folder);
        EXPECT_FALSE(first->recovering());
        EXPECT_TRUE(markers().empty());  // made by the first write only
        ASSERT_TRUE(first->begin_writing());
        // A second call must not add another marker: the batch makes one for its whole life.
        ASSERT_TRUE(first->begin_writing());
        EXPECT_EQ(markers().size(), 1u);
        // A batch of a run still going is not taken for a stale one.
        auto concurrent = *du::DownloadBatch::open(folder);
        EXPECT_FALSE(concurrent->recovering());
        ASSERT_TRUE(concurrent->begin_writing());
        ASSERT_TRUE(concurrent->commit());
        // The one left belongs to the first batch. The concurrent batch removed its own marker on
        // commit and must leave those of other batches alone.
        EXPECT_EQ(markers().size(), 1u);
    }  // dropped without commit: as if the run had died before its flush
    auto next = *du::DownloadBatch::open(folder);
    // The first batch is gone but its marker is still there, and that is what tells this one to
    // recover.
    EXPECT_TRUE(next->recovering());
    // Committing the recovering batch also clears the stale marker. Without that, each later batch
    // of the folder would recover again.
    ASSERT_TRUE(next->commit());
    EXPECT_TRUE(markers().empty());
    auto after = *du::DownloadBatch::open(folder);
    EXPECT_FALSE(after->recovering());
    ASSERT_TRUE(after->commit());
    EXPECT_TRUE(folder_names(folder).empty());
}

// A step flushes only what it wrote: nothing at all when every file was already in place, each
// file and its folders when it wrote a few, its file system once when it wrote many.
TEST_F(DownloadTest, ABatchFlushesOnlyWhatItWrote) {
    // Eight files above the threshold, so a step that writes them all must switch from flushing
    // each file to flushing the file system once.
    constexpr std::size_t kMany = du::DownloadBatch::kFlushEachFileUpTo + 8;
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < kMany; ++i) {
        bodies.push_back(fmt::format("body {}", i));
        server.route("GET", fmt::format("/f{}", i), fakes::Response::bytes(bodies.back()));
    }
    struct Case {
        const char* name;
        std::size_t in_place;  // files already there and right
        std::size_t fetched;   // files the step writes
        bool marker;           // a marker was made
        std::uint64_t file_flushes;
        std::uint64_t filesystem_flushes;
    };
    // Two files in "sub/" below the step's folder: each file, "sub" and the folder itself.
    const Case cases[] = {
        {"everything in place", kMany, 0, false, 0, 0},
        {"two files written", kMany - 2, 2, true, 2 + 2, 0},
        {"many files written", 0, kMany, true, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = tmp / c.name;
        // Files put in place this way bypass the batch and must not count as written by it. They
        // are the first ones by index, so the missing files are the last ones.
        for (std::size_t i = 0; i < c.in_place; ++i) write_file(folder / "sub" / fmt::format("f{}", i), bodies[i]);
        auto batch = *du::DownloadBatch::open(folder);
        // The counters keep growing over the whole process, so only the difference around this
        // step has a meaning.
        const auto before = du::DownloadBatch::flush_counts();
        // Taken after open() because opening may itself change the folder. With no files in place
        // nothing else has created it, so this call also needs open() to have made it.
        const auto mtime = fs::last_write_time(folder);
        for (std::size_t i = 0; i < kMany; ++i) {
            // Size and hash are both given, so files in place are verified before they are kept.
            DownloadConfig cfg = quiet().with_sha1(sha1(bodies[i]));
            cfg.expected_size = bodies[i].size();
            cfg.batch = batch;
            ASSERT_TRUE(DownloadUtils::download_file(server.url(fmt::format("/f{}", i)), folder / "sub" / fmt::format("f{}", i), cfg));
        }
        EXPECT_EQ(batch->files_written(), c.fetched);
        ASSERT_TRUE(batch->commit());
        const auto after = du::DownloadBatch::flush_counts();
        EXPECT_EQ(after.markers - before.markers, c.marker ? 1u : 0u);
        // For two written files that is 2 files, 2 folders and 1 marker folder, so 5. For many
        // files it is just the 1, since the file system flush covers the files.
        EXPECT_EQ(after.files - before.files, c.file_flushes + (c.marker ? 1u : 0u));  // the marker's folder once
        EXPECT_EQ(after.filesystems - before.filesystems, c.filesystem_flushes);
        if (!c.marker) {
            // Creating or deleting an entry directly in a folder changes its modification time, so
            // an equal time shows that no marker existed even briefly.
            EXPECT_EQ(fs::last_write_time(folder), mtime);  // not even a marker came and went
        }
        EXPECT_EQ(folder_names(folder), std::vector<std::string>{"sub"});
        for (std::size_t i = 0; i < kMany; ++i) EXPECT_EQ(read_file(folder / "sub" / fmt::format("f{}", i)), bodies[i]);
    }
}

// The background commit flushes the same files as the direct one, after the step returned; the
// marker stays until that flush has ended. A batch that wrote nothing starts no flush at all.
TEST_F(DownloadTest, ABackgroundCommitFlushesAfterTheStepAndThenDropsItsMarker) {
    server.route("GET", "/a", fakes::Response::bytes("body a"));
    const fs::path folder = tmp / "background";
    // An ASSERT inside a lambda returns from the lambda only; after a failed fetch the test goes
    // on and reports further failures.
    auto fetch = [&](const std::shared_ptr<du::DownloadBatch>& batch) {
        DownloadConfig cfg = quiet().with_sha1(sha1("body a"));
        cfg.batch = batch;
        ASSERT_TRUE(DownloadUtils::download_file(server.url("/a"), folder / "sub" / "a", cfg));
    };
    auto marker_count = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().starts_with(du::DownloadBatch::kMarkerPrefix);
        return n;
    };
    const auto before = du::DownloadBatch::flush_counts();
    auto batch = *du::DownloadBatch::open(folder);
    fetch(batch);
    // The marker appears with the first written file and is still there before the commit.
    EXPECT_EQ(marker_count(), 1u);
    // Hands over the test's reference, so the batch must not be used here afterwards.
    du::DownloadBatch::commit_in_background(std::move(batch));
    // Must come before the counters and the folder are read, because the flush runs on its own and
    // may not have ended yet.
    ASSERT_TRUE(du::DownloadBatch::wait_for_background_commits(std::chrono::seconds(30)));
    const auto after = du::DownloadBatch::flush_counts();
    EXPECT_EQ(marker_count(), 0u);
    EXPECT_EQ(after.files - before.files, 1u + 2u + 1u);  // the file, "sub" and the folder, the marker's folder
    EXPECT_EQ(read_file(folder / "sub" / "a"), "body a");

    auto unchanged = *du::DownloadBatch::open(folder);
    fetch(unchanged);  // in place already: nothing written
    du::DownloadBatch::commit_in_background(std::move(unchanged));
    // A wait of zero succeeds only if no flush is pending at this moment, which shows that the
    // unchanged batch queued none.
    EXPECT_TRUE(du::DownloadBatch::wait_for_background_commits(std::chrono::milliseconds(0)));
    EXPECT_EQ(du::DownloadBatch::flush_counts().files, after.files);
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"sub"});
}

// Expects 2^60 bytes with the disk-space check on. A known size is held against the free space
// before any connection, so the server must see no request.
TEST_F(DownloadTest, HugeExpectedSizeIsRefusedWithoutRequest) {
    server.route("GET", "/big", fakes::Response::bytes("x"));
    DownloadConfig c;
    c.expected_size = 1ull << 60;
    auto r = DownloadUtils::download_file(server.url("/big"), tmp / "big.bin", c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InsufficientDiskSpace);
    EXPECT_EQ(server.request_count(), 0u);
}

// Breaks a download in several ways and expects the same aftermath: a Download error, no target
// and no part file, in bounded time. A later call with the right hash must then fetch the file
// afresh.
TEST_F(DownloadTest, FailedDownloadsLeaveNothingBehind) {
    const std::string body = tiny_jar(5000);
    fakes::Response cut = fakes::Response::bytes(body);
    cut.cut_after = 1000;
    fakes::Response stall = fakes::Response::bytes(body);
    stall.stall = 5s;
    server.route("GET", "/hash.jar", fakes::Response::bytes(body));
    server.route("GET", "/cut.jar", cut);
    server.route("GET", "/cut.bin", cut);
    server.route("GET", "/stall.jar", stall);
    // The stalled answer pauses for 5 s, so a limit of 1 s ends it first. The 4 s bound below
    // tells the two apart.
    utils::http_client::HttpClient::set_idle_timeout(1s);

    struct Case { std::string name, path, file; DownloadConfig config; std::size_t requests; };
    DownloadConfig mismatch = quiet().with_sha1(std::string(40, 'a'));
    DownloadConfig once = quiet();
    // Zero retries means exactly one request. The mismatch config keeps the default retries on
    // purpose, so its single request shows that a wrong hash is not retried.
    once.max_retries = 0;
    std::vector<Case> cases = {
        {"hash mismatch of a whole body (not retried)", "/hash.jar", "hash.jar", mismatch, 1},
        {"body shorter than its Content-Length", "/cut.jar", "cut.jar", once, 1},
        {"unhashed body shorter than its Content-Length", "/cut.bin", "cut.bin", once, 1},
        {"stall under the idle limit", "/stall.jar", "stall.jar", once, 1},
    };
    for (auto& c : cases) {
        server.clear_requests();
        const fs::path dir = tmp / c.name;
        const auto started = std::chrono::steady_clock::now();
        auto r = DownloadUtils::download_file(server.url(c.path), dir / c.file, c.config);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), ErrorKind::Download) << c.name;
        EXPECT_EQ(server.request_count(), c.requests) << c.name;
        EXPECT_TRUE(folder_names(dir).empty()) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << c.name;
    }
    // The same target is downloaded again by the next call, not reused.
    ASSERT_TRUE(DownloadUtils::download_file(server.url("/hash.jar"), tmp / "hash mismatch of a whole body (not retried)" / "hash.jar",
                                             quiet().with_sha1(sha1(body))));
}

// A file marked executable is refused over plain HTTP from a remote host, while the fake server on
// this machine may still deliver one.
TEST_F(DownloadTest, ExecutablesNeedHttpsExceptOnLoopback) {
    DownloadConfig exe = quiet();
    exe.executable = true;
    const auto started = std::chrono::steady_clock::now();
    auto r = DownloadUtils::download_file("http://libraries.example.net/x.jar", tmp / "x.jar", exe);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Download);
    EXPECT_NE(r.error().text().find("insecure"), std::string::npos);
    // The refusal has to come from looking at the URL; trying to reach the host could take far
    // longer than this.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(fs::exists(tmp / "x.jar"));

    server.route("GET", "/ok.jar", fakes::Response::bytes(tiny_jar()));
    EXPECT_TRUE(DownloadUtils::download_file(server.url("/ok.jar"), tmp / "ok.jar", exe));
}

// The sidecar is a text file next to the artifact, at the same URL plus ".sha1". Its first word
// must be exactly 40 hex digits: surrounding whitespace and a file name after it are accepted,
// while 39 digits, 41 digits or a "g" give no hash. A missing sidecar also yields an empty result
// rather than an error.
TEST_F(DownloadTest, SidecarTable) {
    // Mixes lower and upper case on purpose; the expected value is the same string, so the case
    // must come through unchanged.
    const std::string hex40 = "0123456789abcdefABCDEF0123456789abcdef01";
    struct Case { std::string body; std::optional<std::string> want; };
    const std::vector<Case> cases = {
        {hex40 + "  file.jar\n", hex40},
        {"\n" + hex40, hex40},
        {hex40.substr(0, 39), std::nullopt},
        {hex40 + "1", std::nullopt},
        {"g" + hex40.substr(1), std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = fmt::format("/s{}.jar", i);
        server.route("GET", path + ".sha1", fakes::Response::text(cases[i].body));
        EXPECT_EQ(DownloadUtils::try_fetch_sha1_sidecar(server.url(path)), cases[i].want) << cases[i].body;
    }
    EXPECT_EQ(DownloadUtils::try_fetch_sha1_sidecar(server.url("/missing.jar")), std::nullopt);
}

// Pins the edges of the completeness check. The file must start with "PK", be at least 22 bytes
// long and have the end signature within its last 65,557 bytes, which is the 22-byte record plus
// the longest possible archive comment of 65,535.
TEST_F(DownloadTest, ZipCompletenessTable) {
    const std::string eocd("PK\x05\x06", 4);
    struct Case { std::string name, content; bool complete; };
    // The sizes add up as 2 + 15 + 4 = 21 and 2 + 16 + 4 = 22. For the far edge, 4 signature bytes
    // plus 65,553 more put its start exactly 65,557 bytes from the end; one byte more is out of
    // reach.
    const std::vector<Case> cases = {
        {"21 bytes", "PK" + std::string(15, 'x') + eocd, false},
        {"22 bytes", "PK" + std::string(16, 'x') + eocd, true},
        {"end record 65557 bytes from the end", "PK" + std::string(100, 'x') + eocd + std::string(65'553, 'c'), true},
        {"end record 65558 bytes from the end", "PK" + std::string(100, 'x') + eocd + std::string(65'554, 'c'), false},
        {"no end record", "PK" + std::string(5000, 'x'), false},
        {"no PK header", "ZZ" + std::string(100, 'x') + eocd, false},
    };
    for (const auto& c : cases) {
        write_file(tmp / "z.jar", c.content);
        EXPECT_EQ(DownloadUtils::is_zip_file_complete(tmp / "z.jar"), c.complete) << c.name;
    }
    EXPECT_FALSE(DownloadUtils::is_zip_file_complete(tmp / "none.jar"));
}

// Ten threads downloading many small files of one step at once, two rounds: every file on
// disk holds exactly the bytes of its hash (the downloader's own parallel test, also run
// under ThreadSanitizer).
TEST_F(DownloadTest, TenParallelDownloadsOfManySmallFilesAreWholeOnDisk) {
    constexpr int kFiles = 1000;
    std::vector<std::string> hashes;
    for (int i = 0; i < kFiles; ++i) {
        // The index makes each body, and so each hash and route, unique. The tail of 0 to 96 bytes
        // varies the lengths.
        std::string body = fmt::format("small file {} {}\n", i, std::string(static_cast<std::size_t>(i % 97), 's'));
        hashes.push_back(sha1(body));
        server.route("GET", "/many/" + hashes.back(), fakes::Response::bytes(std::move(body)));
    }
    const TempDir files(fs_fixture::memory_temp_base());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A new folder per round, so the second round downloads everything again instead of
        // reusing the first round's files.
        const fs::path dir = files / fmt::format("round{}", round);
        auto batch = *du::DownloadBatch::open(dir);
        std::atomic<int> next{0}, failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 10; ++t)
            threads.emplace_back([&] {
                // The shared counter gives each index to exactly one thread. Each thread stops at
                // the first number past the end, so the counter finishes above kFiles, which does
                // no harm.
                for (int i = next++; i < kFiles; i = next++) {
                    DownloadConfig c = quiet().with_sha1(hashes[i]);
                    c.batch = batch;
                    // The first two hash digits pick the subfolder, so several threads may need
                    // the same new folder at the same moment.
                    if (!DownloadUtils::download_file(server.url("/many/" + hashes[i]), dir / hashes[i].substr(0, 2) / hashes[i], c))
                        ++failed;
                }
            });
        // All threads must have ended before the commit, since they still write through the shared
        // batch until then.
        for (auto& t : threads) t.join();
        ASSERT_TRUE(batch->commit());
        EXPECT_EQ(failed, 0);
        for (const auto& h : hashes) {
            // Hashes the file again from disk, so the check does not depend on what the downloader
            // reported.
            auto on_disk = utils::hash_utils::hash_file_blocking(dir / h.substr(0, 2) / h, utils::hash_utils::Algorithm::Sha1);
            ASSERT_TRUE(on_disk.has_value()) << h;
            EXPECT_EQ(*on_disk, h);
        }
    }
}

// Fifty threads add to one statistics object at the same time, so a lost update would show in the
// totals. The bodies have different lengths, which also makes a swapped or doubled count visible.
TEST_F(DownloadTest, StatsSumOverParallelDownloads) {
    for (int i = 0; i < 50; ++i) server.route("GET", fmt::format("/p{}", i), fakes::Response::bytes(std::string(1000 + i, 'p')));
    auto stats = std::make_shared<du::DownloadStats>();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 50; ++i)
        threads.emplace_back([&, i] {
            DownloadConfig c = quiet();
            c.stats = stats;
            if (DownloadUtils::download_file(server.url(fmt::format("/p{}", i)), tmp / fmt::format("p{}", i), c)) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 50);
    EXPECT_EQ(stats->downloaded, 50u);
    // The lengths run from 1000 to 1049, so the sum is 50,000 + 1,225 = 51,225 bytes.
    EXPECT_EQ(stats->bytes, 50u * 1000u + 49u * 50u / 2u);
    EXPECT_EQ(stats->failed, 0u);
    EXPECT_FALSE(stats->is_empty());
    EXPECT_TRUE(du::DownloadStats{}.is_empty());
}

}  // namespace
