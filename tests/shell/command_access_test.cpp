// Which window may call which of the program's own commands, and how the bridge answers names
// that are not commands or not allowed.

#include <gtest/gtest.h>

#include "fakes/recording_app_handle.hpp"
#include "main/app_config.hpp"
#include "main/command_dispatcher.hpp"
#include "main/command_table.hpp"
#include "shell/bridge.hpp"
#include "utils/fs_fixture.hpp"

namespace {

using Json = nlohmann::json;

std::set<std::string> allowed_for(const shell::WindowAccessTable& table, const std::string& label) {
    std::set<std::string> out;
    for (const auto& spec : app::command_table())
        if (shell::own_command_allowed(table, spec.name, label, true)) out.emplace(spec.name);
    return out;
}

TEST(OwnCommandAllowLists, EachWindowLabelGetsItsSet) {
    const auto table = app::window_access_table();
    const std::set<std::string> base = {"get_app_version", "log_message_command"};
    std::set<std::string> log_windows = base;
    for (const char* c : {"get_processes", "get_process", "get_process_log_cursor", "stop_process",
                          "abort_profile_launch", "open_profile_folder", "open_single_log_window", "focus_main_window",
                          "upload_log_to_mclogs_command", "get_face_avatar", "launch_profile", "get_launcher_config",
                          "has_permission", "get_profile", "preview_profile_sync", "check_for_group_migration_command",
                          "launch_profile_with_overrides", "is_profile_launching", "get_accounts",
                          "get_active_account", "refresh_permissions", "begin_login"})
        log_windows.insert(c);
    std::set<std::string> clip_editor = base;
    for (const char* c : {"clip_editor_current", "clip_details", "clip_trim", "clip_export_vertical",
                          "clip_prepare_preview", "clip_reveal", "clip_editor_close"})
        clip_editor.insert(c);

    struct Case {
        const char* label;
        std::size_t count;
        std::optional<std::set<std::string>> exact;
    };
    for (const auto& c : std::vector<Case>{
             {"main", 269, std::nullopt},
             {"updater", 2, base},
             {"minecraft_log_window", log_windows.size(), log_windows},
             {"single_log_window_0f3c", log_windows.size(), log_windows},
             {"clip_editor", clip_editor.size(), clip_editor},
             {"signin", 0, std::set<std::string>{}},
             {"clip-overlay", 0, std::set<std::string>{}},
             {"log_window_1", 0, std::set<std::string>{}},
             {"chat_1", 0, std::set<std::string>{}},
             {"Main", 0, std::set<std::string>{}},
             {"main ", 0, std::set<std::string>{}},
             {"", 0, std::set<std::string>{}},
         }) {
        const auto got = allowed_for(table, c.label);
        EXPECT_EQ(got.size(), c.count) << c.label;
        if (c.exact) {
            EXPECT_EQ(got, *c.exact) << c.label;
        }
    }
    // Every name of the lists is a command of the table.
    for (const auto& names : {base, log_windows, clip_editor})
        for (const auto& n : names) EXPECT_NE(app::find_command(n), nullptr) << n;
    // A remote page holds nothing, even in the main window.
    EXPECT_FALSE(shell::own_command_allowed(table, "get_app_version", "main", false));
}

class BridgeCommands : public ::testing::Test {
protected:
    BridgeCommands() {
        ctx.config = app::application_config();
        ctx.access = app::window_access_table();
        app.create_window({.label = "main"});
    }
    Json send(const std::string& label, const std::string& cmd, Json args = Json::object()) {
        return Json::parse(bridge.handle(label, true, "k", Json{{"key", "k"}, {"cmd", cmd}, {"args", args}}.dump()));
    }

    fakes::RecordingAppHandle app;
    shell::AppContext ctx;
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    shell::EventHub events;
    shell::BridgeCore bridge{{app, ctx, app::CommandDispatcher::with_launcher_commands(), plugins, events, {}}};
};

TEST_F(BridgeCommands, UnknownNamesAreNotFoundAndRefusalsAreLogged) {
    auto logs = fs_fixture::LogCapture::install();
    struct Case {
        const char* label;
        const char* cmd;
        Json answer;
    };
    for (const auto& c : std::vector<Case>{
             {"main", "Get_profile", {{"err", "Command Get_profile not found"}}},
             {"main", "get_profile ", {{"err", "Command get_profile  not found"}}},
             {"updater", "no_such_command", {{"err", "Command no_such_command not found"}}},
             {"updater", "get_profile", {{"err", "Command get_profile not allowed by ACL"}}},
             {"signin", "get_app_version", {{"err", "Command get_app_version not allowed by ACL"}}},
             {"updater", "get_app_version", {{"ok", "0.3.1"}}},
             {"main", "log_message_command",
              {{"err", "invalid args `level` for command `log_message_command`: command log_message_command missing "
                       "required key level"}}},
         }) {
        EXPECT_EQ(send(c.label, c.cmd), c.answer) << c.label << " " << c.cmd;
    }
    const auto refusals = logs->matching("refused for window");
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(refusals[0].level, tandel_logging::Level::Warn);
    EXPECT_EQ(refusals[0].message, "Command get_profile refused for window 'updater': not in its allow-list");
    EXPECT_EQ(refusals[1].message, "Command get_app_version refused for window 'signin': not in its allow-list");
    tandel_logging::set_logger(nullptr);
}

}  // namespace
