#pragma once
// Files the benchmarks read: random-looking bytes, like the compressed entries of an archive,
// so no reader or cache gains from repeats.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench_files {

// Writes `bytes` bytes to `path`; a different `seed` gives different content.
inline bool write_random_file(const std::filesystem::path& path, std::size_t bytes, std::uint64_t seed = 0) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1 << 15);
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ (seed * 0xBF58476D1CE4E5B9ull);
    for (std::size_t written = 0; written < bytes && out;) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const std::size_t n = std::min(bytes - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
    out.close();
    return static_cast<bool>(out);
}

// A new folder in the temporary folder; `name` ends in "XXXXXX" (mkdtemp). Ends the
// benchmark when it cannot be made.
inline std::filesystem::path make_temp_dir(const char* name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / name).string();
    if (!::mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        exit(1);
    }
    return tmpl;
}

// Reads every regular file below `dir` once (warming the page cache); answers the bytes read.
inline std::uint64_t read_all(const std::filesystem::path& dir) {
    std::uint64_t total = 0;
    std::vector<char> buf(1 << 20);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
            total += static_cast<std::uint64_t>(in.gcount());
    }
    return total;
}

}  // namespace bench_files
