/*
 * Turns JSON calls from the UI into calls of the Java detector and its records back into JSON. The
 * commands that search or probe come in pairs: a `_with` function does the work with given search
 * options or time limit, and the `_command` one calls it with the system options or `kProbeLimit`.
 * A missing argument or a detector failure goes back as the call's error through `TRY`, except in
 * path validation, where a failed probe is itself the answer.
 */
#include "commands/java_command.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "commands/command_args.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"

namespace commands {

namespace jd = utils::java_detector;

namespace {

constexpr std::string_view kTarget = "commands::java_command";

// The record with its keys in field order.
template <class T>
Result<nlohmann::json> answer(const T& value) {
    // A record that cannot be serialised ends the call here with that error, so callers can return
    // this result directly.
    return ordered_answer(TRY(jr::try_to_value(value)));
}

}  // namespace

Result<nlohmann::json> detect_java_installations_with(const jd::JavaSearchOptions& options) {
    LOG_INFO(kTarget, "Command: Detecting Java installations");
    const auto list = TRY(jd::detect_java_installations(options));
    return answer(list);
}

Result<nlohmann::json> detect_java_installations_command(const nlohmann::json&) {
    return detect_java_installations_with(jd::JavaSearchOptions::system());
}

Result<nlohmann::json> get_java_info_with(const nlohmann::json& args, std::chrono::milliseconds limit) {
    const std::string path = TRY(args::required<std::string>(args, "path"));
    LOG_INFO(kTarget, "Command: Getting Java info for path: {}", path);
    const auto info = TRY(jd::get_java_info(std::filesystem::path(path), limit));
    return answer(info);
}

Result<nlohmann::json> get_java_info_command(const nlohmann::json& args) {
    return get_java_info_with(args, jd::kProbeLimit);
}

Result<nlohmann::json> find_best_java_for_minecraft_with(const nlohmann::json& args,
                                                         const jd::JavaSearchOptions& options) {
    const std::string version = TRY(args::required<std::string>(args, "minecraftVersion"));
    LOG_INFO(kTarget, "Command: Finding best Java for Minecraft version: {}", version);
    const auto best = TRY(jd::find_best_java_for_minecraft(version, options));
    return answer(best);
}

Result<nlohmann::json> find_best_java_for_minecraft_command(const nlohmann::json& args) {
    return find_best_java_for_minecraft_with(args, jd::JavaSearchOptions::system());
}

// Drops the detector's cached list, so the next detection has to look at the machine again.
Result<nlohmann::json> invalidate_java_cache_command(const nlohmann::json&) {
    LOG_INFO(kTarget, "Command: Invalidating Java cache");
    jd::invalidate_java_cache();
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> validate_java_path_with(const nlohmann::json& args, std::chrono::milliseconds limit) {
    const std::string path = TRY(args::required<std::string>(args, "path"));
    LOG_INFO(kTarget, "Command: Validating Java path: {}", path);
    std::error_code ec;
    // The empty path is refused first. The `error_code` overload of `exists` reports a failed
    // lookup, such as an unreadable parent folder, as false instead of throwing.
    if (path.empty() || !std::filesystem::exists(std::filesystem::path(path), ec)) {
        LOG_INFO(kTarget, "Java path does not exist: {}", path);
        return nlohmann::json(false);
    }
    // Deliberately without `TRY`: a file that exists but does not probe as Java must answer false
    // with the reason logged. Only a missing `path` argument makes this command fail.
    auto info = jd::get_java_info(std::filesystem::path(path), limit);
    if (!info) {
        LOG_INFO(kTarget, "Java path is invalid: {} (Error: {})", path, info.error().message());
        return nlohmann::json(false);
    }
    LOG_INFO(kTarget, "Java path is valid: {}", path);
    return nlohmann::json(true);
}

Result<nlohmann::json> validate_java_path_command(const nlohmann::json& args) {
    return validate_java_path_with(args, jd::kProbeLimit);
}

}  // namespace commands
