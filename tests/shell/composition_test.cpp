// The parts of the program's composition that only the shell can take: its plug-in list and
// the asset scheme's deny list, as main hands them to the shell's builder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "fakes/recording_app_handle.hpp"
#include "main/app_config.hpp"
#include "main/command_dispatcher.hpp"
#include "main/composition.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/bridge.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The nine plug-ins in the program's order, and the real ones behind the names: a page's
// platform calls reach the shell through them.
TEST(ProgramComposition, TheShellsPluginsInTheirOrderReachTheShell) {
    const auto plugins = app::shell_plugins();
    std::vector<std::string> names;
    for (const auto& p : plugins) names.emplace_back(p->name());
    EXPECT_EQ(names, (std::vector<std::string>{"process", "fs", "updater", "cli", "single-instance", "dialog",
                                               "deep-link", "opener", "clipboard-manager"}));

    fakes::RecordingAppHandle app;
    shell::AppContext ctx;
    ctx.config = app::application_config();
    ctx.access = app::window_access_table();
    shell::EventHub events;
    shell::BridgeCore bridge({app, ctx, app::CommandDispatcher::with_launcher_commands(), plugins, events, {}});
    auto send = [&](const std::string& cmd, Json args) {
        return Json::parse(bridge.handle("main", true, "k", Json{{"key", "k"}, {"cmd", cmd}, {"args", args}}.dump()));
    };
    app.answer_next_dialog(0);
    EXPECT_EQ(send("plugin:dialog|ask", {{"message", "Sure?"}, {"title", "Q"}}), Json({{"ok", true}}));
    ASSERT_EQ(app.dialogs().size(), 1u);
    EXPECT_EQ(app.dialogs()[0].message, "Sure?");
    EXPECT_EQ(send("plugin:clipboard-manager|write_text", {{"text", "wired"}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(app.clipboard(), std::vector<std::string>{"text wired"});
    EXPECT_EQ(send("plugin:process|exit", {{"code", 4}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(app.exit_code(), 4);
}

// The stored tokens of this launcher folder are never served; its other files are.
TEST(ProgramComposition, TheAssetSchemeNeverServesTheStoredTokens) {
    const fs::path root = config::root_dir();
    const fs::path tokens = root / "accounts.json";
    const fs::path handed_back = config::meta_dir() / "auth" / "tokens.json";
    const fs::path other = root / "logs" / "launcher.log";
    for (const auto& file : {tokens, handed_back, other}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "{}";
    }
    const shell::AssetProtocol assets(app::asset_deny_list);
    auto status = [&](const fs::path& file) {
        auto res = assets.open(file.string(), std::nullopt);
        if (res.fd >= 0) ::close(res.fd);
        return res.status;
    };
    EXPECT_EQ(status(tokens), 403);
    EXPECT_EQ(status(handed_back), 403);
    EXPECT_EQ(status(other), 200);
    for (const auto& file : {tokens, handed_back, other}) fs::remove(file);
}

}  // namespace
