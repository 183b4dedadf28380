#pragma once
// Trees deeper than a path may name, made and counted by descriptor for the tests of the tree
// steps (copies, releases, removals): a chain of folders "d", each level holding a file and a
// link, thousands of levels down (a path to the bottom is far past PATH_MAX). And a thread that
// swaps a folder for a link to an outside folder and back, over and over, while a step runs.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace deep_tree {

struct Count {
    std::uint64_t folders = 0;  // below the root
    std::uint64_t files = 0;
    std::uint64_t links = 0;
    std::uint64_t bytes = 0;  // of the files
    bool operator==(const Count&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Count& c) {
    return out << c.folders << " folders, " << c.files << " files (" << c.bytes << " bytes), " << c.links << " links";
}

// Makes `root` (with its parents) holding `depth` nested folders "d"; every tenth level, the
// root and the bottom included, holds "f.txt" (its level as text) and every fiftieth a link "l"
// to it. Answers what is below root.
inline Count make(const std::filesystem::path& root, int depth) {
    std::filesystem::create_directories(root);
    Count made;
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; dir >= 0; ++level) {
        const std::string text = std::to_string(level);
        const int fd = level % 10 == 0 || level == depth
                           ? ::openat(dir, "f.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                           : -1;
        if (fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            ++made.files;
            made.bytes += text.size();
        }
        if (fd >= 0) ::close(fd);
        if (level % 50 == 0 && ::symlinkat("f.txt", dir, "l") == 0) ++made.links;
        if (level == depth || ::mkdirat(dir, "d", 0755) != 0) {
            ::close(dir);
            break;
        }
        ++made.folders;
        const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    return made;
}

// A folder for trees like these: a memory file system when there is one, so that making and
// removing thousands of folders costs no disk (a disk mounted with discard pays for each).
inline std::filesystem::path scratch_base() {
    std::error_code ec;
    if (::access("/dev/shm", W_OK) == 0 && std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// Points TMPDIR at scratch_base() for its life, so that the temporary folders a test's fixtures
// make land there too.
class InScratch {
public:
    InScratch() {
        if (const char* was = std::getenv("TMPDIR")) was_ = was;
        ::setenv("TMPDIR", scratch_base().c_str(), 1);
    }
    ~InScratch() {
        if (was_) ::setenv("TMPDIR", was_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    InScratch(const InScratch&) = delete;
    InScratch& operator=(const InScratch&) = delete;

private:
    std::optional<std::string> was_;
};

// What the tree below `root` holds, walked by descriptor without following a link.
inline Count count(const std::filesystem::path& root) {
    Count seen;
    std::vector<int> pending;
    if (const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) pending.push_back(fd);
    while (!pending.empty()) {
        const int dir = pending.back();
        pending.pop_back();
        DIR* stream = ::fdopendir(dir);
        if (!stream) {
            ::close(dir);
            continue;
        }
        while (const dirent* e = ::readdir(stream)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(::dirfd(stream), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(st.st_mode)) {
                ++seen.links;
            } else if (S_ISREG(st.st_mode)) {
                ++seen.files;
                seen.bytes += static_cast<std::uint64_t>(st.st_size);
            } else if (S_ISDIR(st.st_mode)) {
                ++seen.folders;
                const int sub = ::openat(::dirfd(stream), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) pending.push_back(sub);
            }
        }
        ::closedir(stream);
    }
    return seen;
}

// Swaps the folder `folder` for a link to `outside` and back in a loop while it lives (the
// folder stays whole at "<folder>.real" meanwhile). Every step may fail (the step under test
// may have moved or removed the folder): the loop goes on.
class Swapper {
public:
    Swapper(std::filesystem::path folder, std::filesystem::path outside)
        : folder_(std::move(folder)), aside_(folder_.string() + ".real"), outside_(std::move(outside)) {
        thread_ = std::thread([this] {
            running_ = true;
            while (!stop_) {
                if (::rename(folder_.c_str(), aside_.c_str()) != 0) {
                    std::this_thread::yield();
                    continue;
                }
                if (::symlink(outside_.c_str(), folder_.c_str()) == 0) {
                    ++swaps_;
                    std::this_thread::yield();
                    ::unlink(folder_.c_str());
                }
                ::rename(aside_.c_str(), folder_.c_str());
            }
        });
        // The step under test starts only once the swapping runs: on a busy machine a new thread
        // may otherwise first get a processor after a short step has ended.
        while (!running_) std::this_thread::yield();
    }
    ~Swapper() {
        stop_ = true;
        thread_.join();
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    int swaps() const { return swaps_; }

private:
    std::filesystem::path folder_, aside_, outside_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> swaps_{0};
    std::thread thread_;
};

}  // namespace deep_tree
