// The export helpers on real instance folders in a temporary launcher root: which files an
// export takes and how it names them, and the archive writer, read back with libzip.

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/archive_reader.hpp"
#include "fakes/recording_sink.hpp"
#include "launcher_fixture.hpp"
#include "minecraft/export_utils.hpp"
#include "state/state_test_support.hpp"
#include "utils/mod_cache.hpp"
#include "utils/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace ex = minecraft::export_utils;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

using fakes::ArchiveEntry;
using fakes::read_archive;

// Keeps the order of the entries, since callers check which name comes last.
std::vector<std::string> entry_names(const std::vector<ex::ExportEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.entry_name);
    return out;
}

// Takes a copy, so the caller's list keeps its order. Directory iteration has no fixed order, and
// lists of files are therefore compared sorted.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// What the temporary folder holds besides the named files (left-over temporaries).
std::vector<std::string> folder_names(const fs::path& folder) {
    // Iterating a folder that does not exist throws. An empty result therefore also proves that
    // the folder was created.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return sorted(out);
}

class ExportUtils : public ::testing::Test {
protected:
    ExportUtils() : sink_(std::make_shared<fakes::RecordingSink>()), launcher_(std::nullopt, false, sink_) {}

    // The counter goes up while the name is built and is read again for the path, so both carry
    // the same number: "Export 1" lies in "export-1". Several profiles in one test thus never
    // share a folder.
    base::Uuid make_profile(ModLoader loader = ModLoader::Fabric) {
        Profile p;
        p.name = "Export " + std::to_string(++made_);
        p.path = "export-" + std::to_string(made_);
        p.game_version = "1.20.1";
        p.loader = loader;
        auto id = launcher_.manager().create_profile(p);
        EXPECT_TRUE(id) << id.error().message();
        return *id;
    }
    Profile profile(const base::Uuid& id) { return launcher_.manager().get_profile(id).value(); }
    fs::path instance(const base::Uuid& id) { return launcher_.manager().get_profile_instance_path(id).value(); }

    // The exporting_profile events seen so far, as (message, progress).
    std::vector<std::pair<std::string, double>> export_events() const {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& e : sink_->events()) {
            // Parsing without exceptions turns text that is not JSON into a discarded value, which
            // is no object and is skipped. Progress that is not a number becomes -1.0, which no
            // expected event has.
            const auto j = nlohmann::json::parse(e.json, nullptr, false);
            if (j.is_object() && j.value("event_type", "") == "exporting_profile")
                out.emplace_back(j.value("message", ""), j["progress"].is_number() ? j["progress"].get<double>() : -1.0);
        }
        return out;
    }

    // Declared before the launcher, because members are initialized in this order and the
    // constructor hands the sink on to the launcher. The test keeps its share to read the events
    // and to make sending fail.
    std::shared_ptr<fakes::RecordingSink> sink_;
    profile_test::Launcher launcher_;
    state_test::TempDir out_;
    int made_ = 0;
};

// ---------------------------------------------------------------------------------------
// Selection

TEST_F(ExportUtils, SelectionKeepsFilesByTextPrefixOfTheIncludedPaths) {
    const fs::path root = out_ / "inst";
    for (const char* f : {"config.txt", "configs/a.json", "config/b.toml", "options.txt", "saves/w/level.dat"})
        state_test::write_file(root / f, "x");
    struct Case {
        const char* what;
        std::optional<std::vector<fs::path>> include;
        std::vector<std::string> expected;
    };
    // Included paths match as plain text: root/config also begins config.txt and configs/a.json,
    // not just the files in the config folder. An absent list and an empty one both select
    // nothing, so there is no "everything by default". The parent folder is a text prefix of every
    // file too, yet selects none of them, as it lies outside the instance.
    const std::vector<Case> cases{
        {"absent", std::nullopt, {}},
        {"config prefix", std::vector<fs::path>{root / "config"}, {"config.txt", "config/b.toml", "configs/a.json"}},
        {"the instance itself",
         std::vector<fs::path>{root},
         {"config.txt", "config/b.toml", "configs/a.json", "options.txt", "saves/w/level.dat"}},
        {"empty list", std::vector<fs::path>{}, {}},
        {"outside paths", std::vector<fs::path>{out_ / "elsewhere", out_.path()}, {}},
    };
    for (const auto& c : cases) {
        auto selected = ex::select_export_files(root, c.include);
        ASSERT_TRUE(selected) << c.what << ": " << selected.error().message();
        std::vector<std::string> rel;
        for (const auto& p : *selected) rel.push_back(*ex::relative_zip_path(root, p));
        EXPECT_EQ(sorted(rel), c.expected) << c.what;
    }
    EXPECT_EQ(ex::relative_zip_path(root, root), "");
    // Here whole path components count, unlike in the selection: "instance2" begins with the text
    // "inst" but is another folder, so it has no relative path.
    EXPECT_EQ(ex::relative_zip_path(root, out_ / "instance2" / "a"), std::nullopt);
}

TEST_F(ExportUtils, EntriesSkipLauncherFilesFlattenModFoldersAndKeepTheFirstName) {
    const auto id = make_profile();
    const fs::path inst = instance(id);
    for (const char* f : {"profile.json", "profile.json.bak", "logs/latest.log", "crash-reports/c.txt", ".fabric/x",
                          ".mixin.out/y", "__MACOSX/z", "shots/.DS_Store", "config/profile.json", "config/a.toml",
                          "mods/tdx-1.20.1-fabric/same.jar", "custom_mods/same.jar", "mods/referenced.jar",
                          "mods/plain.jar"})
        state_test::write_file(inst / f, f);
    // A mod the profile names lies in the cache under its key.
    state::profile_state::Mod cached_mod;
    cached_mod.source.value = state::profile_state::ModSource::Url{"https://files.example/cached.jar", std::string("cached.jar")};
    ASSERT_TRUE(launcher_.manager().modify_profile(id, [&](Profile& p) { p.mods.push_back(cached_mod); }));
    const fs::path cached_at =
        *utils::mod_cache::cache_path(*state::profile_state::get_profile_mod_cache_key(cached_mod.source));
    // The next line writes to this path, so the test stops first unless it lies in the mod_cache
    // of the temporary launcher, two folders down.
    ASSERT_EQ(cached_at.parent_path().parent_path().parent_path(), launcher_.game() / "mod_cache");
    state_test::write_file(cached_at, "cached");
    // A jar to carry that is found nowhere is no pack: the error names every such mod, by its
    // display name where the profile gives one.
    state::profile_state::Mod gone;
    gone.display_name = "Gone Mod";
    gone.source.value = state::profile_state::ModSource::Local{"gone.jar"};
    ASSERT_TRUE(launcher_.manager().modify_profile(id, [&](Profile& p) { p.mods.push_back(gone); }));
    // cached.jar is found in the cache and plain.jar among the instance's mods, so neither is
    // named in the error. The profile knows gone.jar and supplies its display name, while
    // missing.jar matches no mod and appears by file name alone.
    const auto lacking = ex::collect_export_entries(inst, {"cached.jar", "gone.jar", "plain.jar", "missing.jar"},
                                                    std::vector<fs::path>{inst}, profile(id), {"referenced.jar"});
    ASSERT_FALSE(lacking);
    EXPECT_EQ(lacking.error().message(),
              "Other error: No pack was written: the jars of these mods are not on disk and could not be downloaded: "
              "Gone Mod (gone.jar), missing.jar");

    const auto entries = ex::collect_export_entries(inst, {"cached.jar", "plain.jar"}, std::vector<fs::path>{inst},
                                                    profile(id), {"referenced.jar"});
    ASSERT_TRUE(entries) << entries.error().message();
    const auto names = entry_names(*entries);
    // The last name is left out here and checked separately, because its position matters while
    // the order of the walked files does not. plain.jar is asked for and also selected, but is
    // listed once; referenced.jar is left out as the last argument demands.
    EXPECT_EQ(sorted(std::vector<std::string>(names.begin(), names.end() - 1)),
              sorted({"overrides/config/profile.json", "overrides/config/a.toml", "overrides/mods/same.jar",
                      "overrides/mods/plain.jar"}));
    // The carried mods come after the selected files; one already selected is not added twice.
    EXPECT_EQ(names.back(), "overrides/mods/cached.jar");
    // The jar is read straight from the cache and not copied into the instance first.
    EXPECT_EQ(entries->back().source, cached_at);
}

TEST_F(ExportUtils, ALinkToTheInstanceItselfIsWalkedOnceWithTheLoopWarning) {
    const fs::path root = out_ / "inst";
    state_test::write_file(root / "a.txt", "a");
    state_test::write_file(out_ / "outside" / "b.txt", "b");
    // Following this link leads back to the root. Unless visited folders are remembered, the walk
    // would go on through loop/loop and deeper, adding a.txt again at each level.
    fs::create_directory_symlink(root, root / "loop");
    // A link out of the instance that the launcher did not make is left out and counted.
    fs::create_directory_symlink(out_ / "outside", root / "linked");
    state_test::ScopedCapture logs;
    std::vector<fs::path> files;
    std::size_t left_out = 0;
    ASSERT_TRUE(ex::collect_all_files_recursive(root, files, &left_out));
    std::vector<std::string> rel;
    for (const auto& p : files) rel.push_back(*ex::relative_zip_path(root, p));
    EXPECT_EQ(sorted(rel), sorted({"a.txt"}));
    // The loop is not counted: its files are in the list already, so nothing is missing from the
    // export. Only the link to the outside folder leaves something out.
    EXPECT_EQ(left_out, 1u);
    EXPECT_EQ(logs->count("Skipping already visited directory, symlink loop:"), 1);
    EXPECT_EQ(logs->count("a link out of the profile the launcher did not make"), 1);
}

TEST_F(ExportUtils, ModFileNamesAndLoaderVersions) {
    state::profile_state::Mod mod;
    mod.source.value = state::profile_state::ModSource::Local{"local.jar"};
    EXPECT_EQ(ex::mod_file_name(mod), "local.jar");
    // From here the override takes the place of the name in the source.
    mod.file_name_override = "renamed.jar";
    EXPECT_EQ(ex::mod_file_name(mod), "renamed.jar");
    state_test::ScopedCapture logs;
    // A bad override does not fall back to "local.jar". The mod has no file name at all then, and
    // each of the two gives one log line.
    for (const char* bad : {"", "a/b.jar"}) {
        mod.file_name_override = bad;
        EXPECT_EQ(ex::mod_file_name(mod), std::nullopt) << bad;
    }
    EXPECT_EQ(logs->count("Skipping mod without resolvable filename: "), 2);

    // The game version is removed from either end together with its hyphen, so both
    // "1.20.1-47.2.0" and "47.2.0-1.20.1" give "47.2.0". Surrounding spaces go, and so does
    // anything after a space inside. A text that is only the game version, or that would be empty
    // without it, stays as it is.
    const std::vector<std::pair<std::string, std::string>> versions{
        {"1.20.1-47.2.0", "47.2.0"}, {"47.2.0-1.20.1", "47.2.0"}, {"0.15.11 beta", "0.15.11"},
        {"1.20.1", "1.20.1"},        {"1.20.1-", "1.20.1-"},      {"  0.16.0  ", "0.16.0"}};
    for (const auto& [raw, expected] : versions) EXPECT_EQ(ex::normalize_loader_version(raw, "1.20.1"), expected) << raw;

    auto p = profile(make_profile(ModLoader::Forge));
    // Spaces and the game prefix together: the spaces have to go first, or the text would not
    // begin with "1.20.1-".
    p.loader_version = " 1.20.1-47.2.0 ";
    EXPECT_EQ(ex::resolve_export_loader_version(launcher_.state(), p, ".mrpack"), "47.2.0");
}

// ---------------------------------------------------------------------------------------
// Writing

TEST_F(ExportUtils, MethodsFollowSizeAndExtensionAndDocumentsComeLast) {
    const fs::path src = out_ / "src";
    // The first two sizes sit on either side of 1024 * 1024 = 1,048,576 bytes: at the limit a file
    // is still deflated, one byte more and it is stored. shot.PNG is tiny but stored for its
    // extension, which must match in capitals too.
    const std::vector<std::pair<std::string, std::size_t>> files{
        {"exact.txt", 1'048'576}, {"over.txt", 1'048'577}, {"shot.PNG", 10}, {"noext", 10}, {"big.bin", 5'000'000}};
    std::vector<ex::ExportEntry> entries;
    for (const auto& [name, size] : files) {
        std::string bytes(size, 'a');
        // Every seventh byte gets a letter that depends on its position, such as 'a' at 0, 'h' at
        // 7 and 'o' at 14. With uniform content, blocks written in the wrong order would go
        // unnoticed in the comparison below.
        for (std::size_t i = 0; i < size; i += 7) bytes[i] = static_cast<char>('a' + i % 26);
        state_test::write_file(src / name, bytes);
        entries.push_back({src / name, "overrides/" + name});
    }
    // Nothing has created the exports folder yet, so the writer has to do it.
    const fs::path archive = out_ / "exports" / "pack.zip";
    ASSERT_TRUE(ex::write_export_archive(entries, {{"profile.json", "{}"}, {"b.json", "[]"}}, launcher_.state(), archive,
                                         base::Uuid::new_v4()));
    const auto read = read_archive(archive);
    ASSERT_EQ(read.size(), 7u);
    std::map<std::string, ArchiveEntry> by_name;
    for (const auto& e : read) by_name[e.name] = e;
    EXPECT_EQ(by_name["overrides/exact.txt"].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(by_name["overrides/over.txt"].method, ZIP_CM_STORE);
    EXPECT_EQ(by_name["overrides/shot.PNG"].method, ZIP_CM_STORE);
    EXPECT_EQ(by_name["overrides/noext"].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(by_name["overrides/big.bin"].method, ZIP_CM_STORE);
    for (const auto& [name, size] : files) EXPECT_EQ(by_name["overrides/" + name].bytes, state_test::read_file(src / name));
    // The five files take places 0 to 4, and the documents follow in the order they were passed.
    EXPECT_EQ(read[5].name, "profile.json");
    EXPECT_EQ(read[6].name, "b.json");
    EXPECT_EQ(read[6].bytes, "[]");
    EXPECT_EQ(read[6].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(folder_names(out_ / "exports"), std::vector<std::string>{"pack.zip"});
}

TEST_F(ExportUtils, ProgressEventsPerTotal) {
    // Pairs of file count and events expected between start and end. These do not grow steadily
    // with the count: 5 files give 5 + 2 = 7 events, 50 files only the 2 outer ones, and 250 files
    // 2 + 2 = 4. With no files the start and end events are still sent.
    const std::vector<std::pair<std::size_t, std::size_t>> cases{{5, 5}, {50, 0}, {250, 2}, {0, 0}};
    for (const auto& [total, intermediate] : cases) {
        // The sink keeps events across rounds, so those of the previous total have to go before
        // counting.
        sink_->clear();
        const fs::path src = out_ / ("src" + std::to_string(total));
        std::vector<ex::ExportEntry> entries;
        for (std::size_t i = 0; i < total; ++i) {
            state_test::write_file(src / std::to_string(i), std::to_string(i));
            entries.push_back({src / std::to_string(i), "f/" + std::to_string(i)});
        }
        const fs::path archive = out_ / "exports" / (std::to_string(total) + ".zip");
        ASSERT_TRUE(ex::write_export_archive(entries, {}, launcher_.state(), archive, base::Uuid::new_v4()));
        EXPECT_EQ(read_archive(archive).size(), total);
        const auto events = export_events();
        ASSERT_EQ(events.size(), intermediate + 2) << total;
        EXPECT_EQ(events.front(), std::make_pair("Starting export of " + std::to_string(total) + " files...", 0.0));
        EXPECT_EQ(events.back(), std::make_pair("Export completed! " + std::to_string(total) + " files exported.", 1.0));
    }
}

TEST_F(ExportUtils, AFailedExportLeavesTheEarlierArchiveWholeAndNoTemporaryFile) {
    const fs::path src = out_ / "src";
    state_test::write_file(src / "a.txt", "first");
    state_test::write_file(src / "b.txt", "second");
    const fs::path exports = out_ / "exports";
    const fs::path archive = exports / "pack.zip";
    const std::vector<ex::ExportEntry> entries{{src / "a.txt", "a.txt"}, {src / "b.txt", "b.txt"}};
    ASSERT_TRUE(ex::write_export_archive(entries, {}, launcher_.state(), archive, base::Uuid::new_v4()));
    const std::string earlier = state_test::read_file(archive);

    // A selected file removed before it is read.
    fs::remove(src / "b.txt");
    // Only the second entry has lost its file, so the export fails although part of its input can
    // still be read.
    auto failed = ex::write_export_archive(entries, {}, launcher_.state(), archive, base::Uuid::new_v4());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    // Comparing bytes, and not just checking that the file exists, shows that the failed run never
    // wrote into the old archive.
    EXPECT_EQ(state_test::read_file(archive), earlier);
    EXPECT_EQ(folder_names(exports), std::vector<std::string>{"pack.zip"});

    // The next good export replaces it.
    state_test::write_file(src / "b.txt", "again");
    ASSERT_TRUE(ex::write_export_archive(entries, {{"m.json", "{}"}}, launcher_.state(), archive, base::Uuid::new_v4()));
    const auto read = read_archive(archive);
    // Two files and the document. Entry 1 is b.txt, whose new content proves that the old archive
    // was really replaced.
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[1].bytes, "again");
    EXPECT_EQ(folder_names(exports), std::vector<std::string>{"pack.zip"});
}

TEST_F(ExportUtils, TwoExportsAtOnceToOneNameLeaveOneReadableArchive) {
    const fs::path src = out_ / "src";
    std::vector<ex::ExportEntry> entries;
    for (int i = 0; i < 300; ++i) {
        // Each file has its own length, 1000 plus its number, so an entry with another file's
        // content, or a cut one, shows up in the size check.
        state_test::write_file(src / std::to_string(i), std::string(1000 + i, 'x'));
        entries.push_back({src / std::to_string(i), "f/" + std::to_string(i)});
    }
    const fs::path exports = out_ / "exports";
    const fs::path archive = exports / "pack.zip";
    auto& state = launcher_.state();
    // The lambda refers to locals of this test, which is fine because both tasks are joined before
    // it ends. A new id is made on each call, so the two exports do not share one.
    auto run = [&] { return ex::write_export_archive(entries, {{"m.json", "{}"}}, state, archive, base::Uuid::new_v4()); };
    auto first = utils::Runtime::global().spawn(run);
    auto second = utils::Runtime::global().spawn(run);
    // Both have to succeed: neither may fail because the other is writing to the same name. Their
    // contents are equal, so it does not matter which archive ends up in place.
    EXPECT_TRUE(first.join());
    EXPECT_TRUE(second.join());
    const auto read = read_archive(archive);
    ASSERT_EQ(read.size(), 301u);
    for (const auto& e : read) {
        if (e.name != "m.json") {
            // The number follows the two characters "f/", so "f/12" must hold 1012 bytes.
            EXPECT_EQ(e.bytes.size(), 1000 + std::stoul(e.name.substr(2))) << e.name;
        }
    }
    EXPECT_EQ(folder_names(exports), std::vector<std::string>{"pack.zip"});
}

TEST_F(ExportUtils, AFailingStartEventEndsTheExportBeforeAnyFileIsWritten) {
    sink_->fail_with(AppError::shell("window gone"));
    const fs::path archive = out_ / "exports" / "pack.zip";
    auto r = ex::write_export_archive({}, {{"m.json", "{}"}}, launcher_.state(), archive, base::Uuid::new_v4());
    // Taken back before the assertions, since a failed ASSERT leaves the test at once and the sink
    // would still be failing during teardown.
    sink_->fail_with(std::nullopt);
    ASSERT_FALSE(r);
    // The sink's own error comes out unchanged, so a caller can tell a lost window from a disk
    // error.
    EXPECT_EQ(r.error().kind(), ErrorKind::ShellError);
    // The folder was made before the start event was sent, but neither the archive nor a temporary
    // file is in it.
    EXPECT_EQ(folder_names(out_ / "exports"), std::vector<std::string>{});
}

}  // namespace
