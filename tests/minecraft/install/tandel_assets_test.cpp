// The maker's client assets of a curated pack against one loopback fake (maker API and CDN):
// the step's gates, groups and bands, the manifest cache, the object store with its limit of
// downloads in flight, the copy into the instance, the orphan cleanup, and hostile manifests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"
#include "fakes/recording_sink.hpp"
#include "minecraft/downloads/tandel_assets_download.hpp"
#include "minecraft/install/pipeline_fixture.hpp"
#include "state/state_test_support.hpp"
#include "state/curated_packs/tandel_packs_state.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace fs = std::filesystem;
namespace ta = minecraft::downloads::tandel_assets_download;
using state_test::read_file;
using state_test::write_file;

namespace {

// Runs the client asset download of a pack against one local server that plays both the manifest
// API and the CDN, then checks files, events, log lines and requests. A test fills groups, calls
// serve() to register the routes, and runs the whole step through run_step() or one group through
// process_asset_group(). answer() builds manifests from groups when asked, so changed content
// shows at once, while a new key needs serve() again. Objects are stored under base() and copied
// from there into the instance, mostly below target().
constexpr const char* kToken = "maker-token";
// Written in upper case on purpose: the requests are expected to carry the lower-case form that
// to_string() gives.
const base::Uuid kPlayer = *base::Uuid::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");

std::string sha1(const std::string& s) { return utils::hash_utils::calculate_sha1_from_bytes(std::string_view(s)); }

// Every call a second later: each throttled event goes out.
struct SteppingClock : utils::Clock {
    // Atomic because progress events are sent from other tasks, which may ask for the time at
    // once. The += returns the new value, so two calls cannot get the same time.
    std::atomic<std::int64_t> ms{1'700'000'000'000};
    std::chrono::system_clock::time_point now() override {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms += 1000));
    }
    std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }
    // Reports a full sleep without waiting, so pauses made through this clock cost the tests no
    // time.
    bool sleep_for(std::chrono::nanoseconds, const utils::CancellationToken*) override { return true; }
};

// State shared by a test and the server's handlers. Handlers may run for several requests at once,
// hence the atomic counters and flag; the maps and cdn_delay are plain, so tests change them only
// between runs. The stats object is shared by each service a test creates, so its counts add up
// over them.
struct TdxAssets : ::testing::Test {
    state_test::TempDir root;
    fakes::FakeServer server;
    std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
    std::shared_ptr<state::State> st;
    state_test::ScopedCapture log;
    SteppingClock clock;
    std::shared_ptr<utils::download_utils::DownloadStats> stats = std::make_shared<utils::download_utils::DownloadStats>();

    // group -> (key -> content); the manifest names each content by its SHA-1.
    std::map<std::string, std::map<std::string, std::string>> groups;
    std::map<std::string, std::string> hash_override;  // key -> hash the manifest gives instead
    std::atomic<bool> api_down{false};
    std::atomic<int> in_flight{0};
    std::atomic<int> max_in_flight{0};
    // Time a CDN answer is held back. A small delay makes downloads overlap, so that a limit which
    // is too wide would show in max_in_flight.
    std::chrono::milliseconds cdn_delay{0};

    void SetUp() override {
        // The State is process-wide: what an earlier test left has to go before a new one is built
        // on this test's root.
        state::testing::reset_state();
        st = pipeline_test::init_state(root.path(), sink);
        ASSERT_NE(st, nullptr);
        // The API and the CDN share one server and are told apart by path: "/api/" against
        // "/assets/". The staging API differs by its "/staging" prefix alone.
        utils::Endpoints::set("maker_api", server.base_url());
        utils::Endpoints::set("maker_api_staging", server.url("/staging"));
        utils::Endpoints::set("maker_cdn", server.base_url());
        fs::create_directories(instance());
    }
    void TearDown() override {
        utils::Endpoints::reset();
        // The fixture gives up its own reference first, so that it does not keep the State alive
        // past the reset on the next line.
        st.reset();
        state::testing::reset_state();
    }

    fs::path base() const { return root.path() / "meta" / "assets"; }
    fs::path instance() const { return root.path() / "profiles" / "p"; }
    fs::path target() const { return instance() / "TandelClient" / "assets"; }
    // Objects are stored by content and not by key: a content whose hash begins with "ab" lies in
    // objects/ab under its full hash. Two keys with the same content therefore share one file
    // within their group.
    fs::path object(const std::string& group, const std::string& content) const {
        const std::string h = sha1(content);
        return base() / "tandelclient" / group / "objects" / h.substr(0, 2) / h;
    }

    // The group has to exist, as groups.at() throws otherwise; answer() looks it up first. An
    // override changes the hash alone, while the size stays that of the real content.
    std::string manifest(const std::string& group) const {
        nlohmann::ordered_json objects = nlohmann::ordered_json::object();
        for (const auto& [key, content] : groups.at(group)) {
            const auto o = hash_override.find(key);
            objects[key] = {{"hash", o != hash_override.end() ? o->second : sha1(content)},
                            {"size", static_cast<std::int64_t>(content.size())}};
        }
        return nlohmann::ordered_json{{"objects", objects}}.dump();
    }

    // Routes the maker API's manifest of every group and the CDN's path of every key.
    void serve() {
        // One handler serves each route and decides by path, so calling serve() again after adding
        // keys only registers more routes for the same logic.
        const auto handler = [this](const fakes::Request& r) { return answer(r); };
        for (const auto& [group, files] : groups) {
            server.route("GET", "/api/v1/launcher/pack/" + group, handler);
            server.route("GET", "/staging/api/v1/launcher/pack/" + group, handler);
            for (const auto& [key, content] : files) server.route("GET", "/assets/" + group + "/assets/" + key, handler);
        }
    }

    // For a manifest the checks run in a fixed order: an outage gives 503 before the token is
    // looked at, a wrong token or player gives 401, and an unknown group gives 404.
    fakes::Response answer(const fakes::Request& r) {
        for (const std::string prefix : {"/api/v1/launcher/pack/", "/staging/api/v1/launcher/pack/"}) {
            if (!r.path.starts_with(prefix)) continue;
            if (api_down) return fakes::Response::text("down", 503);
            // The token and the player id both have to match, so a manifest that arrives proves
            // the service sent the two of them correctly.
            if (r.header("Authorization") != std::string("Bearer ") + kToken || r.param("uuid") != kPlayer.to_string())
                return fakes::Response::json(R"({"error":"unauthorized"})", 401);
            const auto g = groups.find(utils::http_client::percent_decode(r.path.substr(prefix.size())));
            if (g == groups.end()) return fakes::Response::text("no such group", 404);
            return fakes::Response::json(manifest(g->first));
        }
        if (r.path.starts_with("/assets/")) {
            // /assets/<group>/assets/<key>
            const std::string rest = utils::http_client::percent_decode(r.path.substr(8));
            // Splits at the first "/assets/" after the group. For
            // "/assets/g/assets/overrides/options.txt" the rest is
            // "g/assets/overrides/options.txt", slash is 1, the group is "g", and the key starts
            // at 1 + 8, giving "overrides/options.txt".
            const auto slash = rest.find("/assets/");
            const auto g = groups.find(rest.substr(0, slash));
            // Has to come before slash + 8 is used below, which would make no sense without a
            // match.
            if (slash == std::string::npos || g == groups.end()) return fakes::Response::text("not found", 404);
            const int now = ++in_flight;
            // Raises the maximum without a lock. When the exchange fails, seen takes the current
            // value and the condition is tested again: with now at 3 and seen at 2, another thread
            // storing 4 makes the exchange fail, seen becomes 4, and the loop ends with the higher
            // value kept.
            for (int seen = max_in_flight.load(); now > seen && !max_in_flight.compare_exchange_weak(seen, now);) {
            }
            if (cdn_delay.count() > 0) std::this_thread::sleep_for(cdn_delay);
            // Lowered before the answer goes out. A client that starts its next download as soon
            // as this one ends is then not counted twice, so the maximum cannot rise above the
            // real number of parallel downloads.
            --in_flight;
            const auto c = g->second.find(rest.substr(slash + 8));
            if (c == g->second.end()) return fakes::Response::text("Not here", 404);
            return fakes::Response::bytes(c->second);
        }
        return fakes::Response::text("not found", 404);
    }

    // n is the limit of parallel downloads. The service gets a pointer to the fixture's clock, so
    // it must not outlive the fixture.
    ta::TandelClientAssetsDownloadService service(std::size_t n = 5) {
        ta::TandelClientAssetsDownloadService s(base(), n, stats);
        s.events = st->event_state;
        s.clock = &clock;
        return s;
    }
    ta::GroupRequest group_request(const std::string& group, bool client_managed = false, bool keep_local = false) const {
        // The order at the end matters, as these are neighbouring bools: experimental, keep_local,
        // client_managed. The helper's own parameters put client_managed before keep_local. The
        // 0.0 and 1.0 give the group the whole progress range.
        return ta::GroupRequest{group, kToken, kPlayer.to_string(), profile().id, 0.0, 1.0, instance(), false, keep_local,
                                client_managed};
    }
    state::profile_state::Profile profile(std::optional<std::string> pack = "pack") const {
        state::profile_state::Profile p;
        p.id = *base::Uuid::parse("11111111-2222-4333-8444-555555555555");
        p.name = "P";
        p.path = "p";
        p.selected_tandel_pack_id = std::move(pack);
        return p;
    }
    // Each mode has its own token, and std::nullopt leaves that one unset, so a test can supply
    // the token of the wrong mode only.
    static state::Credentials credentials(std::optional<std::string> production = kToken,
                                          std::optional<std::string> experimental = std::nullopt) {
        state::Credentials c;
        c.id = kPlayer;
        c.username = "Player";
        if (production) c.tandel_credentials.production = state::TandelToken{*production};
        if (experimental) c.tandel_credentials.experimental = state::TandelToken{*experimental};
        return c;
    }
    // Replaces the whole catalogue, so afterwards this pack is the only one. An empty list gives a
    // pack that exists but has no groups.
    void set_pack(std::vector<std::string> assets, const std::string& id = "pack") {
        integrations::tandel_packs::TandelModpacksConfig config;
        integrations::tandel_packs::TandelPackDefinition def;
        def.display_name = id;
        def.assets = std::move(assets);
        config.packs[id] = def;
        st->tandel_pack_manager->set_config(config);
    }
    Result<void> run_step(const state::profile_state::Profile& p, const std::optional<state::Credentials>& c,
                          bool experimental = false) {
        auto s = service();
        auto r = s.download_tdx_assets_for_profile(*st->tandel_pack_manager, p, c, experimental, instance());
        // Progress events come from separate tasks. Waiting here means that a test which reads the
        // events afterwards sees all of them, and that no event of this run turns up after a later
        // sink->clear().
        s.progress_tasks().wait_idle();
        return r;
    }
    // The asset events sent so far: (type, message, progress, error).
    struct Seen {
        std::string type, message;
        double progress;
        std::string error;
    };
    std::vector<Seen> asset_events() const {
        std::vector<Seen> out;
        for (const auto& e : sink->events()) {
            const auto j = nlohmann::json::parse(e.json);
            const std::string type = j["event_type"];
            // Other parts of the program write to the same sink, so events of other types are left
            // out.
            if (type.find("tandel_client_assets") == std::string::npos) continue;
            out.push_back({type, j["message"], j["progress"], j["error"].is_string() ? j["error"].get<std::string>() : ""});
        }
        return out;
    }
    // Gives the first event whose message matches exactly. Where a test reads a field straight
    // through the result, the event has to exist; elsewhere the empty optional is what gets
    // checked.
    std::optional<Seen> event_with(const std::string& message) const {
        for (const auto& e : asset_events())
            if (e.message == message) return e;
        return std::nullopt;
    }
    // Every entry below a folder, with a file's content ("<link>" for a link, "" for a folder).
    static std::map<std::string, std::string> files_below(const fs::path& folder) {
        std::map<std::string, std::string> out;
        // By default this iterator does not go into linked folders, so a link is listed as one
        // entry and the content behind it stays out of the result.
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = it->path().lexically_relative(folder).generic_string();
            // Tested first because is_regular_file() follows links: a link to a file would
            // otherwise be listed with that file's content.
            if (it->is_symlink()) out[rel] = "<link>";
            else if (it->is_regular_file()) out[rel] = read_file(it->path());
            else out[rel + "/"] = "";
        }
        return out;
    }
    std::vector<fakes::Request> cdn_requests() const {
        std::vector<fakes::Request> out;
        for (const auto& r : server.requests())
            if (r.path.starts_with("/assets/")) out.push_back(r);
        return out;
    }
};

TEST_F(TdxAssets, GatesSkipWithoutRequestOrEvent) {
    set_pack({"g"});
    groups["g"] = {{"a.png", "A"}};
    serve();
    struct Case {
        const char* name;
        std::optional<std::string> pack;
        std::optional<state::Credentials> credentials;
        bool experimental;
    };
    const std::vector<Case> cases = {
        {"no pack", std::nullopt, credentials(), false},
        {"empty pack id", "", credentials(), false},
        {"no credentials", "pack", std::nullopt, false},
        {"no token for experimental mode", "pack", credentials(kToken, std::nullopt), true},
        {"no token for production mode", "pack", credentials(std::nullopt, kToken), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run_step(profile(c.pack), c.credentials, c.experimental);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        // Nothing is cleared between the cases, so the count of zero holds for all cases run so
        // far. The last two cases have a token, but for the other mode, and it must not be used
        // instead.
        EXPECT_EQ(server.request_count(), 0u);
        EXPECT_TRUE(sink->events().empty());
        EXPECT_FALSE(fs::exists(target()));
    }
}

TEST_F(TdxAssets, AnUnresolvablePackEndsTheRun) {
    // The catalogue knows "other" while the profile asks for "pack". Unlike the gates above, this
    // is an error of the whole step and not a silent skip.
    set_pack({"g"}, "other");
    auto r = run_step(profile("pack"), credentials());
    ASSERT_FALSE(r.has_value());
    // rfind with position 0 tests for a prefix: it looks at the start of the message only and
    // leaves the reason that follows open.
    EXPECT_EQ(r.error().message().rfind("Other error: Failed to resolve pack definition pack: ", 0), 0u) << r.error().message();
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(TdxAssets, ThreeGroupsOnceEachInOrderWithTheirBands) {
    set_pack({"g1", "g2", "g1", "g3"});
    // The keys begin with the group's name themselves. The copy does not add the group to the
    // path, so "g1/x.png" lands as target()/g1/x.png.
    for (const char* g : {"g1", "g2", "g3"}) groups[g] = {{std::string(g) + "/x.png", std::string("content of ") + g}};
    serve();
    auto r = run_step(profile(), credentials());
    ASSERT_TRUE(r.has_value()) << r.error().message();

    std::vector<std::string> asked;
    for (const auto& q : server.requests()) {
        // CDN requests lie between the API requests; only the latter show the order of the groups.
        if (!q.path.starts_with("/api/")) continue;
        asked.push_back(q.path);
        EXPECT_EQ(q.header("Authorization"), std::string("Bearer ") + kToken);
        EXPECT_EQ(q.param("uuid"), "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9");
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"/api/v1/launcher/pack/g1", "/api/v1/launcher/pack/g2",
                                               "/api/v1/launcher/pack/g3"}));
    EXPECT_EQ(event_with("Starting TandelClient asset processing for 3 groups...")->progress, 0.01);
    // The repeated g1 counts once, so three groups share the range from 0.01 to 0.91 at 0.3 each.
    // Counting it twice would give four bands of 0.225.
    const double bands[][2] = {{0.01, 0.31}, {0.31, 0.61}, {0.61, 0.91}};
    for (int i = 0; i < 3; ++i) {
        const std::string g = "g" + std::to_string(i + 1);
        SCOPED_TRACE(g);
        // The fetch is announced 5 % into the group's band: for g2 that is 0.31 + 0.3 * 0.05 =
        // 0.325. The comparison leaves a tiny margin, as the sums are not exact in floating point.
        EXPECT_NEAR(event_with("Fetching assets for group: " + g + "...")->progress, bands[i][0] + 0.3 * 0.05, 1e-9);
        EXPECT_NEAR(event_with("Finished processing asset group: " + g)->progress, bands[i][1], 1e-9);
        EXPECT_EQ(read_file(target() / g / "x.png"), "content of " + g);
    }
    // (The download progress is sent from detached tasks: it may come after the completion.)
    const auto done = event_with("TandelClient assets processing completed!");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->progress, 1.0);
}

TEST_F(TdxAssets, ManifestCachePerModeAcrossOutages) {
    groups["g"] = {{"a.png", "A"}};
    serve();
    auto s = service();
    const fs::path prod = base() / "tandelclient" / "g" / "manifest_prod.json";
    const fs::path exp = base() / "tandelclient" / "g" / "manifest_exp.json";

    // First an outage with no cached manifest: there is nothing to fall back on, so the group
    // fails and no cache file may appear.
    api_down = true;
    auto offline = s.process_asset_group(group_request("g"));
    ASSERT_FALSE(offline.has_value());
    EXPECT_EQ(offline.error().message().rfind("Download error: Failed to fetch assets for g: ", 0), 0u)
        << offline.error().message();
    EXPECT_FALSE(fs::exists(prod));

    api_down = false;
    ASSERT_TRUE(s.process_asset_group(group_request("g")).has_value());
    EXPECT_EQ(nlohmann::json::parse(read_file(prod)), nlohmann::json::parse(manifest("g")));
    // The cache is written in compact form. Neither the key nor the values contain a space, so a
    // space could only come from formatting.
    EXPECT_EQ(read_file(prod).find(' '), std::string::npos);
    EXPECT_FALSE(fs::exists(exp));

    // An unchanged manifest leaves the cache file as it was (no rewrite, no flush); a changed
    // one replaces it.
    const auto identity = [&] {
        // A file replaced by a rename gets another inode and one rewritten in place another
        // modification time, so the two together reveal either way of writing.
        struct stat sb{};
        EXPECT_EQ(::stat(prod.c_str(), &sb), 0);
        return std::tuple(sb.st_ino, sb.st_mtim.tv_sec, sb.st_mtim.tv_nsec);
    };
    const auto first = identity();
    ASSERT_TRUE(s.process_asset_group(group_request("g")).has_value());
    EXPECT_EQ(identity(), first);
    groups["g"]["b.png"] = "B";
    // The manifest would show b.png without this call, but the CDN route of the new key has to be
    // registered before the service asks for it.
    serve();
    ASSERT_TRUE(s.process_asset_group(group_request("g")).has_value());
    EXPECT_NE(identity(), first);
    EXPECT_EQ(nlohmann::json::parse(read_file(prod)), nlohmann::json::parse(manifest("g")));
    auto experimental = group_request("g");
    // Switches the same group to the staging API and to its own cache file, so a manifest of one
    // mode cannot answer for the other.
    experimental.experimental = true;
    ASSERT_TRUE(s.process_asset_group(experimental).has_value());
    EXPECT_TRUE(fs::exists(exp));

    api_down = true;
    log->clear();
    auto cached = s.process_asset_group(group_request("g"));
    // The manifest now comes from the cache file, and the objects are already in the store from
    // the runs above, so the group succeeds without the API.
    ASSERT_TRUE(cached.has_value()) << cached.error().message();
    EXPECT_TRUE(log->has("[TDX Assets Group 'g'] Backend unreachable ("));

    // Still in the outage: a cached manifest that does not parse cannot replace the missing
    // answer, so the group has to fail.
    write_file(prod, "{\"objects\": [not json");
    EXPECT_FALSE(s.process_asset_group(group_request("g")).has_value());
}

TEST_F(TdxAssets, ExpectedPathsAndAClientManagedGroup) {
    const ta::Entries entries{{"a/b/c.png", {std::string(40, 'a'), 1}}, {"a/d.png", {std::string(40, 'b'), 1}}};
    // The result holds each file and each folder above it up to the target folder itself, because
    // cleanup removes whatever is not in the set. Both files lie below "a", which appears once,
    // and the group name adds no path level.
    EXPECT_EQ(ta::expected_paths(target(), "g", entries),
              (ta::PathSet{target() / "a/b/c.png", target() / "a/b", target() / "a", target() / "a/d.png", target()}));

    groups["g"] = {{"overrides/options.txt", "renderDistance:8\n"}, {"textures/x.png", "X"}};
    serve();
    // In this mode only keys below "overrides/" are handled. The prefix is dropped and the rest is
    // placed in the instance folder, so "overrides/options.txt" becomes options.txt there, while
    // the texture is not even downloaded.
    auto paths = service().process_asset_group(group_request("g", /*client_managed=*/true));
    ASSERT_TRUE(paths.has_value()) << paths.error().message();
    EXPECT_EQ(read_file(instance() / "options.txt"), "renderDistance:8\n");
    EXPECT_FALSE(fs::exists(target() / "textures" / "x.png"));
    ASSERT_EQ(cdn_requests().size(), 1u);
    EXPECT_EQ(cdn_requests()[0].path, "/assets/g/assets/overrides/options.txt");
    // The content hash goes along as the query parameter v, so changed content is asked for under
    // a different URL.
    EXPECT_EQ(cdn_requests()[0].param("v"), sha1("renderDistance:8\n"));
    EXPECT_TRUE(log->has("client-managed mode: kept 1 override entries (of 2)"));
}

TEST_F(TdxAssets, TheStoreRunsEveryObjectOnceWithinTheLimit) {
    // A limit of 1 must give strictly serial downloads. Each limit has its own group name, because
    // the object store of the first round would otherwise spare the second its downloads.
    for (const std::size_t n : {std::size_t{1}, std::size_t{5}}) {
        SCOPED_TRACE(n);
        const std::string g = "g" + std::to_string(n);
        // Each of the 120 contents is different, so there are 120 hashes and no download is saved
        // by a shared object.
        for (int i = 0; i < 120; ++i) groups[g][fmt::format("{}/{:03}.png", g, i)] = fmt::format("object {} of {}", i, g);
        serve();
        max_in_flight = 0;
        cdn_delay = std::chrono::milliseconds(2);
        sink->clear();
        log->clear();
        server.clear_requests();
        auto s = service(n);
        auto first = s.process_asset_group(group_request(g));
        // Let the progress tasks finish first, as the messages below are looked up in the recorded
        // events.
        s.progress_tasks().wait_idle();
        ASSERT_TRUE(first.has_value()) << first.error().message();

        EXPECT_EQ(cdn_requests().size(), 120u);
        EXPECT_GE(max_in_flight.load(), 1);
        // Only the upper bound is strict. How many downloads really overlap depends on scheduling,
        // so the test does not demand that the limit is reached.
        EXPECT_LE(max_in_flight.load(), static_cast<int>(n));
        std::set<int> tasks;
        for (const auto& line : log->lines()) {
            const auto at = line.message.find("' Task ");
            // Finds the task number in the log line: "' Task " has 7 characters, so reading starts
            // at + 7, and stoi stops at the bracket after the digits.
            if (at != std::string::npos && line.message.find("] Starting download for: ") != std::string::npos)
                tasks.insert(std::stoi(line.message.substr(at + 7)));
        }
        EXPECT_EQ(tasks.size(), 120u);
        // 120 different numbers with 1 as the lowest and 120 as the highest leave no gap: each
        // number from 1 to 120 was used.
        EXPECT_EQ(*tasks.begin(), 1);
        EXPECT_EQ(*tasks.rbegin(), 120);
        // Files are copied in batches of 50, so the counts after the three batches are 50, 100 and
        // 120. The min cuts the last one, as 3 * 50 would be 150.
        for (int b = 1; b <= 3; ++b)
            EXPECT_TRUE(event_with(fmt::format("Copying '{}' assets: Batch {}/3 (Copied: {}, Skipped: 0)", g, b,
                                               std::min(b * 50, 120))))
                << b;
        EXPECT_EQ(event_with(fmt::format("Asset copy completed for group '{}'. Copied: 120, Skipped: 0", g))->progress, 1.0);
        // Steps of 37 check the files 0, 37, 74 and 111, which touches each of the three batches.
        for (int i = 0; i < 120; i += 37) EXPECT_EQ(read_file(target() / fmt::format("{}/{:03}.png", g, i)), fmt::format("object {} of {}", i, g));

        // Again: the store holds every object, the instance every file.
        server.clear_requests();
        // The stats go on counting through both rounds of the outer loop, so only the difference
        // belongs to this run.
        const auto reused_before = stats->reused.load();
        auto second = s.process_asset_group(group_request(g));
        ASSERT_TRUE(second.has_value());
        EXPECT_TRUE(cdn_requests().empty());
        EXPECT_EQ(stats->reused.load() - reused_before, 120u);
        EXPECT_TRUE(event_with(fmt::format("Assets for group '{}' are up to date!", g)));
        EXPECT_TRUE(event_with(fmt::format("Asset copy completed for group '{}'. Copied: 0, Skipped: 120", g)));
    }
}

TEST_F(TdxAssets, SharedHashesUserOverridesAndLocalFilesStay) {
    groups["g"] = {{"one/same.png", "SAME"}, {"two/same.png", "SAME"}, {"overrides/options.txt", "from the pack\n"},
                   {"local.txt", "the pack's version"}};
    serve();
    write_file(instance() / "options.txt", "the user's own\n");
    auto s = service();
    ASSERT_TRUE(s.process_asset_group(group_request("g")).has_value());
    EXPECT_EQ(read_file(target() / "one/same.png"), "SAME");
    EXPECT_EQ(read_file(target() / "two/same.png"), "SAME");
    // Four keys but three contents: both same.png files share one object in the store, while each
    // gets its own copy in the instance.
    std::size_t stored = 0;
    for (const auto& e : fs::recursive_directory_iterator(base() / "tandelclient" / "g" / "objects"))
        if (e.is_regular_file()) ++stored;
    EXPECT_EQ(stored, 3u);
    // An override is only written where the instance has no such file. Even the later run without
    // keep_local leaves the user's options.txt alone.
    EXPECT_EQ(read_file(instance() / "options.txt"), "the user's own\n");

    // Kept local assets: a file of another size stays.
    write_file(target() / "local.txt", "the user's edit, longer than before");
    ASSERT_TRUE(s.process_asset_group(group_request("g", false, /*keep_local=*/true)).has_value());
    EXPECT_EQ(read_file(target() / "local.txt"), "the user's edit, longer than before");
    // Without keep_local the differing size makes the file count as outdated, and the pack's
    // version replaces it.
    ASSERT_TRUE(s.process_asset_group(group_request("g")).has_value());
    EXPECT_EQ(read_file(target() / "local.txt"), "the pack's version");
    EXPECT_EQ(read_file(instance() / "options.txt"), "the user's own\n");
}

TEST_F(TdxAssets, OneMissingObjectFailsOnlyItsGroup) {
    set_pack({"g", "h"});
    groups["g"] = {{"a.png", "A"}, {"b.png", "B"}, {"c.png", "C"}};
    groups["h"] = {{"h.png", "H"}};
    serve();
    // Registered after serve(), so that it takes the place of the normal route for this one key.
    server.route("GET", "/assets/g/assets/b.png", fakes::Response::text("Not here", 404));
    auto r = run_step(profile(), credentials());
    // The step as a whole succeeds although a group failed; the failure shows in the events, the
    // stats and the log.
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The other objects of the failed group stay in the store, although none of them is copied
    // into the instance.
    EXPECT_TRUE(fs::exists(object("g", "A")));
    EXPECT_TRUE(fs::exists(object("g", "C")));
    EXPECT_EQ(read_file(target() / "h.png"), "H");
    EXPECT_FALSE(fs::exists(target() / "a.png"));  // the group's copy did not run
    const auto error = event_with("Error processing asset group: g");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error, "Download error: Download failed for b.png - Status 404 Not Found: Not here");
    EXPECT_TRUE(event_with("Failed download for group 'g' (1 errors)"));
    EXPECT_EQ(stats->failed.load(), 1u);
    // A failed group returns no set of expected paths. Cleaning up without it would treat that
    // group's files from earlier runs as orphans.
    EXPECT_TRUE(log->has("Skipping cleanup because 1 asset group(s) failed."));
}

TEST_F(TdxAssets, CleanupRemovesOrphansDeepestFirst) {
    write_file(target() / "a/x.png", "x");
    write_file(target() / "a/old.png", "old");
    write_file(target() / "b/y.png", "y");
    fs::create_directories(target() / "c");
    // The set has to name the folders as well as the file: target() and "a" are listed because a
    // folder that is missing from it counts as an orphan too.
    ASSERT_TRUE(ta::TandelClientAssetsDownloadService::cleanup_orphan_assets(
        instance(), {target(), target() / "a", target() / "a/x.png"}));
    // The four are a/old.png, b/y.png, b and c. Going deepest first, b is already empty when its
    // turn comes and can be removed as a folder.
    EXPECT_TRUE(log->has("[TDX Assets Cleanup] Cleaned up 4 orphan items"));
    EXPECT_TRUE(fs::exists(target() / "a/x.png"));
    for (const char* gone : {"a/old.png", "b/y.png", "b", "c"}) EXPECT_FALSE(fs::exists(target() / gone)) << gone;
}

TEST_F(TdxAssets, CleanupNeverEntersALink) {
    const fs::path sentinel = root.path() / "sentinel";
    write_file(sentinel / "keep.txt", "mine");
    write_file(target() / "orphan.png", "o");
    fs::create_directory_symlink(sentinel, target() / "link");
    // With an empty set everything goes, the target folder included. The link is removed as an
    // entry of its own, and the folder it points to keeps its file.
    ASSERT_TRUE(ta::TandelClientAssetsDownloadService::cleanup_orphan_assets(instance(), {}));
    EXPECT_EQ(read_file(sentinel / "keep.txt"), "mine");
    // symlink_status() looks at the link itself. A plain exists() follows it and would also report
    // a dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "link")));
    EXPECT_FALSE(fs::exists(target()));
}

// A sync pack may make "TandelClient" a link (to its master, or a folder the player chose), and
// so may the player. A link anywhere on the way to the target folder fails the group, or the
// cleanup when no group ran, with an error naming it, before anything is written or removed:
// the folder behind it stays as it was.
TEST_F(TdxAssets, ALinkOnTheWayFailsTheGroupAndLeavesTheFolderBehindItAlone) {
    struct Case {
        const char* name;
        std::vector<std::string> pack_groups;
        std::map<std::string, std::string> files;  // of group "g"
        std::string event;                         // the error event's message
    };
    const std::vector<Case> cases = {
        {"one object", {"g"}, {{"a.png", "A"}}, "Error processing asset group: g"},
        {"an empty manifest", {"g"}, {}, "Error processing asset group: g"},
        {"no group at all", {}, {}, "Error cleaning up old asset files"},
    };
    const fs::path elsewhere = root.path() / "elsewhere";
    // The link is tried at both levels, because either one would lead writes to target() into the
    // folder behind it.
    for (const bool whole_folder : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (whole_folder ? ", TandelClient linked" : ", TandelClient/assets linked"));
            // remove_all() does not follow links: it deletes the link of the previous case and
            // leaves the folder behind it, which the next line removes separately.
            fs::remove_all(instance());
            fs::remove_all(elsewhere);
            // There is a file at both levels, so whichever folder is linked, a cleanup that went
            // through the link would have something to delete.
            write_file(elsewhere / "assets" / "players.txt", "the player's own");
            write_file(elsewhere / "players.txt", "also the player's");
            fs::create_directories(instance());
            const fs::path link = whole_folder ? instance() / "TandelClient" : target();
            if (!whole_folder) fs::create_directories(instance() / "TandelClient");
            fs::create_directory_symlink(whole_folder ? elsewhere : elsewhere / "assets", link);
            // Taken after the link is made and before the step runs, so any difference later comes
            // from the step.
            const auto before = TdxAssets::files_below(elsewhere);
            set_pack(c.pack_groups);
            groups["g"] = c.files;
            serve();
            sink->clear();
            server.clear_requests();

            auto r = run_step(profile(), credentials());
            // The step reports success even when the target is refused, so the error event is
            // where the refusal can be seen.
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(TdxAssets::files_below(elsewhere), before);
            const auto failed = event_with(c.event);
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->error, "IO error: " + link.string() +
                                         " is a symbolic link: the client assets are neither written nor cleaned up "
                                         "through it");
            // The refusal comes before the first download, so a target that cannot be used costs
            // no CDN request.
            EXPECT_TRUE(cdn_requests().empty());
            EXPECT_TRUE(fs::is_symlink(link));
        }
    }

    // The services refuse the same way when called on their own.
    auto s = service();
    // The last round of the loop left TandelClient/assets linked, so these direct calls still meet
    // a link. Even with no entries to copy, the copy has to refuse.
    EXPECT_FALSE(s.copy_assets_to_game_dir("g", {}, target(), instance(), false, std::nullopt));
    EXPECT_FALSE(ta::TandelClientAssetsDownloadService::cleanup_orphan_assets(instance(), {}));
    EXPECT_EQ(read_file(elsewhere / "players.txt"), "also the player's");
}

// Below the target folder a linked folder is never written through: its file is skipped with a
// warning naming the link, the rest of the group lands.
TEST_F(TdxAssets, AFileBehindALinkBelowTheTargetIsNotWritten) {
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(target());
    fs::create_directory_symlink(elsewhere, target() / "sub");
    groups["g"] = {{"sub/x.png", "X"}, {"top.png", "T"}};
    serve();
    ASSERT_TRUE(service().process_asset_group(group_request("g")).has_value());
    // The group counts as successful although sub/x.png was skipped, so the empty folder and the
    // log line are the evidence that it was not written.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(read_file(target() / "top.png"), "T");
    EXPECT_TRUE(log->has("Not writing " + (target() / "sub/x.png").string() + " through symbolic link " +
                         (target() / "sub").string()));
}

TEST_F(TdxAssets, EveryGroupFailingKeepsEveryFile) {
    set_pack({"g", "h"});
    // A file as an earlier run would have left it. The manifest of "g" lists it, but in the outage
    // nobody gets to see that manifest.
    write_file(target() / "from/earlier.png", "kept");
    groups["g"] = {{"from/earlier.png", "kept"}};
    groups["h"] = {{"h.png", "H"}};
    serve();
    // No manifest has been fetched in this test yet, so there is no cache to fall back on and both
    // groups fail.
    api_down = true;
    auto r = run_step(profile(), credentials());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    for (const char* g : {"g", "h"}) {
        const auto e = event_with(std::string("Error processing asset group: ") + g);
        ASSERT_TRUE(e) << g;
        EXPECT_EQ(e->error.rfind(std::string("Download error: Failed to fetch assets for ") + g + ": ", 0), 0u) << e->error;
    }
    EXPECT_EQ(read_file(target() / "from/earlier.png"), "kept");
    EXPECT_TRUE(log->has("[TDX Assets Cleanup] Skipping cleanup because 2 asset group(s) failed."));

    // An empty group list still cleans up.
    set_pack({});
    // The outage is still on, but without groups nothing is asked of the API. No group failed and
    // no path is expected, so the cleanup removes the whole target folder.
    ASSERT_TRUE(run_step(profile(), credentials()).has_value());
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(TdxAssets, HostileNamesFailTheirObjectAndWriteNothingOutside) {
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> hash;
    };
    const std::vector<Case> cases = {
        {"climbing key", "../x", std::nullopt},
        {"absolute key", "/abs", std::nullopt},
        {"override without a rest", "overrides/", std::nullopt},
        {"override climbing out", "overrides/../../x", std::nullopt},
        {"climbing hash", "ok.png", "../x"},
        {"short hash", "ok.png", std::string(39, 'a')},
        {"upper-case hash", "ok.png", std::string(40, 'A')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The index of the case in the vector gives each one its own group, so no case finds the
        // cached manifest or objects of another.
        const std::string g = std::string("g") + std::to_string(&c - cases.data());
        // good.png goes along in each case to show that one refused entry does not stop the
        // download of the others.
        groups[g] = {{"good.png", "GOOD"}, {c.key, "EVIL"}};
        // Overrides are looked up by key for all groups, and three cases use "ok.png", so the hash
        // of the previous case has to go first.
        hash_override.clear();
        if (c.hash) hash_override[c.key] = *c.hash;
        serve();
        server.clear_requests();
        auto r = service().process_asset_group(group_request(g));
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message().find("Refused asset '" + c.key + "' of group '" + g + "'"), std::string::npos)
            << r.error().message();
        // The refused entry is stopped before any request: only good.png may have been asked for.
        for (const auto& q : cdn_requests()) EXPECT_EQ(q.path, "/assets/" + g + "/assets/good.png");
        EXPECT_TRUE(fs::exists(object(g, "GOOD")));
    }
    // Nothing landed beside the store or the instance.
    for (const fs::path& p : {root.path() / "x", root.path() / "abs", root.path() / "profiles" / "x", base() / "x",
                             base() / "tandelclient" / "x", fs::path("/abs")})
        EXPECT_FALSE(fs::exists(p)) << p;

    // Here the group name itself climbs. This fails the whole group before any object is
    // requested, unlike a bad key, which leaves the other objects to load.
    server.clear_requests();
    auto unsafe_group = service().process_asset_group(group_request("../g"));
    ASSERT_FALSE(unsafe_group.has_value());
    EXPECT_TRUE(cdn_requests().empty());
}

TEST_F(TdxAssets, AWrongOrCutBodyLeavesNoObject) {
    struct Case {
        const char* name;
        fakes::Response response;
        std::string expected;
    };
    fakes::Response cut = fakes::Response::bytes("THE WHOLE BODY");
    // Only 4 of the body's 14 bytes are sent, so the transfer breaks off before the content is
    // complete.
    cut.cut_after = 4;
    const std::vector<Case> cases = {
        {"other bytes", fakes::Response::bytes("SOMETHING ELSE"),
         "Download error: Hash mismatch for a.png: expected " + sha1("THE WHOLE BODY") + ", got " + sha1("SOMETHING ELSE")},
        {"cut short", cut, "Download error: Read bytes failed for a.png: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string g = std::string("w") + std::to_string(&c - cases.data());
        groups[g] = {{"a.png", "THE WHOLE BODY"}};
        serve();
        // The responses are used in turn: the wrong one for the first request, the right one for
        // the next. A retry within the first run would get the good body, and the check for
        // failure below would not hold. "SOMETHING ELSE" has 14 characters like the real body, so
        // its length gives nothing away and only the hash tells them apart.
        server.route("GET", "/assets/" + g + "/assets/a.png", std::vector<fakes::Response>{c.response, fakes::Response::bytes("THE WHOLE BODY")});
        auto s = service();
        auto r = s.process_asset_group(group_request(g));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message().rfind(c.expected, 0), 0u) << r.error().message();
        const fs::path folder = object(g, "THE WHOLE BODY").parent_path();
        EXPECT_FALSE(fs::exists(object(g, "THE WHOLE BODY")));
        // The test does not settle whether the two-character folder is made before the download
        // fails. If it exists, it has to be empty.
        if (fs::exists(folder)) {
            EXPECT_TRUE(fs::is_empty(folder));  // no temporary file stays either
        }
        // The next run fetches it again.
        ASSERT_TRUE(s.process_asset_group(group_request(g)).has_value());
        // The second run passes only if the first left nothing in the store that would be taken
        // for the finished object.
        EXPECT_EQ(read_file(object(g, "THE WHOLE BODY")), "THE WHOLE BODY");
        EXPECT_EQ(read_file(target() / "a.png"), "THE WHOLE BODY");
    }
}

}  // namespace
