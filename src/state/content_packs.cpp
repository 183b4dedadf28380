/*
 * Loads a profile's local content of one type through LocalContentLoader and returns the loader's
 * result as it is, error included. The other function only logs a finished conversion; no
 * conversion happens here.
 */
#include "state/content_packs.hpp"

#include "tandel_logging/log.hpp"

namespace state::content_packs {

namespace {
constexpr std::string_view kTarget = "state::content_packs";
}

// The type decides what is loaded; folder_word appears only in log text, so the caller must keep
// the two in step.
Result<std::vector<profile_utils::LocalContentItem>> load_pack_items(const state::profile_state::Profile& profile,
                                                                     profile_utils::ContentType type,
                                                                     std::string_view folder_word,
                                                                     bool calculate_hashes, bool fetch_modrinth_data) {
    LOG_DEBUG(kTarget, "Getting {} for profile: {} ({}) via LocalContentLoader. Calculate_hashes: {}, fetch_modrinth_data: {}",
              folder_word, profile.name, profile.id.to_string(), calculate_hashes, fetch_modrinth_data);
    profile_utils::LoadItemsParams params;
    params.profile_id = profile.id;
    params.content_type = type;
    params.calculate_hashes = calculate_hashes;
    params.fetch_modrinth_data = fetch_modrinth_data;
    // Fixed for all callers; the signature offers no way to choose another cache behaviour.
    params.cache_behaviour = state::CacheBehaviour::StaleWhileRevalidate;
    auto items = profile_utils::LocalContentLoader::load_items(params);
    // Logged and still returned, so the caller has to handle the failure as well.
    if (!items)
        LOG_ERROR(kTarget, "Failed to load {} using LocalContentLoader for profile {}: {}", folder_word,
                  profile.id.to_string(), items.error().message());
    return items;
}

void log_converted(std::size_t count, std::string_view record_name, const base::Uuid& profile_id) {
    LOG_INFO(kTarget, "Successfully converted {} LocalContentItems to {} for profile {}", count, record_name,
             profile_id.to_string());
}

}  // namespace state::content_packs
