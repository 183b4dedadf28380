#pragma once
// A whole launcher State in a temporary root for the benchmarks that drive the managers: the
// game-data folder is "<root>/game".

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/uuid.hpp"
#include "bench_timing.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_state.hpp"

namespace bench_state {

// Ends the run: the State let go and its root removed.
inline void finish(std::shared_ptr<state::State>& st, const std::filesystem::path& root) {
    st.reset();
    state::testing::reset_state();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

inline std::shared_ptr<state::State> launcher_state(const std::filesystem::path& root) {
    {
        std::ofstream(root / "launcher_config.json") << "{\"custom_game_directory\": \"" << (root / "game").string() << "\"}";
    }
    state::InitOptions options;
    options.root = root;
    auto state = state::State::init(nullptr, options);
    bench_timing::check(state.has_value(), "State::init");
    return *state;
}

// A sync pack holding the one target, and the profile "Player" (Fabric 1.20.1, folder
// "player") subscribed to it.
struct PackAndPlayer {
    base::Uuid pack_id;
    state::profile_state::Profile profile;
    std::filesystem::path instance;
};
inline PackAndPlayer pack_with_player(state::State& st, const std::string& pack_name,
                                      const sync_packs::model::SyncTarget& target) {
    auto pack = st.sync_pack_manager->create_pack(pack_name, std::nullopt, std::nullopt);
    bench_timing::check(pack.has_value(), "create a pack");
    bench_timing::check(st.sync_pack_manager->upsert_target(pack->id, target).has_value(), "store the target");
    state::profile_state::Profile profile;
    profile.name = "Player";
    profile.path = "player";
    profile.game_version = "1.20.1";
    profile.loader = state::profile_state::ModLoader::Fabric;
    profile.sync_pack_ids = {pack->id};
    bench_timing::check(st.profile_manager->create_profile(profile).has_value(), "create the profile");
    auto instance = state::ProfileManager::calculate_instance_path_for_profile(profile);
    bench_timing::check(instance.has_value(), "the profile's folder");
    return {pack->id, std::move(profile), std::move(*instance)};
}

}  // namespace bench_state
