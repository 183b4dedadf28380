// GCC's coverage hook fed into AFL++'s shared edge map.
//
// With -fsanitize-coverage=trace-pc GCC calls __sanitizer_cov_trace_pc() at the start of every
// basic block. AFL++ counts edges (pairs of blocks): each block gets a 16-bit number from its
// address, and the map slot of an edge is the current block's number XOR the previous one's,
// shifted so that A->B and B->A differ. AFL++'s runtime (afl-compiler-rt.o) owns the map,
// attaches it to the fuzzer's shared memory and runs the fork server.
//
// This file must be compiled without the hook's instrumentation.

#include <cstdint>

extern "C" unsigned char* __afl_area_ptr;

namespace {
constexpr std::uintptr_t kMapMask = (1u << 16) - 1;  // AFL++'s default map of 64 KiB
thread_local std::uintptr_t previous_block = 0;
}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::uintptr_t block = ((pc >> 4) ^ (pc >> 20) ^ (pc << 7)) & kMapMask;
    ++__afl_area_ptr[block ^ previous_block];
    previous_block = block >> 1;
}
