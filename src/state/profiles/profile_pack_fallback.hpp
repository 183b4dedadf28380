#pragma once
// The curated-pack fallback check of a profile: a profile whose selected pack has left the
// catalogue moves to the fallback pack, or loses its selection when that is gone too. Runs
// on the profile manager before an installation reads the profile.

#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "integrations/tandel_packs.hpp"
#include "state/curated_packs/pack_rollout.hpp"
#include "state/profiles/profile_state.hpp"

namespace state::profile_state {

// The pack the profile uses after the check: none without a (non-blank) selection; the
// effective id when the catalogue is empty (nothing to check against) or holds it; else the
// fallback id when the catalogue holds that, else none. A changed selection is stored on the
// record the manager holds now (a standard profile without a copy is stored as its copy).
Result<std::optional<std::string>> resolve_and_migrate_pack_id(
    ProfileManager& manager, const base::Uuid& id, const integrations::tandel_packs::TandelModpacksConfig& catalogue,
    std::string_view fallback_id = pack_rollout::kDefaultFallbackPack);

// The same against a copy of the State's curated pack catalogue and the fallback pack set now.
Result<std::optional<std::string>> resolve_and_migrate_pack_id(ProfileManager& manager, const base::Uuid& id);

}  // namespace state::profile_state
