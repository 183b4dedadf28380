#include "state/launcher_import/staging.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "base/uuid.hpp"
#include "state/launcher_identity.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/runtime.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view T = "launcher_import::staging";

// The folders of the running imports.
struct InUse {
    std::mutex mu;
    std::set<fs::path> folders;
};
InUse& in_use() {
    static InUse registry;
    return registry;
}
void hold(const fs::path& folder) {
    std::lock_guard lock(in_use().mu);
    in_use().folders.insert(folder);
}
void release(const fs::path& folder) {
    std::lock_guard lock(in_use().mu);
    in_use().folders.erase(folder);
}

}  // namespace

bool in_use_by_import(const fs::path& folder) {
    std::lock_guard lock(in_use().mu);
    return in_use().folders.contains(folder);
}

void remove_in_background(fs::path folder) {
    utils::Runtime::global()
        .spawn_blocking([folder = std::move(folder)] {
            std::error_code ec;
            fs::remove_all(folder, ec);
            if (ec) LOG_WARN(T, "Could not clean up staging dir '{}': {}", utils::path_text(folder), ec.message());
            release(folder);
        })
        .detach();
}

Result<StagingDir> StagingDir::create(const fs::path& parent, const std::optional<base::Uuid>& maker) {
    fs::path path = parent / (std::string(kStagingPrefix) + base::Uuid::new_v4().to_string());
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return Err(AppError::io(ec, path.native()));
    hold(path);
    StagingDir staging(std::move(path));
    // Written whole, so a marker is there with its text or not at all: a kill meanwhile leaves
    // the folder with nothing but the write's temporary file, which the sweep takes for empty.
    const std::string text = maker ? launcher_identity::marker_text(*maker) : std::string();
    TRY(utils::file_utils::write_atomic_sync(staging.path_ / kUnsavedMarker, text));
    return staging;
}

StagingDir::StagingDir(StagingDir&& other) noexcept
    : path_(std::move(other.path_)), committed_(other.committed_), saved_(other.saved_) {
    other.committed_ = true;  // the moved-from object owns nothing
    other.saved_ = true;
}

StagingDir::~StagingDir() {
    if (path_.empty()) return;
    if (!committed_) remove_in_background(path_);
    else if (!saved_) release(path_);  // its marker stays for the next start's sweep
}

Result<bool> StagingDir::commit_to(const fs::path& target) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY) return false;
        return Err(AppError::io_errno(errno, target.native()));
    }
    // Held under its new name before the old one is let go: the sweep never sees it free.
    hold(target);
    release(path_);
    path_ = target;
    committed_ = true;
    return true;
}

void StagingDir::saved() {
    if (!committed_ || saved_) return;
    saved_ = true;
    const fs::path marker = path_ / kUnsavedMarker;
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT)
        LOG_WARN(T, "Could not remove the import marker '{}': {}", utils::path_text(marker),
                 utils::file_utils::os_error_text(errno));
    release(path_);
}

}  // namespace state::launcher_import
