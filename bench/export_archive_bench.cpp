// Writing an export archive of a whole instance folder beside `zip -r -q` of the same folder,
// in the same run: time and peak resident memory of each.
//
//   bench_export_archive_bench [small files, default 20000] [region MiB, default 2048] [folder, default /tmp]
//
// The instance holds that many small text files (40 to 4,000 bytes) in 100 folders below
// "config/", and region files of random bytes (8 MiB each) below "saves/World/region/". The
// export runs in this process (its peak beside the peak once the launcher State is made); zip
// runs under GNU time, first with the suffixes the export stores (-n), so both write the same
// methods, then as it comes (deflating everything). The files are read once before, so every run finds them in the page cache. Figures
// only: nothing here fails.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_files.hpp"
#include "bench_timing.hpp"
#include "minecraft/export_utils.hpp"
#include "state/state_manager.hpp"

namespace fs = std::filesystem;
namespace ex = minecraft::export_utils;

namespace {

long peak_kib(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return usage.ru_maxrss;
}

std::shared_ptr<state::State> make_state(const fs::path& root) {
    fs::create_directories(root);
    std::ofstream(root / "launcher_config.json") << "{}";
    state::InitOptions options;
    options.root = root;
    auto state = state::State::init(nullptr, options);
    bench_timing::check(static_cast<bool>(state), "State::init");
    return *state;
}

std::uintmax_t read_all(const fs::path& dir) {
    std::uintmax_t total = 0;
    std::vector<char> buffer(1 << 20);
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            total += static_cast<std::uintmax_t>(in.gcount());
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t small = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    const std::size_t region_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2048;
    const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
    std::string tmpl = (base / "tdx-export-bench-XXXXXX").string();
    bench_timing::check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    const fs::path work = tmpl;
    const fs::path instance = work / "instance";

    for (std::size_t i = 0; i < small; ++i) {
        const fs::path p = instance / "config" / fmt::format("d{}", i % 100) / fmt::format("f{}.txt", i);
        fs::create_directories(p.parent_path());
        std::string text;
        const std::size_t size = 40 + (i * 397) % 3960;
        while (text.size() < size) text += fmt::format("option.{} = {}\n", text.size(), i);
        text.resize(size);
        std::ofstream(p, std::ios::binary) << text;
    }
    const std::size_t region_files = region_mib / 8;
    fs::create_directories(instance / "saves" / "World" / "region");
    for (std::size_t i = 0; i < region_files; ++i)
        bench_timing::check(bench_files::write_random_file(instance / "saves" / "World" / "region" /
                                                               fmt::format("r.{}.0.mca", i),
                                                           8u << 20, i + 1),
                            "region file");
    const std::uintmax_t bytes = read_all(instance);
    fmt::print("instance: {} small files + {} region files of 8 MiB, {:.1f} MiB in all ({})\n", small, region_files,
               static_cast<double>(bytes) / (1 << 20), instance.string());

    auto state = make_state(work / "root");
    const long baseline_kib = peak_kib(RUSAGE_SELF);
    fmt::print("I/O semaphore permits: {}, queue capacity: {} messages, files over {} bytes streamed\n",
               state->io_semaphore->available_permits(), ex::kExportQueueCapacity, ex::kCompressionSizeLimit);
    const auto start = std::chrono::steady_clock::now();
    auto files = ex::select_export_files(instance, std::vector<fs::path>{instance});
    bench_timing::check(static_cast<bool>(files), "selection");
    std::vector<ex::ExportEntry> entries;
    for (auto& f : *files) entries.push_back({f, "overrides/" + *ex::relative_zip_path(instance, f)});
    auto written = ex::write_export_archive(entries, {{"profile.json", "{}"}}, *state, work / "ours.zip",
                                            base::Uuid::new_v4());
    bench_timing::check(static_cast<bool>(written), "export");
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long ours_kib = peak_kib(RUSAGE_SELF);

    // zip runs under GNU time, which reports zip's own peak (a child forked from this process
    // would count this process's pages as its own).
    const fs::path peak_file = work / "zip-peak.txt";
    auto zip_run = [&](const std::string& extra, const fs::path& out, long& peak) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string cmd = fmt::format("cd '{}' && /usr/bin/time -f %M -o '{}' zip -r -q {} '{}' .",
                                            instance.string(), peak_file.string(), extra, out.string());
        bench_timing::check(std::system(cmd.c_str()) == 0, "zip");
        std::ifstream(peak_file) >> peak;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    long zip_stored_kib = 0;
    long zip_plain_kib = 0;
    const double zip_stored = zip_run("-n .png:.jpg:.jpeg:.gif:.zip:.jar:.gz:.mca:.dat:.dat_old:.dat_mcr",
                                      work / "zip-n.zip", zip_stored_kib);
    const double zip_plain = zip_run("", work / "zip-plain.zip", zip_plain_kib);

    auto size_mib = [](const fs::path& p) {
        std::error_code ec;
        return static_cast<double>(fs::file_size(p, ec)) / (1 << 20);
    };
    fmt::print("{:<34} {:>9} {:>14} {:>10}\n", "run", "seconds", "peak RSS MiB", "size MiB");
    fmt::print("{:<34} {:>9} {:>14.1f} {:>10}\n", "launcher State only (baseline)", "-", baseline_kib / 1024.0, "-");
    fmt::print("{:<34} {:>9.2f} {:>14.1f} {:>10.1f}\n", "write_export_archive", ours, ours_kib / 1024.0,
               size_mib(work / "ours.zip"));
    fmt::print("{:<34} {:>9.2f} {:>14.1f} {:>10.1f}\n", "zip -r -q -n <stored suffixes>", zip_stored,
               zip_stored_kib / 1024.0, size_mib(work / "zip-n.zip"));
    fmt::print("{:<34} {:>9.2f} {:>14.1f} {:>10.1f}\n", "zip -r -q", zip_plain, zip_plain_kib / 1024.0,
               size_mib(work / "zip-plain.zip"));
    fmt::print("ratio export / zip -r -q: {:.2f}; export / zip -r -q -n: {:.2f}\n", ours / zip_plain, ours / zip_stored);
    state.reset();
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
