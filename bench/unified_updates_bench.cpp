// The unified update check against fakes on 127.0.0.1 that answer every request after 100 ms,
// beside each of its halves alone, measured in the same run, and a repeat served from the
// content cache beside the cold check.
//
//   bench_unified_updates_bench [identifiers per platform]
//
// Default: 250 Modrinth hashes (every one with an update) and 250 CurseForge fingerprints
// (each matched to a project whose file index offers a newer file). Targets: the whole check
// within 1.2 times the slower half (the halves run at once); the cached repeat under 5% of the
// cold check through the cache.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "integrations/unified_updates.hpp"
#include "state/content_cache/content_cache_state.hpp"
#include "state/content_cache/content_cache_unified.hpp"
#include "state/db.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using fakes::Response;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace um = integrations::unified_mod;

// Every canned reply carries this delay, so request time dwarfs local work and the ratios show
// which requests overlap. If the three CurseForge requests run one after another, that half takes
// about 300 ms beside 100 ms for Modrinth.
constexpr std::chrono::milliseconds kDelay{100};

Response delayed(std::string body) {
    Response r = Response::json(std::move(body));
    r.stall = kDelay;
    return r;
}

// Runs f once and takes wall time from a monotonic clock, so a change of the system time cannot
// distort it. Checks made inside f are part of the figure.
double ms_of(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends the process at the first wrong result. The figures are printed after the last check, so a
// run that prints them has passed them all.
void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Counts one platform: the request built below holds 2n identifiers, 500 by default.
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 250;
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;

    um::UnifiedUpdateCheckRequest request;
    request.algorithm = "sha1";
    request.loaders = {"fabric"};
    request.game_versions = {"1.20.1"};
    // Both maps are optional members and the loops below write through them with `*`, so they have
    // to exist first, even when n is 0.
    request.hash_platforms.emplace();
    request.hash_fingerprints.emplace();

    // Modrinth: every hash has a newer version.
    Json bulk = Json::object();
    for (std::size_t i = 0; i < n; ++i) {
        // Pads to 40 hex digits, the length of a SHA-1 in text. Counting from i + 1 keeps the
        // all-zero hash out: i = 0 gives 39 zeros and a 1.
        const std::string hash = fmt::format("{:040x}", i + 1);
        request.hashes.push_back(hash);
        (*request.hash_platforms)[hash] = um::ModPlatform::Modrinth;
        // The reply is keyed by the hash that was asked about, so each entry has to reuse the
        // string pushed into the request.
        bulk[hash] = jr::to_value(fakes::FakeModrinth::version(fmt::format("v{}", i), fmt::format("p{}", i), hash));
    }
    modrinth.server.route("POST", "/v2/version_files/update", delayed(bulk.dump()));

    // CurseForge: fingerprint 5000+i is file 20000+i of mod 1000+i, which offers file 30000+i.
    Json exact = Json::array(), prints = Json::array(), mods = Json::array(), files = Json::array();
    // These identifiers must be pushed after all the Modrinth ones, because the halves are later
    // cut apart by position. The installed and the newer file ids stay disjoint up to n = 10000,
    // where the last installed id is 29999.
    for (std::size_t i = 0; i < n; ++i) {
        const auto mod_id = static_cast<std::uint32_t>(1000 + i);
        const std::uint64_t print = 5000 + i;
        // The fingerprint in decimal text serves as the identifier in `hashes`, while the map
        // keeps the number itself: for i = 7, "5007" maps to 5007.
        const std::string id = std::to_string(print);
        request.hashes.push_back(id);
        (*request.hash_platforms)[id] = um::ModPlatform::CurseForge;
        (*request.hash_fingerprints)[id] = print;
        // The match names only the installed file and leaves `latestFiles` empty; the newer file
        // is offered by the index entries built below.
        exact.push_back({{"id", mod_id},
                         {"file", fakes::curseforge::file_value(static_cast<std::uint32_t>(20000 + i), mod_id, print)},
                         {"latestFiles", Json::array()}});
        prints.push_back(print);
        Json mod = fakes::curseforge::mod_value(mod_id);
        // Both entries share game version, release type and loader, so only the file id and name
        // tell the offered file from the installed one.
        mod["latestFilesIndexes"] = Json::array(
            {{{"gameVersion", "1.20.1"}, {"fileId", 30000 + i}, {"filename", "new.jar"}, {"releaseType", 1}, {"modLoader", 4}},
             {{"gameVersion", "1.20.1"}, {"fileId", 20000 + i}, {"filename", "old.jar"}, {"releaseType", 1}, {"modLoader", 4}}});
        mods.push_back(mod);
        files.push_back(fakes::curseforge::file_value(static_cast<std::uint32_t>(30000 + i), mod_id, 9000 + i));
    }
    // The same list fills the exact and the installed fingerprints, and the partial and unmatched
    // lists stay empty, so the reply reports a full match.
    const Json data{{"isCacheBuilt", true},          {"exactMatches", exact},
                    {"exactFingerprints", prints},   {"partialMatches", Json::array()},
                    {"partialMatchFingerprints", Json::object()}, {"installedFingerprints", prints},
                    {"unmatchedFingerprints", Json::array()}};
    // The texts are dumped only after the loop, since each is a snapshot: a record added later
    // would not reach the fake.
    curseforge.answer("POST", "/v1/fingerprints", {delayed(Json{{"data", data}}.dump())});
    curseforge.answer("POST", "/v1/mods", {delayed(Json{{"data", mods}}.dump())});
    curseforge.answer("POST", "/v1/mods/files", {delayed(Json{{"data", files}}.dump())});

    // The first n identifiers are Modrinth's and the rest CurseForge's, which relies on the order
    // of the two loops above.
    std::vector<std::string> modrinth_ids(request.hashes.begin(), request.hashes.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<std::string> curseforge_ids(request.hashes.begin() + static_cast<std::ptrdiff_t>(n), request.hashes.end());

    std::size_t found = 0;
    // Requiring n results keeps a fast but incomplete answer from passing as a good time.
    const double modrinth_ms = ms_of([&] {
        auto r = um::check_modrinth_updates_only(modrinth_ids, request);
        check(r && r->size() == n, "Modrinth half");
    });
    const double curseforge_ms = ms_of([&] {
        auto r = um::check_curseforge_updates_only(curseforge_ids, request);
        check(r && r->size() == n, "CurseForge half");
    });
    // This call lists failed platforms next to the updates it did get, so the list must be checked
    // as well as the count. The count is copied out because r ends with the lambda.
    const double unified_ms = ms_of([&] {
        auto r = um::check_mod_updates_unified(request);
        check(r.failed_platforms.empty(), "unified check");
        found = r.updates.size();
    });
    check(found == 2 * n, "every identifier has its update");

    // Through the content cache: cold (every identifier a miss), then the repeat.
    const fs::path dir = fs::temp_directory_path() / fmt::format("tdx-unified-bench-{}", std::random_device{}());
    fs::create_directories(dir);
    auto db = std::make_shared<state::db::Db>();
    auto pool = state::db::open(dir / "app.db", true);
    check(pool.has_value(), "database");
    // The pool has to be in the shared handle before the cache manager is used; the check above
    // makes the dereference valid.
    db->replace(dir / "app.db", *pool);
    state::ContentCacheManager cache(db);
    double cold_ms = 0, warm_ms = 0;
    // Must stay ahead of the repeat, on the same cache and request: this call fills the entries
    // the repeat is meant to find.
    cold_ms = ms_of([&] {
        auto r = state::check_mod_updates_unified(cache, request, state::CacheBehaviour::StaleWhileRevalidate);
        check(r && r->updates.size() == 2 * n, "cold cached check");
    });
    warm_ms = ms_of([&] {
        auto r = state::check_mod_updates_unified(cache, request, state::CacheBehaviour::StaleWhileRevalidate);
        check(r && r->updates.size() == 2 * n, "cached repeat");
    });
    // Background work may still be using the database, so it has to finish before the pool is
    // taken and closed, and the folder is removed only after that.
    cache.background().wait_idle();
    if (auto p = db->take()) p->close();
    std::error_code ec;
    // With an error code a failed removal does not throw, so the figures are still printed.
    fs::remove_all(dir, ec);

    // Overlapping halves cannot finish before the slower one, so it is the yardstick. With halves
    // of 100 and 300 ms, a run in sequence takes 400 ms, or 1.33x, and misses the target.
    const double slower = std::max(modrinth_ms, curseforge_ms);
    printf("identifiers: %zu Modrinth + %zu CurseForge, every request answered after %lld ms\n", n, n,
           static_cast<long long>(kDelay.count()));
    printf("Modrinth half alone:   %8.1f ms (1 request)\n", modrinth_ms);
    printf("CurseForge half alone: %8.1f ms (3 requests)\n", curseforge_ms);
    printf("unified check:         %8.1f ms = %.2fx the slower half (target <= 1.20x)\n", unified_ms, unified_ms / slower);
    printf("through the cache, cold: %8.1f ms\n", cold_ms);
    printf("through the cache, repeat: %6.1f ms = %.1f%% of cold (target < 5%%)\n", warm_ms, 100.0 * warm_ms / cold_ms);
    return 0;
}
