/*
 * Measures the room on the file system that holds a path and decides whether a download fits.
 * `get_disk_space` asks `try_sysinfo`, which matches the path against the mounted disks, and falls
 * back to `try_statvfs`, which climbs towards the root until a folder can be measured.
 * `check_space_for_download` adds the margin and compares; `probe_room` instead takes the room for
 * real. The one shared state is the replaceable mount lister, guarded by a mutex. Sums saturate,
 * so huge sizes are refused and do not wrap to small ones.
 */
#include "utils/disk_space_utils.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/saturating.hpp"

namespace utils::disk_space_utils {

namespace {

constexpr const char* kTarget = "utils::disk_space_utils";

std::mutex& lister_mutex() {
    static std::mutex mu;
    return mu;
}
// Hold `lister_mutex` for every access to this slot. As a local static it is built on first use,
// whatever the order of static initialisation elsewhere.
MountLister& lister_slot() {
    static MountLister lister;
    return lister;
}

std::vector<MountedDisk> current_mounted_disks() {
    // The lister is copied under the lock and called after it is released: a lister that itself
    // calls `set_mount_lister` would otherwise deadlock, and a slow one would block other threads.
    MountLister lister;
    {
        std::lock_guard lock(lister_mutex());
        lister = lister_slot();
    }
    return lister ? lister() : DiskSpaceUtils::list_mounted_disks();
}

// A float to an unsigned count by truncation: below 0 and not-a-number give 0, beyond
// the range gives the largest value.
template <class U>
U truncate_saturating(double x) {
    if (std::isnan(x) || x <= 0) return 0;
    // For 64 bits the limit rounds up to 2^64 as a double, which no longer fits the type. Hence
    // `>=`: with `>` that value would reach the cast, where an out-of-range number is undefined
    // behaviour.
    if (x >= static_cast<double>(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
    return static_cast<U>(x);
}

// The path's components as they are compared: the root, then each name; empty names
// and "." are not components.
std::vector<std::string> components_of(const std::filesystem::path& path) {
    // Works on the text alone: links are not followed and `..` stays a name. `/home//u/./` gives
    // `/`, `home`, `u`.
    std::vector<std::string> out;
    const std::string& s = path.native();
    std::size_t i = 0;
    if (!s.empty() && s[0] == '/') {
        out.emplace_back("/");
        i = 1;
    }
    // `i` may equal the size, as after a trailing slash; `substr` allows that start and gives an
    // empty part, which is dropped.
    while (i <= s.size()) {
        std::size_t end = s.find('/', i);
        if (end == std::string::npos) end = s.size();
        std::string part = s.substr(i, end - i);
        // A leading "." of a relative path stays, as in "./x".
        if (!part.empty() && (part != "." || (out.empty() && i == 0))) out.push_back(std::move(part));
        i = end + 1;
    }
    return out;
}

// Whole names are compared, so `/data` leads `/data/x` but not `/database`.
bool leads(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
    if (prefix.size() > path.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (prefix[i] != path[i]) return false;
    return true;
}

// The path without its last component; none for the root and the empty path. A single
// relative name has the empty path as parent.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    std::vector<std::string> parts = components_of(path);
    if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) return std::nullopt;
    parts.pop_back();
    std::string out;
    for (const auto& part : parts) {
        // The root already ends in a slash: `/a/b/c` is rebuilt as `/`, `/a`, `/a/b`.
        if (!out.empty() && out != "/") out += '/';
        out += part;
    }
    return std::filesystem::path(out);
}

// The mount table writes blanks, tabs, line feeds and backslashes as "\ooo" octal escapes.
std::string decode_mount_field(std::string_view field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs all three digits inside the field; otherwise the backslash is copied as
        // it stands. `\134` gives 64 + 24 + 4 = 92, a backslash.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                            (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
    if (bytes == 0) return "0 B";
    static constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Stops at TB, the last unit. Rounding comes after the unit is chosen, so 1048575 bytes print
    // as `1024.0 KB`, not `1.0 MB`.
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) return fmt::format("{} B", bytes);
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::vector<MountEntry> parse_mount_table(std::string_view text) {
    std::vector<MountEntry> out;
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        std::array<std::string_view, 3> fields;
        std::size_t found = 0;
        while (found < fields.size()) {
            std::size_t start = line.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            line = line.substr(start);
            std::size_t end = line.find_first_of(" \t");
            fields[found++] = line.substr(0, end);
            line = end == std::string_view::npos ? std::string_view() : line.substr(end);
        }
        // A line with fewer than three fields is skipped, and fields after the third are ignored.
        // Decoding waits until the split is done, since a decoded blank in a mount point would
        // break the field in two.
        if (found < fields.size()) continue;
        out.push_back({decode_mount_field(fields[0]), decode_mount_field(fields[1]), decode_mount_field(fields[2])});
    }
    return out;
}

// Exact names only: a type not listed here, such as tmpfs, counts as a disk.
bool is_pseudo_file_system(std::string_view fs_type) {
    static constexpr std::array<std::string_view, 22> kPseudo = {
        "autofs",  "binfmt_misc", "bpf",       "cgroup",  "cgroup2",   "configfs", "debugfs",  "devpts",
        "devtmpfs", "efivarfs",   "fusectl",   "hugetlbfs", "mqueue",  "nsfs",     "proc",     "pstore",
        "rpc_pipefs", "securityfs", "selinuxfs", "sysfs", "tracefs",  "ramfs",
    };
    for (auto t : kPseudo)
        if (t == fs_type) return true;
    return false;
}

std::vector<MountedDisk> DiskSpaceUtils::list_mounted_disks() {
    std::ifstream in("/proc/self/mounts");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<MountedDisk> disks;
    for (const auto& entry : parse_mount_table(text)) {
        if (is_pseudo_file_system(entry.fs_type)) continue;
        // A disk that cannot be measured stays in the list with zeros. Were it dropped,
        // `try_sysinfo` would settle for a shorter mount point, such as `/`, and report the room
        // of a different file system.
        MountedDisk disk{entry.mount_point, 0, 0};
        struct statvfs st {};
        if (::statvfs(entry.mount_point.c_str(), &st) == 0) {
            // statvfs counts blocks in units of `f_frsize`; `f_bsize` stands in when that is 0.
            const std::uint64_t block = st.f_frsize ? st.f_frsize : st.f_bsize;
            disk.total = saturating_mul(block, st.f_blocks);
            disk.available = saturating_mul(block, st.f_bavail);
        }
        disks.push_back(std::move(disk));
    }
    return disks;
}

void DiskSpaceUtils::set_mount_lister(MountLister lister) {
    std::lock_guard lock(lister_mutex());
    lister_slot() = std::move(lister);
}

std::optional<DiskSpace> DiskSpaceUtils::try_sysinfo(const std::filesystem::path& path) {
    const std::vector<MountedDisk> disks = current_mounted_disks();
    const std::vector<std::string> path_parts = components_of(path);
    const MountedDisk* best = nullptr;
    for (const auto& disk : disks) {
        if (!leads(components_of(disk.mount_point), path_parts)) continue;
        // Longest mount point in bytes; the first of equal length stays.
        if (!best || disk.mount_point.native().size() > best->mount_point.native().size()) best = &disk;
    }
    if (!best) return std::nullopt;
    // Also protects the subtraction below: with more available than total, `used` would wrap to a
    // huge number.
    if (best->total == 0 || best->available > best->total) {
        LOG_DEBUG(kTarget, "sysinfo matched mount {} for {} but reported total={} available={}; deferring to statvfs",
                  base::debug_quoted(best->mount_point), base::debug_quoted(path), best->total, best->available);
        return std::nullopt;
    }
    LOG_DEBUG(kTarget, "sysinfo matched disk for {} via mount {}: {} available / {} total", base::debug_quoted(path),
              base::debug_quoted(best->mount_point), format_bytes(best->available), format_bytes(best->total));
    return DiskSpace{best->available, best->total, best->total - best->available};
}

std::optional<DiskSpace> DiskSpaceUtils::try_statvfs(const std::filesystem::path& path) {
    // Each `continue` moves on to the parent, so a target folder that does not exist yet is
    // measured through its nearest existing ancestor. Every step drops one component, which ends
    // the loop.
    for (std::optional<std::filesystem::path> candidate = path; candidate; candidate = parent_of(*candidate)) {
        const std::string& native = candidate->native();
        // `c_str()` would end at the embedded zero byte, and a different path would be measured.
        if (native.find('\0') != std::string::npos) continue;
        struct statvfs st {};
        if (::statvfs(native.c_str(), &st) != 0) {
            LOG_DEBUG(kTarget, "statvfs failed for {}: {}", base::debug_quoted(*candidate), file_utils::os_error_text(errno));
            continue;
        }
        const std::uint64_t block = st.f_frsize ? st.f_frsize : st.f_bsize;
        const std::uint64_t total = saturating_mul(block, st.f_blocks);
        if (total == 0) {
            LOG_DEBUG(kTarget, "statvfs returned 0 total bytes for {}", base::debug_quoted(*candidate));
            continue;
        }
        // `f_bavail` leaves out blocks reserved for privileged users, while `f_bfree` includes
        // them, so `available` and `used` need not add up to `total`.
        const std::uint64_t available = saturating_mul(block, st.f_bavail);
        const std::uint64_t free = saturating_mul(block, st.f_bfree);
        const std::uint64_t used = free > total ? 0 : total - free;
        LOG_DEBUG(kTarget, "statvfs succeeded for {}: {} available / {} total", base::debug_quoted(*candidate),
                  format_bytes(available), format_bytes(total));
        return DiskSpace{available, total, used};
    }
    return std::nullopt;
}

Result<DiskSpace> DiskSpaceUtils::get_disk_space(const std::filesystem::path& path) {
    LOG_DEBUG(kTarget, "Getting disk space for path: {}", base::debug_quoted(path));
    if (auto space = try_sysinfo(path)) return *space;
    LOG_DEBUG(kTarget, "sysinfo failed for {}, trying statvfs fallback", base::debug_quoted(path));
    if (auto space = try_statvfs(path)) return *space;
    std::string text = fmt::format("No disk found for path: {}", base::debug_quoted(path));
    LOG_ERROR(kTarget, "{}", text);
    return Err(AppError::other(std::move(text)));
}

Result<void> DiskSpaceUtils::ensure_space_for_download(const std::filesystem::path& path, std::uint64_t needed,
                                                       double margin) {
    TRY(check_space_for_download(path, needed, margin));
    return {};
}

Result<DiskSpace> DiskSpaceUtils::check_space_for_download(const std::filesystem::path& path, std::uint64_t needed,
                                                           double margin) {
    const DiskSpace space = TRY(get_disk_space(path));
    // With 1000 bytes needed and a margin of 0.1, `extra` is 100 and 1100 bytes are required;
    // exactly 1100 available is enough. A negative margin adds nothing.
    const std::uint64_t extra = truncate_saturating<std::uint64_t>(static_cast<double>(needed) * margin);
    const std::uint64_t required = saturating_add(needed, extra);
    if (required <= space.available) return space;

    const std::uint64_t shortfall = required - space.available;
    LOG_ERROR(kTarget, "Insufficient disk space on {}. Required: {} (+{}% buffer = {}), Available: {}, Shortfall: {}",
              base::debug_quoted(path), format_bytes(needed), truncate_saturating<std::uint32_t>(margin * 100.0),
              format_bytes(required), format_bytes(space.available), format_bytes(shortfall));
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // Each count is rounded down by itself: 3.2 required and 1.5 available are reported as 3 and
    // 1, with a shortfall of 1.
    return Err(AppError::insufficient_disk_space(path, required / kMiB, space.available / kMiB, shortfall / kMiB));
}

int probe_room(const std::filesystem::path& folder, std::uint64_t bytes) {
    file_utils::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    // Only errors that can mean unnamed files are unsupported lead to the second try; others, such
    // as a read-only file system, are returned as they are.
    if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files there: a named one, gone again before the room is taken.
        std::string name = (folder / ".room-probe.XXXXXX").string();
        // `mkostemp` writes the chosen name into the buffer, which `unlink` then uses. The open
        // descriptor keeps the nameless file alive until it is closed.
        fd = file_utils::UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
        if (fd) ::unlink(name.c_str());
    }
    if (!fd) return errno;
    // `posix_fallocate` rejects a length of 0 with EINVAL, so a request for no bytes ends here,
    // once creating a file has worked.
    if (bytes == 0) return 0;
    // The error number is the return value itself, not `errno`. The cap keeps the length from
    // turning negative as an `off_t`.
    return ::posix_fallocate(fd.get(), 0, static_cast<off_t>(std::min<std::uint64_t>(bytes, INT64_MAX)));
}

}  // namespace utils::disk_space_utils
