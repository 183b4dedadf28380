#include "state/pack_rollout.hpp"

namespace state::pack_rollout {

// The rollout alias table is still empty (the curated-pack catalogue that fills it does not
// exist yet), so every id resolves to itself whatever the override setting says.
std::string resolve_effective_pack_id(std::string_view pack_id) { return std::string(pack_id); }

}  // namespace state::pack_rollout
