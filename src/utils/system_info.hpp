#pragma once
// Facts about the machine the launcher runs on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "utils/json_record.hpp"

namespace utils::system_info {

// The machine's total physical memory in megabytes (units of 1,048,576 bytes, rounded down).
// The system is asked once per process; every later call returns the same number, so a
// hot-plugged change shows only after a restart. Never fails: an unreadable figure counts as 0.
std::uint64_t total_ram_mb();

// The total memory of a meminfo file ("MemTotal"), from sysinfo(2) when the file gives none;
// 0 when neither does.
std::uint64_t read_total_ram_mb(const std::filesystem::path& meminfo = "/proc/meminfo");

// A figure read once, at the first request; concurrent first callers wait for that read.
class OnceFigure {
public:
    explicit OnceFigure(std::function<std::uint64_t()> read) : read_(std::move(read)) {}
    std::uint64_t get() {
        std::call_once(once_, [this] { value_ = read_(); });
        return value_;
    }

private:
    std::function<std::uint64_t()> read_;
    std::once_flag once_;
    std::uint64_t value_ = 0;
};

// The "MemTotal" figure of a /proc/meminfo text, in megabytes; none when the line is
// missing or malformed.
std::optional<std::uint64_t> meminfo_total_mb(std::string_view meminfo);

// The processor architecture of a Java runtime. JSON: "x86", "x64", "arm", "aarch64", "unknown".
enum class Architecture { X86, X64, ARM, AARCH64, UNKNOWN };

// The upper-case value name ("X64"), used in log lines.
std::string_view architecture_debug(Architecture arch);

}  // namespace utils::system_info

template <>
struct jr::EnumNames<utils::system_info::Architecture> {
    using A = utils::system_info::Architecture;
    static constexpr std::array values = {std::pair{A::X86, std::string_view("x86")},
                                          std::pair{A::X64, std::string_view("x64")},
                                          std::pair{A::ARM, std::string_view("arm")},
                                          std::pair{A::AARCH64, std::string_view("aarch64")},
                                          std::pair{A::UNKNOWN, std::string_view("unknown")}};
};
