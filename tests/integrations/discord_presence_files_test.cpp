// The presence files shared with the game client: which client file is read, which are
// deleted or kept, and the exact "launcher.json".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "state/processes/discord_state.hpp"
#include "state/state_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = state::presence_files;
using state::DiscordState;
using state_test::read_file;
using state_test::write_file;

constexpr std::uint64_t kNow = 1'700'000'000'000;

std::string client(nlohmann::json timestamp, std::string details) {
    nlohmann::json j = {{"details", std::move(details)}, {"state", "s"}};
    if (!timestamp.is_null()) j["timestamp"] = timestamp;
    return j.dump();
}

TEST(PresenceFiles, WhichClientFileIsRead) {
    struct File {
        std::string name;
        std::string content;
        bool kept;  // still there after the read
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        std::optional<std::string> details;  // of the file read, none when none is
    };
    const std::vector<Case> cases = {
        {"1000 vs 2000 ms old: the newer",
         {{"client.a.json", client(kNow - 2000, "older"), true}, {"client.b.json", client(kNow - 1000, "newer"), true}},
         "newer"},
        {"31 s old is deleted", {{"client.a.json", client(kNow - 31'000, "stale"), false}}, std::nullopt},
        {"exactly 30 s old is used", {{"client.a.json", client(kNow - 30'000, "edge"), true}}, "edge"},
        {"a timestamp in the future is fresh", {{"client.a.json", client(kNow + 90'000, "future"), true}}, "future"},
        {"no timestamp: ignored and kept", {{"client.a.json", client(nullptr, "none"), true}}, std::nullopt},
        {"negative timestamp: ignored and kept", {{"client.a.json", client(-5, "neg"), true}}, std::nullopt},
        {"fractional timestamp: ignored and kept", {{"client.a.json", client(1.5, "frac"), true}}, std::nullopt},
        {"text timestamp: ignored and kept", {{"client.a.json", client("1700000000000", "text"), true}}, std::nullopt},
        {"half-written file: skipped and kept", {{"client.a.json", "{\"timestamp\": 17", true}}, std::nullopt},
        {"other names are never read",
         {{"client.lock", client(kNow, "lock"), true}, {"launcher.json", client(kNow, "ours"), true},
          {"Client.a.json", client(kNow, "case"), true}, {"client.a.txt", client(kNow, "txt"), true}},
         std::nullopt},
        {"a stale file beside a fresh one",
         {{"client.a.json", client(kNow - 40'000, "stale"), false}, {"client.b.json", client(kNow - 10, "fresh"), true}},
         "fresh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_test::TempDir dir;
        for (const auto& f : c.files) write_file(dir / f.name, f.content);
        const auto got = pf::read_active_client_state(dir.path(), kNow);
        if (c.details) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ((*got)["details"], *c.details);
        } else {
            EXPECT_FALSE(got.has_value());
        }
        for (const auto& f : c.files) EXPECT_EQ(fs::exists(dir / f.name), f.kept) << f.name;
    }
}

TEST(PresenceFiles, NoFolderGivesNoneAndTheNextWriteCreatesIt) {
    state_test::TempDir root;
    const fs::path dir = root / "meta" / "discord";
    EXPECT_FALSE(pf::read_active_client_state(dir, kNow).has_value());
    pf::remove_client_files(dir);
    pf::write_launcher_state_file(dir, DiscordState::idle(), kNow);
    EXPECT_TRUE(fs::exists(dir / "launcher.json"));
}

TEST(PresenceFiles, ClientTextsAreTrimmed) {
    const auto v = nlohmann::json::parse(R"({"timestamp": 1, "details": "  Playing  "})");
    EXPECT_EQ(pf::client_texts(v), (state::ClientTexts{"Playing", ""}));
    const auto w = nlohmann::json::parse("{\"details\": \"\\u3000\\tSkyblock\\u00a0\\n\", \"state\": 5}");
    EXPECT_EQ(pf::client_texts(w), (state::ClientTexts{"Skyblock", ""}));
}

TEST(PresenceFiles, LauncherFileHasItsKeysSorted) {
    struct Case {
        DiscordState state;
        std::string text;
    };
    const Case cases[] = {
        {DiscordState::in_game("Survival", "1.21.1"),
         R"({"details":"Survival 1.21.1","source":"launcher","state":"Im Spiel","timestamp":1700000000000})"},
        {DiscordState::idle(), R"({"details":null,"source":"launcher","state":"Im Launcher","timestamp":1700000000000})"},
        {DiscordState::custom("Im Menü"), R"({"details":null,"source":"launcher","state":"Im Menü","timestamp":1700000000000})"},
    };
    state_test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.debug());
        pf::write_launcher_state_file(dir.path(), c.state, kNow);
        EXPECT_EQ(read_file(dir / "launcher.json"), c.text);
    }
    EXPECT_EQ(pf::unix_millis(std::chrono::system_clock::time_point(std::chrono::milliseconds(-5))), 0u);
}

TEST(PresenceFiles, AGameStopRemovesEveryClientFileButNotOurs) {
    state_test::TempDir dir;
    for (const char* name : {"client.lock", "client.a.json", "client.", "launcher.json", "other.json"})
        write_file(dir / name, "{}");
    pf::remove_client_files(dir.path());
    for (const char* name : {"client.lock", "client.a.json", "client."}) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : {"launcher.json", "other.json"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// Whatever takes a client file's name, the reader passes over it at once and reads the valid
// client file beside it: a FIFO (no game client writes one; opening it would wait for a
// writer), a folder, a link to a FIFO, and a link to a valid client file outside the folder (a
// client file is a file of the folder itself: a link is never read through, nor deleted when
// stale). The writer of "launcher.json" passes over a FIFO by that name as well, and a game's
// exit takes each client entry away as itself. The reader runs in a thread whose bound only
// makes a wait fail the test rather than hang it.
TEST(PresenceFiles, NothingByAClientFilesNameMakesTheReaderWait) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir, const fs::path& elsewhere)> put;  // as "client.z.json"
    };
    const auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at; };
    const std::vector<Case> cases = {
        {"a FIFO", [&](const fs::path& dir, const fs::path&) { fifo(dir / "client.z.json"); }},
        {"a folder", [](const fs::path& dir, const fs::path&) { fs::create_directory(dir / "client.z.json"); }},
        {"a link to a FIFO",
         [&](const fs::path& dir, const fs::path& elsewhere) {
             fifo(elsewhere / "pipe");
             fs::create_symlink(elsewhere / "pipe", dir / "client.z.json");
         }},
        {"a link to a newer valid client file",
         [](const fs::path& dir, const fs::path& elsewhere) {
             write_file(elsewhere / "client.z.json", client(kNow - 10, "through a link"));
             fs::create_symlink(elsewhere / "client.z.json", dir / "client.z.json");
         }},
        {"a link to a stale client file",
         [](const fs::path& dir, const fs::path& elsewhere) {
             write_file(elsewhere / "client.z.json", client(kNow - 60'000, "stale through a link"));
             fs::create_symlink(elsewhere / "client.z.json", dir / "client.z.json");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_test::TempDir dir, elsewhere;
        write_file(dir / "client.a.json", client(kNow - 1000, "valid"));
        fifo(dir / "launcher.json");
        c.put(dir.path(), elsewhere.path());
        const fs::path put = dir / "client.z.json";
        const auto before = fs::symlink_status(put).type();

        std::promise<std::optional<nlohmann::json>> read;
        auto got = read.get_future();
        std::thread reader([&] {
            auto value = pf::read_active_client_state(dir.path(), kNow);
            pf::write_launcher_state_file(dir.path(), DiscordState::idle(), kNow);
            read.set_value(std::move(value));
        });
        std::vector<int> held;
        if (got.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the reader or the writer waits on a FIFO";
            // The test fails; it must also end. A writer that comes and goes gives a waiting
            // reader its end of file; a reader held open lets a waiting writer write.
            while (got.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
                for (const fs::path& p : {put, dir / "launcher.json", elsewhere / "pipe"}) {
                    if (const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
                    if (const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK); fd >= 0) held.push_back(fd);
                }
        }
        reader.join();
        for (const int fd : held) ::close(fd);
        const auto value = got.get();
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ((*value)["details"], "valid");
        EXPECT_EQ(fs::symlink_status(put).type(), before) << "left as it was";
        EXPECT_EQ(fs::symlink_status(dir / "launcher.json").type(), fs::file_type::fifo);

        // A game's exit takes each client entry away as itself: the link, not what it leads to.
        pf::remove_client_files(dir.path());
        EXPECT_FALSE(fs::exists(dir / "client.a.json"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(put)));
        EXPECT_EQ(fs::symlink_status(dir / "launcher.json").type(), fs::file_type::fifo);
        for (const auto& entry : fs::directory_iterator(elsewhere.path()))
            EXPECT_TRUE(fs::exists(fs::symlink_status(entry.path()))) << entry.path();
    }
}

}  // namespace
