// Downloader, reuse and copy figures beside the system's own tools, on one machine in one run:
//   - 4,000 files of 1-50 KB and five jars of 20-100 MB from a loopback server at 1, 5 and 10
//     parallel downloads, beside `curl --parallel` on the same files;
//   - the reuse pass (SHA-1 check of the 4,000 existing files) beside `sha1sum`;
//   - copy_dir_recursively of a 10,000-file tree beside `cp -r`.
// Prints wall time and bytes/s; never fails on time.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "utils/download_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/path_utils.hpp"
#include "utils/runtime.hpp"

namespace fs = std::filesystem;
namespace du = utils::download_utils;
using Clock = std::chrono::steady_clock;

namespace {

// One served file, kept whole in memory: the loopback server sends data straight from here, and
// the downloader is handed its size and sha1 to check the result against.
struct Item {
    std::string name;
    std::string data;
    std::string sha1;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// MB here is 10^6 bytes, so 50,000,000 bytes in 0.5 s prints as 100.0 MB/s.
void report(const std::string& what, double secs, std::uint64_t bytes) {
    fmt::print("{:<48} {:8.3f} s  {:10.1f} MB/s\n", what, secs, bytes / secs / 1e6);
}

// The time includes starting the shell and the tool. A failing command is only reported, and its
// time is still returned.
double run_shell(const std::string& cmd) {
    const auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) fmt::print("  (command failed: {})\n", cmd);
    return seconds_since(t);
}

// Downloads every item with `parallel` workers pulling from a shared index.
double our_downloads(const std::string& base, const std::vector<Item>& items, const fs::path& dir, int parallel,
                     std::uint64_t& failures) {
    // Emptying the folder first forces real transfers, since files left from an earlier round
    // could be reused. This happens before the clock starts.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> failed{0};
    const auto t = Clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < parallel; ++w)
        workers.emplace_back([&] {
            // The atomic increment hands each index to exactly one worker. A worker leaves once
            // its index reaches items.size(), so a slow file holds up one thread while the others
            // carry on.
            for (std::size_t i; (i = next++) < items.size();) {
                du::DownloadConfig c;
                c.expected_size = items[i].data.size();
                c.expected_sha1 = items[i].sha1;
                // A failed download is counted and the worker goes on to the next item.
                if (!du::DownloadUtils::download_file(base + "/" + items[i].name, dir / items[i].name, std::move(c))) ++failed;
            }
        });
    for (auto& w : workers) w.join();
    // Read after the joins, so the count is final. It replaces the caller's value, so each call
    // reports its own failures alone.
    failures = failed;
    return seconds_since(t);
}

double curl_downloads(const std::string& base, const std::vector<Item>& items, const fs::path& dir, int parallel) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The list sits beside the download folder, as "curl-small.curlrc" next to "curl-small", so
    // the folder holds downloads only.
    const fs::path config = dir.string() + ".curlrc";
    {
        // The inner scope closes the stream, which flushes the whole list to disk before curl
        // reads it.
        std::ofstream out(config);
        for (const auto& it : items) out << "url = \"" << base << "/" << it.name << "\"\noutput = \"" << (dir / it.name).string() << "\"\n";
    }
    // --noproxy '*' keeps a proxy set in the environment from standing between curl and the
    // loopback server.
    return run_shell(fmt::format("curl -s --noproxy '*' --parallel --parallel-max {} -K {} ", parallel, config.string()));
}

std::uint64_t total_bytes(const std::vector<Item>& items) {
    std::uint64_t n = 0;
    for (const auto& i : items) n += i.data.size();
    return n;
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / fmt::format("tdx-download-bench-{}", ::getpid());
    fs::create_directories(root);
    // The fixed seed gives the same sizes and contents on every run, so figures from different
    // runs compare.
    std::mt19937_64 rng(42);
    auto random_bytes = [&](std::size_t n) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; i += 8) {
            const auto v = rng();
            // The last chunk may be shorter than 8 bytes: for n = 1027 the step at i = 1024 copies
            // only 3, staying inside the string.
            std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, n - i));
        }
        return s;
    };

    std::vector<Item> small, jars;
    for (int i = 0; i < 4000; ++i) {
        // Sizes run from 1,024 to 51,199 bytes.
        auto data = random_bytes(1024 + rng() % (49 * 1024));
        small.push_back({fmt::format("f{:04}.bin", i), data, utils::hash_utils::calculate_sha1_from_bytes(data)});
    }
    for (int i = 0; i < 5; ++i) {
        // Gives 20, 40, 60, 80 and 100 MiB for i = 0 to 4.
        std::string data = random_bytes(static_cast<std::size_t>(20 + 20 * i) * 1024 * 1024);
        // A real jar's end record, so the zip check passes.
        std::memcpy(data.data(), "PK\x03\x04", 4);
        // The end record takes 22 bytes when it has no comment: this 4-byte signature and 18 bytes
        // of fields. Zeroing those declares no entries and a comment length of 0, so the record
        // ends exactly at the end of the file.
        std::memcpy(data.data() + data.size() - 22, "PK\x05\x06", 4);
        std::memset(data.data() + data.size() - 18, 0, 18);
        // The hash is taken after the zip bytes are patched in, so it matches what the server
        // sends.
        jars.push_back({fmt::format("j{}.jar", i), data, utils::hash_utils::calculate_sha1_from_bytes(data)});
    }

    httplib::Server server;
    std::map<std::string, const Item*> by_path;
    // The map points into small and jars, so neither vector may grow or be moved from while the
    // server runs.
    for (const auto& i : small) by_path["/" + i.name] = &i;
    for (const auto& i : jars) by_path["/" + i.name] = &i;
    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        const auto it = by_path.find(req.path);
        if (it == by_path.end()) {
            res.status = 404;
            return;
        }
        // The provider runs after this handler has returned, so it captures a pointer to the
        // long-lived data by value and nothing local by reference.
        const std::string* data = &it->second->data;
        res.set_content_provider(data->size(), "application/octet-stream",
                                 [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // Sends at most 256 KiB a call; the library calls again with
                                     // a larger offset until all is sent, 400 calls for the 100
                                     // MiB jar.
                                     sink.write(data->data() + offset, std::min<std::size_t>(length, 256 * 1024));
                                     return true;
                                 });
    });
    // Sixteen threads exceed the largest client count of 10, so connections need not queue for a
    // server thread.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // Binding before the listener thread starts makes the chosen port known when the base URL is
    // built.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    const std::string base = fmt::format("http://127.0.0.1:{}", port);

    fmt::print("small files: {} ({:.1f} MB), jars: {} ({:.1f} MB)\n", small.size(), total_bytes(small) / 1e6, jars.size(),
               total_bytes(jars) / 1e6);
    for (int parallel : {1, 5, 10}) {
        std::uint64_t failures = 0;
        // Run as its own statement because the label below reads failures, and the order in which
        // arguments are evaluated is not fixed.
        double ours = our_downloads(base, small, root / "ours-small", parallel, failures);
        report(fmt::format("4000 small, {} parallel, DownloadUtils{}", parallel, failures ? " (failures!)" : ""), ours,
               total_bytes(small));
        report(fmt::format("4000 small, {} parallel, curl", parallel),
               curl_downloads(base, small, root / "curl-small", parallel), total_bytes(small));
        ours = our_downloads(base, jars, root / "ours-jars", parallel, failures);
        report(fmt::format("5 jars, {} parallel, DownloadUtils{}", parallel, failures ? " (failures!)" : ""), ours,
               total_bytes(jars));
        report(fmt::format("5 jars, {} parallel, curl", parallel), curl_downloads(base, jars, root / "curl-jars", parallel),
               total_bytes(jars));
    }

    // Reuse pass: every file exists and is checked against its SHA-1, one at a time.
    {
        std::uint64_t failures = 0;
        // Untimed: refills the folder with the full set before the clock for the reuse pass
        // starts.
        our_downloads(base, small, root / "ours-small", 10, failures);
        auto stats = std::make_shared<du::DownloadStats>();
        const auto t = Clock::now();
        for (const auto& i : small) {
            du::DownloadConfig c;
            c.expected_size = i.data.size();
            c.expected_sha1 = i.sha1;
            c.stats = stats;
            (void)du::DownloadUtils::download_file(base + "/" + i.name, root / "ours-small" / i.name, std::move(c));
        }
        report(fmt::format("reuse pass, 4000 files (reused {})", stats->reused.load()), seconds_since(t), total_bytes(small));
        report("sha1sum, 4000 files",
               run_shell(fmt::format("cd {} && sha1sum f*.bin > /dev/null", (root / "ours-small").string())),
               total_bytes(small));
    }
    // Stopping makes listen_after_bind return, without which the join would wait forever.
    server.stop();
    listener.join();

    // Copy of a 10,000-file tree.
    {
        const fs::path tree = root / "tree";
        std::uint64_t bytes = 0;
        for (int d = 0; d < 100; ++d)
            for (int f = 0; f < 100; ++f) {
                const fs::path p = tree / fmt::format("d{:03}", d) / fmt::format("f{:03}.dat", f);
                fs::create_directories(p.parent_path());
                const auto data = random_bytes(512 + rng() % 8192);
                bytes += data.size();
                // The temporary stream is destroyed at the end of the statement, so each file is
                // closed before the copy is timed.
                std::ofstream(p, std::ios::binary) << data;
            }
        utils::Semaphore semaphore(10);
        const auto t = Clock::now();
        auto r = utils::path_utils::copy_dir_recursively(tree, root / "tree-ours", semaphore);
        report(fmt::format("copy_dir_recursively, 10000 files{}", r ? "" : " (failed!)"), seconds_since(t), bytes);
        report("cp -r, 10000 files", run_shell(fmt::format("cp -r {} {}", tree.string(), (root / "tree-cp").string())), bytes);
    }
    fs::remove_all(root);
    return 0;
}
