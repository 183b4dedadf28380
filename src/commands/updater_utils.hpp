#pragma once
// Everything around the self-updater: whether self-update is allowed at all (`is_flatpak`),
// where the release manifest comes from (`update_endpoint`), the "updater_status" events the
// updater window shows (`emit_status`), the start-up update check (`check_for_updates`), the
// UI's check with its 60-second cache and its download-and-install command, and the
// installation of a found update (`handle_update`).
//
// Only one installation runs at a time in the process: a second one meanwhile fails at once
// with "Update already in progress". Checks run side by side.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "error/app_error.hpp"
#include "utils/runtime.hpp"
#include "utils/self_updater.hpp"

namespace desktop {
class AppHandle;
}
namespace commands {
struct CommandContext;
}

namespace commands::updater_utils {

// Payload of the event "updater_status". Keys in this order; absent numbers are written as null.
struct UpdaterStatusPayload {
    std::string message;
    std::string status;
    std::optional<std::uint64_t> progress;  // received * 100 / max(total, 1)
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> chunk;     // bytes received so far

    // Without a pair all three numbers are null; with (received, total) all three are filled.
    static UpdaterStatusPayload make(std::string status, std::string message,
                                     std::optional<std::pair<std::uint64_t, std::uint64_t>> received_total = {});
    nlohmann::ordered_json to_json() const;
};

// True when FLATPAK_ID is set to valid UTF-8 (an empty value counts). Logs the outcome.
bool is_flatpak();

// The release manifest's URL: RIVEDOVUZOD_UPDATE_URL when set and not blank, else
// "latest.json" under the endpoint table's "rivedovuzod_launcher_api" (the product server's
// "/mod/api/launcher/latest.json"); trimmed and parsed as an absolute URL. A failure is
// "Failed to parse update URL '<value>': <reason>".
std::expected<std::string, std::string> update_endpoint();

// Sends "updater_status" to every window; a failed send is only logged.
void emit_status(desktop::AppHandle& app, std::string_view status, std::string_view message,
                 std::optional<std::pair<std::uint64_t, std::uint64_t>> received_total = std::nullopt);

// Release facts for the UI: {"version", "date", "body", "download_url"} in that order; the
// download URL is always null.
struct UpdateInfo {
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    std::optional<std::string> download_url;

    bool operator==(const UpdateInfo&) const = default;
    nlohmann::ordered_json to_json() const;
};

// A found update with what installs it.
struct FoundUpdate {
    UpdateInfo info;
    utils::self_updater::Updater updater;
    utils::self_updater::Update update;
};

inline constexpr std::chrono::seconds kCheckLimit{20};
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kCacheLife{60};

// The last completed check of the UI, one per process; a check older than kCacheLife or of the
// other channel is not served. `remember_update_check` replaces it.
void remember_update_check(bool beta, std::optional<UpdateInfo> info);
// The monotonic clock of the cache (tests move it).
void set_cache_clock(utils::Clock& clock);
namespace testing {
void forget_update_check();
}

// A fresh check of the channel: none when up to date. Refreshes the cache on success. Errors
// (Other): "Failed to parse update URL ...", "Failed to set updater endpoints: ...",
// "Failed to build updater: ...", "Update check timed out after 20s", "Update check error: ...".
Result<std::optional<FoundUpdate>> check_update_available_detailed(bool beta,
                                                                   std::chrono::milliseconds limit = kCheckLimit);
// The UI's check: the cached answer of the channel when at most 60 s old, else a fresh check.
Result<std::optional<UpdateInfo>> check_update_available(bool beta);
// Always a fresh check; "No update available" when there is none, else handle_update.
Result<void> download_and_install_update(desktop::AppHandle& app, bool beta);

// The commands: the channel from the configuration's beta flag. The check answers an
// UpdateInfo object or null; the installation does not answer when it restarts the program.
Result<nlohmann::json> check_update_available_command(const nlohmann::json& args);
Result<nlohmann::json> download_and_install_update_command(const nlohmann::json& args,
                                                           const commands::CommandContext& context);

// The executable an installed update replaces: the running program's path as it was at start
// unless set (tests).
std::filesystem::path install_target();
void set_install_target(std::optional<std::filesystem::path> target);

// Downloads the package into a temporary file beside the running executable (one "downloading"
// event per piece; at most utils::self_updater::kMaxPackageBytes), verifies its signature over that
// file, renames it over the executable and restarts the program through the shell. Failures:
// "Updater download error: ..." and "Updater install error: ..." (nothing installed, no file
// left), "Updater restart error: ..." (installed, this process runs on). Comes back with
// success only where the shell's restart returns (tests).
Result<void> handle_update(const utils::self_updater::Updater& updater, const utils::self_updater::Update& update,
                           desktop::AppHandle& app);

// The start-up update check: reports every outcome to the updater window as "updater_status"
// events, shows the window when an update is found and hands the update to handle_update.
// Never fails towards the caller; blocks until the check (at most `check_limit`) and any
// installation attempt are over. `updater_window` is the label of the hidden updater window,
// none when it could not be made.
void check_for_updates(desktop::AppHandle& app, bool check_beta_channel, std::optional<std::string> updater_window,
                       std::chrono::milliseconds check_limit = kCheckLimit);

}  // namespace commands::updater_utils
