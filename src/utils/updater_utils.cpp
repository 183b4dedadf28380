/*
 * Finds the release manifest's address, runs one update check against it and turns the outcome
 * into "updater_status" events and log lines. check_for_updates drives the flow: update_endpoint
 * supplies a parsed URL, the builder makes the updater, and the result of its check picks the
 * branch that reports. Events go through emit_status, which builds a payload and sends it as JSON
 * text. A run opens with "checking" and ends with "close", whichever way it leaves, so a listener
 * can take "close" as the end of the run. Nothing is kept between calls.
 */
#include "utils/updater_utils.hpp"

#include <algorithm>
#include <cstdlib>
#include <variant>

#include <curl/curl.h>
#include <fmt/format.h>

#include "shell/app_handle.hpp"
#include "tandel_logging/log.hpp"
#include "utils/string_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace utils::updater_utils {
namespace {

constexpr std::string_view kTarget = "utils::updater_utils";
// The product server's release manifest.
constexpr std::string_view kDefaultUpdateUrl = "https://api.rivedovuzod.com/mod/api/launcher/latest.json";

// Returns a view into the caller's text, so that text must outlive the result. For "  ab " the
// first kept index is 2 and the last 3, giving a length of 3 - 2 + 1 = 2. Blank text gives an
// empty view.
std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// Parses an absolute URL; the parser's message on failure.
std::expected<std::string, std::string> parse_absolute_url(std::string_view text) {
    CURLU* u = curl_url();
    if (!u) return std::unexpected(std::string("out of memory"));
    const std::string copy(text);
    // No default scheme is asked for, so text such as "host/file" without one is refused; the flag
    // only lets through schemes that libcurl itself does not handle.
    const CURLUcode rc = curl_url_set(u, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
    // Starts as a failure and is overwritten on each path, so there is a single exit and the
    // handle is released once.
    std::expected<std::string, std::string> out = std::unexpected(std::string());
    if (rc != CURLUE_OK) {
        out = std::unexpected(std::string(curl_url_strerror(rc)));
    } else {
        // libcurl allocates the text it hands back, so it is copied into the result before
        // curl_free. The result is the URL as put together from its parsed parts and may differ in
        // spelling from the input.
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
            out = std::string(full);
            curl_free(full);
        } else {
            out = std::unexpected(std::string("URL could not be read back"));
        }
    }
    curl_url_cleanup(u);
    return out;
}

}  // namespace

UpdaterStatusPayload UpdaterStatusPayload::make(std::string status, std::string message,
                                                std::optional<std::pair<std::uint64_t, std::uint64_t>> received_total) {
    // The fields are set by name because the struct declares message before status while the
    // parameters come the other way round; both are strings, so a mix-up would compile.
    UpdaterStatusPayload p;
    p.status = std::move(status);
    p.message = std::move(message);
    if (received_total) {
        const auto [received, total] = *received_total;
        // Whole percent, rounded down: 512 of 2048 gives 51200 / 2048 = 25. A total of 0 is
        // divided as 1, which avoids a division by zero but leaves the result uncapped.
        p.progress = received * 100 / std::max<std::uint64_t>(total, 1);
        p.total = total;
        p.chunk = received;
    }
    return p;
}

nlohmann::ordered_json UpdaterStatusPayload::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // A default-constructed JSON value is null, so an absent number keeps its key in the object.
    auto opt = [](const std::optional<std::uint64_t>& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(); };
    j["message"] = message;
    j["status"] = status;
    j["progress"] = opt(progress);
    j["total"] = opt(total);
    j["chunk"] = opt(chunk);
    return j;
}

bool is_flatpak() {
    const char* value = std::getenv("FLATPAK_ID");
    if (value && utils::is_valid_utf8(value)) {
        LOG_INFO(kTarget, "Flatpak environment detected (FLATPAK_ID environment variable is set).");
        return true;
    }
    LOG_TRACE(kTarget, "Not running in Flatpak environment (FLATPAK_ID environment variable not found).");
    return false;
}

std::expected<std::string, std::string> update_endpoint() {
    std::string value(kDefaultUpdateUrl);
    // A value that is blank or not valid UTF-8 leaves the default in place. The UTF-8 test matters
    // because the value can end up in the error text, which later goes out as JSON.
    if (const char* env = std::getenv("RIVEDOVUZOD_UPDATE_URL"); env && utils::is_valid_utf8(env) && !trim(env).empty())
        value = env;
    auto url = parse_absolute_url(trim(value));
    // Quotes the value before trimming, so stray blanks around it stay visible in the message.
    if (!url) return std::unexpected(fmt::format("Failed to parse update URL '{}': {}", value, url.error()));
    return url;
}

void emit_status(shell::AppHandle& app, std::string_view status, std::string_view message,
                 std::optional<std::pair<std::uint64_t, std::uint64_t>> received_total) {
    const auto payload = UpdaterStatusPayload::make(std::string(status), std::string(message), received_total);
    // dump() throws on strings that are not valid UTF-8, so status and message must be valid
    // UTF-8.
    if (auto r = app.emit_all("updater_status", payload.to_json().dump()); !r)
        LOG_ERROR(kTarget, "Failed to emit updater status event: {}", r.error().message());
}

Result<void> handle_update(const self_updater::Update&, shell::AppHandle&) {
    // Downloading and installing a release comes with the installer half of the updater.
    return Err(AppError::other("self-update installation is not implemented yet"));
}

namespace {

// A duration in its short diagnostic form: "20s", "250ms".
std::string short_duration(std::chrono::milliseconds d) {
    // Whole seconds are shortened, anything else stays in milliseconds: 20000 gives "20s", 1500
    // gives "1500ms".
    if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
    return fmt::format("{}ms", d.count());
}

// Keeps an absent value apart from an empty one in the log.
std::string optional_debug(const std::optional<std::string>& v) {
    return v ? fmt::format("Some({})", utils::debug_quoted(*v)) : std::string("None");
}

// Reports a failure before the check ran: the line, then "error" and "close" with its text.
void fail_early(shell::AppHandle& app, const std::string& text) {
    LOG_ERROR(kTarget, "{}", text);
    emit_status(app, "error", text);
    emit_status(app, "close", text);
    LOG_TRACE(kTarget, "Update check process has finished.");
}

}  // namespace

void check_for_updates(shell::AppHandle& app, bool check_beta_channel, std::optional<std::string> updater_window,
                       std::chrono::milliseconds check_limit) {
    const std::string channel = check_beta_channel ? "Beta" : "Stable";
    const std::string current = TDX_APP_VERSION;
    LOG_INFO(kTarget, "Checking for updates (Current: {}). Channel: {}", current, channel);
    emit_status(app, "checking", "Checking for updates...");

    const auto endpoint = update_endpoint();
    if (!endpoint) return fail_early(app, endpoint.error());
    LOG_INFO(kTarget, "Using update endpoint: {}", *endpoint);

    self_updater::UpdaterBuilder builder(current);
    builder.connect_timeout(kConnectTimeout);
    if (auto r = builder.endpoints({*endpoint}); !r)
        return fail_early(app, fmt::format("Failed to set updater endpoints: {}", r.error()));
    auto updater = builder.build();
    if (!updater) return fail_early(app, fmt::format("Failed to build updater: {}", updater.error()));
    LOG_INFO(kTarget, "Updater built successfully. Checking for updates...");

    // Each branch below that does not return must fill both, since the closing event and the last
    // log line use them.
    std::string status;
    std::string message;
    const auto outcome = updater->check(check_limit);
    if (std::holds_alternative<self_updater::TimedOut>(outcome)) {
        LOG_WARN(kTarget, "Update check for {} channel timed out after {}. Continuing without updating.", channel,
                 short_duration(check_limit));
        // A timeout is not reported as "error": it goes straight to "close" with its own text, and
        // start-up carries on.
        emit_status(app, "close", "Update check timed out. Starting without update.");
        LOG_TRACE(kTarget, "Update check process has finished.");
        return;
    }
    if (const auto* error = std::get_if<std::string>(&outcome)) {
        LOG_ERROR(kTarget, "Error during update check for {} channel: {}", channel, *error);
        status = "error";
        message = fmt::format("Update check error: {}", *error);
        emit_status(app, status, message);
    } else if (std::holds_alternative<self_updater::NoUpdate>(outcome)) {
        LOG_INFO(kTarget, "No update available for the {} channel.", channel);
        status = "uptodate";
        message = "Application is up to date.";
        emit_status(app, status, message);
    } else {
        // The earlier tests have ruled out the timeout, the error text and "no update". Another
        // alternative added to the outcome would land here and make std::get throw.
        const auto& update = std::get<self_updater::Update>(outcome);
        LOG_INFO(kTarget, "Update available: Version {}, Released: {}, Body:\n{}", update.version,
                 optional_debug(update.date), update.body.value_or(""));
        // The window is shown before "pending" is sent. A missing label or a failed show is only
        // logged, and the update is still handed on.
        if (updater_window) {
            LOG_INFO(kTarget, "Update found. Showing updater window...");
            if (auto r = app.show(*updater_window); !r)
                LOG_ERROR(kTarget, "Failed to show updater window: {}", r.error().message());
        } else {
            LOG_WARN(kTarget, "Update found, but no updater window handle available to show.");
        }
        emit_status(app, "pending", fmt::format("Update {} found!", update.version));
        if (auto r = handle_update(update, app); r) {
            status = "finished";
            message = "Update successful.";
        } else {
            status = "error";
            message = fmt::format("Update download/install failed: {}", r.error().message());
            // The failure text is sent twice, here as "error" and then below as "close", the same
            // pair that fail_early sends.
            emit_status(app, status, message);
        }
    }
    emit_status(app, "close", message);
    LOG_TRACE(kTarget, "Update check process fully completed (Status: {}). Final Message: {}", status, message);
    LOG_TRACE(kTarget, "Update check process has finished.");
}

}  // namespace utils::updater_utils
