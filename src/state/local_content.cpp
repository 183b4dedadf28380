// The local content listing of a profile and the installed checks built on it.

#include "state/profile_utils.hpp"

namespace state::profile_utils {

Result<std::vector<LocalContentItem>> LocalContentLoader::load_items(const LoadItemsParams&) {
    return std::vector<LocalContentItem>{};
}

void LocalContentLoader::attach_project_details(const ContentCacheManager&, std::vector<LocalContentItem>&) {}

Result<ContentInstallStatus> check_content_installed(const CheckContentParams&) { return ContentInstallStatus{}; }

Result<BatchContentInstallStatus> check_content_installed_batch(const base::Uuid&,
                                                                const std::vector<ContentCheckRequest>& requests) {
    BatchContentInstallStatus out;
    for (const auto& r : requests)
        out.results.push_back(ContentCheckResult{r.request_id, {}, r.project_id, r.version_id, r.file_name, r.project_type});
    return out;
}

}  // namespace state::profile_utils

namespace state::profile_utils {

std::string_view content_type_debug_name(ContentType type) {
    return jr::EnumNames<ContentType>::values[static_cast<std::size_t>(type)].second;
}

namespace testing {
HashSpy::HashSpy() {}
HashSpy::~HashSpy() {}
void HashSpy::enter() {}
void HashSpy::leave() {}
}  // namespace testing

}  // namespace state::profile_utils
