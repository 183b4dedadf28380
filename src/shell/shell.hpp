#pragma once
// The window shell: build the application from the generated context and the registered
// plug-ins, then run the GTK main loop on the main thread. GTK and WebKit stay inside
// src/shell; this header is free of them.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "shell/app_context.hpp"
#include "desktop/app_handle.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/dispatcher.hpp"
#include "shell/plugin.hpp"

namespace shell {

using SetupStep = std::function<Result<void>(desktop::AppHandle&)>;

class App {
public:
    virtual ~App() = default;
    virtual desktop::AppHandle& handle() = 0;
    // Runs the main loop on the calling (main) thread: creates the configured windows in order,
    // then calls the setup step; a failure of either is fatal ("Failed to setup app: ").
    // Returns the code of the exit request that ended the loop.
    virtual int run() = 0;

    // Runs `body` as an async function in the window's page and answers its result as JSON
    // text (used by tests and benchmarks). Must not be called on the main thread.
    virtual Result<std::string> call_function(std::string_view label, const std::string& body) = 0;
    // evaluate_javascript of an expression; answers its result as JSON text.
    virtual Result<std::string> evaluate(std::string_view label, const std::string& expression) = 0;
    // Serves a path of the app scheme as a page would get it (status, type, body size).
    virtual bool window_was_mapped(std::string_view label) = 0;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& setup(SetupStep step);
    Builder& dispatcher(std::shared_ptr<Dispatcher> dispatcher);
    Builder& asset_deny_list(AssetProtocol::DenyList deny);
    Builder& opener(std::unique_ptr<desktop::Opener> opener);  // tests replace the system's
    // The process's argument list (program path first): the command line and a cold-start link.
    Builder& args(std::vector<std::string> args);
    // The indicator libraries tried for the tray, in order (tests name a missing one).
    Builder& tray_libraries(std::vector<std::string> names);

    const std::vector<std::unique_ptr<Plugin>>& plugins() const;

    // Initialises GTK and the plug-ins in registration order. Call on the main thread, once.
    Result<std::unique_ptr<App>> build(AppContext context);

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

// True when a display can be opened (GTK initialises).
bool display_available();

// A start handed over to the launcher that owns the single-instance name of `identifier` on the
// session bus, as the single-instance plug-in hands over a second start: Done once the running
// launcher has the argument list, NoLauncher when no launcher owns the name, NoBus when there
// is no session bus to ask; the reason when the owner did not take the call (it failed or got
// no answer in time).
enum class HandOver { Done, NoLauncher, NoBus };
std::expected<HandOver, std::string> hand_over_start(std::string_view identifier, const std::vector<std::string>& args);

// A message dialog for a process that has no window shell (a start that ends before it): shown
// modal, its answer as AppHandle::message_dialog gives it. ShellError when no display opens.
Result<std::optional<std::size_t>> standalone_message_dialog(const desktop::MessageDialog& dialog);

}  // namespace shell
