// The plug-ins the program registers: process, fs, dialog, opener, clipboard and the ones
// that are registered by name and offer nothing yet.

#include <filesystem>

#include "shell/opener.hpp"
#include "shell/plugin.hpp"
#include "tandel_logging/log.hpp"

namespace shell {
namespace {

using Json = nlohmann::json;

// Lenient lookup: a missing key or a value of another type gives the fallback, so okButtonLabel
// set to 5 still shows "OK". An empty string counts as given and is kept.
std::string string_arg(const Json& args, std::string_view key, std::string fallback = {}) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Strict counterpart of string_arg. The error names the short operation, so open_url without its
// argument answers "invalid args `url` for command `open_url`: expected a string".
std::expected<std::string, std::string> required_string(const PlatformCall& call, std::string_view key) {
    auto it = call.args.find(key);
    if (it == call.args.end() || !it->is_string())
        return std::unexpected(fmt::format("invalid args `{}` for command `{}`: expected a string", key, call.op));
    return it->get<std::string>();
}

// Success becomes JSON null, which is still an answer; an operation that is not offered is an
// empty optional instead.
PlatformResult from(Result<void> r) {
    if (!r) return std::unexpected(r.error().message());
    return Json(nullptr);
}

// Inherits the base invoke, so each operation comes back as not offered. The view from name()
// points into name_ and is valid only while the plug-in lives.
class NamedPlugin final : public Plugin {
public:
    explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }

private:
    std::string name_;
};

class ProcessPlugin final : public Plugin {
public:
    std::string_view name() const override { return "process"; }
    std::optional<PlatformResult> invoke(desktop::AppHandle& app, const PlatformCall& call) override {
        if (call.op == "exit") {
            const auto it = call.args.find("code");
            // A code of 3 exits with 3; a missing code, "3" or 3.5 exits with 0.
            app.exit(it != call.args.end() && it->is_number_integer() ? it->get<int>() : 0);
            return Json(nullptr);
        }
        if (call.op == "restart") {
            if (auto r = app.restart(); !r) return PlatformResult(std::unexpected(r.error().message()));
            return Json(nullptr);
        }
        return std::nullopt;
    }
};

// Turns page arguments into a MessageDialog or FileDialog, lets the application handle show it,
// and reduces the answer to null, a boolean, a path or a list of paths. A dialog that fails gives
// error text, kept apart from one the user dismissed.
class DialogPlugin final : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }
    std::optional<PlatformResult> invoke(desktop::AppHandle& app, const PlatformCall& call) override {
        const Json& a = call.args;
        if (call.op == "message" || call.op == "ask" || call.op == "confirm") {
            desktop::MessageDialog d;
            d.title = string_arg(a, "title");
            auto message = required_string(call, "message");
            if (!message) return std::unexpected(message.error());
            d.message = *message;
            const std::string kind = string_arg(a, "kind", "info");
            // Unknown kinds fall back to Info.
            d.kind = kind == "error" ? desktop::MessageKind::Error : kind == "warning" ? desktop::MessageKind::Warning : desktop::MessageKind::Info;
            if (call.op == "message") {
                d.buttons = {string_arg(a, "okButtonLabel", "OK")};
            } else if (call.op == "ask") {
                // Order matters: the accepting label has to stay first, because the answer below
                // is true only for button index 0.
                d.buttons = {string_arg(a, "yesButtonLabel", "Yes"), string_arg(a, "noButtonLabel", "No")};
            } else {
                d.buttons = {string_arg(a, "okButtonLabel", "OK"), string_arg(a, "cancelButtonLabel", "Cancel")};
            }
            auto answer = app.message_dialog(d);
            if (!answer) return std::unexpected(answer.error().message());
            if (call.op == "message") return Json(nullptr);
            // Yes is index 0 and gives true, No is index 1 and gives false. An answer without a
            // button index also gives false.
            return Json(answer->has_value() && **answer == 0);
        }
        if (call.op == "open" || call.op == "save") {
            // The page sends the file dialog's settings as one "options" object.
            const auto options = call.args.find("options");
            // Without an options object the settings are read from the arguments themselves. Both
            // branches are const lvalues, so the reference binds without a copy.
            const Json& settings = options != call.args.end() && options->is_object() ? *options : call.args;
            desktop::FileDialog d;
            d.mode = call.op == "open" ? desktop::FileDialog::Mode::Open : desktop::FileDialog::Mode::Save;
            d.title = string_arg(settings, "title");
            d.directory = settings.value("directory", false);
            // Forced to false for save, so a save answers with a single path even if the page asks
            // for multiple.
            d.multiple = d.mode == desktop::FileDialog::Mode::Open && settings.value("multiple", false);
            if (auto p = string_arg(settings, "defaultPath"); !p.empty()) d.default_path = p;
            if (auto filters = settings.find("filters"); filters != settings.end() && filters->is_array())
                for (const auto& f : *filters) {
                    // Malformed filters are skipped instead of failing the call, as are extensions
                    // that are not strings. A filter left with no extensions is still passed on.
                    if (!f.is_object()) continue;
                    desktop::FileFilter filter{f.value("name", std::string()), {}};
                    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
                        for (const auto& e : *ext)
                            if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
                    d.filters.push_back(std::move(filter));
                }
            auto picked = app.file_dialog(d);
            if (!picked) return std::unexpected(picked.error().message());
            // Nothing picked is a normal outcome, answered with null. This test also protects the
            // front() call below.
            if (picked->empty()) return Json(nullptr);
            // The reply's shape follows the request, not the number of picks: one file gives
            // ["/a/x"] with multiple set and "/a/x" without it.
            if (d.multiple) {
                Json out = Json::array();
                for (const auto& p : *picked) out.push_back(p.string());
                return out;
            }
            return Json(picked->front().string());
        }
        return std::nullopt;
    }
};

// Checks against the scopes carried by the call, not the default URL scope that native code uses.
// Each check has to come before the app.opener() call, since the opener made by make_system_opener
// does not check anything.
class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }
    std::optional<PlatformResult> invoke(desktop::AppHandle& app, const PlatformCall& call) override {
        if (call.op == "open_url") {
            auto url = required_string(call, "url");
            if (!url) return std::unexpected(url.error());
            if (auto refused = check_open_url(call.scopes.scopes, *url)) return std::unexpected(*refused);
            return from(app.opener().open_url(*url));
        }
        if (call.op == "open_path") {
            auto path = required_string(call, "path");
            if (!path) return std::unexpected(path.error());
            if (auto refused = check_open_path(call.scopes.scopes, *path)) return std::unexpected(*refused);
            return from(app.opener().open_path(*path));
        }
        if (call.op == "reveal_item_in_dir") {
            std::vector<std::string> paths;
            // An array in "paths" wins over "path", and its items that are not strings are
            // dropped. An empty array reveals nothing and answers null; "path" is required only
            // when "paths" is missing or not an array.
            if (auto p = call.args.find("paths"); p != call.args.end() && p->is_array()) {
                for (const auto& item : *p)
                    if (item.is_string()) paths.push_back(item.get<std::string>());
            } else if (auto one = required_string(call, "path")) {
                paths.push_back(*one);
            } else {
                return std::unexpected(one.error());
            }
            // Check and reveal alternate, and the first failure ends the loop. With "/a" allowed
            // and "/b" refused, "/a" has been revealed by the time the error is returned. There is
            // no folder test here, so files can be revealed too.
            for (const auto& path : paths) {
                if (!scope_admits(call.scopes.scopes, "path", path)) return std::unexpected("Not allowed to open path " + path);
                if (auto r = app.opener().reveal_item_in_dir(path); !r) return std::unexpected(r.error().message());
            }
            return Json(nullptr);
        }
        return std::nullopt;
    }
};

class ClipboardPlugin final : public Plugin {
public:
    // Differs from the factory's name: commands are addressed as
    // "plugin:clipboard-manager|write_text".
    std::string_view name() const override { return "clipboard-manager"; }
    std::optional<PlatformResult> invoke(desktop::AppHandle& app, const PlatformCall& call) override {
        if (call.op == "write_text") {
            auto text = required_string(call, "text");
            if (!text) return std::unexpected(text.error());
            return from(app.clipboard_write_text(*text));
        }
        if (call.op == "write_image") {
            // The PNG file's bytes, as an array of numbers.
            auto image = call.args.find("image");
            if (image == call.args.end() || !image->is_array())
                return std::unexpected(std::string("invalid args `image` for command `write_image`: expected PNG bytes"));
            std::string bytes;
            bytes.reserve(image->size());
            for (const auto& b : *image) {
                // Parsed JSON stores -1 as a signed number, so it fails the first test, as do 1.5
                // and "7"; 256 fails the second. One bad element ends the call before the
                // clipboard is touched.
                if (!b.is_number_unsigned() || b.get<unsigned>() > 255)
                    return std::unexpected(std::string("invalid args `image` for command `write_image`: expected bytes"));
                // The cast keeps the bit pattern, so 200 stays byte 0xC8 even where char is
                // signed.
                bytes.push_back(static_cast<char>(b.get<unsigned>()));
            }
            return from(app.clipboard_write_png(bytes));
        }
        return std::nullopt;
    }
};

}  // namespace

std::string not_supported(std::string_view command) { return fmt::format("Command {} is not supported", command); }

std::unique_ptr<Plugin> make_named_plugin(std::string name) { return std::make_unique<NamedPlugin>(std::move(name)); }
std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }
// Registers the name alone: every fs operation is reported as not offered.
std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<NamedPlugin>("fs"); }
std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }
std::unique_ptr<Plugin> make_clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace shell
