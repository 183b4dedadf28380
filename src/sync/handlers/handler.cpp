#include "sync/handlers/handler.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "state/sync_pack_state.hpp"
#include "sync/handlers/dir_link.hpp"
#include "sync/handlers/file_copy.hpp"
#include "sync/handlers/mods.hpp"
#include "sync/handlers/options_merge.hpp"
#include "utils/hash_utils.hpp"
#include "utils/trash_utils.hpp"

namespace sync_packs::handlers {

namespace fs = std::filesystem;

namespace {

const DirLinkHandler DIR_LINK;
const OptionsMergeHandler OPTIONS_MERGE;
const FileCopyHandler FILE_COPY;
const ModsHandler MODS;

struct Seams {
    std::mutex mu;
    testing::RenameHook rename;
    testing::TrashHook trash;
};
Seams& seams() {
    static Seams s;
    return s;
}

}  // namespace

const SyncHandler& handler_for(const model::SyncTargetKind& kind) {
    using K = model::SyncTargetKind;
    if (std::holds_alternative<K::DirLink>(kind.value)) return DIR_LINK;
    if (std::holds_alternative<K::FileMerge>(kind.value)) return OPTIONS_MERGE;
    if (std::holds_alternative<K::FileCopy>(kind.value)) return FILE_COPY;
    return MODS;
}

std::optional<std::int64_t> modified_millis(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::optional<std::string> file_sha1(const fs::path& path) {
    auto digest = utils::hash_utils::hash_file_blocking(path, utils::hash_utils::Algorithm::Sha1);
    if (!digest) return std::nullopt;
    return std::move(*digest);
}

std::string profile_state_key(std::string_view target_path, const base::Uuid& profile_id) {
    return fmt::format("{}@{}", target_path, profile_id.to_string());
}

std::int64_t now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool exists_itself(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

Result<void> make_parent(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Err(AppError::io(ec, path.parent_path().native()));
    return {};
}

Result<void> record_file_state(const SyncContext& ctx, const std::optional<std::string>& sha1) {
    return ctx.store.set_target_state(ctx.pack.id, profile_state_key(ctx.target.path, ctx.profile.id),
                                      state::SyncTargetState{now_millis(), sha1, ctx.profile.id});
}

namespace fs_ops {

std::error_code rename(const fs::path& from, const fs::path& to) {
    testing::RenameHook hook;
    {
        std::lock_guard lock(seams().mu);
        hook = seams().rename;
    }
    if (hook) return hook(from, to);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

Result<fs::path> move_to_trash(const fs::path& path, std::string_view category) {
    testing::TrashHook hook;
    {
        std::lock_guard lock(seams().mu);
        hook = seams().trash;
    }
    if (hook) return hook(path, category);
    return utils::trash_utils::move_path_to_trash(path, category);
}

}  // namespace fs_ops

namespace testing {
void set_rename_hook(RenameHook hook) {
    std::lock_guard lock(seams().mu);
    seams().rename = std::move(hook);
}
void set_trash_hook(TrashHook hook) {
    std::lock_guard lock(seams().mu);
    seams().trash = std::move(hook);
}
}  // namespace testing

}  // namespace sync_packs::handlers
