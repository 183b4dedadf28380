// Files dragged onto a window: the URI lists the desktop hands over, read into local paths, and
// the order of the page's events for drags that pass over, are dropped, or carry nothing local,
// fed with the signals and data the toolkit delivers (the leave that comes right before every
// drop included).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "shell/file_drop.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Outcome = shell::FileDropTracker::DataOutcome;

// Percent-encodes every byte outside the small plain set, so "Sodium 0.6.jar" ends as
// "Sodium%200.6.jar". Slashes stay, as they separate the folders. The bytes are taken as unsigned
// because isalnum is undefined for negative values and the hex form must have two digits.
std::string file_uri(const fs::path& p) {
    std::string out = "file://";
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Real files in a temporary folder plus a tracker whose events are recorded in order with their
// parsed payloads. The tracker's callback holds this object's address, so a Drops must stay where
// it was built. The events are declared before the tracker and therefore outlive it.
struct Drops {
    fs_fixture::TempDir dir;
    fs::path jar_a, jar_b, folder, locked;
    std::vector<std::pair<std::string, Json>> events;
    shell::FileDropTracker tracker{"main", [this](std::string_view event, const std::string& json) {
                                       events.emplace_back(std::string(event), Json::parse(json));
                                   }};

    Drops() {
        jar_a = dir.path() / "Sodium 0.6.jar";
        jar_b = dir.path() / "lithium.jar";
        folder = dir.path() / "My World";
        locked = dir.path() / "locked.jar";
        std::ofstream(jar_a) << "a";
        std::ofstream(jar_b) << "b";
        fs::create_directories(folder);
        // Mode 0 below makes the file exist but be unreadable, which is a different refusal from a
        // missing file.
        std::ofstream(locked) << "c";
        ::chmod(locked.c_str(), 0);
    }
    // Every entry ends in CRLF, the line end of the text/uri-list format, the last one included.
    std::string three() const {
        return file_uri(jar_a) + "\r\n" + file_uri(jar_b) + "\r\n" + file_uri(folder) + "\r\n";
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [event, payload] : events) out.push_back(event);
        return out;
    }
};

TEST(FileDrop, UriListsBecomeReadableLocalPaths) {
    Drops d;
    // One list mixes what must be skipped silently (a comment, blank lines), what is accepted and
    // what is refused. The localhost entry carries its space unencoded and ends the same as the
    // encoded one. The last lines end in a bare newline instead of CRLF.
    const auto all = shell::paths_of_uri_list("# a comment\r\n" + d.three() + "file://localhost" + d.jar_a.string() +
                                              "\r\nhttps://example.com/mod.jar\r\nfile://otherhost/x.jar\r\n" +
                                              file_uri(d.dir.path() / "gone.jar") + "\n\n");
    // The first jar is named twice, once with an empty host and once with localhost, and stays in
    // twice: duplicates are kept, in list order.
    EXPECT_EQ(all.paths, (std::vector<std::string>{d.jar_a.string(), d.jar_b.string(), d.folder.string(),
                                                    d.jar_a.string()}));
    ASSERT_EQ(all.refused.size(), 3u);
    EXPECT_EQ(all.refused[0], "https://example.com/mod.jar: not a local file");
    EXPECT_EQ(all.refused[1], "file://otherhost/x.jar: a file of another machine");
    EXPECT_EQ(all.refused[2], file_uri(d.dir.path() / "gone.jar") + ": No such file or directory");
    if (::geteuid() != 0) {  // root reads any file
        const auto locked = shell::paths_of_uri_list(file_uri(d.locked));
        EXPECT_TRUE(locked.paths.empty());
        EXPECT_EQ(locked.refused, std::vector<std::string>{file_uri(d.locked) + ": Permission denied"});
    }
    EXPECT_TRUE(shell::paths_of_uri_list("").paths.empty());
}

TEST(FileDrop, ADropOfTwoJarsAndAFolder) {
    Drops d;
    // The toolkit's order: motions (the first asks for the data), the data, a leave right
    // before the drop, the drop asking for the data again, the drop's data.
    EXPECT_TRUE(d.tracker.motion());
    // A motion returns true only when the caller should ask for the data. Here that request is
    // already open, and further down the data has already come.
    EXPECT_FALSE(d.tracker.motion());
    EXPECT_EQ(d.tracker.data(d.three()), Outcome::NotTheDrop);
    EXPECT_FALSE(d.tracker.motion());
    // The leave only becomes pending here. The drop that follows before the next idle cancels it,
    // so no "drag-leave" may show up among the events.
    d.tracker.leave();
    EXPECT_TRUE(d.tracker.drop());
    EXPECT_EQ(d.tracker.data(d.three()), Outcome::DropTaken);
    d.tracker.idle();  // the loop's next turn: the leave before the drop is gone
    const std::vector<std::string> three = {d.jar_a.string(), d.jar_b.string(), d.folder.string()};
    ASSERT_EQ(d.names(), (std::vector<std::string>{"drag-enter", "drag-drop"}));
    EXPECT_EQ(d.events[0].second, Json({{"paths", three}}));
    EXPECT_EQ(d.events[1].second, Json({{"paths", three}}));
    EXPECT_FALSE(d.tracker.inside());
}

// Each case feeds its steps to a fresh tracker and compares only the names of the events. The
// lists point to files of the outer fixture, which lives through the whole loop, so they stay
// readable while each case uses its own Drops.
TEST(FileDrop, EventOrderTable) {
    Drops d;
    struct Case {
        const char* name;
        std::function<void(Drops&)> steps;
        std::vector<std::string> events;
    };
    const std::string jars = file_uri(d.jar_a) + "\r\n" + file_uri(d.jar_b);
    const std::vector<Case> cases = {
        {"passing over and out", [&](Drops& x) {
             x.tracker.motion();
             x.tracker.data(jars);
             x.tracker.leave();
             // With no drop in between, the loop's next turn makes the pending leave real and
             // sends "drag-leave".
             x.tracker.idle();
         },
         {"drag-enter", "drag-leave"}},
        {"in, out, in again and dropped", [&](Drops& x) {
             x.tracker.motion();
             x.tracker.data(jars);
             x.tracker.leave();
             x.tracker.idle();
             // Once the leave has been reported the drag counts as new, so its first motion asks
             // for the data again.
             EXPECT_TRUE(x.tracker.motion());
             x.tracker.data(jars);
             x.tracker.leave();
             x.tracker.drop();
             x.tracker.data(jars);
         },
         {"drag-enter", "drag-leave", "drag-enter", "drag-drop"}},
        {"dropped before the first data came", [&](Drops& x) {
             // No data has come yet, so nothing has been sent to the page. The single answer after
             // the drop then has to yield both "drag-enter" and "drag-drop".
             x.tracker.motion();
             x.tracker.leave();
             x.tracker.drop();
             EXPECT_EQ(x.tracker.data(jars), Outcome::DropTaken);  // the first answer serves the drop
             EXPECT_EQ(x.tracker.data(jars), Outcome::NotTheDrop);  // the second is late
             x.tracker.idle();
         },
         {"drag-enter", "drag-drop"}},
        {"the data of a drag already gone is ignored", [&](Drops& x) {
             x.tracker.motion();
             x.tracker.leave();
             x.tracker.idle();
             // The page never heard of an enter, so it gets no leave, and the late data must not
             // bring the drag back.
             x.tracker.data(jars);
         },
         {}},
        {"a drop of web links only: nothing to take, the page hears the drag is over", [&](Drops& x) {
             x.tracker.motion();
             // The enter is sent even though no entry is local. That is why the refused drop must
             // end in "drag-leave": otherwise the page would go on showing a drag.
             x.tracker.data("https://example.com/a.jar\r\n");
             x.tracker.leave();
             x.tracker.drop();
             EXPECT_EQ(x.tracker.data("https://example.com/a.jar\r\n"), Outcome::DropRefused);
         },
         {"drag-enter", "drag-leave"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drops x;
        c.steps(x);
        EXPECT_EQ(x.names(), c.events);
        // Holds for every case, also those that end at the drop's data without another idle.
        EXPECT_FALSE(x.tracker.inside());
    }
}

// A mixed list is still taken as a drop: the local jar reaches the page and the web link goes to
// the log with its reason.
TEST(FileDrop, RefusedEntriesAreLeftOutOfTheDrop) {
    Drops d;
    auto log = fs_fixture::LogCapture::install();
    d.tracker.motion();
    d.tracker.drop();
    EXPECT_EQ(d.tracker.data(file_uri(d.jar_a) + "\r\nhttps://example.com/x.jar\r\n"), Outcome::DropTaken);
    ASSERT_EQ(d.names(), (std::vector<std::string>{"drag-enter", "drag-drop"}));
    EXPECT_EQ(d.events[1].second, Json({{"paths", {d.jar_a.string()}}}));
    // Enter and drop both come from the one answer above, and the refused link is logged a single
    // time.
    EXPECT_EQ(log->matching("Files dragged onto main left out: https://example.com/x.jar: not a local file").size(), 1u);
    // The logger is shared by the whole process, so the capture is taken out before the next test
    // runs.
    tandel_logging::set_logger(nullptr);
}

}  // namespace
