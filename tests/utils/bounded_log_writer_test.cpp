// The game's console log: cap, notice, gzip archives, failed rollovers, file modes, and
// forward_pipe with a real child and with a failing writer on a manual clock.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "tandel_logging/log.hpp"
#include "utils/bounded_log_writer.hpp"
#include "utils/runtime.hpp"

// Handed to posix_spawnp, so the child shell runs with this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace utils::bounded_log_writer;

namespace {

// Owns a folder for the length of one test and deletes it with its content in the destructor,
// where the error_code overload keeps a failure from throwing.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tdx-blw-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs the string's writable buffer and not
        // c_str().
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Streams to the end of the file without asking for its size, so it also works on /proc files,
// which report a size of zero. A missing file gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Unpacks in pieces of 64 KiB. gzread returns 0 at the end and a negative value on an error, and
// both end the loop, so a damaged archive yields the part read so far and fails the comparison.
std::string gunzip(const fs::path& p) {
    gzFile gz = ::gzopen(p.c_str(), "rb");
    // A marker no segment contains, so a missing archive can be told from an empty one in the
    // failure text.
    if (!gz) return "<cannot open>";
    std::string out;
    char buf[65536];
    int n;
    while ((n = ::gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::gzclose(gz);
    return out;
}

// Keeps each record as "LEVEL target message", the form the tests search for. forward_pipe may log
// from another thread while the test counts, so all access to the lines goes through the mutex,
// which is mutable because the readers are const.
class CaptureLogger : public tandel_logging::Logger {
public:
    bool enabled(tandel_logging::Level, std::string_view) const override { return true; }
    void log(const tandel_logging::Record& r) override {
        std::lock_guard lock(mu_);
        lines_.push_back(std::string(tandel_logging::level_name(r.level)) + " " + std::string(r.target) + " " +
                         std::string(r.message));
    }
    int count(const std::string& needle) const {
        std::lock_guard lock(mu_);
        int n = 0;
        // Counts lines, not occurrences: a line that holds the text twice adds one.
        for (const auto& l : lines_) n += l.find(needle) != std::string::npos;
        return n;
    }
    std::string all() const {
        std::lock_guard lock(mu_);
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

class BoundedLogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Lets records of all levels through, so the INFO line on recovery reaches the capture as
        // well as the warnings.
        tandel_logging::set_max_level(tandel_logging::Level::Trace);
        tandel_logging::set_logger(capture_);
    }
    // The logger is global, so it is taken out before the next test installs its own.
    void TearDown() override { tandel_logging::set_logger(nullptr); }

    std::shared_ptr<CaptureLogger> capture_ = std::make_shared<CaptureLogger>();
    TempDir dir_;
};

// Waits until the thread `tid` has consumed everything in the pipe and sits in read() on it
// again, so the chunk it read has been fully handled.
void wait_until_drained(pid_t tid, int read_fd) {
    // The kernel shows here the system call a thread is blocked in: its number, then the arguments
    // in hex.
    const std::string proc = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    char prefix[32];
    // On x86-64, where read is call 0, descriptor 5 gives "0 0x5 ". The closing space keeps it
    // from matching 0x51.
    std::snprintf(prefix, sizeof prefix, "%d 0x%x ", static_cast<int>(SYS_read), read_fd);
    // Up to 20000 tries with a 1 ms sleep, so at least 20 s pass before the helper gives up.
    for (int i = 0; i < 20000; ++i) {
        // Starts at -1, so a failed ioctl is not taken for an empty pipe.
        int pending = -1;
        ::ioctl(read_fd, FIONREAD, &pending);
        // An empty pipe is not enough, as the thread may have taken the bytes and still be writing
        // them. Being back in read() shows that it is done with them.
        if (pending == 0 && read_file(proc).starts_with(prefix)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // FAIL returns from this helper alone. The test is marked as failed but carries on after the
    // call.
    FAIL() << "forward_pipe did not drain the pipe";
}

// A void function, because ASSERT_EQ returns without a value. The chunks used are at most 60
// bytes, far below PIPE_BUF, so each goes into the pipe in one piece.
void write_to(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

}  // namespace

TEST_F(BoundedLogWriterTest, NoticeIsOneHundredAndSixBytes) { EXPECT_EQ(kRotationNotice.size(), 106u); }

TEST_F(BoundedLogWriterTest, CapTakesSixtyBytesAndRollsOverBeforeSixtyOne) {
    // 60 bytes short of 10 MiB (10,485,760), so the next write decides whether the cap is met or
    // passed.
    const std::string segment(10'485'700, 's');
    const fs::path log = dir_ / "tdx-process.log";
    {
        auto w = BoundedLogWriter::create(log);
        ASSERT_TRUE(w.has_value()) << w.error().message();
        ASSERT_TRUE(w->write_all(segment).has_value());
        ASSERT_TRUE(w->write_all(std::string(60, 'a')).has_value());
        EXPECT_EQ(w->bytes_written(), 10'485'760u);
        // Reaching the cap exactly is still allowed. A rollover comes when a write would go beyond
        // it.
        EXPECT_FALSE(fs::exists(dir_ / "tdx-process.log.1.gz"));
        EXPECT_EQ(fs::file_size(log), 10'485'760u);
    }
    auto w = BoundedLogWriter::create(log);  // empties the file
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(fs::file_size(log), 0u);
    ASSERT_TRUE(w->write_all(segment).has_value());
    ASSERT_TRUE(w->write_all(std::string(61, 'b')).has_value());
    // The count starts again with the new segment and includes the notice: 106 + 61 = 167.
    EXPECT_EQ(w->bytes_written(), 106u + 61u);
    EXPECT_EQ(read_file(log), std::string(kRotationNotice) + std::string(61, 'b'));
    // The archive ends before the 61 bytes, so the write that caused the rollover goes whole into
    // the new segment.
    EXPECT_EQ(gunzip(dir_ / "tdx-process.log.1.gz"), segment);
}

TEST_F(BoundedLogWriterTest, SixRolloversKeepFiveArchivesOfTheirSegments) {
    const fs::path log = dir_ / "tdx-process.log";
    // Two chunks of 600 pass the limit of 1000, and so do notice, chunk and next chunk (106 + 600
    // + 600 = 1306). Each write after the first therefore rolls over: seven writes, six rollovers.
    auto w = BoundedLogWriter::create_with_limit(log, 1000);
    ASSERT_TRUE(w.has_value());
    std::vector<std::string> segments;
    for (int i = 0; i < 7; ++i) {
        std::string chunk(600, static_cast<char>('a' + i));
        ASSERT_TRUE(w->write_all(chunk).has_value());
        // The first segment comes from creation and has no notice. The later ones begin with it.
        segments.push_back(i == 0 ? chunk : std::string(kRotationNotice) + chunk);
    }
    // Segment 7 is the live file; archives 1..5 hold segments 6..2; segment 1 is gone.
    EXPECT_EQ(read_file(log), segments[6]);
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(gunzip(dir_ / ("tdx-process.log." + std::to_string(k) + ".gz")), segments[6 - k]) << k;
    EXPECT_FALSE(fs::exists(dir_ / "tdx-process.log.6.gz"));
    // A write larger than the cap goes whole into a fresh segment.
    std::string big(2500, 'z');
    ASSERT_TRUE(w->write_all(big).has_value());
    EXPECT_EQ(read_file(log), std::string(kRotationNotice) + big);
}

TEST_F(BoundedLogWriterTest, FailedRolloverAppendsPastTheCapWithAWarning) {
    const fs::path log = dir_ / "tdx-process.log";
    auto w = BoundedLogWriter::create_with_limit(log, 100);
    ASSERT_TRUE(w.has_value());
    // Leaves room for 20 bytes, so the 30 that follow need a rollover.
    ASSERT_TRUE(w->write_all(std::string(80, 'a')).has_value());
    // Archive 4 cannot move to 5: a folder with content is in the way.
    std::ofstream(dir_ / "tdx-process.log.4.gz") << "old";
    // A file cannot be renamed onto a folder, and the content inside also stops a plain remove
    // from clearing the way.
    fs::create_directories(dir_ / "tdx-process.log.5.gz" / "inside");
    ASSERT_TRUE(w->write_all(std::string(30, 'b')).has_value());
    // No notice in between: the bytes went into the old segment, since no new one was started.
    EXPECT_EQ(read_file(log), std::string(80, 'a') + std::string(30, 'b'));
    // The file holds 110 bytes, but the count restarts at the 30 just written, so the next attempt
    // waits until the count would pass the limit again instead of coming with each write.
    EXPECT_EQ(w->bytes_written(), 30u);
    EXPECT_EQ(capture_->count("WARN utils::bounded_log_writer [Log Archive] could not rotate \"" + log.string() +
                              "\", appending past the size cap until the next attempt: "),
              1)
        << capture_->all();
    // The live log was not archived either, because the older archives could not be shifted first.
    EXPECT_FALSE(fs::exists(dir_ / "tdx-process.log.1.gz"));
}

TEST_F(BoundedLogWriterTest, FilesAreOwnerOnlyUnderTheUsualUmask) {
    // Under this mask a file created with the common mode 0666 would end up 0644, so 0600 below
    // shows that the writer asks for it. The mask belongs to the whole process, so the old one is
    // kept to be put back.
    mode_t old = ::umask(022);
    const fs::path log = dir_ / "tdx-process.log";
    auto w = BoundedLogWriter::create_with_limit(log, 10);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->write_all("0123456789").has_value());
    // Ten bytes fill the limit exactly. This one forces the rollover, so both a reopened log and
    // an archive exist to be checked.
    ASSERT_TRUE(w->write_all("x").has_value());
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir_ / "tdx-process.log.1.gz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BoundedLogWriterTest, CreationFailsWhereAFolderIsInTheWay) {
    fs::create_directories(dir_ / "tdx-process.log");
    auto w = BoundedLogWriter::create(dir_ / "tdx-process.log");
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind(), ErrorKind::Io);
}

TEST_F(BoundedLogWriterTest, ForwardPipeCapturesARealChildsTwoStreams) {
    const fs::path log = dir_ / "tdx-process.log";
    auto created = BoundedLogWriter::create(log);
    ASSERT_TRUE(created.has_value());
    // Both pipes feed this one writer from two tasks, so the streams end up in the same file.
    auto shared = std::make_shared<SharedLogWriter>(std::move(*created));

    int out[2], err[2];
    // O_CLOEXEC closes the original pipe ends in the child. The copies that dup2 makes as
    // descriptors 1 and 2 do not carry the flag and stay open.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Writes about 23 KB, far below the 10 MiB cap, so no rollover is expected.
    const char* argv[] = {"sh", "-c", "echo out-line; echo err-line >&2; i=0; while [ $i -lt 2000 ]; do echo filler-$i; i=$((i+1)); done",
                          nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawnp(&pid, "sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);

    // The parent's write ends have to be closed by now. While one stays open its pipe never
    // reaches end of file, and the joins below would not return.
    auto& rt = utils::Runtime::global();
    auto t1 = rt.spawn([fd = out[0], shared] { forward_pipe(fd, shared, "stdout"); });
    auto t2 = rt.spawn([fd = err[0], shared] { forward_pipe(fd, shared, "stderr"); });
    ASSERT_TRUE(t1.join().has_value());
    ASSERT_TRUE(t2.join().has_value());
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string text = read_file(log);
    // How the two streams interleave is not fixed, so each line is looked for by itself.
    EXPECT_NE(text.find("out-line\n"), std::string::npos);
    EXPECT_NE(text.find("err-line\n"), std::string::npos);
    EXPECT_NE(text.find("filler-1999\n"), std::string::npos);
    EXPECT_EQ(capture_->count("[Log Archive]"), 0) << capture_->all();
}

TEST_F(BoundedLogWriterTest, FailingWriterPausesCaptureForThirtySecondsOnTheClock) {
    const fs::path log = dir_ / "tdx-process.log";
    auto created = BoundedLogWriter::create_with_limit(log, 100);
    ASSERT_TRUE(created.has_value());
    auto shared = std::make_shared<SharedLogWriter>(std::move(*created));
    utils::ManualClock clock;
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    // The kernel's thread id, which the /proc path needs and std::thread does not give. Zero means
    // the reader has not stored it yet.
    std::atomic<pid_t> tid{0};
    std::thread reader([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        forward_pipe(p[0], shared, "stdout", clock);
    });
    while (tid.load() == 0) std::this_thread::yield();

    write_to(p[1], std::string(50, 'A'));
    // The A bytes must be in the log before it is removed, or the steps below would race with the
    // reader.
    wait_until_drained(tid, p[0]);
    // The log turns into a folder: the rollover and the reopening both fail.
    fs::remove(log);
    fs::create_directories(log);
    // 50 + 60 passes the limit of 100, so this write needs a rollover, which runs into the folder.
    write_to(p[1], std::string(60, 'B'));
    wait_until_drained(tid, p[0]);
    EXPECT_EQ(capture_->count("WARN utils::bounded_log_writer [Log Archive] stdout write failed, pausing capture for 30s: "), 1)
        << capture_->all();
    // Paused: dropped without a write attempt, even after the obstacle is gone.
    fs::remove(log);
    write_to(p[1], std::string(10, 'C'));
    wait_until_drained(tid, p[0]);
    clock.advance(std::chrono::seconds(29));
    write_to(p[1], std::string(10, 'D'));
    wait_until_drained(tid, p[0]);
    // With the folder gone a write attempt would have created the file, so its absence shows that
    // C and D were dropped untried.
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(capture_->count("writes recovered"), 0);

    // The full 30 s are now reached, and a pause of exactly that length is over.
    clock.advance(std::chrono::seconds(1));
    write_to(p[1], std::string(60, 'E'));
    wait_until_drained(tid, p[0]);
    ::close(p[1]);
    // Returns because the write end was closed just before: end of file makes forward_pipe return.
    reader.join();

    EXPECT_EQ(capture_->count("INFO utils::bounded_log_writer [Log Archive] stdout writes recovered"), 1) << capture_->all();
    EXPECT_EQ(capture_->count("write failed"), 1);
    // The A bytes went with the removed file, B failed, and C and D fell in the pause. The new
    // segment starts with the notice and holds E alone.
    EXPECT_EQ(read_file(log), std::string(kRotationNotice) + std::string(60, 'E'));
}

TEST_F(BoundedLogWriterTest, ForwardPipeEndsOnAReadError) {
    auto created = BoundedLogWriter::create(dir_ / "tdx-process.log");
    ASSERT_TRUE(created.has_value());
    auto shared = std::make_shared<SharedLogWriter>(std::move(*created));
    // A descriptor opened for writing only cannot be read.
    int fd = ::open((dir_ / "write-only").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Runs on the test's own thread, so the test can finish only if the read error ends the loop.
    forward_pipe(fd, shared, "stderr");
    EXPECT_EQ(capture_->count("WARN utils::bounded_log_writer [Log Archive] stderr pipe read failed: Bad file descriptor (os error 9)"), 1)
        << capture_->all();
}
