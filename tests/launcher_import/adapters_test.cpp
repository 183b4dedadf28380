// Each adapter against instance folders made the way its launcher writes them, one table of
// edge cases per launcher, and hostile folders: pictures outside the launcher's folders, pipes
// in place of the files an adapter reads, files over their size caps.
#include <gtest/gtest.h>

#include <fstream>

#include "launcher_import/launcher_trees.hpp"
#include "state/launcher_import/adapters/atlauncher.hpp"
#include "state/launcher_import/adapters/curseforge_app.hpp"
#include "state/launcher_import/adapters/mmc.hpp"
#include "state/launcher_import/adapters/modrinth_app.hpp"
#include "state/launcher_import/cfg.hpp"
#include "state/launcher_import/detect.hpp"
#include "state/state_test_support.hpp"

namespace {
namespace li_adapters {

namespace fs = std::filesystem;
namespace li = state::launcher_import;
namespace ad = state::launcher_import::adapters;
using namespace launcher_trees;
using Level = tandel_logging::Level;

// Uses EXPECT because the fatal ASSERT macros need a void function. After a failed probe the
// caller gets an empty root, and the test goes on with the failure recorded.
li::LauncherRoot probe_or_fail(const li::LauncherAdapter& adapter, const fs::path& root) {
    auto probed = adapter.probe(root);
    EXPECT_TRUE(probed) << root;
    return probed.value_or(li::LauncherRoot{});
}

// An absent time becomes the word "none", so a failed comparison shows readable text and nothing
// empty is dereferenced.
std::string text_of(const std::optional<utils::Instant>& instant) {
    return instant ? utils::to_rfc3339(*instant) : std::string("none");
}

// ---- the configuration files ----

TEST(LauncherCfg, LinesKeysAndTheWindowsCodePage) {
    // One text with a case on nearly each line: a byte order mark, both line endings, two comment
    // signs, a value holding "=", an empty key, a repeated key and a line without "=". The value
    // of "a" shows that a line is split at its first "=" and trimmed.
    const auto cfg = li::parse_cfg(li::decode_cfg_text("\xEF\xBB\xBF[General]\r\n#c=1\n;d=2\na = b = c\n=skipped\nname=Pack\n"
                                                       "name=\nplain\nflag=YES\nn=+42\nbad=-1\n"));
    EXPECT_EQ(cfg.get("a"), "b = c");
    // The later "name=" replaces "Pack" although it is empty. get() reports the empty value, and
    // get_non_empty() treats it as missing.
    EXPECT_EQ(cfg.get("name"), "");
    EXPECT_EQ(cfg.get_non_empty("name"), std::nullopt);
    EXPECT_FALSE(cfg.get("#c") || cfg.get(";d") || cfg.get("") || cfg.get("plain") || cfg.get("[General]"));
    EXPECT_EQ(cfg.get_bool("flag"), true);
    // A leading plus is accepted and a negative number gives no value, rather than wrapping around
    // to a large one.
    EXPECT_EQ(cfg.get_u32("n"), 42u);
    EXPECT_EQ(cfg.get_u32("bad"), std::nullopt);
    // Not UTF-8: every byte is a Windows-1252 character, the undefined ones U+FFFD.
    EXPECT_EQ(li::decode_cfg_text("name=\x80\x81\xE9"), "name=\xE2\x82\xAC\xEF\xBF\xBD\xC3\xA9");

    state_test::TempDir dir;
    // The key and its "=" take two bytes, so the file is exactly 1048576 bytes long and still
    // allowed. The next one is a single byte longer and refused.
    write(dir / "exact.cfg", "k=" + std::string(1024 * 1024 - 2, 'v'));
    EXPECT_TRUE(li::read_cfg(dir / "exact.cfg"));
    write(dir / "over.cfg", "k=" + std::string(1024 * 1024 - 1, 'v'));
    auto over = li::read_cfg(dir / "over.cfg");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "Other error: Config file '" + (dir / "over.cfg").string() +
                                          "' is too large to be a launcher config (1048577 bytes)");
    // A missing file reads as an empty configuration, not as an error, so callers cannot tell the
    // two apart from this result.
    EXPECT_EQ(li::read_cfg(dir / "missing.cfg")->size(), 0u);
}

// ---- Prism Launcher and MultiMC ----

TEST(MmcAdapter, InstanceFolderOfTheLauncherConfig) {
    UserHome h;
    const fs::path root = h.dir / "Prism";
    const ad::MmcAdapter prism({}, "prismlauncher.cfg", li::ExternalLauncher::PrismLauncher);
    // An InstanceDir is followed as long as it stays under the launcher's folder, be it relative
    // or absolute. "../other" and "/elsewhere/inst" lead out of it, so the default folder is used
    // and a warning is logged.
    const struct {
        std::string value;
        fs::path expected;
        bool warned;
    } cases[] = {
        {"", root / "instances", false},
        {"../other", root / "instances", true},
        {"/elsewhere/inst", root / "instances", true},
        {"sub/../inst", root / "sub/../inst", false},
        {(root / "deep" / "inst").string(), root / "deep" / "inst", false},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps a warning of an earlier one from being counted
        // again.
        state_test::ScopedCapture log;
        mmc_root(root, "prismlauncher.cfg", c.value.empty() ? "" : "InstanceDir=" + c.value + "\n");
        auto probed = prism.probe(root);
        ASSERT_TRUE(probed) << c.value;
        // An accepted path is kept as written: "sub/../inst" is not shortened to "inst".
        EXPECT_EQ(probed->instances_dir, c.expected) << c.value;
        EXPECT_EQ(has_line(log->messages(Level::Warn), "Ignoring InstanceDir '" + c.value + "'"), c.warned) << c.value;
    }
    // The name of the configuration file tells the two launchers apart: this folder has
    // prismlauncher.cfg and is therefore no MultiMC folder.
    EXPECT_FALSE(ad::MmcAdapter({}, "multimc.cfg", li::ExternalLauncher::MultiMc).probe(root));
    // One byte over the cap of 1 MiB, the configuration cannot be read, and the folder no longer
    // passes as a launcher's.
    write(root / "prismlauncher.cfg", std::string(1024 * 1024 + 1, 'x'));
    EXPECT_FALSE(prism.probe(root));
}

TEST(MmcAdapter, InstancesAsTheLauncherWritesThem) {
    UserHome h;
    const fs::path root = mmc_root(h.dir / "Prism");
    const ad::MmcAdapter prism({}, "prismlauncher.cfg", li::ExternalLauncher::PrismLauncher);
    write(root / "icons" / "pack.png", "png");
    // This picture exists, so when the key "flame" gives no icon below, the reason is the key and
    // not a missing file.
    write(root / "icons" / "flame.png", "png");
    const struct {
        const char* title;
        MmcInstance instance;
        std::function<void(const li::ExternalInstance&)> check;
    } cases[] = {
        {"fabric, memory, java", {"a", "Pack A", "1.20.1", std::pair{"net.fabricmc.fabric-loader", "0.15.0"},
          "OverrideJavaLocation=YES\nJavaPath=/opt/java\nOverrideJavaArgs=on\nJvmArgs=-Xss1m\nOverrideMemory=true\n"
          "MinMemAlloc=1024\nMaxMemAlloc=4096\nlastLaunchTime=-1\niconKey=pack\n"},
         [&](const li::ExternalInstance& i) {
             EXPECT_EQ(i.instance.gameVersion, "1.20.1");
             EXPECT_EQ(i.instance.loader, "fabric");
             EXPECT_EQ(i.instance.loaderVersion, "0.15.0");
             EXPECT_EQ(i.java_path, "/opt/java");
             // JvmArgs is set, but its switch says "on", which does not count as true. "YES" and
             // "true" do, so the Java path and the memory are taken.
             EXPECT_FALSE(i.jvm_args);
             EXPECT_EQ(i.memory, (std::pair<std::uint32_t, std::uint32_t>{1024, 4096}));
             // The time is in milliseconds and may be negative: -1 is one millisecond before the
             // start of 1970.
             EXPECT_EQ(text_of(i.instance.lastPlayed), "1969-12-31T23:59:59.999Z");
             ASSERT_TRUE(i.icon);
             // The icon is reported by its resolved path, so the expectation has to be resolved
             // too, in case the temporary folder is reached through a link.
             EXPECT_EQ(i.icon->file_path(), fs::canonical(root / "icons" / "pack.png").string());
             EXPECT_EQ(i.game_dir, root / "instances" / "a" / "minecraft");
         }},
        {"forge in capitals, half memory, letters as time, built-in icon",
         {"b", "", "1.12.2", std::pair{"NET.MINECRAFTFORGE", "14.23"},
          "OverrideMemory=true\nMinMemAlloc=512\nlastLaunchTime=12ab\niconKey=flame\n"},
         [&](const li::ExternalInstance& i) {
             // An empty name falls back to the name of the instance folder.
             EXPECT_EQ(i.instance.name, "b");
             // Component ids are compared without regard to case.
             EXPECT_EQ(i.instance.loader, "forge");
             // Memory is a pair, so a minimum without a maximum gives none at all.
             EXPECT_FALSE(i.memory);
             // The value must be a number throughout; the digits at the front of "12ab" are not
             // used on their own.
             EXPECT_FALSE(i.instance.lastPlayed);
             EXPECT_FALSE(i.icon);
         }},
        {"no game component, icon key with a separator, time beyond 64 bits",
         {"c", "C", std::nullopt, std::nullopt, "iconKey=../pack\nlastLaunchTime=99999999999999999999\n"},
         [&](const li::ExternalInstance& i) {
             // Without a game component there is no version to install, so the instance is still
             // read but marked as unsupported.
             EXPECT_EQ(i.instance.unsupported, li::UnsupportedReason::NoGameVersion);
             EXPECT_EQ(i.instance.loader, "vanilla");
             // A key with a path separator could lead out of the icons folder, so it names no
             // icon.
             EXPECT_FALSE(i.icon);
             // A number too large for 64 bits counts as no time; it is neither cut off nor a
             // reason to refuse the instance.
             EXPECT_FALSE(i.instance.lastPlayed);
         }},
        {"modrinth pack", {"d", "D", "1.20.1", std::nullopt,
                           "ManagedPack=true\nManagedPackType=Modrinth\nManagedPackID=abc\nManagedPackVersionID=v2\n"},
         [&](const li::ExternalInstance& i) {
             ASSERT_TRUE(i.managed_pack);
             const auto& m = std::get<li::ManagedPackRef::Modrinth>(i.managed_pack->value);
             EXPECT_EQ(m.project_id, "abc");
             EXPECT_EQ(m.version_id, "v2");
         }},
        {"flame pack without a number", {"e", "E", "1.20.1", std::nullopt,
                                         "ManagedPack=true\nManagedPackType=flame\nManagedPackID=abc\n"},
         [&](const li::ExternalInstance& i) {
             // A flame pack is identified by a number, so "abc" drops the link to the pack. The
             // instance itself stays supported.
             EXPECT_FALSE(i.managed_pack);
             EXPECT_FALSE(i.instance.unsupported);
             EXPECT_FALSE(i.instance.unknownLoader);
         }},
    };
    const auto lr = probe_or_fail(prism, root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const fs::path dir = mmc_instance(root, c.instance);
        auto read = prism.read_instance(lr, dir);
        ASSERT_TRUE(read) << read.error().message();
        c.check(*read);
    }
    // Components beside the game: the libraries, mappings and jar mods are no loader; any other
    // one is a loader this launcher does not know, listed by the name the launcher shows for it
    // (else its id) and unsupported. A known loader beside it wins.
    const auto with_components = [&](const std::string& folder, const Json& components) {
        // The helper first writes a normal instance and then replaces its mmc-pack.json, so the
        // component list is exactly the one given, with its order kept.
        const fs::path dir = mmc_instance(root, {folder, folder, std::nullopt, std::nullopt});
        write(dir / "mmc-pack.json", Json{{"components", components}, {"formatVersion", 1}}.dump());
        auto read = prism.read_instance(lr, dir);
        EXPECT_TRUE(read) << read.error().message();
        // After a failed read the lambda returns an empty instance, so the checks of the caller
        // run on and nothing empty is dereferenced.
        return read ? *read : li::ExternalInstance{};
    };
    const Json game = {{"uid", "net.minecraft"}, {"version", "1.20.1"}};
    const Json helpers = Json::array({game, {{"uid", "org.lwjgl3"}, {"version", "3.3.1"}},
                                      {{"uid", "net.fabricmc.intermediary"}, {"version", "1.20.1"}},
                                      {{"uid", "org.multimc.jarmod.0a1b"}, {"cachedName", "Some jar"}}});
    const auto odd = with_components("odd", Json::array({game, {{"uid", "org.odd.loader"}, {"cachedName", "Odd Loader"}, {"version", "1.0"}}}));
    EXPECT_EQ(odd.instance.loader, "vanilla");
    EXPECT_EQ(odd.instance.unknownLoader, "Odd Loader");
    EXPECT_EQ(odd.instance.unsupported, li::UnsupportedReason::UnknownLoader);
    // The warning is a code followed by the shown name, the same name that unknownLoader holds.
    EXPECT_EQ(odd.warnings, std::vector<std::string>{"unknown_loader:Odd Loader"});
    // The cached name is a number here and not text, so the component's id takes its place.
    const auto unnamed = with_components("unnamed", Json::array({game, {{"uid", "com.mumfrey.liteloader"}, {"cachedName", 7}}}));
    EXPECT_EQ(unnamed.instance.unknownLoader, "com.mumfrey.liteloader");
    const auto plain = with_components("plain", helpers);
    EXPECT_EQ(plain.instance.loader, "vanilla");
    EXPECT_FALSE(plain.instance.unsupported);
    EXPECT_TRUE(plain.warnings.empty());
    Json fabric_too = helpers;
    // The unknown loader stands before Fabric in the list, so a reader that settles on the first
    // loader it meets would fail here.
    fabric_too.push_back({{"uid", "org.odd.loader"}, {"cachedName", "Odd Loader"}});
    fabric_too.push_back({{"uid", "net.fabricmc.fabric-loader"}, {"version", "0.15.0"}});
    const auto known = with_components("known", fabric_too);
    EXPECT_EQ(known.instance.loader, "fabric");
    EXPECT_FALSE(known.instance.unsupported);
    EXPECT_FALSE(known.instance.unknownLoader);

    // A "minecraft" folder that is a link out of the instance is no game folder.
    state_test::TempDir outside;
    const fs::path linked = mmc_instance(root, {"f", "F"});
    // The folder has to go first, because a link cannot be created where something already exists.
    fs::remove(linked / "minecraft");
    fs::create_directory_symlink(outside.path(), linked / "minecraft");
    // The game folder falls back to the instance folder itself, so what lies behind the link is
    // not taken for game files.
    EXPECT_EQ(prism.read_instance(lr, linked)->game_dir, linked);
}

TEST(MmcAdapter, APipeInPlaceOfAFileIsSkippedWithoutWaiting) {
    UserHome h;
    const fs::path root = mmc_root(h.dir / "Prism");
    mmc_instance(root, {"good", "Good"});
    const fs::path piped = mmc_instance(root, {"piped", "Piped"});
    fs::remove(piped / "instance.cfg");
    // Opening a pipe for reading waits until somebody writes to it, and here nobody does. An
    // adapter that opened it like a normal file would hang this test.
    make_fifo(piped / "instance.cfg");
    const ad::MmcAdapter prism({}, "prismlauncher.cfg", li::ExternalLauncher::PrismLauncher);
    state_test::ScopedCapture log;
    auto listed = prism.list_instances(probe_or_fail(prism, root));
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "Good");
    EXPECT_TRUE(has_line(log->messages(Level::Warn), "Skipping unreadable instance '" + piped.string() + "'"));
    // Counting does not read the instances, so the piped one is included: 2 here against 1 in the
    // listing. The two numbers may differ.
    EXPECT_EQ(prism.count_instances(probe_or_fail(prism, root)), 2u);
}

// ---- ATLauncher ----

TEST(AtLauncherAdapter, InstancesAsTheLauncherWritesThem) {
    UserHome h;
    const fs::path root = h.dir / "ATLauncher";
    fs::create_directories(root / "instances");
    // The picture's name is the pack name of the "mods" case in lower case, without blanks and
    // punctuation: "Create: Above & Beyond" becomes "createabovebeyond".
    write(root / "configs" / "images" / "createabovebeyond.png", "png");
    const ad::AtLauncherAdapter at({});
    const auto lr = probe_or_fail(at, root);
    // The title is also the name of the instance folder, so a case that falls back to the folder
    // name expects its own title. Renaming such a case means changing its check as well.
    const struct {
        const char* title;
        Json json;
        std::function<void(const Result<li::ExternalInstance>&)> check;
    } cases[] = {
        {"empty", Json::object(),
         [](const auto& r) {
             ASSERT_TRUE(r) << r.error().message();
             EXPECT_EQ(r->instance.name, "empty");
             EXPECT_EQ(r->instance.loader, "vanilla");
             // An empty object is a readable manifest. It has no game version, which makes the
             // instance unsupported but not an error.
             EXPECT_EQ(r->instance.unsupported, li::UnsupportedReason::NoGameVersion);
             EXPECT_EQ(r->instance.modCount, 0u);
             EXPECT_TRUE(r->declared_mods.empty() && !r->managed_pack && !r->icon);
         }},
        {"blank name, empty id", {{"id", ""}, {"launcher", {{"name", "   "}}}},
         [](const auto& r) {
             // A name of blanks counts as none and gives way to the folder name, and an empty id
             // counts as no game version.
             EXPECT_EQ(r->instance.name, "blank name, empty id");
             EXPECT_FALSE(r->instance.gameVersion);
         }},
        {"neoforge", {{"id", "1.21.1"}, {"launcher", {{"name", "N"}, {"loaderVersion", {{"type", "NEOFORGE"}, {"version", "21.1.77"}}}}}},
         [](const auto& r) {
             // The loader type is matched without regard to case, as "NEOFORGE" and "Fabric" show.
             EXPECT_EQ(r->instance.loader, "neoforge");
             EXPECT_EQ(r->instance.loaderVersion, "21.1.77");
         }},
        {"fabric without version", {{"id", "1.20.1"}, {"launcher", {{"loaderVersion", {{"type", "Fabric"}}}}}},
         [](const auto& r) {
             EXPECT_EQ(r->instance.loader, "fabric");
             EXPECT_FALSE(r->instance.loaderVersion);
         }},
        {"empty loader object", {{"id", "1.20.1"}, {"launcher", {{"loaderVersion", Json::object()}}}},
         [](const auto& r) {
             EXPECT_EQ(r->instance.loader, "vanilla");
             // A loader object without a type means no loader, so nothing is reported as unknown.
             EXPECT_TRUE(r->warnings.empty());
         }},
        {"rift", {{"id", "1.13"}, {"launcher", {{"loaderVersion", {{"type", "Rift"}}}}}},
         [](const auto& r) {
             EXPECT_EQ(r->instance.unsupported, li::UnsupportedReason::UnknownLoader);
             EXPECT_EQ(r->instance.unknownLoader, "Rift");
             // The loader field stays at "vanilla" for an unknown loader. Code that looks at it
             // alone would take this instance for a plain one, so unsupported has to be checked
             // too.
             EXPECT_EQ(r->instance.loader, "vanilla");
             EXPECT_EQ(r->warnings, std::vector<std::string>{"unknown_loader:Rift"});
         }},
        {"none with a version", {{"id", "1.20.1"}, {"launcher", {{"loaderVersion", {{"type", "none"}, {"version", "7"}}}}}},
         [](const auto& r) {
             EXPECT_EQ(r->instance.loader, "vanilla");
             // The type "none" means vanilla, yet the version beside it is kept. A version alone
             // therefore does not prove that there is a loader.
             EXPECT_EQ(r->instance.loaderVersion, "7");
         }},
        {"mods",
         {{"id", "1.20.1"},
          {"launcher",
           {{"pack", "Create: Above & Beyond"},
            {"mods", Json::array({{{"file", "a.jar"}, {"curseForgeProjectId", 1}},
                                  {{"file", "b.jar"}, {"disabled", true}, {"name", "B"}, {"curseForgeProjectId", 2}, {"curseForgeFileId", 3}},
                                  {{"file", "c.jar"}, {"modrinthProject", {{"id", "P"}}}, {"modrinthVersion", Json::object()}},
                                  {{"file", "d.jar.disabled"}, {"curseForgeProjectId", 4}, {"curseForgeFileId", 5}},
                                  {{"file", "e.zip"}, {"modrinthProject", {{"id", "P"}}}, {"modrinthVersion", {{"id", "V"}}}}})},
            {"modrinthProject", Json::object()},
            {"curseForgeProject", {{"id", 77}}}}}},
         [&](const auto& r) {
             ASSERT_TRUE(r) << r.error().message();
             // The count covers the whole list, including entries that cannot be matched to a
             // platform.
             EXPECT_EQ(r->instance.modCount, 5u);
             // A mod is declared when its file name is acceptable and it has a project id together
             // with a file or version id. "a.jar" lacks the file id, "c.jar" the version id, and
             // "d.jar.disabled" is refused for its name, which leaves "b.jar" and "e.zip".
             ASSERT_EQ(r->declared_mods.size(), 2u);
             EXPECT_EQ(r->declared_mods[0].file_name, "b.jar");
             EXPECT_FALSE(r->declared_mods[0].enabled);
             EXPECT_EQ(r->declared_mods[0].curseforge, (std::pair<std::uint32_t, std::uint32_t>{2, 3}));
             EXPECT_EQ(r->declared_mods[1].modrinth, (std::pair<std::string, std::string>{"P", "V"}));
             ASSERT_TRUE(r->icon);
             EXPECT_EQ(r->icon->file_path(), fs::canonical(root / "configs/images/createabovebeyond.png").string());
             ASSERT_TRUE(r->managed_pack);
             // The empty modrinthProject object does not count as a pack, so the CurseForge
             // project beside it is used.
             EXPECT_EQ(std::get<li::ManagedPackRef::CurseForge>(r->managed_pack->value).project_id, 77u);
         }},
        {"an id as text", {{"launcher", {{"mods", Json::array({{{"file", "a.jar"}, {"curseForgeProjectId", "1"}}})}}}},
         [](const auto& r) { EXPECT_FALSE(r); }},
        {"null mods", {{"launcher", {{"mods", nullptr}}}}, [](const auto& r) { EXPECT_FALSE(r); }},
    };
    // The last two cases are refused as a whole: an id written as text or a null mod list fails
    // the read, while a missing value is accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        state_test::ScopedCapture log;
        const fs::path dir = at_instance(root, c.title, c.json);
        c.check(at.read_instance(lr, dir));
        // The refused name must also show up in the log, because the declared mods alone do not
        // tell the user why an entry is gone.
        if (std::string(c.title) == "mods") {
            EXPECT_TRUE(has_line(log->messages(Level::Warn), "Ignoring ATLauncher mod with unsafe file name 'd.jar.disabled'"));
        }
    }
}

TEST(AtLauncherAdapter, HostileInstances) {
    UserHome h;
    const fs::path root = h.dir / "ATLauncher";
    const ad::AtLauncherAdapter at({});
    fs::create_directories(root / "instances");
    const auto lr = probe_or_fail(at, root);
    // A picture linked out of the instance is none; one linked inside it is shown.
    write(h.dir / "secret.png", "secret");
    const fs::path linked = at_instance(root, "linked", {{"id", "1.20.1"}});
    fs::create_symlink(h.dir / "secret.png", linked / "instance.png");
    // The picture is dropped and the instance is still read; dereferencing the result here relies
    // on that.
    EXPECT_FALSE(at.read_instance(lr, linked)->icon);
    const fs::path inside = at_instance(root, "inside", {{"id", "1.20.1"}});
    write(inside / "pics" / "p.png", "png");
    fs::create_symlink("pics/p.png", inside / "instance.png");
    // A relative link counts from the folder that holds it, and the resolved target is what gets
    // reported.
    EXPECT_EQ(at.read_instance(lr, inside)->icon->file_path(), fs::canonical(inside / "pics/p.png").string());
    // The instance's picture must stay in the instance, even when it leads into the launcher folder.
    write(root / "configs" / "images" / "other.png", "png");
    const fs::path sideways = at_instance(root, "sideways", {{"id", "1.20.1"}});
    fs::create_symlink(root / "configs" / "images" / "other.png", sideways / "instance.png");
    EXPECT_FALSE(at.read_instance(lr, sideways)->icon);
    // A pipe named "instance.json" is left out of the listing at once.
    make_fifo(root / "instances" / "piped" / "instance.json");
    auto listed = at.list_instances(lr);
    ASSERT_TRUE(listed);
    // The three are "linked", "inside" and "sideways". The oversized instance is created after
    // this listing on purpose, so it does not enter the count.
    EXPECT_EQ(listed->size(), 3u);
    // A manifest over 64 MiB is not read.
    const fs::path big = root / "instances" / "big";
    fs::create_directories(big);
    {
        std::ofstream out(big / "instance.json", std::ios::binary);
        out << "{}";
        // Seeking past the end and writing one byte gives a file of 64 MiB and one byte without
        // writing all of it. The block closes the stream, so the size is on disk before the read.
        out.seekp(64ll * 1024 * 1024);
        out << ' ';
    }
    auto refused = at.read_instance(lr, big);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Other error: '" + (big / "instance.json").string() + "' is too large to be an instance manifest");
}

// ---- CurseForge App ----

TEST(CurseForgeAppAdapter, InstancesAsTheAppWritesThem) {
    UserHome h;
    const fs::path root = h.dir / "curseforge" / "minecraft";
    // The folder has a capital letter here, while the size test below uses "instances"; the
    // adapter must find either on a file system that tells them apart.
    fs::create_directories(root / "Instances");
    const ad::CurseForgeAppAdapter cf({});
    const auto lr = probe_or_fail(cf, root);
    EXPECT_EQ(lr.instances_dir, root / "Instances");
    write(h.dir / "curseforge" / "secret.png", "secret");
    // Titles are folder names here too. The "forge" to "rift" cases all go through
    // baseModLoader.name, which joins loader and version with a dash.
    const struct {
        const char* title;
        Json json;
        std::function<void(const Result<li::ExternalInstance>&)> check;
    } cases[] = {
        {"forge", {{"gameVersion", "1.20.1"}, {"baseModLoader", {{"name", "forge-47.2.0"}}}},
         [](const auto& r) {
             // The name is divided at the dash: "forge-47.2.0" gives "forge" and "47.2.0".
             EXPECT_EQ(r->instance.loader, "forge");
             EXPECT_EQ(r->instance.loaderVersion, "47.2.0");
         }},
        {"fabric", {{"gameVersion", "1.20.1"}, {"baseModLoader", {{"name", "fabric"}}}},
         [](const auto& r) {
             // Without a dash the whole name is the loader, and no version is made up.
             EXPECT_EQ(r->instance.loader, "fabric");
             EXPECT_FALSE(r->instance.loaderVersion);
         }},
        {"neoforge with blanks", {{"baseModLoader", {{"name", "  NeoForge - 21.1.77  "}, {"minecraftVersion", "1.21.1"}}}},
         [](const auto& r) {
             EXPECT_EQ(r->instance.loader, "neoforge");
             // Blanks around the name and on both sides of the dash are removed, and the case of
             // the loader is ignored.
             EXPECT_EQ(r->instance.loaderVersion, "21.1.77");
             // The manifest has no gameVersion of its own here, so the one inside baseModLoader is
             // used.
             EXPECT_EQ(r->instance.gameVersion, "1.21.1");
         }},
        {"rift", {{"gameVersion", "1.13"}, {"baseModLoader", {{"name", "riftloader-1.0"}}}},
         [](const auto& r) {
             EXPECT_EQ(r->instance.loader, "vanilla");
             EXPECT_EQ(r->instance.unsupported, li::UnsupportedReason::UnknownLoader);
             // An unknown loader is reported by its full name with the version, not by the part
             // before the dash.
             EXPECT_EQ(r->instance.unknownLoader, "riftloader-1.0");
             EXPECT_EQ(r->warnings, std::vector<std::string>{"unknown_loader:riftloader-1.0"});
         }},
        {"empty game version", {{"gameVersion", ""}},
         [](const auto& r) {
             // An empty game version is kept and does not make the instance unsupported, unlike
             // the empty id in the ATLauncher cases.
             EXPECT_EQ(r->instance.gameVersion, "");
             EXPECT_FALSE(r->instance.unsupported);
         }},
        {"add-ons",
         {{"gameVersion", "1.20.1"},
          {"installedAddons",
           Json::array({cf_addon(1, 11, "sodium.jar.disabled", "https://edge.forgecdn.net/s.jar", "ABC"),
                        cf_addon(2, 12, "lithium.jar.DISABLED"),
                        {{"addonId", 3}, {"installedFile", {{"id", 13}, {"fileName", "x.jar"}, {"gameVersions", {"1.20.1"}},
                                                            {"hashes", Json::array({{{"value", "aa"}, {"algo", 2}}})}}}},
                        {{"addonID", 4}, {"installedFile", {{"fileName", "no-id.jar"}}}}})},
          {"profileImagePath", (h.dir / "curseforge" / "minecraft" / ".." / "secret.png").string()},
          {"installedModpack", {{"addonId", 99}, {"thumbnailUrl", "https://media.example/t.png"}, {"installedFile", {{"id", 5}}}}}},
         [&](const auto& r) {
             ASSERT_TRUE(r) << r.error().message();
             // Four add-ons are counted, including the two that are not declared below.
             EXPECT_EQ(r->instance.modCount, 4u);
             // "lithium.jar.DISABLED" is refused for its name, and the fourth add-on has no file
             // id, so the first and the third are left.
             ASSERT_EQ(r->declared_mods.size(), 2u);
             const auto& s = r->declared_mods[0];
             // The ending ".disabled" is cut off and becomes enabled = false. This is done for the
             // lower-case ending alone, which is why the capital one above does not get through.
             EXPECT_EQ(s.file_name, "sodium.jar");
             EXPECT_FALSE(s.enabled);
             EXPECT_EQ(s.sha1, "ABC");
             EXPECT_EQ(s.curseforge, (std::pair<std::uint32_t, std::uint32_t>{1, 11}));
             EXPECT_EQ(s.fingerprint, 42u);
             EXPECT_EQ(s.download_url, "https://edge.forgecdn.net/s.jar");
             EXPECT_FALSE(s.game_versions);
             EXPECT_EQ(r->declared_mods[1].curseforge, (std::pair<std::uint32_t, std::uint32_t>{3, 13}));
             // The hash "aa" is listed with algorithm 2 and must not be passed off as a sha1.
             EXPECT_FALSE(r->declared_mods[1].sha1);
             EXPECT_EQ(r->declared_mods[1].game_versions, std::vector<std::string>{"1.20.1"});
             ASSERT_TRUE(r->icon);
             // The profile picture exists but lies above the launcher's folder once ".." is
             // resolved. It is passed over, and the https thumbnail of the pack is used.
             EXPECT_EQ(std::get<li::IconRef::Url>(r->icon->value).url, "https://media.example/t.png");
             const auto& pack = std::get<li::ManagedPackRef::CurseForge>(r->managed_pack->value);
             EXPECT_EQ(pack.project_id, 99u);
             EXPECT_EQ(pack.file_id, 5u);
         }},
        {"plain http thumbnail", {{"gameVersion", "1.20.1"}, {"installedModpack", {{"thumbnailUrl", "http://media.example/t.png"}}}},
         [](const auto& r) { EXPECT_FALSE(r->icon); }},
        {"null add-ons", {{"installedAddons", nullptr}}, [](const auto& r) { EXPECT_FALSE(r); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        state_test::ScopedCapture log;
        // Reading and checking stay within the lifetime of the capture, which the warning check
        // below needs.
        c.check(cf.read_instance(lr, cf_instance(root, c.title, c.json)));
        if (std::string(c.title) == "add-ons") {
            EXPECT_TRUE(has_line(log->messages(Level::Warn), "Ignoring CurseForge addon with unsafe file name 'lithium.jar.DISABLED'"));
        }
    }
}

TEST(CurseForgeAppAdapter, AManifestOf64MiBIsReadAndOneByteMoreIsNot) {
    UserHome h;
    const fs::path root = h.dir / "cf";
    const ad::CurseForgeAppAdapter cf({});
    fs::create_directories(root / "instances");
    const auto lr = probe_or_fail(cf, root);
    const std::string head = R"({"name": "Big", "gameVersion": "1.20.1"})";
    const fs::path dir = cf_instance(root, "big", Json::object());
    {
        std::ofstream out(dir / "minecraftinstance.json", std::ios::binary | std::ios::trunc);
        // Blanks after the object keep the JSON valid, so the length is the one thing under test:
        // text and padding together make exactly 64 MiB.
        out << head << std::string(64 * 1024 * 1024 - head.size(), ' ');
    }
    auto read = cf.read_instance(lr, dir);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->instance.name, "Big");
    // The temporary stream is closed at the end of this statement, so the extra byte is in the
    // file before the next read.
    std::ofstream(dir / "minecraftinstance.json", std::ios::binary | std::ios::app) << ' ';
    auto refused = cf.read_instance(lr, dir);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Other error: '" + (dir / "minecraftinstance.json").string() + "' is too large to be an instance manifest");
}

// ---- Modrinth App ----

TEST(ModrinthAppAdapter, ProfilesFromBothSchemas) {
    UserHome h;
    const fs::path current = h.dir / "current";
    // The time in seconds for 2023-11-14T22:13:20Z. Row "a" stores it as it is, and row "b" stores
    // it times 1000.
    const std::int64_t today = 1'700'000'000;
    write(current / "icons" / "pic.png", "png");
    // Both pictures outside the App's folder exist, so a missing icon in the listing comes from
    // the place they lie in and not from a missing file.
    write(h.dir / "x.png", "outside");
    write(h.dir / "abs.png", "outside");
    // Each row tries one deviation from "a": a picture path that climbs out, a loader that is not
    // known, a missing name, a time of 0 and a path that appears twice.
    modrinth_current(
        current,
        {{"a", "A", "1.20.1", "fabric", "0.15.0", "pic", today, "proj", std::nullopt, R"({"java_path": "/j", "extra_launch_args": ["-x", "y"]})"},
         {"b", "B", "1.20.1", std::nullopt, std::nullopt, "../../x.png", today * 1000},
         {"c", "C", "1.20.1", "rift", std::nullopt, (h.dir / "abs.png").string(), 10'000'000'000},
         {"d", std::nullopt},
         {"e", "E", "1.20.1", "fabric", std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt, R"({"extra_launch_args": {"a": 1}})"},
         {"a", "A again", "1.19"}},
        {{"a", {{"keep.jar", 1, "AB12", "P", "V"}, {"off.jar.disabled", 0}, {"null.jar", std::nullopt, "   ", "P"}}}});
    fs::create_directories(current / "profiles" / "f");  // no row
    const ad::ModrinthAppAdapter app({});
    const auto lr = probe_or_fail(app, current);
    auto listed = app.list_instances(lr);
    ASSERT_TRUE(listed) << listed.error().message();
    // Five profiles come from rows and "f" from its folder. The path "a" has two rows and is
    // listed once.
    ASSERT_EQ(listed->size(), 6u);
    const auto& a = (*listed)[0];
    // The first row for a path wins, so "A again" does not replace it.
    EXPECT_EQ(a.name, "A");
    EXPECT_EQ(a.loader, "fabric");
    EXPECT_EQ(a.loaderVersion, "0.15.0");
    EXPECT_EQ(text_of(a.lastPlayed), "2023-11-14T22:13:20Z");
    EXPECT_EQ(a.iconPath, fs::canonical(current / "icons" / "pic.png").string());
    // The listing leaves the number of mods open instead of giving 0, which would claim that there
    // are none.
    EXPECT_FALSE(a.modCount);
    // Seconds and milliseconds are told apart by size: 1,700,000,000,000 is taken as milliseconds
    // and gives the same instant as row "a".
    EXPECT_EQ(text_of((*listed)[1].lastPlayed), "2023-11-14T22:13:20Z");
    EXPECT_FALSE((*listed)[1].iconPath);  // "../../x.png" leaves the App's folder
    // The value 10,000,000,000 is still read as seconds and lands in 2286. A lower limit for
    // milliseconds would turn it into a day in 1970.
    EXPECT_EQ(text_of((*listed)[2].lastPlayed), "2286-11-20T17:46:40Z");
    EXPECT_EQ((*listed)[2].unsupported, li::UnsupportedReason::UnknownLoader);
    EXPECT_EQ((*listed)[2].unknownLoader, "rift");
    EXPECT_EQ((*listed)[2].loader, "vanilla");
    EXPECT_FALSE(a.unknownLoader);
    EXPECT_FALSE((*listed)[2].iconPath);
    EXPECT_EQ((*listed)[3].name, "d");  // its row has no name: a folder without a row
    EXPECT_EQ((*listed)[3].unsupported, li::UnsupportedReason::NoGameVersion);
    // A stored time of 0 means no time, rather than the first second of 1970.
    EXPECT_FALSE((*listed)[4].lastPlayed);
    EXPECT_EQ((*listed)[5].name, "f");

    auto read = app.read_instance(lr, current / "profiles" / "a");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->java_path, "/j");
    EXPECT_EQ(read->launch_args, (std::vector<std::string>{"-x", "y"}));
    EXPECT_EQ(std::get<li::ManagedPackRef::Modrinth>(read->managed_pack->value).project_id, "proj");
    // Two of the three files are declared: "keep.jar" and "null.jar". The row of
    // "off.jar.disabled" does not come through.
    ASSERT_EQ(read->declared_mods.size(), 2u);
    EXPECT_EQ(read->declared_mods[0].sha1, "AB12");
    EXPECT_EQ(read->declared_mods[0].modrinth, (std::pair<std::string, std::string>{"P", "V"}));
    // A null in the enabled column counts as enabled.
    EXPECT_TRUE(read->declared_mods[1].enabled);
    // A hash of blanks is treated as missing, so it cannot be compared with a real one later.
    EXPECT_FALSE(read->declared_mods[1].sha1);
    // This row has a project id without a version id, and half a pair is not kept.
    EXPECT_FALSE(read->declared_mods[1].modrinth);
    // The arguments are an object here instead of a list. They are ignored, and the profile can
    // still be read.
    EXPECT_TRUE(app.read_instance(lr, current / "profiles" / "e")->launch_args.empty());

    const fs::path legacy = h.dir / "legacy";
    write(legacy / "icons" / "pic.png", "png");
    // The older schema is read by the same adapter object, so it has to recognise the schema from
    // the folder it is given and not keep it from the first one.
    modrinth_legacy(legacy, {{"a", "Old", "1.20.1", std::nullopt, std::nullopt, "pic"}});
    const auto llr = probe_or_fail(app, legacy);
    auto old = app.read_instance(llr, legacy / "profiles" / "a");
    ASSERT_TRUE(old) << old.error().message();
    EXPECT_EQ(old->instance.name, "Old");
    EXPECT_EQ(old->instance.loader, "vanilla");
    EXPECT_FALSE(old->instance.unsupported);
    // The row has no mods stored with it, and that reads as an empty list, not as an error.
    EXPECT_TRUE(old->declared_mods.empty());
    EXPECT_TRUE(old->icon);
}

TEST(ModrinthAppAdapter, WithoutItsDatabaseTheFoldersAreListed) {
    UserHome h;
    const fs::path root = h.dir / "ModrinthApp";
    fs::create_directories(root / "profiles" / "one");
    fs::create_directories(root / "profiles" / "two");
    const ad::ModrinthAppAdapter app({});
    // The probe accepts the folder although there is no database in it, so the listing has to cope
    // with that.
    const auto lr = probe_or_fail(app, root);
    state_test::ScopedCapture log;
    auto listed = app.list_instances(lr);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].name, "one");
    // Without a row no game version is known, so the folders are shown but cannot be imported.
    EXPECT_EQ((*listed)[1].unsupported, li::UnsupportedReason::NoGameVersion);
    // One warning covers the whole listing; it must not be repeated for each of the two folders.
    EXPECT_EQ(count_lines(log->messages(Level::Warn), "Falling back to folder listing for Modrinth App"), 1u);
    auto read = app.read_instance(lr, root / "profiles" / "one");
    // Reading a single profile has no such fallback: without the database it fails, even for a
    // folder that was just listed.
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find("Cannot open Modrinth App database"), std::string::npos);
    // Neither call may create the database while trying to open it, since the folder belongs to
    // another program.
    EXPECT_FALSE(fs::exists(root / "app.db"));
}

}  // namespace li_adapters
}  // namespace
