/*
 * Runs the self-update from finding the manifest's address to restarting into the new version, and
 * tells the updater window about it through "updater_status" events. Two paths lead in: the
 * start-up check, which reports its outcomes as events and ends by sending "close", and the UI's
 * commands, which hand errors back as results. Both build an updater for the same endpoint, ask it
 * for an update and pass a found one to one shared install routine behind a process-wide flag. The
 * UI's path also keeps its last completed check for a short time under a mutex; the start-up check
 * neither reads nor fills that entry.
 */
#include "commands/updater_utils.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdlib>
#include <variant>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "commands/command_args.hpp"
#include "desktop/app_handle.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::updater_utils {
namespace {

constexpr std::string_view kTarget = "utils::updater_utils";
// The product server's release manifest, under the launcher API of the endpoint table.
std::string default_update_url() { return utils::Endpoints::get("rivedovuzod_launcher_api") + "/latest.json"; }

// Cuts blanks from both ends and returns a view into the caller's text, so that text must outlive
// the result. For "  x " first is 2 and the last non-blank is also 2, which gives the length 2 - 2
// + 1 = 1. All-blank or empty input gives an empty view, which update_endpoint uses as its test
// for "not set".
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
    // libcurl wants a null-terminated string, which a string_view does not promise.
    const std::string copy(text);
    // The flag lets a scheme pass that this libcurl cannot transfer, so only the syntax is judged
    // here. No default scheme is asked for, so "example.com/latest.json" is refused for lacking
    // one.
    const CURLUcode rc = curl_url_set(u, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
    // Starts as an empty error, and every branch below replaces it; the single exit lets the
    // handle be freed once for success and failure alike.
    std::expected<std::string, std::string> out = std::unexpected(std::string());
    if (rc != CURLUE_OK) {
        out = std::unexpected(std::string(curl_url_strerror(rc)));
    } else {
        char* full = nullptr;
        // The result is the URL as libcurl writes it back, not the input text. The buffer belongs
        // to the caller, so it is copied first and then released with curl_free.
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

// The pair is taken whole or not at all, so a payload made here has all three numbers or none. A
// caller that knows only the received bytes sets chunk itself afterwards, as handle_update does.
UpdaterStatusPayload UpdaterStatusPayload::make(std::string status, std::string message,
                                                std::optional<std::pair<std::uint64_t, std::uint64_t>> received_total) {
    UpdaterStatusPayload p;
    p.status = std::move(status);
    p.message = std::move(message);
    if (received_total) {
        const auto [received, total] = *received_total;
        // Integer division rounds down: 50 of 200 bytes gives 25, 1 of 3 gives 33. The divisor is
        // at least 1, so a reported total of 0 does not divide by zero. The value is not capped,
        // so it passes 100 if more bytes arrive than were announced.
        p.progress = received * 100 / std::max<std::uint64_t>(total, 1);
        p.total = total;
        p.chunk = received;
    }
    return p;
}

nlohmann::ordered_json UpdaterStatusPayload::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // A missing number becomes JSON null instead of a dropped key, so the page finds the same five
    // keys in every event.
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
    std::string value = default_update_url();
    // The variable wins only if it is valid UTF-8 and holds something besides blanks; otherwise
    // the default address stays. The blanks themselves are kept in value and trimmed again for the
    // parser, so an error message quotes the setting exactly as it was given.
    if (const char* env = std::getenv("RIVEDOVUZOD_UPDATE_URL"); env && utils::is_valid_utf8(env) && !trim(env).empty())
        value = env;
    auto url = parse_absolute_url(trim(value));
    if (!url) return std::unexpected(fmt::format("Failed to parse update URL '{}': {}", value, url.error()));
    return url;
}

void emit_status(desktop::AppHandle& app, std::string_view status, std::string_view message,
                 std::optional<std::pair<std::uint64_t, std::uint64_t>> received_total) {
    const auto payload = UpdaterStatusPayload::make(std::string(status), std::string(message), received_total);
    if (auto r = app.emit_all("updater_status", payload.to_json().dump()); !r)
        LOG_ERROR(kTarget, "Failed to emit updater status event: {}", r.error().message());
}


namespace {

// Guards g_last_update_check. It is held only to read or replace the entry, not during a network
// check.
std::mutex g_cache_mutex;
// One completed answer with the channel it was asked for. An empty info is an answer too, "up to
// date", and differs from having no entry at all.
struct CachedUpdateCheck {
    std::optional<UpdateInfo> info;
    std::chrono::steady_clock::time_point stored_at;
    bool beta = false;
};
std::optional<CachedUpdateCheck> g_last_update_check;
// Null means the real clock. The pointer does not own the clock, so one that is set must stay
// alive as long as the cache may ask it for the time.
std::atomic<utils::Clock*> g_cache_clock{nullptr};
utils::Clock& cache_clock() {
    auto* c = g_cache_clock.load();
    return c ? *c : utils::real_clock();
}

std::mutex g_target_mutex;
std::optional<std::filesystem::path> g_install_target;

// One installation at a time per process.
std::atomic<bool> g_installing{false};

// Runs the installation if no other one holds the flag, and otherwise fails at once without
// waiting. Both the start-up check and the UI's command go through here, so they cannot replace
// the executable at the same time.
template <class F>
Result<void> install_exclusively(F&& install) {
    // The exchange tests and sets in one step, so of two threads arriving together only one sees
    // false. The loser returns before the guard below exists; otherwise its exit would clear the
    // winner's flag.
    if (g_installing.exchange(true)) return Err(AppError::other("Update already in progress"));
    // Clears the flag on every way out, including an exception, so a failed installation can be
    // tried again.
    struct Release {
        ~Release() { g_installing.store(false); }
    } release;
    return install();
}

std::string channel_name(bool beta) { return beta ? "Beta" : "Stable"; }

// The updater of the manifest endpoint, or the failure's text.
std::expected<utils::self_updater::Updater, std::string> build_updater(const std::string& endpoint) {
    utils::self_updater::UpdaterBuilder builder(TDX_APP_VERSION);
    // Bounds the connecting phase on its own; the limit for the check as a whole is passed to
    // check() by the callers.
    builder.connect_timeout(kConnectTimeout);
    if (auto r = builder.endpoints({endpoint}); !r) return std::unexpected(fmt::format("Failed to set updater endpoints: {}", r.error()));
    auto updater = builder.build();
    if (!updater) return std::unexpected(fmt::format("Failed to build updater: {}", updater.error()));
    return updater;
}

// A duration in its short diagnostic form: "20s", "250ms".
std::string short_limit(std::chrono::milliseconds d) {
    // Whole seconds are shortened and anything else stays in milliseconds: 20000 gives "20s", 1500
    // gives "1500ms".
    if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
    return fmt::format("{}ms", d.count());
}

std::string optional_text_debug(const std::optional<std::string>& v) {
    return v ? fmt::format("Some({})", base::debug_quoted(*v)) : std::string("None");
}

}  // namespace

nlohmann::ordered_json UpdateInfo::to_json() const {
    auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(); };
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["version"] = version;
    j["date"] = opt(date);
    j["body"] = opt(body);
    j["download_url"] = opt(download_url);
    return j;
}

// Stamps the entry with the cache's own clock, the one its age is later measured with. The
// monotonic time keeps a change of the system's date from making an entry look older or newer.
void remember_update_check(bool beta, std::optional<UpdateInfo> info) {
    std::lock_guard lock(g_cache_mutex);
    g_last_update_check = CachedUpdateCheck{std::move(info), cache_clock().monotonic(), beta};
}

void set_cache_clock(utils::Clock& clock) { g_cache_clock.store(&clock); }

namespace testing {
void forget_update_check() {
    std::lock_guard lock(g_cache_mutex);
    g_last_update_check.reset();
}
}  // namespace testing

// Asks the network each time and never reads the cache. Both good answers, an update and "up to
// date", are remembered; the error exits leave the earlier entry untouched, so a failure is not
// served later as an answer.
Result<std::optional<FoundUpdate>> check_update_available_detailed(bool beta, std::chrono::milliseconds limit) {
    const std::string current = TDX_APP_VERSION;
    const std::string channel = channel_name(beta);
    LOG_TRACE(kTarget, "Checking for available updates (detailed) (Current: {}). Channel: {}", current, channel);
    const auto endpoint = update_endpoint();
    if (!endpoint) return Err(AppError::other(endpoint.error()));
    LOG_TRACE(kTarget, "Using update endpoint: {}", *endpoint);
    auto updater = build_updater(*endpoint);
    if (!updater) return Err(AppError::other(updater.error()));
    LOG_TRACE(kTarget, "Updater built successfully. Checking for updates...");

    auto outcome = updater->check(limit);
    if (std::holds_alternative<utils::self_updater::TimedOut>(outcome))
        return Err(AppError::other(fmt::format("Update check timed out after {}", short_limit(limit))));
    if (const auto* error = std::get_if<std::string>(&outcome)) {
        LOG_ERROR(kTarget, "Error during update check for {} channel: {}", channel, *error);
        return Err(AppError::other(fmt::format("Update check error: {}", *error)));
    }
    if (std::holds_alternative<utils::self_updater::NoUpdate>(outcome)) {
        LOG_INFO(kTarget, "Update check: up to date ({}, {} channel)", current, channel);
        remember_update_check(beta, std::nullopt);
        return std::optional<FoundUpdate>();
    }
    // Timeout, error text and "no update" have returned above, so the found update is what is left
    // in the variant. The reference points into outcome, which must stay alive until the move
    // below.
    auto& update = std::get<utils::self_updater::Update>(outcome);
    UpdateInfo info{update.version, update.date, update.body, std::nullopt};
    LOG_INFO(kTarget, "Update check: {} available (current {}, {} channel, released {})", update.version, current, channel,
             optional_text_debug(update.date));
    // The cache gets a copy, because info is moved into the result on the next line. The updater
    // travels with the update since handle_update downloads through it.
    remember_update_check(beta, info);
    return std::optional<FoundUpdate>(FoundUpdate{std::move(info), std::move(*updater), std::move(update)});
}

Result<std::optional<UpdateInfo>> check_update_available(bool beta) {
    {
        // The lock ends with this block, before the network check. Two callers that both miss
        // therefore each run their own check, and the later one to finish sets the entry.
        std::lock_guard lock(g_cache_mutex);
        // The channel must match, as a stable answer says nothing about beta. An entry exactly
        // kCacheLife old still counts. The returned info may be empty, meaning "up to date" from
        // the cache.
        if (g_last_update_check && g_last_update_check->beta == beta &&
            cache_clock().monotonic() - g_last_update_check->stored_at <= kCacheLife) {
            LOG_DEBUG(kTarget, "Update check: serving cached result");
            return g_last_update_check->info;
        }
    }
    auto found = TRY(check_update_available_detailed(beta));
    if (!found) return std::optional<UpdateInfo>();
    return std::optional<UpdateInfo>(std::move(found->info));
}

Result<void> download_and_install_update(desktop::AppHandle& app, bool beta) {
    // The fresh check runs inside the exclusive section too, so a second request is turned away
    // before it reaches the network.
    return install_exclusively([&]() -> Result<void> {
        LOG_INFO(kTarget, "Starting manual update download and installation process...");
        auto found = TRY(check_update_available_detailed(beta));
        if (!found) {
            LOG_INFO(kTarget, "No update available to download");
            return Err(AppError::other("No update available"));
        }
        LOG_INFO(kTarget, "Update available: {}. Proceeding with download...", found->info.version);
        return handle_update(found->updater, found->update, app);
    });
}

namespace {
bool beta_channel_from_config() {
    const auto state = state::State::get();
    const bool beta = state->config_manager->get_config().check_beta_channel;
    LOG_DEBUG(kTarget, "Using beta channel setting from config: {}", beta);
    return beta;
}
}  // namespace

Result<nlohmann::json> check_update_available_command(const nlohmann::json&) {
    LOG_DEBUG(kTarget, "Executing check_update_available_command");
    auto info = TRY(check_update_available(beta_channel_from_config()));
    if (!info) return nlohmann::json(nullptr);
    return commands::ordered_answer(info->to_json());
}

Result<nlohmann::json> download_and_install_update_command(const nlohmann::json&, const commands::CommandContext& context) {
    LOG_DEBUG(kTarget, "Executing download_and_install_update_command");
    // Tested before anything else, since the installation reports its progress and restarts
    // through the shell and the pointer is dereferenced below.
    if (!context.app) return Err(AppError::shell("no window shell to report the update to"));
    const bool beta = beta_channel_from_config();
    TRY(download_and_install_update(*context.app, beta));
    return nlohmann::json(nullptr);
}

std::filesystem::path install_target() {
    {
        // The lock covers only the override; the running program's path is looked up after its
        // release.
        std::lock_guard lock(g_target_mutex);
        if (g_install_target) return *g_install_target;
    }
    return utils::self_updater::running_executable();
}

void set_install_target(std::optional<std::filesystem::path> target) {
    std::lock_guard lock(g_target_mutex);
    g_install_target = std::move(target);
}

// Takes a found update through download, installation and restart, stopping at the first failure
// with an error. It sends no "error" event itself: the start-up check turns the result into one,
// while the UI's command returns it to the page. Callers go through install_exclusively, as this
// function takes no lock of its own.
Result<void> handle_update(const utils::self_updater::Updater& updater, const utils::self_updater::Update& update,
                           desktop::AppHandle& app) {
    LOG_INFO(kTarget, "Attempting to automatically download and install update...");
    emit_status(app, "pending", "Update found, preparing download...");
    LOG_INFO(kTarget, "Starting update download...");
    std::uint64_t received = 0;
    // Called with the size of each piece, not a running sum, so the sum is kept in received:
    // pieces of 1000 and 500 bytes are reported as 1000 and then 1500.
    auto on_piece = [&](std::size_t piece, std::optional<std::uint64_t> total) {
        received += piece;
        if (total) {
            const std::string message = fmt::format("Downloading update: {} / {} bytes", received, *total);
            LOG_INFO(kTarget, "{}", message);
            emit_status(app, "downloading", message, std::pair{received, *total});
            return;
        }
        const std::string message = fmt::format("Downloading update: {} bytes", received);
        LOG_INFO(kTarget, "{}", message);
        // Without an announced total no percentage can be formed, so progress and total stay null
        // and only chunk is filled.
        auto payload = UpdaterStatusPayload::make("downloading", message);
        payload.chunk = received;
        if (auto r = app.emit_all("updater_status", payload.to_json().dump()); !r)
            LOG_ERROR(kTarget, "Failed to emit updater status event (no total): {}", r.error().message());
    };
    auto on_finish = [] { LOG_INFO(kTarget, "Download complete. Preparing installation..."); };
    // Read once and used for both steps, so a target changed meanwhile cannot send the download
    // and the installation to different places. An empty path ends the update before any download.
    const auto target = install_target();
    if (target.empty()) {
        LOG_ERROR(kTarget, "Update download failed: the running executable's path is unknown");
        return Err(AppError::other("Updater download error: the running executable's path is unknown"));
    }
    auto package = updater.download(update, target, on_piece, on_finish);
    if (!package) {
        LOG_ERROR(kTarget, "Update download failed: {}", package.error());
        return Err(AppError::other(fmt::format("Updater download error: {}", package.error())));
    }
    LOG_INFO(kTarget, "Update download finished successfully ({} bytes).", package->size());
    LOG_INFO(kTarget, "Starting update installation...");
    // Installing consumes the package, which is why its size is logged before this line.
    if (auto installed = std::move(*package).install(target); !installed) {
        LOG_ERROR(kTarget, "Update installation failed: {}", installed.error());
        return Err(AppError::other(fmt::format("Updater install error: {}", installed.error())));
    }
    // Both events go out before the restart, because a restart that works normally does not come
    // back to send them.
    emit_status(app, "installing", "Installation complete.");
    emit_status(app, "finished", "Update installed successfully!");
    LOG_INFO(kTarget, "Attempting to restart the application (non-Windows)...");
    if (auto restarted = app.restart(); !restarted) {
        // The new version is in place; this process runs on until it is told to end.
        LOG_ERROR(kTarget, "Failed to restart after the update: {}", restarted.error().message());
        return Err(AppError::other(fmt::format("Updater restart error: {}", restarted.error().message())));
    }
    return {};
}

namespace {

// Reports a failure before the check ran: the line, then "error" and "close" with its text.
void fail_early(desktop::AppHandle& app, const std::string& text) {
    LOG_ERROR(kTarget, "{}", text);
    emit_status(app, "error", text);
    emit_status(app, "close", text);
    LOG_TRACE(kTarget, "Update check process has finished.");
}

}  // namespace

void check_for_updates(desktop::AppHandle& app, bool check_beta_channel, std::optional<std::string> updater_window,
                       std::chrono::milliseconds check_limit) {
    const std::string channel = check_beta_channel ? "Beta" : "Stable";
    const std::string current = TDX_APP_VERSION;
    LOG_INFO(kTarget, "Checking for updates (Current: {}). Channel: {}", current, channel);
    emit_status(app, "checking", "Checking for updates...");

    const auto endpoint = update_endpoint();
    if (!endpoint) return fail_early(app, endpoint.error());
    LOG_INFO(kTarget, "Using update endpoint: {}", *endpoint);

    auto updater = build_updater(*endpoint);
    if (!updater) return fail_early(app, updater.error());
    LOG_INFO(kTarget, "Updater built successfully. Checking for updates...");

    std::string status;
    std::string message;
    const auto outcome = updater->check(check_limit);
    // A timeout counts as "go on without updating", so it sends only "close" and no "error".
    if (std::holds_alternative<utils::self_updater::TimedOut>(outcome)) {
        LOG_WARN(kTarget, "Update check for {} channel timed out after {}. Continuing without updating.", channel,
                 short_limit(check_limit));
        emit_status(app, "close", "Update check timed out. Starting without update.");
        LOG_TRACE(kTarget, "Update check process has finished.");
        return;
    }
    if (const auto* error = std::get_if<std::string>(&outcome)) {
        LOG_ERROR(kTarget, "Error during update check for {} channel: {}", channel, *error);
        status = "error";
        message = fmt::format("Update check error: {}", *error);
        emit_status(app, status, message);
    } else if (std::holds_alternative<utils::self_updater::NoUpdate>(outcome)) {
        LOG_INFO(kTarget, "No update available for the {} channel.", channel);
        status = "uptodate";
        message = "Application is up to date.";
        emit_status(app, status, message);
    } else {
        const auto& update = std::get<utils::self_updater::Update>(outcome);
        LOG_INFO(kTarget, "Update available: Version {}, Released: {}, Body:\n{}", update.version,
                 optional_text_debug(update.date), update.body.value_or(""));
        // A missing window does not stop the update: without a label, or when showing fails, the
        // installation still goes ahead.
        if (updater_window) {
            LOG_INFO(kTarget, "Update found. Showing updater window...");
            if (auto r = app.show(*updater_window); !r)
                LOG_ERROR(kTarget, "Failed to show updater window: {}", r.error().message());
        } else {
            LOG_WARN(kTarget, "Update found, but no updater window handle available to show.");
        }
        emit_status(app, "pending", fmt::format("Update {} found!", update.version));
        // The result covers both a busy installer and a failure in handle_update. Success sends no
        // further status event here, since handle_update has already sent "finished"; only the
        // text for the closing event is set.
        if (auto r = install_exclusively([&] { return handle_update(*updater, update, app); }); r) {
            status = "finished";
            message = "Update successful.";
        } else {
            status = "error";
            message = fmt::format("Update download/install failed: {}", r.error().message());
            emit_status(app, status, message);
        }
    }
    // Sent for every outcome that gets this far, carrying the outcome's own text, so the window
    // learns that the check is over even after an error.
    emit_status(app, "close", message);
    LOG_TRACE(kTarget, "Update check process fully completed (Status: {}). Final Message: {}", status, message);
    LOG_TRACE(kTarget, "Update check process has finished.");
}

}  // namespace commands::updater_utils
