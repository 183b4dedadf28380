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
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/sync_pack_model.hpp"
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
// The SHA-1 of the regular file's content (a link at the path is followed) as 40 lower-case
// hex digits; none when it cannot be read.
std::optional<std::string> file_sha1(const std::filesystem::path& path);
// "<target path>@<profile id>": the key of a profile's state of a file target.
std::string profile_state_key(std::string_view target_path, const base::Uuid& profile_id);
// The current time in epoch milliseconds.
std::int64_t now_millis();
// Whether anything is at the path itself (a dangling link included).
bool exists_itself(const std::filesystem::path& path);
// Creates the path's parent folder with all missing parents.
Result<void> make_parent(const std::filesystem::path& path);
// Records the profile's state of a file target: now, the SHA-1 of its copy, the profile.
Result<void> record_file_state(const SyncContext& ctx, const std::optional<std::string>& sha1);

// The steps the handlers move files with. The program uses the plain system calls; a test can
// replace them to fail (a rename across file systems, a trash that refuses).
namespace fs_ops {
std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves the path into the trash category; answers the trash entry.
Result<std::filesystem::path> move_to_trash(const std::filesystem::path& path, std::string_view category);
}  // namespace fs_ops

namespace testing {
using RenameHook = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
using TrashHook = std::function<Result<std::filesystem::path>(const std::filesystem::path&, std::string_view)>;
// Empty functions restore the real steps.
void set_rename_hook(RenameHook hook);
void set_trash_hook(TrashHook hook);
}  // namespace testing

}  // namespace sync_packs::handlers
