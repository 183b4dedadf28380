/*
 * Turns resolution statuses into names and launch-set answers, and looks up recorded outcomes by
 * mod id, handing back copies so a caller holds nothing inside the report.
 */
#include "state/content/mod_resolver.hpp"

namespace state::mod_resolver {

std::string_view status_name(ModResolutionStatus status) {
    // The cast value is checked against the table size, so 16 or more reads as "unknown" and not
    // past the array's end.
    const auto index = static_cast<std::size_t>(status);
    return index < kModResolutionStatusNames.size() ? kModResolutionStatusNames[index] : "unknown";
}

std::optional<bool> in_launch_set(ModResolutionStatus status) {
    switch (status) {
        case ModResolutionStatus::Included:
        case ModResolutionStatus::Overridden: return true;
        case ModResolutionStatus::Unknown:
        case ModResolutionStatus::ManagedElsewhere: return std::nullopt;
        default: return false;
    }
}

std::optional<ModOutcome> ModResolutionReport::profile_mod(const base::Uuid& mod_id) const {
    const auto it = profile_outcomes.find(mod_id);
    if (it == profile_outcomes.end()) return std::nullopt;
    return it->second;
}

std::optional<ModOutcome> ModResolutionReport::pack_mod(std::string_view mod_id) const {
    // The map is keyed by std::string, so the view is copied into a temporary key.
    const auto it = pack_outcomes.find(std::string(mod_id));
    if (it == pack_outcomes.end()) return std::nullopt;
    return it->second;
}

}  // namespace state::mod_resolver
