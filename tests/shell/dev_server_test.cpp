// The shell of a development build under Xvfb: the main window's page comes from the UI's
// development server on 127.0.0.1 in place of the asset table, and that origin alone is the
// app's: its page gets the bridge and reads files through the asset scheme; a page of another
// loopback server gets no bridge and the main frame does not go there.
// The outer test starts this binary again inside its own X server and session bus.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/display_session.hpp"
#include "fakes/recording_app_handle.hpp"
#include "main/app_config.hpp"
#include "main/command_dispatcher.hpp"
#include "main/embedded_assets.hpp"
#include "page_driver.hpp"
#include "shell/shell.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

TEST(DevServerPages, UnderXvfb) {
    shell_test::expect_passes_in_display("DevServerInner.*");
}

// A web server on 127.0.0.1 that answers every path with a page naming the server and the path,
// and counts what it was asked.
struct PageServer {
    httplib::Server server;
    int port = 0;
    std::string name;
    std::mutex mu;
    std::vector<std::string> paths;
    std::thread thread;
    explicit PageServer(std::string n) : name(std::move(n)) {
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mu);
                paths.push_back(req.path);
            }
            res.set_content("<!doctype html><title>" + name + "</title><p>" + req.path + "</p>", "text/html");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~PageServer() {
        server.stop();
        thread.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::vector<std::string> asked() {
        std::lock_guard lock(mu);
        return paths;
    }
};

struct DevScenario : shell_test::PageDriver {
    PageServer* dev = nullptr;
    PageServer* other = nullptr;
    fs_fixture::LogCapture* log = nullptr;
    fs::path scratch;

    void run() {
        // The main window's page is the server's, and it has the bridge.
        ASSERT_TRUE(wait_for("main", "document.readyState === 'complete' && document.title === 'dev'"));
        EXPECT_EQ(call("main", "return location.href"), dev->origin() + "/index.html");
        EXPECT_EQ(dev->asked(), std::vector<std::string>{"/index.html"});
        EXPECT_EQ(call("main", "return [typeof window.__TDX__, window.__TDX__ && window.__TDX__.label]"),
                  Json::array({"object", "main"}));
        EXPECT_EQ(call("main", "try { return { ok: await window.__TDX__.invoke('get_app_version') }; }"
                               " catch (e) { return { err: e }; }"),
                  Json({{"ok", "0.3.1"}}));

        // Files through the asset scheme, allowed to the server's origin.
        std::ofstream(scratch / "plain.txt") << "dev file";
        EXPECT_EQ(call("main", "const r = await fetch(window.__TDX__.convertFileSrc(" +
                                   Json((scratch / "plain.txt").string()).dump() + ")); return [r.status, await r.text()];"),
                  Json::array({200, "dev file"}));

        // Another loopback server's page is a remote page: no bridge.
        desktop::WindowConfig remote;
        remote.label = "remote_probe";
        remote.url = other->origin() + "/";
        remote.visible = false;
        ASSERT_TRUE(app->handle().create_window(remote).has_value());
        ASSERT_TRUE(wait_for("remote_probe", "document.readyState === 'complete' && document.title === 'other'"));
        EXPECT_EQ(call("remote_probe", "return [typeof window.__TDX__, typeof (window.webkit && window.webkit.messageHandlers"
                                       " && window.webkit.messageHandlers.tdx)]"),
                  Json::array({"undefined", "undefined"}));

        // The main frame stays on the server's origin; the embedded table's origin is not the
        // app's either.
        for (const std::string& target : {other->origin() + "/away.html", std::string("tdx://localhost/index.html")}) {
            SCOPED_TRACE(target);
            call("main", "window.__stayed = true; location.href = " + Json(target).dump() + "; return true;");
            const std::string refused = "of main to " + target;
            for (int i = 0; i < 400 && log->matching(refused).empty(); ++i) std::this_thread::sleep_for(25ms);
            EXPECT_FALSE(log->matching(refused).empty()) << target;
            EXPECT_EQ(call("main", "return [window.__stayed === true, location.href]"),
                      Json::array({true, dev->origin() + "/index.html"}));
        }
        EXPECT_EQ(other->asked(), std::vector<std::string>{"/"});
    }
};

TEST(DevServerInner, DISABLED_Scenario) {
    const fs::path scratch = fakes::display_scratch_dir();
    auto log = fs_fixture::LogCapture::install();
    PageServer dev("dev"), other("other");

    shell::AppContext context;
    context.config = app::application_config();
    context.config.dev_url = dev.origin();
    auto table = shell::AssetTable::from_blob(app::embedded_asset_blob());
    ASSERT_TRUE(table.has_value());
    context.assets = *table;
    context.access = app::window_access_table();

    DevScenario scenario;
    scenario.dev = &dev;
    scenario.other = &other;
    scenario.log = log.get();
    scenario.scratch = fs::canonical(scratch);

    shell::Builder builder;
    builder.dispatcher(app::CommandDispatcher::with_launcher_commands()).opener(std::make_unique<fakes::RecordingOpener>());
    shell_test::run_scenario(builder, std::move(context), scenario, [&scenario] { scenario.run(); });
}

}  // namespace
