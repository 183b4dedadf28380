/*
 * Changes loaded profiles in memory to newer settings and keeps a JSON ledger of the steps that
 * should run once. migrate_profiles clears leftovers, reads the ledger, applies the steps and
 * returns the changed profile ids with the step ids still to be recorded. It saves neither
 * profiles nor ledger: the profiles need saving before to_record goes to
 * record_applied_migrations, or a crash between the two would mark a step as done whose change was
 * lost. Problems with the ledger are logged, not returned.
 */
#include "state/profiles/migration_utils.hpp"

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "state/profiles/profile_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/rooted_dir.hpp"

namespace state::migration_utils {

namespace {

constexpr std::string_view kTarget = "utils::migration_utils";
constexpr const char* kDevToProd = "tandel_dev_to_prod";
constexpr const char* kMemoryDefault = "memory_default_2gb";

using OJson = nlohmann::ordered_json;

// The ledger as read: an object whose "applied" is an array of texts (absent: empty). Missing
// file: empty without a line; anything unreadable: empty with the warning.
OJson read_ledger(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return OJson::object();
    std::stringstream text;
    text << in.rdbuf();
    std::string problem;
    try {
        // Malformed text makes parse throw, and the catch below turns that into the warning. The
        // type checks matter to applied(), where get<std::string>() would throw on an entry that
        // is not text.
        OJson ledger = OJson::parse(text.str());
        if (!ledger.is_object()) {
            problem = "the ledger is not a JSON object";
        } else if (ledger.contains("applied") &&
                   (!ledger["applied"].is_array() ||
                    !std::ranges::all_of(ledger["applied"], [](const OJson& v) { return v.is_string(); }))) {
            problem = "\"applied\" is not a list of texts";
        } else {
            return ledger;
        }
    } catch (const std::exception& e) {
        problem = e.what();
    }
    LOG_WARN(kTarget, "Ignoring unreadable migration ledger {}: {}", base::debug_quoted(path), problem);
    // An empty ledger makes a one-time step count as not yet applied, so it runs again.
    return OJson::object();
}

bool applied(const OJson& ledger, std::string_view id) {
    // This check has to come first, because operator[] on a const object must not be given a
    // missing key.
    if (!ledger.contains("applied")) return false;
    return std::ranges::any_of(ledger["applied"], [&](const OJson& v) { return v.get<std::string>() == id; });
}

}  // namespace

MigrationEnv default_migration_env() {
    return MigrationEnv{config::meta_dir() / kLedgerFileName, state::profile_state::default_memory_max_mb()};
}

// Needs no ledger entry: a changed profile no longer matches, so a second run leaves it alone. The
// map is altered in place, and the ids tell the caller which profiles differ from what was loaded.
std::vector<base::Uuid> move_tandel_dev_to_prod(ProfileMap& profiles) {
    std::vector<base::Uuid> changed;
    for (auto& [id, profile] : profiles) {
        if (profile.selected_tandel_pack_id != "tandel-dev") continue;
        LOG_INFO(kTarget, "Migrating profile '{}' (ID: {}) from tandel-dev to tandel-prod", profile.name, id.to_string());
        profile.selected_tandel_pack_id = "tandel-prod";
        changed.push_back(id);
    }
    if (!changed.empty())
        LOG_INFO(kTarget, "Migration: Updated {} profiles from tandel-dev to tandel-prod", changed.size());
    return changed;
}

std::vector<base::Uuid> raise_legacy_memory_default(ProfileMap& profiles, std::uint32_t default_max_mb) {
    std::vector<base::Uuid> changed;
    // With a default of 2048 or less the step would keep or lower the maximum, so nothing is
    // changed.
    if (default_max_mb <= 2048) return changed;
    for (auto& [id, profile] : profiles) {
        auto& memory = profile.settings.memory;
        // Both values must match exactly, so a profile set to 512 and 2048 is left alone. With a
        // default of 4096, a profile at 1024 and 2048 ends at 1024 and 4096.
        if (memory.min != 1024 || memory.max != 2048) continue;
        memory.max = default_max_mb;
        changed.push_back(id);
    }
    if (!changed.empty())
        LOG_INFO(kTarget, "Migration: Raised memory from {} MB to {} MB on {} profiles", 2048, default_max_mb,
                 changed.size());
    return changed;
}

MigrationOutcome migrate_profiles(ProfileMap& profiles) { return migrate_profiles(profiles, default_migration_env()); }

namespace {
// What a write of the ledger killed before its rename left beside it (in a custom game directory,
// the player's folder): the ledger is written only while the profiles load, which is now.
void remove_ledger_temporaries(const std::filesystem::path& ledger_path) {
    const std::filesystem::path folder = ledger_path.parent_path();
    const utils::rooted_dir::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that could not be opened, such as one not created yet, is passed over without an
    // error.
    if (dir) utils::file_utils::remove_atomic_temps_of(dir.get(), ledger_path.filename().native(), folder);
}
}  // namespace

MigrationOutcome migrate_profiles(ProfileMap& profiles, const MigrationEnv& env) {
    remove_ledger_temporaries(env.ledger_path);
    const OJson ledger = read_ledger(env.ledger_path);
    MigrationOutcome outcome;
    // Two steps may touch the same profile: one with tandel-dev and the old memory pair is in both
    // lists but once in changed, so the count logged below is of profiles, not of changes.
    auto add_changed = [&](const std::vector<base::Uuid>& ids) {
        for (const auto& id : ids)
            if (std::ranges::find(outcome.changed, id) == outcome.changed.end()) outcome.changed.push_back(id);
    };
    // The table, in order: every load, then once.
    add_changed(move_tandel_dev_to_prod(profiles));
    // A player may choose 1024 and 2048 again later, and the ledger keeps that choice from being
    // raised at the next load. The id is handed back even if no profile changed, so the step then
    // counts as done for profiles added later too.
    if (!applied(ledger, kMemoryDefault)) {
        add_changed(raise_legacy_memory_default(profiles, env.default_memory_max_mb));
        outcome.to_record.emplace_back(kMemoryDefault);
    }
    if (!outcome.changed.empty())
        LOG_INFO(kTarget, "ProfileManager: Completed profile migrations. Profiles changed: {}", outcome.changed.size());
    return outcome;
}

void record_applied_migrations(const std::vector<std::string>& ids) {
    record_applied_migrations(ids, default_migration_env());
}

void record_applied_migrations(const std::vector<std::string>& ids, const MigrationEnv& env) {
    // Without ids the file is left untouched, and no ledger is created just to hold an empty list.
    if (ids.empty()) return;
    const OJson old = read_ledger(env.ledger_path);
    // "applied" first, the other keys after it as they were.
    OJson ledger = OJson::object();
    // ordered_json keeps insertion order, which puts this key first. From
    // {"version":1,"applied":["a"]} and the ids a and b comes {"applied":["a","b"],"version":1}.
    ledger["applied"] = old.contains("applied") ? old["applied"] : OJson::array();
    for (const auto& id : ids)
        if (!applied(ledger, id)) ledger["applied"].push_back(id);
    for (auto it = old.begin(); it != old.end(); ++it)
        if (it.key() != "applied") ledger[it.key()] = it.value();
    std::string text;
    try {
        // dump throws on text that is not valid UTF-8; the function then returns before the write,
        // and the old file stays as it is.
        text = ledger.dump();
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "Could not record migrations in {}: {}", base::debug_quoted(env.ledger_path), e.what());
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(env.ledger_path.parent_path(), ec);  // a failure shows in the write
    // A failed write is logged and not returned, so a step that did not get into the ledger is
    // found unapplied and runs again at the next load.
    if (auto r = utils::file_utils::write_atomic_sync(env.ledger_path, text); !r)
        LOG_WARN(kTarget, "Could not record migrations in {}: {}", base::debug_quoted(env.ledger_path), r.error().message());
}

}  // namespace state::migration_utils
