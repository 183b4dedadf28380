/*
 * Opens URLs and folders with the desktop's default handlers and asks the file manager over D-Bus
 * to show an item. SystemOpener does the desktop work and applies no scope itself, so callers have
 * to run check_open_url or check_open_path first, as the two checked functions do. Opening a path
 * turns it into a URI and goes on to open_url, and a reveal that gets no D-Bus reply falls back to
 * open_path, so these share one launch step.
 */
#include "shell/opener.hpp"

#include <sys/stat.h>

#include <gio/gio.h>

#include "tandel_logging/log.hpp"
#include "utils/subprocess.hpp"

namespace shell {
namespace {

constexpr std::string_view kTarget = "shell::opener";

// Frees the GError on every way out of a scope. GLib wants the pointer null before a call, so one
// guard serves several calls only while the earlier ones succeeded.
struct GErrorGuard {
    GError* error = nullptr;
    ~GErrorGuard() {
        if (error) g_error_free(error);
    }
    std::string text() const { return error ? error->message : "unknown error"; }
};

class SystemOpener final : public desktop::Opener {
public:
    Result<void> open_url(const std::string& url) override {
        GErrorGuard err;
        // The program that opens it is a child like any other: no withheld variable reaches it.
        GAppLaunchContext* context = g_app_launch_context_new();
        for (const auto& name : utils::subprocess::withheld_names()) g_app_launch_context_unsetenv(context, name.c_str());
        const bool opened = g_app_info_launch_default_for_uri(url.c_str(), context, &err.error);
        g_object_unref(context);
        if (!opened) return Err(AppError::shell(fmt::format("Failed to open {}: {}", url, err.text())));
        return {};
    }
    Result<void> open_path(const std::filesystem::path& path) override {
        GFile* file = g_file_new_for_path(path.c_str());
        char* uri = g_file_get_uri(file);
        g_object_unref(file);
        // The URI is copied so that GLib's buffer can be freed before the launch.
        std::string u = uri;
        g_free(uri);
        return open_url(u);
    }
    Result<void> reveal_item_in_dir(const std::filesystem::path& path) override {
        GFile* file = g_file_new_for_path(path.c_str());
        char* uri = g_file_get_uri(file);
        g_object_unref(file);
        GErrorGuard err;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.error);
        bool shown = false;
        if (bus) {
            const char* uris[] = {uri, nullptr};
            // Waits at most 5000 ms. "^as" takes the null-terminated uris array, and the last
            // string is an empty startup id.
            GVariant* result = g_dbus_connection_call_sync(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                &err.error);
            if (result) {
                g_variant_unref(result);
                shown = true;
            }
            g_object_unref(bus);
        }
        g_free(uri);
        if (shown) return {};
        LOG_DEBUG(kTarget, "File manager did not reveal {} ({}); opening its folder", path.string(), err.text());
        // "/a/b.txt" opens "/a"; a path with no parent part is used as it stands. The caller sees
        // only this fallback's result, while the D-Bus error stays in the log.
        return open_path(path.parent_path().empty() ? path : path.parent_path());
    }
};

}  // namespace

const std::vector<const AccessScope*>& default_opener_url_scope() {
    // Static because the returned vector holds a pointer to it.
    static const AccessScope scope{{nlohmann::json{{"url", "mailto:*"}}, nlohmann::json{{"url", "tel:*"}},
                                    nlohmann::json{{"url", "http://*"}}, nlohmann::json{{"url", "https://*"}}},
                                   {}};
    static const std::vector<const AccessScope*> scopes{&scope};
    return scopes;
}

std::optional<std::string> check_open_url(const std::vector<const AccessScope*>& scopes, const std::string& url) {
    if (scope_admits(scopes, "url", url)) return std::nullopt;
    return "Not allowed to open url " + url;
}

std::optional<std::string> check_open_path(const std::vector<const AccessScope*>& scopes, const std::string& path) {
    struct stat st {};
    // The scope is tested before the disk is touched. stat follows symbolic links, so a link to a
    // folder passes, while a missing path and a regular file get the same refusal.
    if (!path.empty() && scope_admits(scopes, "path", path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::nullopt;
    return "Not allowed to open path " + path;
}

Result<void> open_url_checked(desktop::Opener& opener, const std::string& url) {
    if (auto refused = check_open_url(default_opener_url_scope(), url)) return Err(AppError::shell(*refused));
    return opener.open_url(url);
}

Result<void> open_path_checked(desktop::Opener& opener, const std::filesystem::path& path) {
    static const AccessScope any{{nlohmann::json{{"path", "**/*"}}}, {}};
    if (auto refused = check_open_path({&any}, path.string())) return Err(AppError::shell(*refused));
    return opener.open_path(path);
}

std::unique_ptr<desktop::Opener> make_system_opener() { return std::make_unique<SystemOpener>(); }

}  // namespace shell
