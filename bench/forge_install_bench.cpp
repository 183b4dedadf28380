// A generated Forge version installed twice from a loopback Maven: about 100 libraries, a
// 10 MB installer archive and five processors run as real Java processes. Prints both times,
// the bytes this process wrote (procfs write_bytes), the files rewritten and the JVMs started.
// The second install should take a small part of the first and rewrite no file.
//
//   bench_forge_install_bench [concurrent downloads, default 4]

#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <fmt/format.h>

#include "config/config.hpp"
#include "fakes/install_fixture.hpp"
#include "minecraft/forge/forge_test_support.hpp"
#include "minecraft/modloader/forge_installer.hpp"
#include "minecraft/modloader/loader_test_support.hpp"
#include "utils/endpoints.hpp"

using Clock = std::chrono::steady_clock;
using namespace forge_test;
namespace fs = std::filesystem;

namespace {

// Returns the counter's running total since the process started, so callers subtract two readings.
// Extraction splits at whitespace, which leaves the colon as part of the key. If the file can't be
// opened or the key is absent, the loop ends and the result is 0.
std::uint64_t write_bytes() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value)
        if (key == "write_bytes:") return value;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t concurrent = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4;
    TempDir dir;
    const fs::path meta = dir.path() / "meta";
    const fs::path libs = meta / "libraries";
    // This setting outlives the call, so it is made before the installer exists and cleared with
    // nullopt at the end, while the temporary folder is still there.
    config::update_custom_game_dir(meta);
    FakeMaven maven;
    for (const char* name : {"forge_maven", "mojang_libraries"}) utils::Endpoints::set(name, maven.server.base_url());
    maven.serve("/net/minecraftforge/forge/maven-metadata.xml",
                "<metadata><versioning><versions><version>1.20.1-47.2.0</version></versions></versioning></metadata>");
    // Written before the first snapshot, so this jar counts as rewritten if even the first install
    // touches it.
    write_file(meta / "versions/1.20.1/1.20.1.jar", make_zip({{"vanilla.class", "vanilla"}}));

    std::string libraries;
    for (int i = 0; i < 100; ++i) {
        const std::string rel = fmt::format("org/bench/lib{}/1.0/lib{}-1.0.jar", i, i);
        // The letter repeats every 26 libraries: lib0 and lib26 both hold 20,000 times 'a', under
        // different paths.
        const std::string jar = make_zip({{"c.class", std::string(20000, static_cast<char>('a' + i % 26))}});
        maven.serve("/repo/" + rel, jar);
        // Size and SHA-1 come from the same string that is served, so a download can match its
        // entry. Doubled braces are fmt's escape for a single one, and only entry 0 goes without a
        // leading comma.
        libraries += fmt::format(R"({}{{"name":"org.bench:lib{}:1.0","downloads":{{"artifact":{{"path":"{}","url":"{}","sha1":"{}","size":{}}}}}}})",
                                 i ? "," : "", i, rel, maven.url("/repo/" + rel), sha1_hex(jar), jar.size());
    }
    // Random bytes do not compress: the archive is about 10 MB.
    std::mt19937 rng(7);
    // The fixed seed gives the same bytes, and so the same archive contents, on every start of the
    // benchmark.
    std::string blob(10 * 1024 * 1024, '\0');
    for (auto& c : blob) c = static_cast<char>(rng());
    // Serves as both the processors' input and the source of PATCHED_SHA below, so the declared
    // output checks out only if the copy is byte for byte. The slice of the blob adds 1 MiB (1 <<
    // 20 bytes).
    const std::string client = make_zip({{"patched.class", "patched"}, {"blob.bin", blob.substr(0, 1 << 20)}});
    std::string processors;
    for (int i = 0; i < 5; ++i)
        processors += fmt::format(R"({}{{"jar":"tdx.test:copy:1.0","args":["--input","{{MOJMAPS}}","--output","{{ROOT}}/out/{}.jar"]}})",
                                  i ? "," : "", i);
    // The only entry that declares an output with a checksum. This literal doesn't pass through
    // fmt, so its braces are single, unlike those in the loop above.
    processors += R"(,{"jar":"tdx.test:copy:1.0","args":["--input","{MOJMAPS}","--output","{PATCHED}"],"outputs":{"{PATCHED}":"{PATCHED_SHA}"}})";
    const std::string version_json =
        R"({"id":"1.20.1-forge-47.2.0","time":"t","releaseTime":"r","inheritsFrom":"1.20.1","type":"release","mainClass":"cpw.mods.modlauncher.Launcher","libraries":[)" +
        libraries + "]}";
    // In an install profile, a value in square brackets is a Maven coordinate, one in single
    // quotes is a literal, and a plain path names an entry of the installer archive.
    const std::string profile_json =
        R"({"version":"v","minecraft":"1.20.1","data":{"MOJMAPS":{"client":"/data/client.lzma","server":"-"},"PATCHED":{"client":"[net.minecraftforge:forge:1.20.1-47.2.0:client]","server":"-"},"PATCHED_SHA":{"client":"')" +
        sha1_hex(client) + R"('","server":"-"}},"processors":[)" + processors + R"(],"libraries":[]})";
    // The processor jar travels inside the archive under maven/, as no route of the loopback
    // server offers it separately.
    maven.serve("/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar",
                make_zip({{"version.json", version_json},
                          {"install_profile.json", profile_json},
                          {"data/client.lzma", client},
                          {"data/blob.bin", blob, true},
                          {"maven/tdx/test/copy/1.0/copy-1.0.jar", processor_jars().copy}}));

    state::profile_state::Profile profile;
    profile.loader = state::profile_state::ModLoader::Forge;
    profile.loader_version = "47.2.0";
    // Counts progress messages with the processor prefix, not observed processes. The callback and
    // run() share it, and run() resets it before each install.
    int jvms = 0;
    const minecraft::modloader::forge_installer::ForgeInstaller installer(
        install_fixture::machine_java17(), concurrent, [&](state::EventPayload p) -> Result<void> {
            if (p.message.starts_with("Forge Processor: ")) ++jvms;
            return {};
        });

    // Pairs inode with modification time: replacing a file by rename changes the first, writing in
    // place changes the second, so either way the pair differs.
    auto snapshot = [&] {
        std::map<fs::path, std::pair<ino_t, fs::file_time_type>> out;
        for (const auto& e : fs::recursive_directory_iterator(meta)) {
            if (!e.is_regular_file()) continue;
            struct stat st {};
            ::stat(e.path().c_str(), &st);
            out[e.path()] = {st.st_ino, e.last_write_time()};
        }
        return out;
    };
    // The tree is walked before the counter and clock are read, which keeps the snapshot's cost
    // out of the figures.
    auto run = [&](const char* name) {
        const auto before = snapshot();
        jvms = 0;
        const std::uint64_t written0 = write_bytes();
        const auto t0 = Clock::now();
        auto r = installer.install("1.20.1", profile);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!r) {
            fmt::print(stderr, "{} install failed: {}\n", name, r.error().message());
            std::exit(1);
        }
        const std::uint64_t written = write_bytes() - written0;
        int rewritten = 0;
        for (const auto& [path, id] : snapshot()) {
            const auto it = before.find(path);
            // Files missing from the earlier snapshot are new, not rewritten, so the libraries a
            // first install downloads don't count.
            if (it != before.end() && it->second != id) ++rewritten;
        }
        fmt::print("{:6}: {:8.1f} ms, {} bytes written, {} files rewritten, {} JVMs started\n", name, ms, written,
                   rewritten, jvms);
        // Comes after the time is taken and before the next run's clock starts, so its wait is in
        // neither figure.
        loader_test::background_settled();
        return ms;
    };
    // Order matters: the second run measures an install over the tree the first one left.
    const double first = run("first");
    const double second = run("second");
    fmt::print("second/first: {:.1f}% (concurrent downloads: {})\n", 100.0 * second / first, concurrent);
    config::update_custom_game_dir(std::nullopt);
    return 0;
}
