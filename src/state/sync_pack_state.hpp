#pragma once
// The sync pack store over the launcher database. Stand-in until the store lands: it keeps the
// database handle, its start-up step succeeds, and it writes the two things the crash fixes
// change: a profile's exclusions of pack mods and a pack mod's version override per game
// version.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "state/db.hpp"
#include "state/post_init.hpp"
#include "sync/model.hpp"

namespace state {

class SyncPackManager : public PostInitializationHandler {
public:
    explicit SyncPackManager(db::SharedDb db) : db_(std::move(db)) {}
    Result<void> on_state_ready(const AppHandle&) override { return {}; }

    // Adds (excluded) or removes the profile's exclusion of each (pack id, mod key), in one
    // transaction; an empty list does nothing.
    Result<void> set_profile_exclusions(const base::Uuid& profile_id,
                                        const std::vector<std::pair<base::Uuid, std::string>>& entries, bool excluded);
    // Sets (or, with none, removes) the pack mod's override for `mc_version` and the pack's
    // update time. Other "Mod <mod> is not part of sync pack <pack>" when the pack has no such
    // mod; an unreadable stored map counts as empty.
    Result<void> set_mod_version_override(const base::Uuid& pack_id, const base::Uuid& mod_id,
                                          const std::string& mc_version,
                                          const std::optional<sync_packs::model::VersionOverride>& value);

private:
    db::SharedDb db_;
};

}  // namespace state
