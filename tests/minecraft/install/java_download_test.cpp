// The managed Java runtime: the Zulu query, the download into a staging folder, unpacking
// with the archive's top folder removed, the executable lookup and what is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "fakes/fake_server.hpp"
#include "folder_snapshot.hpp"
#include "minecraft/downloads/java_download.hpp"
#include "fakes/install_fixture.hpp"
#include "state/state_test_support.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/java_detector.hpp"
#include "utils/subprocess.hpp"

namespace fs = std::filesystem;
using minecraft::downloads::java_download::JavaDistribution;
using minecraft::downloads::java_download::JavaDownloadService;
using install_fixture::TarEntry;

namespace {

// Follows links, so for a link this gives the mode of the file it names. The mask 07777 keeps
// set-id and sticky bits next to the permission bits, so an unexpected 04755 does not compare
// equal to 0755. The stat result is not checked; the struct starts zeroed, so an unreadable path
// should show up as mode 0.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Uses lstat, so the entry itself is measured and a link is not followed. Tests use it where the
// mode must belong to the named file or folder and not to something a link leads to.
mode_t own_mode_of(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Member order matters: game holds on to server and service is built from dir, so both must be
// constructed first. Members are destroyed in reverse, so the temporary folder outlives the
// service that installs into it.
struct JavaDownload : ::testing::Test {
    state_test::TempDir dir;
    fakes::FakeServer server;
    install_fixture::GameFixture game{server};
    JavaDownloadService service{dir.path() / "java"};
    state_test::ScopedCapture log;

    void SetUp() override {
        game.use_endpoints();
        game.serve();
    }
    // The endpoint table is shared by the whole process. Without the reset a later test would
    // still be sent to this fixture's fake server, which is gone by then.
    void TearDown() override { utils::Endpoints::reset(); }

    // The folder name joins the distribution and the major version, so this path matches calls for
    // Zulu 17 with the last argument false. A test that asks for version 21 has to build its own
    // path.
    fs::path runtime() const { return dir.path() / "java" / "zulu_17"; }
    // Publishes another archive under the same address. A fixed answer left by an earlier case is
    // dropped first, because its hash would not fit the new bytes and the run would stop at the
    // download, before unpacking. serve() comes last since it publishes what the fields hold at
    // that moment.
    void serve_archive(const std::string& tgz) {
        game.runtime_tgz = tgz;
        game.zulu_answer.reset();
        game.serve();
    }
};

TEST_F(JavaDownload, ZuluRuntimeIsInstalledWholeAndReusedWithoutNetwork) {
    auto java = service.get_or_download_java(17, JavaDistribution::Zulu, false);
    ASSERT_TRUE(java.has_value()) << java.error().message();
    EXPECT_EQ(*java, runtime() / "bin" / "java");
    EXPECT_EQ(mode_of(*java), 0755u);
    EXPECT_TRUE(fs::exists(runtime() / ".complete"));
    // The archive is downloaded into the staging folder, which then becomes the runtime folder, so
    // neither the archive nor a ".part" folder may be left once the call has succeeded.
    EXPECT_FALSE(fs::exists(runtime() / "java.tar.gz"));
    EXPECT_FALSE(fs::exists(runtime().string() + ".part"));
    EXPECT_TRUE(fs::exists(runtime() / "release"));
    // The archive's own top folder must not appear below the runtime; otherwise the executable
    // would sit at zulu_17/zulu17-jre/bin/java and not at the path checked above.
    EXPECT_FALSE(fs::exists(runtime() / "zulu17-jre"));
    EXPECT_TRUE(fs::is_symlink(runtime() / "lib" / "current"));

    const auto queries = server.requests_to("/zulu/download/community/v1.0/bundles/latest/");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].param("jdk_version"), "17");
    EXPECT_EQ(queries[0].param("bundle_type"), "jre");
    EXPECT_EQ(queries[0].param("ext"), "tar.gz");
    EXPECT_EQ(queries[0].param("arch"), "x64");
    EXPECT_EQ(queries[0].param("os"), "linux");
    EXPECT_EQ(queries[0].header("Accept"), "application/json");

    // The installed runtime really runs.
    auto info = utils::java_detector::get_java_info(*java);
    ASSERT_TRUE(info.has_value()) << info.error().message();
    EXPECT_EQ(info->major_version, 17u);

    // Forgets the first call's requests and log lines, so the zero count and the log line below
    // can come from the second call alone.
    server.clear_requests();
    log->clear();
    auto again = service.get_or_download_java(17, JavaDistribution::Zulu, false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(log->has("Found existing Java installation at: " + again->string()));
}

TEST_F(JavaDownload, FailuresInstallNothing) {
    // Holds an executable whose name merely begins with "java". It downloads and unpacks without
    // error, so the failure comes from the lookup, which has to match the whole file name.
    const std::string no_java = install_fixture::make_tar_gz(
        {{TarEntry::Kind::Dir, "jre/", "", "", 0755}, {TarEntry::Kind::File, "jre/bin/javac", "x", "", 0755}});
    // arrange changes what the fake server answers just before the call; error is the start of the
    // expected message, as the text after it depends on the underlying cause.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty answer", [&] { game.zulu_answer = "{}"; game.serve(); }, "Java download error: Failed to parse Zulu API response: "},
        {"answer not JSON", [&] { game.zulu_answer = "<html>"; game.serve(); }, "Java download error: Failed to parse Zulu API response: "},
        {"status 500",
         [&] { server.route("GET", "/zulu/download/community/v1.0/bundles/latest/", fakes::Response::status_only(500)); },
         "Java download error: Zulu API returned error status: 500 Internal Server Error"},
        {"wrong sha256",
         [&] {
             // The hash has the right length and valid hex digits, so it passes as a SHA-256 value
             // and fails when compared with the bytes that were downloaded.
             game.zulu_answer = nlohmann::json{{"url", server.url(game.kRuntimePath)}, {"sha256_hash", std::string(64, 'a')}}.dump();
             game.serve();
         },
         "Java download error: Failed to download Java archive: "},
        {"no java in the archive", [&] { serve_archive(no_java); }, "Java download error: Failed to find Java binary"},
        {"archive not a tar.gz", [&] { serve_archive("this is not an archive"); }, "IO error: "},
        {"archive missing", [&] { server.route("GET", game.kRuntimePath, fakes::Response::status_only(404)); },
         "Java download error: Failed to download Java archive: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto r = service.get_or_download_java(17, JavaDistribution::Zulu, false);
        ASSERT_FALSE(r.has_value());
        // rfind with position 0 looks at the start of the string alone, so this is a "starts with"
        // check.
        EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
        EXPECT_FALSE(fs::exists(runtime()));
        EXPECT_FALSE(fs::exists(runtime().string() + ".part"));
        // The cases share one server and one service. Clearing the answer, restoring the stock
        // archive and serving again undoes what the case changed, including the routes it replaced
        // with a 500 or 404, so the next case fails for its own reason.
        game.zulu_answer.reset();
        game.runtime_tgz = install_fixture::artifacts().runtime_tgz;
        game.serve();
    }
}

TEST_F(JavaDownload, HostileArchiveEntriesAreRefused) {
    // Each archive below also carries a bin/java, so a refusal cannot be mistaken for a runtime
    // that lacks its executable.
    const std::string java = "#!/bin/sh\nexit 0\n";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
    };
    const std::vector<Case> cases = {
        {"climbing name", {{TarEntry::Kind::File, "jre/bin/java", java}, {TarEntry::Kind::File, "jre/../../x", "evil"}}},
        {"absolute name", {{TarEntry::Kind::File, "jre/bin/java", java}, {TarEntry::Kind::File, (outside / "abs").string(), "evil"}}},
        {"link out, then a file through it",
         {{TarEntry::Kind::File, "jre/bin/java", java},
          {TarEntry::Kind::Symlink, "jre/lib", "", outside.string(), 0777},
          {TarEntry::Kind::File, "jre/lib/evil", "evil"}}},
        {"relative link out",
         {{TarEntry::Kind::File, "jre/bin/java", java}, {TarEntry::Kind::Symlink, "jre/up", "", "../../..", 0777}}},
        {"link inside, then a file through it",
         {{TarEntry::Kind::File, "jre/bin/java", java},
          {TarEntry::Kind::Symlink, "jre/same", "", ".", 0777},
          {TarEntry::Kind::File, "jre/same/evil", "evil"}}},
        {"hard link to a file outside",
         {{TarEntry::Kind::File, "jre/bin/java", java}, {TarEntry::Kind::Hardlink, "jre/h", "", "../../../etc/passwd"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve_archive(install_fixture::make_tar_gz(c.entries));
        auto r = service.get_or_download_java(17, JavaDistribution::Zulu, false);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message().find("Refusing archive entry"), std::string::npos) << r.error().message();
        EXPECT_FALSE(fs::exists(runtime()));
        EXPECT_TRUE(fs::is_empty(outside));
        // This is where the climbing name would land: "jre/../../x" without its top folder is
        // "../../x", and two levels up from java/zulu_17.part is the test's temporary folder.
        EXPECT_FALSE(fs::exists(dir.path() / "x"));
    }
}

// Archives that try to reach past the runtime folder through links, or to fill the disk: each
// fails with a clear error, leaves neither the runtime nor its staging folder, and a sibling
// folder stays exactly as it was (nothing created, changed or made executable).
TEST_F(JavaDownload, HostileRuntimeArchivesChangeNothingOutside) {
    const std::string java = "#!/bin/sh\nexit 0\n";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "target") << "outside file";
    ::chmod((outside / "target").c_str(), 0644);
    // Taken after the chmod, so the file's final state is the baseline that each case is compared
    // with.
    const auto before = folder_snapshot::take(outside);
    using Kind = TarEntry::Kind;
    // These two entries make a complete small runtime, so most cases differ from an installable
    // archive just by the entries they add.
    const TarEntry top{Kind::Dir, "jre/", "", "", 0755};
    const TarEntry bin_java{Kind::File, "jre/bin/java", java, "", 0755};
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        std::string error;  // a part of the message
        // The default does nothing, so a case sets this only when it needs a smaller limit or a
        // made-up disk.
        std::function<void()> arrange = [] {};
    };
    // The first case shows why link targets cannot be judged by their text. Cancelling names in
    // "same/same/../../outside/target" leaves "outside/target", which looks inside. But same
    // points to ".", so on disk same/same is still the runtime folder, the two ".." climb through
    // java to the temporary folder, and the path ends at the real outside/target. The later cases
    // use the same idea with the link created after, or replaced after, the one that relies on it.
    const std::vector<Case> cases = {
        {"same -> . then esc -> same/same/../../x",
         {top, bin_java, {Kind::Symlink, "jre/same", "", ".", 0777}, {Kind::Symlink, "jre/esc", "", "same/same/../../outside/target", 0777}},
         "Refusing archive entry 'jre/esc': its link leaves the runtime folder"},
        {"bin/java -> ../../../outside/target",
         {top, {Kind::Dir, "jre/bin/", "", "", 0755}, {Kind::Symlink, "jre/bin/java", "", "../../../outside/target", 0777}},
         "Refusing archive entry 'jre/bin/java': its link leaves the runtime folder"},
        {"a link to an absolute path",
         {top, bin_java, {Kind::Symlink, "jre/lib/abs", "", (outside / "target").string(), 0777}},
         "Refusing archive entry 'jre/lib/abs': its link leaves the runtime folder"},
        {"a file written through an earlier link",
         {top, bin_java, {Kind::Symlink, "jre/same", "", ".", 0777}, {Kind::File, "jre/same/evil", "evil"}},
         "Refusing archive entry 'jre/same/evil': it would be written through a link"},
        {"a link through a folder not unpacked yet",
         {top, bin_java, {Kind::Symlink, "jre/esc", "", "d/../../outside/target", 0777}, {Kind::Symlink, "jre/d", "", ".", 0777}},
         "Refusing archive entry 'jre/esc': its link leaves the runtime folder"},
        {"a link replaced after another link went through it",
         {top, bin_java, {Kind::Dir, "jre/real/", "", "", 0755}, {Kind::Symlink, "jre/s", "", "real", 0777},
          {Kind::Symlink, "jre/t", "", "s/../x", 0777}, {Kind::Symlink, "jre/s", "", ".", 0777}},
         "Refusing archive entry 'jre/s': it would replace a link"},
        {"a hard link to an inside symlink",
         {top, bin_java, {Kind::File, "jre/lib/real", "x"}, {Kind::Symlink, "jre/lib/s", "", "real", 0777},
          {Kind::Hardlink, "jre/bin/h", "", "jre/lib/s"}},
         "Refusing archive entry 'jre/bin/h': a hard link must name a file unpacked before it"},
        {"more than the unpacked-size cap",
         {top, bin_java, {Kind::File, "jre/lib/modules", std::string(600 * 1024, '\0')},
          {Kind::File, "jre/lib/more", std::string(600 * 1024, '\0')}},
         "unpacks to more than 1048576 bytes",
         [this] { service.limits.max_unpacked_bytes = 1024 * 1024; }},
        {"more than the disk holds",
         {top, bin_java, {Kind::File, "jre/lib/modules", std::string(3 * 1024 * 1024, '\0')}},
         "Insufficient disk space",
         [] {
             // Reports a single disk at "/" with figures of 1 TiB and 2 MiB. The archive's 3 MiB
             // of zeros compress to very little, so the shortage shows only when the unpacked size
             // is counted, not the size of the download.
             utils::disk_space_utils::DiskSpaceUtils::set_mount_lister(
                 [] { return std::vector<utils::disk_space_utils::MountedDisk>{{"/", 1ull << 40, 2 * 1024 * 1024}}; });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The service is reused, so a lowered cap must not reach the next case. In the cap case
        // each file is 614,400 bytes and fits alone; together they make 1,228,800, over the cap of
        // 1,048,576, so the limit has to count the sum over all entries.
        service.limits = {};
        c.arrange();
        serve_archive(install_fixture::make_tar_gz(c.entries));
        auto r = service.get_or_download_java(17, JavaDistribution::Zulu, false);
        // The lister is a process-wide hook. It is cleared before the assertions because a failing
        // ASSERT returns from the test at once and would leave the made-up disk in place for later
        // tests.
        utils::disk_space_utils::DiskSpaceUtils::set_mount_lister({});
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
        EXPECT_FALSE(fs::exists(runtime()));
        EXPECT_FALSE(fs::exists(runtime().string() + ".part"));
        EXPECT_EQ(folder_snapshot::take(outside), before);
        // The lookup widens the mode of the java it finds. If the bin/java link were followed,
        // this file would turn from 0644 into an executable one.
        EXPECT_EQ(mode_of(outside / "target"), 0644u);
    }
}

// What real runtimes carry stays: links inside the folder, hard links to files; permission
// bits come out without set-id, sticky and group or other write bits; a FIFO is skipped with
// one warning naming it.
TEST_F(JavaDownload, RuntimeArchivesKeepInsideLinksAndLoseUnsafeModeBits) {
    using Kind = TarEntry::Kind;
    // The two link kinds name their targets differently: a symlink's target is relative to the
    // folder the link is in, while a hard link's target is a name within the archive, top folder
    // included. The hard link also comes after its file, since it must name one already unpacked.
    serve_archive(install_fixture::make_tar_gz({
        {Kind::Dir, "jre/", "", "", 0755},
        {Kind::Dir, "jre/bin/", "", "", 0755},
        {Kind::File, "jre/lib/java-real", "#!/bin/sh\nexit 0\n", "", 0644},
        {Kind::Symlink, "jre/bin/java", "", "../lib/java-real", 0777},
        {Kind::File, "jre/bin/jspawnhelper", "helper", "", 04755},
        {Kind::File, "jre/lib/shared", "shared", "", 02775},
        {Kind::Dir, "jre/tmp/", "", "", 01777},
        {Kind::File, "jre/java.base/x", "legal text", "", 0644},
        {Kind::Symlink, "jre/legal/x", "", "../java.base/x", 0777},
        {Kind::Hardlink, "jre/lib/x-again", "", "jre/java.base/x"},
        {Kind::Fifo, "jre/lib/pipe", "", "", 0644},
    }));
    auto java = service.get_or_download_java(17, JavaDistribution::Zulu, false);
    ASSERT_TRUE(java.has_value()) << java.error().message();
    // The path returned is that of the link, not of the file it resolves to.
    EXPECT_EQ(*java, runtime() / "bin" / "java");
    EXPECT_TRUE(fs::is_symlink(runtime() / "bin" / "java"));
    EXPECT_EQ(own_mode_of(runtime() / "lib" / "java-real"), 0755u);  // widened on the file the link names
    // Clearing the bits 07022 explains these three results: 04755 loses set-user-id, 02775 loses
    // set-group-id and group write, and 01777 loses sticky and the group and other write bits.
    // Each ends as 0755.
    EXPECT_EQ(own_mode_of(runtime() / "bin" / "jspawnhelper"), 0755u);
    EXPECT_EQ(own_mode_of(runtime() / "lib" / "shared"), 0755u);
    EXPECT_EQ(own_mode_of(runtime() / "tmp"), 0755u);
    // The link text is stored as the archive gave it, still relative, so it stays valid when the
    // staging folder becomes the runtime folder.
    EXPECT_EQ(fs::read_symlink(runtime() / "legal" / "x"), fs::path("../java.base/x"));
    EXPECT_EQ(state_test::read_file(runtime() / "legal" / "x"), "legal text");
    struct stat a{}, b{};
    ASSERT_EQ(::lstat((runtime() / "lib" / "x-again").c_str(), &a), 0);
    ASSERT_EQ(::lstat((runtime() / "java.base" / "x").c_str(), &b), 0);
    // Equal inode numbers prove one file with two names; a copy with the same content would have
    // its own inode.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime() / "lib" / "pipe")));
    EXPECT_EQ(log->count("jre/lib/pipe"), 1);
    EXPECT_TRUE(log->has("Skipping archive entry 'jre/lib/pipe': FIFO entries are not unpacked"));
}

// A folder an archive stores read-only (0555) or closed (0000) comes out with the owner's read,
// write and search bits, so an ordinary user can remove the runtime; a refused archive with
// such a folder leaves no ".part". Root ignores permission bits, so the modes written are
// checked, and as root the tree is also removed by an unprivileged owner.
TEST_F(JavaDownload, ReadOnlyFoldersComeOutRemovableByTheirOwner) {
    using Kind = TarEntry::Kind;
    // Each restricted folder is followed by a file that goes into it. For an ordinary user,
    // creating that file fails if the folder already has its stored mode, so the owner's bits have
    // to be there while unpacking too.
    const std::vector<TarEntry> read_only = {
        {Kind::Dir, "jre/", "", "", 0755},
        {Kind::Dir, "jre/bin/", "", "", 0555},
        {Kind::File, "jre/bin/java", "#!/bin/sh\nexit 0\n", "", 0755},
        {Kind::Dir, "jre/closed/", "", "", 0000},
        {Kind::File, "jre/closed/data", "data", "", 0444},
        {Kind::Dir, "jre/lib/", "", "", 0500},
        {Kind::File, "jre/lib/modules", "modules", "", 0444},
    };
    serve_archive(install_fixture::make_tar_gz(read_only));
    auto java = service.get_or_download_java(17, JavaDistribution::Zulu, false);
    ASSERT_TRUE(java.has_value()) << java.error().message();
    // The owner's 0700 is added to the stored folder mode: 0555 becomes 0755, while 0000 and 0500
    // both become 0700. Group and other gain nothing.
    EXPECT_EQ(own_mode_of(runtime() / "bin"), 0755u);
    EXPECT_EQ(own_mode_of(runtime() / "closed"), 0700u);
    EXPECT_EQ(own_mode_of(runtime() / "lib"), 0700u);
    EXPECT_EQ(own_mode_of(runtime() / "closed" / "data"), 0444u);  // files keep their bits
    if (::geteuid() == 0) {
        // The owner an ordinary user would be: the tree and the folder it lies in are handed to
        // "nobody", who removes the runtime without any privilege.
        for (const auto& p : {dir.path() / "java", runtime()}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        // The iterator does not return the folder it starts from, so that one was handed over
        // above. Its parent was as well, because deleting an entry needs write permission on the
        // folder that contains it.
        for (const auto& e : fs::recursive_directory_iterator(runtime()))
            ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
        // The removal runs in a separate process that gives up root, so the test itself keeps its
        // rights. Clearing the supplementary groups matters because root's groups could otherwise
        // still grant access.
        utils::subprocess::Command remove;
        remove.program = "/usr/bin/setpriv";
        remove.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/rm", "-rf", runtime().string()};
        auto removed = utils::subprocess::run_captured(remove);
        // The result has two layers, and both must hold a value before the exit state can be read.
        ASSERT_TRUE(removed && *removed);
        EXPECT_TRUE((*removed)->success()) << (*removed)->err;
        EXPECT_FALSE(fs::exists(runtime()));
    }

    // Refused after the read-only folders were unpacked: nothing stays behind.
    auto hostile = read_only;
    // Appended last, so the restricted folders are already on disk when the refusal comes. From
    // bin, three ".." lead through the staging folder and java to the temporary folder, outside
    // the runtime.
    hostile.push_back({Kind::Symlink, "jre/bin/out", "", "../../../outside", 0777});
    serve_archive(install_fixture::make_tar_gz(hostile));
    // Asks for version 21 because an installed zulu_17 may still be there when the test does not
    // run as root, and it would be returned without looking at this archive.
    auto refused = service.get_or_download_java(21, JavaDistribution::Zulu, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("its link leaves the runtime folder"), std::string::npos)
        << refused.error().message();
    EXPECT_FALSE(fs::exists(dir.path() / "java" / "zulu_21"));
    EXPECT_FALSE(fs::exists(dir.path() / "java" / "zulu_21.part"));
}

// An installed folder whose executable is a link out of it is refused, and the file it names is
// neither changed nor made executable.
TEST_F(JavaDownload, LookupRefusesALinkOutOfTheFolder) {
    using minecraft::downloads::java_download::find_java_in;
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "java") << "x";
    ::chmod((outside / "java").c_str(), 0644);
    const fs::path root = dir.path() / "rt";
    fs::create_directories(root / "bin");
    fs::create_directories(root / "same");
    // From rt/bin the two ".." reach the temporary folder, so the link names the real
    // outside/java. The lookup must stop with an error here and not treat the link as absent.
    fs::create_symlink("../../outside/java", root / "bin" / "java");
    auto r = find_java_in(root);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("its link leaves the runtime folder"), std::string::npos) << r.error().message();
    EXPECT_EQ(own_mode_of(outside / "java"), 0644u);

    // Found by the search: a link to a folder outside is not searched.
    fs::remove(root / "bin" / "java");
    // With bin gone there is no candidate at the usual place, so the lookup falls back to
    // searching the tree. Removing the link above did not touch the file it named.
    fs::remove(root / "bin");
    fs::create_directory_symlink("../../outside", root / "same" / "out");
    auto none = find_java_in(root);
    ASSERT_FALSE(none.has_value());
    // The outside folder does hold a file named java, so this plain "not found" shows that the
    // search did not enter the link.
    EXPECT_EQ(none.error().message(), "Java download error: Failed to find Java binary");
    EXPECT_EQ(own_mode_of(outside / "java"), 0644u);
}

TEST_F(JavaDownload, ARuntimeWithoutCompleteMarkerIsInstalledAgain) {
    fs::create_directories(runtime() / "bin");
    // The executable sits exactly where a finished install has it, so the missing ".complete" is
    // all that tells this folder from a usable one.
    std::ofstream(runtime() / "bin" / "java") << "half";
    std::ofstream(runtime() / "leftover") << "x";
    auto r = service.get_or_download_java(17, JavaDistribution::Zulu, false);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(server.requests_to(game.kRuntimePath).size(), 1u);
    EXPECT_TRUE(fs::exists(runtime() / ".complete"));
    // The old folder is replaced as a whole; unpacking over it would have kept this file.
    EXPECT_FALSE(fs::exists(runtime() / "leftover"));
}

TEST_F(JavaDownload, LookupWidensModesSearchesDeeperAndEndsOnLinkLoops) {
    using minecraft::downloads::java_download::find_java_in;
    struct Case {
        const char* name;
        std::string rel;
        mode_t mode;
        mode_t expected;
    };
    // Two rules show in the table. At bin/java and jre/bin/java a file lacking some execute bit
    // ends as 0755, so 0744 is widened while 0711, which has all three, is kept. A file found
    // deeper gains execute bits only if it has none: 0600 becomes 0600 | 0111 = 0711, and 0700
    // stays.
    for (const Case& c : std::vector<Case>{{"644", "bin/java", 0644, 0755},
                                           {"744", "bin/java", 0744, 0755},
                                           {"755", "bin/java", 0755, 0755},
                                           {"711 kept", "bin/java", 0711, 0711},
                                           {"older layout", "jre/bin/java", 0644, 0755},
                                           {"deeper, exec bits only", "a/b/java", 0600, 0711},
                                           {"deeper, an exec bit kept", "a/b/java", 0700, 0700}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so a java from an earlier case cannot be found instead.
        const fs::path root = dir.path() / "lookup" / c.name;
        fs::create_directories((root / c.rel).parent_path());
        std::ofstream(root / c.rel) << "x";
        ::chmod((root / c.rel).c_str(), c.mode);
        auto found = find_java_in(root);
        ASSERT_TRUE(found.has_value()) << found.error().message();
        EXPECT_EQ(*found, root / c.rel);
        EXPECT_EQ(mode_of(*found), c.expected);
    }
    // Both links stay inside the folder, so they are not refused for leaving it. One leads from a
    // back to its parent and the other to the folder itself; a search that followed them without a
    // guard would not end.
    const fs::path loop = dir.path() / "loop";
    fs::create_directories(loop / "a");
    fs::create_directory_symlink("..", loop / "a" / "back");
    fs::create_directory_symlink(".", loop / "self");
    auto none = find_java_in(loop);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "Java download error: Failed to find Java binary");
}

TEST(JavaDownloadAddress, AddressesPerDistribution) {
    // This test has no fixture, so it clears overrides itself to see the default addresses. It
    // only builds addresses and needs no server.
    utils::Endpoints::reset();
    auto zulu = JavaDownloadService::download_address(JavaDistribution::Zulu, 21);
    ASSERT_TRUE(zulu.has_value());
    EXPECT_EQ(*zulu,
              "https://api.azul.com/zulu/download/community/v1.0/bundles/latest/"
              "?jdk_version=21&bundle_type=jre&ext=tar.gz&arch=x64&os=linux");
    // Version 17 uses a fixed 17.0.12 build from the archive path, while 21 below uses the
    // "latest" path, so the two cannot share one pattern.
    EXPECT_EQ(*JavaDownloadService::download_address(JavaDistribution::GraalVM, 17),
              "https://download.oracle.com/graalvm/17/archive/graalvm-jdk-17.0.12_linux-x64_bin.tar.gz");
    EXPECT_EQ(*JavaDownloadService::download_address(JavaDistribution::GraalVM, 21),
              "https://download.oracle.com/graalvm/21/latest/graalvm-jdk-21_linux-x64_bin.tar.gz");
    EXPECT_EQ(*JavaDownloadService::download_address(JavaDistribution::Temurin, 8),
              "https://api.adoptium.net/v3/binary/latest/8/ga/linux/x64/jre/hotspot/normal/eclipse?project=jdk");
    // A version below 17 gives an error result and no address, so the caller learns of it before a
    // request is made.
    auto graal8 = JavaDownloadService::download_address(JavaDistribution::GraalVM, 8);
    ASSERT_FALSE(graal8.has_value());
    EXPECT_EQ(graal8.error().message(), "Java download error: GraalVM only supports Java 17+");
    // The last argument adds "_x86_64" to the folder name, which keeps such a runtime beside a
    // plain zulu_21 instead of in its place.
    EXPECT_EQ(JavaDownloadService(fs::path("/j")).runtime_dir(JavaDistribution::Zulu, 21, true), fs::path("/j/zulu_21_x86_64"));
}

}  // namespace
