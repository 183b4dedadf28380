// The curated pack catalogue (the launcher API's answer and its cached file): read from the
// bytes, written compact and pretty and read back equal, every pack resolved through its
// inheritance, and the file name of every mod target one safe file-name component.
#include <span>

#include "fuzz_input.hpp"
#include "integrations/tandel_packs.hpp"
#include "utils/import_safety.hpp"

TDX_FUZZ_TARGET(tandel_catalogue) {
    namespace tp = integrations::tandel_packs;
    auto catalogue = jr::from_bytes<tp::TandelModpacksConfig>(std::span(data, size));
    if (!catalogue) return 0;
    for (const bool pretty : {false, true}) {
        const auto back = jr::from_text<tp::TandelModpacksConfig>(jr::to_text(*catalogue, pretty));
        tdx_fuzz::require(back && *back == *catalogue, "a written catalogue reads back equal");
    }
    for (const auto& [pack_id, pack] : catalogue->packs) {
        const auto resolved = catalogue->get_resolved_pack_definition(pack_id);
        if (!resolved) continue;
        for (const auto& mod : resolved->mods)
            for (const auto& [game_version, loaders] : mod.compatibility)
                for (const auto& [loader, target] : loaders) {
                    const auto name = tp::get_tandel_pack_mod_filename(target.source ? *target.source : mod.source, target, mod.id);
                    if (name)
                        tdx_fuzz::require(utils::import_safety::safe_file_component(*name).has_value(),
                                          "a mod's file name is one safe file-name component");
                }
    }
    return 0;
}
