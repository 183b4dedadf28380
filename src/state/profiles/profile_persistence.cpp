// The persistence side of the profile manager: the first load from the store, saving single
// profiles and mods, the rule of what is never persisted, and replacing the whole set.

#include <algorithm>
#include <cstring>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"
#include "tandel_logging/log.hpp"
#include "state/profiles/migration_utils.hpp"
#include "utils/runtime.hpp"

namespace state::profile_state {

namespace {

// The migration ledger of the launcher root that holds `profiles_path`: in the game-data folder
// (the custom game directory when configured, else the root's "meta").
state::migration_utils::MigrationEnv migration_env(const std::filesystem::path& profiles_path) {
    const auto meta = config::CUSTOM_GAME_DIR_CACHE.meta_dir(profiles_path.parent_path() / "meta");
    return {meta / state::migration_utils::kLedgerFileName, default_memory_max_mb()};
}

constexpr std::string_view kLog = "state::profile_state";

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view data) {
    // The shift count must lie between 1 and 63, since 0 would shift by 64 bits, which is
    // undefined. The calls below stay within 13 to 32.
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                  v3 = 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    const std::size_t len = data.size();
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t whole = len - (len % 8);
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        // Assembles eight bytes with the first as the lowest, whatever the byte order of the
        // machine: 01 02 followed by six zeros gives 0x0201.
        for (int k = 7; k >= 0; --k) m = (m << 8) | p[i + static_cast<std::size_t>(k)];
        v3 ^= m;
        round();
        v0 ^= m;
    }
    // The last word holds the low byte of the length on top and the up to seven leftover bytes
    // below. With 10 bytes, whole is 8 and b becomes 10 << 56 | p[9] << 8 | p[8]. The length tells
    // apart inputs that differ just in trailing zero bytes.
    std::uint64_t b = static_cast<std::uint64_t>(len & 0xff) << 56;
    for (std::size_t k = 0; k < len % 8; ++k) b |= static_cast<std::uint64_t>(p[whole + k]) << (8 * k);
    v3 ^= b;
    round();
    v0 ^= b;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

// Hashes the dumped text of the canonical value, so two profiles with the same canonical value get
// the same hash. save_profile uses this to detect that nothing has to be written.
Result<std::uint64_t> content_hash(const Profile& profile) {
    const nlohmann::json value = TRY(profile_store::canonical_value(profile));
    std::string text;
    // dump throws on a string that is not valid UTF-8; the exception becomes an error result here,
    // so callers handle one kind of failure.
    try {
        text = value.dump();
    } catch (const std::exception& e) {
        return Err(AppError::json(e.what()));
    }
    // This byte cannot occur in valid UTF-8, so it marks the end of the text. It is part of the
    // hashed input, so hashes that are to be compared must all come from this function.
    text.push_back(static_cast<char>(0xFF));
    return siphash13(text);
}

std::filesystem::path migrated_json_path(const std::filesystem::path& profiles_path) {
    std::filesystem::path out = profiles_path;
    // Replaces the last extension within the same folder: "profiles.json" becomes
    // "profiles.json.migrated".
    out.replace_extension("json.migrated");
    return out;
}

// A standard profile is stored just when it names a source, that is, when it is a copy. The
// transient ids are passed in so that callers can fetch them before they lock the profile map.
bool should_persist(const Profile& profile, const std::unordered_set<base::Uuid>& transient_ids) {
    if (transient_ids.contains(profile.id)) return false;
    if (profile.path.starts_with("tandelclient/temp/")) return false;
    if (profile.is_standard_version) return profile.source_standard_profile_id.has_value();
    return true;
}

// ---------------------------------------------------------------------------------------

ProfileManager::ProfileManager(std::filesystem::path profiles_path, db::SharedDb db, db::SharedDb store_db)
    : store_(std::make_shared<profile_store::ProfileStore>(std::move(store_db))),
      db_(std::move(db)),
      legacy_profiles_path_(std::move(profiles_path)),
      clock_(&utils::real_clock()) {
    LOG_TRACE(kLog, "ProfileManager: Initializing with path: {} (profiles loading deferred)",
              base::debug_quoted(legacy_profiles_path_));
}

// The cancel happens under the mutex, but the wait comes after its release, so that a task needing
// the same mutex can still finish. Members used by running tasks must outlive both waits.
ProfileManager::~ProfileManager() {
    wait_for_cleanup();
    {
        std::lock_guard lock(recent_.mu);
        recent_.stop.cancel();
    }
    recent_tasks_.wait_idle();
}

void ProfileManager::set_migrate_profiles(MigrateProfilesFn fn) { migrate_profiles_ = std::move(fn); }
void ProfileManager::set_clock(utils::Clock& clock) { clock_ = &clock; }
void ProfileManager::set_pause_point(PausePoint hook) { pause_point_ = std::move(hook); }

void ProfileManager::pause_at(std::string_view point) const {
    if (pause_point_) pause_point_(point);
}

// The writers that save whole profiles or mods call this while they hold the save lock. A
// successful load or adopt_profiles clears the flag.
Result<void> ProfileManager::check_saves_allowed() const {
    if (saves_refused_.load())
        return Err(AppError::other(
            "The profiles in memory are out of date after a failed reload; they are not saved until they are "
            "loaded again"));
    return {};
}

// Returns a copy, so the lock on the ids is released before a caller takes the one on the profile
// map.
std::unordered_set<base::Uuid> ProfileManager::transient_ids() const {
    std::shared_lock lk(transient_ids_.mutex);
    return transient_ids_.ids;
}

Result<void> ProfileManager::ensure_profiles_loaded() {
    // Held for the whole load: a second caller waits here, then finds loaded_ set and returns
    // without reading the store again.
    std::lock_guard lk(load_lock_);
    return load_profiles_once();
}

Result<void> ProfileManager::load_profiles_once() {
    if (loaded_.load()) return {};
    LOG_INFO(kLog, "ProfileManager: Profiles not loaded yet, loading them now...");
    // A reload after a failed one replaces what memory holds; the first load keeps what was
    // created while it ran.
    const bool replace = saves_refused_.load();

    ProfileMap loaded = TRY(store_->load_all());
    // The migration table, unless a test set its own; the run-once ones are recorded below,
    // after the changed profiles are stored.
    state::migration_utils::MigrationOutcome migrated;
    // A function set by set_migrate_profiles reports just the changed ids, so to_record keeps its
    // default value on that path.
    if (migrate_profiles_) migrated.changed = migrate_profiles_(loaded);
    else migrated = state::migration_utils::migrate_profiles(loaded, migration_env(legacy_profiles_path_));
    const std::vector<base::Uuid>& changed = migrated.changed;
    pause_at("load:before_publish");

    {
        std::unique_lock lk(profiles_->mutex);
        if (replace) {
            profiles_->map = std::move(loaded);
        } else {
            // try_emplace leaves an existing entry alone, so a profile already in memory wins over
            // the loaded one with the same id.
            for (auto& [id, profile] : loaded) profiles_->map.try_emplace(id, std::move(profile));
        }
    }
    if (replace) {
        std::lock_guard lk(persisted_hashes_.mutex);
        // The old hashes belong to the replaced contents. If one stayed and matched a later save,
        // save_profile would skip a write that is needed.
        persisted_hashes_.map.clear();
    }
    loaded_.store(true);
    saves_refused_.store(false);

    if (!changed.empty()) {
        LOG_INFO(kLog, "ProfileManager: Persisting {} migrated profile(s)...", changed.size());
        const auto transient = transient_ids();
        std::vector<Profile> to_write;
        {
            std::shared_lock lk(profiles_->mutex);
            // Looks each id up again instead of reusing the loaded data, because the map has been
            // visible to other threads since it was published and an entry may have changed or
            // gone.
            for (const auto& id : changed) {
                auto it = profiles_->map.find(id);
                if (it != profiles_->map.end() && should_persist(it->second, transient)) to_write.push_back(it->second);
            }
        }
        {
            // Ordered with every other writer of profile rows.
            std::lock_guard save(save_lock_);
            TRY(store_->upsert_many(to_write));
        }
        std::vector<std::pair<base::Uuid, std::uint64_t>> hashes;
        // Hashes the copies that were written, not the current map entries, so a change made
        // meanwhile still differs from the recorded hash and gets saved. An error here leaves the
        // recorded hashes untouched.
        for (const auto& p : to_write) hashes.emplace_back(p.id, TRY(content_hash(p)));
        std::lock_guard lk(persisted_hashes_.mutex);
        for (const auto& [id, hash] : hashes) persisted_hashes_.map[id] = hash;
    }
    if (!changed.empty()) snapshot_after_rows_changed();
    // Only now that the changed profiles are stored may the run-once migrations count as done.
    state::migration_utils::record_applied_migrations(migrated.to_record, migration_env(legacy_profiles_path_));
    LOG_INFO(kLog, "ProfileManager: Profiles loaded successfully.");
    return {};
}

Result<void> ProfileManager::save_profile(const base::Uuid& profile_id) {
    std::size_t added = 0;
    {
        // Covers everything from the copy to the write. Without it, two saves of the same profile
        // could copy in one order and write in the other, leaving the older state in the database.
        std::lock_guard save(save_lock_);
        TRY(check_saves_allowed());
        const auto transient = transient_ids();
        std::optional<Profile> copy;
        {
            std::shared_lock lk(profiles_->mutex);
            auto it = profiles_->map.find(profile_id);
            // A profile that is gone or not to be persisted counts as success, so callers need not
            // check first.
            if (it == profiles_->map.end() || !should_persist(it->second, transient)) return {};
            copy = it->second;
        }
        pause_at("save_profile:copied");
        const std::uint64_t hash = TRY(content_hash(*copy));
        {
            std::lock_guard lk(persisted_hashes_.mutex);
            auto it = persisted_hashes_.map.find(profile_id);
            // Unchanged content ends the save before the daily snapshot and the database write.
            if (it != persisted_hashes_.map.end() && it->second == hash) return {};
        }
        snapshot_before_first_write_of_day();
        added = TRY(store_->upsert_many({*copy}));
        std::lock_guard lk(persisted_hashes_.mutex);
        // Recorded after the write has succeeded. After a failed write the old hash stays, so the
        // next attempt is not mistaken for unchanged.
        persisted_hashes_.map[profile_id] = hash;
    }
    // A profile new to the database (created, copied, imported): kept in a snapshot at once;
    // a change of one it held, in the next one.
    if (added > 0) snapshot_after_profile_change();
    else snapshot_after_rows_changed();
    return {};
}

Result<void> ProfileManager::save_mods(const base::Uuid& profile_id, const std::vector<base::Uuid>& mod_ids) {
    if (mod_ids.empty()) return {};
    // Ordered with save_profile, whose rewrite of an older copy would otherwise drop a mod
    // row written here meanwhile.
    std::lock_guard save(save_lock_);
    TRY(check_saves_allowed());
    const auto transient = transient_ids();
    std::vector<std::pair<std::int64_t, Mod>> mods;
    {
        std::shared_lock lk(profiles_->mutex);
        auto it = profiles_->map.find(profile_id);
        // Unlike in save_profile, an unknown profile is an error here. Mod ids that the profile
        // does not contain are ignored.
        if (it == profiles_->map.end()) return Err(AppError::profile_not_found(profile_id));
        if (!should_persist(it->second, transient)) return {};
        const std::unordered_set<base::Uuid> wanted(mod_ids.begin(), mod_ids.end());
        const auto& list = it->second.mods;
        // The stored position is the index in the profile's own list, not in mod_ids. With mods A,
        // B, C and the ids C and A, the result is (0, A) and (2, C).
        for (std::size_t i = 0; i < list.size(); ++i)
            if (wanted.contains(list[i].id)) mods.emplace_back(static_cast<std::int64_t>(i), list[i]);
    }
    if (mods.empty()) return {};
    snapshot_before_first_write_of_day();
    TRY(store_->upsert_mods(profile_id, mods));
    // The rows no longer match the recorded whole-profile hash. Dropping it makes the next
    // save_profile write the profile in full.
    forget_persisted(profile_id);
    snapshot_after_rows_changed();
    return {};
}

void ProfileManager::forget_persisted(const base::Uuid& profile_id) {
    std::lock_guard lk(persisted_hashes_.mutex);
    persisted_hashes_.map.erase(profile_id);
}

// Applies change in memory, then runs write on the store, both under the save lock. The write also
// runs when the profile is not in memory. Since change comes first, memory already has it if the
// write fails; a caller that needs the opposite order passes an empty change and updates memory
// inside write, as add_session_playtime does.
Result<void> ProfileManager::write_profile_rows(
    const base::Uuid& profile_id, const std::function<void(Profile&)>& change,
    const std::function<Result<void>(const profile_store::ProfileStore&)>& write) {
    pause_at("write_rows:before_lock");
    const auto transient = transient_ids();
    std::lock_guard save(save_lock_);
    bool persisted = false;
    {
        // This lock ends with the block, before write is called, so write may lock the map itself.
        std::unique_lock lk(profiles_->mutex);
        if (auto it = profiles_->map.find(profile_id); it != profiles_->map.end()) {
            change(it->second);
            persisted = should_persist(it->second, transient);
        }
    }
    // The database is about to change (a profile that lives only in memory changes nothing).
    if (persisted) snapshot_before_first_write_of_day();
    TRY(write(*store_));
    forget_persisted(profile_id);
    if (persisted) snapshot_after_rows_changed();
    return {};
}

Result<void> ProfileManager::add_playtime(const base::Uuid& profile_id, std::uint64_t seconds) {
    return write_profile_rows(
        profile_id,
        [seconds](Profile& p) {
            // Stops at the maximum instead of wrapping round: with 5 seconds left to the maximum
            // and 10 to add, the result is the maximum. Comparing against the difference avoids an
            // overflow in the test itself.
            p.playtime_seconds = p.playtime_seconds > UINT64_MAX - seconds ? UINT64_MAX : p.playtime_seconds + seconds;
        },
        [&](const profile_store::ProfileStore& store) { return store.add_playtime(profile_id, seconds); });
}

Result<bool> ProfileManager::add_session_playtime(const base::Uuid& profile_id, const base::Uuid& process_id,
                                                  std::uint64_t seconds) {
    // Takes the map lock itself, so it must run where write_profile_rows no longer holds it, which
    // is the case inside the write callback.
    const auto add_in_memory = [&] {
        std::unique_lock lk(profiles_->mutex);
        if (auto it = profiles_->map.find(profile_id); it != profiles_->map.end()) {
            Profile& p = it->second;
            p.playtime_seconds = p.playtime_seconds > UINT64_MAX - seconds ? UINT64_MAX : p.playtime_seconds + seconds;
        }
    };
    bool added = false;
    // Memory changes under the save lock, as the store does, so that no whole-profile save in
    // between writes the old time back.
    auto written = write_profile_rows(
        profile_id, [](Profile&) {},
        [&](const profile_store::ProfileStore& store) -> Result<void> {
            auto counted = store.add_session_playtime(profile_id, process_id, seconds);
            // A session whose time could not be stored is counted again later, once: memory
            // takes it then, with the database.
            if (!counted) return Err(std::move(counted).error());
            // The store reports whether it counted this session. If it did not, memory stays as it
            // is and the method returns false, which is not an error.
            if (*counted) add_in_memory();
            added = *counted;
            return {};
        });
    if (!written) return Err(std::move(written).error());
    return added;
}

void ProfileManager::adopt_profiles(ProfileMap profiles) {
    // Taken before the move below, after which the size of the argument is no longer reliable.
    const std::size_t count = profiles.size();
    {
        std::unique_lock lk(profiles_->mutex);
        profiles_->map = std::move(profiles);
    }
    {
        std::lock_guard lk(persisted_hashes_.mutex);
        // Without this, a hash from before the replacement could match a later save and suppress
        // it.
        persisted_hashes_.map.clear();
    }
    // Memory now holds what the database holds: whatever refused saves before is over.
    loaded_.store(true);
    saves_refused_.store(false);
    LOG_INFO(kLog, "ProfileManager: Reloaded {} profiles after restore", count);
}

void ProfileManager::register_transient_profile(Profile profile) {
    const base::Uuid id = profile.id;
    {
        std::unique_lock lk(transient_ids_.mutex);
        // The id is marked before the profile appears in the map. In the reverse order, a save
        // starting between the two steps would find the profile without its mark and could write
        // it to the database.
        transient_ids_.ids.insert(id);
    }
    {
        std::unique_lock lk(profiles_->mutex);
        profiles_->map.insert_or_assign(id, std::move(profile));
    }
    LOG_INFO(kLog, "[ProfileManager] Registered transient (temp) profile {} (in-memory only)", id.to_string());
}

const profile_store::ProfileStore& ProfileManager::store() const { return *store_; }

}  // namespace state::profile_state
