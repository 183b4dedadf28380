#pragma once
// The profiles subscribed to a pack with their instance folders, which of them really are
// distinct game instances (profiles sharing a game folder, directly or through a link, are
// one), and the distinct game contexts (game version and loader) the pack's content must work
// in. A snapshot: profiles changed later are not reflected.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "state/profiles/profile_state.hpp"

namespace sync_packs::subscribers {

struct Subscriber {
    state::profile_state::Profile profile;  // a copy
    std::filesystem::path instance_path;    // as the profile manager computes it
    std::filesystem::path canonical_path;   // resolved on disk; instance_path when that fails
};

// A game version (compared byte for byte) and a loader.
struct Context {
    std::string game_version;
    state::profile_state::ModLoader loader = state::profile_state::ModLoader::Vanilla;
    bool operator==(const Context&) const = default;
};

// The path resolved on disk, or the path unchanged when it cannot be.
std::filesystem::path canonical_of(const std::filesystem::path& path);
// The profiles subscribed to the pack, in the manager's listing order; a profile whose
// instance folder cannot be computed is left out.
std::vector<Subscriber> of_pack(const state::ProfileManager& profiles, const base::Uuid& pack_id);
// (profile id, instance path) of the first subscriber of each distinct canonical path.
std::vector<std::pair<base::Uuid, std::filesystem::path>> unique_instances(const std::vector<Subscriber>& subscribers);
// Whether a subscriber other than `profile_id` has exactly this canonical path.
bool shares_instance_with_other(const std::vector<Subscriber>& subscribers, const base::Uuid& profile_id,
                                const std::filesystem::path& canonical);
// The distinct contexts of the subscribers, ordered by sort_contexts.
std::vector<Context> contexts(const std::vector<Subscriber>& subscribers);
// Stable: newer game versions first (utils::version_order), then the loader's name ascending.
void sort_contexts(std::vector<Context>& contexts);

}  // namespace sync_packs::subscribers
