#pragma once
// How much room the file system holding a path has, and the check that refuses a download
// or import that would not fit.
//
// The answer comes from the list of mounted disks (the longest mount point that leads the
// path wins) and, when the list has no usable answer, from statvfs on the path or its
// nearest existing parent. The list is read through a replaceable function so tests can
// give their own mount table.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace utils::disk_space_utils {

struct DiskSpace {
    std::uint64_t available = 0;  // room usable by the launcher
    std::uint64_t total = 0;      // size of the file system
    std::uint64_t used = 0;       // total minus free room, never below 0
    bool operator==(const DiskSpace&) const = default;
};

// One mounted disk as the system lists it.
struct MountedDisk {
    std::filesystem::path mount_point;
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};

// One line of the kernel's mount table ("/proc/self/mounts").
struct MountEntry {
    std::string device;
    std::filesystem::path mount_point;
    std::string fs_type;
};

using MountLister = std::function<std::vector<MountedDisk>()>;

// "0 B", "512 B", "1.5 KB" ... "1024.0 TB": binary steps, one decimal from KB up.
std::string format_bytes(std::uint64_t bytes);

// The lines of a mount table, octal escapes ("\040" for a blank) decoded.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// Kernel file systems that hold no user files (proc, sysfs, cgroup, ...).
bool is_pseudo_file_system(std::string_view fs_type);

class DiskSpaceUtils {
public:
    // Fails only when neither the disk list nor statvfs knows the path:
    // AppError::Other "No disk found for path: <quoted path>".
    static Result<DiskSpace> get_disk_space(const std::filesystem::path& path);

    // Succeeds when needed plus needed * margin (0.1 = 10 %) bytes are available;
    // otherwise AppError::InsufficientDiskSpace with the counts in MiB, rounded down.
    static Result<void> ensure_space_for_download(const std::filesystem::path& path, std::uint64_t needed,
                                                  double margin);
    // The same check, answering the room it found.
    static Result<DiskSpace> check_space_for_download(const std::filesystem::path& path, std::uint64_t needed,
                                                      double margin);

    static std::optional<DiskSpace> try_sysinfo(const std::filesystem::path& path);
    static std::optional<DiskSpace> try_statvfs(const std::filesystem::path& path);

    // The system's mounted disks: the mount table without pseudo file systems, each
    // measured with statvfs (0 and 0 when that fails, which defers to the fallback).
    static std::vector<MountedDisk> list_mounted_disks();

    // Test seam: the function that lists the disks; an empty function restores the system's.
    static void set_mount_lister(MountLister lister);
};

// What a write of `bytes` into `folder` meets, tried for real: 0 when the room is there, else
// the system's error number (ENOSPC, EDQUOT, EROFS, EACCES, EIO ...). The room is taken in a
// file without a name (or, where the file system has none, one removed at once) and given
// back before this returns; nothing of it stays, even after a crash.
int probe_room(const std::filesystem::path& folder, std::uint64_t bytes);

}  // namespace utils::disk_space_utils
