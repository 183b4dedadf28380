#pragma once
// Plug-ins of the shell. A plug-in is registered by name; its operations are the platform
// commands "plugin:<name>|<operation>". The shell initialises plug-ins in registration order
// when the application is built. An operation a plug-in does not offer answers
// "Command <name> is not supported".

#include <expected>
#include <functional>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/single_instance_names.hpp"
#include "error/app_error.hpp"
#include "shell/access_table.hpp"
#include "desktop/app_handle.hpp"

namespace shell {

// Platform operations answer a JSON value or a plain text error.
using PlatformResult = std::expected<nlohmann::json, std::string>;

struct PlatformCall {
    std::string window_label;
    std::string command;  // "plugin:opener|open_url"
    std::string op;       // "open_url"
    nlohmann::json args;  // an object
    GrantedScopes scopes;
};

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    virtual Result<void> initialize(desktop::AppHandle&) { return {}; }
    // Around a restart of the program: just before the new process starts, and when it could
    // not be started (this process then runs on).
    virtual void before_restart(desktop::AppHandle&) {}
    virtual void restart_failed(desktop::AppHandle&) {}
    // None: the operation is not offered.
    virtual std::optional<PlatformResult> invoke(desktop::AppHandle&, const PlatformCall&) { return std::nullopt; }
};

std::string not_supported(std::string_view command);

// A plug-in registered by name that offers no operation yet.
std::unique_ptr<Plugin> make_named_plugin(std::string name);
std::unique_ptr<Plugin> make_process_plugin();
std::unique_ptr<Plugin> make_fs_plugin();
std::unique_ptr<Plugin> make_dialog_plugin();
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_clipboard_plugin();

// Keeps one launcher per user and desktop login over the session bus, under the name
// "org.<id>.SingleInstance" (the identifier with "." and "-" as "_"). A second start hands
// its arguments and working folder to the running launcher and ends with code 0 while the
// application is built; a lone link of a configured scheme is first forwarded as a new deep
// link. Without a session bus every start runs on its own (one warning). Before a restart the
// running launcher gives the name up, so the new process takes it; when the restart fails it
// asks for it again.
using SecondStartCallback =
    std::function<void(desktop::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;
std::unique_ptr<Plugin> make_single_instance_plugin(std::string identifier, SecondStartCallback callback);

}  // namespace shell
