/*
 * Finds the machine's total memory and names processor architectures for logs. total_ram_mb caches
 * what read_total_ram_mb returns, which prefers the figure meminfo_total_mb parses from the file
 * and otherwise asks sysinfo.
 */
#include "utils/system_info.hpp"

#include <sys/sysinfo.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace utils::system_info {

std::optional<std::uint64_t> meminfo_total_mb(std::string_view meminfo) {
    constexpr std::string_view key = "MemTotal:";
    std::size_t pos = 0;
    while (pos < meminfo.size()) {
        std::size_t end = meminfo.find('\n', pos);
        if (end == std::string_view::npos) end = meminfo.size();
        std::string_view line = meminfo.substr(pos, end - pos);
        pos = end + 1;
        // The key must open the line, and the first line that has it decides: if malformed, the
        // result is none and no later line is tried.
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t kib = 0;
        auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
        // A missing number, a minus sign or a value too large for 64 bits ends here, as from_chars
        // accepts none of them.
        if (ec != std::errc() || ptr == line.data()) return std::nullopt;
        std::string_view unit(ptr, static_cast<std::size_t>(line.data() + line.size() - ptr));
        while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t')) unit.remove_prefix(1);
        while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\r')) unit.remove_suffix(1);
        // With "MemTotal:  2047 kB" the unit left is "kB" and the result is 2047 >> 10 = 1.
        if (unit != "kB") return std::nullopt;
        // The kernel counts in KiB: bytes >> 20 is KiB >> 10, without the overflow.
        return kib >> 10;
    }
    return std::nullopt;
}

std::uint64_t read_total_ram_mb(const std::filesystem::path& meminfo) {
    std::ifstream in(meminfo);
    if (in) {
        std::stringstream buffer;
        buffer << in.rdbuf();
        if (auto mb = meminfo_total_mb(buffer.str())) return *mb;
    }
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        // 128 bits hold the full product of the block count and the block size.
        const unsigned __int128 bytes = static_cast<unsigned __int128>(info.totalram) * info.mem_unit;
        return static_cast<std::uint64_t>(bytes >> 20);
    }
    return 0;
}

std::uint64_t total_ram_mb() {
    // Whatever the first read gives is kept for the life of the process, a 0 from a failed read
    // included.
    static OnceFigure cache([] { return read_total_ram_mb(); });
    return cache.get();
}

std::string_view architecture_debug(Architecture arch) {
    switch (arch) {
        case Architecture::X86: return "X86";
        case Architecture::X64: return "X64";
        case Architecture::ARM: return "ARM";
        case Architecture::AARCH64: return "AARCH64";
        case Architecture::UNKNOWN: break;
    }
    return "UNKNOWN";
}

}  // namespace utils::system_info
