#include <dirent.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fakes/peak_memory.hpp"
#include "fakes/world_fixture.hpp"
#include "state/state_test_support.hpp"
#include "fs_fixture.hpp"
#include "utils/mc_records.hpp"

namespace {

namespace fs = std::filesystem;
namespace nbt = utils::nbt;
namespace wf = world_fixture;
using utils::mc_utils::WorldInfo;
using namespace std::string_literals;

const base::Uuid kProfile = base::Uuid::new_v4();

std::vector<WorldInfo> list(const fs::path& saves) {
    auto r = utils::mc_utils::list_worlds(saves, "Test", kProfile);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<WorldInfo>{};
}

std::vector<std::string> names(const std::vector<WorldInfo>& worlds) {
    std::vector<std::string> out;
    for (const auto& w : worlds) out.push_back(w.folder_name);
    return out;
}

// The entries of a folder in the order the file system lists them.
std::vector<std::string> directory_order(const fs::path& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
    ::closedir(d);
    return out;
}

TEST(WorldList, OrdersByLastPlayedNewestFirstAndKeepsDirectoryOrderOtherwise) {
    fs_fixture::TempDir tmp;
    const fs::path saves = tmp / "saves";
    for (const char* n : {"w1", "w2", "w3", "w4", "w5"}) fs::create_directories(saves / n);
    // Values by directory order: absent, 5, 9, absent, 5.
    const auto order = directory_order(saves);
    ASSERT_EQ(order.size(), 5u);
    const std::optional<std::int64_t> played[] = {std::nullopt, 5, 9, std::nullopt, 5};
    for (std::size_t i = 0; i < order.size(); ++i) {
        nbt::Compound data;
        data.entries.emplace_back("LevelName", wf::str(order[i]));
        if (played[i]) data.entries.emplace_back("LastPlayed", wf::long_(*played[i]));
        wf::write_world(saves / order[i], nbt::Value{data});
    }
    EXPECT_EQ(names(list(saves)), (std::vector<std::string>{order[2], order[1], order[4], order[0], order[3]}));
}

TEST(WorldList, LeavesOutHiddenFoldersFoldersWithoutHeaderAndPlainFiles) {
    fs_fixture::TempDir tmp;
    const fs::path saves = tmp / "saves";
    wf::write_world(saves / ".backup", wf::compound({{"LevelName", wf::str("hidden")}}));
    fs::create_directories(saves / "no header" / "region");
    fs::create_directories(saves / "dir header" / "level.dat");
    wf::write_bytes(saves / "level.dat", wf::gzipped(wf::raw_bytes(wf::compound({{"Data", wf::compound({})}}))));
    wf::write_world(saves / "Real", wf::compound({{"LevelName", wf::str("Real one")}}));
    const auto worlds = list(saves);
    ASSERT_EQ(names(worlds), std::vector<std::string>{"Real"});
    EXPECT_EQ(worlds[0].display_name, "Real one");

    EXPECT_TRUE(list(tmp / "missing").empty());
    wf::write_bytes(tmp / "file-saves", "x");
    EXPECT_TRUE(list(tmp / "file-saves").empty());
}

// Every level.dat field of the answer.
std::string level_fields(const WorldInfo& w) {
    auto s = [](const auto& o) { return o ? fmt::format("{}", *o) : std::string("null"); };
    return fmt::format("name={} played={} mode={} difficulty={} locked={} hardcore={} version={}", s(w.display_name),
                       s(w.last_played), s(w.game_mode),
                       w.difficulty ? std::to_string(*w.difficulty) : "null", s(w.difficulty_locked),
                       s(w.is_hardcore), s(w.version_name));
}

TEST(WorldList, ReadsTheHeaderFieldByField) {
    const std::string all_null = "name=null played=null mode=null difficulty=null locked=null hardcore=null version=null";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> write;
        std::string expected;
    };
    const Case cases[] = {
        {"full header",
         [](const fs::path& d) {
             wf::write_world(d, wf::compound({{"LevelName", wf::str("My World")}, {"LastPlayed", wf::long_(1700000000000)},
                                              {"GameType", wf::int_(1)}, {"Difficulty", wf::byte(-1)},
                                              {"DifficultyLocked", wf::byte(1)}, {"hardcore", wf::byte(0)},
                                              {"Version", wf::compound({{"Name", wf::str("1.20.4")}, {"Id", wf::int_(3700)}})},
                                              {"Player", wf::compound({{"Health", nbt::Value{20.0f}}})}}));
         },
         "name=My World played=1700000000000 mode=1 difficulty=-1 locked=true hardcore=false version=1.20.4"},
        {"hardcore 2 and locked 2 read as false",
         [](const fs::path& d) { wf::write_world(d, wf::compound({{"hardcore", wf::byte(2)}, {"DifficultyLocked", wf::byte(2)}})); },
         "name=null played=null mode=null difficulty=null locked=false hardcore=false version=null"},
        {"hardcore -1 makes the header unreadable",
         [](const fs::path& d) { wf::write_world(d, wf::compound({{"LevelName", wf::str("x")}, {"hardcore", wf::byte(-1)}})); },
         all_null},
        {"LastPlayed stored as an int",
         [](const fs::path& d) { wf::write_world(d, wf::compound({{"LastPlayed", wf::int_(42)}})); },
         "name=null played=42 mode=null difficulty=null locked=null hardcore=null version=null"},
        {"Version without Name",
         [](const fs::path& d) { wf::write_world(d, wf::compound({{"LevelName", wf::str("v")}, {"Version", wf::compound({})}})); },
         "name=v played=null mode=null difficulty=null locked=null hardcore=null version=null"},
        {"a named field given twice",
         [](const fs::path& d) { wf::write_world(d, wf::compound({{"LevelName", wf::str("a")}, {"LevelName", wf::str("b")}})); },
         all_null},
        {"a string where a number belongs",
         [](const fs::path& d) { wf::write_world(d, wf::compound({{"LevelName", wf::str("a")}, {"GameType", wf::str("1")}})); },
         all_null},
        {"uncompressed header",
         [](const fs::path& d) { wf::write_world(d, wf::compound({{"LevelName", wf::str("plain")}}), true); }, all_null},
        {"root without Data",
         [](const fs::path& d) { wf::write_bytes(d / "level.dat", wf::gzipped(wf::raw_bytes(wf::compound({{"Other", wf::int_(1)}})))); },
         all_null},
        {"damaged gzip", [](const fs::path& d) { wf::write_bytes(d / "level.dat", "\x1F\x8B\x08\x00garbage"s); }, all_null},
    };
    for (const auto& c : cases) {
        fs_fixture::TempDir tmp;
        c.write(tmp / "saves" / "World");
        const auto worlds = list(tmp / "saves");
        ASSERT_EQ(worlds.size(), 1u) << c.what;
        EXPECT_EQ(level_fields(worlds[0]), c.expected) << c.what;
        EXPECT_EQ(worlds[0].folder_name, "World");
    }
}

TEST(WorldList, ReportsTheIconOnlyWhenItIsAFile) {
    fs_fixture::TempDir tmp;
    wf::write_world(tmp / "saves" / "A", wf::compound({{"LastPlayed", wf::long_(2)}}));
    wf::write_bytes(tmp / "saves" / "A" / "icon.png", "png");
    wf::write_world(tmp / "saves" / "B", wf::compound({{"LastPlayed", wf::long_(1)}}));
    fs::create_directories(tmp / "saves" / "B" / "icon.png");
    const auto worlds = list(tmp / "saves");
    ASSERT_EQ(worlds.size(), 2u);
    EXPECT_EQ(worlds[0].icon_path, (tmp / "saves" / "A" / "icon.png").string());
    EXPECT_EQ(worlds[1].icon_path, std::nullopt);
    EXPECT_EQ(jr::to_text(worlds[1]),
              R"({"folder_name":"B","display_name":null,"last_played":1,"icon_path":null,"game_mode":null,)"
              R"("difficulty":null,"difficulty_locked":null,"is_hardcore":null,"version_name":null})");
}

TEST(WorldList, AHeaderThatUnpacksPast64MiBListsTheWorldWithNulls) {
    fs_fixture::TempDir tmp;
    // A valid document whose byte array makes it unpack to 65 MiB.
    nbt::Compound data;
    data.entries.emplace_back("LevelName", wf::str("bomb"));
    data.entries.emplace_back("Padding", nbt::Value{std::vector<std::int8_t>(65u << 20, 0)});
    wf::write_world(tmp / "saves" / "Bomb", nbt::Value{std::move(data)});
    EXPECT_LT(fs::file_size(tmp / "saves" / "Bomb" / "level.dat"), 1u << 20);
    const auto worlds = list(tmp / "saves");
    ASSERT_EQ(worlds.size(), 1u);
    EXPECT_EQ(worlds[0].display_name, std::nullopt);
}

// A raw NBT document by hand: a root compound holding `body`, each piece named as given.
std::string records_be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string records_named(std::uint8_t type, const std::string& name) {
    return std::string(1, static_cast<char>(type)) + static_cast<char>(name.size() >> 8) +
           static_cast<char>(name.size() & 0xFF) + name;
}
std::string records_root(const std::string& body) { return records_named(10, "") + body + std::string(1, '\0'); }

TEST(WorldList, AHeaderOfMillionsOfEmptyListsIsListedOrRefusedWithAClearError) {
    struct Case {
        const char* name;
        std::uint32_t lists;                      // empty lists in one list inside "Data"
        std::optional<std::string> display_name;  // listed with its name, or with nulls
        const char* warning;                      // the refusal's text, when refused
    };
    const Case cases[] = {
        // 40 KB of gzip, 17 MB unpacked: past what a level.dat may unpack to.
        {"3.4 million lists", 3'400'000, std::nullopt, "level.dat unpacks to more than 16 MiB"},
        // Just under it: read, the list kept to its first elements.
        {"3.2 million lists", 3'200'000, "Lists", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs_fixture::TempDir tmp;
        std::string lists = records_named(9, "Junk") + std::string(1, 9) + records_be32(c.lists);
        for (std::uint32_t i = 0; i < c.lists; ++i) lists += std::string("\0\0\0\0\0", 5);
        const std::string data = records_named(10, "Data") + records_named(8, "LevelName") + std::string("\0\5Lists", 7) + lists + std::string(1, '\0');
        const std::string file = wf::gzipped(records_root(data));
        EXPECT_LT(file.size(), 64u * 1024);
        wf::write_bytes(tmp / "saves" / "W" / "level.dat", file);
        state_test::ScopedCapture log;
        const peak_memory::Growth growth;
        const auto worlds = list(tmp / "saves");
        EXPECT_LT(growth.kib(), 96 * 1024);
        ASSERT_EQ(worlds.size(), 1u);
        EXPECT_EQ(worlds[0].display_name, c.display_name);
        const auto warnings = log->messages(tandel_logging::Level::Warn);
        if (c.warning) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

TEST(WorldList, AHeaderLargerThanTheGameWritesIsRefusedUnread) {
    fs_fixture::TempDir tmp;
    std::string big(5u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    wf::write_bytes(tmp / "saves" / "W" / "level.dat", big);
    state_test::ScopedCapture log;
    const auto worlds = list(tmp / "saves");
    ASSERT_EQ(worlds.size(), 1u);
    EXPECT_EQ(worlds[0].display_name, std::nullopt);
    EXPECT_TRUE(log->has("level.dat is larger than 4 MiB"));
}

TEST(WorldList, AFolderOfMoreWorldsThanTheCapListsTheNewest) {
    fs_fixture::TempDir tmp;
    const fs::path saves = tmp / "saves";
    const std::size_t count = utils::mc_utils::kMaxListedWorlds + 2;
    const auto now = fs::file_time_type::clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = fmt::format("w{:04}", i);
        nbt::Compound data;
        data.entries.emplace_back("LevelName", wf::str(name));
        wf::write_world(saves / name, nbt::Value{data});
        // w0000 and w0001 changed longest ago.
        fs::last_write_time(saves / name / "level.dat", now - std::chrono::hours(count - i));
    }
    state_test::ScopedCapture log;
    const auto worlds = list(saves);
    ASSERT_EQ(worlds.size(), utils::mc_utils::kMaxListedWorlds);
    for (const auto& w : worlds) EXPECT_TRUE(w.folder_name != "w0000" && w.folder_name != "w0001") << w.folder_name;
    EXPECT_EQ(log->count(fmt::format("holds {} worlds", count)), 1);
}

// ---- servers.dat ----

Result<std::vector<utils::mc_utils::ServerInfo>> servers(const fs::path& instance) {
    return utils::mc_utils::read_servers(instance, "Test", kProfile);
}

TEST(ServerList, ReadsRawAndGzippedFilesInFileOrder) {
    fs_fixture::TempDir tmp;
    EXPECT_TRUE(servers(tmp.path()).value().empty());  // no file

    wf::write_bytes(tmp / "servers.dat", wf::raw_bytes(wf::compound({{"servers", wf::list(nbt::TagType::End, {})}})));
    EXPECT_TRUE(servers(tmp.path()).value().empty());

    nbt::Compound full;
    full.entries = {{"name", wf::str("Hub")}, {"ip", wf::str("hub.test:25570")}, {"icon", wf::str("iVBOR")},
                    {"acceptTextures", wf::byte(1)}, {"previewsChat", wf::byte(0)}, {"hidden", wf::byte(1)}};
    wf::write_bytes(tmp / "servers.dat",
                    wf::gzipped(wf::raw_bytes(wf::compound(
                        {{"servers", wf::list(nbt::TagType::Compound,
                                              {nbt::Value{full}, wf::server("Two", "two.test"), wf::server(std::nullopt, "[::1]:25566")})}}))));
    const auto r = servers(tmp.path());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(jr::to_text(*r),
              R"([{"name":"Hub","address":"hub.test:25570","icon_base64":"iVBOR","accepts_textures":1,"previews_chat":0},)"
              R"({"name":"Two","address":"two.test","icon_base64":null,"accepts_textures":null,"previews_chat":null},)"
              R"({"name":null,"address":"[::1]:25566","icon_base64":null,"accepts_textures":null,"previews_chat":null}])");
}

TEST(ServerList, MillionsOfEmptyEntriesAnswerTheCapWithOneWarning) {
    fs_fixture::TempDir tmp;
    // A list of 5,000,000 empty compounds: 4.9 KB of gzip.
    const std::string list = records_named(9, "servers") + std::string(1, 10) + records_be32(5'000'000) + std::string(5'000'000, '\0');
    const std::string file = wf::gzipped(records_root(list));
    EXPECT_LT(file.size(), 8u * 1024);
    wf::write_bytes(tmp / "servers.dat", file);
    state_test::ScopedCapture log;
    const peak_memory::Growth growth;
    const auto r = servers(tmp.path());
    EXPECT_LT(growth.kib(), 64 * 1024);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->size(), utils::mc_utils::kMaxRecordListItems);
    const auto warnings = log->messages(tandel_logging::Level::Warn);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& w) { return w.find("lists 5000000 servers; only the first 1000") != std::string::npos; }),
              1);
}

TEST(ServerList, AFileBeyondTheRecordLimitsIsAClearNbtError) {
    fs_fixture::TempDir tmp;
    // 17 MB of one list's zero-filled strings: beyond what a server list may unpack to.
    const std::string list = records_named(9, "servers") + std::string(1, 8) + records_be32(8'500'000) + std::string(17'000'000, '\0');
    wf::write_bytes(tmp / "servers.dat", wf::gzipped(records_root(list)));
    auto r = servers(tmp.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Nbt);
    EXPECT_NE(r.error().message().find("servers.dat unpacks to more than 16 MiB"), std::string::npos) << r.error().message();

    wf::write_bytes(tmp / "servers.dat", std::string(5u << 20, 'x'));
    r = servers(tmp.path());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("servers.dat is larger than 4 MiB"), std::string::npos) << r.error().message();
}

TEST(ServerList, UnreadableContentIsAnNbtErrorWithTheRawAttemptsText) {
    fs_fixture::TempDir tmp;
    wf::write_bytes(tmp / "servers.dat", "\x0A\x00\x00\x63random bytes follow"s);
    auto r = servers(tmp.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Nbt);
    EXPECT_EQ(r.error().message(), "NBT parsing error: invalid tag type 99 at offset 3");

    wf::write_bytes(tmp / "servers.dat", wf::raw_bytes(wf::compound({{"other", wf::int_(1)}})));
    EXPECT_EQ(servers(tmp.path()).error().message(), "NBT parsing error: missing field `servers`");

    wf::write_bytes(tmp / "servers.dat",
                    wf::raw_bytes(wf::compound({{"servers", wf::list(nbt::TagType::Compound,
                                                                      {wf::compound({{"acceptTextures", wf::byte(-1)}})})}})));
    EXPECT_EQ(servers(tmp.path()).error().kind(), ErrorKind::Nbt);
}

}  // namespace
