#pragma once
// Rollout aliases of the curated packs: which pack a profile's selection effectively means.

#include <string>
#include <string_view>

namespace state::pack_rollout {

// The curated-pack id that applies in place of `pack_id`: its rollout alias, or the id
// itself when no alias applies. Never fails; applies one alias step at most.
std::string resolve_effective_pack_id(std::string_view pack_id);

}  // namespace state::pack_rollout
