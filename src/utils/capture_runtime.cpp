/*
 * Finds a capture engine executable on disk, and keeps the runtime state behind a reader-writer
 * lock and renders it as JSON. The search starts at the running executable's folder, where
 * engine_in tries both names, and then moves to a binaries folder two levels up. engine_supported
 * reads a process-wide flag that starts false; ensure_engine asks it first and ends in an error
 * either way.
 */
#include "utils/capture_runtime.hpp"

#include <atomic>
#include <mutex>
#include <system_error>

namespace utils::capture_runtime {

jr::Json to_json(const RuntimeState& state) {
    jr::Json out = jr::Json::object();
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Ready>) {
                out["state"] = "ready";
            } else if constexpr (std::is_same_v<S, Missing>) {
                out["state"] = "missing";
            } else if constexpr (std::is_same_v<S, Downloading>) {
                out["state"] = "downloading";
                out["downloaded"] = s.downloaded;
                // An unknown total is written as null rather than left out, so the key is present
                // in every downloading record.
                out["total"] = s.total ? jr::Json(*s.total) : jr::Json(nullptr);
            } else {
                // Failed is what remains here; a new alternative without a `message` member would
                // not compile in this branch.
                out["state"] = "failed";
                out["message"] = s.message;
            }
        },
        state);
    return out;
}

RuntimeState RuntimeCell::get() const {
    // Readers share the lock and leave with a copy, so no caller holds a reference that a later
    // set could change.
    std::shared_lock lock(mutex_);
    return state_;
}

void RuntimeCell::set(RuntimeState state) {
    std::unique_lock lock(mutex_);
    state_ = std::move(state);
}

fs::path capture_base_dir(const fs::path& root) { return root / "capture"; }

std::string short_name(std::string_view sha256) { return std::string(sha256.substr(0, 16)); }

fs::path runtime_dir(const fs::path& root, std::string_view sha256) { return capture_base_dir(root) / short_name(sha256); }

std::optional<fs::path> engine_in(const fs::path& folder) {
    // The short name wins when both files exist. The error_code overload turns a failed lookup
    // into "not here" instead of an exception.
    for (std::string_view name : {kEngineName, kEngineTargetName}) {
        std::error_code ec;
        const fs::path candidate = folder / name;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

std::optional<fs::path> installed_engine(const std::optional<fs::path>& exe_dir) {
    if (!exe_dir) return std::nullopt;
    if (auto engine = engine_in(*exe_dir)) return engine;
    // From /app/build/bin this looks in /app/build/bin/../../binaries, that is /app/binaries; the
    // ".." parts stay in the returned path.
    return engine_in(*exe_dir / ".." / ".." / "binaries");
}

namespace {
std::atomic<bool> g_engine_platform{false};
}  // namespace

void testing::act_as_engine_platform(bool engine) { g_engine_platform = engine; }

Result<void> engine_supported() {
    if (g_engine_platform) return {};
    return Err(AppError::other(std::string(kUnsupported)));
}

Result<fs::path> ensure_engine() {
    if (auto supported = engine_supported(); !supported) return Err(std::move(supported).error());
    return Err(AppError::other("no capture engine runtime is pinned in this build"));
}

}  // namespace utils::capture_runtime
