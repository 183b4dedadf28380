/*
 * Creates one fixed sync pack through the store, keeps a small JSON state file beside the packs,
 * and fills a new account's folder from another account's. ensure and remember_launch change the
 * state the same way: take STATE_LOCK, load, alter, save, and skip the write when nothing would
 * differ. On disk profile ids are plain text; parse_state checks them on the way in and
 * render_state writes them back. seed works on folders alone: newest_other_account ranks them by
 * newest_mtime and the winner is copied.
 */
#include "sync/account_pack.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/whole_copy.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/json_record.hpp"
#include "utils/path_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::account_pack {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "sync::account_pack";
// One entry per profile: far below this, which only keeps a damaged file from being read whole.
constexpr std::uint64_t kStateFileLimit = 16ull * 1024 * 1024;

// Every read-modify-write of the state file.
std::mutex& STATE_LOCK() {
    // Not recursive, so load_state and save_state take no lock themselves: their callers here
    // already hold it.
    static std::mutex lock;
    return lock;
}

// The file's form: both keys optional, other keys ignored.
struct StateFile {
    bool created = false;
    std::map<std::string, std::string> launches;
    static constexpr std::string_view json_name = "PackState";
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("created", &StateFile::created, jr::NotNullable),
                          jr::optional("launches", &StateFile::launches, jr::NotNullable)};
    }
};

}  // namespace

std::vector<model::SyncTarget> targets() {
    using model::SyncTargetKind;
    // The ids differ on each call, so the list serves to create targets, not to find stored ones.
    return {
        model::SyncTarget{base::Uuid::new_v4(), "config", true, SyncTargetKind{SyncTargetKind::DirLink{}}, std::nullopt},
        model::SyncTarget{base::Uuid::new_v4(), "options.txt", true, SyncTargetKind{SyncTargetKind::FileMerge{}},
                          std::nullopt},
        model::SyncTarget{base::Uuid::new_v4(), "servers.dat", true, SyncTargetKind{SyncTargetKind::FileCopy{}},
                          std::nullopt},
    };
}

std::string account_key(const std::optional<base::Uuid>& account) {
    return account ? account->to_simple_string() : std::string("offline");
}

bool is_account_key(std::string_view key) {
    if (key == "offline") return true;
    return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

fs::path accounts_dir() { return paths::pack_dir(ACCOUNT_PACK_ID) / "accounts"; }
fs::path account_dir(std::string_view key) { return accounts_dir() / std::string(key); }

fs::path state_path() { return paths::sync_packs_root() / "account_pack.json"; }

PackState parse_state(std::string_view text) {
    auto file = jr::from_text<StateFile>(text);
    if (!file) return {};
    PackState state;
    state.created = file->created;
    for (auto& [profile, key] : file->launches) {
        const auto id = base::Uuid::parse(profile);
        // One bad profile id discards the whole state, `created` and the launches already read
        // included.
        if (!id) return {};
        if (!is_account_key(key)) {
            LOG_WARN(kTarget, "Dropped the account of profile {} from {}: {} is not an account key", id->to_string(),
                     utils::path_text(state_path().filename()), base::debug_quoted(key));
            continue;
        }
        // Should two texts parse to the same id, the later one in the map's text order wins.
        state.launches.insert_or_assign(*id, std::move(key));
    }
    return state;
}

// Keys are written unchecked; one that is_account_key refuses would be dropped at the next
// parse_state.
std::string render_state(const PackState& state) {
    StateFile file{state.created, {}};
    for (const auto& [profile, key] : state.launches) file.launches.emplace(profile.to_string(), key);
    return jr::to_text(file, /*pretty=*/true);
}

PackState load_state() {
    auto text = utils::file_utils::read_regular_file(state_path(), kStateFileLimit);
    if (!text) return {};
    return parse_state(*text);
}

Result<void> save_state(const PackState& state) {
    const fs::path root = paths::sync_packs_root();
    std::error_code ec;
    // An existing folder is no error here, so `ec` decides and not the returned bool.
    fs::create_directories(root, ec);
    if (ec) return Err(AppError::io(ec, root.native()));
    return utils::file_utils::write_atomic(state_path(), render_state(state));
}

Result<void> ensure(state::SyncPackManager& store) {
    // Held across the store calls too, so two callers in this process cannot both find the pack
    // missing and both make it.
    std::lock_guard lock(STATE_LOCK());
    PackState state = load_state();
    const auto pack = TRY(store.get_pack(ACCOUNT_PACK_ID));
    if (pack) {
        if (state.created) return {};
        // The pack can exist with the flag unset, for instance when an earlier call stored the
        // pack but failed in save_state.
        state.created = true;
        return save_state(state);
    }
    // Deleted by the user: never made again.
    if (state.created) return {};
    TRY(store.create_pack_with_id(ACCOUNT_PACK_ID, std::string(kName), std::string(kDescription), std::nullopt));
    for (auto& target : targets()) TRY(store.upsert_target(ACCOUNT_PACK_ID, std::move(target)));
    // Set only after the store calls succeed: if creation fails before the pack's row is stored,
    // the flag stays false and the next call tries again.
    state.created = true;
    TRY(save_state(state));
    LOG_INFO(kTarget, "Created the built-in sync pack '{}' ({})", kName, ACCOUNT_PACK_ID.to_string());
    return {};
}

Result<void> remember_launch(const base::Uuid& profile_id, const std::optional<base::Uuid>& account) {
    const std::string key = account_key(account);
    std::lock_guard lock(STATE_LOCK());
    PackState state = load_state();
    if (auto it = state.launches.find(profile_id); it != state.launches.end() && it->second == key) return {};
    state.launches.insert_or_assign(profile_id, key);
    auto saved = save_state(state);
    if (!saved)
        LOG_WARN(kTarget, "Could not store the account of the launch of profile {}: {}", profile_id.to_string(),
                 saved.error().message());
    return saved;
}

std::optional<std::string> launch_account(const base::Uuid& profile_id) {
    // A key found here has passed is_account_key in parse_state, so it can go to account_dir as a
    // folder name.
    const PackState state = load_state();
    if (auto it = state.launches.find(profile_id); it != state.launches.end()) return it->second;
    return std::nullopt;
}

Result<void> seed(std::string_view key, const fs::path& account_folder, utils::Semaphore& io) {
    if (auto winner = newest_other_account(key)) {
        LOG_INFO(kTarget, "Account settings: starting '{}' with a copy of '{}'", key,
                 utils::path_text(winner->filename()));
        // Made whole beside the account's folder: a copy cut short is never taken for one.
        std::error_code ec;
        // Only the parent is made here; the account's folder itself appears through
        // copy_into_place. A failed copy is the error, with no fallback to an empty folder.
        fs::create_directories(account_folder.parent_path(), ec);
        if (ec) return Err(AppError::io(ec, account_folder.parent_path().native()));
        const auto from = TRY(utils::rooted_dir::open_entry(*winner));
        const auto to = TRY(utils::rooted_dir::open_entry(account_folder));
        TRY(whole_copy::copy_into_place(from.at(), to.at(), true, io));
        return {};
    }
    std::error_code ec;
    fs::create_directories(account_folder, ec);
    if (ec) return Err(AppError::io(ec, account_folder.native()));
    return {};
}

std::optional<fs::path> newest_other_account(std::string_view key) {
    std::error_code ec;
    fs::directory_iterator it(accounts_dir(), ec);
    // Without a listable accounts folder, as before the first account, seed goes on to make an
    // empty one.
    if (ec) return std::nullopt;
    std::optional<fs::path> winner;
    std::int64_t best = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        // Separate from `ec`, which belongs to the iteration: an entry whose type cannot be read
        // counts as no directory and is skipped. is_directory follows links, hence the extra
        // is_symlink test.
        std::error_code type_ec;
        const std::string name = utils::path_text(path.filename());
        // A copy cut short (a hidden leftover) is no account's folder.
        if (name == key || paths::is_temp_sibling_name(name) || !it->is_directory(type_ec) || it->is_symlink(type_ec))
            continue;
        const std::int64_t age = newest_mtime(path);
        // `!winner` lets a folder of age 0 win when it is the first candidate. The strict
        // comparison keeps the earlier of equals: ages 5, 9, 9 give the second folder.
        if (!winner || age > best) {
            winner = path;
            best = age;
        }
    }
    return winner;
}

std::int64_t newest_mtime(const fs::path& folder) {
    std::int64_t newest = 0;
    for (const char* name : {"config", "options.txt", "servers.dat"}) {
        struct stat st {};
        // A missing entry is passed over. For "config" the time is the directory's own, which
        // moves when entries directly in it are added, removed or renamed.
        if (::stat((folder / name).c_str(), &st) != 0) continue;
        // For example 1700000000 s and 5 ns give 1700000000000000005, well within 64 bits; the
        // cast comes first so the product is computed in that width.
        const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        newest = std::max(newest, ns);
    }
    return newest;
}

}  // namespace sync_packs::account_pack
