/*
 * Carries calls from a page's script to native handlers and events back to the page.
 * bridge_bootstrap_script makes the page side, whose invoke posts a message with the window's key,
 * a command and its arguments. BridgeCore::handle_async checks the message, then sends "plugin:"
 * commands through platform_call on the runtime and other commands to the dispatcher; the answer
 * is a JSON envelope holding either "ok" or "err". EventHub records which callback numbers of
 * which window listen to an event, and event_delivery_script turns such a list into a script that
 * calls them. The hub's state is guarded by its mutex.
 */
#include "shell/bridge.hpp"

#include <algorithm>
#include <atomic>
#include <future>

#include "shell/work.hpp"
#include "tandel_logging/log.hpp"

namespace shell {
namespace {

using Json = nlohmann::json;
constexpr std::string_view kTarget = "shell::bridge";

// A JSON string is also a JavaScript string literal, quotes included, so the text can be placed in
// a script without ending the literal early.
std::string js_string(std::string_view s) { return Json(std::string(s)).dump(); }

}  // namespace

// The handler is the page's own callback number and may repeat between windows; the returned id
// comes from one counter for the whole hub and identifies the subscription.
std::uint64_t EventHub::listen(const std::string& label, const std::string& event, std::uint64_t handler) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    subs_[label][event].push_back({handler, id});
    return id;
}

// Unknown labels, events and ids are ignored. Removing the last target leaves an empty list
// behind, which subscribers() skips.
void EventHub::unlisten(const std::string& label, const std::string& event, std::uint64_t event_id) {
    std::lock_guard lock(mutex_);
    auto w = subs_.find(label);
    if (w == subs_.end()) return;
    auto e = w->second.find(event);
    if (e == w->second.end()) return;
    std::erase_if(e->second, [&](const Target& t) { return t.event_id == event_id; });
}

// The id counter is not reset, so ids handed out before are not given to later listeners.
void EventHub::clear(const std::string& label) {
    std::lock_guard lock(mutex_);
    subs_.erase(label);
}

// Returns copies grouped by label, so the caller can work through them after the lock is released,
// while windows subscribe or go away. Without only_label, listeners in all windows are collected.
std::map<std::string, std::vector<EventHub::Target>> EventHub::subscribers(
    std::string_view event, std::optional<std::string_view> only_label) const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::vector<Target>> out;
    for (const auto& [label, events] : subs_) {
        if (only_label && *only_label != label) continue;
        if (auto e = events.find(event); e != events.end() && !e->second.empty()) out[label] = e->second;
    }
    return out;
}

std::string event_delivery_script(const std::vector<EventHub::Target>& targets, std::string_view event,
                                  const std::string& payload_json) {
    Json pairs = Json::array();
    for (const auto& t : targets) pairs.push_back(Json::array({t.handler, t.event_id}));
    // The payload is inserted as it stands and therefore has to be valid JSON text. Target {3,
    // 17}, event "tick" and an empty payload give deliver([[3,17]], "tick", null). The leading
    // test makes the script do nothing in a page where the bridge was not installed.
    return fmt::format("window.__TDX_INTERNALS__ && window.__TDX_INTERNALS__.deliver({}, {}, {});", pairs.dump(),
                       js_string(event), payload_json.empty() ? "null" : payload_json);
}

std::string bridge_bootstrap_script(std::string_view label, std::string_view key, std::string_view app_origin) {
    // The script leaves at once on another origin or when the bridge already exists. In listen,
    // the callback is stored before the host is asked, so an event that arrives ahead of the reply
    // still finds it; a failed request removes it again. unlisten drops the callback first, so
    // events already on their way are ignored. deliver catches each callback's exception, so one
    // failing listener does not stop the rest.
    static constexpr std::string_view kTemplate = R"JS((() => {
  if (window.location.protocol + '//' + window.location.host !== @ORIGIN@ || window.__TDX__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tdx;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const KEY = @KEY@;
  const LABEL = @LABEL@;
  const has = Object.prototype.hasOwnProperty;
  const callbacks = new Map();
  const byEventId = new Map();
  let nextCallback = 1;
  const invoke = (cmd, args = {}, _options) =>
    post({ key: KEY, cmd, args }).then((r) => {
      if (r && has.call(r, 'err')) throw r.err;
      return r ? r.ok : undefined;
    });
  const unlisten = (event, eventId) => {
    const cb = byEventId.get(eventId);
    if (cb !== undefined) { callbacks.delete(cb); byEventId.delete(eventId); }
    return invoke('plugin:event|unlisten', { event, eventId });
  };
  const listen = async (event, fn, options = {}) => {
    const id = nextCallback++;
    callbacks.set(id, fn);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, target: options.target || { kind: 'Any' }, handler: id });
    } catch (e) { callbacks.delete(id); throw e; }
    byEventId.set(eventId, id);
    return () => unlisten(event, eventId);
  };
  const emit = (event, payload) => invoke('plugin:event|emit', { event, payload });
  const emitTo = (target, event, payload) =>
    invoke('plugin:event|emit_to', { target: typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target, event, payload });
  const convertFileSrc = (path, protocol = 'asset') => protocol + '://localhost/' + encodeURIComponent(path);
  const deliver = (pairs, event, payload) => {
    for (const [cb, id] of pairs) {
      const fn = callbacks.get(cb);
      if (fn) { try { fn({ event, id, payload }); } catch (e) { console.error(e); } }
    }
  };
  Object.defineProperty(window, '__TDX_INTERNALS__', { value: Object.freeze({ deliver }) });
  Object.defineProperty(window, '__TDX_IN_SHELL__', { value: true });
  Object.defineProperty(window, '__TDX__', {
    value: Object.freeze({ invoke, listen, unlisten, emit, emitTo, emit_to: emitTo, convertFileSrc, label: LABEL, inShell: true }),
  });
  // Links to the outside open in the system's handler when they would open a new window.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href, window.location.href); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();
)JS";
    std::string out(kTemplate);
    auto replace = [&](std::string_view what, const std::string& with) {
        // The search resumes behind the inserted text, so a value that contains the placeholder
        // cannot make the loop run forever.
        for (auto at = out.find(what); at != std::string::npos; at = out.find(what, at + with.size()))
            out.replace(at, what.size(), with);
    };
    // The placeholders stand unquoted in the template because js_string supplies the quotes. The
    // label goes in last, so placeholder text inside it is not replaced by the key.
    replace("@ORIGIN@", js_string(app_origin));
    replace("@KEY@", js_string(key));
    replace("@LABEL@", js_string(label));
    return out;
}

std::string ok_envelope(const Json& value) { return Json{{"ok", value}}.dump(); }
std::string err_envelope(const Json& value) { return Json{{"err", value}}.dump(); }

// The result has two layers: no value means the operation is unknown here and platform_call
// reports it as unsupported, while a value holds either the answer or an error text. The window
// acted on comes from call.window_label, not from the arguments.
std::optional<PlatformResult> BridgeCore::event_ops(const PlatformCall& call) {
    const Json& a = call.args;
    auto event_name = [&]() -> std::expected<std::string, std::string> {
        auto it = a.find("event");
        if (it == a.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
            return std::unexpected(fmt::format("invalid args `event` for command `{}`: expected a name", call.op));
        return it->get<std::string>();
    };
    // Events carry their payload as JSON text; a missing payload becomes the text null.
    auto payload_text = [&]() {
        auto it = a.find("payload");
        return it == a.end() ? std::string("null") : it->dump();
    };
    if (call.op == "listen") {
        auto event = event_name();
        if (!event) return std::unexpected(event.error());
        auto handler = a.find("handler");
        // Parsed JSON counts as unsigned only for whole numbers from 0 up, so -1, 1.5 and "1" are
        // refused.
        if (handler == a.end() || !handler->is_number_unsigned())
            return std::unexpected(std::string("invalid args `handler` for command `listen`: expected a number"));
        // The returned id goes back to the page, which needs it for unlisten and sees it again in
        // each delivered event.
        return Json(env_.events.listen(call.window_label, *event, handler->get<std::uint64_t>()));
    }
    if (call.op == "unlisten") {
        auto event = event_name();
        if (!event) return std::unexpected(event.error());
        auto id = a.find("eventId");
        if (id == a.end() || !id->is_number_unsigned())
            return std::unexpected(std::string("invalid args `eventId` for command `unlisten`: expected a number"));
        // The subscription is looked up under the calling window's label, so a page cannot remove
        // another window's listener by sending its id.
        env_.events.unlisten(call.window_label, *event, id->get<std::uint64_t>());
        return Json(nullptr);
    }
    if (call.op == "emit") {
        auto event = event_name();
        if (!event) return std::unexpected(event.error());
        if (auto r = env_.app.emit_all(*event, payload_text()); !r) return std::unexpected(r.error().message());
        return Json(nullptr);
    }
    if (call.op == "emit_to") {
        auto event = event_name();
        if (!event) return std::unexpected(event.error());
        auto target = a.find("target");
        std::optional<std::string> label;
        // A plain string is taken as a label. An object of kind "Any", or without a kind, reaches
        // all windows, as does a missing target; other kinds use their label, which is empty when
        // absent.
        if (target != a.end() && target->is_string()) {
            label = target->get<std::string>();
        } else if (target != a.end() && target->is_object()) {
            const std::string kind = target->value("kind", std::string("Any"));
            if (kind != "Any") label = target->value("label", std::string());
        }
        auto r = label ? env_.app.emit_to(*label, *event, payload_text()) : env_.app.emit_all(*event, payload_text());
        if (!r) return std::unexpected(r.error().message());
        return Json(nullptr);
    }
    return std::nullopt;
}

std::optional<PlatformResult> BridgeCore::app_ops(const PlatformCall& call) {
    const auto& c = env_.context.config;
    if (call.op == "name") return Json(c.product_name);
    if (call.op == "version") return Json(c.version);
    if (call.op == "identifier") return Json(c.identifier);
    if (call.op == "bundle_type") return Json(nullptr);
    if (call.op == "shell_version") return Json(c.version);
    return std::nullopt;
}

std::string BridgeCore::platform_call(const std::string& label, bool app_origin, const std::string& cmd, Json args) {
    // Permission is settled before the command is taken apart, so a command without a grant gets
    // the refusal text whether or not a plug-in implements it. The check also guarantees the
    // "plugin:" prefix that the substr below counts on.
    auto granted = check_platform_call(env_.context.access, cmd, label, app_origin);
    if (!granted) return err_envelope(not_allowed_by_acl(cmd));
    const auto bar = cmd.find('|');
    if (bar == std::string::npos) return err_envelope(not_supported(cmd));
    PlatformCall call{label, cmd, cmd.substr(bar + 1), std::move(args), std::move(*granted)};
    // 7 is the length of "plugin:". In "plugin:opener|open_url" the bar is at 13, which gives the
    // 6 characters "opener" and the operation "open_url".
    const std::string plugin = cmd.substr(7, bar - 7);
    std::optional<PlatformResult> result;
    if (plugin == "event") {
        result = event_ops(call);
    } else if (plugin == "app") {
        result = app_ops(call);
    } else if (plugin == "window" || plugin == "webview") {
        // Without a core_ops handler the result stays empty and the call ends as unsupported.
        if (env_.core_ops) result = env_.core_ops(call);
    } else {
        for (const auto& p : env_.plugins)
            if (p->name() == plugin) {
                result = p->invoke(env_.app, call);
                break;
            }
    }
    // Empty outer value: nobody handled the operation. Empty inner value: it was handled and
    // failed. The order matters, as the inner one may be read only when the outer one exists.
    if (!result) return err_envelope(not_supported(cmd));
    if (!*result) return err_envelope(result->error());
    return ok_envelope(**result);
}

namespace {

// Null stands for an exception that is not a std::exception and so has no text. Either way the
// page gets a structured error instead of waiting for an answer.
std::string thrown_envelope(const char* what) {
    if (what) LOG_ERROR(kTarget, "Command handler failed: {}", what);
    else LOG_ERROR(kTarget, "Command handler failed with an unknown exception");
    const auto error = what ? AppError::unknown(fmt::format("command failed: {}", what)) : AppError::unknown("command failed");
    return err_envelope(CommandError::from(error).to_json());
}

}  // namespace

void BridgeCore::handle_async(const std::string& label, bool app_origin, const std::string& key,
                              const std::string& message_json, std::function<void(std::string)> done) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Several paths can try to answer the same message, for example a handler that replies and
    // then throws. The shared flag lets the first answer through and drops later ones, so done
    // runs at most once.
    auto finish = [answered, done](std::string envelope) {
        if (!answered->exchange(true)) done(std::move(envelope));
    };
    try {
        // With exceptions turned off, broken JSON gives a discarded value, which the next test
        // turns into an error answer.
        Json message = Json::parse(message_json, nullptr, false);
        if (message.is_discarded() || !message.is_object())
            return finish(err_envelope("invalid bridge message: expected an object"));
        auto k = message.find("key");
        // An empty expected key is refused outright; otherwise a window without a key would accept
        // a message whose key is "".
        if (!app_origin || k == message.end() || !k->is_string() || key.empty() || k->get_ref<const std::string&>() != key)
            return finish(err_envelope("bridge message refused: it does not come from this window's page"));
        auto c = message.find("cmd");
        if (c == message.end()) return finish(err_envelope("invalid bridge message: missing `cmd`"));
        if (!c->is_string()) return finish(err_envelope("invalid bridge message: `cmd` must be a string"));
        std::string cmd = c->get<std::string>();
        Json args = Json::object();
        // Missing or null arguments become an empty object, so handlers can look up names without
        // testing the type first.
        if (auto a = message.find("args"); a != message.end() && !a->is_null()) {
            if (!a->is_object()) return finish(err_envelope("invalid bridge message: `args` must be an object"));
            args = std::move(*a);
        }

        // The task keeps a plain this pointer, so the BridgeCore must outlive the tasks it has
        // queued; the other values are copied or moved in because the caller's references may be
        // gone by then.
        if (cmd.starts_with("plugin:")) {
            // Platform operations may block (dialogs, files): never on the event-loop thread.
            run_on_runtime([this, label, app_origin, cmd = std::move(cmd), args = std::move(args), finish]() mutable {
                // The task needs its own handlers: the outer ones guard handle_async itself, not
                // work that runs after it has returned.
                try {
                    finish(platform_call(label, app_origin, cmd, std::move(args)));
                } catch (const std::exception& e) {
                    finish(thrown_envelope(e.what()));
                } catch (...) {
                    finish(thrown_envelope(nullptr));
                }
            });
            return;
        }

        // Existence is tested before permission, so an unknown command is reported as not found
        // and a known one without a grant as not allowed.
        const bool known = env_.dispatcher && env_.dispatcher->knows(cmd);
        if (!known) return finish(err_envelope(fmt::format("Command {} not found", cmd)));
        if (!own_command_allowed(env_.context.access, cmd, label, app_origin)) {
            LOG_WARN(kTarget, "Command {} refused for window '{}': not in its allow-list", cmd, label);
            return finish(err_envelope(not_allowed_by_acl(cmd)));
        }
        Reply reply([finish](bool ok, const std::string& text) {
            // The text is spliced in unquoted and must already be JSON: ok with the text 3 gives
            // {"ok":3}.
            finish(fmt::format("{{\"{}\":{}}}", ok ? "ok" : "err", text));
        });
        // The handler answers through its copy of reply, possibly after this function has
        // returned. If dispatch returns false, the answer is given here.
        if (!env_.dispatcher->dispatch(Invocation{label, cmd, std::move(args), &env_.app, reply}))
            finish(err_envelope(fmt::format("Command {} not found", cmd)));
    } catch (const std::exception& e) {
        finish(thrown_envelope(e.what()));
    } catch (...) {
        finish(thrown_envelope(nullptr));
    }
}

// Blocking form of handle_async. It waits without a time limit, so it must not be called on a
// thread that the answer itself depends on.
std::string BridgeCore::handle(const std::string& label, bool app_origin, const std::string& key,
                               const std::string& message_json) {
    // Shared because std::function needs a copyable callable and a promise can only be moved. A
    // second set_value would throw, which the answered flag in handle_async rules out.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    handle_async(label, app_origin, key, message_json,
                 [promise](std::string envelope) { promise->set_value(std::move(envelope)); });
    return future.get();
}

}  // namespace shell
