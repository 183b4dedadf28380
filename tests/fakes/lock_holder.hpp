#pragma once
// Another process holding a world's "session.lock", as the running game does: a small Java
// program taking FileChannel.lock() (a record lock of the Java runtime), or flock(1) holding
// a whole-file flock lock (on a folder too, as the launcher locks its folders). Each prints a line once it holds the lock; the constructor waits
// for that line. The process (with its group) is ended at end of scope.
//
//   auto holder = fakes::LockHolder::java(world / "session.lock");
//   ASSERT_TRUE(holder.holding()) << holder.failure();

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fakes {

class LockHolder {
public:
    static LockHolder java(const std::filesystem::path& file);
    static LockHolder flock(const std::filesystem::path& file);

    LockHolder(LockHolder&& other) noexcept;
    LockHolder& operator=(LockHolder&&) = delete;
    ~LockHolder();

    // It printed its line and is still running.
    bool holding() const;
    // Why it never came to hold the lock (its output or the start error).
    const std::string& failure() const { return failure_; }

private:
    LockHolder(const std::filesystem::path& program, const std::vector<std::string>& args);

    pid_t pid_ = -1;
    bool ready_ = false;
    std::string failure_;
};

}  // namespace fakes
