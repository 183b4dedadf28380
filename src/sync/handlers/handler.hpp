#pragma once
// The interface of the four sync handlers (folder link, option-file merge, file copy, mods),
// the one shared instance of each, and the helpers they share: a path's own modification time,
// a file's SHA-1, the key of a profile's per-file state, and the file-system steps that can
// fail in ways a test must be able to cause (a move across file systems, a trash that refuses).
//
// Handlers hold no data; the engine holds the pack's lock around every call. Each operation
// blocks its caller's task until done.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/sync_packs/sync_pack_model.hpp"
#include "sync/context.hpp"
#include "sync/report.hpp"

namespace sync_packs::handlers {

using context::SyncContext;
using report::HandlerOutcome;
using report::SyncPreviewEntry;

class SyncHandler {
public:
    virtual ~SyncHandler() = default;
    virtual Result<HandlerOutcome> apply_pre_launch(const SyncContext& ctx) const = 0;
    virtual Result<HandlerOutcome> write_back_post_exit(const SyncContext& ctx) const = 0;
    virtual Result<HandlerOutcome> detach(const SyncContext& ctx, model::DetachMode mode) const = 0;
    virtual std::optional<SyncPreviewEntry> preview(const SyncContext& ctx) const = 0;
};

// The shared handler of the kind; its options play no part in the choice.
const SyncHandler& handler_for(const model::SyncTargetKind& kind);

// The modification time of the path itself (a link's own time) in epoch milliseconds; none
// when it cannot be read or lies before the epoch.
std::optional<std::int64_t> modified_millis(const std::filesystem::path& path);
// The same for the entry of an open folder.
std::optional<std::int64_t> modified_millis(const places::rooted::EntryAt& entry);
// The SHA-1 of the regular file's content as 40 lower-case hex digits; none when it cannot be
// read or is no regular file (a link at the path is not followed).
std::optional<std::string> file_sha1(const std::filesystem::path& path);

// The hashes of one run: each file is read once, however many roles it plays (the newest copy,
// the profile's copy, the state to record, the master). A file is known by what its status
// shows (device, inode, size, modification and change times), so one written or replaced
// since is read again.
class RunHashes {
public:
    // file_sha1, once per file in the run.
    std::optional<std::string> sha1(const std::filesystem::path& path);
    // The same for several paths (in their order), the distinct files read side by side.
    std::vector<std::optional<std::string>> sha1_all(const std::vector<std::filesystem::path>& paths);
    // The hash of a file the caller just made as a copy of bytes it had hashed.
    void know(const std::filesystem::path& path, const std::string& sha1);

private:
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                           std::int64_t>;
    static std::optional<Key> key_of(const std::filesystem::path& path);
    std::mutex mu_;
    std::map<Key, std::string> known_;
};
// The context's run hashes, else file_sha1.
std::optional<std::string> sha1_of(const SyncContext& ctx, const std::filesystem::path& path);
std::vector<std::optional<std::string>> sha1_of_all(const SyncContext& ctx, const std::vector<std::filesystem::path>& paths);
// "<target path>@<profile id>": the key of a profile's state of a file target.
std::string profile_state_key(std::string_view target_path, const base::Uuid& profile_id);
// The current time in epoch milliseconds.
std::int64_t now_millis();
// Whether anything is at the path itself (a dangling link included).
bool exists_itself(const std::filesystem::path& path);
// The master, just written back from the profile's copy, takes that copy's modification time:
// "newer" is judged by when a game wrote its settings, never by when the launcher copied them,
// so the write-back of a game that ended later still wins over one handled before it (two
// games that ended while no launcher ran, handled at the next start one after the other).
Result<void> stamp_with_time_of(const places::rooted::EntryAt& master, const places::rooted::EntryAt& copy);
// Records the profile's state of a file target: now, the SHA-1 of its copy, the profile.
Result<void> record_file_state(const SyncContext& ctx, const std::optional<std::string>& sha1);
// Before a pre-launch step may put the pack's copy over the profile's: a copy whose hash
// differs from the one the pack last recorded for the profile holds a change no write-back saw
// (a game that ended while no launcher ran, a file the player edited). It is written back
// first, with the handler's own write-back; where the pack's copy is newer still, the profile's
// copy is kept as a backup and a warning says where.
Result<void> keep_unrecorded_change(const SyncHandler& handler, const SyncContext& ctx, const places::Place& instance,
                                    HandlerOutcome& outcome);
// A file target's copy or master that is a link is never read or written through: the
// refusal "'<target>' at <path> is a link; a sync pack reads and writes no file through a
// link", nothing when the place holds no link.
Result<void> refuse_link(const SyncContext& ctx, const places::Place& place);

// The steps the handlers move files with, each from the folders a rooted walk holds. The
// program uses the plain system calls; a test can replace them to fail (a rename across file
// systems, a trash that refuses).
namespace fs_ops {
std::error_code rename(const places::rooted::EntryAt& from, const places::rooted::EntryAt& to);
// Moves the entry into the trash category; answers the trash entry.
Result<std::filesystem::path> move_to_trash(const places::rooted::EntryAt& item, std::string_view category);
}  // namespace fs_ops

namespace testing {
// The hooks are shown the entries' paths.
using RenameHook = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
using TrashHook = std::function<Result<std::filesystem::path>(const std::filesystem::path&, std::string_view)>;
// Told of every file a hash reads, before it reads it.
using HashObserver = std::function<void(const std::filesystem::path&)>;
// Empty functions restore the real steps.
void set_rename_hook(RenameHook hook);
void set_trash_hook(TrashHook hook);
void set_hash_observer(HashObserver observer);
}  // namespace testing

}  // namespace sync_packs::handlers
