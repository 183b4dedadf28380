// The fuzz program's table of targets and the choice of one by its first argument:
//
//   tdx_fuzz <target>                 under afl-fuzz: the target in AFL++'s persistent loop
//   tdx_fuzz <target> <file>...       each file through the target once (a replay)
//   tdx_fuzz --list                   the targets' names, one a line
//
// AFL++'s driver owns main(); it calls LLVMFuzzerInitialize first, which takes the target's
// name off the arguments, so the driver sees the command line it expects.
//
// This file is compiled without the coverage hooks: choosing the target is not what is fuzzed.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "targets/fuzz_input.hpp"

namespace {

struct FuzzTarget {
    std::string_view name;
    tdx_fuzz::TargetFunction run;
};

std::vector<FuzzTarget>& fuzz_targets() {
    static std::vector<FuzzTarget> table;
    return table;
}

tdx_fuzz::TargetFunction chosen_target = nullptr;

[[noreturn]] void list_targets_and_exit(std::FILE* out, int status) {
    // The table is in the order the unity batches start up; the list is by name.
    std::ranges::sort(fuzz_targets(), {}, &FuzzTarget::name);
    for (const auto& target : fuzz_targets())
        std::fprintf(out, "%.*s\n", int(target.name.size()), target.name.data());
    std::exit(status);
}

}  // namespace

// The folders are named "tdx_fuzz_<target>_<pid>". A process removes its own at exit; one the
// fuzzer killed is removed by the next process of the target that finds its pid gone.
std::filesystem::path tdx_fuzz::scratch_folder(std::string_view target) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                              : fs::temp_directory_path();
    const std::string prefix = "tdx_fuzz_" + std::string(target) + "_";
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string pid = name.substr(prefix.size());
        if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
        if (::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
    }
    static std::vector<fs::path> made;
    fs::path folder = base / (prefix + std::to_string(::getpid()));
    fs::create_directories(folder);
    if (made.empty())
        std::atexit([] {
            std::error_code ignored;
            for (const auto& f : made) fs::remove_all(f, ignored);
        });
    made.push_back(folder);
    return folder;
}

void tdx_fuzz::put_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool tdx_fuzz::add_target(std::string_view name, TargetFunction run) {
    fuzz_targets().push_back({name, run});
    return true;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (*argc < 2) {
        std::fprintf(stderr, "usage: %s <target> [input file...]; the targets:\n", (*argv)[0]);
        list_targets_and_exit(stderr, 2);
    }
    const std::string_view name = (*argv)[1];
    if (name == "--list") list_targets_and_exit(stdout, 0);
    for (const auto& target : fuzz_targets())
        if (target.name == name) chosen_target = target.run;
    if (chosen_target == nullptr) {
        std::fprintf(stderr, "fuzz: no target named '%s'; the targets:\n", (*argv)[1]);
        list_targets_and_exit(stderr, 2);
    }
    // The name leaves the arguments: the driver reads what follows as input files.
    (*argv)[1] = (*argv)[0];
    ++*argv;
    --*argc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return chosen_target(data, size);
}
