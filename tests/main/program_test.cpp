// The real program under Xvfb: its first log records for a level from TDX_LOG_LEVEL and for
// none, and its window coming up even when the log folder cannot be made.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.hpp"
#include "fakes/display_session.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty text, so a missing launcher.log shows up later as
// too few lines.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final line break adds no entry: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// The message part of a launcher.log line: "<date time> | <level> | <message>".
std::string message_of(const std::string& line) {
    // The second search starts 3 characters on, past the first separator. In "D | INFO  | Hi" the
    // separators stand at 1 and 9, so the message starts at 12. A later " | " stays part of the
    // message, and a line without two separators comes back whole.
    const auto first = line.find(" | ");
    const auto second = first == std::string::npos ? first : line.find(" | ", first + 3);
    return second == std::string::npos ? line : line.substr(second + 3);
}
// Takes a fixed width of five characters, so a shorter level keeps its padding and must be
// compared as "INFO ", with the space.
std::string level_of(const std::string& line) {
    const auto first = line.find(" | ");
    return first == std::string::npos ? "" : line.substr(first + 3, 5);
}

// Starts the program with its own data folder, waits until its main window is mapped (or
// the program ended), then stops it.
std::string run_case(const std::string& name, const std::string& env) {
    // The path is quoted here, but name and env go into the shell text as they are, so a caller
    // quotes them itself where they hold spaces.
    const std::string bin = fakes::shell_quote(TDX_LAUNCHER_BINARY);
    // The subshell keeps the cd from reaching the next case. 300 rounds of 0.1 s give a window
    // about 30 s to appear, and kill -0 ends the wait early when the program is gone. The test
    // searches the output for the echoed "window-up" text.
    return "mkdir -p \"$TDX_SMOKE_DIR/" + name + "\" && ( cd \"$TDX_SMOKE_DIR/" + name + "\" && env " + env + " XDG_DATA_HOME=\"$TDX_SMOKE_DIR/" +
           name + "/data\" " + bin + " > \"$TDX_SMOKE_DIR/" + name + "/out.txt\" 2>&1 & pid=$!; up=0; " +
           "for i in $(seq 1 300); do "
           "if viewable 'RivedOvuzod Launcher'; then up=1; break; fi; "
           "kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
           "kill $pid 2>/dev/null; wait $pid 2>/dev/null; echo \"" + name + " window-up=$up exit=$?\" ); ";
}

TEST(Program, FirstLogRecordsAndTheWindowComesUp) {
    const std::string project = config::LauncherDirectory::project_folder_name();
    fakes::DisplayOptions options;
    // The logs are read after the run has ended, so the folder has to outlive it; the test removes
    // it as its last step.
    options.keep_root = true;
    options.timeout_seconds = 120;
    options.prepare = [&](const fs::path& root) {
        // "logs" is a regular file: the log folder cannot be made.
        fs::create_directories(root / "scratch" / "nologs" / "data" / project);
        std::ofstream(root / "scratch" / "nologs" / "data" / project / "logs") << "not a folder";
    };
    // The shell function comes first because the loops of the cases call it. The spaces and mixed
    // case in ' Info ' must still give level INFO, and "-u" takes away a value the test's own
    // environment may carry.
    const std::string script = fakes::viewable_function() + run_case("info", "TDX_LOG_LEVEL=' Info '") + run_case("unset", "-u TDX_LOG_LEVEL") +
                               run_case("nologs", "-u TDX_LOG_LEVEL");
    auto run = fakes::run_in_display(script, options);
    if (!run.server_started) GTEST_SKIP() << "no X server could be started:\n" << run.output;
    const fs::path scratch = run.root / "scratch";
    EXPECT_NE(run.output.find("info window-up=1"), std::string::npos) << run.output << read(scratch / "info" / "out.txt");
    EXPECT_NE(run.output.find("unset window-up=1"), std::string::npos) << run.output << read(scratch / "unset" / "out.txt");
    EXPECT_NE(run.output.find("nologs window-up=1"), std::string::npos) << run.output << read(scratch / "nologs" / "out.txt");

    {
        const fs::path dir = scratch / "info" / "data" / project / "logs";
        const auto log = lines(read(dir / "launcher.log"));
        // Fatal, because the first two lines are indexed next.
        ASSERT_GE(log.size(), 2u) << read(scratch / "info" / "out.txt");
        EXPECT_EQ(level_of(log[0]), "INFO ");
        EXPECT_EQ(message_of(log[0]),
                  "Logging initialized (level: INFO, from TDX_LOG_LEVEL). Log directory: " + dir.string());
        EXPECT_EQ(message_of(log[1]), "Starting RivedOvuzod Launcher...");
        // Debug records stay out at INFO.
        EXPECT_EQ(read(dir / "launcher.log").find("| DEBUG |"), std::string::npos);
    }
    {
        const fs::path dir = scratch / "unset" / "data" / project / "logs";
        const auto log = lines(read(dir / "launcher.log"));
        ASSERT_GE(log.size(), 2u) << read(scratch / "unset" / "out.txt");
        EXPECT_EQ(message_of(log[0]), "Logging initialized (level: DEBUG). Log directory: " + dir.string());
        EXPECT_EQ(message_of(log[1]), "Starting RivedOvuzod Launcher...");
    }
    {
        const std::string out = read(scratch / "nologs" / "out.txt");
        EXPECT_NE(out.find("FEHLER: Logging konnte nicht initialisiert werden: "), std::string::npos) << out;
        EXPECT_EQ(out.find("Starting RivedOvuzod Launcher..."), std::string::npos) << out;
        // The file in the way must still be there, not replaced by a folder.
        EXPECT_TRUE(fs::is_regular_file(scratch / "nologs" / "data" / project / "logs"));
    }
    std::error_code ec;
    fs::remove_all(run.root, ec);
}

}  // namespace
