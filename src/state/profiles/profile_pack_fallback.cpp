/*
 * Reads a profile, compares the pack it resolves to with a catalogue, and writes back a new
 * selection when that pack is gone. The two-argument overload takes the catalogue and the fallback
 * id from the running state and passes them to the other overload, which does the work. The early
 * returns leave the stored record untouched, so the write at the end happens just for a missing
 * pack.
 */
#include "state/profiles/profile_pack_fallback.hpp"

#include <algorithm>
#include <cctype>

#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"

namespace state::profile_state {

namespace {

constexpr std::string_view kTarget = "state::profile_state";

bool blank(std::string_view text) {
    // An empty text also counts as blank. The unsigned char parameter keeps bytes above 127 in the
    // range isspace accepts.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

Result<std::optional<std::string>> resolve_and_migrate_pack_id(ProfileManager& manager, const base::Uuid& id) {
    auto state = State::try_get();
    if (!state || !state->tandel_pack_manager)
        return Err(AppError::other("The curated pack catalogue is not available"));
    return resolve_and_migrate_pack_id(manager, id, state->tandel_pack_manager->get_config(),
                                       pack_rollout::fallback_storage()->copy().fallback_pack_id);
}

Result<std::optional<std::string>> resolve_and_migrate_pack_id(
    ProfileManager& manager, const base::Uuid& id, const integrations::tandel_packs::TandelModpacksConfig& catalogue,
    std::string_view fallback_id) {
    const Profile profile = TRY(manager.get_profile(id));
    if (!profile.selected_tandel_pack_id || blank(*profile.selected_tandel_pack_id)) return std::nullopt;
    const std::string& stored = *profile.selected_tandel_pack_id;
    const std::string effective = profile.effective_tandel_pack_id().value_or(stored);
    // Nothing loaded yet: no check is possible.
    if (catalogue.packs.empty() || catalogue.packs.contains(effective)) return effective;

    LOG_WARN(kTarget, "[PackFallback] Profile '{}' references missing pack '{}' (from '{}'). Falling back to '{}'.",
             profile.name, effective, stored, fallback_id);
    std::optional<std::string> now;
    if (catalogue.packs.contains(std::string(fallback_id)))
        now = std::string(fallback_id);
    else
        LOG_ERROR(kTarget, "[PackFallback] Fallback pack '{}' also missing. Clearing selection for profile '{}'.",
                  fallback_id, profile.name);
    // Only the selection changes, on the record as it is now.
    std::optional<Profile> absent;
    // The manager can return a profile it does not hold. The copy passed along names its own id as
    // source, because should_persist refuses a standard profile without one.
    if (!manager.holds_profile(id)) {
        absent = profile;
        absent->source_standard_profile_id = profile.id;
    }
    TRY(manager.modify_profile(id, [&](Profile& current) { current.selected_tandel_pack_id = now; }, absent));
    return now;
}

}  // namespace state::profile_state
