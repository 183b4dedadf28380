#pragma once
// The start-up data migrations of the profiles: a fixed table run over the freshly loaded
// profile map before it is published. Some run on every load and only change what still needs
// it; others run once per installation and are recorded in the ledger "applied_migrations.json"
// in the game-data folder ({"applied": [ids, oldest first], other keys kept}).
//
// The ledger is written only after the caller has stored the changed profiles
// (record_applied_migrations): a failed store leaves the run-once migrations to run again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/uuid.hpp"

namespace state::profile_state {
struct Profile;
using ProfileMap = std::unordered_map<base::Uuid, Profile>;
}  // namespace state::profile_state

namespace state::migration_utils {

using state::profile_state::ProfileMap;

inline constexpr const char* kLedgerFileName = "applied_migrations.json";

// What one run did: the profiles it changed (each once) and the run-once migrations to record
// once those profiles are stored.
struct MigrationOutcome {
    std::vector<base::Uuid> changed;
    std::vector<std::string> to_record;

};

// Where the ledger lives and the memory default the memory migration raises to.
struct MigrationEnv {
    std::filesystem::path ledger_path;  // meta_dir()/"applied_migrations.json"
    std::uint32_t default_memory_max_mb = 0;
};
MigrationEnv default_migration_env();

// Runs the table ("tandel_dev_to_prod" on every load, then "memory_default_2gb" once) over
// `profiles` in place. Never fails: ledger problems are logged. First removes what a write of
// the ledger killed before its rename left beside it (the atomic writer's temporaries of that
// file, and nothing else): the ledger is written only while the profiles load.
MigrationOutcome migrate_profiles(ProfileMap& profiles);
MigrationOutcome migrate_profiles(ProfileMap& profiles, const MigrationEnv& env);

// Appends `ids` to the ledger's "applied" (other keys kept; an unreadable ledger is replaced)
// and writes it atomically. A failure is logged only.
void record_applied_migrations(const std::vector<std::string>& ids);
void record_applied_migrations(const std::vector<std::string>& ids, const MigrationEnv& env);

// The migrations of the table: each gives back the ids of the profiles it changed.
std::vector<base::Uuid> move_tandel_dev_to_prod(ProfileMap& profiles);
std::vector<base::Uuid> raise_legacy_memory_default(ProfileMap& profiles, std::uint32_t default_max_mb);

}  // namespace state::migration_utils
