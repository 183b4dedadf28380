#pragma once
// The Java commands of the UI: list the machine's runtimes, describe or validate a path the
// user picked, choose a runtime for a game version, and forget the cached list.
// Each takes the call's JSON arguments and answers JSON.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "utils/java_detector.hpp"

namespace commands {

// No arguments; the runtimes, best first (the cached list when there is one).
Result<nlohmann::json> detect_java_installations_command(const nlohmann::json& args);
// {"path"}; the runtime at the path (a folder means its bin/java), or the probe's error.
Result<nlohmann::json> get_java_info_command(const nlohmann::json& args);
// {"minecraftVersion"}; the best runtime for the version, or null.
Result<nlohmann::json> find_best_java_for_minecraft_command(const nlohmann::json& args);
// No arguments; null.
Result<nlohmann::json> invalidate_java_cache_command(const nlohmann::json& args);
// {"path"}; true when the path exists and probes as a runtime, false otherwise (never an error).
Result<nlohmann::json> validate_java_path_command(const nlohmann::json& args);

// The listing and the choice over given search places and probe limit (tests).
Result<nlohmann::json> detect_java_installations_with(const utils::java_detector::JavaSearchOptions& options);
Result<nlohmann::json> find_best_java_for_minecraft_with(const nlohmann::json& args,
                                                         const utils::java_detector::JavaSearchOptions& options);
// The path commands with a given probe limit (tests).
Result<nlohmann::json> get_java_info_with(const nlohmann::json& args, std::chrono::milliseconds limit);
Result<nlohmann::json> validate_java_path_with(const nlohmann::json& args, std::chrono::milliseconds limit);

}  // namespace commands
