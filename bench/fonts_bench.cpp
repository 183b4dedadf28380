// list_system_fonts runs on the event-loop thread and blocks it while it scans the installed
// fonts. Prints its time per call beside `fc-list : family` over the same fonts in the same
// run (the target is within 1.5 times the tool); never fails.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/font_command.hpp"

namespace {

template <class Fn>
double median_ms(Fn&& fn, int runs) {
    std::vector<double> times;
    fn();  // warm-up: the first scan fills the font caches
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs `fc-list : family`, reading its whole output; the number of lines it printed.
std::size_t fc_list_lines() {
    FILE* pipe = ::popen("fc-list : family 2>/dev/null", "r");
    if (!pipe) return 0;
    std::size_t lines = 0;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) lines += std::count(buf, buf + n, '\n');
    ::pclose(pipe);
    return lines;
}

}  // namespace

int main() {
    constexpr int kRuns = 15;
    std::size_t families = 0, faces = 0, tool_lines = 0;
    const double ours = median_ms(
        [&] {
            auto first = commands::font_command::system_font_first_families();
            faces = first.size();
            families = commands::font_command::font_family_list(std::move(first)).size();
        },
        kRuns);
    const double tool = median_ms([&] { tool_lines = fc_list_lines(); }, kRuns);
    std::printf("list_system_fonts: %.2f ms per call (%zu faces, %zu family names)\n", ours, faces, families);
    std::printf("fc-list : family:  %.2f ms per call (%zu lines)\n", tool, tool_lines);
    if (tool > 0) std::printf("ratio: %.2fx (target within 1.5x)\n", ours / tool);
    return 0;
}
