#pragma once
// Capture availability, permissions and hotkeys. Capture is not available on this platform: it
// is never supported, and the permission and hotkey commands only read their arguments.

#include <array>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace commands::capture_permissions {

enum class CapturePermission { ScreenRecording, Microphone, InputMonitoring };

// false.
Result<nlohmann::json> capture_supported(const nlohmann::json& args);
// Reads "permission" (one of "screen_recording", "microphone", "input_monitoring"); answers null.
Result<nlohmann::json> capture_open_permission_settings(const nlohmann::json& args);
// Reads the optional "request" permission; answers null.
Result<nlohmann::json> capture_permissions(const nlohmann::json& args);
// null.
Result<nlohmann::json> capture_release_hotkeys(const nlohmann::json& args);

}  // namespace commands::capture_permissions

template <>
struct utils::json_record::EnumNames<commands::capture_permissions::CapturePermission> {
    using P = commands::capture_permissions::CapturePermission;
    static constexpr std::array values = {std::pair{P::ScreenRecording, std::string_view("screen_recording")},
                                          std::pair{P::Microphone, std::string_view("microphone")},
                                          std::pair{P::InputMonitoring, std::string_view("input_monitoring")}};
};
