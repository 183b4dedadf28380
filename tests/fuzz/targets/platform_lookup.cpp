// The platforms' answers that identify local jars by their digests: Modrinth's versions by
// SHA-1 and CurseForge's fingerprint matches, and the profile mod made of a CurseForge match.
#include "fuzz_input.hpp"
#include "integrations/curseforge_records.hpp"
#include "integrations/modrinth/api.hpp"
#include "state/content/mod_lookup.hpp"
#include "utils/json_record_lenient.hpp"

TDX_FUZZ_TARGET(platform_lookup) {
    const auto text = tdx_fuzz::text(data, size);
    if (auto versions = jr::lenient::map_from_str<integrations::modrinth::ModrinthVersion>(text))
        for (const auto& [hash, version] : *versions) (void)jr::to_text(version);
    if (auto answer = jr::from_text<integrations::curseforge::CurseForgeFingerprintApiResponse>(text)) {
        const state::mod_lookup::ProjectTitles titles = {{"1", "A mod"}};
        for (const auto& match : answer->data.exactMatches) {
            auto mod = state::mod_lookup::mod_from_curseforge_file(match.file);
            (void)state::mod_lookup::title_for(titles, mod);
            auto again = jr::from_text<state::profile_state::Mod>(jr::to_text(mod));
            tdx_fuzz::require(again.has_value(), "the mod made of a match reads back");
        }
    }
    return 0;
}
