// The bounds of a pack's archive in the three imports (a Modrinth ".mrpack", a CurseForge
// ".zip", an own ".tandelpack"): declared sizes that wrap around when added, archives of too
// many entries, and the one central-directory read of an extraction.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "commands/curseforge_modpack.hpp"
#include "commands/pack_import.hpp"
#include "commands/pack_world.hpp"
#include "fakes/peak_memory.hpp"
#include "fakes/zip_bytes.hpp"
#include "integrations/mrpack.hpp"
#include "utils/pack_extract.hpp"

namespace {
namespace pack_limits {

namespace fs = std::filesystem;
namespace pi = commands::pack_import;
using namespace pack_world;

// The three kinds of pack: the file name's extension and the descriptor each needs.
struct Kind {
    const char* extension;
    zip_bytes::Entry descriptor;
};

std::vector<Kind> kinds() {
    const Json mrpack_index = {{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1"}, {"name", "P"},
                               {"files", Json::array()}, {"dependencies", {{"minecraft", "1.20.1"}}}};
    const Json manifest = {{"minecraft", {{"version", "1.20.1"}, {"modLoaders", Json::array()}}},
                           {"manifestType", "minecraftModpack"}, {"manifestVersion", 1}, {"name", "P"},
                           {"files", Json::array()}, {"overrides", "overrides"}};
    const Json profile = {{"name", "P"}, {"path", "p"}, {"game_version", "1.20.1"}, {"loader", "vanilla"}};
    return {{"mrpack", zip_bytes::stored("modrinth.index.json", mrpack_index.dump())},
            {"zip", zip_bytes::stored("manifest.json", manifest.dump())},
            {"tandelpack", zip_bytes::stored("profile.json", profile.dump())}};
}

// The regular files below a folder.
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path().string());
    return out;
}

TEST(PackLimits, SizesThatWrapWhenAddedAreRefusedBeforeWriting) {
    // Two entries of a real GiB of zeros each, each declaring 2^63 bytes: added with
    // wrap-around they would declare nothing at all.
    const auto gib = zip_bytes::zeros_deflated(1024);
    const auto entry = [&](std::string name) {
        zip_bytes::Entry e{std::move(name), gib.data, 8, gib.crc, std::uint64_t{1} << 63, true};
        return e;
    };
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.extension);
        LauncherWorld w;
        const std::string zip = zip_bytes::archive({kind.descriptor, entry("overrides/a.bin"), entry("overrides/b.bin")});
        EXPECT_LT(zip.size(), 4u << 20);
        const fs::path pack = w.write_pack(std::string("p.") + kind.extension, zip);
        const InjectedSpace space("/", 10u << 20);
        auto r = pi::import_profile(pack, std::nullopt, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::InsufficientDiskSpace) << r.error().message();
        EXPECT_TRUE(files_below(w.profiles()).empty());
    }
}

// An archive of `count` entries: the kind's descriptor, then empty files under `root`.
std::string many_entries(const Kind& kind, std::size_t count, const std::string& root) {
    std::vector<zip_bytes::Entry> entries{kind.descriptor};
    entries.reserve(count);
    while (entries.size() < count) entries.push_back(zip_bytes::stored(fmt::format("{}f{:06}", root, entries.size()), ""));
    return zip_bytes::archive(entries);
}

TEST(PackLimits, APackOfTooManyEntriesIsRefusedBeforeAnyWrite) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.extension);
        LauncherWorld w;
        const fs::path pack = w.write_pack(std::string("many.") + kind.extension, many_entries(kind, 200'000, "overrides/"));
        state_test::ScopedCapture log;
        const peak_memory::Growth growth;
        auto r = pi::import_profile(pack, std::nullopt, {});
        EXPECT_LT(growth.kib(), 64 * 1024);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("The archive holds 200000 entries, more than the 100000 a pack may hold"),
                  std::string::npos)
            << r.error().message();
        EXPECT_TRUE(files_below(w.profiles()).empty());
        EXPECT_TRUE(w.profiles_list().empty());
    }
}

TEST(PackLimits, APackJustUnderTheLimitIsExtractedWithOneDirectoryRead) {
    const Kind mrpack = kinds()[0];
    LauncherWorld w;
    // 99,990 entries of another root, and nine overrides.
    std::vector<zip_bytes::Entry> entries{mrpack.descriptor};
    for (std::size_t i = 0; entries.size() < utils::pack_extract::kMaxPackEntries - 10; ++i)
        entries.push_back(zip_bytes::stored(fmt::format("server-overrides/f{:06}", i), ""));
    for (int i = 0; i < 9; ++i) entries.push_back(zip_bytes::stored(fmt::format("overrides/config/c{}.txt", i), "c"));
    const fs::path pack = w.write_pack("under.mrpack", zip_bytes::archive(entries));
    const fs::path game = w.launcher.root() / "extracted";

    state_test::ScopedCapture log;
    const std::uint64_t before = utils::pack_extract::directory_reads();
    auto r = integrations::mrpack::extract_mrpack_overrides(pack, game, {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(utils::pack_extract::directory_reads() - before, 1u);
    EXPECT_EQ(files_below(game).size(), 9u);
    // One summary at info level, the entries at debug level.
    EXPECT_EQ(count_lines(log->messages(Level::Info), "Queued 9 override files"), 1u);
    EXPECT_EQ(count_lines(log->messages(Level::Info), "overrides/config/c"), 0u);
    EXPECT_EQ(count_lines(log->messages(Level::Trace), "Queueing override file: 'overrides/config/c"), 9u);

    // The CurseForge extraction the same.
    fs::remove_all(game);
    const std::uint64_t again = utils::pack_extract::directory_reads();
    ASSERT_TRUE(commands::curseforge_modpack::extract_overrides_into(pack, "overrides", game, "P", std::nullopt, 0, 1));
    EXPECT_EQ(utils::pack_extract::directory_reads() - again, 1u);
    EXPECT_EQ(files_below(game).size(), 9u);
}

TEST(PackLimits, LinkEntriesAreSkippedWithOneWarningInEveryKind) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.extension);
        LauncherWorld w;
        auto link = zip_bytes::stored("overrides/config/link.txt", "/etc/hostname");
        link.link = true;
        const fs::path pack = w.write_pack(std::string("l.") + kind.extension,
                                           zip_bytes::archive({kind.descriptor, link, zip_bytes::stored("overrides/config/a.txt", "a")}));
        state_test::ScopedCapture log;
        auto r = pi::import_profile(pack, std::nullopt, {});
        ASSERT_TRUE(r) << r.error().message();
        const auto files = files_below(w.profiles());
        EXPECT_EQ(count_lines(files, "a.txt"), 1u);
        EXPECT_EQ(count_lines(files, "link.txt"), 0u);
        EXPECT_EQ(count_lines(log->messages(Level::Warn), "Skipping symbolic link entry in pack: overrides/config/link.txt"), 1u);
    }
}

// A pack of 99,000 entries at the default level (debug) adds a few lines to the log, not one or
// two per entry, whether its entries are written, are links or have names that are not UTF-8.
TEST(PackLimits, APackOf99000EntriesAddsAFewLinesToTheLog) {
    struct Case {
        const char* what;
        Kind kind;
        std::function<zip_bytes::Entry(std::size_t)> entry;
    };
    const std::vector<Case> cases = {
        {"files", kinds()[0], [](std::size_t i) { return zip_bytes::stored(fmt::format("overrides/d{:03}/f{:06}", i % 100, i), ""); }},
        {"links", kinds()[1],
         [](std::size_t i) {
             auto e = zip_bytes::stored(fmt::format("overrides/l{:06}", i), "/etc/hostname");
             e.link = true;
             return e;
         }},
        {"names not UTF-8", kinds()[2],
         [](std::size_t i) {
             auto e = zip_bytes::stored(fmt::format("overrides/\xff{:06}", i), "");
             e.flags = 0;  // names in the old code page, which any bytes are
             return e;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LauncherWorld w;
        std::vector<zip_bytes::Entry> entries{c.kind.descriptor};
        for (std::size_t i = 0; entries.size() < 99'000; ++i) entries.push_back(c.entry(i));
        const fs::path pack = w.write_pack(std::string("big.") + c.kind.extension, zip_bytes::archive(entries));
        state_test::ScopedCapture log;
        tandel_logging::set_max_level(Level::Debug);
        auto r = pi::import_profile(pack, std::nullopt, {});
        tandel_logging::set_max_level(Level::Trace);
        ASSERT_TRUE(r) << r.error().message();
        const auto lines = log->lines();
        EXPECT_LE(lines.size(), 200u);
        if (std::string_view(c.what) == "files") {
            EXPECT_EQ(files_below(w.profiles()).size(), 98'999u);
        } else {
            // The first few named, the rest counted in one line.
            EXPECT_EQ(count_lines(log->messages(Level::Warn), "more entries of the pack were skipped without a line each (98999 in all)"), 1u);
        }
    }
}

TEST(PackLimits, TheEndRecordsCountIsReadBeforeTheDirectory) {
    struct Case {
        const char* name;
        std::size_t entries;
    };
    for (const Case c : {Case{"plain end record", 10}, Case{"zip64 end record", 70'000}}) {
        SCOPED_TRACE(c.name);
        const std::string zip = many_entries(kinds()[0], c.entries, "x/");
        const auto read_at = [&](std::uint64_t offset, std::size_t length) -> std::optional<std::string> {
            if (offset > zip.size() || length > zip.size() - offset) return std::nullopt;
            return zip.substr(offset, length);
        };
        EXPECT_EQ(utils::pack_extract::declared_entry_count(zip.size(), read_at), c.entries);
        // A comment after the end record is passed over.
        std::string commented = zip;
        commented[commented.size() - 2] = 5;
        commented += "hello";
        EXPECT_EQ(utils::pack_extract::declared_entry_count(commented.size(), [&](std::uint64_t o, std::size_t l) -> std::optional<std::string> {
                      if (o > commented.size() || l > commented.size() - o) return std::nullopt;
                      return commented.substr(o, l);
                  }),
                  c.entries);
    }
    EXPECT_EQ(utils::pack_extract::declared_entry_count(3, [](std::uint64_t, std::size_t) { return std::optional<std::string>("abc"); }),
              std::nullopt);
}

}  // namespace pack_limits
}  // namespace
