#pragma once
// Layout of the embedded asset blob, shared by the build-time packer and the run-time reader.
// All integers are little-endian u32; offsets count from the start of the blob.
//
//   Header        magic "TDXASSET", version, entry count, script-hash count, page count,
//                 entries offset, script-hash offset, pages offset, page-hash offset
//   Entries       sorted by key bytes: key offset, key length, data offset, data length, decoded length
//   Script hashes offset, length of each "'sha256-...'" token
//   Pages         sorted by key bytes: key offset, key length, first page-hash index, page-hash count
//   Page hashes   offset, length of each token of the per-page lists
//   Strings       keys, tokens and the Brotli streams

#include <cstdint>

namespace shell::asset_blob {

inline constexpr char kMagic[8] = {'T', 'D', 'X', 'A', 'S', 'S', 'E', 'T'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kHeaderWords = 8;                       // after the magic
inline constexpr std::uint32_t kHeaderSize = 8 + 4 * kHeaderWords;
inline constexpr std::uint32_t kEntryWords = 5;
inline constexpr std::uint32_t kTokenWords = 2;
inline constexpr std::uint32_t kPageWords = 4;
inline constexpr int kBrotliWindowBits = 22;

}  // namespace shell::asset_blob
