#pragma once
// The capture engine runtime: where an engine executable lies, the runtime state the capture
// status reports, and the engine step of applying the clip settings. This build has no pinned
// runtime to download: an engine is only found beside the executable (or in "../../binaries"
// from there, for development), and the engine step fails on this platform.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace utils::capture_runtime {

namespace fs = std::filesystem;

inline constexpr std::string_view kEngineName = "tandel-capture.exe";
inline constexpr std::string_view kEngineTargetName = "tandel-capture-x86_64-pc-windows-msvc.exe";
inline constexpr std::string_view kUnsupported = "Clips are supported on Windows and macOS only";

struct Ready {};
struct Missing {};
struct Downloading {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};
struct Failed {
    std::string message;
};
using RuntimeState = std::variant<Ready, Missing, Downloading, Failed>;

// {"state": "ready" | "missing" | "downloading" (+ "downloaded", "total") | "failed" (+ "message")}.
jr::Json to_json(const RuntimeState& state);

// The process's runtime state (STATE): Missing at first.
class RuntimeCell {
public:
    RuntimeState get() const;
    void set(RuntimeState state);

private:
    mutable std::shared_mutex mutex_;
    RuntimeState state_ = Missing{};
};

// "capture" in the launcher root.
fs::path capture_base_dir(const fs::path& root);
// The first 16 characters of the runtime's SHA-256 text, or the whole text when shorter.
std::string short_name(std::string_view sha256);
fs::path runtime_dir(const fs::path& root, std::string_view sha256);
// The engine executable directly inside the folder (either name), when a regular file.
std::optional<fs::path> engine_in(const fs::path& folder);
// The folder of the running executable; none when it cannot be determined.
std::optional<fs::path> executable_dir();
// Without a pin: the engine beside the executable, else in "../../binaries" from there.
// `exe_dir` stands for the executable's folder (tests); none when it is unknown.
std::optional<fs::path> installed_engine(const std::optional<fs::path>& exe_dir = executable_dir());
// Whether this platform has a capture engine at all: Other "Clips are supported on Windows and
// macOS only" here. Every job that needs the engine (trims, exports, previews) asks first.
Result<void> engine_supported();
namespace testing {
// Test seam: the job commands' tests act as on a platform with an engine.
void act_as_engine_platform(bool engine);
}  // namespace testing
// The engine step of applying the clip settings: the refusal of engine_supported on this
// platform, before anything else happens.
Result<fs::path> ensure_engine();

}  // namespace utils::capture_runtime
