#pragma once
// Facts about the machine the launcher runs on.

#include <cstdint>
#include <optional>
#include <string_view>

namespace utils::system_info {

// The machine's total physical memory in megabytes (units of 1,048,576 bytes, rounded down).
// The system is asked once per process; every later call returns the same number, so a
// hot-plugged change shows only after a restart. Never fails: an unreadable figure counts as 0.
std::uint64_t total_ram_mb();

// The "MemTotal" figure of a /proc/meminfo text, in megabytes; none when the line is
// missing or malformed.
std::optional<std::uint64_t> meminfo_total_mb(std::string_view meminfo);

}  // namespace utils::system_info
