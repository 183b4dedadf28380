// The Forge and NeoForge installers end to end against a loopback Maven, with installer jars
// generated here and processors run as real Java processes.

#include <gtest/gtest.h>

#include <mutex>

#include "config/config.hpp"
#include "../modloader/loader_test_support.hpp"
#include "forge_test_support.hpp"
#include "minecraft/modloader/forge_installer.hpp"
#include "minecraft/modloader/neo_forge_installer.hpp"
#include "utils/endpoints.hpp"

namespace {

using namespace forge_test;
using minecraft::modloader::EventEmitter;
using minecraft::modloader::LoaderInstallResult;
using minecraft::modloader::forge_installer::ForgeInstaller;
using minecraft::modloader::forge_installer::ForgeLaunchKind;
using minecraft::modloader::neoforge_installer::NeoForgeInstaller;
using state::profile_state::ModLoader;
using state::profile_state::Profile;
namespace fs = std::filesystem;
namespace fi = minecraft::modloader::forge_installer;

// "latest" and "release" hold values that are in no version list, so an installer that relied on
// them would ask for a version the server does not have. The versions keep the order in which they
// are given.
std::string metadata_xml(const std::vector<std::string>& versions) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><metadata><groupId>g</groupId><versioning>)"
                      R"(<latest>x</latest><release>y</release><versions>)";
    for (const auto& v : versions) out += "<version>" + v + "</version>";
    return out + "</versions><lastUpdated>1</lastUpdated></versioning></metadata>";
}

const std::string kForge = "1.20.1-47.2.0";
// The path that the coordinate net.minecraftforge:forge:1.20.1-47.2.0:client stands for.
// serve_modern() uses it in version.json and its default PATCHED value resolves to it, so these
// have to agree.
const std::string kPatchedRel = "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar";

// Runs whole installations inside a temporary game folder, with the repositories played by one
// local server. A test serves an installer, calls install, and then compares three things: the
// recorded events, the returned result and the files below libs().
class ForgeInstallers : public ::testing::Test {
protected:
    // The installers get neither a folder nor a server address as an argument. Both come from
    // process-wide settings, which is why they are changed here and restored in the destructor.
    ForgeInstallers() {
        config::update_custom_game_dir(meta());
        for (const char* name : {"forge_maven", "neoforge_maven", "mojang_libraries", "maker_api"})
            utils::Endpoints::set(name, maven.server.base_url());
        // Forge versions carry the game version in front, as in "1.20.1-47.2.0". NeoForge versions
        // do not: 20.4.190 belongs to Minecraft 1.20.4. The lists run from old to new, yet the
        // fallback has to pick the newest.
        maven.serve("/net/minecraftforge/forge/maven-metadata.xml",
                    metadata_xml({"1.20.1-47.1.0", "1.20.1-47.2.0", "1.19.2-43.1.0"}));
        maven.serve("/releases/net/neoforged/neoforge/maven-metadata.xml", metadata_xml({"20.4.189", "20.4.190"}));
        write_file(meta() / "versions/1.20.1/1.20.1.jar", make_zip({{"vanilla.class", "vanilla"}}));
        profile.loader = ModLoader::Forge;
        profile.game_version = "1.20.1";
    }
    // Waiting comes first because the background work may still use the endpoints and the folder.
    // The members are destroyed after this body, so by then nothing may be running that needs
    // them.
    ~ForgeInstallers() override {
        loader_test::background_settled();  // the version list's cache refresh
        config::update_custom_game_dir(std::nullopt);
        utils::Endpoints::reset();
    }
    fs::path meta() const { return dir.path() / "meta"; }
    fs::path libs() const { return meta() / "libraries"; }

    // The callback captures the fixture, so it must not be used after the test ends. The lock
    // allows events to arrive from several threads, and the success it returns means that
    // recording never stops an installation.
    EventEmitter recorder() {
        return [this](state::EventPayload p) -> Result<void> {
            std::lock_guard lock(mu);
            events.push_back(std::move(p));
            return {};
        };
    }
    // Reads the events without the lock, so call it once install has returned. An event without
    // progress shows up as -1, which cannot be confused with the real range from 0 to 1.
    std::vector<std::pair<double, std::string>> sequence() const {
        std::vector<std::pair<double, std::string>> out;
        for (const auto& e : events) out.emplace_back(e.progress.value_or(-1), e.message);
        return out;
    }

    // A served library record ("g:n:1" at g/n/1/n-1.jar).
    std::string served_library(const std::string& n) {
        const std::string rel = "g/" + n + "/1/" + n + "-1.jar";
        // The name is also the content, so different libraries have different bytes and hashes.
        // Size and SHA-1 in the record are computed from this jar and match what the server
        // delivers.
        const std::string jar = make_zip({{"c", n}});
        maven.serve("/repo/" + rel, jar);
        return R"({"name":"g:)" + n + R"(:1","downloads":{"artifact":{"path":")" + rel + R"(","url":")" +
               maven.url("/repo/" + rel) + R"(","sha1":")" + sha1_hex(jar) + R"(","size":)" +
               std::to_string(jar.size()) + "}}}";
    }

    // A modern installer: the Copy processor (carried under "maven/") turns data/client.lzma
    // into the PATCHED jar; `processor` replaces it, `patched` replaces the PATCHED text.
    void serve_modern(const std::string& version, const std::string& main_class,
                      const std::string& processor = "", const std::string& patched =
                                                            "[net.minecraftforge:forge:1.20.1-47.2.0:client]") {
        // The second library is the patched client itself. It has an empty URL and size 0 because
        // no server offers it: a processor has to create it, and it still belongs on the class
        // path.
        const std::string version_json =
            R"({"id":"1.20.1-forge-47.2.0","time":"t","releaseTime":"r","inheritsFrom":"1.20.1","type":"release","mainClass":")" +
            main_class + R"(","libraries":[)" + served_library("lib") +
            R"(,{"name":"net.minecraftforge:forge:1.20.1-47.2.0:client","downloads":{"artifact":{"path":")" + kPatchedRel +
            R"(","url":"","size":0}}}],"arguments":{"game":["--launchTarget","forgeclient"],"jvm":["-p","${library_directory}/a.jar${classpath_separator}${library_directory}/b.jar","-Dv=${version_name}"]}})";
        // The default reads the file behind {MOJMAPS}, writes the one behind {PATCHED} and
        // declares the expected SHA-1 of its output. The names in braces are keys of the "data"
        // map below.
        const std::string proc = processor.empty()
                                     ? R"({"jar":"tdx.test:copy:1.0","args":["--input","{MOJMAPS}","--output","{PATCHED}"],"outputs":{"{PATCHED}":"{PATCHED_SHA}"}})"
                                     : processor;
        // The data values come in three forms: a leading slash names a file from the archive,
        // square brackets a Maven coordinate, and single quotes a literal. PATCHED_SHA can be the
        // hash of the input because the Copy processor leaves the bytes unchanged.
        const std::string profile_json =
            R"({"spec":1,"version":"v","minecraft":"1.20.1","data":{"MOJMAPS":{"client":"/data/client.lzma","server":"-"},"PATCHED":{"client":")" +
            patched + R"(","server":"-"},"PATCHED_SHA":{"client":"')" + sha1_hex(lzma) + R"('","server":"-"}},"processors":[)" +
            proc + R"(],"libraries":[)" + served_library("proclib") + "]}";
        const auto& jars = processor_jars();
        const std::string rel = "net/minecraftforge/forge/" + version + "/forge-" + version + "-installer.jar";
        fs::remove(libs() / rel);  // a kept installer would hide the new one
        // Both processor jars are packed every time, so a test can switch to the silent one by
        // passing another processor record, without building a different archive.
        maven.serve("/net/minecraftforge/forge/" + version + "/forge-" + version + "-installer.jar",
                    make_zip({{"version.json", version_json},
                              {"install_profile.json", profile_json},
                              {"data/client.lzma", lzma},
                              {"maven/tdx/test/copy/1.0/copy-1.0.jar", jars.copy},
                              {"maven/tdx/test/silent/1.0/silent-1.0.jar", jars.silent}}));
    }

    Result<LoaderInstallResult> install_forge() {
        // Without this, a second run in the same test would append to the events of the first and
        // the comparison of whole sequences would fail.
        events.clear();
        return ForgeInstaller(install_fixture::machine_java17(), 4, recorder()).install("1.20.1", profile);
    }

    TempDir dir;
    FakeMaven maven;
    Profile profile;
    std::mutex mu;
    std::vector<state::EventPayload> events;
    // A real zip archive despite its name. Copied to the PATCHED path it becomes the patched
    // client jar, and the next installation can then recognize that jar as sound.
    const std::string lzma = make_zip({{"patched.class", "patched client"}});
};

// Three runs share one folder, and each depends on what the one before left: no patched jar, a
// complete one, and one cut in half.
TEST_F(ForgeInstallers, ModernThenPrePatchedThenTruncated) {
    serve_modern(kForge, "cpw.mods.modlauncher.Launcher");
    // The short form without the game version; the events below show it resolved to 1.20.1-47.2.0.
    profile.loader_version = "47.2.0";
    auto r = install_forge();
    ASSERT_TRUE(r) << r.error().message();
    // Progress is not monotonic. The processor event starts again at 0.0 after the 0.7 of the
    // patching step, so the values have to be compared in order and cannot be sorted.
    const std::vector<std::pair<double, std::string>> modern = {
        {0.0, "Installing Forge..."},
        {0.1, "Forge Version 1.20.1-47.2.0 wird verwendet"},
        {0.2, "Downloading Forge installer..."},
        {0.3, "Forge Installer wird extrahiert..."},
        {0.4, "Forge Libraries werden heruntergeladen..."},
        {0.6, "Forge Installer Libraries werden heruntergeladen..."},
        {0.7, "Forge wird gepatcht..."},
        {0.0, "Forge Processor: tdx.test:copy:1.0 (1/1)"},
        {1.0, "Forge installation completed!"},
    };
    EXPECT_EQ(sequence(), modern);
    for (const auto& e : events) {
        EXPECT_EQ(e.event_id, events[0].event_id);
        EXPECT_EQ(e.event_type, state::EventType::InstallingForge);
        EXPECT_EQ(e.target_id, profile.id);
        EXPECT_FALSE(e.error);
    }
    const fs::path patched = libs() / kPatchedRel;
    EXPECT_EQ(read_file(patched), lzma);
    LoaderInstallResult expected;
    // The order is that of version.json, since it becomes the class path. The processor's own
    // library is downloaded, as checked below, but must not appear here.
    expected.libraries = {libs() / "g/lib/1/lib-1.jar", patched};
    expected.main_class = "cpw.mods.modlauncher.Launcher";
    // The library folder is filled in twice and the separator becomes ":". With ModLauncher,
    // ${version_name} turns into the full Forge version, whereas the bootstrap launcher gets the
    // game version.
    expected.jvm_args = std::vector<std::string>{
        "-p", libs().string() + "/a.jar:" + libs().string() + "/b.jar", "-Dv=1.20.1-47.2.0"};
    expected.game_args = std::vector<std::string>{"--launchTarget", "forgeclient"};
    expected.custom_client_jar = patched;
    EXPECT_EQ(*r, expected);
    EXPECT_TRUE(fs::exists(libs() / "g/proclib/1/proclib-1.jar"));

    // Second install: the patched jar is sound, no processor runs.
    auto again = install_forge();
    ASSERT_TRUE(again) << again.error().message();
    // Same steps up to 0.6. At 0.7 the message about the patched file that was found takes the
    // place of the patching message, and the processor event is missing, which is the sign that no
    // processor ran.
    const std::vector<std::pair<double, std::string>> pre = {
        {0.0, "Installing Forge..."},
        {0.1, "Forge Version 1.20.1-47.2.0 wird verwendet"},
        {0.2, "Downloading Forge installer..."},
        {0.3, "Forge Installer wird extrahiert..."},
        {0.4, "Forge Libraries werden heruntergeladen..."},
        {0.6, "Forge Installer Libraries werden heruntergeladen..."},
        {0.7, "Vorgepatchte Forge-Client Datei gefunden, überspringe Patching..."},
        {1.0, "Forge installation completed!"},
    };
    EXPECT_EQ(sequence(), pre);
    EXPECT_EQ(*again, expected);

    // A truncated patched jar is no patched jar: the processors run again.
    const std::string whole = read_file(patched);
    // A zip archive keeps its directory at the end, so the first half alone cannot be opened. The
    // file still exists and is not empty, so a check for existence or size would not notice the
    // damage.
    write_file(patched, whole.substr(0, whole.size() / 2));
    auto repaired = install_forge();
    ASSERT_TRUE(repaired) << repaired.error().message();
    EXPECT_EQ(sequence(), modern);
    EXPECT_EQ(read_file(patched), lzma);
}

// The legacy layout has no processors and no version.json: the class path comes from
// "versionInfo", partly out of the installer archive and partly from the repository.
TEST_F(ForgeInstallers, LegacyInstall) {
    const std::string jar = make_zip({{"a", "b"}});
    maven.serve("/g/old/1/old-1.jar", jar);  // default repository
    // The first library has no classifier, while its file in the archive ends in "-universal". The
    // second has no download details, so its address must be derived from the coordinate: g:old:1
    // becomes g/old/1/old-1.jar.
    const std::string info =
        R"({"id":"1.7.10-Forge","time":"t","releaseTime":"r","inheritsFrom":"1.7.10","type":"release","mainClass":"net.minecraft.launchwrapper.Launch","minecraftArguments":"--username ${auth_player_name}","libraries":[{"name":"net.minecraftforge:forge:1.20.1-47.1.0"},{"name":"g:old:1"}]})";
    maven.serve("/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar",
                make_zip({{"install_profile.json", R"({"install":{},"versionInfo":)" + info + "}"},
                          {"forge-1.20.1-47.1.0-universal.jar", jar}}));
    profile.loader_version = "1.20.1-47.1.0";
    auto r = install_forge();
    ASSERT_TRUE(r) << r.error().message();
    // The steps at 0.6 and 0.7 are missing because there are no installer libraries and nothing to
    // patch. The legacy libraries report 0.8 instead.
    const std::vector<std::pair<double, std::string>> legacy = {
        {0.0, "Installing Forge..."},
        {0.1, "Forge Version 1.20.1-47.1.0 wird verwendet"},
        {0.2, "Downloading Forge installer..."},
        {0.3, "Forge Installer wird extrahiert..."},
        {0.4, "Forge Libraries werden heruntergeladen..."},
        {0.8, "Legacy Forge Libraries werden heruntergeladen..."},
        {1.0, "Forge installation completed!"},
    };
    EXPECT_EQ(sequence(), legacy);
    EXPECT_EQ(read_file(libs() / "g/old/1/old-1.jar"), jar);
    LoaderInstallResult expected;
    expected.libraries = {libs() / "net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-universal.jar",
                          libs() / "g/old/1/old-1.jar"};
    expected.main_class = "net.minecraft.launchwrapper.Launch";
    // Both lists are present but empty, which is not equal to an unset value. The arguments of a
    // legacy version travel in minecraft_arguments, with the placeholders still unfilled.
    expected.jvm_args = std::vector<std::string>{};
    expected.game_args = std::vector<std::string>{};
    expected.minecraft_arguments = "--username ${auth_player_name}";
    EXPECT_EQ(*r, expected);
    // The universal jar the archive carries lands where the class path names it.
    EXPECT_TRUE(fs::exists(expected.libraries[0]));
}

// Installs three times with changing installers for the same version. This works because
// serve_modern() removes the installer kept from the run before.
TEST_F(ForgeInstallers, MissingPatchedJarAndBootstrap) {
    // ModLauncher whose processors leave no patched jar: the Other error, after the last event.
    serve_modern(kForge, "cpw.mods.modlauncher.Launcher", R"({"jar":"tdx.test:silent:1.0"})");
    auto missing = install_forge();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Other);
    EXPECT_EQ(missing.error().message(),
              "Other error: Forge processors did not produce the patched client jar declared by the install profile: " +
                  (libs() / kPatchedRel).string());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().message, "Forge installation completed!");

    // Bootstrap keeps the vanilla jar; ${version_name} is the game version.
    serve_modern(kForge, "cpw.mods.bootstraplauncher.BootstrapLauncher", R"({"jar":"tdx.test:silent:1.0"})");
    auto boot = install_forge();
    ASSERT_TRUE(boot) << boot.error().message();
    // The same silent processor that makes ModLauncher fail is accepted here, because the
    // bootstrap launcher does not need a patched client jar. back() on the next line is the "-Dv"
    // argument, the last one in the served list.
    EXPECT_FALSE(boot->custom_client_jar);
    EXPECT_EQ(boot->jvm_args->back(), "-Dv=1.20.1");

    // An unsafe PATCHED coordinate fails naming it.
    serve_modern(kForge, "cpw.mods.modlauncher.Launcher", "", "[..:forge:1]");
    // The empty processor argument selects the default Copy processor, so the coordinate is the
    // only thing wrong. Its group ".." would become a path piece that leads out of the libraries
    // folder.
    auto unsafe = install_forge();
    ASSERT_FALSE(unsafe);
    EXPECT_NE(unsafe.error().message().find("[..:forge:1]"), std::string::npos);
}

TEST_F(ForgeInstallers, NoVersionsAndNeoForge) {
    // The argument "1.18" decides, not the profile, whose game version is still 1.20.1. The served
    // list has versions for 1.20.1 and 1.19.2 only, so the choice comes up empty.
    auto none = ForgeInstaller(install_fixture::machine_java17(), 4, recorder()).install("1.18", profile);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::VersionNotFound);
    // Cuts off whatever prefix the error kind adds. If "No Forge" were absent, find() would return
    // npos and substr() would throw, which also fails the test.
    EXPECT_EQ(none.error().message().substr(none.error().message().find("No Forge")), "No Forge versions found for Minecraft 1.18");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].progress, 0.0);

    // NeoForge: exact version choice, no patched jar in the result, game version as version name.
    const std::string version_json =
        R"({"id":"neoforge-20.4.190","time":"t","releaseTime":"r","inheritsFrom":"1.20.4","type":"release","mainClass":"cpw.mods.modlauncher.Launcher","libraries":[],"arguments":{"game":[],"jvm":["-Dv=${version_name}"]}})";
    const std::string profile_json =
        R"({"version":"v","minecraft":"1.20.4","data":{"PATCHED":{"client":"[net.neoforged:neoforge:20.4.190:client]","server":"-"}},"processors":[{"jar":"tdx.test:silent:1.0"}],"libraries":[]})";
    maven.serve("/releases/net/neoforged/neoforge/20.4.190/neoforge-20.4.190-installer.jar",
                make_zip({{"version.json", version_json},
                          {"install_profile.json", profile_json},
                          {"maven/tdx/test/silent/1.0/silent-1.0.jar", processor_jars().silent}}));
    // This test calls the installers directly and not through install_forge(), so the event of the
    // failed Forge attempt has to be removed by hand.
    events.clear();
    profile.loader = ModLoader::NeoForge;
    // The leading space prevents a match because NeoForge compares without trimming. Only the
    // installer of 20.4.190 is served, so picking 20.4.189 would end in a failed download.
    profile.loader_version = " 20.4.189";  // not exact: the newest
    auto neo = NeoForgeInstaller(install_fixture::machine_java17(), 4, recorder()).install("1.20.4", profile);
    ASSERT_TRUE(neo) << neo.error().message();
    EXPECT_FALSE(neo->custom_client_jar);
    EXPECT_EQ(*neo->jvm_args, std::vector<std::string>{"-Dv=1.20.4"});
    std::vector<std::string> messages;
    for (const auto& e : events) messages.push_back(e.message);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Installing NeoForge...", "NeoForge Version 20.4.190 wird verwendet",
                            "Downloading NeoForge installer...", "NeoForge Installer wird extrahiert...",
                            "NeoForge Libraries werden heruntergeladen...",
                            "NeoForge Installer Libraries werden heruntergeladen...", "NeoForge wird gepatcht...",
                            "NeoForge Processor: tdx.test:silent:1.0 (1/1)", "NeoForge installation completed!"}));
    for (const auto& e : events) EXPECT_EQ(e.event_type, state::EventType::InstallingNeoForge);
}

TEST(ForgeChoices, VersionChoice) {
    // The newest version comes first, and the fallback takes the first element. The function
    // relies on that order: passed from old to new, the list would yield the oldest version.
    const std::vector<std::string> list = {"1.20.1-47.2.0", "1.20.1-47.1.0"};
    struct Case {
        std::optional<std::string> wanted;
        const char* chosen;
    };
    // A short "47.1.0" matches once the game version is put in front, and surrounding spaces are
    // ignored. An unknown, missing or empty wish leads to the first entry, 1.20.1-47.2.0.
    const Case cases[] = {{"47.1.0", "1.20.1-47.1.0"}, {"1.20.1-47.1.0", "1.20.1-47.1.0"}, {" 47.1.0 ", "1.20.1-47.1.0"},
                          {"48.0.0", "1.20.1-47.2.0"}, {std::nullopt, "1.20.1-47.2.0"},   {"", "1.20.1-47.2.0"}};
    for (const auto& c : cases) EXPECT_EQ(fi::choose_forge_version(list, c.wanted, "1.20.1"), c.chosen) << c.wanted.value_or("-");
    // Starts after the loop, which has already asked for 48.0.0 once, so the message found below
    // must come from the single call that follows.
    ScopedCapture logs;
    (void)fi::choose_forge_version(list, "48.0.0", "1.20.1");
    EXPECT_TRUE(logs->has("Specified Forge version '48.0.0' not found or incompatible with MC 1.20.1. Falling back to latest."));

    const std::vector<std::string> neo = {"20.4.190", "20.4.189"};
    EXPECT_EQ(fi::choose_neoforge_version(neo, "20.4.189", "1.20.4"), "20.4.189");
    // The trailing space makes the wish unknown, so the first entry is taken. The Forge variant
    // above would have trimmed it and found the version.
    EXPECT_EQ(fi::choose_neoforge_version(neo, "20.4.189 ", "1.20.4"), "20.4.190");
}

// An empty optional means that the text is not a patched jar coordinate in the form this loader
// accepts. An error means that it is one but would build an unsafe path.
TEST(ForgeChoices, PatchedPathsAndLaunchKinds) {
    const fs::path libs = "/m/libraries";
    struct Case {
        const char* text;
        std::optional<std::string> forge;
        std::optional<std::string> neo;
    };
    // Forge trims the text and accepts coordinates with three or four parts. NeoForge demands the
    // brackets at the very ends and exactly four parts, so it rejects the second and third case.
    // Without brackets, or with two parts, neither returns a path.
    const Case cases[] = {
        {"[net.minecraftforge:forge:1.20.1-47.2.0:client]", "/m/libraries/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar",
         "/m/libraries/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar"},
        {"[net.minecraftforge:forge:1.20.1-47.2.0]", "/m/libraries/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0.jar",
         std::nullopt},
        {" [g:a:1:c] ", "/m/libraries/g/a/1/a-1-c.jar", std::nullopt},
        {"net.minecraftforge:forge:1.20.1-47.2.0:client", std::nullopt, std::nullopt},
        {"[g:a]", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto f = fi::forge_patched_path(libs, c.text);
        auto n = fi::neoforge_patched_path(libs, c.text);
        ASSERT_TRUE(f && n) << c.text;
        EXPECT_EQ(f->has_value(), c.forge.has_value()) << c.text;
        // EXPECT_EQ does not stop the test, so an empty result is still possible here after a
        // failed check. The condition keeps it from being dereferenced.
        if (c.forge && *f) { EXPECT_EQ(**f, fs::path(*c.forge)) << c.text; }
        EXPECT_EQ(n->has_value(), c.neo.has_value()) << c.text;
        if (c.neo && *n) { EXPECT_EQ(**n, fs::path(*c.neo)) << c.text; }
    }
    // The ".." stands in the artifact here and in the classifier below, so it is not enough to
    // check the group alone.
    EXPECT_FALSE(fi::forge_patched_path(libs, "[g:..:1]"));
    EXPECT_FALSE(fi::neoforge_patched_path(libs, "[g:a:1:../x]"));

    // A record without a main class is treated like the old launch wrapper and not reported as
    // unknown.
    EXPECT_EQ(fi::launch_kind(""), ForgeLaunchKind::LaunchWrapper);
    EXPECT_EQ(fi::launch_kind("net.minecraft.launchwrapper.Launch"), ForgeLaunchKind::LaunchWrapper);
    EXPECT_EQ(fi::launch_kind("cpw.mods.modlauncher.Launcher"), ForgeLaunchKind::ModLauncher);
    EXPECT_EQ(fi::launch_kind("cpw.mods.bootstraplauncher.BootstrapLauncher"), ForgeLaunchKind::Bootstrap);
    EXPECT_EQ(fi::debug_name(ForgeLaunchKind::Bootstrap), "Bootstrap");
}

}  // namespace
