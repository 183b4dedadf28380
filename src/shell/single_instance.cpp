// The single-instance plug-in over the session bus (GDBus).

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "shell/plugin.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance_names.hpp"
#include "tandel_logging/log.hpp"
#include "commands/deep_link_utils.hpp"

namespace shell {
namespace {

constexpr std::string_view kTarget = "shell::single_instance";

// Takes over `err` and frees it, so the caller must not use or free it afterwards. The message is
// copied out first; a null error gives "unknown error".
std::string error_text(GError* err) {
    std::string text = err && err->message ? err->message : "unknown error";
    if (err) g_error_free(err);
    return text;
}

// Calls the running launcher's second-start method with the argument list and the working
// folder: none once it took them, else why not (the call failed or got no answer in time).
std::optional<std::string> call_running_launcher(GDBusConnection* conn, const std::string& bus_name,
                                                 const std::string& path, const std::vector<std::string>& args) {
    GVariantBuilder argv;
    g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
    for (const auto& a : args) g_variant_builder_add(&argv, "s", a.c_str());
    std::error_code ec;
    // With the error code given, a working folder that cannot be read yields an empty path instead
    // of an exception, and the start is still handed over.
    const std::string cwd = std::filesystem::current_path(ec).string();
    const std::string method(kSingleInstanceMethod);
    GError* err = nullptr;
    // The bus name is passed twice, as the destination and as the interface, because the plug-in
    // registers its interface under that same name. The "as" in the format consumes the builder,
    // so it needs no clearing, and the call takes over the new tuple. The thread blocks here until
    // an answer, an error or the timeout of 10 000 ms.
    GVariant* reply = g_dbus_connection_call_sync(conn, bus_name.c_str(), path.c_str(), bus_name.c_str(),
                                                  method.c_str(), g_variant_new("(ass)", &argv, cwd.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kSingleInstanceCallTimeoutMs, nullptr, &err);
    std::optional<std::string> failure;
    if (reply) {
        g_variant_unref(reply);
        LOG_INFO(kTarget, "SingleInstance: handed the start over to the running launcher");
    } else {
        failure = error_text(err);
        LOG_ERROR(kTarget, "SingleInstance: could not reach the running launcher: {}", *failure);
    }
    g_dbus_connection_flush_sync(conn, nullptr, nullptr);
    return failure;
}

// Plays one of two roles, settled in initialize: the process that gets the bus name stays and
// receives later starts through on_call, while one that finds the name taken sends its arguments
// to the owner and ends. If the bus is absent or the name request itself fails, the launcher runs
// on without this protection.
class SingleInstancePlugin final : public Plugin {
public:
    SingleInstancePlugin(std::string identifier, SecondStartCallback callback)
        : identifier_(std::move(identifier)), callback_(std::move(callback)) {}

    std::string_view name() const override { return "single-instance"; }

    Result<void> initialize(desktop::AppHandle& app) override {
        app_ = &app;
        GError* err = nullptr;
        GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!conn) {
            // A missing bus is no error for the caller: initialize succeeds and conn_ stays null,
            // which turns the two restart hooks into no-ops.
            LOG_WARN(kTarget, "SingleInstance: no session bus, a second launcher cannot be detected: {}", error_text(err));
            return {};
        }
        const std::string bus_name = single_instance_bus_name(identifier_);
        const std::string path = single_instance_object_path(identifier_);
        const std::string xml = fmt::format(
            "<node><interface name='{}'><method name='{}'><arg type='as' name='argv' direction='in'/>"
            "<arg type='s' name='cwd' direction='in'/></method></interface></node>",
            bus_name, kSingleInstanceMethod);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &err);
        if (!node) return Err(AppError::shell("single instance: " + error_text(err)));
        static const GDBusInterfaceVTable vtable = {&SingleInstancePlugin::on_call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so a start that finds the name
        // owned also finds the method to call. `this` travels as plain user data with no free
        // function, so the plug-in must stay alive as long as calls can arrive. An id of 0 means
        // failure.
        const guint id = g_dbus_connection_register_object(conn, path.c_str(), node->interfaces[0], &vtable, this,
                                                           nullptr, &err);
        // The registration holds its own reference to the interface description, so the parsed
        // node can be dropped on success and on failure alike.
        g_dbus_node_info_unref(node);
        if (id == 0) return Err(AppError::shell("single instance: " + error_text(err)));

        // Both members must be set before request_name, which reads them.
        conn_ = conn;
        bus_name_ = bus_name;
        const auto answer = request_name();
        // Three outcomes: an error means that ownership is unknown and the start continues, true
        // means the name is ours, and false leads to the hand-over below.
        if (!answer) {
            LOG_WARN(kTarget, "SingleInstance: could not request {}: {}", bus_name, answer.error());
            return {};
        }
        if (*answer) return {};  // this is the running launcher now

        hand_over(conn, bus_name, path, app.process_args());
        return {};  // not reached
    }

    // Gives the name up so that the restarted process can own it. If this process still held it,
    // the new one would take itself for a second start, hand its arguments over and end. A failure
    // is only logged, and the reply's number is not looked at.
    void before_restart(desktop::AppHandle&) override {
        if (!conn_) return;
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ReleaseName",
                                                      g_variant_new("(s)", bus_name_.c_str()), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        if (!reply) {
            LOG_WARN(kTarget, "SingleInstance: could not give up {} for the restart: {}", bus_name_, error_text(err));
            return;
        }
        g_variant_unref(reply);
    }

    // Asks for the name again because before_restart released it and this process goes on running.
    // Another start may have taken it in between; then the answer is false and this one continues
    // without the name.
    void restart_failed(desktop::AppHandle&) override {
        if (!conn_) return;
        const auto answer = request_name();
        if (!answer || !*answer)
            LOG_WARN(kTarget, "SingleInstance: could not take {} back after the failed restart: {}", bus_name_,
                     answer ? std::string("another launcher holds it") : answer.error());
    }

private:
    // DBUS_NAME_FLAG_DO_NOT_QUEUE: true when this process is the primary owner now, false when
    // another launcher owns the name.
    std::expected<bool, std::string> request_name() {
        GError* err = nullptr;
        // The 4 is the do-not-queue flag: if the name is taken, the bus answers at once instead of
        // putting this process in line for it. The expected reply type "(u)" turns a reply of
        // another shape into an error, so the unpacking below can rely on it.
        GVariant* reply = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", bus_name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        if (!reply) return std::unexpected(error_text(err));
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        // 1 means the name was just obtained, 4 that this connection had it already. With queueing
        // off, a name held by another connection gives 3, and so false.
        return answer == 1 || answer == 4;
    }

    // Ends the process: with code 0 once the running launcher took the start, else with the
    // reason on standard error and code 1 (a link or an action of this start was not carried out).
    [[noreturn]] void hand_over(GDBusConnection* conn, const std::string& bus_name, const std::string& path,
                                const std::vector<std::string>& args) {
        const auto failure = call_running_launcher(conn, bus_name, path, args);
        if (failure) std::fprintf(stderr, "%s\n", hand_over_failed_text(*failure).c_str());
        // _Exit runs no destructors or exit handlers and does not flush the C streams, so the log
        // and both streams are flushed by hand first; otherwise the last lines, the failure reason
        // among them, could be lost.
        if (auto logger = tandel_logging::current_logger()) logger->flush();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(failure ? 1 : 0);
    }

    // GDBus delivers calls in the main context of the thread that registered the object. A second
    // start that calls while this launcher is still building its windows therefore waits until the
    // loop runs, within its own timeout.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<SingleInstancePlugin*>(data);
        if (std::string_view(method) != kSingleInstanceMethod) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
            return;
        }
        GVariantIter* iter = nullptr;
        const gchar* cwd = nullptr;
        // The iterator is allocated and must be freed, while `cwd` and the items point into
        // `params` and are borrowed.
        g_variant_get(params, "(as&s)", &iter, &cwd);
        std::vector<std::string> args;
        const gchar* item = nullptr;
        while (g_variant_iter_next(iter, "&s", &item)) args.emplace_back(item);
        g_variant_iter_free(iter);
        // Copied before the reply is sent: returning a value gives up the invocation, which owns
        // `params`, and the borrowed text may go with it.
        const std::string folder = cwd ? cwd : "";
        // Answered before the start is acted on, so the caller's wait does not include the
        // callback and its exit code 0 means only that the arguments were received.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->second_start(args, folder);
    }

    void second_start(const std::vector<std::string>& args, const std::string& cwd) {
        if (!app_) return;
        // A lone link of a configured scheme goes to the deep-link listeners first.
        if (args.size() == 2) {
            // Two entries are the program path and a single argument. With further arguments no
            // link is looked for, and the callback alone gets the list.
            if (auto link = commands::deep_link_utils::parse_link(args[1])) {
                for (const auto& scheme : app_->deep_link_schemes())
                    if (link->scheme == scheme) {
                        app_->deliver_deep_links({args[1]});
                        // Stops at the first match, so a scheme listed twice does not deliver the
                        // link twice.
                        break;
                    }
            }
        }
        // Runs after a delivered link too, so the callback sees that link among its arguments and
        // has to allow for it.
        if (callback_) callback_(*app_, args, cwd);
    }

    std::string identifier_;
    SecondStartCallback callback_;
    // Not owned; set first thing in initialize, before calls can arrive.
    desktop::AppHandle* app_ = nullptr;
    GDBusConnection* conn_ = nullptr;  // the shared session bus, kept for the process's life
    std::string bus_name_;
};

}  // namespace

// Asks whether the name has an owner before calling it, so that a launcher that is not running
// comes out as NoLauncher and not as a failed call. An owner that quits between the question and
// the call still ends in the error text.
std::expected<HandOver, std::string> hand_over_start(std::string_view identifier, const std::vector<std::string>& args) {
    GError* err = nullptr;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!conn) {
        if (err) g_error_free(err);
        return HandOver::NoBus;
    }
    const std::string bus_name = single_instance_bus_name(identifier);
    GVariant* owner = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (!owner) {
        if (err) g_error_free(err);
        // Each way out after the connection was obtained drops this function's reference to it,
        // unlike the plug-in, which keeps its own.
        g_object_unref(conn);
        return HandOver::NoBus;
    }
    gboolean has_owner = FALSE;
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
    std::optional<std::string> failure;
    // Without an owner `failure` stays empty, so the last line alone tells Done from NoLauncher.
    if (has_owner) failure = call_running_launcher(conn, bus_name, single_instance_object_path(identifier), args);
    g_object_unref(conn);
    if (failure) return std::unexpected(std::move(*failure));
    return has_owner ? HandOver::Done : HandOver::NoLauncher;
}

std::unique_ptr<Plugin> make_single_instance_plugin(std::string identifier, SecondStartCallback callback) {
    return std::make_unique<SingleInstancePlugin>(std::move(identifier), std::move(callback));
}

}  // namespace shell
