#include "state/launcher_import/staging.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "base/uuid.hpp"
#include "tandel_logging/log.hpp"
#include "utils/runtime.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view T = "launcher_import::staging";

}  // namespace

void remove_in_background(fs::path folder) {
    utils::Runtime::global()
        .spawn_blocking([folder = std::move(folder)] {
            std::error_code ec;
            fs::remove_all(folder, ec);
            if (ec) LOG_WARN(T, "Could not clean up staging dir '{}': {}", utils::path_text(folder), ec.message());
        })
        .detach();
}

Result<StagingDir> StagingDir::create(const fs::path& parent) {
    fs::path path = parent / (".import-" + base::Uuid::new_v4().to_string());
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return Err(AppError::io(ec, path.native()));
    return StagingDir(std::move(path));
}

StagingDir::StagingDir(StagingDir&& other) noexcept : path_(std::move(other.path_)), committed_(other.committed_) {
    other.committed_ = true;  // the moved-from object owns nothing
}

StagingDir::~StagingDir() {
    if (!committed_ && !path_.empty()) remove_in_background(path_);
}

Result<bool> StagingDir::commit_to(const fs::path& target) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY) return false;
        return Err(AppError::io_errno(errno, target.native()));
    }
    committed_ = true;
    return true;
}

}  // namespace state::launcher_import
