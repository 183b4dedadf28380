// The launcher log: line layout, redaction in both outputs, rollover, the TDX_LOG_LEVEL
// override, run-time level changes while threads log, a failed set-up, and a thread that
// still logs while the process exits.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tandel_logging/log.hpp"
#include "tandel_logging/redact.hpp"
#include "tandel_logging/setup.hpp"

namespace fs = std::filesystem;
using tandel_logging::Level;
using tandel_logging::LogSetup;

namespace {

// A file that is missing or cannot be opened reads as an empty string, so a comparison with ""
// passes for an absent file as well as for an empty one. Binary mode keeps the bytes as written,
// which the line-end and size checks rely on.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The newline is dropped and a final one adds no empty entry: "a\nb\n" gives two lines, and so
// does "a\nb". The size of the result is therefore the number of records when each ends in a
// newline.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
}

// The search resumes one character after the last hit, so overlapping matches count separately:
// "aa" occurs twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

// Sends a standard stream to a file while alive.
class CaptureFd {
public:
    // The flush comes first so that text already buffered by stdio still goes to the original
    // stream. The duplicate in saved_ is the only way back to that stream. Once dup2 has pointed
    // fd_ at the file, the extra descriptor is no longer needed and is closed.
    CaptureFd(int fd, fs::path file) : fd_(fd), file_(std::move(file)) {
        std::fflush(nullptr);
        saved_ = ::dup(fd_);
        int target = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(target, fd_);
        ::close(target);
    }
    ~CaptureFd() { restore(); }
    // Restores before reading, because restoring flushes stdio and only then is the file complete.
    // The destructor's later restore finds saved_ at -1 and does nothing.
    std::string finish() {
        restore();
        return read_file(file_);
    }

private:
    // Runs at most once per capture. The flush has to happen while fd_ still points at the file;
    // after dup2 the buffered text would go to the real stream and be missing from the capture.
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        // Marks the stream as restored, so a second call does not close a descriptor number that
        // may since have been reused.
        saved_ = -1;
    }
    int fd_;
    fs::path file_;
    int saved_ = -1;
};

// WARN and INFO carry a trailing blank, so each level name fills five characters and the message
// column lines up. The pattern is meant for lines from lines_of, since the dot does not match a
// newline.
const std::regex kFileLine(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \| (ERROR|WARN |INFO |DEBUG|TRACE) \| .*$)");
// The console shows the time of day only, without the date and the milliseconds of the file
// layout.
const std::regex kConsoleLine(R"(^\d{2}:\d{2}:\d{2} \| (ERROR|WARN |INFO |DEBUG|TRACE) \| .*$)");

// The logger, its level and TDX_LOG_LEVEL belong to the whole process, so the fixture clears them
// on both sides of each test and gives each test its own temporary root.
class LogSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tdx-logging-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ::unsetenv("TDX_LOG_LEVEL");
        tandel_logging::testing::reset();
        tandel_logging::redact::testing::set_local_identity(nullptr, nullptr);
    }
    void TearDown() override {
        tandel_logging::testing::reset();
        ::unsetenv("TDX_LOG_LEVEL");
        fs::remove_all(root_);
    }

    // Starts from the launcher's own defaults, then sets the level explicitly, so the result does
    // not depend on what for_launcher_root chose. The console is off to keep test output clear of
    // log lines. Tests get a copy and may change it before initialize.
    LogSetup setup(Level level = Level::Debug) {
        LogSetup s = LogSetup::for_launcher_root(root_);
        s.level = level;
        s.console = false;
        return s;
    }
    // The live file. Rollover archives sit next to it with a number appended, the newest being
    // launcher.log.1.
    fs::path log_file() const { return root_ / "logs" / "launcher.log"; }
    std::string log_text() const { return read_file(log_file()); }

    fs::path root_;
};

}  // namespace

TEST_F(LogSetupTest, FileAndConsoleLinesFollowTheLayoutAndAreMasked) {
    LogSetup s = setup();
    s.console = true;
    // Opened before initialize so that the start line is captured too; without it the console
    // would have four lines and not the five expected below. The capture file lies outside the
    // logs folder.
    CaptureFd out(STDOUT_FILENO, root_ / "stdout.txt");
    ASSERT_TRUE(tandel_logging::initialize(std::move(s), false));
    LOG_INFO("state::profiles", "request with Bearer abc.def and mail anna@example.org");
    LOG_WARN("state::profiles", "warned");
    LOG_ERROR("state::profiles", "failed");
    // A lone 0xFF byte is not valid UTF-8. The record must still be written, with the replacement
    // character U+FFFD in place of the byte.
    LOG_DEBUG("state::profiles", "bytes \xff here");
    LOG_TRACE("state::profiles", "dropped at DEBUG");
    // The stream is given back before the first expectation, so failure messages from the test
    // framework reach the real standard output.
    std::string console = out.finish();
    std::string file = log_text();

    // Both outputs are held to the same content checks, because masking in one of them would not
    // prove it for the other. Only the time stamps differ, and the patterns further down cover
    // those.
    for (const std::string* text : {&file, &console}) {
        EXPECT_NE(text->find("request with Bearer ***** and mail *****@*****"), std::string::npos) << *text;
        EXPECT_EQ(text->find("abc.def"), std::string::npos);
        EXPECT_EQ(text->find("anna@"), std::string::npos);
        EXPECT_NE(text->find("| INFO  | request"), std::string::npos);
        EXPECT_NE(text->find("| WARN  | warned\n"), std::string::npos);
        EXPECT_NE(text->find("| ERROR | failed\n"), std::string::npos);
        EXPECT_NE(text->find("| DEBUG | bytes \uFFFD here\n"), std::string::npos);
        EXPECT_EQ(text->find("dropped at DEBUG"), std::string::npos);
    }
    auto file_lines = lines_of(file);
    ASSERT_EQ(file_lines.size(), 5u);  // "Logging initialized" and the four records
    for (const auto& line : file_lines) EXPECT_TRUE(std::regex_match(line, kFileLine)) << line;
    EXPECT_NE(file.find("| INFO  | Logging initialized (level: DEBUG). Log directory: " + (root_ / "logs").string() + "\n"),
              std::string::npos);
    auto console_lines = lines_of(console);
    ASSERT_EQ(console_lines.size(), 5u);
    for (const auto& line : console_lines) EXPECT_TRUE(std::regex_match(line, kConsoleLine)) << line;
}

TEST_F(LogSetupTest, RolloverAtATestSizedLimit) {
    // Every line is 100 bytes: 23 (time) + 3 + 5 + 3 + 65 (message) + 1.
    const auto message = [](int group, int n) {
        std::string m = "group " + std::to_string(group) + " record " + std::to_string(n) + " ";
        // Pads to 65 characters whatever the width of the group number: "group 1 record 0 " has 17
        // characters and gets 48 dots, "group 11 record 0 " has 18 and gets 47.
        return m + std::string(65 - m.size(), '.');
    };
    // The logger straight from the configuration, without the start line, so sizes are exact.
    LogSetup s = setup(Level::Info);
    // Room for exactly three of the 100-byte lines.
    s.max_file_size = 300;
    auto built = tandel_logging::build_config(s, Level::Info);
    ASSERT_TRUE(built.has_value()) << built.error();
    // Installing the logger does not set the process-wide maximum level, so the next line sets it
    // separately.
    tandel_logging::set_logger(std::make_shared<tandel_logging::ConfiguredLogger>(std::move(built->config)));
    tandel_logging::set_max_level(Level::Info);

    const fs::path logs = root_ / "logs";
    for (int n = 0; n < 3; ++n) LOG_INFO("t", "{}", message(1, n));
    EXPECT_EQ(fs::file_size(log_file()), 300u);  // exactly the limit: not rolled
    EXPECT_FALSE(fs::exists(logs / "launcher.log.1"));
    // The fourth line takes the file from 300 to 400 bytes. It is written first and the file is
    // rolled afterwards, so the archive exceeds the limit by one line and the live file is left
    // empty.
    LOG_INFO("t", "{}", message(1, 3));
    EXPECT_EQ(fs::file_size(logs / "launcher.log.1"), 400u);
    EXPECT_EQ(fs::file_size(log_file()), 0u);

    // Four lines per group fill 400 bytes and trigger one rollover each, so every archive holds
    // exactly one whole group.
    for (int group = 2; group <= 11; ++group)
        for (int n = 0; n < 4; ++n) LOG_INFO("t", "{}", message(group, n));
    // Eleven rollovers: archive 1 holds group 11, archive 10 holds group 2, group 1 is gone.
    for (int k = 1; k <= 10; ++k) {
        // Archive k holds group 12 - k: archive 1 has group 11 and archive 10 has group 2.
        std::string text = read_file(logs / ("launcher.log." + std::to_string(k)));
        EXPECT_NE(text.find("group " + std::to_string(12 - k) + " record 3"), std::string::npos) << k;
        EXPECT_EQ(lines_of(text).size(), 4u);
    }
    EXPECT_FALSE(fs::exists(logs / "launcher.log.11"));
    EXPECT_EQ(fs::file_size(log_file()), 0u);
}

// An empty optional stands for both an unset variable and a value that names no level, so callers
// fall back the same way in either case.
TEST_F(LogSetupTest, EnvironmentLevelTable) {
    struct Row {
        const char* value;
        std::optional<Level> expected;
    };
    // Letter case is ignored and surrounding white space is trimmed, including the Unicode blanks
    // U+00A0 and U+3000. Off is a level of its own and differs from an unknown word, an empty
    // value or a broken byte, which give no level.
    const Row rows[] = {
        {" trace ", Level::Trace}, {"Trace", Level::Trace}, {"TRACE", Level::Trace}, {"WaRn", Level::Warn},
        {"\u00A0info\u3000", Level::Info}, {"off", Level::Off}, {"verbose", std::nullopt}, {"", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& row : rows) {
        ::setenv("TDX_LOG_LEVEL", row.value, 1);
        EXPECT_EQ(tandel_logging::env_log_level(), row.expected) << row.value;
    }
    ::unsetenv("TDX_LOG_LEVEL");
    EXPECT_EQ(tandel_logging::env_log_level(), std::nullopt);
    ::setenv("TDX_LOG_LEVEL", "verbose", 1);
    // An unusable value is ignored rather than treated as an error: the set-up keeps Debug.
    EXPECT_EQ(LogSetup::for_launcher_root(root_).level, Level::Debug);
}

TEST_F(LogSetupTest, OffFromTheEnvironmentLogsNothingAndIgnoresTheConfiguration) {
    ::setenv("TDX_LOG_LEVEL", "off", 1);
    ASSERT_TRUE(tandel_logging::initialize_for_root(root_));
    tandel_logging::apply_log_level(Level::Trace);
    // The SQL and HTTP targets have levels of their own under other roots, so both are tried here:
    // Off has to silence them as well.
    LOG_ERROR("state::db::query", "error");
    LOG_INFO(tandel_logging::kHttpClientTarget, "http");
    EXPECT_EQ(tandel_logging::max_level(), Level::Off);
    // Not even the start line is written.
    EXPECT_EQ(log_text(), "");
}

TEST_F(LogSetupTest, EnvironmentLevelWinsOverTheConfiguration) {
    ::setenv("TDX_LOG_LEVEL", " Debug ", 1);
    LogSetup s = setup(Level::Debug);
    // The second argument tells initialize that the level came from the environment. It shows in
    // the start line, and it makes later configuration levels be ignored.
    ASSERT_TRUE(tandel_logging::initialize(std::move(s), true));
    // Each rebuild installs a new configuration object, so an unchanged pointer proves that
    // neither call below touched the logger.
    auto before = tandel_logging::installed_handle()->current();
    tandel_logging::apply_log_level(Level::Debug);  // equal: nothing
    tandel_logging::apply_log_level(Level::Info);
    EXPECT_EQ(tandel_logging::installed_handle()->current(), before);
    std::string text = log_text();
    EXPECT_NE(text.find("Logging initialized (level: DEBUG, from TDX_LOG_LEVEL)."), std::string::npos);
    // Only the Info call leaves a note, since it differs from the level in force; the equal one is
    // silent. The note shows the parsed level DEBUG, not the raw " Debug ".
    EXPECT_EQ(count_of(text, "Config log level"), 1u);
    EXPECT_NE(text.find("| DEBUG | Config log level Info ignored, TDX_LOG_LEVEL=DEBUG is set\n"), std::string::npos);
}

TEST_F(LogSetupTest, ApplyLogLevelSequence) {
    ASSERT_TRUE(tandel_logging::initialize(setup(Level::Debug), false));
    auto handle = tandel_logging::installed_handle();
    auto start = handle->current();

    tandel_logging::apply_log_level(Level::Info);
    auto info = handle->current();
    EXPECT_NE(info, start);
    // A repeated level is a no-op here: the same configuration object stays in place and no second
    // change line appears.
    tandel_logging::apply_log_level(Level::Info);
    EXPECT_EQ(handle->current(), info);
    EXPECT_EQ(count_of(log_text(), "Log level changed: DEBUG -> INFO"), 1u);
    LOG_DEBUG("state::profiles", "debug after info");
    LOG_INFO(tandel_logging::kHttpClientTarget, "http info at INFO");

    std::string text = log_text();
    EXPECT_EQ(text.find("debug after info"), std::string::npos);
    EXPECT_NE(text.find("http info at INFO"), std::string::npos);

    // A target and its "::" children follow their own level, in either direction.
    tandel_logging::apply_log_level(Level::Trace);
    // With the root at TRACE, SQL still stops at WARN and HTTP at INFO, so these targets are
    // quieter than the root.
    LOG_INFO("state::db::query", "sql info dropped");
    LOG_WARN("state::db::query::migrate", "sql child warn");
    LOG_DEBUG("utils::http_client", "http debug dropped");
    // Shares the leading text of the HTTP target but not the "::" boundary, so it follows the root
    // and its DEBUG record passes.
    LOG_DEBUG("utils::http_clients", "not a child of the http target");
    text = log_text();
    EXPECT_EQ(text.find("sql info dropped"), std::string::npos);
    EXPECT_NE(text.find("sql child warn"), std::string::npos);
    EXPECT_EQ(text.find("http debug dropped"), std::string::npos);
    EXPECT_NE(text.find("not a child of the http target"), std::string::npos);
    EXPECT_NE(text.find("Log level changed: INFO -> TRACE"), std::string::npos);
}

// At a root quieter than INFO the HTTP targets still pass INFO and the SQL queries WARN, so
// the process-wide maximum stays INFO; every later application of that level rebuilds, and
// "Log level changed" (which follows the root) is not written.
TEST_F(LogSetupTest, AQuietRootLeavesTheQuietTargetsAtTheirOwnLevel) {
    struct Case {
        Level root;
        std::string_view level_text;
    };
    for (const Case& c : {Case{Level::Warn, "WARN"}, Case{Level::Error, "ERROR"}}) {
        SCOPED_TRACE(c.level_text);
        // Each case starts from a fresh logger and an empty folder; otherwise the absence checks
        // would also see the records of the case before.
        tandel_logging::testing::reset();
        fs::remove_all(root_ / "logs");
        ASSERT_TRUE(tandel_logging::initialize(setup(Level::Debug), false));
        auto handle = tandel_logging::installed_handle();

        tandel_logging::apply_log_level(c.root);
        // Holding on to the first configuration keeps its address from being reused, so the
        // pointer comparison below really detects a rebuild.
        auto first = handle->current();
        EXPECT_EQ(first->config().root, c.root);
        EXPECT_EQ(tandel_logging::max_level(), Level::Info);
        tandel_logging::apply_log_level(c.root);
        EXPECT_NE(handle->current().get(), first.get()) << "a later application of the same level rebuilds";

        LOG_INFO("utils::http_client::pool", "http info");
        LOG_INFO(tandel_logging::kHttpTransportTarget, "transport info");
        LOG_DEBUG("utils::http_client", "http debug");
        LOG_WARN("state::db::query", "sql warn");
        LOG_INFO("state::db::query", "sql info");
        LOG_WARN("state::profiles", "profile warn");
        LOG_ERROR("state::profiles", "profile error");
        LOG_INFO("state::profiles", "profile info");

        const std::string text = log_text();
        EXPECT_NE(text.find("http info"), std::string::npos);
        EXPECT_NE(text.find("transport info"), std::string::npos);
        EXPECT_EQ(text.find("http debug"), std::string::npos);
        EXPECT_NE(text.find("sql warn"), std::string::npos);
        EXPECT_EQ(text.find("sql info"), std::string::npos);
        // The WARN record of an ordinary target must appear at root WARN and be missing at root
        // ERROR; comparing two truth values covers both cases in one line.
        EXPECT_EQ(text.find("profile warn") != std::string::npos, c.root == Level::Warn);
        EXPECT_NE(text.find("profile error"), std::string::npos);
        EXPECT_EQ(text.find("profile info"), std::string::npos);
        EXPECT_EQ(count_of(text, "Log level changed"), 0u);
    }
}

TEST_F(LogSetupTest, SwappingWhileEightThreadsLogKeepsEveryLineWhole) {
    // Starting at Debug makes the first swap, to Info, a real change, and the alternation keeps
    // each later one a change too. The workers log at INFO, which passes under both levels.
    LogSetup s = setup(Level::Debug);
    s.max_file_size = 64 * 1024;  // rollovers happen during the swaps too
    ASSERT_TRUE(tandel_logging::initialize(std::move(s), false));
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                // The run of x is 40 to 89 characters long, so a line that was cut or mixed with
                // another breaks the pattern used below.
                LOG_INFO("state::worker", "thread {} record {} {}", t, i, std::string(40 + (i % 50), 'x'));
                ++logged;
            }
        });
    }
    // At least 60 swaps, and on until the threads have logged across them (on a busy machine they
    // may start only after 60 quick swaps).
    for (int i = 0; i < 60 || logged.load() < 200; ++i)
        tandel_logging::apply_log_level(i % 2 ? Level::Debug : Level::Info);
    // All writers are stopped and joined before the files are read, so a half-written line can
    // only come from the logger itself.
    stop = true;
    for (auto& t : threads) t.join();

    std::size_t lines = 0;
    for (const auto& entry : fs::directory_iterator(root_ / "logs")) {
        std::string text = read_file(entry.path());
        // The live file may be empty if the last record caused a rollover, and back() needs at
        // least one character.
        if (!text.empty()) {
            EXPECT_EQ(text.back(), '\n');
        }
        for (const auto& line : lines_of(text)) {
            ++lines;
            ASSERT_TRUE(std::regex_match(line, kFileLine)) << entry.path() << ": " << line;
            // The start line and the level changes are in the same files, so only the workers'
            // records are held to the stricter pattern.
            if (line.find("thread ") != std::string::npos) {
                static const std::regex whole(R"(.*\| INFO  \| thread \d record \d+ x{40,89}$)");
                ASSERT_TRUE(std::regex_match(line, whole)) << line;
            }
        }
    }
    EXPECT_GT(lines, 60u);
}

TEST_F(LogSetupTest, LogsFolderIsAFile) {
    // A regular file with the folder's name makes it impossible to create the log folder. The
    // temporary stream closes at the end of the statement, so the file exists before set-up runs.
    std::ofstream(root_ / "logs") << "not a folder";
    CaptureFd err(STDERR_FILENO, root_ / "stderr.txt");
    bool installed = tandel_logging::initialize_for_root(root_);
    // No logger is installed at this point, so the record has to vanish; the single line expected
    // on standard error proves that it did not go there.
    LOG_ERROR("state::profiles", "goes nowhere");
    std::string text = err.finish();
    EXPECT_FALSE(installed);
    EXPECT_TRUE(text.starts_with("FEHLER: Logging konnte nicht initialisiert werden: ")) << text;
    EXPECT_TRUE(text.ends_with(")\n")) << text;  // "... (os error N)"
    EXPECT_EQ(lines_of(text).size(), 1u);
    EXPECT_EQ(tandel_logging::installed_handle(), nullptr);
    // The level change before set-up only fails quietly.
    tandel_logging::apply_log_level(Level::Warn);
}

TEST_F(LogSetupTest, BuildConfigRejectsAPathThatIsNotUtf8) {
    LogSetup s = setup();
    s.log_dir = root_ / "bad\xff";
    auto built = tandel_logging::build_config(s, Level::Info);
    ASSERT_FALSE(built.has_value());
    // The message quotes the path with the bad byte written out as \xFF, so the error text itself
    // stays valid UTF-8.
    EXPECT_EQ(built.error(), "log path is not valid UTF-8: \"" + (root_ / "bad").string() + "\\xFF/launcher.log.{}\"");
}

namespace {

// Writes straight to the descriptor, without stdio or stream objects, so it still works while the
// exit-time destructors run.
void write_stderr(std::string_view text) { [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size()); }

// Writes each record's message on standard error, and says so when it is destroyed.
class StderrWatchLogger : public tandel_logging::Logger {
public:
    bool enabled(Level, std::string_view) const override { return true; }
    void log(const tandel_logging::Record& record) override { write_stderr(std::string(record.message) + "\n"); }
    // If this text ever reaches standard error, the logger was destroyed during exit. The death
    // test below requires that it does not appear.
    ~StderrWatchLogger() override { write_stderr("installed logger destroyed\n"); }
};

}  // namespace

// A detached task (one waiting for the state, a periodic job) may log while the process runs
// its exit-time destructors: the record still reaches the installed logger.
TEST(LogLifetimeDeathTest, ARecordLoggedDuringTheExitTimeDestructorsReachesTheLogger) {
    // The threadsafe style runs the test binary again for the child process, so the order of
    // exit-time registrations is not disturbed by loggers that earlier tests installed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the first logger is installed, so it runs after the logging's
            // own exit-time destructors, as a late task's record would.
            std::atexit(+[] { LOG_WARN("state::state_manager", "a record after the exit-time destructors"); });
            tandel_logging::set_logger(std::make_shared<StderrWatchLogger>());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::HasSubstr("a record after the exit-time destructors\n"),
                         ::testing::Not(::testing::HasSubstr("installed logger destroyed"))));
}
