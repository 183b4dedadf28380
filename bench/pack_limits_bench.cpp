// The bounds on a stranger's pack and world, timed beside a real reference in the same run:
//
// - the world list of a saves folder whose level.dat is 40 KB of gzip holding 3.4 million empty
//   lists (refused: it unpacks past the record limit), and of one holding 3.2 million (read, its
//   lists capped), beside the list of a normal world;
// - the override extraction of a pack of 600,000 empty entries (refused by the entry limit
//   before its central directory is read) and of a pack of 50,000 small files under the limit,
//   each beside `unzip -q` of the same archive; the 50,000-entry extraction's peak memory beside
//   that of one central-directory read (the archive only opened).
//
//   bench_pack_limits_bench [entries-under-the-limit] [entries-over-the-limit]
//
// Each run is a child process of its own (its wall time and peak memory), as is the making of
// each file, so every child starts from the same small process; the figure is the best of
// three (the 600,000-entry unzip runs once). Targets: the extraction within 1.5x of
// unzip's time, its peak memory under 2x of one central-directory read. Figures only.

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/uuid.hpp"
#include "bench_timing.hpp"
#include "fakes/zip_bytes.hpp"
#include "integrations/mrpack.hpp"
#include "utils/mc_records.hpp"
#include "utils/nbt.hpp"
#include "utils/pack_extract.hpp"

namespace fs = std::filesystem;
using bench_timing::best_in_child;
using bench_timing::check;
using bench_timing::ChildFigures;
using bench_timing::in_child;

namespace {

fs::path make_temp_dir(const char* name) {
    std::string tmpl = (fs::temp_directory_path() / name).string();
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    return tmpl;
}

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string named(std::uint8_t type, const std::string& name) {
    return std::string(1, static_cast<char>(type)) + static_cast<char>(name.size() >> 8) +
           static_cast<char>(name.size() & 0xFF) + name;
}

// A level.dat (gzip) named "World" whose Data holds `lists` empty lists in one list.
std::string level_dat(std::uint32_t lists) {
    std::string body = named(10, "Data") + named(8, "LevelName") + std::string("\0\5World", 7) +
                       named(4, "LastPlayed") + std::string(8, '\1') + named(9, "Junk") + std::string(1, 9) + be32(lists);
    body.append(std::size_t{lists} * 5, '\0');
    body += std::string(1, '\0');
    return *utils::nbt::gzip(named(10, "") + body + std::string(1, '\0'));
}

void print(const char* what, const ChildFigures& f) {
    fmt::print("  {:<44} {:9.3f} s  peak {:8.1f} MB\n", what, f.seconds, static_cast<double>(f.peak_kib) / 1024.0);
}

void bench_worlds(const fs::path& root) {
    fmt::print("world list (one world per saves folder)\n");
    struct Case {
        const char* name;
        std::uint32_t lists;
    };
    for (const Case c : {Case{"normal world", 0}, Case{"3.2 million empty lists (read, capped)", 3'200'000},
                         Case{"3.4 million empty lists (refused)", 3'400'000}}) {
        const fs::path saves = root / fmt::format("saves-{}", c.lists);
        // Made in a child of its own, so the measured children start from a small process.
        in_child([&] { write(saves / "World" / "level.dat", level_dat(c.lists)); });
        const auto size = fs::file_size(saves / "World" / "level.dat");
        const auto figures = best_in_child([&] {
            const auto worlds = utils::mc_utils::list_worlds(saves, "bench", base::Uuid::new_v4());
            if (!worlds || worlds->size() != 1) ::_exit(1);
        });
        print(fmt::format("{} ({} KB)", c.name, size / 1024).c_str(), figures);
    }
}

// A pack of `count` entries: the index, then files of a few hundred bytes in 100 folders.
std::string pack(std::size_t count, bool empty) {
    const std::string index =
        R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"P","files":[],"dependencies":{"minecraft":"1.20.1"}})";
    std::vector<zip_bytes::Entry> entries{zip_bytes::stored("modrinth.index.json", index)};
    entries.reserve(count);
    for (std::size_t i = 1; i < count; ++i) {
        const std::string name = fmt::format("overrides/config/d{:02}/f{:06}.txt", i % 100, i);
        entries.push_back(zip_bytes::stored(name, empty ? std::string() : fmt::format("value{}={}\n", i, std::string(200, 'x'))));
    }
    return zip_bytes::archive(entries);
}

void run_unzip(const fs::path& archive, const fs::path& into) {
    fs::remove_all(into);
    fs::create_directories(into);
    ::execlp("unzip", "unzip", "-q", "-o", archive.c_str(), "-d", into.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

void bench_pack(const fs::path& root, std::size_t count, bool refused) {
    const fs::path archive = root / fmt::format("pack-{}.mrpack", count);
    in_child([&] { write(archive, pack(count, refused)); });
    fmt::print("override extraction: {} entries, {:.1f} MB archive{}\n", count,
               static_cast<double>(fs::file_size(archive)) / (1 << 20), refused ? " (over the entry limit)" : "");
    const fs::path ours = root / "ours";
    const fs::path theirs = root / "theirs";
    const auto extract = [&] {
        fs::remove_all(ours);
        auto r = integrations::mrpack::extract_mrpack_overrides(archive, ours, {});
        ::_exit(r.has_value() == refused ? 1 : 0);
    };
    const ChildFigures launcher = best_in_child(extract);
    const ChildFigures unzip = refused ? in_child([&] { run_unzip(archive, theirs); })
                                       : best_in_child([&] { run_unzip(archive, theirs); });
    print(refused ? "launcher (refused)" : "launcher", launcher);
    print("unzip -q", unzip);
    if (refused) return;
    const ChildFigures directory = best_in_child([&] {
        auto z = utils::pack_extract::open_zip(archive);
        ::_exit(z ? 0 : 1);
    });
    print("one central-directory read", directory);
    fmt::print("  time {:.2f}x of unzip (target 1.5x), peak {:.2f}x of one directory read (target 2x)\n",
               launcher.seconds / unzip.seconds,
               static_cast<double>(launcher.peak_kib) / static_cast<double>(directory.peak_kib));
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t under = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50'000;
    const std::size_t over = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 600'000;
    const fs::path root = make_temp_dir("tdx-pack-limits-XXXXXX");
    bench_worlds(root);
    bench_pack(root, over, true);
    bench_pack(root, under, false);
    fs::remove_all(root);
    return 0;
}
