/*
 * Supplies the texts that go with dependency resolution: a display name, a wording for each
 * unresolved reason and the key that marks a project as handled.
 */
#include "state/mod_dependencies.hpp"

namespace state::mod_dependencies {

namespace um = integrations::unified_mod;

// Returns a reference into this object, so it must not outlive it. A title that is present but
// empty still wins over the version name.
const std::string& ResolvedDependency::display_name() const { return title ? *title : version.name; }

std::string_view describe(UnresolvedReason reason) {
    switch (reason) {
        case UnresolvedReason::ListingFailed: return "listing failed";
        case UnresolvedReason::NoCompatibleVersion: return "no compatible version";
        case UnresolvedReason::NoProjectId: return "no project id";
        case UnresolvedReason::TooDeep: return "too deep";
    }
    // Reached only by a value outside the enumerators.
    return "listing failed";
}

// The platform prefix keeps equal project ids of two platforms apart.
std::string seen_key(um::ModPlatform platform, std::string_view project_id) {
    std::string key(um::platform_name(platform));
    key += ':';
    key += project_id;
    return key;
}

DependencyResolution resolve_required_dependencies_seen(const std::vector<um::UnifiedDependency>&, const std::string&,
                                                        um::ModPlatform, const std::string&, const std::string&,
                                                        std::uint8_t, std::unordered_set<std::string>&) {
    return {};
}

const um::UnifiedVersion* pick_version(std::span<const um::UnifiedVersion>, const std::optional<std::string>&,
                                       std::string_view, std::string_view) {
    return nullptr;
}

}  // namespace state::mod_dependencies
