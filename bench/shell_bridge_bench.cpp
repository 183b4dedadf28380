// Bridge and app-scheme figures under Xvfb (run by hand, never by CI):
//  - 1,000 get_app_version round trips through the real bridge (timed in the page) beside
//    1,000 evaluate_javascript round trips of a constant (timed natively); target p50 within 2x;
//  - serving the largest table entry through the app scheme (fetch in the page) beside decoding
//    it alone with BrotliDecoderDecompress; target within 1.5x.
// The table is packed from a temporary folder holding a 2.4 MB script module, the size of the
// UI's largest. Without a display the bench starts itself again under xvfb-run.

#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "fakes/display_session.hpp"
#include "main/app_config.hpp"
#include "main/command_dispatcher.hpp"
#include "shell/shell.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A script-like text of `size` bytes: repeated identifiers with some variety, like a bundle.
std::string synthetic_module(std::size_t size) {
    std::mt19937 rng(42);
    std::string out = "// synthetic bundle\n";
    static const char* words[] = {"const", "function", "return", "useState", "props", "children", "className",
                                  "await", "invoke", "payload", "profile", "=>", "{", "}", "(", ")", ";"};
    while (out.size() < size) {
        out += words[rng() % std::size(words)];
        out += (rng() % 7 == 0) ? "\n" : " ";
        if (rng() % 13 == 0) out += std::to_string(rng());
    }
    out.resize(size);
    return out;
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        auto run = fakes::run_in_display(fakes::shell_quote(fs::read_symlink("/proc/self/exe").string()),
                                         fakes::DisplayOptions{.timeout_seconds = 300});
        std::fputs(run.output.c_str(), stdout);
        return run.server_started ? run.exit_code : 1;
    }

    // Pack a UI folder with a large module.
    const fs::path dir = fs::temp_directory_path() / ("tdx-bench-ui-" + std::to_string(::getpid()));
    fs::create_directories(dir / "assets");
    std::ofstream(dir / "index.html") << "<!doctype html><title>bench</title><div id=root></div>";
    std::ofstream(dir / "assets" / "main-bench.js") << synthetic_module(2'360'000);
    const fs::path blob_path = dir / "blob.bin";
    const std::string pack = std::string(TDX_PACK_TOOL) + " " + dir.string() + " " + blob_path.string() + " >/dev/null";
    if (std::system(pack.c_str()) != 0) return 1;
    static const std::string blob = read_file(blob_path);
    fs::remove_all(dir);

    shell::AppContext context;
    context.config = app::application_config();
    context.assets = *shell::AssetTable::from_blob(std::as_bytes(std::span(blob.data(), blob.size())));
    context.access = app::window_access_table();

    const shell::AssetTable table = context.assets;  // a view of the blob; the context moves into the shell
    shell::App* app_ptr = nullptr;
    std::thread driver;
    shell::Builder builder;
    builder.dispatcher(app::CommandDispatcher::with_launcher_commands()).setup([&](desktop::AppHandle& handle) -> Result<void> {
        driver = std::thread([&] {
            auto& app = *app_ptr;
            while (app.evaluate("main", "!!(document.readyState === 'complete' && window.__TDX__)").value_or("") != "true")
                std::this_thread::sleep_for(std::chrono::milliseconds(20));

            // Page timers are coarse (1 ms), so both series are timed natively: a page function
            // that makes one bridge round trip, and a plain evaluation of a constant.
            auto timed = [&](auto&& fn) {
                std::vector<double> ms;
                for (int i = 0; i < 1050; ++i) {
                    const auto s = Clock::now();
                    fn();
                    if (i >= 50) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
                }
                return ms;
            };
            const auto bridge_ms = timed([&] { (void)app.call_function("main", "return await window.__TDX__.invoke('get_app_version');"); });
            const auto plain_ms = timed([&] { (void)app.call_function("main", "return 1;"); });
            const auto eval_ms = timed([&] { (void)app.evaluate("main", "1"); });
            auto in_page = app.call_function("main", "const s = performance.now(); for (let i = 0; i < 1000; i++)"
                                                     " await window.__TDX__.invoke('get_app_version');"
                                                     " return (performance.now() - s) / 1000;");
            std::printf("get_app_version through the bridge x1000:   p50 %.3f ms  p99 %.3f ms (page function + one round trip)\n",
                        percentile(bridge_ms, 0.5), percentile(bridge_ms, 0.99));
            std::printf("page function returning a constant x1000:   p50 %.3f ms  p99 %.3f ms\n", percentile(plain_ms, 0.5),
                        percentile(plain_ms, 0.99));
            std::printf("evaluate_javascript \"1\" x1000:              p50 %.3f ms  p99 %.3f ms\n", percentile(eval_ms, 0.5),
                        percentile(eval_ms, 0.99));
            std::printf("  bridge round trip alone, mean in the page: %s ms\n", in_page.value_or("?").c_str());
            std::printf("  ratio p50 bridge/evaluate: %.2f (target <= 2)\n",
                        (percentile(bridge_ms, 0.5) - percentile(plain_ms, 0.5)) / std::max(1e-9, percentile(eval_ms, 0.5)));

            // The largest entry through the app scheme, and decoded alone.
            shell::AssetEntry largest = table.entry(0);
            for (std::size_t i = 1; i < table.size(); ++i)
                if (table.entry(i).decoded_size > largest.decoded_size) largest = table.entry(i);
            auto served = app.call_function(
                "main", "const t = []; for (let i = 0; i < 55; i++) { const s = performance.now();"
                        " const b = await (await fetch(" + Json(std::string(largest.key)).dump() +
                        ", { cache: 'no-store' })).arrayBuffer(); t.push(performance.now() - s);"
                        " if (b.byteLength !== " + std::to_string(largest.decoded_size) + ") throw new Error('size'); }"
                        " return t.slice(5);");
            std::vector<double> serve_ms = Json::parse(served.value_or("[]")).get<std::vector<double>>();
            std::vector<double> decode_ms;
            std::string out(largest.decoded_size, '\0');
            for (int i = 0; i < 55; ++i) {
                std::size_t n = out.size();
                const auto s = Clock::now();
                BrotliDecoderDecompress(largest.data.size(), reinterpret_cast<const uint8_t*>(largest.data.data()), &n,
                                        reinterpret_cast<uint8_t*>(out.data()));
                if (i >= 5) decode_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
            }
            std::printf("largest entry %s (%u bytes, %zu compressed)\n", std::string(largest.key).c_str(),
                        largest.decoded_size, largest.data.size());
            std::printf("  served through the app scheme: p50 %.3f ms  p99 %.3f ms\n", percentile(serve_ms, 0.5),
                        percentile(serve_ms, 0.99));
            std::printf("  BrotliDecoderDecompress alone: p50 %.3f ms  p99 %.3f ms\n", percentile(decode_ms, 0.5),
                        percentile(decode_ms, 0.99));
            std::printf("  ratio p50 served/decoded: %.2f (target <= 1.5)\n",
                        percentile(serve_ms, 0.5) / std::max(1e-9, percentile(decode_ms, 0.5)));
            std::fflush(stdout);
            handle.exit(0);
        });
        return {};
    });
    auto built = builder.build(std::move(context));
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().message().c_str());
        return 1;
    }
    app_ptr = built->get();
    const int code = (*built)->run();
    driver.join();
    return code;
}
