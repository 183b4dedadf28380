/*
 * Passes changes on to the record of links and turns a failure into a warning; callers get no
 * result and carry on either way.
 */
#include "sync/master_links.hpp"

#include "state/profiles/linked_folders.hpp"
#include "tandel_logging/log.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::master_links {

namespace {
constexpr std::string_view kTarget = "sync::master_links";
}

// Both paths go to the record as given; OwnLinks::of later compares the recorded master with a
// real path.
void remember(state::LinkedFolders& record, const std::filesystem::path& link, const std::filesystem::path& master) {
    if (auto recorded = record.record(link, master); !recorded)
        LOG_WARN(kTarget, "Could not record the link {} to the sync pack master {}: {}", utils::path_text(link),
                 utils::path_text(master), recorded.error().message());
}

void forget(state::LinkedFolders& record, const std::filesystem::path& link) {
    if (auto forgotten = record.forget(link); !forgotten)
        LOG_WARN(kTarget, "Could not forget the link {} to a sync pack master: {}", utils::path_text(link),
                 forgotten.error().message());
}

}  // namespace sync_packs::master_links
