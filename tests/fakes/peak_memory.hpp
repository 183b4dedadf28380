#pragma once
// The memory a stretch of a test takes: the growth of the process's peak resident memory; and
// the processor time a thread takes.
//
//   peak_memory::Growth growth;
//   peak_memory::ThreadCpu cpu;
//   ...the work...
//   EXPECT_LT(growth.kib(), 64 * 1024);
//   EXPECT_LT(cpu.seconds(), 2.0);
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

// The processor time (user and system) the calling thread, or the whole process, took since
// the object was made.
class ThreadCpu {
public:
    explicit ThreadCpu(int who = RUSAGE_THREAD) : who_(who), start_(now(who)) {}
    double seconds() const { return now(who_) - start_; }

private:
    static double now(int who) {
        rusage u{};
        ::getrusage(who, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    int who_;
    double start_;
};

}  // namespace peak_memory
