// The skin library's add (a whole pretty-printed rewrite of "minecraft_skins.json") beside an
// atomic write of the same bytes, and the latency of get_all_skins, at two library sizes.
//
//   bench_skin_library_bench [base64-bytes-per-skin]
//
// Libraries of 500 and 2,000 skins, 6 KB of base64 each by default. An add should stay within
// 3 times of write_atomic of the file it produces (both force the file to disk). Each figure is
// the best of five alternating runs; the library lives in the temporary folder.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "base/uuid.hpp"
#include "state/accounts/skin_state.hpp"
#include "utils/file_utils.hpp"

using bench_timing::best_seconds;
using bench_timing::check;

namespace {

state::MinecraftSkin make_skin(int n, std::size_t bytes) {
    std::string data(bytes, 'A');
    for (std::size_t i = 0; i < bytes; i += 7) data[i] = static_cast<char>('a' + (i + n) % 26);
    return {fmt::format("skin-{}", n), fmt::format("Skin {}", n), std::move(data), n % 2 ? "slim" : "classic",
            "", utils::Instant::now()};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t bytes = argc > 1 ? static_cast<std::size_t>(atol(argv[1])) : 6000;
    const auto dir = std::filesystem::temp_directory_path() / ("tdx-skin-bench-" + base::Uuid::new_v4().to_simple_string());
    std::filesystem::create_directories(dir);
    printf("%-8s %14s %14s %14s %8s %16s\n", "skins", "file bytes", "add ms", "write_atomic ms", "ratio",
           "get_all_skins ms");
    for (const int count : {500, 2000}) {
        const auto path = dir / fmt::format("library-{}.json", count);
        // The stored library is written once and loaded, as a start-up finds it.
        state::SkinDatabase stored;
        for (int i = 0; i < count - 1; ++i) stored.skins.push_back(make_skin(i, bytes));
        check(utils::file_utils::write_atomic(path, jr::to_text(stored, true)).has_value(), "fill");
        state::SkinManager library(path);
        check(library.on_state_ready(nullptr).has_value(), "load");
        ::sync();  // both figures start from a calm disk
        auto content = utils::file_utils::read_file_bytes(path);
        check(content.has_value(), "read");
        const auto plain = dir / fmt::format("plain-{}.json", count);
        int next = count;
        double add = 1e9;
        double write = 1e9;
        // Rounds alternate, so both meet the same disk; adding a new skin and replacing it
        // again keeps the library at `count` entries.
        for (int round = 0; round < 5; ++round) {
            add = std::min(add, best_seconds(
                                    [&] {
                                        auto skin = make_skin(count - 1, bytes);
                                        skin.name = fmt::format("Skin {}", next++);
                                        check(library.add_skin(std::move(skin)).has_value(), "add");
                                    },
                                    1));
            write = std::min(write, best_seconds(
                                        [&] { check(utils::file_utils::write_atomic(plain, *content).has_value(), "write"); },
                                        1));
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        check(!ec, "size");
        std::size_t listed = 0;
        const double get_all = best_seconds([&] { listed = library.get_all_skins().size(); }, 5);
        check(listed == static_cast<std::size_t>(count), "count");
        printf("%-8d %14ju %14.2f %14.2f %8.2f %16.2f\n", count, static_cast<uintmax_t>(size), add * 1e3, write * 1e3,
               add / write, get_all * 1e3);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
