// Self-update against a loopback HTTPS fake of the update server: a package signed in the test
// installed over an executable copied into a temporary folder, with the restart recorded; bad
// signatures, no size announcement, a stalled body, two installations at once and the check
// cache on a manual clock.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "cli/cli_test_support.hpp"
#include "cli/minisign_test_key.hpp"
#include "fakes/recording_app_handle.hpp"
#include "commands/command_args.hpp"
#include "fakes/fake_update_server.hpp"
#include "fakes/scoped_env.hpp"
#include "main/startup.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/http_client.hpp"
#include "utils/self_updater.hpp"
#include "commands/updater_utils.hpp"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace uu = commands::updater_utils;
namespace su = utils::self_updater;
namespace fs = std::filesystem;

// Takes updates from the manifest to the replaced executable and checks the file on disk, the
// emitted events, the log and the requests the server saw. The fixture signs a package with its
// own key, announces it as 0.4.0 and names a small file in a temporary folder as the program to
// replace. The public key, install target, cache clock, remembered check and idle timeout are set
// through free or static functions, so TearDown must put them back for the next test. Most tests
// change the manifest or the package response and then call download_and_install_update; others
// use the start-up task, the check command or the updater directly.
std::string package_bytes(std::size_t size) {
    std::string s(size, '\0');
    // The bytes repeat every 251 positions, which no power-of-two buffer size is a multiple of, so
    // a piece written at the wrong place shows up as different content.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
    return s;
}

// The bytes of a package made while it is sent: the same for an offset every time.
void pattern(std::uint64_t offset, char* out, std::size_t n) {
    // Counting from the start of the package lets pieces of any length join up. Bytes 0, 1 and 2
    // are 7, 138 and 18, the last from 269 % 251.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(((offset + i) * 131 + 7) % 251);
}

// The resident memory of this process.
std::uint64_t resident_bytes() {
    // The first two numbers are the total and the resident size in pages, so the first is read
    // just to reach the second. If the file cannot be read, the result is 0.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A missing file gives an empty string, so a comparison with the expected content fails without an
// exception.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SelfUpdate : public fakes::UpdateServerTest {
protected:
    void SetUp() override {
        // The base must go first, because the address below comes from its server.
        UpdateServerTest::SetUp();
        env = std::make_unique<fakes::ScopedEnv>("RIVEDOVUZOD_UPDATE_URL", server->url("/latest.json"));
        su::set_public_key(key.public_key());
        exe = dir.path() / "rivedovuzod-launcher";
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the mode is set.
        std::ofstream(exe, std::ios::binary) << "old program";
        ::chmod(exe.c_str(), 0751);
        uu::set_install_target(exe);
        uu::set_cache_clock(clock);
        // A result remembered by an earlier test could otherwise answer a check here without a
        // request.
        uu::testing::forget_update_check();
        serve(package);
    }
    void TearDown() override {
        uu::set_install_target(std::nullopt);
        su::set_public_key(std::string(su::kBuiltInPublicKey));
        uu::set_cache_clock(utils::real_clock());
        uu::testing::forget_update_check();
        // Only the stalled-body test changes this limit. Resetting it here also covers that test
        // leaving early on a failed assertion.
        utils::http_client::HttpClient::set_idle_timeout(30s);
        UpdateServerTest::TearDown();
    }

    // The manifest announcing `version` with the package signed by `signature`.
    void manifest(const std::string& version, const std::string& signature) {
        Json platforms = {{su::current_platform(), {{"url", server->url("/pkg")}, {"signature", signature}}}};
        server->route("GET", "/latest.json",
                      fakes::Response::json(Json{{"version", version},
                                                 {"notes", "Notes."},
                                                 {"release_date", "2026-12-01T10:00:00+01:00"},
                                                 {"platforms", platforms}}
                                                .dump()));
    }
    // The response describes only the delivery, such as chunks or stalls; its body is replaced.
    // The signature always fits the given bytes, so tests that need a mismatch set the route and
    // the manifest separately.
    void serve(const std::string& bytes, fakes::Response response = {}) {
        response.body = bytes;
        server->route("GET", "/pkg", response);
        manifest("0.4.0", key.sign(bytes));
    }
    // The handle collects events over the whole test, so a second installation's events come after
    // those of the first.
    std::vector<Json> statuses() const {
        std::vector<Json> out;
        for (const auto& e : app.emitted())
            if (e.event == "updater_status") out.push_back(Json::parse(e.json));
        return out;
    }
    bool restarted() const {
        const auto calls = app.calls();
        return std::ranges::find(calls, "restart") != calls.end();
    }
    // What a refused update must leave behind. A package is staged in the executable's own folder,
    // so counting the entries there also finds a leftover download.
    void expect_untouched() {
        EXPECT_EQ(read(exe), "old program");
        EXPECT_FALSE(restarted());
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, 1u);  // no temporary file left behind
    }

    // Held by pointer because the server's address is not known until SetUp.
    std::unique_ptr<fakes::ScopedEnv> env;
    cli_test::MinisignKey key;
    fs_fixture::TempDir dir;
    fs::path exe;
    utils::ManualClock clock;
    fakes::RecordingAppHandle app;
    // 300 * 1024 is 307200, the byte count expected in the log line about the finished download.
    const std::string package = package_bytes(300 * 1024);
};

TEST_F(SelfUpdate, GoodPackageIsInstalledWithItsModeAndRestarts) {
    ASSERT_TRUE(uu::download_and_install_update(app, false));
    EXPECT_EQ(read(exe), package);
    struct stat st{};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask drops the file type bits. 0751 is not a mode that new files usually get, so finding
    // it shows that it was carried over from the old program.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_TRUE(restarted());

    const auto events = statuses();
    // The least possible is one event each for pending, downloading, installing and finished.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), Json::parse(R"({"message":"Update found, preparing download...","status":"pending",)"
                                          R"("progress":null,"total":null,"chunk":null})"));
    // Comparing parsed JSON ignores the order of keys, so the raw text is checked too.
    EXPECT_EQ(app.emitted().front().json, R"({"message":"Update found, preparing download...","status":"pending",)"
                                          R"("progress":null,"total":null,"chunk":null})");
    std::uint64_t last = 0;
    // Leaves out the first event and the last two. With four events, only index 1 is checked.
    for (std::size_t i = 1; i + 2 < events.size(); ++i) {
        const auto& e = events[i];
        EXPECT_EQ(e["status"], "downloading");
        EXPECT_EQ(e["total"], package.size());
        // chunk is the running total and not the size of one piece, so it must grow with each
        // event. At 153600 of 307200 bytes, progress is 50; fractions are cut off.
        EXPECT_GT(e["chunk"].get<std::uint64_t>(), last);
        last = e["chunk"];
        EXPECT_EQ(e["progress"], last * 100 / package.size());
        EXPECT_EQ(e["message"], fmt::format("Downloading update: {} / {} bytes", last, package.size()));
    }
    EXPECT_EQ(last, package.size());
    EXPECT_EQ(events[events.size() - 2]["status"], "installing");
    EXPECT_EQ(events[events.size() - 2]["message"], "Installation complete.");
    EXPECT_EQ(events.back()["status"], "finished");
    EXPECT_EQ(events.back()["message"], "Update installed successfully!");
    EXPECT_EQ(logs->matching("Update download finished successfully (307200 bytes).").size(), 1u);
    EXPECT_EQ(logs->matching("Attempting to restart the application (non-Windows)...").size(), 1u);
}

TEST_F(SelfUpdate, PrehashedSignatureIsAccepted) {
    // The same package, but signed over its BLAKE2b-512 digest and not over its bytes. Both forms
    // must be accepted.
    manifest("0.4.0", key.sign(package, true));
    ASSERT_TRUE(uu::download_and_install_update(app, false));
    EXPECT_EQ(read(exe), package);
}

TEST_F(SelfUpdate, BadSignaturesInstallNothing) {
    cli_test::MinisignKey other;
    std::string flipped = package;
    // One changed bit leaves the size as it was, so only the signature can tell the difference.
    flipped[1000] ^= 0x01;
    struct Case {
        const char* name;
        std::string served;
        std::string signature;
        // A fragment looked for anywhere in the message, after the common prefix has been checked.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"one flipped byte", flipped, key.sign(package), "the package's signature does not match"},
        {"one flipped byte, prehashed", flipped, key.sign(package, true), "the package's signature does not match"},
        {"another key's signature", package, other.sign(package), "another key"},
        {"a changed trusted comment", package, key.sign_with_forged_comment(package), "trusted comment does not match"},
        {"no signature", package, "", "not a minisign signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->route("GET", "/pkg", fakes::Response::bytes(c.served));
        manifest("0.4.0", c.signature);
        auto r = uu::download_and_install_update(app, false);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("Other error: Updater download error: ")) << r.error().message();
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
        expect_untouched();
        // The events of earlier cases are still in the list, so no case so far may have reached
        // the installation.
        for (const auto& e : statuses()) EXPECT_NE(e["status"], "installing");
    }
}

TEST_F(SelfUpdate, WithoutContentLengthProgressAndTotalAreNull) {
    fakes::Response chunked;
    chunked.chunked = true;
    // In pieces of 16 KiB, 307200 bytes make 18 full pieces and a last one of 12288 bytes.
    chunked.chunk_size = 16 * 1024;
    serve(package, chunked);
    ASSERT_TRUE(uu::download_and_install_update(app, false));
    const auto events = statuses();
    std::uint64_t last = 0;
    int downloading = 0;
    for (const auto& e : events) {
        if (e["status"] != "downloading") continue;
        ++downloading;
        // Without an announced size there is nothing to take a percentage of, so both fields are
        // null and the message gives only the bytes received.
        EXPECT_TRUE(e["progress"].is_null());
        EXPECT_TRUE(e["total"].is_null());
        EXPECT_GT(e["chunk"].get<std::uint64_t>(), last);
        last = e["chunk"];
        EXPECT_EQ(e["message"], fmt::format("Downloading update: {} bytes", last));
    }
    // Pieces may be merged on the way, so the exact number of events is left open. Two are enough
    // to show that progress is reported along the way.
    EXPECT_GE(downloading, 2);
    EXPECT_EQ(last, package.size());
}

TEST_F(SelfUpdate, StalledBodyFailsAndStartUpShowsTheMainWindow) {
    // Far below the 10 s stall, so the download gives up while the server is still silent after 50
    // KiB of the 300.
    utils::http_client::HttpClient::set_idle_timeout(1s);
    fakes::Response stalled;
    stalled.cut_after = 50 * 1024;
    stalled.stall_after_cut = 10s;
    serve(package, stalled);

    // The handle is a member of the fixture, so the shared pointer gets a deleter that does
    // nothing; a real one would delete a member.
    auto shared = std::shared_ptr<fakes::RecordingAppHandle>(&app, [](auto*) {});
    desktop::WindowConfig main;
    main.label = "main";
    // Starts hidden, so the log line about the shown window has to come from the start-up task.
    main.visible = false;
    (void)app.create_window(main);
    // Hides the fixture member of the same name, which still holds the update address in the
    // environment.
    auto env = app::startup::default_env();
    // The steps replaced here need no real state, and the configuration switches the automatic
    // check on, so the task gets as far as the update.
    env.init_state = [](const state::AppHandle&) -> Result<void> { return {}; };
    env.launcher_config = []() -> Result<state::LauncherConfig> {
        state::LauncherConfig config;
        config.auto_check_updates = true;
        return config;
    };
    env.is_flatpak = [] { return false; };
    env.spawn_background_jobs = [] {};
    env.clock = &clock;
    app::startup::run_startup_task(shared, env);

    const auto events = statuses();
    ASSERT_GE(events.size(), 2u);
    // The error comes next to last because a close event must follow it.
    const std::string failed = events[events.size() - 2]["message"];
    EXPECT_EQ(events[events.size() - 2]["status"], "error");
    EXPECT_TRUE(failed.starts_with("Update download/install failed: Other error: Updater download error: ")) << failed;
    EXPECT_EQ(events.back()["status"], "close");
    expect_untouched();
    EXPECT_EQ(logs->matching("Main window shown successfully.").size(), 1u);
    server->stop();
}

TEST_F(SelfUpdate, ASecondInstallationMeanwhileIsRefused) {
    fakes::Response slow;
    // Holds the first installation at its package request long enough for the second one to be
    // tried.
    slow.stall = 1500ms;
    serve(package, slow);
    // Written by the other thread, hence atomic.
    std::atomic<bool> first_ok{false};
    std::thread first([&] { first_ok = uu::download_and_install_update(app, false).has_value(); });
    // Waits up to 1000 times 5 ms, or 5 s, until the first installation has asked for the package.
    // Without this wait the second call could come first and be the one that succeeds.
    for (int i = 0; i < 1000 && server->requests_to("/pkg").empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server->requests_to("/pkg").size(), 1u);
    // A separate handle, so that events of the refused call cannot be confused with those of the
    // running one.
    fakes::RecordingAppHandle other;
    auto second = uu::download_and_install_update(other, false);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "Other error: Update already in progress");
    EXPECT_TRUE(other.emitted().empty());
    // Checks are not held up by it.
    EXPECT_TRUE(uu::check_update_available(true));
    first.join();
    EXPECT_TRUE(first_ok);
    // Still one request: the refused installation never asked for the package.
    EXPECT_EQ(server->requests_to("/pkg").size(), 1u);
    // Afterwards an installation may run again.
    EXPECT_TRUE(uu::download_and_install_update(app, false));
}

TEST_F(SelfUpdate, CheckCacheBy60SecondsAndChannel) {
    auto manifest_requests = [&] { return server->requests_to("/latest.json").size(); };
    auto first = uu::check_update_available(false);
    ASSERT_TRUE(first);
    // The result has two layers: the outer one tells whether the check worked, the inner one
    // whether there is an update.
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->to_json().dump(),
              R"({"version":"0.4.0","date":"2026-12-01T10:00:00+01:00","body":"Notes.","download_url":null})");
    EXPECT_EQ(manifest_requests(), 1u);
    clock.advance(59s);
    EXPECT_EQ(uu::check_update_available(false)->value(), **first);
    EXPECT_EQ(manifest_requests(), 1u);
    clock.advance(1s);  // exactly 60 s still counts
    EXPECT_TRUE(uu::check_update_available(false));
    EXPECT_EQ(manifest_requests(), 1u);
    // The other channel asks the server and takes the cache over.
    EXPECT_TRUE(uu::check_update_available(true));
    EXPECT_EQ(manifest_requests(), 2u);
    // The entry of the other channel was made at 60 s on this clock; at 121 s it is 61 s old and
    // must be asked for again.
    clock.advance(61s);
    EXPECT_TRUE(uu::check_update_available(true));
    EXPECT_EQ(manifest_requests(), 3u);

    // "No update" is cached as null; failures are not cached.
    manifest("0.3.1", key.sign(package));
    clock.advance(61s);
    auto none = uu::check_update_available(true);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // From here on the server can only fail, so a good answer has to come from the cache.
    server->route("GET", "/latest.json", fakes::Response::status_only(500));
    EXPECT_FALSE(uu::check_update_available(true)->has_value());  // served from the cache
    EXPECT_EQ(manifest_requests(), 4u);
    clock.advance(61s);
    auto failed = uu::check_update_available(true);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("Other error: Update check error: ")) << failed.error().message();
    EXPECT_FALSE(uu::check_update_available(true));
    // The clock stood still between the two failed checks, yet both asked the server: 4 + 2 = 6.
    EXPECT_EQ(manifest_requests(), 6u);

    // The download command ignores the cache and always asks.
    serve(package);
    // If the installation used this remembered "no update", it would stop with an error and the
    // count would stay at 6.
    uu::remember_update_check(false, std::nullopt);
    ASSERT_TRUE(uu::download_and_install_update(app, false));
    EXPECT_EQ(manifest_requests(), 7u);
}

TEST_F(SelfUpdate, APackageGoesToDiskNotToMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory resident; the figure would say nothing";
#endif
    // 96 MiB, or 100663296 bytes, is large enough for a package held in memory to stand out from
    // ordinary growth.
    const std::uint64_t size = 96ull << 20;
    fakes::Response generated;
    // The server makes the body while sending it, so the test side does not hold the whole package
    // either and blur the measurement.
    generated.generated = fakes::Response::Generated{size, pattern};
    server->route("GET", "/pkg", generated);
    // The updater is used directly because its progress callback is where the memory is sampled.
    su::UpdaterBuilder builder(TDX_APP_VERSION);
    ASSERT_TRUE(builder.endpoints({server->url("/latest.json")}));
    auto updater = builder.build();
    ASSERT_TRUE(updater) << updater.error();
    // Built by hand, so no manifest is fetched. The signature is computed piece by piece from the
    // same pattern that the server sends.
    su::Update update{TDX_APP_VERSION, "0.4.0", std::nullopt, std::nullopt, server->url("/pkg"),
                      key.sign_generated(size, pattern)};

    const std::uint64_t before = resident_bytes();
    // Starting at the first reading keeps the unsigned difference below from wrapping when memory
    // shrinks during the download.
    std::uint64_t peak = before;
    auto staged = updater->download(
        update, exe, [&](std::size_t, std::optional<std::uint64_t>) { peak = std::max(peak, resident_bytes()); }, {});
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->size(), size);
    // Staged beside the executable and so on the same file system, which a plain rename over it
    // needs.
    EXPECT_EQ(staged->path().parent_path(), dir.path());
    // A buffer's worth, not the package: the whole of it would be 96 MiB more.
    std::printf("resident memory during a %llu MiB download: +%.1f MiB at most\n",
                static_cast<unsigned long long>(size >> 20), static_cast<double>(peak - before) / (1 << 20));
    // A quarter of the package: room for buffers and allocator growth, but far too little for the
    // whole body.
    EXPECT_LT(peak - before, 24ull << 20) << "resident before " << before << ", at most " << peak;
    // Installing is called on an rvalue and uses up the staged package, so its size and path are
    // checked before this.
    ASSERT_TRUE(std::move(*staged).install(exe));
    EXPECT_EQ(fs::file_size(exe), size);
    std::string head(4096, '\0');
    pattern(0, head.data(), head.size());
    EXPECT_EQ(read(exe).substr(0, head.size()), head);
}

TEST_F(SelfUpdate, PackagesOverTheSizeLimitAreRefused) {
    // Announced as one byte over 1 GiB: refused on the response head, before any byte is kept.
    fakes::Response huge;
    // One byte over the limit, 1073741825, to test the boundary itself. The body is generated, so
    // nothing this large is ever built in memory.
    huge.generated = fakes::Response::Generated{su::kMaxPackageBytes + 1, pattern};
    server->route("GET", "/pkg", huge);
    auto r = uu::download_and_install_update(app, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("Other error: Updater download error: the update package ({} bytes or "
                                               "more) is larger than the limit of 1073741824 bytes",
                                               su::kMaxPackageBytes + 1));
    // No downloading event may appear, since the refusal comes before the first piece is reported.
    for (const auto& e : statuses()) EXPECT_NE(e["status"], "downloading");
    expect_untouched();

    // Without a size announced: refused when the body outgrows the limit.
    fakes::Response unannounced;
    unannounced.chunked = true;
    unannounced.chunk_size = 16 * 1024;
    unannounced.body = package;
    server->route("GET", "/pkg", unannounced);
    su::UpdaterBuilder builder(TDX_APP_VERSION);
    ASSERT_TRUE(builder.endpoints({server->url("/latest.json")}));
    // A limit of 102400 bytes lets the ordinary package of 307200 bytes go over it, with no need
    // to send a gigabyte.
    builder.max_package_size(100 * 1024);
    auto updater = builder.build();
    ASSERT_TRUE(updater);
    su::Update update{TDX_APP_VERSION, "0.4.0", std::nullopt, std::nullopt, server->url("/pkg"), key.sign(package)};
    std::uint64_t received = 0;
    // This callback gets the size of each piece, unlike the running total in the events, so the
    // sizes are added up.
    auto staged = updater->download(update, exe, [&](std::size_t n, auto) { received += n; }, {});
    ASSERT_FALSE(staged);
    EXPECT_TRUE(staged.error().ends_with("is larger than the limit of 102400 bytes")) << staged.error();
    // The piece that would cross the limit must not be reported. With whole pieces of 16 KiB, six
    // make 98304 bytes and a seventh would make 114688.
    EXPECT_LE(received, 100u * 1024);
    expect_untouched();
}

TEST_F(SelfUpdate, AFailedRestartLeavesThisProcessRunning) {
    // Makes the restart fail after the package has been installed, so the error must not be taken
    // to mean that the old program is still in place.
    app.fail_next("restart", "");
    auto r = uu::download_and_install_update(app, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: Updater restart error: WebView shell error: restart failed");
    EXPECT_EQ(read(exe), package);  // the new version is in place for the next start
    EXPECT_FALSE(app.exit_code());
    EXPECT_EQ(logs->matching("Failed to restart after the update: WebView shell error: restart failed").size(), 1u);
}

TEST_F(SelfUpdate, NoUpdateToInstall) {
    // The package and its signature are valid; the version alone must stop the installation, and
    // before the package is requested.
    manifest("0.3.1", key.sign(package));
    auto r = uu::download_and_install_update(app, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: No update available");
    expect_untouched();
    EXPECT_TRUE(server->requests_to("/pkg").empty());
}

TEST(UpdateCommands, ChannelFromTheConfiguration) {
    cli_test::StateFixture s;
    ASSERT_TRUE(s.state);
    // Plain http on port 1, where no server of this test listens, so a successful check can only
    // come from the remembered result.
    fakes::ScopedEnv url("RIVEDOVUZOD_UPDATE_URL", "http://127.0.0.1:1/latest.json");
    uu::testing::forget_update_check();
    // Remembered for channel false, which the command is expected to choose until the
    // configuration asks for beta.
    uu::remember_update_check(false, uu::UpdateInfo{"9.9.9", std::nullopt, std::nullopt, std::nullopt});
    auto cached = uu::check_update_available_command(Json::object());
    ASSERT_TRUE(cached);
    EXPECT_EQ(commands::answer_text(*cached), R"({"version":"9.9.9","date":null,"body":null,"download_url":null})");
    // The beta channel is not cached and a plain-http endpoint is refused before any request.
    auto config = s.state->config_manager->get_config();
    // The command takes no channel argument here, so the stored configuration is the only thing
    // that changes between the two calls.
    config.check_beta_channel = true;
    ASSERT_TRUE(s.state->config_manager->set_config(config));
    auto beta = uu::check_update_available_command(Json::object());
    ASSERT_FALSE(beta);
    EXPECT_EQ(beta.error().message(),
              "Other error: Failed to set updater endpoints: The configured updater endpoint must use a secure protocol "
              "like `https`.");
    // The remembered 9.9.9 would outlive this test, which has no fixture TearDown to clear it.
    uu::testing::forget_update_check();
}

}  // namespace
