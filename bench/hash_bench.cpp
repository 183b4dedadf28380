// Throughput of the file digests and the CurseForge fingerprint on a 200 MB file, beside
// the system's sha1sum and sha256sum on the same file in the same run.
//
//   bench_hash_bench [size-in-MB]
//
// The file is written to the temporary folder, read once to warm the page cache, and
// removed at the end. Each figure is the best of three runs.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_files.hpp"
#include "bench_timing.hpp"
#include "utils/hash_utils.hpp"

namespace hu = utils::hash_utils;

namespace {

std::filesystem::path make_file(std::size_t bytes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tdx-hash-bench-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        perror("mkstemp");
        exit(1);
    }
    ::close(fd);
    if (!bench_files::write_random_file(tmpl, bytes)) {
        perror("write");
        exit(1);
    }
    return tmpl;
}

using bench_timing::best_seconds;

std::string run_tool(const std::string& tool, const std::filesystem::path& file) {
    std::string cmd = fmt::format("{} '{}'", tool, file.string());
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    char buf[256] = {};
    std::string out;
    while (fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out.substr(0, out.find(' '));
}

void report(const char* name, double mb, double seconds, const std::string& value) {
    fmt::print("{:<28} {:>9.1f} MB/s   {}\n", name, mb / seconds, value);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    auto file = make_file(mb * 1000 * 1000);
    std::string sink;
    sink = hu::hash_file_blocking(file, hu::Algorithm::Sha1).value();  // warm the page cache
    const double size_mb = static_cast<double>(mb);

    fmt::print("file: {} ({} MB), MB = 10^6 bytes, best of 3\n", file.string(), mb);
    std::string ours_sha1, ours_sha256, tool_sha1, tool_sha256;
    std::uint32_t fingerprint = 0;

    double t = best_seconds([&] { ours_sha1 = hu::hash_file_blocking(file, hu::Algorithm::Sha1).value(); });
    report("hash_utils SHA-1", size_mb, t, ours_sha1);
    t = best_seconds([&] { tool_sha1 = run_tool("sha1sum", file); });
    report("sha1sum", size_mb, t, tool_sha1);
    t = best_seconds([&] { ours_sha256 = hu::hash_file_blocking(file, hu::Algorithm::Sha256).value(); });
    report("hash_utils SHA-256", size_mb, t, ours_sha256);
    t = best_seconds([&] { tool_sha256 = run_tool("sha256sum", file); });
    report("sha256sum", size_mb, t, tool_sha256);
    t = best_seconds([&] { fingerprint = hu::calculate_curseforge_fingerprint(file).value(); });
    report("CurseForge fingerprint", size_mb, t, std::to_string(fingerprint));

    if (ours_sha1 != tool_sha1 || ours_sha256 != tool_sha256) fmt::print("DIGESTS DIFFER from the tools\n");
    std::filesystem::remove(file);
    return 0;
}
