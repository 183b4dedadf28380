#include "sync/context.hpp"

#include "error/try.hpp"
#include "state/sync_pack_paths.hpp"
#include "sync/account_pack.hpp"

namespace sync_packs::context {

namespace fs = std::filesystem;

bool SyncContext::is_account_pack() const { return pack.id == account_pack::ACCOUNT_PACK_ID; }

Result<fs::path> SyncContext::master_path() const {
    if (is_account_pack()) {
        const std::string normalised = TRY(paths::normalize_target_path(target.path));
        fs::path out = account_pack::account_dir(account_key ? *account_key : account_pack::account_key(std::nullopt));
        std::string_view rest = normalised;
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            out /= std::string(rest.substr(0, slash));
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        return out;
    }
    if (target.external_path && !target.external_path->empty())
        return paths::validate_external_master(*target.external_path);
    return paths::master_path_for(pack.id, target.path);
}

Result<fs::path> SyncContext::instance_path() const { return paths::instance_path_for(instance_dir, target.path); }

report::SyncPreviewEntry SyncContext::preview_entry(report::SyncPreviewAction action) const {
    report::SyncPreviewEntry entry;
    entry.pack_id = pack.id;
    entry.pack_name = pack.name;
    entry.target_path = target.path;
    entry.kind = std::string(target.kind.discriminant());
    entry.action = action;
    return entry;
}

std::vector<InstanceEntry> SyncContext::subscriber_target_paths() const {
    std::vector<InstanceEntry> out;
    if (is_account_pack()) return out;
    for (const auto& [profile_id, folder] : subscribers)
        if (auto path = paths::instance_path_for(folder, target.path)) out.emplace_back(profile_id, std::move(*path));
    return out;
}

}  // namespace sync_packs::context
