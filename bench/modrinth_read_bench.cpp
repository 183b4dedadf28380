// Reading a Modrinth version list beside parsing the same text with nlohmann alone.
//
//   bench_modrinth_read_bench [versions]
//
// Default 2,000 versions (about 5 MB, each with a changelog, two files and dependencies).
// Prints the best of five runs of each and the peak of heap bytes in use during one run
// (counted by this program's operator new), and the ratios. Target: read_list within 2.5
// times nlohmann's time and 3 times its peak memory.

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/modrinth/api.hpp"

namespace {

// Heap bytes in use now and the highest value since the last reset, both in usable block sizes.
// They are atomic because operator new may run on several threads at once.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

// fetch_add returns the total before the addition, so the size is added once more to get the new
// one: 1000 bytes live and a block of 24 give 1024.
void note_alloc(void* p) {
    if (!p) return;
    const long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load();
    // A failed exchange reloads `peak` with the current value, so the loop ends either when this
    // total is stored or when another thread has stored one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Replaces the global operator new for the whole program, the JSON library and the launcher's code
// included. A request for 0 bytes becomes 1, since malloc(0) may return null while new must not.
// Direct malloc calls are not counted.
void* operator new(std::size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
// The size has to be read before free, while the block is still valid. It is the same measure
// note_alloc added, so a block's allocation and release cancel out.
void operator delete(void* p) noexcept {
    if (!p) return;
    g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The size passed in is ignored: it is the requested size, while the counters hold usable sizes,
// and mixing the two would make g_live drift.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using Clock = std::chrono::steady_clock;

// One version object as JSON text, unique in its id, number, hashes and changelog for each i.
std::string version_json(int i) {
    const std::string id = fmt::format("v{:07d}", i);
    // The product wraps modulo 2^32 and is padded to 40 hex digits: i = 1 gives 32 zeros and then
    // 9e3779b1. It only has the look of a SHA-1.
    const std::string sha1 = fmt::format("{:040x}", i * 2654435761u);
    std::string changelog;
    // The doubled backslash puts the two characters \n into the text, the JSON escape; a real line
    // break inside a JSON string would be invalid.
    for (int k = 0; k < 24; ++k) changelog += fmt::format("- Fixed issue #{} in the renderer and the loader.\\n", i * 31 + k);
    // Doubled braces are literal ones in the JSON; {0} to {4} refer to the arguments by position,
    // so several of them appear more than once.
    return fmt::format(
        R"({{"id":"{0}","project_id":"AABBCCDD","author_id":"u{1}","featured":false,"name":"Release {1}",)"
        R"("version_number":"1.{1}.0","changelog":"{2}","dependencies":[{{"version_id":null,"project_id":"P7dR8mSH",)"
        R"("file_name":null,"dependency_type":"required"}},{{"version_id":null,"project_id":"mOgUt4GM","file_name":null,)"
        R"("dependency_type":"optional"}}],"game_versions":["1.20","1.20.1","1.20.2","1.20.4","1.21"],)"
        R"("version_type":"release","loaders":["fabric","quilt"],"status":"listed","requested_status":null,)"
        R"("files":[{{"hashes":{{"sha512":"{3}{3}{3}","sha1":"{3}"}},"url":"https://cdn.modrinth.com/data/AABBCCDD/versions/{0}/mod-{1}.jar",)"
        R"("filename":"mod-{1}.jar","primary":true,"size":{4},"file_type":null}},{{"hashes":{{"sha512":"{3}{3}{3}","sha1":"{3}"}},)"
        R"("url":"https://cdn.modrinth.com/data/AABBCCDD/versions/{0}/mod-{1}-sources.jar","filename":"mod-{1}-sources.jar",)"
        R"("primary":false,"size":{4},"file_type":"sources-jar"}}],"date_published":"2024-05-01T10:00:00.000000Z","downloads":{4}}})",
        id, i, changelog, sha1, 100000 + i);
}

struct Figures {
    double best_ms = 0;
    long long peak_bytes = 0;
};

// Runs the work five times and keeps the shortest time and the highest peak. `run` returns the
// number of items it read, and 0 ends the program with an error, so a failed parse cannot pass for
// a fast one.
Figures measure(const std::function<std::size_t()>& run) {
    Figures f;
    f.best_ms = 1e300;
    for (int round = 0; round < 5; ++round) {
        // What is live before the round, the input text included, is subtracted from the peak, so
        // only the growth counts: 5 MB before and 17 MB at the top give 12 MB.
        const long long base = g_live.load();
        g_peak.store(base);
        const auto start = Clock::now();
        // Both callers' results are destroyed inside `run`, so the time includes freeing them and
        // the next round starts without them.
        const std::size_t n = run();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (n == 0) {
            fprintf(stderr, "failed: nothing read\n");
            exit(1);
        }
        f.best_ms = std::min(f.best_ms, ms);
        f.peak_bytes = std::max(f.peak_bytes, g_peak.load() - base);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? atoi(argv[1]) : 2000;
    // The response is filled by hand, so read_list is measured without any network.
    utils::http_client::Response response;
    response.status = 200;
    response.body = "[";
    for (int i = 0; i < count; ++i) {
        // The comma goes before each element but the first. With a count of 0 the body is "[]",
        // which reads as nothing and makes measure exit.
        if (i) response.body += ',';
        response.body += version_json(i);
    }
    response.body += "]";
    printf("%d versions, %.2f MB of JSON\n", count, static_cast<double>(response.body.size()) / 1e6);

    const Figures plain = measure([&] { return nlohmann::json::parse(response.body).size(); });
    const Figures ours = measure([&] {
        auto list = integrations::modrinth::read_list<integrations::modrinth::ModrinthVersion>(response, "versions");
        // An error becomes 0, the value measure treats as failure.
        return list ? list->size() : 0;
    });
    printf("%-28s %10s %14s\n", "", "best ms", "peak heap MB");
    printf("%-28s %10.1f %14.1f\n", "nlohmann::json::parse", plain.best_ms, static_cast<double>(plain.peak_bytes) / 1e6);
    printf("%-28s %10.1f %14.1f\n", "read_list<ModrinthVersion>", ours.best_ms, static_cast<double>(ours.peak_bytes) / 1e6);
    printf("ratio: time %.2fx (target 2.5x), peak memory %.2fx (target 3x)\n", ours.best_ms / plain.best_ms,
           static_cast<double>(ours.peak_bytes) / static_cast<double>(plain.peak_bytes));
    return 0;
}
