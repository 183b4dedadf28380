#include "state/profiles/temp_profiles.hpp"

#include "state/profiles/profile_state.hpp"

namespace state::temp_profiles {

utils::trash_utils::TempReapOptions default_temp_reap_options() {
    utils::trash_utils::TempReapOptions o;
    o.folder = profile_state::default_profile_path() / "tandelclient" / "temp";
    o.process_start = utils::trash_utils::process_start_time();
    // Registered game processes carry no folder yet, so a live working folder is the test.
    o.in_use = utils::trash_utils::used_by_live_process;
    return o;
}

void reap_temp_profiles() { utils::trash_utils::reap_temp_profiles(default_temp_reap_options()); }

}  // namespace state::temp_profiles
