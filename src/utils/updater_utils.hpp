#pragma once
// Everything around the self-updater: whether self-update is allowed at all (`is_flatpak`),
// where the release manifest comes from (`update_endpoint`), the "updater_status" events the
// updater window shows (`emit_status`), the start-up update check (`check_for_updates`) and
// the installation of a found update (`handle_update`).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "utils/self_updater.hpp"

namespace shell {
class AppHandle;
}

namespace utils::updater_utils {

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

// The release manifest's URL: RIVEDOVUZOD_UPDATE_URL when set and not blank, else the product
// server's "/mod/api/launcher/latest.json"; trimmed and parsed as an absolute URL. A failure is
// "Failed to parse update URL '<value>': <reason>".
std::expected<std::string, std::string> update_endpoint();

// Sends "updater_status" to every window; a failed send is only logged.
void emit_status(shell::AppHandle& app, std::string_view status, std::string_view message,
                 std::optional<std::pair<std::uint64_t, std::uint64_t>> received_total = std::nullopt);

// Downloads, verifies and installs the update, then restarts the program. Comes back only
// with the failure (or with success where it does not restart).
Result<void> handle_update(const self_updater::Update& update, shell::AppHandle& app);

// The start-up update check: reports every outcome to the updater window as "updater_status"
// events, shows the window when an update is found and hands the update to handle_update.
// Never fails towards the caller; blocks until the check (at most `check_limit`) and any
// installation attempt are over. `updater_window` is the label of the hidden updater window,
// none when it could not be made.
inline constexpr std::chrono::seconds kCheckLimit{20};
inline constexpr std::chrono::seconds kConnectTimeout{10};
void check_for_updates(shell::AppHandle& app, bool check_beta_channel, std::optional<std::string> updater_window,
                       std::chrono::milliseconds check_limit = kCheckLimit);

}  // namespace utils::updater_utils
