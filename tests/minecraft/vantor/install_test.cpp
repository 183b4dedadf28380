// Installation of the companion client's release: the whole road from scratch, the manifest and
// marker cases, the offline fallback, the take-over of prepared resources, and what the
// launcher refuses of a package (plain http, links, entries leaving the staging folder).

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "minecraft/vantor/install.hpp"
#include "minecraft/vantor/vantor_world.hpp"
#include "utils/subprocess.hpp"

namespace {

namespace vi = minecraft::vantor::install;
using vantor_test::VantorWorld;
using vantor_test::release_zip;
using install_fixture::ZipEntry;

// Bytes that do not compress, so the package is as large as its content.
std::string incompressible_bytes(std::size_t size) {
    // A fixed seed gives the same bytes on each run, so a failing run can be repeated with the
    // same package content. Each draw gives 32 bits, of which the cast keeps the low byte.
    std::mt19937 gen(7);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

// Turns either outcome into text, so a test that expects an error can compare one string, and an
// unexpected success shows the folder it installed into instead of reading an error that is not
// there.
std::string install_error_of(const Result<std::filesystem::path>& r) { return r ? "installed in " + r->string() : r.error().message(); }

// Goes through a whole installation with 1.9 already on disk. The 2 MB of random bytes keep the
// package large enough for several progress steps, and the entry "sub/" is a folder entry with no
// content. The assertions follow the result: marker, file modes, clean-up, then the events sent on
// the way.
TEST(VantorInstall, FromScratchStreamsChecksUnpacksAndLeavesOnlyTheNewRelease) {
    VantorWorld w;
    const auto old = w.put_installed("1.9");
    const std::string zip = release_zip("v1", {{"other", "data", 0640}, {"sub/", ""}, {"sub/deep.txt", incompressible_bytes(2'000'000)}});
    const auto manifest = w.serve_release("2.0", zip);

    const auto folder = vi::ensure_installed(*w.st, w.profile_id, w.companion_root());
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(*folder, w.companion_root() / "2.0");
    EXPECT_TRUE(w.log->has("[Vantor] Installing RivedOvuzod Orvel 2.0 (Vantor vantor-2.0)"));
    // The marker holds the manifest's digest text as it stands. A later call compares against it
    // to decide whether the release is current, which the marker cases in the next test rely on.
    EXPECT_EQ(state_test::read_file(*folder / ".installed"), manifest["platforms"]["linux-x86_64"]["sha256"]);
    EXPECT_EQ(vantor_test::mode_of(*folder / "vantor-client"), 0755u);   // 0644 in the archive
    EXPECT_EQ(vantor_test::mode_of(*folder / "vantor-prepare"), 0755u);
    EXPECT_EQ(vantor_test::mode_of(*folder / "other"), 0640u);           // the archive's bits
    // A package without vantor-ctl installs all the same: setting the programs' modes must neither
    // fail on the absent file nor create it.
    EXPECT_FALSE(std::filesystem::exists(*folder / "vantor-ctl"));
    EXPECT_EQ(state_test::read_file(*folder / "sub" / "deep.txt").size(), 2'000'000u);
    EXPECT_FALSE(std::filesystem::exists(old));
    // Only the release (and the lock file) is left: no part file, no staging folder.
    std::vector<std::string> names;
    // A directory iterator gives no fixed order, so the names are sorted before the comparison.
    // ".install.lock" comes first because '.' sorts before the digits.
    for (const auto& e : std::filesystem::directory_iterator(w.companion_root())) names.push_back(e.path().filename());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{".install.lock", "2.0"}));

    // Download progress in steps of at least 5 points, each value percent / 100 * 0.9, then
    // unpacking and done.
    const auto events = w.events("downloading_client");
    // Two download steps, the unpacking and the final event make four. This has to stop the test
    // when it fails, because the code below indexes from the end of the list.
    ASSERT_GE(events.size(), 4u);
    int last_percent = 0;
    // The last two events are not download steps, hence i + 2 < size. Written this way round, the
    // unsigned size is not reduced below zero.
    for (std::size_t i = 0; i + 2 < events.size(); ++i) {
        const std::string message = events[i]["message"];
        ASSERT_TRUE(message.starts_with("RivedOvuzod Orvel: downloading 2 MB (")) << message;
        // stoi reads the number after the bracket and stops at the first character that is no
        // digit.
        const int percent = std::stoi(message.substr(message.find('(') + 1));
        // Counted from 0, so the first event must already stand at 5 or more. With 100 required at
        // the end, the step before it can be 95 at the highest.
        EXPECT_GE(percent, last_percent + 5) << message;
        // Downloading takes up the first nine tenths of the bar: 50 percent is shown as 0.45 and
        // 100 percent as 0.9, which leaves room for the 0.95 of unpacking and the 1.0 at the end.
        EXPECT_DOUBLE_EQ(events[i]["progress"].get<double>(), percent / 100.0 * 0.9);
        EXPECT_EQ(events[i]["target_id"], w.profile_id.to_string());
        last_percent = percent;
    }
    EXPECT_EQ(last_percent, 100);
    EXPECT_GT(events.size(), 3u) << "more than one download step";
    EXPECT_EQ(events[events.size() - 2]["message"], "RivedOvuzod Orvel: unpacking...");
    EXPECT_DOUBLE_EQ(events[events.size() - 2]["progress"].get<double>(), 0.95);
    EXPECT_EQ(events.back()["message"], "RivedOvuzod Orvel installed");
    EXPECT_DOUBLE_EQ(events.back()["progress"].get<double>(), 1.0);
}

// One row of the table below. Each row gets a world of its own, so what it installs or serves does
// not reach the next one.
struct VantorManifestCase {
    const char* name;
    // Prepares the world; the manifest and package are served by then.
    std::function<void(VantorWorld&)> arrange;
    std::string expected;        // "installed in <version>" or the error's display text
    // How often /packages/2.0.zip must be asked for. 0 means that the decision fell before the
    // download, be it a current marker, a refused manifest or the fallback to an installed
    // release.
    int package_requests;
};

// Runs ensure_installed against one variation of manifest, marker or network at a time and checks
// the outcome text, the number of downloads and what is left on disk.
TEST(VantorInstall, ManifestMarkerAndFallbackCases) {
    const std::string zip = release_zip();
    const std::string digest = utils::hash_utils::calculate_sha256_from_bytes(zip);
    // The same digest in capitals serves two opposite rules: as a marker it does not count as
    // current and leads to a new download, as the manifest's digest it still matches the package.
    std::string upper = digest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The change edits the manifest before it is served; without one the manifest describes the
    // package correctly. The package itself is the same in each case, so its size and digest can
    // stand in the expected texts.
    const auto serve = [&](VantorWorld& w, const std::function<void(nlohmann::json&)>& change = {}) {
        w.serve_release("2.0", zip, change);
    };
    // Only the manifest's address answers 503, which is enough to send the installation to the
    // releases already on disk.
    const auto down = [](VantorWorld& w) { w.server.route("GET", "/launcher/orvel.json", fakes::Response::status_only(503)); };
    // The arrange functions hold references to the locals above, which therefore have to be
    // declared before this list. In the size case the digest is right and only the size is one too
    // large, so the size is checked by itself. In the offline case 1.10 beats 1.9 because the
    // parts compare as numbers (10 > 9), while as text 1.9 would win; "bad-name" is no version and
    // is passed over.
    const std::vector<VantorManifestCase> cases = {
        {"a marker with a trailing line end is current",
         [&](VantorWorld& w) { serve(w); w.put_installed("2.0", digest + "\n"); }, "installed in 2.0", 0},
        {"a marker in other letter case is installed again",
         [&](VantorWorld& w) { serve(w); w.put_installed("2.0", upper); }, "installed in 2.0", 1},
        {"an upper-case manifest digest matches the package",
         [&](VantorWorld& w) { serve(w, [&](auto& m) { m["platforms"]["linux-x86_64"]["sha256"] = upper; }); },
         "installed in 2.0", 1},
        {"a package of another size is damaged",
         [&](VantorWorld& w) { serve(w, [&](auto& m) { m["platforms"]["linux-x86_64"]["size"] = zip.size() + 1; }); },
         fmt::format("Download error: RivedOvuzod Orvel download is damaged ({} bytes, sha256 {}), please try again",
                     zip.size(), digest),
         1},
        {"no package for this system",
         [&](VantorWorld& w) { serve(w, [](auto& m) { m["platforms"].erase("linux-x86_64"); }); },
         "Other error: RivedOvuzod Orvel is not available for this system yet (linux-x86_64)", 0},
        {"a manifest without platforms",
         [&](VantorWorld& w) { serve(w, [](auto& m) { m.erase("platforms"); }); },
         "Other error: RivedOvuzod Orvel is not available for this system yet (linux-x86_64)", 0},
        {"a leading dot", [&](VantorWorld& w) { serve(w, [](auto& m) { m["version"] = ".5"; }); },
         "Other error: orvel.json names an invalid version: .5", 0},
        {"letters and a hyphen", [&](VantorWorld& w) { serve(w, [](auto& m) { m["version"] = "1.0-beta"; }); },
         "Other error: orvel.json names an invalid version: 1.0-beta", 0},
        {"offline: the newest installed release by numbers",
         [&](VantorWorld& w) { down(w); w.put_installed("1.9"); w.put_installed("1.10"); w.put_installed("bad-name"); },
         "installed in 1.10", 0},
        {"offline with nothing installed",
         [&](VantorWorld& w) { down(w); },
         "Other error: RivedOvuzod Orvel could not be downloaded: Other error: " + std::string("{server}") +
             "/launcher/orvel.json answered 503 Service Unavailable",
         0},
        {"a package over plain http to another host is refused unasked",
         [&](VantorWorld& w) { serve(w, [](auto& m) { m["platforms"]["linux-x86_64"]["url"] = "http://packages.invalid/p.zip"; }); },
         "Other error: 'http://packages.invalid/p.zip' does not use https", 0},
        {"a launcher API over plain http counts as unavailable",
         [&](VantorWorld& w) { serve(w); w.put_installed("1.9"); utils::Endpoints::set("rivedovuzod_launcher_api", "http://api.invalid/launcher"); },
         "installed in 1.9", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VantorWorld w;
        c.arrange(w);
        const auto result = vi::ensure_installed(*w.st, w.profile_id, w.companion_root());
        std::string expected = c.expected;
        // The server's address is known only once the world exists, so the table carries a
        // placeholder. 8 is the length of "{server}".
        if (auto at = expected.find("{server}"); at != std::string::npos) expected.replace(at, 8, w.server.base_url());
        // Only the folder's last part is compared, because the path in front of it differs from
        // world to world.
        EXPECT_EQ(result ? "installed in " + result->filename().string() : result.error().message(), expected);
        EXPECT_EQ(w.requests_to("/packages/2.0.zip"), c.package_requests);
        // Checked after success and failure alike: a damaged download must not leave its part file
        // behind.
        EXPECT_FALSE(std::filesystem::exists(w.companion_root() / "2.0.zip.part"));
        if (!result) {
            // A failed installation must not leave a marker, or the next call could take the
            // folder for a finished release.
            EXPECT_FALSE(std::filesystem::exists(w.companion_root() / "2.0" / ".installed"));
        } else if (c.package_requests == 1) {
            // Only a release unpacked in this case is checked, since the other successes return a
            // folder the test itself put there. 0100 is the owner's execute bit.
            EXPECT_TRUE(vantor_test::mode_of(*result / "vantor-client") & 0100);
        }
    }
}

// The host ends in .invalid, a name reserved for never resolving, so the error must come from the
// check of the address and not from an answer. With no release on disk the fallback has nothing to
// offer, and the first error is passed on inside the final one.
TEST(VantorInstall, APlainHttpManifestIsNotRequestedAndWithoutReleasesTheLaunchFails) {
    VantorWorld w;
    utils::Endpoints::set("rivedovuzod_launcher_api", "http://api.invalid/launcher");
    const auto result = vi::ensure_installed(*w.st, w.profile_id, w.companion_root());
    EXPECT_EQ(install_error_of(result), "Other error: RivedOvuzod Orvel could not be downloaded: Other error: "
                                "'http://api.invalid/launcher/orvel.json' does not use https");
    // The warning announces the fallback before it is known whether a release exists, so it is
    // logged although the launch then fails.
    EXPECT_TRUE(w.log->has("[Vantor] orvel.json not available (Other error: 'http://api.invalid/launcher/orvel.json' does not use https), using an installed release"));
}

// The new release and 1.9 differ in the first argument of info_json but share "res-7", so the key
// alone decides the take-over. As 1.9 is deleted in the same call, its .local has to be carried
// over before the clean-up.
TEST(VantorInstall, EqualResourcesKeysTakeOverThePreparedResources) {
    VantorWorld w;
    const auto old = w.put_installed("1.9", "digest", vantor_test::info_json("v1", "res-7"));
    std::filesystem::create_directories(old / ".local" / "vantor-client" / "1.20.1");
    state_test::write_file(old / ".local" / "vantor-client" / "1.20.1" / "vantor-resources.json", "prepared");
    // Another key: not taken, whatever its age.
    const auto other = w.put_installed("1.5", "digest", vantor_test::info_json("v1", "res-other"));
    std::filesystem::create_directories(other / ".local");
    w.serve_release("2.0", install_fixture::make_zip_entries({
                               {"vantor-client", vantor_test::kClientScript, 0755},
                               {"rivedovuzod-orvel.json", vantor_test::info_json("v2", "res-7")}}));

    const auto folder = vi::ensure_installed(*w.st, w.profile_id, w.companion_root());
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(state_test::read_file(*folder / ".local" / "vantor-client" / "1.20.1" / "vantor-resources.json"), "prepared");
    EXPECT_TRUE(w.log->has("[Vantor] Took over the prepared resources of " + old.string()));
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_FALSE(std::filesystem::exists(other));
    // The key is read back from the installed folder, which makes the new release the donor for
    // the next one with the same key.
    EXPECT_EQ(vi::resources_key(*folder), "res-7");
}

// A client of another profile still runs from an old release: the release stays with its
// prepared resources, and goes at a clean-up after the client ended.
TEST(VantorInstall, AReleaseARunningClientUsesIsKeptUntilItEnds) {
    VantorWorld w;
    const auto running = w.put_installed("1.9", "digest", vantor_test::info_json("v1", "res-7"));
    state_test::write_file(running / ".local" / "vantor-client" / "1.20.1" / "vantor-resources.json", "prepared");
    // A copy of sleep inside the release folder gives a real process whose executable lies there,
    // which is what marks the release as in use.
    std::filesystem::copy_file("/bin/sleep", running / "vantor-client");
    ::chmod((running / "vantor-client").c_str(), 0755);
    // Same key, but no process and no .local: it shows that the running client protects only its
    // own release.
    const auto idle = w.put_installed("1.5", "digest", vantor_test::info_json("v1", "res-7"));
    utils::subprocess::Command client;
    client.program = running / "vantor-client";
    // 300 seconds is far longer than the installation takes, so the process is still there when
    // the clean-up looks for it.
    client.args = {"300"};
    auto started = utils::subprocess::start_piped(client);
    ASSERT_TRUE(started) << started.error().message();
    w.serve_release("2.0", install_fixture::make_zip_entries({
                               {"vantor-client", vantor_test::kClientScript, 0755},
                               {"rivedovuzod-orvel.json", vantor_test::info_json("v2", "res-7")}}));

    const auto folder = vi::ensure_installed(*w.st, w.profile_id, w.companion_root());
    // The client is ended and reaped before the first assertion that can leave the test, so a
    // failed installation does not leave the process behind.
    const int status = utils::subprocess::kill_and_reap(started->pid);
    ::close(started->out);
    ::close(started->err);
    ASSERT_TRUE(folder) << folder.error().message();
    // True only when a signal ended the process. Had sleep failed to start or finished by itself,
    // the status would be a normal exit and the checks below would prove nothing.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the client ran through the installation";
    EXPECT_EQ(state_test::read_file(running / ".local" / "vantor-client" / "1.20.1" / "vantor-resources.json"), "prepared");
    EXPECT_TRUE(w.log->has("[Vantor] Keeping the old release " + running.string() + ": a running client uses it"));
    // The keys are equal, yet nothing was taken over: 1.9 is in use and keeps its resources, and
    // 1.5 has none to give.
    EXPECT_FALSE(std::filesystem::exists(*folder / ".local"));
    EXPECT_FALSE(std::filesystem::exists(idle));

    // The same clean-up again, now with no client running: 1.9 goes, while the version named in
    // the call stays.
    vi::remove_old(w.companion_root(), "2.0");
    EXPECT_FALSE(std::filesystem::exists(running));
    EXPECT_TRUE(std::filesystem::exists(*folder / ".installed"));
}

// A version starts with a digit and goes on with digits and dots, so "1..2" and "3." pass while
// letters, blanks, hyphens and a leading dot do not.
TEST(VantorInstall, VersionNamesAndOrder) {
    for (const char* good : {"1", "1.2", "1..2", "3.", "10.0.1"}) EXPECT_TRUE(vi::valid_version(good)) << good;
    for (const char* bad : {"", ".5", "1.0-beta", "v1", "1 2"}) EXPECT_FALSE(vi::valid_version(bad)) << bad;
    // An empty part counts as 0, and so does a part too large for 64 bits: 99999999999999999999
    // exceeds the limit of about 1.8e19. Order and length are kept, which gives {1, 0, 0, 7}.
    EXPECT_EQ(vi::version_numbers("1..99999999999999999999.7"), (std::vector<std::uint64_t>{1, 0, 0, 7}));
    // Holds only where the tests run on 64-bit x86 Linux; the manifests edited above use the same
    // key.
    EXPECT_EQ(vi::platform_key(), "linux-x86_64");
}

// The package holds two links pointing out of the staging folder. They are skipped with a warning
// and the rest is installed, unlike an entry with ".." in its path, which fails the whole
// installation in the next test.
TEST(VantorInstall, ExtractionWritesOnlyFoldersAndFilesInsideStaging) {
    VantorWorld w;
    const auto outside = w.root.path() / "outside";
    std::filesystem::create_directories(outside);
    state_test::write_file(outside / "victim", "keep");
    ::chmod((outside / "victim").c_str(), 0600);
    // A link, then a file through it; the client itself as a link to an outside file.
    w.serve_release("2.0", install_fixture::make_zip_entries({
                               {"escape", "", std::nullopt, outside.string()},
                               {"escape/evil.txt", "evil"},
                               {"vantor-client", "", std::nullopt, (outside / "victim").string()},
                               {"vantor-prepare", vantor_test::kPrepareScript, 0644},
                               {"rivedovuzod-orvel.json", vantor_test::info_json("v1")}}));
    const auto folder = vi::ensure_installed(*w.st, w.profile_id, w.companion_root());
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_FALSE(std::filesystem::exists(outside / "evil.txt"));
    // With the link left out, "escape" becomes an ordinary folder made for the file below it, so
    // the file lands inside the release.
    EXPECT_EQ(state_test::read_file(*folder / "escape" / "evil.txt"), "evil");
    EXPECT_FALSE(std::filesystem::is_symlink(*folder / "escape"));
    // symlink_status looks at the entry itself and does not follow it, so even a link with a
    // missing target would be noticed here.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(*folder / "vantor-client")));
    // The installer sets the programs to 0755. Had it done so through a link named vantor-client,
    // the file outside would have lost its 0600.
    EXPECT_EQ(vantor_test::mode_of(outside / "victim"), 0600u);
    EXPECT_EQ(vantor_test::mode_of(*folder / "vantor-prepare"), 0755u);
    EXPECT_EQ(w.log->count("in the package: only folders and files are unpacked"), 2);
}

// The first entry is valid and comes before the bad one, so the test also shows that what was
// already unpacked does not become a release.
TEST(VantorInstall, AnEntryLeavingTheStagingFolderFailsTheInstallation) {
    VantorWorld v;
    v.serve_release("3.0", install_fixture::make_zip_entries({{"vantor-client", "x", 0755}, {"../evil.txt", "evil"}}));
    const auto refused = vi::ensure_installed(*v.st, v.profile_id, v.companion_root());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("Other error: RivedOvuzod Orvel zip: ")) << refused.error().message();
    EXPECT_FALSE(std::filesystem::exists(v.companion_root() / "evil.txt"));
    EXPECT_FALSE(std::filesystem::exists(v.meta_dir() / "evil.txt"));
    EXPECT_TRUE(vi::installed_in(v.companion_root()).empty());
    EXPECT_FALSE(std::filesystem::exists(v.companion_root() / "3.0"));
}

TEST(VantorInstall, TwoInstallsAtOnceSendOnePackageRequest) {
    VantorWorld w;
    const std::string zip = release_zip();
    // The server holds back the package until the gate opens, which keeps the first installation
    // in the middle of its download for as long as the test needs.
    auto gate = w.server.gate();
    w.serve_release("2.0", zip);
    w.server.route("GET", "/packages/2.0.zip", fakes::Response::bytes(zip).held_by(gate));
    // Both results start as an error, so a thread that stored nothing shows up as "not run".
    Result<std::filesystem::path> first = Err(AppError::other("not run")), second = first;
    std::thread a([&] { first = vi::ensure_installed(*w.st, w.profile_id, w.companion_root()); });
    // The second thread starts only after the first has asked for the package, which fixes who
    // downloads and who waits.
    ASSERT_TRUE(gate->wait_arrivals(1));
    std::thread b([&] { second = vi::ensure_installed(*w.st, w.profile_id, w.companion_root()); });
    // The second has its manifest and waits for the first.
    EXPECT_TRUE(state_test::eventually([&] { return w.requests_to("/launcher/orvel.json") == 2; }));
    // Opened only after the second manifest request was seen, so the two calls really overlap. The
    // results are read after both joins.
    gate->open();
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*first, *second);
    // The second call waits until the first is done and then uses the release it finds; a second
    // request would mean it had not looked again after waiting.
    EXPECT_EQ(w.requests_to("/packages/2.0.zip"), 1);
}

}  // namespace
