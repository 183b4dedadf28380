// The Minecraft profile answer whose "capes" list gives the capes a player owns.
#include "fuzz_input.hpp"
#include "minecraft/api/vanilla_cape_api.hpp"

TDX_FUZZ_TARGET(vanilla_capes) {
    namespace capes = minecraft::api::vanilla_cape_api;
    if (auto owned = capes::capes_from_profile(tdx_fuzz::text(data, size))) {
        for (const auto& cape : *owned) {
            tdx_fuzz::require(cape.equipped == cape.active, "a worn cape is the active one");
            (void)jr::to_text(cape);
        }
    }
    return 0;
}
