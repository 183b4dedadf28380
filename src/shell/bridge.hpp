#pragma once
// The page-to-backend bridge, without GTK: message checks, the access table, platform
// operations, the command dispatcher and event subscriptions. The GTK layer hands each
// message's JSON text to BridgeCore::handle on the runtime and returns the envelope it gets:
// {"ok": value} resolves the page's promise, {"err": value} rejects it with that value.
//
// A message is {key, cmd, args}. `key` is the per-window secret that only the document-start
// script of the window's top frame holds, so a sub-frame or a direct post to the handler is
// refused before anything runs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_context.hpp"
#include "desktop/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "shell/plugin.hpp"

namespace shell {

// The event subscriptions of the documents, by window label. A page load clears its window's.
class EventHub {
public:
    struct Target {
        std::uint64_t handler;   // the page's callback id
        std::uint64_t event_id;  // the id listen answered
    };
    std::uint64_t listen(const std::string& label, const std::string& event, std::uint64_t handler);
    void unlisten(const std::string& label, const std::string& event, std::uint64_t event_id);
    void clear(const std::string& label);
    // Subscribers of `event` per window, all windows or one.
    std::map<std::string, std::vector<Target>> subscribers(std::string_view event,
                                                           std::optional<std::string_view> only_label) const;

private:
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::string, std::map<std::string, std::vector<Target>, std::less<>>, std::less<>> subs_;
};

// The event a window's page gets when the user or the window manager asks to close the window
// (payload null), for pages that listen to it: such a page decides itself and the window stays
// until the page closes it. A window whose page does not listen closes as before.
inline constexpr std::string_view kCloseRequestedEvent = "close-requested";

// The script that hands one event to its subscribers in a document.
std::string event_delivery_script(const std::vector<EventHub::Target>& targets, std::string_view event,
                                  const std::string& payload_json);

// The document-start script of app windows: invoke, listen/unlisten, emit/emit_to, the label,
// the in-shell flag, convertFileSrc and the opener's link-click rule; pages of any other origin
// than `app_origin` ("scheme://host[:port]") get none of it.
std::string bridge_bootstrap_script(std::string_view label, std::string_view key, std::string_view app_origin);

class BridgeCore {
public:
    struct Env {
        desktop::AppHandle& app;
        const AppContext& context;
        std::shared_ptr<Dispatcher> dispatcher;
        const std::vector<std::unique_ptr<Plugin>>& plugins;
        EventHub& events;
        // Platform operations the shell itself offers (the window and webview groups).
        std::function<std::optional<PlatformResult>(const PlatformCall&)> core_ops;
    };
    explicit BridgeCore(Env env) : env_(std::move(env)) {}

    // Handles one message (its JSON text) from `label`'s page and hands the envelope text to
    // `done`, exactly once. Called on the event-loop thread: checks run there, an own command
    // goes to the dispatcher there (which runs it inline or starts a task), a platform
    // operation runs on the runtime. Never throws.
    void handle_async(const std::string& label, bool app_origin, const std::string& key,
                      const std::string& message_json, std::function<void(std::string)> done);
    // The same, waiting for the envelope (tests and benchmarks; not on the event-loop thread
    // of a running shell).
    std::string handle(const std::string& label, bool app_origin, const std::string& key,
                       const std::string& message_json);

private:
    Env env_;
    std::optional<PlatformResult> event_ops(const PlatformCall& call);
    std::optional<PlatformResult> app_ops(const PlatformCall& call);
    std::string platform_call(const std::string& label, bool app_origin, const std::string& cmd, nlohmann::json args);
};

std::string ok_envelope(const nlohmann::json& value);
std::string err_envelope(const nlohmann::json& value);

}  // namespace shell
