// The real programs at a terminal without a display (the front program people start, which
// becomes the window program, and the window program started itself): the version line and
// the help answered before anything starts, an unknown subcommand and an argument error logged before the start
// attempt that needs a display, endpoint files it refuses before the first request, and a lock
// file that is no regular file, refused at once with the reason. Exit codes, standard output
// and standard error are compared exactly.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "cli/command_line.hpp"
#include "config/config.hpp"
#include "test_paths.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace fs = std::filesystem;

using fs_fixture::read_file;

// The message part of each launcher.log line: "<date time> | <level> | <message>".
std::vector<std::string> log_messages(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) {
        const auto first = line.find(" | ");
        const auto second = first == std::string::npos ? first : line.find(" | ", first + 3);
        out.push_back(second == std::string::npos ? line : line.substr(second + 3));
    }
    return out;
}

struct Outcome {
    int code = -1;
    std::string out, err, log;
};

// Runs the program with `args` in a fresh HOME, without DISPLAY, WAYLAND_DISPLAY or a session
// bus, and no core file on an abort; its exit code, or 128 + the signal that ended it.
class Terminal {
public:
    explicit Terminal(std::string program = TDX_LAUNCHER_FRONT) : program_(std::move(program)) {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("tdx-terminal-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root_ / "home");
    }
    ~Terminal() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    // The launcher folder of the next run, for a test to prepare before it.
    fs::path next_launcher_folder() const {
        return root_ / ("run" + std::to_string(runs_ + 1)) / "data" / config::LauncherDirectory::project_folder_name();
    }

    // `env`: extra variables for the program.
    Outcome run(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
        const fs::path run_dir = root_ / ("run" + std::to_string(++runs_));
        fs::create_directories(run_dir);
        const fs::path out = run_dir / "out.txt", err = run_dir / "err.txt";
        std::vector<std::string> argv_text{program_};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The environment: this one without the display, the bus and the variables set below.
        std::vector<std::pair<std::string, std::string>> vars = {
            {"HOME", (run_dir / "home").string()},           {"XDG_DATA_HOME", (run_dir / "data").string()},
            {"XDG_CONFIG_HOME", (run_dir / "config").string()}, {"XDG_CACHE_HOME", (run_dir / "cache").string()}};
        vars.insert(vars.end(), env.begin(), env.end());
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            const bool dropped = name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS" ||
                                 name == "TDX_ENDPOINTS_FILE" || name == "TDX_LOG_LEVEL" || name == "XDG_RUNTIME_DIR" ||
                                 std::any_of(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
            if (!dropped) env_text.push_back(entry);
        }
        for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (::chdir(run_dir.c_str()) != 0 || o < 0 || e < 0) ::_exit(200);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(201);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        Outcome result;
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = read_file(out);
        result.err = read_file(err);
        const fs::path logs = run_dir / "data" / config::LauncherDirectory::project_folder_name() / "logs";
        result.log = read_file(logs / "launcher.log");
        return result;
    }

private:
    std::string program_;
    fs::path root_;
    int runs_ = 0;
};

constexpr int kAborted = 134;  // a failed start without a display aborts (SIGABRT)
const std::string kNoDisplay = "error while building the application: WebView shell error: cannot open a display\n";

TEST(CommandLineProcess, WithoutADisplay) {
  for (const std::string program : {TDX_LAUNCHER_FRONT, TDX_LAUNCHER_BINARY}) {
    SCOPED_TRACE(program);
    Terminal t(program);
    const std::string launch_help = cli::parse_args({"x", "launch", "--help"}).error().message;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;  // exact, unless `log_line` is set (then the log's console copy)
        std::string err;
        std::string log_line;  // the log line that must be there; empty: no log file at all
    };
    const std::vector<Case> cases = {
        {{"version"}, 0, "rivedovuzod-launcher 0.3.1\n", "", ""},
        {{"--help"}, 0, cli::help_text(), "", ""},
        {{"-h"}, 0, cli::help_text(), "", ""},
        {{"launch", "--help"}, 0, launch_help, "", ""},
        {{"frobnicate"}, kAborted, "", kNoDisplay, "[CLI cold] unknown subcommand 'frobnicate', falling through to GUI"},
        {{"launch"}, kAborted, "",
         "error: the following required arguments were not provided:\n  --profile <profile>\n\n"
         "For more information, try 'rivedovuzod-launcher launch --help'.\n" +
             kNoDisplay,
         "[CLI cold] launch: the following required arguments were not provided:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome o = t.run(c.args);
        EXPECT_EQ(o.code, c.code) << o.out << o.err;
        EXPECT_EQ(o.err, c.err);
        if (c.log_line.empty()) {
            EXPECT_EQ(o.out, c.out);
            EXPECT_TRUE(o.log.empty()) << o.log;  // answered before logging was set up
            continue;
        }
        const auto messages = log_messages(o.log);
        ASSERT_GE(messages.size(), 3u) << o.log;
        EXPECT_TRUE(messages[0].starts_with("Logging initialized (level: DEBUG). Log directory: ")) << messages[0];
        EXPECT_EQ(messages[1], "Starting RivedOvuzod Launcher...");
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.log_line), messages.end()) << o.log;
        EXPECT_NE(o.out.find(c.log_line), std::string::npos) << o.out;  // the console copy
    }
  }
}

TEST(CommandLineProcess, BadEndpointFilesStopTheStart) {
    Terminal t;
    const fs::path unknown = t.root() / "unknown.json", plain = t.root() / "plain.json";
    std::ofstream(unknown) << R"({"modrinth_api": "http://127.0.0.1:9", "bogus_api": "http://127.0.0.1:9"})";
    std::ofstream(plain) << R"({"rivedovuzod_launcher_api": "ftp://127.0.0.1/x"})";
    struct Case {
        fs::path file;
        std::string err_start;  // standard error begins with it
    };
    for (const Case& c : std::vector<Case>{
             {unknown, "Configuration error: Unknown endpoint name \"bogus_api\" in \"" + unknown.string() + "\" (known: "},
             {plain, "Configuration error: Endpoint \"rivedovuzod_launcher_api\" in \"" + plain.string() +
                         "\" must be an http:// or https:// address, got \"ftp://127.0.0.1/x\"\n"},
             {t.root() / "missing.json",
              "Configuration error: Cannot read endpoint overrides file \"" + (t.root() / "missing.json").string() + "\"\n"},
         }) {
        SCOPED_TRACE(c.file.string());
        const Outcome o = t.run({}, {{"TDX_ENDPOINTS_FILE", c.file.string()}});
        EXPECT_EQ(o.code, 1) << o.out << o.err;
        EXPECT_TRUE(o.err.starts_with(c.err_start)) << o.err;
        EXPECT_EQ(o.err.find("cannot open a display"), std::string::npos) << o.err;  // stopped before the shell
        EXPECT_NE(o.log.find(c.err_start.substr(0, c.err_start.find('\n'))), std::string::npos) << o.log;
    }
}

// A launcher folder whose "launcher.lock" is a link, a folder, a FIFO or a socket: the start
// ends at once (nothing waits on the FIFO) with exit code 1, the reason on standard error and
// in its dialog (printed by the test build), no log, and the thing left as it was.
TEST(CommandLineProcess, ALockFileThatIsNoRegularFileEndsTheStartAtOnceWithTheReason) {
    Terminal t;
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock_file)> make;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a link", [](const fs::path& f) { fs::create_symlink("/dev/null", f); }, "a symbolic link"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "a folder"},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "a FIFO"},
        {"a socket", [](const fs::path& f) { ASSERT_TRUE(fs_fixture::make_socket_at(f)); }, "a socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = t.next_launcher_folder();
        fs::create_directories(folder);
        const fs::path lock_file = folder / "launcher.lock";
        c.make(lock_file);
        const auto began = std::chrono::steady_clock::now();
        const Outcome o = t.run({}, {{"TDX_TEST_DIALOG_ANSWERS", "none"}});
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));  // a generous bound: no wait
        EXPECT_EQ(o.code, 1) << o.out << o.err;
        EXPECT_EQ(o.err, "Cannot use the launcher folder " + folder.string() + ": IO error: " + lock_file.string() +
                             ": not a regular file but " + c.said +
                             "\n\nThis start ends without changing anything. Mend the folder and start again.\n"
                             "Test build: dialog 'RivedOvuzod Launcher - Cannot Start' [OK]\n");
        EXPECT_TRUE(o.log.empty()) << o.log;
        EXPECT_FALSE(fs::exists(folder / "logs"));
        struct stat st {};
        ASSERT_EQ(::lstat(lock_file.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
}

}  // namespace
