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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
