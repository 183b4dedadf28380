#pragma once
// What one launch did: the download counters of its six categories, shared with the steps
// that fill them, and the duration of each timed step, in the order recorded.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/download_utils.hpp"

namespace minecraft::launch::launch_summary {

using utils::download_utils::DownloadStats;

class LaunchSummary {
public:
    const std::shared_ptr<DownloadStats> libraries = std::make_shared<DownloadStats>();
    const std::shared_ptr<DownloadStats> client = std::make_shared<DownloadStats>();
    const std::shared_ptr<DownloadStats> assets = std::make_shared<DownloadStats>();
    const std::shared_ptr<DownloadStats> tdx_assets = std::make_shared<DownloadStats>();
    const std::shared_ptr<DownloadStats> loader_libs = std::make_shared<DownloadStats>();
    const std::shared_ptr<DownloadStats> mods = std::make_shared<DownloadStats>();

    // Appends (name, whole milliseconds); duplicate names are separate entries.
    void record_phase(std::string name, std::uint64_t millis);
    std::vector<std::pair<std::string, std::uint64_t>> phases() const;

    // The three info lines of a finished launch: "[Launch] <profile> <version>/<loader> ready
    // in <time>", the download line and, when phases were recorded, the phase line.
    void log(std::string_view profile_name, std::string_view version, std::string_view loader,
             std::uint64_t total_millis) const;

private:
    mutable std::mutex mu_;
    std::vector<std::pair<std::string, std::uint64_t>> phases_;
};

// "999ms" below one second, else seconds with one decimal: "1.0s", "61.2s".
std::string format_duration(std::uint64_t millis);
// "1023 B", "2 KB", "1.0 MB", "1.00 GB".
std::string format_size(std::uint64_t bytes);
// "libraries 12 cached, 3 new (4.5 MB) | failed 0" and the like, "none | failed 0" when
// every category is empty.
std::string download_line(const LaunchSummary& summary);

}  // namespace minecraft::launch::launch_summary
