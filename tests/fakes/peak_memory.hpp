#pragma once
// The memory a stretch of a test takes: the growth of the process's peak resident memory.
//
//   peak_memory::Growth growth;
//   ...the work...
//   EXPECT_LT(growth.kib(), 64 * 1024);
//
// The peak is reset at the stretch's start where the kernel allows it ("5" to
// /proc/self/clear_refs), so a larger peak of earlier tests in the same process does not hide
// this stretch's; else the growth is measured from the peak so far.

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace peak_memory {

// The peak resident memory of the process so far, in KiB.
inline long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The resident memory now, in KiB.
inline long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return peak_rss_kib();
}

class Growth {
public:
    Growth() {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.flush();
        start_ = reset ? rss_kib() : peak_rss_kib();
    }
    // How far the peak rose above the memory at the start.
    long kib() const { return peak_rss_kib() - start_; }

private:
    long start_ = 0;
};

}  // namespace peak_memory
