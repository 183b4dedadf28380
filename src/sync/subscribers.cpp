/*
 * Turns a pack's subscribed profiles into a list of snapshots that the other functions take as
 * input. of_pack builds that list and stores the resolved folder beside each computed one, so
 * later comparisons need no disk access. Those comparisons use the resolved path, while
 * unique_instances hands back the computed one.
 */
#include "sync/subscribers.hpp"

#include <algorithm>
#include <system_error>

#include "utils/version_order.hpp"

namespace sync_packs::subscribers {

namespace fs = std::filesystem;
namespace ps = state::profile_state;

fs::path canonical_of(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? path : real;
}

std::vector<Subscriber> of_pack(const state::ProfileManager& profiles, const base::Uuid& pack_id) {
    std::vector<Subscriber> out;
    for (auto& profile : profiles.profiles_subscribed_to(pack_id)) {
        auto instance = ps::ProfileManager::calculate_instance_path_for_profile(profile);
        if (!instance) continue;
        fs::path canonical = canonical_of(*instance);
        // The moves come last because both paths are derived from the profile and the instance
        // path before these are emptied.
        out.push_back(Subscriber{std::move(profile), std::move(*instance), std::move(canonical)});
    }
    return out;
}

std::vector<std::pair<base::Uuid, fs::path>> unique_instances(const std::vector<Subscriber>& subscribers) {
    std::vector<std::pair<base::Uuid, fs::path>> out;
    // Points into the caller's list, which stays unchanged during the loop, so no path is copied.
    std::vector<const fs::path*> seen;
    for (const auto& s : subscribers) {
        if (std::any_of(seen.begin(), seen.end(), [&](const fs::path* p) { return *p == s.canonical_path; })) continue;
        seen.push_back(&s.canonical_path);
        out.emplace_back(s.profile.id, s.instance_path);
    }
    return out;
}

bool shares_instance_with_other(const std::vector<Subscriber>& subscribers, const base::Uuid& profile_id,
                                const fs::path& canonical) {
    // Skipping the profile's own id keeps it from matching its own entry.
    return std::any_of(subscribers.begin(), subscribers.end(), [&](const Subscriber& s) {
        return s.profile.id != profile_id && s.canonical_path == canonical;
    });
}

std::vector<Context> contexts(const std::vector<Subscriber>& subscribers) {
    std::vector<Context> out;
    for (const auto& s : subscribers) {
        Context context{s.profile.game_version, s.profile.loader};
        if (std::find(out.begin(), out.end(), context) == out.end()) out.push_back(std::move(context));
    }
    sort_contexts(out);
    return out;
}

void sort_contexts(std::vector<Context>& contexts) {
    // A positive order puts a first, giving descending versions; the loader name decides only when
    // the versions compare equal.
    std::stable_sort(contexts.begin(), contexts.end(), [](const Context& a, const Context& b) {
        const auto order = utils::version_order::compare_versions(a.game_version, b.game_version);
        if (order != 0) return order > 0;
        return ps::as_str(a.loader) < ps::as_str(b.loader);
    });
}

}  // namespace sync_packs::subscribers
