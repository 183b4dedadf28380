// Companion client figures, each beside a reference in the same run (never fails on time):
//  (a) a 300 MB release package installed by ensure_installed (streamed to disk, hashed,
//      unpacked, made executable) from a loopback fake, beside `curl | tee | sha256sum` and
//      `unzip -q` of the same package; target within 1.3x. The launcher's peak memory growth
//      during the install is printed (target under 64 MB).
//  (b) one preparer pass printing 50,000 lines (each logged and sent as a progress event),
//      beside the same script with its output into /dev/null; target within 3x.
//
//   bench_vantor_install_bench [megabytes]

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_timing.hpp"
#include "fakes/fake_server.hpp"
#include "minecraft/vantor/install.hpp"
#include "minecraft/vantor/prepare.hpp"
#include "state/state_manager.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace fs = std::filesystem;

namespace {

// A kB figure of /proc/self/status ("VmRSS", "VmHWM").
long status_kb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// A stored (uncompressed) zip: the scripts and one large data file of pseudo-random bytes.
void make_package(const fs::path& zip_path, const fs::path& data, std::uint64_t bytes) {
    {
        std::ofstream out(data, std::ios::binary);
        std::string block(1 << 20, '\0');
        std::uint32_t x = 2463534242u;
        for (std::uint64_t done = 0; done < bytes; done += block.size()) {
            for (auto& c : block) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = static_cast<char>(x);
            }
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - done)));
        }
    }
    int err = 0;
    zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    bench_timing::check(z != nullptr, "zip_open");
    static const std::string script = "#!/bin/sh\nexit 0\n";
    static const std::string info = R"({"vantor": "bench"})";
    const std::pair<const char*, const std::string*> small[] = {
        {"vantor-client", &script}, {"vantor-prepare", &script}, {"rivedovuzod-orvel.json", &info}};
    for (const auto& [name, text] : small) {
        const auto i = zip_file_add(z, name, zip_source_buffer(z, text->data(), text->size(), 0), 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    const auto i = zip_file_add(z, "resources/data.bin", zip_source_file(z, data.c_str(), 0, 0), 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    bench_timing::check(zip_close(z) == 0, "zip_close");
}

int shell(const std::string& command) { return std::system(("bash -c '" + command + "'").c_str()); }

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300;
    const fs::path dir = fs::temp_directory_path() / fmt::format("tdx-vantor-bench-{}", ::getpid());
    fs::create_directories(dir / "root");
    const fs::path zip_path = dir / "package.zip";
    make_package(zip_path, dir / "data.bin", megabytes << 20);
    fs::remove(dir / "data.bin");
    const std::uint64_t size = fs::file_size(zip_path);
    const auto digest = utils::hash_utils::calculate_sha256_from_file(zip_path);
    bench_timing::check(digest.has_value(), "hash");

    // The package is served from its file in pieces, never held whole by the server.
    fakes::FakeServer server;
    const int fd = ::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC);
    fakes::Response body;
    body.generated = fakes::Response::Generated{size, [fd](std::uint64_t offset, char* out, std::size_t length) {
                                                    (void)::pread(fd, out, length, static_cast<off_t>(offset));
                                                }};
    server.route("GET", "/package.zip", body);
    const nlohmann::json package{{"url", server.url("/package.zip")}, {"sha256", *digest}, {"size", size}};
    server.route("GET", "/launcher/orvel.json",
                 fakes::Response::json(nlohmann::json{{"version", "1.0"}, {"vantor", "bench"}, {"url", "https://x.invalid"},
                                                      {"sha256", "00"}, {"size", 1}, {"platforms", {{"linux-x86_64", package}}}}
                                           .dump()));
    utils::Endpoints::set("rivedovuzod_launcher_api", server.url("/launcher"));
    ::unsetenv("RIVEDOVUZOD_LAUNCHER_API");

    state::InitOptions options;
    options.root = dir / "root";
    auto st = state::State::init(nullptr, options);
    bench_timing::check(st.has_value(), "State::init");
    const base::Uuid profile = base::Uuid::new_v4();

    // (a) Each round installs afresh (the release folder is removed first).
    const fs::path companion = dir / "companion";
    const fs::path reference = dir / "reference";
    const long rss_before = status_kb("VmRSS");
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak (VmHWM) to the current size
    const double ours = bench_timing::best_seconds([&] {
        fs::remove_all(companion);
        const auto installed = minecraft::vantor::install::ensure_installed(**st, profile, companion);
        bench_timing::check(installed.has_value(), "ensure_installed");
    });
    const long peak = status_kb("VmHWM");
    const std::string url = server.url("/package.zip");
    const double theirs = bench_timing::best_seconds([&] {
        fs::remove_all(reference);
        fs::create_directories(reference);
        bench_timing::check(shell(fmt::format("curl -s {} | tee {}/p.zip | sha256sum >/dev/null && unzip -q {}/p.zip -d {}/out",
                                              url, reference.string(), reference.string(), reference.string())) == 0,
                            "curl | tee | sha256sum; unzip");
    });
    fmt::print("{:<58} {:8.3f} s  {:8.1f} MB/s\n", fmt::format("ensure_installed of a {} MB package", megabytes), ours,
               size / ours / 1e6);
    fmt::print("{:<58} {:8.3f} s\n", "curl | tee | sha256sum, then unzip -q", theirs);
    fmt::print("ratio {:.2f}x (target within 1.3x); peak memory growth {:.1f} MB (target under 64 MB)\n", ours / theirs,
               (peak - rss_before) / 1024.0);

    // (b) A preparer pass of 50,000 lines.
    const fs::path script = dir / "prepare.sh";
    std::ofstream(script) << "#!/bin/sh\ni=0\nwhile [ $i -lt 50000 ]; do echo \"step $i of the preparation\"; i=$((i+1)); done\n";
    fs::permissions(script, fs::perms(0755));
    const double pass = bench_timing::best_seconds([&] {
        bench_timing::check(minecraft::vantor::prepare::run(script, {}, dir / "jdk", 0.0, 0.85, **st, profile).has_value(),
                            "prepare::run");
    });
    const double plain = bench_timing::best_seconds([&] {
        bench_timing::check(shell(script.string() + " >/dev/null") == 0, "script");
    });
    fmt::print("{:<58} {:8.3f} s\n", "preparer pass, 50,000 lines logged and sent as events", pass);
    fmt::print("{:<58} {:8.3f} s\n", "the same script into /dev/null", plain);
    fmt::print("ratio {:.2f}x (target within 3x)\n", pass / plain);

    ::close(fd);
    st->reset();
    state::testing::reset_state();
    fs::remove_all(dir);
    return 0;
}
