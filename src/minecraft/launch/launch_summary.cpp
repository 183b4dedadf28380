/*
 * Gathers the figures of one launch and writes them to the log. Timed steps are appended under a
 * mutex, while the download counters are read one by one without it, so a summary taken while
 * downloads still run can mix older and newer counts. log() puts its lines together with
 * download_line, format_duration and format_size.
 */
#include "minecraft/launch/launch_summary.hpp"

#include <array>

#include <fmt/format.h>

#include "tandel_logging/log.hpp"

namespace minecraft::launch::launch_summary {

namespace {
constexpr std::string_view kTarget = "minecraft::launch::launch_summary";
}  // namespace

void LaunchSummary::record_phase(std::string name, std::uint64_t millis) {
    std::lock_guard lock(mu_);
    phases_.emplace_back(std::move(name), millis);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::pair<std::string, std::uint64_t>> LaunchSummary::phases() const {
    std::lock_guard lock(mu_);
    return phases_;
}

std::string format_duration(std::uint64_t millis) {
    if (millis >= 1000) return fmt::format("{:.1f}s", static_cast<double>(millis) / 1000.0);
    return fmt::format("{}ms", millis);
}

std::string format_size(std::uint64_t bytes) {
    const auto b = static_cast<double>(bytes);
    // The limits are tested on the exact byte count and rounding comes after, so 1'048'575 bytes
    // give "1024 KB" and 1'536 give "2 KB".
    if (bytes >= 1'073'741'824ULL) return fmt::format("{:.2f} GB", b / 1'073'741'824.0);
    if (bytes >= 1'048'576ULL) return fmt::format("{:.1f} MB", b / 1'048'576.0);
    if (bytes >= 1024ULL) return fmt::format("{:.0f} KB", b / 1024.0);
    return fmt::format("{} B", bytes);
}

std::string download_line(const LaunchSummary& s) {
    const std::array<std::pair<std::string_view, const DownloadStats*>, 6> categories = {{
        {"libraries", s.libraries.get()},
        {"client", s.client.get()},
        {"assets", s.assets.get()},
        {"tdx assets", s.tdx_assets.get()},
        {"loader libs", s.loader_libs.get()},
        {"mods", s.mods.get()},
    }};
    std::string joined;
    std::uint64_t failed_total = 0;
    for (const auto& [name, stats] : categories) {
        const std::uint64_t cached = stats->reused.load();
        const std::uint64_t downloaded = stats->downloaded.load();
        const std::uint64_t failed = stats->failed.load();
        failed_total += failed;
        // An idle category is left out of the line; the failed total still ends the line, even at
        // 0.
        if (cached == 0 && downloaded == 0 && failed == 0) continue;
        std::string parts;
        auto add = [&](const std::string& part) {
            if (!parts.empty()) parts += ", ";
            parts += part;
        };
        if (cached > 0) add(fmt::format("{} cached", cached));
        if (downloaded > 0) add(fmt::format("{} new ({})", downloaded, format_size(stats->bytes.load())));
        if (failed > 0) add(fmt::format("{} failed", failed));
        if (!joined.empty()) joined += " | ";
        joined += fmt::format("{} {}", name, parts);
    }
    if (joined.empty()) joined = "none";
    return fmt::format("{} | failed {}", joined, failed_total);
}

void LaunchSummary::log(std::string_view profile_name, std::string_view version, std::string_view loader,
                        std::uint64_t total_millis) const {
    LOG_INFO(kTarget, "[Launch] {} {}/{} ready in {}", profile_name, version, loader, format_duration(total_millis));
    LOG_INFO(kTarget, "[Launch] downloads: {}", download_line(*this));
    // Taken after download_line, which does not touch phases_. The list is read directly from here
    // on, because phases() would lock the same non-recursive mutex again.
    std::lock_guard lock(mu_);
    if (phases_.empty()) return;
    std::string text;
    for (const auto& [name, ms] : phases_) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{} {}", name, format_duration(ms));
    }
    LOG_INFO(kTarget, "[Launch] phases: {}", text);
}

}  // namespace minecraft::launch::launch_summary
