// The mod cache downloads of profile, sync-pack and curated-pack mods against one loopback
// fake: cache names and addresses of every source kind, digests and sidecars, the bound on
// downloads in flight, and the errors that cost one mod only.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "minecraft/downloads/mod_downloader.hpp"
#include "minecraft/downloads/tandel_pack_downloader.hpp"
#include "fakes/fake_server.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/mod_cache.hpp"

namespace fs = std::filesystem;
namespace md = minecraft::downloads::mod_downloader;
namespace tpd = minecraft::downloads::tandel_pack_downloader;
namespace tp = integrations::tandel_packs;
using state::profile_state::Mod;
using state::profile_state::ModSource;

namespace {

std::string cache_sha1(const std::string& bytes) { return utils::hash_utils::calculate_sha1_from_bytes(bytes); }

// Jar-shaped bytes (the downloader checks a ".jar" for its end record).
std::string cache_jar(const std::string& id) {
    // The end record is a 4-byte signature and 18 zero bytes, 22 in all, the smallest a zip can
    // have. Building the zeros by count matters, as a C string would stop at the first one.
    // cache_jar("a") is 4 + 1 + 22 = 27 bytes long, so ids of different lengths give files of
    // different sizes.
    std::string body = "PK\x03\x04" + id;
    body += std::string("PK\x05\x06", 4) + std::string(18, '\0');
    return body;
}

// Serves files by path, counting requests in flight; with `hold_until` set, every answer waits
// (bounded) until that many requests are in flight at once.
struct ModCdn {
    fakes::FakeServer server;
    // Guards the file map and the counters, because answers may run at the same time. The tests
    // set and read the counters without it, so they must do that only while no download is
    // running.
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::string> files;
    int in_flight = 0;
    // The highest number seen at once, not the current one. Nothing here lowers it again; a test
    // that measures twice sets it back to 0 itself.
    int max_in_flight = 0;
    // At 0 the wait in answer() is satisfied immediately, so tests that don't set it see no delay.
    int hold_until = 0;

    // The endpoint table outlives this object, so the destructor undoes the change for the tests
    // that follow.
    ModCdn() { utils::Endpoints::set("modrinth_api", server.base_url()); }
    ~ModCdn() { utils::Endpoints::reset(); }

    std::string serve(const std::string& path, const std::string& body) {
        {
            // The body is stored before the route exists, so no request can reach answer() and
            // miss it. The lock is released before the server is called. The returned URL is what
            // a mod's source should hold.
            std::lock_guard lock(mu);
            files[path] = body;
        }
        server.route("GET", path, [this](const fakes::Request& r) { return answer(r); });
        return server.url(path);
    }
    fakes::Response answer(const fakes::Request& r) {
        std::unique_lock lock(mu);
        // A request counts itself first and wakes the others, since it may be the one they are
        // waiting for.
        max_in_flight = std::max(max_in_flight, ++in_flight);
        cv.notify_all();
        // The wait looks at the peak and not at in_flight: once n requests have met, the rest pass
        // straight through. With 8 files and n = 3 the last ones may never have three in flight
        // and would otherwise sit out the full 5 seconds. The time limit also lets a downloader
        // that runs too few at once finish, and the test then fails on its count instead of
        // hanging.
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return max_in_flight >= hold_until; });
        --in_flight;
        const auto it = files.find(r.path);
        return it == files.end() ? fakes::Response::status_only(404) : fakes::Response::bytes(it->second);
    }
};

// A URL mod has no digest, so the cache knows it by its source and relies on a recorded size.
Mod cache_url_mod(const std::string& url, const std::string& file) {
    Mod m;
    m.source.value = ModSource::Url{url, file};
    m.display_name = file;
    return m;
}
// Passing no sha1 makes a Modrinth mod known by its source alone, like a URL mod. The project id
// includes the file name, so two such mods don't share an identity.
Mod cdn_modrinth_mod(const std::string& url, const std::string& file, std::optional<std::string> sha1) {
    Mod m;
    m.source.value = ModSource::Modrinth{"P-" + file, "v", file, url, std::move(sha1)};
    m.display_name = file;
    return m;
}

struct ModCache : ::testing::Test {
    state_test::TempDir dir;
    state_test::ScopedCapture log;
    ModCdn cdn;
    md::ModDownloadService service;
    // Shared by the profile service and every pack service the fixture makes, so the counts add up
    // across both within a test.
    std::shared_ptr<utils::download_utils::DownloadStats> stats = std::make_shared<utils::download_utils::DownloadStats>();

    ModCache() {
        service.mod_cache = cache();
        service.download_stats = stats;
        service.concurrent_downloads = 3;
    }
    // Only the path is formed here. The folder is left for the downloads to create, which the
    // empty-list test relies on.
    fs::path cache() const { return dir.path() / "mod_cache"; }
    // Where the cache keeps a profile mod, and a curated mod for 1.20.1 and Fabric.
    fs::path at(const Mod& mod) const {
        // Both results are dereferenced unchecked, so pass only mods that have a cache key.
        return *utils::mod_cache::cache_path(cache(), *state::profile_state::get_profile_mod_cache_key(mod.source));
    }
    fs::path at(const tp::TandelModEntryDefinition& e) const {
        // at() throws when the entry has no target for this version and loader, so an entry whose
        // targets were cleared must not be passed. The key is built from the source as the target
        // modifies it, not from the entry alone.
        const auto& target = e.compatibility.at("1.20.1").at("fabric");
        return *utils::mod_cache::cache_path(
            cache(), *tp::get_tandel_pack_mod_cache_key(tp::effective_mod_source(e.source, target), target, e.id));
    }
    // Every file below the cache, relative to it, once the downloads' flush (and its marker) is over.
    std::vector<std::string> cached_files() const {
        // EXPECT is used because a fatal ASSERT can't be placed in a function that returns a
        // value. Listing before the commits finish could miss files or catch them half way.
        EXPECT_TRUE(utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::seconds(60)));
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(cache()))
            if (e.is_regular_file()) out.push_back(e.path().lexically_relative(cache()).string());
        // Directory iteration has no fixed order; sorting lets callers compare against a literal
        // list.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Returns a fresh service on the same cache and counters, so a second call sees the first
    // one's files on disk without sharing anything held in the service.
    tpd::TandelPackDownloadService pack_service() const {
        tpd::TandelPackDownloadService s;
        s.mod_cache = cache();
        s.download_stats = stats;
        s.concurrent_downloads = 3;
        return s;
    }
    // The mods go into a single pack named "pack", the name the tests ask for. Their order is
    // kept, so mods[i] matches the list that was passed in.
    static tp::TandelModpacksConfig catalogue(std::vector<tp::TandelModEntryDefinition> mods,
                                              std::map<std::string, std::string> repositories = {}) {
        tp::TandelModpacksConfig c;
        c.packs["pack"].mods = std::move(mods);
        c.repositories = std::move(repositories);
        return c;
    }
    static tp::TandelModEntryDefinition entry(const std::string& id, tp::TandelModSourceDefinition source,
                                              tp::CompatibilityTarget target) {
        tp::TandelModEntryDefinition e;
        e.id = id;
        e.display_name = "Mod " + id;
        e.source = std::move(source);
        // The target is registered for this one version and loader, the pair that at() looks up.
        e.compatibility["1.20.1"]["fabric"] = std::move(target);
        return e;
    }
};

TEST_F(ModCache, EverySourceKindLandsUnderItsCacheNameFromItsAddress) {
    const std::string a = cache_jar("a"), b = cache_jar("b"), c = cache_jar("c");
    Mod cf;
    cf.source.value = ModSource::CurseForge{"42", "7", "cf.jar", cdn.serve("/cf/files/7/cf.jar", b), cache_sha1(b), std::nullopt};
    Mod local;
    // A local mod has no address to fetch from; it is in the list to show that it causes neither
    // an error nor a download.
    local.source.value = ModSource::Local{"local.jar"};
    const Mod mr = cdn_modrinth_mod(cdn.serve("/data/P/versions/v/mr.jar", a), "mr.jar", cache_sha1(a));
    const Mod url = cache_url_mod(cdn.serve("/any/where/u", c), "u.jar");
    ASSERT_TRUE(service.download_mod_list_to_cache({mr, cf, url, local}));
    // A known hash puts the file under its digest, whatever the project or address it came from.
    EXPECT_EQ(at(mr), cache() / "sha1" / cache_sha1(a) / "mr.jar");
    EXPECT_EQ(state_test::read_file(at(mr)), a);
    EXPECT_EQ(state_test::read_file(at(cf)), b);
    EXPECT_EQ(state_test::read_file(at(url)), c);
    EXPECT_EQ(utils::mod_cache::recorded_size(at(url)), c.size());  // a file known by its source only
    // A file stored under its hash can be checked against its own path, so it gets no size record.
    EXPECT_FALSE(utils::mod_cache::recorded_size(at(mr)));
    EXPECT_EQ(cached_files().size(), 4u);  // three jars and one size record: nothing of the local jar
    EXPECT_EQ(stats->downloaded, 3u);

    // Curated mods: a URL, a Maven repository (named with trailing slashes) and Modrinth's Maven,
    // each checked against its ".sha1" sidecar.
    const std::string d = cache_jar("d"), e = cache_jar("e"), f = cache_jar("f");
    cdn.serve("/files/d.jar", d);
    // One sidecar carries a file name after the digest and the next is the bare digest; both forms
    // must be accepted.
    cdn.serve("/files/d.jar.sha1", cache_sha1(d) + "  d.jar\n");
    // The coordinate "org.tandel.mods", "thing", "1.2" becomes
    // org/tandel/mods/thing/1.2/thing-1.2.jar. The repository is configured as "/repo//", so its
    // trailing slashes must be dropped for this path to match.
    cdn.serve("/repo/org/tandel/mods/thing/1.2/thing-1.2.jar", e);
    cdn.serve("/repo/org/tandel/mods/thing/1.2/thing-1.2.jar.sha1", cache_sha1(e));
    // The path is made from the slug "sodium" and the version; the project id "AAA" has no place
    // in it.
    cdn.serve("/maven/maven/modrinth/sodium/0.5/sodium-0.5.jar", f);
    const auto config = catalogue(
        {entry("u", {tp::TandelModSourceDefinition::Url{}}, {cdn.server.url("/files/d.jar"), "d.jar", std::nullopt}),
         entry("m", {tp::TandelModSourceDefinition::Maven{"tandel", "org.tandel.mods", "thing"}}, {"1.2", std::nullopt, std::nullopt}),
         entry("r", {tp::TandelModSourceDefinition::Modrinth{"AAA", "sodium"}}, {"0.5", std::nullopt, std::nullopt}),
         entry("other-loader", {tp::TandelModSourceDefinition::Url{}}, {"https://nowhere.invalid/x.jar", "x.jar", std::nullopt})},
        {{"tandel", cdn.server.url("/repo//")}});
    auto no_fabric = config;
    // The fourth mod keeps its 1.20.1 entry but has no loader left, so it must be skipped with a
    // log line, not treated as an error. Its address is never meant to be contacted.
    no_fabric.packs["pack"].mods[3].compatibility["1.20.1"].clear();
    ASSERT_TRUE(pack_service().download_pack_mods_to_cache(no_fabric, "pack", "1.20.1", "fabric"));
    const auto& pack = no_fabric.packs["pack"].mods;
    EXPECT_EQ(state_test::read_file(at(pack[0])), d);
    EXPECT_EQ(state_test::read_file(at(pack[1])), e);
    EXPECT_EQ(state_test::read_file(at(pack[2])), f);
    EXPECT_EQ(at(pack[2]).filename(), "sodium-0.5.jar");
    EXPECT_TRUE(log->has("No compatible version found for mod 'Mod other-loader' (ID: other-loader) for MC 1.20.1 / Loader fabric. Skipping."));
    EXPECT_EQ(cdn.server.requests_to("/maven/maven/modrinth/sodium/0.5/sodium-0.5.jar.sha1").size(), 1u);
    // Three profile mods and three curated ones on the same counter; the skipped mod adds nothing.
    EXPECT_EQ(stats->downloaded, 6u);

    // Again: every file is where its key says at its recorded size, and nothing is asked.
    cdn.server.clear_requests();
    // A new service instance runs this time, so the reuse has to come from the files and records
    // on disk. Sidecars aren't asked for again either.
    ASSERT_TRUE(pack_service().download_pack_mods_to_cache(no_fabric, "pack", "1.20.1", "fabric"));
    EXPECT_EQ(cdn.server.request_count(), 0u);
    EXPECT_EQ(stats->reused, 3u);
}

TEST_F(ModCache, ACachedFileIsReusedOnlyWhenItsKeyVouchesForIt) {
    const std::string good = cache_jar("good");
    const std::string url = cdn.serve("/h.jar", good);
    // All four mods share one address but have different cache keys, so the number of requests for
    // it tells how many were fetched again.
    const Mod hashed = cdn_modrinth_mod(url, "h.jar", cache_sha1(good));
    const Mod recorded = cdn_modrinth_mod(url, "n.jar", std::nullopt);
    const Mod unrecorded = cache_url_mod(url, "u.jar");
    const Mod resized = cache_url_mod(url, "r.jar");
    // Other bytes under a known hash: replaced.
    state_test::write_file(at(hashed), cache_jar("stale"));
    // Bytes known by their source: kept at their recorded size, fetched again without a
    // record or at another size.
    state_test::write_file(at(recorded), cache_jar("kept"));
    // Records the size the file has at this moment, which marks these bytes as complete.
    ASSERT_TRUE(utils::mod_cache::record_size(at(recorded)));
    state_test::write_file(at(unrecorded), cache_jar("never completed"));
    state_test::write_file(at(resized), cache_jar("x"));
    ASSERT_TRUE(utils::mod_cache::record_size(at(resized)));
    // The record still says 27 bytes, the length of cache_jar("x"), while the file now has 37.
    // That difference is what makes the cache distrust it.
    state_test::write_file(at(resized), cache_jar("grown since"));
    ASSERT_TRUE(service.download_mod_list_to_cache({hashed, recorded, unrecorded, resized}));
    EXPECT_EQ(state_test::read_file(at(hashed)), good);
    // The kept bytes differ from the served ones, so a needless download would show here.
    EXPECT_EQ(state_test::read_file(at(recorded)), cache_jar("kept"));
    EXPECT_EQ(state_test::read_file(at(unrecorded)), good);
    EXPECT_EQ(state_test::read_file(at(resized)), good);
    EXPECT_EQ(utils::mod_cache::recorded_size(at(resized)), good.size());
    // One request each for the hashed, unrecorded and resized mods, none for the recorded one.
    EXPECT_EQ(cdn.server.requests_to("/h.jar").size(), 3u);
}

// The mods of a step are one download batch: many written files make one flush of their file
// system, a few (a source's size record among them) one fsync each, and a step that finds every
// file in place flushes nothing.
TEST_F(ModCache, AStepFlushesWhatItWroteOnceAndAWarmStepNothing) {
    using utils::download_utils::DownloadBatch;
    // Each case gives the number of hashed mods and of mods known by their source, then the
    // flushes expected from the step that writes them.
    struct Case {
        const char* what;
        int hashed, by_source;
        std::uint64_t filesystems, files;  // flushes of the cold step (files: each file, its folders, the marker's)
    };
    // Eight files more than kFlushEachFileUpTo forces the single file system flush, leaving one
    // file flush for the marker. The second case writes so little that files are flushed one by
    // one; its last number is not read, as the branch below does that sum itself.
    for (const Case& c : {Case{"many", static_cast<int>(DownloadBatch::kFlushEachFileUpTo) + 8, 0, 1, 1}, Case{"one by its source", 0, 1, 0, 0}}) {
        SCOPED_TRACE(c.what);
        std::vector<Mod> mods;
        for (int i = 0; i < c.hashed; ++i) {
            // The first letter of the case name goes into the file name, giving "m-0.jar",
            // "m-1.jar" and so on. The loop below uses "s-", so the two cases never reuse each
            // other's files.
            const std::string name = fmt::format("{}-{}.jar", c.what[0], i);
            const std::string body = cache_jar(name);
            mods.push_back(cdn_modrinth_mod(cdn.serve("/" + name, body), name, cache_sha1(body)));
        }
        for (int i = 0; i < c.by_source; ++i) {
            const std::string name = fmt::format("s-{}.jar", i);
            mods.push_back(cache_url_mod(cdn.serve("/" + name, cache_jar(name)), name));
        }
        // The counters are running totals that earlier steps have already raised, so only
        // differences between two readings mean anything.
        const auto before = DownloadBatch::flush_counts();
        ASSERT_TRUE(service.download_mod_list_to_cache(mods));
        // The download can return before its flush is done; reading the counters without this wait
        // would give a changing number.
        ASSERT_TRUE(DownloadBatch::wait_for_background_commits(std::chrono::seconds(60)));
        const auto cold = DownloadBatch::flush_counts();
        EXPECT_EQ(cold.markers - before.markers, 1u);
        EXPECT_EQ(cold.filesystems - before.filesystems, c.filesystems);
        // The sum below is 2 + 3 + 1 = 6 flushes.
        if (c.filesystems == 0) {
            // The jar and its size record, their folder and the cache's two folders above it, the marker's.
            EXPECT_EQ(cold.files - before.files, 2u + 3u + 1u);
        } else {
            EXPECT_EQ(cold.files - before.files, c.files);
        }
        for (const auto& m : mods) EXPECT_TRUE(fs::exists(at(m))) << at(m);
        // The same list again, now with every file in place. All three totals must stay exactly
        // where the cold step left them, the marker included.
        ASSERT_TRUE(service.download_mod_list_to_cache(mods));
        ASSERT_TRUE(DownloadBatch::wait_for_background_commits(std::chrono::seconds(60)));
        const auto warm = DownloadBatch::flush_counts();
        EXPECT_EQ(warm.markers, cold.markers);
        EXPECT_EQ(warm.files, cold.files);
        EXPECT_EQ(warm.filesystems, cold.filesystems);
    }
}

TEST_F(ModCache, AllDisabledRunsNoTaskAndAnEmptyListTouchesNothing) {
    ASSERT_TRUE(service.download_mod_list_to_cache({}));
    // Success on an empty list must not even create the cache folder.
    EXPECT_FALSE(fs::exists(cache()));
    Mod off = cache_url_mod(cdn.server.url("/x.jar"), "x.jar");
    off.enabled = false;
    // The address has no route but does point at the fake, so an attempted download would still
    // appear in the request count. Disabled mods are also left out of the number in the log.
    ASSERT_TRUE(service.download_mod_list_to_cache({off, off}));
    EXPECT_TRUE(log->has("Mod cache ready: 0 mods"));
    EXPECT_EQ(cdn.server.request_count(), 0u);
}

TEST_F(ModCache, AtMostTheConfiguredNumberOfDownloadsAreInFlight) {
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        cdn.max_in_flight = 0;
        // Holding answers until n have met makes the equality below exact: a downloader that runs
        // fewer never reaches n, and one that runs more pushes the peak above it. Without the
        // hold, quick answers could keep the peak below n by chance.
        cdn.hold_until = n;
        service.concurrent_downloads = static_cast<std::size_t>(n);
        std::vector<Mod> mods;
        for (int i = 0; i < 8; ++i) {
            // The round's limit is in the name, as in "n1-0.jar" and "n3-0.jar". Otherwise the
            // second round would find its files already cached and ask for nothing.
            const std::string name = "n" + std::to_string(n) + "-" + std::to_string(i) + ".jar";
            mods.push_back(cache_url_mod(cdn.serve("/" + name, cache_jar(name)), name));
        }
        ASSERT_TRUE(service.download_mod_list_to_cache(mods));
        EXPECT_EQ(cdn.max_in_flight, n);
        auto pack_mods = std::vector<tp::TandelModEntryDefinition>{};
        for (int i = 0; i < 8; ++i) {
            const std::string name = "p" + std::to_string(n) + "-" + std::to_string(i) + ".jar";
            pack_mods.push_back(entry(name, {tp::TandelModSourceDefinition::Url{}}, {cdn.serve("/" + name, cache_jar(name)), name, std::nullopt}));
        }
        // The peak left by the profile mods would both satisfy the check and switch off the hold,
        // so the pack downloads must start from 0.
        cdn.max_in_flight = 0;
        auto s = pack_service();
        // pack_service() sets the limit to 3, so it has to be overridden for the round with n = 1.
        s.concurrent_downloads = static_cast<std::size_t>(n);
        ASSERT_TRUE(s.download_pack_mods_to_cache(catalogue(pack_mods), "pack", "1.20.1", "fabric"));
        EXPECT_EQ(cdn.max_in_flight, n);
    }
}

TEST_F(ModCache, FailuresCostTheirModsAndTheFirstToCompleteIsReported) {
    // Ten mods, two of them missing on the server; the fake answers the later one first.
    auto gate = cdn.server.gate();
    std::vector<Mod> mods;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "f" + std::to_string(i) + ".jar";
        if (i == 1) {
            // The earlier mod's 404 is held back until the gate opens, so that the later mod, f6,
            // fails first.
            cdn.server.route("GET", "/f1.jar", fakes::Response::status_only(404).held_by(gate));
            mods.push_back(cache_url_mod(cdn.server.url("/f1.jar"), name));
        } else if (i == 6) {
            mods.push_back(cache_url_mod(cdn.server.url("/f6.jar"), name));  // unrouted: 404 at once
        } else {
            mods.push_back(cache_url_mod(cdn.serve("/" + name, cache_jar(name)), name));
        }
    }
    // One slot for each mod, so the held request can't keep f6 or the others from starting.
    service.concurrent_downloads = 10;
    // The call can't finish while the gate is closed, so it needs its own thread; launch::async
    // rules out deferred execution inside get().
    auto running = std::async(std::launch::async, [&] { return service.download_mod_list_to_cache(mods); });
    // Waiting for the logged failure of f6 before opening the gate fixes the order in which the
    // two errors complete, without relying on timing.
    ASSERT_TRUE(state_test::eventually([&] { return log->has("Failed cache mod f6.jar"); }));
    gate->open();
    const auto r = running.get();
    ASSERT_FALSE(r.has_value());
    // Reporting by position in the list would name f1.jar instead.
    EXPECT_NE(r.error().message().find("/f6.jar"), std::string::npos) << r.error().message();
    // All eight other files must be there, including those listed after a failed mod.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fs::exists(at(mods[static_cast<std::size_t>(i)])), i != 1 && i != 6) << i;
    EXPECT_TRUE(log->has("Mod cache check/download process completed with 2 errors"));
    EXPECT_EQ(stats->failed, 2u);
}

TEST_F(ModCache, BadCatalogueEntriesCostOnlyTheirOwnMod) {
    const std::string ok = cache_jar("ok");
    cdn.serve("/ok.jar", ok);
    cdn.serve("/sum.jar", cache_jar("sum"));
    // Forty letters "a" form a well-formed SHA-1, so the sidecar is accepted as one and the
    // failure comes from comparing it with the file.
    cdn.serve("/sum.jar.sha1", std::string(40, 'a'));
    // A row holds one faulty entry, part of the message it must cause, and whether it has to be
    // refused before any request is made for it.
    struct Row {
        const char* what;
        tp::TandelModEntryDefinition bad;
        std::string error;  // a part of the task's error
        bool no_request;
    };
    // Only the first row reaches the server with its own file. The others must fail on the data
    // alone: a repository name that isn't configured, a version or file name that would leave its
    // folder, and an unencrypted address on a foreign host.
    const std::vector<Row> rows = {
        {"wrong sidecar", entry("s", {tp::TandelModSourceDefinition::Url{}}, {cdn.server.url("/sum.jar"), "sum.jar", std::nullopt}),
         "SHA1 mismatch", false},
        {"unknown repository", entry("m", {tp::TandelModSourceDefinition::Maven{"nope", "g", "a"}}, {"1", std::nullopt, std::nullopt}),
         "Repository reference 'nope' not found for mod 'Mod m'", true},
        {"maven version climbing out", entry("m", {tp::TandelModSourceDefinition::Maven{"tandel", "g", "a"}}, {"../x", "a.jar", std::nullopt}),
         "Unsafe Maven coordinate", true},
        {"plain http to another host",
         entry("h", {tp::TandelModSourceDefinition::Url{}}, {"http://mods.example.invalid/h.jar", "h.jar", std::nullopt}),
         "insecure connection", true},
        {"file name with a folder", entry("n", {tp::TandelModSourceDefinition::Url{}}, {cdn.server.url("/ok.jar"), "../n.jar", std::nullopt}),
         "Unsafe file name '../n.jar': contains a path separator", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        cdn.server.clear_requests();
        // The faulty entry comes first, so the good one after it shows that the run continues past
        // an error.
        const auto config = catalogue({row.bad, entry("ok", {tp::TandelModSourceDefinition::Url{}}, {cdn.server.url("/ok.jar"), "ok.jar", std::nullopt})},
                                      {{"tandel", cdn.server.url("/repo")}});
        // An empty cache for each row makes the complete listing below exact and forces ok.jar to
        // be fetched anew.
        fs::remove_all(cache());
        const auto r = pack_service().download_pack_mods_to_cache(config, "pack", "1.20.1", "fabric");
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message().find(row.error), std::string::npos) << r.error().message();
        const auto& ok_entry = config.packs.at("pack").mods[1];
        EXPECT_EQ(state_test::read_file(at(ok_entry)), ok);
        const fs::path ok_key = at(ok_entry).parent_path().lexically_relative(cache());
        // Exactly the good mod's size record and jar may exist, so a leftover of the faulty mod,
        // even a partial file, fails the test. The record comes first because "." sorts before
        // "o".
        EXPECT_EQ(cached_files(), (std::vector<std::string>{(ok_key / ".size").string(), (ok_key / "ok.jar").string()}));
        // The listing covers only what lies inside the cache; this looks for a file written beside
        // it.
        EXPECT_FALSE(fs::exists(dir.path() / "n.jar"));
        if (row.no_request) {
            // A prefix match, because the good mod may also ask for its sidecar, "/ok.jar.sha1".
            for (const auto& req : cdn.server.requests()) EXPECT_TRUE(req.path.starts_with("/ok.jar")) << req.path;
        }
    }
    // A profile mod over plain http to another host is refused the same way, before any request.
    cdn.server.clear_requests();
    const Mod plain = cache_url_mod("http://mods.example.invalid/p.jar", "p.jar");
    const auto r = service.download_mod_list_to_cache({plain});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("insecure connection"), std::string::npos);
    // at() only works out where the file would go, so it can be asked about a mod that was
    // refused.
    EXPECT_FALSE(fs::exists(at(plain)));
}

}  // namespace
