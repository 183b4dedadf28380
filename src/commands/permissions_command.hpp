#pragma once
// The maker's permission nodes of the active account: one in-memory cache, filled by
// refresh_permissions and asked by the UI without a network request. Every change of the cache
// is announced to all windows by the event "permissions:changed" (null payload).
//
// The cache remembers whose nodes it holds; has_permission and get_granted_permissions grant
// from it only while that account is still the active one (read from the store as it stands,
// without a token refresh), so a switch of accounts never lends the previous player's nodes.
// get_cached_permissions answers the cache as it is.

#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "utils/instant.hpp"

namespace commands::permissions_command {

inline constexpr const char* kPermissionsChangedEvent = "permissions:changed";

struct PermissionCacheState {
    std::vector<std::string> nodes;  // ascending byte order, no duplicates, after a fetch
    std::optional<utils::Instant> last_fetched;
    std::optional<std::string> last_account_id;  // hyphenated lower case

    // {"nodes": [...], "last_fetched": RFC 3339 or null, "last_account_id": text or null}
    nlohmann::json to_json() const;
};

// The process-wide cache; empty at every start, never written to disk.
struct PermissionCache {
    mutable std::shared_mutex mu;
    PermissionCacheState state;
};
PermissionCache& cache();

// The requested nodes that the cached nodes grant, in request order with the request's
// duplicates: "*" grants everything, a node grants itself, "a.b.*" grants every node below
// "a.b" (not "a.b" itself). Nothing is granted unless the cache belongs to `active_account_id`.
std::vector<std::string> granted_nodes(const std::vector<std::string>& requested,
                                       const std::optional<std::string>& active_account_id);
bool has_permission_internal(const std::string& node, const std::optional<std::string>& active_account_id);

// Commands. refresh_permissions: none -> null. get_cached_permissions: none -> the cache's
// JSON. has_permission: {node} -> bool. get_granted_permissions: {nodes} -> array.
Result<nlohmann::json> refresh_permissions(const nlohmann::json& args);
Result<nlohmann::json> get_cached_permissions(const nlohmann::json& args);
Result<nlohmann::json> has_permission(const nlohmann::json& args);
Result<nlohmann::json> get_granted_permissions(const nlohmann::json& args);

namespace testing {
// Back to the empty state, as at program start.
void reset_cache();
}  // namespace testing

}  // namespace commands::permissions_command
