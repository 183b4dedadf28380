// The profile record of the launcher's own pack archive ("profile.json"), through the screening
// that imports it, then the version checks the import makes before the versions name folders.
#include "fuzz_input.hpp"
#include "state/profiles/profile_screening.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/import_safety_checks.hpp"

TDX_FUZZ_TARGET(pack_profile) {
    auto screened = state::profile_screening::parse_untrusted_profile(tdx_fuzz::text(data, size));
    if (!screened) return 0;
    const auto& [profile, report] = *screened;
    (void)report.is_clean();
    (void)report.debug();
    (void)utils::import_safety::check_pack_versions(profile.game_version, profile.loader_version);
    (void)state::profile_state::content_hash(profile);
    return 0;
}
