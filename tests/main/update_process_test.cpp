// The real program under Xvfb against a loopback HTTPS fake of the product's server:
// TDX_ENDPOINTS_FILE points the start-up update check at it; an update signed with a test key
// replaces a copy of the program in a temporary folder and a process of the new file comes up
// with its main window; an update that cannot be started leaves the old process running until
// its window is closed; an update that cannot be installed leaves its window with the error in
// front of the main window; a check that fails before the hidden updater window's page listens
// still takes that window, and its web process, away.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/minisign_test_key.hpp"
#include "config/config.hpp"
#include "fakes/display_session.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/test_certificate.hpp"
#include "test_paths.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/self_updater.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using fs_fixture::read_file;
using fakes::has;


// A new build of the program: its executable file followed by a marker, made piece by piece while
// it is served and signed (the file is large).
struct NewBuild {
    fs::path file;
    std::string marker;
    std::uint64_t size = 0;
    int fd = -1;

    NewBuild(fs::path program, std::string mark) : file(std::move(program)), marker(std::move(mark)) {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        size = fs::file_size(file) + marker.size();
    }
    ~NewBuild() { ::close(fd); }
    void fill(std::uint64_t offset, char* out, std::size_t n) const {
        const std::uint64_t program = size - marker.size();
        while (n > 0) {
            if (offset < program) {
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, program - offset));
                const ssize_t got = ::pread(fd, out, take, static_cast<off_t>(offset));
                if (got <= 0) return;
                offset += static_cast<std::uint64_t>(got), out += got, n -= static_cast<std::size_t>(got);
            } else {
                const auto at = static_cast<std::size_t>(offset - program);
                const std::size_t take = std::min(n, marker.size() - at);
                std::memcpy(out, marker.data() + at, take);
                offset += take, out += take, n -= take;
            }
        }
    }
    std::function<void(std::uint64_t, char*, std::size_t)> generator() const {
        return [this](std::uint64_t offset, char* out, std::size_t n) { fill(offset, out, n); };
    }
};

fakes::Response manifest(const std::string& version, const std::string& url, const std::string& signature) {
    Json platforms = {{utils::self_updater::current_platform(), {{"url", url}, {"signature", signature}}}};
    return fakes::Response::json(Json{{"version", version}, {"notes", "Test release."}, {"platforms", platforms}}.dump());
}

TEST(UpdateProcess, EndpointFileRestartAndFailedRestart) {
    fs_fixture::TempDir work;
    const auto cert = fakes::make_test_certificate(work.path());
    std::ofstream(work.path() / "ca.pem") << cert.pem;
    fakes::FakeServer server(cert.files);
    cli_test::MinisignKey key;
    const std::string project = config::LauncherDirectory::project_folder_name();

    // 1. The endpoint file moves the product's launcher API: the start-up check asks there.
    server.route("GET", "/mod/api/launcher/latest.json", manifest("0.3.1", server.url("/none"), key.sign("x")));
    std::ofstream(work.path() / "endpoints.json")
        << Json{{"rivedovuzod_launcher_api", server.url("/mod/api/launcher")}}.dump();

    // 2. An update that installs and restarts.
    const std::string marker = "\nTDX-NEW-BUILD-" + std::to_string(::getpid()) + "\n";
    NewBuild build(TDX_LAUNCHER_BINARY, marker);
    fakes::Response package;
    package.generated = fakes::Response::Generated{build.size, build.generator()};
    server.route("GET", "/r2/pkg", package);
    // The new process checks again and finds itself up to date.
    const std::string signature = key.sign_generated(build.size, build.generator());
    server.route("GET", "/r2/latest.json",
                 std::vector<fakes::Response>{manifest("99.0.0", server.url("/r2/pkg"), signature),
                                              manifest("0.3.1", server.url("/r2/pkg"), key.sign("x"))});

    // 3. An update whose file cannot be run: installed, but the restart fails.
    const std::string not_a_program = "this is no program\n";
    server.route("GET", "/r3/pkg", fakes::Response::bytes(not_a_program));
    server.route("GET", "/r3/latest.json", manifest("99.0.0", server.url("/r3/pkg"), key.sign(not_a_program)));

    // 4. An update whose package does not match its signature: it is not installed.
    server.route("GET", "/r4/pkg", fakes::Response::bytes("a package someone changed\n"));
    server.route("GET", "/r4/latest.json", manifest("99.0.0", server.url("/r4/pkg"), key.sign("the package as signed\n")));

    fakes::DisplayOptions options;
    options.keep_root = true;
    options.timeout_seconds = 280;
    options.env = {{"TDX_TEST_TRUSTED_CA", (work.path() / "ca.pem").string()},
                   {"TDX_TEST_UPDATE_PUBLIC_KEY", key.public_key()},
                   {"TDX_LOG_LEVEL", "debug"}};
    options.prepare = [&](const fs::path& root) {
        fs::create_directories(root / "scratch" / "bin");
        for (const char* copy : {"restart-copy", "broken-copy"}) {
            fs::copy_file(TDX_LAUNCHER_BINARY, root / "scratch" / "bin" / copy);
            fs::permissions(root / "scratch" / "bin" / copy, fs::perms::owner_all | fs::perms::group_read |
                                                                  fs::perms::group_exec | fs::perms::others_read |
                                                                  fs::perms::others_exec);
        }
    };
    const std::string close_main = fakes::self_test_command("ProcessHelper.DISABLED_RequestCloseOfTheMainWindow");
    const std::string script =
        fakes::viewable_function() + "B=" + fakes::shell_quote(TDX_LAUNCHER_BINARY) +
        "; D=\"$TDX_SMOKE_DIR\"; P=" + fakes::shell_quote(project) + "; E=" +
        fakes::shell_quote((work.path() / "endpoints.json").string()) + "; U=" + fakes::shell_quote(server.base_url()) +
        "\n" + R"SH(
wait_in() { for i in $(seq 1 900); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
wait_viewable() { for i in $(seq 1 600); do viewable 'RivedOvuzod Launcher' && return 0; sleep 0.1; done; return 1; }
gone() { for i in $(seq 1 300); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done; return 1; }

# 1. The endpoint file.
echo "one-start"
XDG_DATA_HOME="$D/one" TDX_ENDPOINTS_FILE="$E" "$B" > "$D/one.out" 2>&1 & one=$!
wait_in "$D/one/$P/logs/launcher.log" "No update available for the Stable channel." && echo "one-checked"
wait_viewable && echo "one-viewable"
kill $one; gone $one && echo "one-gone"

# 2. The update and the restart.
C="$D/bin/restart-copy"
XDG_DATA_HOME="$D/two" RIVEDOVUZOD_UPDATE_URL="$U/r2/latest.json" "$C" > "$D/two.out" 2>&1 & two=$!
wait $two; echo "two-old-exit=$?"
new=""
for i in $(seq 1 300); do new=$(pgrep -f -x "$C" | head -n 1); [ -n "$new" ] && break; sleep 0.1; done
echo "two-new-pid=$new"
[ -n "$new" ] && readlink "/proc/$new/exe" > "$D/two.exe"
wait_in "$D/two/$P/logs/launcher.log" "Main window shown successfully." && echo "two-new-shown"
wait_viewable && echo "two-new-viewable"
[ -n "$new" ] && kill $new; gone "$new" && echo "two-new-gone"

# 3. The failed restart.
C="$D/bin/broken-copy"
XDG_DATA_HOME="$D/three" RIVEDOVUZOD_UPDATE_URL="$U/r3/latest.json" "$C" > "$D/three.out" 2>&1 & three=$!
wait_in "$D/three/$P/logs/launcher.log" "Failed to restart after the update" && echo "three-restart-failed"
wait_viewable && echo "three-viewable"
kill -0 $three 2>/dev/null && echo "three-still-running"
)SH" + close_main +
        R"SH( > "$D/close.out" 2>&1
wait $three; echo "three-exit=$?"

# 4. The failed installation: the updater window with the error stays in front of the main
# window, which shows beneath it, and has the focus (without a window manager the stacking order
# is the server's: xwininfo lists the root's windows from the top down); it is a dialog of the
# main window (its WM_TRANSIENT_FOR), which a window manager keeps above that window only.
ids() { for id in $(xwininfo -root -children 2>/dev/null | grep -F "\"$1\": (" | awk '{print $1}'); do
  xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"; done; }
in_front() {
  up=$(ids 'RivedOvuzod Launcher Update' | head -n 1); main=$(ids 'RivedOvuzod Launcher' | head -n 1)
  [ -n "$up" ] && [ -n "$main" ] || return 1
  order=$(xwininfo -root -children 2>/dev/null | awk '{print $1}' | grep -n -x -e "$up" -e "$main" | head -n 1)
  [ "${order#*:}" = "$up" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(printf '%d' "$up")" ]
}
XDG_DATA_HOME="$D/four" RIVEDOVUZOD_UPDATE_URL="$U/r4/latest.json" "$B" > "$D/four.out" 2>&1 & four=$!
wait_in "$D/four/$P/logs/launcher.log" "Main window shown successfully." && echo "four-shown"
for i in $(seq 1 300); do in_front && break; sleep 0.1; done; in_front && echo "four-error-in-front"
dialog_of=$(xprop -id "$(ids 'RivedOvuzod Launcher Update' | head -n 1)" WM_TRANSIENT_FOR 2>/dev/null | awk '{print $NF}')
[ -n "$dialog_of" ] && [ "$dialog_of" = "$(ids 'RivedOvuzod Launcher' | head -n 1)" ] && echo "four-dialog-of-main"
# Still so once the main window's page has come.
wait_in "$D/four/$P/logs/launcher.log" "Page load finished in main: " && in_front && echo "four-still-in-front"
kill $four; gone $four && echo "four-gone"
)SH";
    auto run = fakes::run_in_display(script, options);
    if (!run.server_started) GTEST_SKIP() << "no X server could be started:\n" << run.output;
    const fs::path scratch = run.root / "scratch";
    const std::string out = run.output;
    auto log_of = [&](const char* name) { return read_file(scratch / name / project / "logs" / "launcher.log"); };
    const std::string one = log_of("one"), two = log_of("two"), three = log_of("three"), four = log_of("four");

    // 1.
    EXPECT_TRUE(has(out, "one-checked")) << out << one;
    EXPECT_TRUE(has(one, "Using update endpoint: " + server.url("/mod/api/launcher/latest.json"))) << one;
    EXPECT_GE(server.requests_to("/mod/api/launcher/latest.json").size(), 1u);
    EXPECT_TRUE(has(out, "one-viewable")) << out;

    // 2. The old process ends with 0 after starting the new file, which runs from the same path.
    EXPECT_TRUE(has(out, "two-old-exit=0")) << out << two << read_file(scratch / "two.out");
    EXPECT_TRUE(has(two, "Update download finished successfully (" + std::to_string(build.size) + " bytes).")) << two;
    EXPECT_TRUE(has(two, "Restarted: " + (scratch / "bin" / "restart-copy").string() + " runs in a new process")) << two;
    EXPECT_EQ(read_file(scratch / "two.exe"), (scratch / "bin" / "restart-copy").string() + "\n");
    EXPECT_TRUE(read_file(scratch / "bin" / "restart-copy").ends_with(marker));
    EXPECT_TRUE(has(out, "two-new-shown")) << out << two;
    EXPECT_TRUE(has(out, "two-new-viewable")) << out;
    EXPECT_FALSE(has(two, "SingleInstance: handed the start over")) << two;  // the new one took the name
    EXPECT_EQ(server.requests_to("/r2/pkg").size(), 1u);
    EXPECT_EQ(server.requests_to("/r2/latest.json").size(), 2u);  // the old check and the new one's
    auto count = [&](const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = two.find(line, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    EXPECT_EQ(count("Starting RivedOvuzod Launcher..."), 2u) << two;
    // The old process's start-up ends with the restart: only the new process goes on to its
    // main window.
    EXPECT_EQ(count("Attempting to show main window..."), 1u) << two;
    EXPECT_EQ(count("Main window shown successfully."), 1u) << two;
    // Nothing left beside the program.
    for (const auto& entry : fs::directory_iterator(scratch / "bin"))
        EXPECT_TRUE(entry.path().filename() == "restart-copy" || entry.path().filename() == "broken-copy") << entry.path();

    // 3. The restart fails: logged, the old process shows its window and runs until closed.
    EXPECT_TRUE(has(out, "three-restart-failed")) << out << three;
    EXPECT_TRUE(has(three, "Failed to restart after the update: WebView shell error: cannot start " +
                               (scratch / "bin" / "broken-copy").string() + ": Exec format error"))
        << three;
    EXPECT_TRUE(has(out, "three-viewable")) << out;
    EXPECT_TRUE(has(out, "three-still-running")) << out;
    EXPECT_TRUE(has(out, "three-exit=0")) << out << read_file(scratch / "close.out");
    EXPECT_TRUE(read_file(scratch / "bin" / "broken-copy") == not_a_program);

    // 4. The failed installation: the window with the error and Close in front of the main window.
    EXPECT_TRUE(has(four, "Update download failed: the package's signature does not match")) << four;
    EXPECT_TRUE(has(out, "four-shown")) << out << four;
    EXPECT_TRUE(has(out, "four-error-in-front")) << out << four;
    EXPECT_TRUE(has(out, "four-dialog-of-main")) << out << four;
    EXPECT_TRUE(has(out, "four-still-in-front")) << out << four;
    EXPECT_TRUE(has(out, "four-gone")) << out;

    std::error_code ec;
    fs::remove_all(run.root, ec);
}

// A start whose update check fails before the hidden updater window's page listens for its
// "close": the window goes all the same, and with it its web process: the main window's is the
// only one left. The update address is a port on 127.0.0.1 that takes the check's connection and
// answers nothing until the updater window's page has begun to load (its web process runs), then
// closes it: the check fails while that process is there to be taken away (a check failing before
// it started would leave nothing to see). The window program's fixture page never listens at all;
// the program with the real UI (when this tree built it) shows the page as players get it.
TEST(UpdateProcess, AFailedCheckLeavesOnlyTheMainWindowsWebProcess) {
    fs_fixture::TempDir work;
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(held, 8), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string api = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/mod/api/launcher";
    std::ofstream(work.path() / "endpoints.json") << Json{{"rivedovuzod_launcher_api", api}}.dump();
    // The connections are held until the script writes "release" (once the updater's page load
    // has begun), then closed: the check's request ends without an answer.
    const fs::path release = work.path() / "release";
    std::atomic<bool> over{false};
    std::thread holder([&] {
        std::vector<int> connections;
        while (!over) {
            pollfd p{held, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                if (const int c = ::accept4(held, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) connections.push_back(c);
            std::error_code ec;
            if (!connections.empty() && fs::exists(release, ec)) {
                for (const int c : connections) ::close(c);
                connections.clear();
            }
        }
        for (const int c : connections) ::close(c);
    });

    std::vector<std::pair<std::string, fs::path>> programs = {{"fixture", TDX_LAUNCHER_BINARY}};
    const fs::path real_ui = fs::path(TDX_LAUNCHER_BINARY).parent_path() / "rivedovuzod-launcher-ui";
    if (fs::exists(real_ui)) programs.emplace_back("real", real_ui);

    const std::string project = config::LauncherDirectory::project_folder_name();
    std::string script = "D=\"$TDX_SMOKE_DIR\"; P=" + fakes::shell_quote(project) +
                         "; E=" + fakes::shell_quote((work.path() / "endpoints.json").string()) +
                         "; R=" + fakes::shell_quote(release.string()) + "\n" + R"SH(
wait_in() { for i in $(seq 1 900); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
gone() { for i in $(seq 1 300); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done; return 1; }
descendants() { for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done; }
# The program's web processes that still run (an exited one not yet reaped does not count).
web() {
  n=0
  for p in $(descendants "$1"); do
    s=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    case "$s" in *"(WebKitWebProces) "[!Z]*) n=$((n + 1)) ;; esac
  done
  echo "$n"
}
start() { # name, program
  rm -f "$R"
  XDG_DATA_HOME="$D/$1" TDX_ENDPOINTS_FILE="$E" "$2" > "$D/$1.out" 2>&1 & pid=$!
  # The check waits at the held port; the updater window's page load begins, in its web process.
  wait_in "$D/$1/$P/logs/launcher.log" "Page load started in updater: " && echo "$1-updater-loading"
  touch "$R"
  wait_in "$D/$1/$P/logs/launcher.log" "Main window shown successfully." && echo "$1-shown"
  # By the time the main page has loaded, both web processes were long asked for: the updater
  # window's before the State was built.
  wait_in "$D/$1/$P/logs/launcher.log" "Page load finished in main: " && echo "$1-main-loaded"
  n=$(web "$pid"); until=$(($(date +%s) + 60))
  while [ "$n" != 1 ] && [ "$(date +%s)" -lt "$until" ]; do sleep 0.1; n=$(web "$pid"); done
  echo "$1-web-processes=$n"
  kill "$pid"; gone "$pid" && echo "$1-gone"
}
)SH";
    for (const auto& [name, program] : programs) script += "start " + name + " " + fakes::shell_quote(program.string()) + "\n";

    fakes::DisplayOptions options;
    options.keep_root = true;
    options.timeout_seconds = 280;
    options.env = {{"TDX_LOG_LEVEL", "debug"}};  // the pages' loads are logged at debug
    auto run = fakes::run_in_display(script, options);
    over = true;
    holder.join();
    ::close(held);
    if (!run.server_started) GTEST_SKIP() << "no X server could be started:\n" << run.output;
    for (const auto& [name, program] : programs) {
        const std::string log = read_file(run.root / "scratch" / name / project / "logs" / "launcher.log");
        EXPECT_TRUE(has(run.output, name + "-updater-loading")) << name << "\n" << run.output << log;
        EXPECT_TRUE(has(run.output, name + "-shown")) << name << "\n" << run.output << log;
        EXPECT_TRUE(has(run.output, name + "-main-loaded")) << name << "\n" << run.output << log;
        EXPECT_TRUE(has(log, "Using update endpoint: " + api + "/latest.json")) << name << "\n" << log;
        // The check ended without an answer: its connection closed, or its time limit first on a
        // machine too busy to load the page within it.
        EXPECT_TRUE(has(log, "Error during update check for Stable channel: ") ||
                    has(log, "Update check for Stable channel timed out"))
            << name << "\n" << log;
        EXPECT_TRUE(has(run.output, name + "-web-processes=1\n")) << name << "\n" << run.output << log;
        EXPECT_FALSE(has(log, "Failed to close updater window")) << name << "\n" << log;
        EXPECT_TRUE(has(run.output, name + "-gone")) << name << "\n" << run.output;
    }
    std::error_code ec;
    fs::remove_all(run.root, ec);
}

}  // namespace
