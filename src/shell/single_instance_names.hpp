#pragma once
// The session-bus names of the single-instance hand-over, shared by the window shell's plug-in
// and the small front program that hands a start over without loading the window toolkit.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace shell {

// The identifier with "." and "-" as "_".
inline std::string single_instance_bus_safe(std::string_view identifier) {
    std::string out(identifier);
    for (char& c : out)
        if (c == '.' || c == '-') c = '_';
    return out;
}
// The bus name and object path for an identifier.
inline std::string single_instance_bus_name(std::string_view identifier) {
    return fmt::format("org.{}.SingleInstance", single_instance_bus_safe(identifier));
}
inline std::string single_instance_object_path(std::string_view identifier) {
    return fmt::format("/org/{}/SingleInstance", single_instance_bus_safe(identifier));
}
// The method a second start calls with its arguments and working folder.
inline constexpr std::string_view kSingleInstanceMethod = "ExecuteCallback";
// How long a second start waits for the running launcher to take the call, in milliseconds.
inline constexpr int kSingleInstanceCallTimeoutMs = 10'000;

// What a second start says on standard error when the running launcher did not take its start
// (the call failed or got no answer); it then ends with exit code 1.
inline std::string hand_over_failed_text(std::string_view reason) {
    return fmt::format("Could not hand the start over to the running launcher: {}", reason);
}

}  // namespace shell
