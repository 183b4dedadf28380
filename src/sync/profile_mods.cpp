#include "sync/profile_mods.hpp"

#include <mutex>

namespace sync_packs::profile_mods {

namespace {
std::mutex& loader_mutex() {
    static std::mutex m;
    return m;
}
testing::Loader& loader_slot() {
    static testing::Loader loader;
    return loader;
}
}  // namespace

bool is_live(const ProfileSyncPackMod& mod) {
    return mod.status == "active" || mod.status == "pending" || mod.status == "shadowed";
}

Result<std::vector<ProfileSyncPackMod>> load_for_profile(const std::shared_ptr<state::State>&,
                                                         const state::profile_state::Profile& profile) {
    testing::Loader loader;
    {
        std::lock_guard lock(loader_mutex());
        loader = loader_slot();
    }
    if (!loader) return std::vector<ProfileSyncPackMod>{};
    return loader(profile);
}

namespace testing {
void set_loader(Loader loader) {
    std::lock_guard lock(loader_mutex());
    loader_slot() = std::move(loader);
}
}  // namespace testing

}  // namespace sync_packs::profile_mods
