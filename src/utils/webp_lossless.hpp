#pragma once
// What the WebP library holds for a lossless picture before its first pixel, read from the
// file's lossless stream (a lossless picture's, or a lossy picture's transparency): the stream
// may declare up to 65,536 groups of prefix codes, and the library makes room for the tables
// of every one of them up front, some 12 to 20 KiB a group (libwebp 1.2: 4 bytes times 2,954 to
// 5,002 table entries by the colour cache's size, and 568 bytes of the group itself), whatever
// the picture's size. The number of groups is the largest entry of the stream's prefix picture
// plus one, so the walk decodes that picture, and before it the pictures of the stream's
// transforms (their data must be decoded to find where it ends); then it reads the groups'
// codes as the library does. It holds no picture: what a walk keeps is its codes' tables, and
// its work is bounded by the stream's bits.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace utils::webp_lossless {

struct Cost {
    std::uint32_t groups = 0;     // of the main picture's prefix codes (1 without a prefix picture; 0 for no stream)
    int cache_bits = 0;           // of its colour cache, 0 for none
    std::uint64_t table_bytes = 0;  // what the library allocates for the groups and their tables
    std::uint64_t image_bytes = 0;  // the transforms' and the prefix picture's pixels, held while decoding
    bool codes_read = false;      // the groups' codes were read (not when the tables alone pass `bound`)
};

// The cost of the lossless stream of a width x height picture (a transparency's stream, which
// has no header of its own). Past `bound` of table bytes the groups' codes are not read.
std::expected<Cost, std::string> stream_cost(std::string_view stream, std::uint32_t width, std::uint32_t height,
                                             std::uint64_t bound);

// The cost of a WebP file's lossless streams: its "VP8L" picture, or the "ALPH" transparency of
// a lossy one when that is compressed losslessly; nothing for a lossy picture without one.
std::expected<Cost, std::string> file_cost(std::string_view webp, std::uint64_t bound);

}  // namespace utils::webp_lossless
