#pragma once
// The account pack: a sync pack the launcher makes by itself, which shares the game's settings
// ("config", "options.txt", "servers.dat") between all profiles while keeping them apart per
// Minecraft account: its master copies live in one folder per account under "accounts" of the
// pack's folder. A small state file next to the packs ("account_pack.json") remembers that the
// pack was made (a pack the user deleted is not made again) and which account launched which
// profile last (a write-back after the game uses the account of its launch).
//
// Every read-modify-write of the state file holds one process-wide lock; readers of the file
// take none (it is replaced atomically).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "utils/runtime.hpp"

namespace state {
class SyncPackManager;
}

namespace sync_packs::account_pack {

inline const base::Uuid ACCOUNT_PACK_ID = *base::Uuid::parse("6c1f3e2a-7b4d-4c8e-9a51-3d2e8f0b7c11");
inline constexpr std::string_view kName = "Konto-Einstellungen";
inline constexpr std::string_view kDescription =
    "Configs, Spieleinstellungen und Serverliste gelten für alle Profile und werden pro Microsoft-Konto gespeichert.";

// The pack's targets, each with a new id, enabled, no external path: "config" (folder link,
// "backup_local"), "options.txt" (merged as game options with the default local keys),
// "servers.dat" (copied whole).
std::vector<model::SyncTarget> targets();

// The account's UUID as 32 lower-case hex digits, or "offline" without an account.
std::string account_key(const std::optional<base::Uuid>& account);
// Whether the text is such a key: it then names a folder in accounts_dir() and nothing else.
bool is_account_key(std::string_view key);
// pack_dir(ACCOUNT_PACK_ID)/"accounts", and the folder of one account key in it.
std::filesystem::path accounts_dir();
std::filesystem::path account_dir(std::string_view key);

// The state file: pretty JSON {"created": bool, "launches": {profile id: account key}}.
struct PackState {
    bool created = false;
    std::map<base::Uuid, std::string> launches;
    bool operator==(const PackState&) const = default;
};
// sync_packs_root()/"account_pack.json".
std::filesystem::path state_path();
// The state the file's text holds: text that does not read as the state (a launch key that is
// no UUID included) gives the default state; a recorded account key that is_account_key
// refuses is dropped with a warning, since it becomes a folder name.
PackState parse_state(std::string_view text);
// The file's text: pretty JSON with two-space indentation.
std::string render_state(const PackState& state);
// parse_state of the file; a missing or unreadable file gives the default state. Never fails.
PackState load_state();
// Creates the root and replaces the file atomically.
Result<void> save_state(const PackState& state);

// Makes the pack once: with the store's single read, an existing pack only sets `created`; a
// missing one is made (with its three targets, in order) only while `created` is false, so a
// pack the user deleted stays deleted. The first failing step is the error; what was stored
// before it stays.
Result<void> ensure(state::SyncPackManager& store);
// Records the account key of the profile's launch (a failure is logged and answered); the file
// is not rewritten when it already holds that key.
Result<void> remember_launch(const base::Uuid& profile_id, const std::optional<base::Uuid>& account);
// The key recorded for the profile, read without the lock.
std::optional<std::string> launch_account(const base::Uuid& profile_id);

// Fills a new account's folder: a copy of the most recently used other account's folder, or an
// empty folder when there is none.
Result<void> seed(std::string_view key, const std::filesystem::path& account_folder, utils::Semaphore& io);
// The folder in accounts_dir(), other than `key`'s, whose settings changed last (the first
// listed wins a tie); none when there is none or the folder cannot be listed.
std::optional<std::filesystem::path> newest_other_account(std::string_view key);
// The latest modification time among "config", "options.txt" and "servers.dat" of the folder,
// as nanoseconds since the Unix epoch; 0 (the epoch) when none can be read.
std::int64_t newest_mtime(const std::filesystem::path& folder);

}  // namespace sync_packs::account_pack
