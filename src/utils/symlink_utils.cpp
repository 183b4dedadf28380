/*
 * Creates, detects and removes symbolic links through direct POSIX calls, turning errno into an
 * AppError. The _sync functions work on the calling thread; the plain ones hand the work to the
 * runtime's blocking pool through on_pool and return only when it has finished. Both ways of
 * removing test for a link before they delete anything.
 */
#include "utils/symlink_utils.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "utils/runtime.hpp"

namespace utils::symlink_utils {

namespace {

template <class T, class F>
Result<T> on_pool(F&& work, const std::function<AppError(AppError)>& on_join_failure) {
    auto result = Runtime::global().spawn_blocking(std::forward<F>(work)).join();
    if (!result) return Err(on_join_failure(std::move(result).error()));
    return result;
}

AppError join_error(AppError e) { return prefix_error("Join error: ")(std::move(e)); }

}  // namespace

Result<bool> is_symlink_sync(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at the link itself, so a dangling link still answers true; stat would follow it
    // and fail.
    if (::lstat(path.c_str(), &st) != 0) return Err(AppError::io_errno(errno));
    return S_ISLNK(st.st_mode);
}

Result<bool> is_symlink(const std::filesystem::path& path) {
    // Only an error of kind Task is replaced by the fixed I/O message; any other reaches the
    // caller unchanged.
    return on_pool<bool>([path] { return is_symlink_sync(path); }, [](AppError e) {
        return e.kind() == ErrorKind::Task ? AppError::io_message("background task failed") : e;
    });
}

Result<void> create_symlink_sync(const std::filesystem::path& target, const std::filesystem::path& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0) return Err(AppError::io_errno(errno));
    return {};
}

Result<void> create_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    return on_pool<void>([target, link] { return create_symlink_sync(target, link); }, join_error);
}

Result<void> remove_symlink_sync(const std::filesystem::path& path) {
    // The test must come first: unlink would delete a regular file just as readily, and rmdir an
    // empty folder.
    if (!TRY(symlink_utils::is_symlink_sync(path))) return Err(AppError::other("Path is not a symlink: " + base::debug_quoted(path)));
    if (::unlink(path.c_str()) == 0) return {};
    // Some systems keep links to folders as directory entries that only rmdir removes.
    if (::rmdir(path.c_str()) == 0) return {};
    return Err(AppError::io_errno(errno));
}

Result<void> remove_symlink(const std::filesystem::path& path) {
    if (!TRY(symlink_utils::is_symlink(path))) return Err(AppError::other("Path is not a symlink: " + base::debug_quoted(path)));
    return on_pool<void>(
        [path]() -> Result<void> {
            if (::unlink(path.c_str()) == 0) return {};
            if (::rmdir(path.c_str()) == 0) return {};
            return Err(AppError::io_errno(errno));
        },
        join_error);
}

}  // namespace utils::symlink_utils
