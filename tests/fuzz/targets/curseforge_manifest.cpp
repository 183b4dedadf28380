// The "manifest.json" of a CurseForge pack archive: what reads is written back and must read
// again to the same manifest.
#include "fuzz_input.hpp"
#include "integrations/curseforge_manifest.hpp"

TDX_FUZZ_TARGET(curseforge_manifest) {
    namespace cf = integrations::curseforge;
    auto manifest = cf::read_manifest(tdx_fuzz::text(data, size));
    if (!manifest) return 0;
    (void)manifest->overrides_folder();
    auto again = cf::read_manifest(cf::write_manifest(*manifest));
    tdx_fuzz::require(again.has_value() && *again == *manifest, "a written manifest reads back the same");
    return 0;
}
