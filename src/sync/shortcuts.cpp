/*
 * Keeps a symbolic link inside a pack's master folder in step with a folder target stored
 * elsewhere. Both refresh and remove ask paths::master_path_for where the link belongs and stop
 * when it gives no path. They delete an entry only once is_symlink confirms a link; a failed check
 * counts as no link.
 */
#include "sync/shortcuts.hpp"

#include <system_error>

#include "state/sync_packs/sync_pack_paths.hpp"
#include "tandel_logging/log.hpp"
#include "utils/symlink_utils.hpp"

namespace sync_packs::shortcuts {

namespace fs = std::filesystem;
namespace links = utils::symlink_utils;

namespace {
constexpr std::string_view kShortcutsTarget = "sync::shortcuts";
}  // namespace

bool has_shortcut(const model::SyncTarget& target) {
    return std::holds_alternative<model::SyncTargetKind::DirLink>(target.kind.value) && target.external_path &&
           !target.external_path->empty();
}

void refresh(const base::Uuid& pack_id, const model::SyncTarget& target) {
    if (!has_shortcut(target)) return;
    auto master = paths::master_path_for(pack_id, target.path);
    if (!master) return;
    if (links::is_symlink(*master).value_or(false)) {
        if (!links::remove_symlink(*master)) return;
    } else {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as content here.
        if (fs::exists(fs::symlink_status(*master, ec))) return;  // real content stays
    }
    // This error is dropped because a missing parent makes the link creation below fail, which is
    // logged.
    std::error_code ec;
    fs::create_directories(master->parent_path(), ec);
    if (auto made = links::create_symlink(fs::path(*target.external_path), *master); made)
        LOG_INFO(kShortcutsTarget, "Pack {} now shows '{}' as a shortcut to {}", pack_id.to_string(), target.path,
                 *target.external_path);
    else
        LOG_WARN(kShortcutsTarget, "Could not create the shortcut for '{}' in pack {}: {}", target.path,
                 pack_id.to_string(), made.error().message());
}

void remove(const base::Uuid& pack_id, const model::SyncTarget& target) {
    if (!target.external_path) return;
    auto master = paths::master_path_for(pack_id, target.path);
    if (!master) return;
    if (links::is_symlink(*master).value_or(false)) (void)links::remove_symlink(*master);
}

}  // namespace sync_packs::shortcuts
