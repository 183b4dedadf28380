// The Forge and NeoForge installer archives: download, the version record and install
// profile, and the extraction of "data/", "maven/" and jar entries.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "forge_test_support.hpp"
#include "minecraft/downloads/forge_installer_download.hpp"
#include "minecraft/downloads/neo_forge_installer_download.hpp"
#include "utils/endpoints.hpp"

namespace {

using namespace forge_test;
using minecraft::downloads::forge_installer_download::ForgeInstallerDownloadService;
using minecraft::downloads::neo_forge_installer_download::NeoForgeInstallerDownloadService;
namespace fs = std::filesystem;

// Full loader version in the form game version, dash, Forge version. The service calls take it as
// it stands, and kRel repeats it in both the folder and the file name, so the two constants have
// to change together.
const std::string kVersion = "1.20.1-47.2.0";
const std::string kRel = "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar";

// The id is pasted into the JSON unescaped, so it must not contain quotes or backslashes. Tests
// tell records apart by this id, and the remaining fields are filler that lets the record parse.
std::string version_json(const std::string& id = "1.20.1-forge-47.2.0") {
    return R"({"id":")" + id +
           R"(","time":"t","releaseTime":"r","inheritsFrom":"1.20.1","type":"release","mainClass":"m","libraries":[]})";
}
// Modern layout: the fields sit at the top level and the version record lives in a separate
// version.json. The value 1 of "spec" is what InstallProfileSources reads back.
const std::string kProfile =
    R"({"spec":1,"version":"v","minecraft":"1.20.1","data":{},"processors":[],"libraries":[]})";
// std::toupper is undefined for negative values, and a plain char may be negative, hence the cast
// to unsigned char before the call.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
// Legacy layout: the version record is nested under "versionInfo" and no version.json is needed.
// Its id differs from the default of version_json(), so a test can see which of the two sources
// was read.
const std::string kLegacyProfile = R"({"install":{"target":"x"},"versionInfo":)" + version_json("legacy-id") + "}";

// Gives each test its own temporary folder and its own Maven server. The services reach the server
// through the endpoint table and read and write below libraries(), so a test either places an
// archive there by hand or serves one and downloads it, then looks at the files that result.
class ForgeArchive : public ::testing::Test {
protected:
    // Both loaders share one server, which works because their paths differ: Forge asks below
    // "/net/", NeoForge below "/releases/net/". The members are built before this body runs, so
    // the server already has its address.
    ForgeArchive() {
        utils::Endpoints::set("forge_maven", maven.server.base_url());
        utils::Endpoints::set("neoforge_maven", maven.server.base_url());
    }
    // The endpoints are set through static calls and outlive the fixture. Resetting them here,
    // before the members are destroyed, keeps the next test from being pointed at a server that is
    // gone.
    ~ForgeArchive() override { utils::Endpoints::reset(); }

    fs::path libraries() const { return dir.path() / "libraries"; }
    fs::path installer() const { return libraries() / kRel; }
    // Entries below "data/" and single jars are extracted beside the installer, in this folder.
    // Entries below "maven/" go to libraries() instead.
    fs::path installer_dir() const { return installer().parent_path(); }
    // Puts the archive where the download leaves it.
    void place(const std::string& bytes) { write_file(installer(), bytes); }

    // Declared before service, whose initializer reads dir.path(). Members are built in
    // declaration order, so moving it below service would read an object that does not exist yet.
    TempDir dir;
    FakeMaven maven;
    ForgeInstallerDownloadService service{dir.path() / "libraries"};
};

// Covers the order in which the sources are tried: version.json at the root of the archive first,
// then "versionInfo" in install_profile.json. The fallback applies when version.json is absent,
// not when it is present but unreadable.
TEST_F(ForgeArchive, VersionSources) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string id;     // expected record id, or empty
        std::string error;  // expected error start
    };
    const std::vector<Case> cases = {
        {"modern", {{"version.json", version_json()}, {"install_profile.json", kProfile}}, "1.20.1-forge-47.2.0", ""},
        {"legacy", {{"install_profile.json", kLegacyProfile}}, "legacy-id", ""},
        {"neither", {{"other.json", "{}"}}, "", "Neither version.json nor install_profile.json found in JAR"},
        {"version.json in a subfolder", {{"sub/version.json", version_json()}}, "",
         "Neither version.json nor install_profile.json found in JAR"},
        {"malformed version.json, legacy not tried",
         {{"version.json", "{\"id\":"}, {"install_profile.json", kLegacyProfile}}, "", "Failed to parse version.json: "},
        {"legacy without versionInfo", {{"install_profile.json", "{\"a\":1}"}}, "",
         "versionInfo not found in install_profile.json"},
        {"legacy not JSON", {{"install_profile.json", "nope"}}, "", "Failed to parse install_profile.json: "},
    };
    // Every round overwrites the archive at the same path and uses the same service object, so the
    // expected ids and errors also require the archive to be read again on each call.
    for (const auto& c : cases) {
        place(make_zip(c.entries));
        auto v = service.extract_version_json(kVersion);
        if (c.error.empty()) {
            ASSERT_TRUE(v) << c.what << ": " << v.error().message();
            EXPECT_EQ(v->id, c.id) << c.what;
        } else {
            ASSERT_FALSE(v) << c.what;
            EXPECT_EQ(v.error().kind(), ErrorKind::Download) << c.what;
            // Compares the start only, because the parse errors continue with the parser's own
            // text. The "Download error: " part belongs to the error kind and is added here so
            // that the table holds just the specific message.
            EXPECT_TRUE(v.error().message().starts_with("Download error: " + c.error)) << c.what << ": " << v.error().message();
        }
    }
}

// The result has two layers: an error when the profile cannot be used, and otherwise an optional
// that is empty when the archive has no modern profile. A caller has to check both before reading
// the profile.
TEST_F(ForgeArchive, InstallProfileSources) {
    place(make_zip({{"version.json", version_json()}, {"install_profile.json", kProfile}}));
    auto modern = service.extract_install_profile(kVersion);
    ASSERT_TRUE(modern) << modern.error().message();
    ASSERT_TRUE(modern->has_value());
    EXPECT_EQ((*modern)->spec, 1);

    place(make_zip({{"install_profile.json", kLegacyProfile}}));
    auto legacy = service.extract_install_profile(kVersion);
    ASSERT_TRUE(legacy);
    // A legacy profile is valid JSON in another layout, so it counts as "no modern profile" and
    // not as a parse error.
    EXPECT_FALSE(legacy->has_value());

    place(make_zip({{"version.json", version_json()}}));
    auto none = service.extract_install_profile(kVersion);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // A modern profile with one malformed processor fails the installation.
    place(make_zip({{"version.json", version_json()},
                    {"install_profile.json",
                     R"({"version":"v","minecraft":"1.20.1","data":{},"processors":[{"args":[]}],"libraries":[]})"}}));
    // The processor has "args" but no "jar". The absent "spec" is not what fails here: the
    // NeoForge installation in the installer tests succeeds with a profile that has none.
    auto broken = service.extract_install_profile(kVersion);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ErrorKind::Download);
    EXPECT_TRUE(broken.error().message().starts_with("Download error: Failed to parse install_profile.json: ")) << broken.error().message();
}

// The three extraction steps treat names differently. "data/" entries keep their path below the
// installer folder, "maven/" entries lose the prefix and land in the libraries folder, and jars
// from anywhere in the archive are reduced to their file name.
TEST_F(ForgeArchive, ExtractionLandsInPlaceAndRerunsKeepFiles) {
    const std::string lib_jar = make_zip({{"a.txt", "library"}});
    place(make_zip({{"version.json", version_json()},
                    {"data/", ""},
                    {"data/client.lzma", "lzma bytes"},
                    {"data/deep/x.txt", "deep"},
                    {"maven/", ""},
                    {"maven/net/x/lib/1.0/lib-1.0.jar", lib_jar},
                    {"maven/maven/y/y.txt", "double prefix"},
                    {"other/tool.jar", "tool"},
                    {"UPPER.JAR", "not a jar by name"}}));
    auto data = service.extract_data_folder(kVersion);
    ASSERT_TRUE(data) << data.error().message();
    auto maven_files = service.extract_maven_folder(kVersion);
    ASSERT_TRUE(maven_files) << maven_files.error().message();
    auto jars = service.extract_jars(kVersion);
    ASSERT_TRUE(jars) << jars.error().message();
    EXPECT_EQ(read_file(installer_dir() / "data/client.lzma"), "lzma bytes");
    EXPECT_EQ(read_file(installer_dir() / "data/deep/x.txt"), "deep");
    EXPECT_EQ(read_file(libraries() / "net/x/lib/1.0/lib-1.0.jar"), lib_jar);
    // The prefix is removed repeatedly, not once: "maven/maven/y/y.txt" becomes "y/y.txt" and not
    // "maven/y/y.txt".
    EXPECT_EQ(read_file(libraries() / "y/y.txt"), "double prefix");
    // A jar below "maven/" is extracted twice, by the Maven step in repository layout and by the
    // jar step as a flat file beside the installer.
    EXPECT_EQ(read_file(installer_dir() / "lib-1.0.jar"), lib_jar);
    EXPECT_EQ(read_file(installer_dir() / "tool.jar"), "tool");
    EXPECT_FALSE(fs::exists(installer_dir() / "UPPER.JAR"));
    // The two are lib-1.0.jar and y.txt; the bare folder entry "maven/" is not counted. The two
    // jars on the next line are lib-1.0.jar and tool.jar, as the suffix match respects case.
    EXPECT_EQ(maven_files->entries, 2u);
    EXPECT_EQ(jars->entries, 2u);

    // Contents alone cannot tell a kept file from one rewritten with the same bytes, so inode and
    // modification time are recorded before the rerun.
    struct stat before_same {}, before_changed {};
    ::stat((installer_dir() / "data/deep/x.txt").c_str(), &before_same);
    ::stat((installer_dir() / "data/client.lzma").c_str(), &before_changed);

    // A rerun with one changed entry rewrites only that one, through a new file.
    place(make_zip({{"version.json", version_json()},
                    {"data/client.lzma", "new lzma bytes"},
                    {"data/deep/x.txt", "deep"},
                    {"maven/net/x/lib/1.0/lib-1.0.jar", lib_jar},
                    {"maven/maven/y/y.txt", "double prefix"},
                    {"other/tool.jar", "tool"}}));
    auto data2 = service.extract_data_folder(kVersion);
    ASSERT_TRUE(data2);
    // "written" counts the files that changed, unlike "entries" above. Of the two data files only
    // client.lzma has new bytes, so the count is 1, and it is 0 for the Maven and jar steps, whose
    // entries are the same as before.
    EXPECT_EQ(data2->written, 1u);
    auto maven2 = service.extract_maven_folder(kVersion);
    ASSERT_TRUE(maven2);
    EXPECT_EQ(maven2->written, 0u);
    auto jars2 = service.extract_jars(kVersion);
    ASSERT_TRUE(jars2);
    EXPECT_EQ(jars2->written, 0u);

    struct stat after_same {}, after_changed {};
    ::stat((installer_dir() / "data/deep/x.txt").c_str(), &after_same);
    ::stat((installer_dir() / "data/client.lzma").c_str(), &after_changed);
    EXPECT_EQ(after_same.st_ino, before_same.st_ino);
    EXPECT_EQ(after_same.st_mtim.tv_sec, before_same.st_mtim.tv_sec);
    EXPECT_EQ(after_same.st_mtim.tv_nsec, before_same.st_mtim.tv_nsec);
    // A different inode means that the file was replaced and not overwritten in place. A process
    // that still has the old file open therefore keeps reading the old bytes.
    EXPECT_NE(after_changed.st_ino, before_changed.st_ino);
    EXPECT_EQ(read_file(installer_dir() / "data/client.lzma"), "new lzma bytes");
}

// Every archive holds a single bad entry and goes through one extraction step. The step must fail
// with a Download error and must not leave a partial file behind.
TEST_F(ForgeArchive, BadEntriesAreRefused) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        int step;  // 0 data, 1 maven, 2 jars
        std::string error;
    };
    // Serves both as the entry's content and as the text handed to corrupt(), so the two must stay
    // the same string for the damage to hit this entry.
    const std::string secret = "SECRET-CONTENT-0123456789";
    // For the first case, "data/.." leads back to the installer folder and the two further ".." to
    // net/minecraftforge, so the file would end up outside the folder it belongs to. The non-UTF-8
    // name lies below "data/" but is run through the Maven step: a name is decoded before its
    // prefix is looked at, so it fails there too.
    const std::vector<Case> cases = {
        {"dot-dot below data", {{"data/../../../evil", "x"}}, 0, "Unsafe entry name in installer archive: \"data/../../../evil\""},
        {"dot-dot below maven", {{"maven/../../evil.txt", "x"}}, 1, "Unsafe entry name in installer archive"},
        {"jar leaving its folder", {{"../evil.jar", "x"}}, 2, "Unsafe entry name in installer archive"},
        {"absolute jar", {{"/abs.jar", "x"}}, 2, "Unsafe entry name in installer archive"},
        {"backslash", {{"data/a\\..\\b", "x"}}, 0, "Unsafe entry name in installer archive"},
        {"CRC mismatch", {{"data/c.txt", secret, true}}, 0, "Failed to read content: "},
        {"non-UTF-8 name", {{"data/\xff\xfe.txt", "x", false, true}}, 1, "Failed to get filename: "},
    };
    for (const auto& c : cases) {
        std::string zip = make_zip(c.entries);
        // The label selects the case, so renaming it in the table would turn the corruption off.
        // The conversion to std::string makes this a comparison of text and not of pointers.
        if (std::string(c.what) == "CRC mismatch") zip = corrupt(zip, secret);
        place(zip);
        Result<minecraft::downloads::forge_archive::ExtractCount> r =
            c.step == 0 ? service.extract_data_folder(kVersion)
                        : c.step == 1 ? service.extract_maven_folder(kVersion) : service.extract_jars(kVersion);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind(), ErrorKind::Download) << c.what;
        EXPECT_TRUE(r.error().message().starts_with("Download error: " + c.error)) << c.what << ": " << r.error().message();
        // Nothing but the installer itself is below the temporary folder.
        EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"libraries/" + kRel}) << c.what;
        // An absolute name would be written at the root of the file system, where the listing of
        // the temporary folder above cannot see it.
        EXPECT_FALSE(fs::exists("/abs.jar"));
    }
}

// Follows one path on disk through its states: absent, empty, complete. The steps build on each
// other, and the request counts include those of the earlier steps.
TEST_F(ForgeArchive, ForgeDownload) {
    const std::string jar = make_zip({{"version.json", version_json()}});
    // 404: the error names the status, and no file is left.
    auto missing = service.download_installer(kVersion);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Download);
    EXPECT_EQ(missing.error().message(), "Download error: Failed to download Forge installer: Status 404 Not Found");
    EXPECT_FALSE(fs::exists(installer()));

    // Until this call the server answers 404 for the path. No SHA-1 is set up separately here,
    // although an installer without one is refused, so serve() has to publish it along with the
    // jar.
    maven.serve("/" + kRel, jar);
    // An empty pre-seeded file is no installer: fetched again.
    write_file(installer(), "");
    auto fetched = service.download_installer(kVersion);
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(*fetched, installer());
    EXPECT_EQ(read_file(installer()), jar);
    // One request is the 404 above, the other the successful download. The count stays at 2 after
    // the next call, which shows that a complete file is not fetched again.
    EXPECT_EQ(maven.count("/" + kRel), 2);
    // A complete one is kept.
    ASSERT_TRUE(service.download_installer(kVersion));
    EXPECT_EQ(maven.count("/" + kRel), 2);

    // The version text becomes a folder name: it must be one plain piece.
    auto unsafe = service.download_installer("../../evil");
    ASSERT_FALSE(unsafe);
    // The message has to repeat the rejected version text, so that a user can see which value was
    // refused.
    EXPECT_NE(unsafe.error().message().find("../../evil"), std::string::npos);
}

// The installer carries programs that are run: it must match the SHA-1 published beside it,
// and one that does not, or has none published, is refused and leaves nothing.
TEST_F(ForgeArchive, InstallersMustMatchTheirPublishedSha1) {
    NeoForgeInstallerDownloadService neo{libraries()};
    const std::string neo_rel = "net/neoforged/neoforge/20.4.190/neoforge-20.4.190-installer.jar";
    const std::string jar = make_zip({{"version.json", version_json()}});
    // Wraps the two services behind one callable, so that the same checks run against both. The
    // path on the server and the path on disk are separate fields because NeoForge's "/releases/"
    // prefix exists only on the server.
    struct Loader {
        const char* name;
        std::string path;  // served at
        fs::path target;
        std::function<Result<fs::path>()> download;
    };
    const std::vector<Loader> loaders = {
        {"Forge", "/" + kRel, installer(), [&] { return service.download_installer(kVersion); }},
        {"NeoForge", "/releases/" + neo_rel, libraries() / neo_rel, [&] { return neo.download_installer("20.4.190"); }},
    };
    struct Sidecar {
        const char* what;
        std::optional<std::string> body;  // none: 404
        bool accepted;
    };
    // The first body is a well-formed hash that does not match; a missing or malformed one must be
    // refused just the same. The accepted body shows that letter case does not matter and that
    // text after the hash is ignored.
    const std::vector<Sidecar> sidecars = {
        {"a wrong SHA-1", std::string(40, 'a'), false},
        {"no SHA-1 published", std::nullopt, false},
        {"a SHA-1 that is no SHA-1", std::string("not a hash"), false},
        {"the right SHA-1, upper case, with the file name", upper(sha1_hex(jar)) + "  installer.jar\n", true},
    };
    for (const auto& l : loaders) {
        for (const auto& sc : sidecars) {
            SCOPED_TRACE(std::string(l.name) + ": " + sc.what);
            // Each round needs an empty folder. The Forge jar accepted in the fourth round would
            // otherwise still be there in the first NeoForge round and break the check that
            // nothing is left.
            fs::remove_all(libraries());
            // The jar is served first and the ".sha1" route set after it, so that the answer of
            // this round decides and not the matching hash that comes with serve(). Keep this
            // order.
            maven.serve(l.path, jar);
            if (sc.body) maven.server.route("GET", l.path + ".sha1", fakes::Response::bytes(*sc.body));
            else maven.server.route("GET", l.path + ".sha1", fakes::Response::status_only(404));
            auto r = l.download();
            if (sc.accepted) {
                ASSERT_TRUE(r) << r.error().message();
                EXPECT_EQ(read_file(l.target), jar);
                continue;
            }
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().message().find("SHA"), std::string::npos) << r.error().message();
            // The listing names files, not folders, so empty parent folders may remain after a
            // refusal.
            EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{});
        }
    }
}

// Unlike the empty file in the Forge test, the file in place here has content but is no usable
// archive. It must be replaced as well, and the version record is then read from the fresh
// download.
TEST_F(ForgeArchive, NeoForgeDownload) {
    NeoForgeInstallerDownloadService neo{libraries()};
    const std::string rel = "net/neoforged/neoforge/20.4.190/neoforge-20.4.190-installer.jar";
    const std::string jar = make_zip({{"version.json", version_json()}});
    maven.serve("/releases/" + rel, jar);
    write_file(libraries() / rel, "truncated");
    auto fetched = neo.download_installer("20.4.190");
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(read_file(libraries() / rel), jar);
    auto v = neo.extract_version_json("20.4.190");
    ASSERT_TRUE(v);
    // This is the default id of version_json(). It names Forge, which does no harm here: the
    // record is returned as the archive has it, without a comparison with the requested version.
    EXPECT_EQ(v->id, "1.20.1-forge-47.2.0");
}

}  // namespace
