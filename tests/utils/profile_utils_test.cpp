// The effectively-empty folder test: what counts as content of a game folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "state/state_test_support.hpp"
#include "state/content/profile_utils.hpp"

namespace {

namespace fs = std::filesystem;
using state::profile_utils::is_directory_effectively_empty;

// Each case builds its own entry under one temporary folder, and the checks run only after all of
// them are laid out. The cases therefore need distinct names.
TEST(EffectivelyEmpty, Table) {
    state_test::TempDir tmp;
    const fs::path base = tmp.path();
    auto dir = [&](const std::string& name) {
        fs::create_directories(base / name);
        return base / name;
    };
    // The stream is a temporary, so the file is written and closed by the end of the statement.
    auto file = [](const fs::path& p) { std::ofstream(p) << "x"; };

    struct Case {
        const char* what;
        fs::path path;
        bool empty;
    };
    std::vector<Case> cases;
    cases.push_back({"missing", base / "missing", true});

    // A path that is not a folder holds no game content, so it gives the same answer as a missing
    // one.
    file(base / "plain-file");
    cases.push_back({"a file", base / "plain-file", true});

    // The link target is never created; making a symlink does not need it to exist.
    fs::create_symlink(base / "nowhere", base / "dangling");
    cases.push_back({"a dangling link", base / "dangling", true});

    const fs::path hidden = dir("hidden");
    file(hidden / ".options");
    fs::create_directories(hidden / ".fabric" / "cache");
    // Content below mods is not looked at: even a jar two levels down leaves the folder empty.
    fs::create_directories(hidden / "mods" / "tdx-1.20.1-forge");
    file(hidden / "mods" / "tdx-1.20.1-forge" / "a.jar");
    cases.push_back({"hidden entries and mods only", hidden, true});

    const fs::path mods_file = dir("mods-file");
    file(mods_file / "mods");
    cases.push_back({"a file named mods", mods_file, true});

    // The exemption is for the exact lower-case name, so Mods is an ordinary entry.
    const fs::path capital = dir("capital");
    fs::create_directories(capital / "Mods");
    cases.push_back({"Mods", capital, false});

    cases.push_back({"an empty folder", dir("empty"), true});

    // An ordinary sub-folder counts by being there, whether or not it holds anything.
    const fs::path holds_empty = dir("holds-empty");
    fs::create_directories(holds_empty / "saves");
    cases.push_back({"an empty ordinary sub-folder", holds_empty, false});

    const fs::path holds_file = dir("holds-file");
    file(holds_file / "options.txt");
    cases.push_back({"an ordinary file", holds_file, false});

    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
    cases.push_back({"a FIFO in place of the folder", base / "fifo", true});

    const fs::path holds_fifo = dir("holds-fifo");
    ASSERT_EQ(::mkfifo((holds_fifo / "pipe").c_str(), 0600), 0);
    cases.push_back({"a folder holding a FIFO", holds_fifo, false});

    // EXPECT rather than ASSERT, so one wrong case does not hide the rest; the label tells which
    // one failed.
    for (const auto& c : cases) EXPECT_EQ(is_directory_effectively_empty(c.path), c.empty) << c.what;
}

TEST(EffectivelyEmpty, LogsWhatItDecidedOn) {
    state_test::TempDir tmp;
    // With a single entry in the folder, the name in the log line does not depend on the listing
    // order.
    fs::create_directories(tmp.path() / "g" / "world");
    state_test::ScopedCapture log;
    EXPECT_FALSE(is_directory_effectively_empty(tmp.path() / "g"));
    EXPECT_TRUE(log->has("Directory NOT empty - found non-hidden entry: \"" + (tmp.path() / "g" / "world").string() + "\""));
    EXPECT_TRUE(is_directory_effectively_empty(tmp.path() / "none"));
    EXPECT_TRUE(log->has("Directory doesn't exist, considering empty: \"" + (tmp.path() / "none").string() + "\""));
}

}  // namespace
