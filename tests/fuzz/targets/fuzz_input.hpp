#pragma once
// What every fuzz target shares: its entry in the fuzz program, the input as text, and a check
// that stops the run (a crash the fuzzer keeps) when a parser's answer breaks its own rule.
//
// All targets live in one program (tdx_fuzz); its first argument names the one to run:
//   TDX_FUZZ_TARGET(nbt) { ...the bytes are `data`, `size`...; return 0; }

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace tdx_fuzz {

using TargetFunction = int (*)(const std::uint8_t* data, std::size_t size);

// Adds a target to the program's table (fuzz_main.cpp); called once per target at start.
bool add_target(std::string_view name, TargetFunction run);

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process for targets whose reader takes a path, made on first use: in memory
// (/dev/shm) where there is one, since the launcher's writers sync every file they write and a
// disk would bound the run; else in the temporary folder.
std::filesystem::path scratch_folder(std::string_view target);

// The bytes as the whole content of the file at `path`.
void put_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);

inline void require(bool holds, const char* rule) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: broken rule: %s\n", rule);
    std::abort();
}

}  // namespace tdx_fuzz

// The names carry the target's name: the target files are compiled in unity batches.
#define TDX_FUZZ_TARGET(name)                                                                                 \
    static int tdx_fuzz_run_##name(const std::uint8_t* data, std::size_t size);                                \
    [[maybe_unused]] static const bool tdx_fuzz_added_##name = tdx_fuzz::add_target(#name, &tdx_fuzz_run_##name); \
    static int tdx_fuzz_run_##name(const std::uint8_t* data, std::size_t size)
