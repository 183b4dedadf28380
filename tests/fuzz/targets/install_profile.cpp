// The install profile inside a Forge or NeoForge installer archive.
#include "fuzz_input.hpp"
#include "minecraft/dto/forge_install_profile.hpp"
#include "minecraft/dto/neo_forge_install_profile.hpp"

// The same text goes through both profile types in turn, whatever the first parse gave. Nothing is
// required of the results, so the target catches only faults while parsing or building the debug
// text.
TDX_FUZZ_TARGET(install_profile) {
    namespace fip = minecraft::dto::forge_install_profile;
    namespace nip = minecraft::dto::neo_forge_install_profile;
    const auto text = tdx_fuzz::text(data, size);
    if (auto p = fip::profile_from_text<fip::ForgeInstallProfile>(text))
        for (const auto& processor : p->processors) (void)processor.debug_text();
    if (auto p = fip::profile_from_text<nip::NeoForgeInstallProfile>(text))
        for (const auto& processor : p->processors) (void)processor.debug_text();
    return 0;
}
