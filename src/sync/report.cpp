/*
 * Answers two questions about sync results: whether one target's result is worth reporting, and
 * how many targets across several packs changed.
 */
#include "sync/report.hpp"

namespace sync_packs::report {

bool SyncTargetResult::reports_anything() const {
    return changed || error.has_value() || !messages.empty() || !warnings.empty();
}

std::size_t SyncReport::changed_targets(const std::vector<SyncPackResult>& packs) {
    std::size_t n = 0;
    for (const auto& pack : packs)
        for (const auto& target : pack.targets)
            if (target.changed) ++n;
    return n;
}

}  // namespace sync_packs::report
