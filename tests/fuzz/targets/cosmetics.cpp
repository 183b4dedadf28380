// The maker's cosmetics answers: a player's outfit, a pack index, and a cosmetic's metadata
// with a player's settings merged into it.
#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "minecraft/api/cosmetic_pack_api.hpp"
#include "minecraft/dto/cosmetic_outfit.hpp"
#include "state/accounts/cosmetic_pack_state.hpp"

// Feeds one input through several readers: as an outfit, as a pack index, and as metadata and
// settings at once. Nothing is asserted about the results; a crash or an escaping exception is the
// finding.
TDX_FUZZ_TARGET(cosmetics) {
    const auto text = tdx_fuzz::text(data, size);
    if (auto outfit = jr::from_text<minecraft::dto::CosmeticRealOutfit>(text)) {
        for (const auto& [id, settings] : outfit->outfit.cosmetic_settings) {
            // Rebuilt for every entry, so one merge cannot affect the next.
            nlohmann::json metadata = {{"defaultSettings", {{"scale", 1.0}}},
                                       {"features", {{{"range", {{"start", 0}, {"endInclusive", 2}}}, {"type", "X_AXIS"}}}}};
            minecraft::api::cosmetic_pack_api::merge_settings(metadata, settings);
        }
    }
    // Malformed text gives a discarded value instead of an exception, and the run ends there.
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;
    (void)state::parse_index(value);
    if (auto settings = jr::from_text<minecraft::dto::CosmeticSettings>(text)) {
        // A copy of the input itself, so the metadata merged into can have any JSON shape.
        nlohmann::json metadata = value;
        minecraft::api::cosmetic_pack_api::merge_settings(metadata, *settings);
    }
    return 0;
}
