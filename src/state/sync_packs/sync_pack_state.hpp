#pragma once
// The sync pack store over the launcher database: the only reader and writer of the sync pack
// tables. It turns rows into the records of state/sync_pack_model.hpp and back, keeps no cache
// (every call reads or writes the database), holds the per-pack locks, and at start-up repairs
// in the background what earlier runs left behind (child rows of deleted packs, subscriptions
// to them, pack mods without a proper name).
//
// Every operation that touches the database starts by taking the pool and fails with Other
// "The launcher database is not available, sync packs are disabled" without one. Ids are bound
// as hyphenated lower-case text; a list of pack ids goes to a statement as one JSON array
// expanded with json_each. Changes to a pack's own fields, targets, mods or overrides set its
// `updated` instant ("touch"); resolutions, target state, adoptions and exclusions do not.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "state/db.hpp"
#include "state/launcher_identity.hpp"
#include "state/post_init.hpp"
#include "state/sync_packs/sync_hooks.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "utils/runtime.hpp"

namespace state {

namespace profile_state {
class ProfileManager;
}

// The last known sync state of one target key of a pack; a key without a row has none of it.
struct SyncTargetState {
    std::optional<std::int64_t> last_sync;  // epoch milliseconds
    std::optional<std::string> content_sha1;
    std::optional<base::Uuid> last_source_profile;
    bool operator==(const SyncTargetState&) const = default;
};

// (project key, game version, loader): the key of a cached resolution.
using ResolutionKey = std::tuple<std::string, std::string, std::string>;
struct ResolutionEntry {
    std::string project_key;
    std::string mc_version;
    std::string loader;
    sync_packs::resolution::ResolvedVersion resolved;
};
// (pack id, mod key): one exclusion a profile makes.
using ExclusionRef = std::pair<base::Uuid, std::string>;

// The changes update_pack_meta makes: an absent member keeps the stored value; description
// and icon present without a text clear the column.
struct PackMetaUpdate {
    std::optional<std::string> name;
    std::optional<std::optional<std::string>> description;
    std::optional<std::optional<std::string>> icon;
    std::optional<bool> enabled;
    std::optional<std::int64_t> sort_order;
};

// Whether the start-up repair gives the mod its project's title: it has no name, or its name
// holds its (non-empty) version text.
bool needs_display_name(const sync_packs::model::Mod& mod);

class SyncPackManager : public PostInitializationHandler {
public:
    // `profiles`: the profile manager the start-up repair sweeps subscriptions of (none: that
    // step fails), and whose debounced database snapshot each committed change to the sync
    // pack tables asks for, whoever wrote it. `clock`: the time of `created`, `updated` and
    // the other instants written.
    explicit SyncPackManager(db::SharedDb db, std::shared_ptr<profile_state::ProfileManager> profiles = nullptr,
                             utils::Clock& clock = utils::real_clock());
    ~SyncPackManager() override;

    // Without a database: logs that sync packs are disabled and does nothing else. Otherwise
    // creates the sync packs folder, sweeps what cut-short work left (sweep_pack_folders, then
    // the sync hooks' sweep_leftovers) before any sync can run, and starts the repair
    // (reap_orphans, then repair_display_names) in the background; always succeeds.
    Result<void> on_state_ready(const AppHandle& app) override;
    // Waits for the repair that on_state_ready started (also done by the destructor).
    void wait_for_repair();

    // ---- availability ----
    Result<db::PoolHandle> pool() const;
    bool is_available() const;

    // ---- packs ----
    // Every pack with its targets (by path) and mods, by sort order then creation: three
    // statements whatever the number of packs. Unreadable rows are dropped with a warning.
    Result<std::vector<sync_packs::model::SyncPack>> list_packs();
    // The packs of the ids in their order (an id twice: twice; unknown ids left out), reading
    // only their rows (three statements); an empty list reads nothing.
    Result<std::vector<sync_packs::model::SyncPack>> get_packs(const std::vector<base::Uuid>& ids);
    // The pack, or none; an unreadable pack row is the error.
    Result<std::optional<sync_packs::model::SyncPack>> get_pack(const base::Uuid& id);
    // get_pack, where none is Other "Sync pack <id> does not exist".
    Result<sync_packs::model::SyncPack> require_pack(const base::Uuid& id);
    Result<std::map<base::Uuid, std::vector<sync_packs::model::SyncTarget>>> load_targets(const std::vector<base::Uuid>& ids);
    Result<std::map<base::Uuid, std::vector<sync_packs::model::SyncPackModEntry>>> load_mods(const std::vector<base::Uuid>& ids);

    Result<sync_packs::model::SyncPack> create_pack(std::string name, std::optional<std::string> description,
                                                    std::optional<std::string> icon);
    // Inserts the pack (next sort order, created = updated = now) and makes its folders, marked
    // as the running State's launcher folder's; a failed folder creation is the error and the
    // row stays. A folder of that id already there that the State's launcher folder cannot
    // call its own (launcher_identity.hpp) is refused before anything is written: a record here
    // would make another's folder this launcher's pack.
    Result<sync_packs::model::SyncPack> create_pack_with_id(const base::Uuid& id, std::string name,
                                                            std::optional<std::string> description,
                                                            std::optional<std::string> icon);
    Result<sync_packs::model::SyncPack> update_pack_meta(const base::Uuid& id, const PackMetaUpdate& update);
    // Sets the pack's `updated` to now; never fails (the outcome is ignored).
    void touch(const db::PoolHandle& pool, const base::Uuid& id);

    // ---- targets ----
    // Stores the target (its path validated and normalised for its kind) and answers it with the
    // stored path. In one transaction: a target id of another pack is refused (Other "Sync
    // target <id> belongs to another pack"), another target of this pack at the same path is
    // replaced (its state and adoption rows go with it, as remove_target drops them; its copies
    // in the profiles are the sync floor's to release first). Then touches the pack.
    Result<sync_packs::model::SyncTarget> upsert_target(const base::Uuid& pack_id, sync_packs::model::SyncTarget target);
    // The removed target as stored, or none when the pack has no such target; drops the state
    // and adoption rows of its path and touches the pack.
    Result<std::optional<sync_packs::model::SyncTarget>> remove_target(const base::Uuid& pack_id,
                                                                      const base::Uuid& target_id);

    // ---- mods ----
    // Inserts or replaces the records (overrides kept) in one transaction, then touches.
    Result<void> add_mods(const base::Uuid& pack_id, const std::vector<sync_packs::model::Mod>& mods);
    // The pack mod's record; Other "Mod <mod> is not part of sync pack <pack>" without one.
    Result<sync_packs::model::Mod> require_mod(const base::Uuid& pack_id, const base::Uuid& mod_id);
    static AppError missing_mod(const base::Uuid& pack_id, const base::Uuid& mod_id);
    // Switches the records' flag in one write transaction and answers how many changed; a
    // missing or unreadable mod is skipped with a warning. Touches only when one changed.
    Result<std::size_t> set_mods_enabled(const base::Uuid& pack_id, const std::vector<base::Uuid>& mod_ids, bool enabled);
    Result<std::size_t> set_mod_enabled(const base::Uuid& pack_id, const base::Uuid& mod_id, bool enabled);
    // Sets (or with none removes) the override for `mc_version` in one write transaction (an
    // unreadable stored map counts as empty), then touches.
    Result<void> set_mod_version_override(const base::Uuid& pack_id, const base::Uuid& mod_id,
                                          const std::string& mc_version,
                                          const std::optional<sync_packs::model::VersionOverride>& value);

    // ---- cached resolutions ----
    Result<std::map<ResolutionKey, sync_packs::resolution::ResolvedVersion>> get_mod_resolutions(const base::Uuid& pack_id);
    // Stores the entries in one transaction (the same key twice: the later values).
    Result<void> set_mod_resolutions(const base::Uuid& pack_id, const std::vector<ResolutionEntry>& entries);
    Result<void> set_mod_resolution(const base::Uuid& pack_id, const std::string& project_key,
                                    const std::string& mc_version, const std::string& loader,
                                    const sync_packs::resolution::ResolvedVersion& resolved);
    Result<void> clear_mod_resolutions(const base::Uuid& pack_id, const std::string& project_key);

    // ---- target state ----
    Result<SyncTargetState> get_target_state(const base::Uuid& pack_id, const std::string& key);
    // Replaces the whole state of the key (absent fields become NULL).
    Result<void> set_target_state(const base::Uuid& pack_id, const std::string& key, const SyncTargetState& state);

    // ---- adoptions ----
    Result<bool> is_adopted(const base::Uuid& pack_id, const std::string& target_path, const base::Uuid& profile_id);

    // ---- exclusions ----
    // Pack id -> excluded mod keys; a row whose pack id is no UUID is skipped with a warning.
    Result<std::map<base::Uuid, std::set<std::string>>> get_profile_exclusions(const base::Uuid& profile_id);
    // Adds (excluded) or removes the profile's exclusion of each reference, in one transaction.
    Result<void> set_profile_exclusions(const base::Uuid& profile_id, const std::vector<ExclusionRef>& refs,
                                        bool excluded);
    // Removes every profile's exclusion of the keys of one pack, one statement per key.
    Result<void> clear_exclusions(const base::Uuid& pack_id, const std::vector<std::string>& mod_keys);

    // ---- locks ----
    // The pack's mutex, made on first use; shared by every caller until the pack is deleted.
    // It guards nothing but itself: a sync run holds it while it works on the pack, waiting
    // with a deadline (try_lock_for).
    std::shared_ptr<std::timed_mutex> lock_for(const base::Uuid& pack_id);

    // ---- removing mods and packs ----
    Result<std::uint64_t> remove_mod(const base::Uuid& pack_id, const base::Uuid& mod_id);
    // Deletes the rows in batches of at most 900 ids, clears every profile's exclusions of
    // them and their cached resolutions, touches, and answers the rows deleted.
    Result<std::uint64_t> remove_mods(const base::Uuid& pack_id, const std::vector<base::Uuid>& mod_ids);
    // What a deletion does with the pack's folder: moves it to the trash, or leaves it where it
    // is for another launcher folder that uses it, without this launcher folder's mark (so that
    // its later starts do not bring the pack back; the other's start marks it as its own).
    enum class PackFolder { ToTrash, Leave };
    // A folder that was to go to the trash and stays where it is, whole: the move failed.
    struct FolderNotTrashed {
        std::string why;  // the system's reason
    };
    // Deletes the pack and its child rows in one transaction; then forgets its lock and does
    // with its folder what `folder` says. A failed move to the trash category "sync_packs" is
    // answered (the pack is deleted all the same); a failed unmarking is only a warning.
    Result<std::optional<FolderNotTrashed>> delete_pack(const base::Uuid& id, PackFolder folder = PackFolder::ToTrash);

    // ---- start-up repair ----
    // Deletes the child rows of packs that no longer exist (exclusions apart) and drops such
    // packs from the profiles' subscriptions.
    Result<void> reap_orphans();
    // Gives pack mods without a name, or whose name holds their version, their project's title.
    Result<void> repair_display_names();
    // The folders of the sync packs folder named by a pack id that no pack has: what a database
    // reset or a deletion cut short left, or another launcher folder's packs when the game
    // folder is shared. Only a folder `owner` judges this launcher folder's is touched; any
    // other stays as it is, named in a warning. One that may hold a player's files (anything but
    // folders, the launcher's own temporaries and the folder's mark below it), and any of a pack
    // the launcher makes by itself (`own_pack` knows it) or that a launcher's link leads into,
    // comes back as the pack of that id, its folders as they are: a pack of the launcher's as
    // `own_pack` describes it; any other named "Recovered pack (<the first entries of its
    // master>)", with its picture and a folder-link target for each of `linked` (the real paths
    // of the folders the launcher linked into instances) that lies in its master; each with a
    // warning. One of empty folders only goes to the trash category "sync_packs". The folders of
    // the packs this database holds get the mark of `owner`'s identity when they have none.
    // Answers the ids brought back.
    Result<std::vector<std::string>> sweep_pack_folders(
        const launcher_identity::Ownership& owner, const std::vector<std::filesystem::path>& linked,
        const std::function<std::optional<OwnPack>(const base::Uuid&)>& own_pack = {});

    // Test seam: called at named points of the repair ("reap:ids_read", "reap:profiles_listed",
    // "repair:packs_listed"), where a test may hold it.
    using PausePoint = std::function<void(std::string_view point)>;
    void set_pause_point(PausePoint hook);

private:
    // The readable pack rows the statement selects (an unreadable row is logged and left out),
    // `ids` bound as ?1 when given, each with its targets and mods.
    Result<std::vector<sync_packs::model::SyncPack>> read_packs(std::string_view sql,
                                                                const std::optional<std::string>& ids);
    // Fills in the targets and mods of the packs (two statements for all of them).
    Result<void> attach_contents(std::vector<sync_packs::model::SyncPack>& packs);
    // Gives the named mods their titles in one write transaction, each re-read first: a mod
    // removed meanwhile stays removed, one named meanwhile keeps its name. Answers how many
    // were written.
    Result<std::size_t> restore_names(const base::Uuid& pack_id,
                                      const std::vector<std::pair<base::Uuid, std::string>>& titles);
    // The ids of the list that name no pack now.
    Result<std::set<base::Uuid>> ids_without_pack(const std::vector<base::Uuid>& ids);
    void pause_at(std::string_view point) const;
    std::int64_t now_millis() const;

    db::SharedDb db_;
    std::shared_ptr<profile_state::ProfileManager> profiles_;
    utils::Clock* clock_;
    std::mutex locks_mu_;
    std::unordered_map<base::Uuid, std::shared_ptr<std::timed_mutex>> locks_;
    std::mutex repair_mu_;
    std::optional<utils::Task<void>> repair_;
    PausePoint pause_point_;
    // The database's watch of the store's tables (db::Db::watch), which asks for snapshots.
    std::optional<std::uint64_t> watch_;
};

}  // namespace state
