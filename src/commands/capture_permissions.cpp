/*
 * Answers the capture queries with fixed values; arguments are parsed only so that a malformed one
 * is an error.
 */
#include "commands/capture_permissions.hpp"

#include "commands/command_args.hpp"
#include "error/try.hpp"

namespace commands::capture_permissions {

Result<nlohmann::json> capture_supported(const nlohmann::json&) { return nlohmann::json(false); }

Result<nlohmann::json> capture_open_permission_settings(const nlohmann::json& args) {
    (void)TRY(args::required<CapturePermission>(args, "permission"));
    return nlohmann::json(nullptr);
}

// A missing request is accepted, but a present one must name a known permission.
Result<nlohmann::json> capture_permissions(const nlohmann::json& args) {
    (void)TRY(args::optional<CapturePermission>(args, "request"));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> capture_release_hotkeys(const nlohmann::json&) { return nlohmann::json(nullptr); }

}  // namespace commands::capture_permissions
