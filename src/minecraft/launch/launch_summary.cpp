#include "minecraft/launch/launch_summary.hpp"

namespace minecraft::launch::launch_summary {

void LaunchSummary::record_phase(std::string name, std::uint64_t millis) {
    std::lock_guard lock(mu_);
    phases_.emplace_back(std::move(name), millis);
}

std::vector<std::pair<std::string, std::uint64_t>> LaunchSummary::phases() const {
    std::lock_guard lock(mu_);
    return phases_;
}

void LaunchSummary::log(std::string_view, std::string_view, std::string_view, std::uint64_t) const {}

}  // namespace minecraft::launch::launch_summary
