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
// its work is bounded by the stream's bits and by the canvas (its transforms' and prefix
// pictures have an entry for each block of at least 4x4 pixels). The stream is found in the
// file's chunks as the library finds it, so the stream walked, and its size, are the ones the
// library decodes.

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
    // The library keeps a transparency's pixels of this stream a byte each, not four: its one
    // transform is a colour index, it has no colour cache, and its groups' red, blue and alpha
    // codes are of one symbol each (as an encoder writes a transparency of few levels).
    bool byte_pixels = false;
};

// The cost of the lossless stream of a width x height picture (a transparency's stream, which
// has no header of its own). Past `bound` of table bytes the groups' codes are not read. As the
// library, it reads zeros past the end of a stream of fewer than eight bytes, up to 64 bits.
std::expected<Cost, std::string> stream_cost(std::string_view stream, std::uint32_t width, std::uint32_t height,
                                             std::uint64_t bound);

// A WebP file as the library (1.2) reads its chunks. The canvas is the "VP8X" chunk's when that
// is the first chunk (a later one is passed over as any other chunk), else the picture's own;
// the picture is the first "VP8 " or "VP8L" chunk after it (with a "VP8X", every other chunk
// before it is passed over; without one, the bytes after "WEBP" are the picture, a bare stream
// when they have no chunk's header); a lossy picture's transparency is the last "ALPH" chunk
// before the picture, read only after a "VP8X". A lossless stream is read on to the end of the
// file, whatever its chunk's size says. A file the library refuses before decoding is refused,
// with what is wrong: a picture of another size than its canvas, chunks that run past the data
// or the RIFF size, an animation.
struct Container {
    std::uint32_t width = 0;  // the canvas, the picture's size
    std::uint32_t height = 0;
    bool lossless = false;
    bool alpha = false;       // a lossy picture with a transparency the library decodes
    // The lossless stream the library decodes, from where its reader starts: the lossless
    // picture's with its header, or the transparency's after its first byte when that is
    // compressed losslessly; empty for none.
    std::string_view stream;
};
std::expected<Container, std::string> read_container(std::string_view webp);

// What decoding a WebP file takes of the library: its lossless stream's cost, and all the library
// itself holds at most while it decodes the picture, whole or at a reduced size (a lossless
// picture whole at four bytes a pixel; a lossy one's transparency in two planes of a byte a
// pixel and its stream's pixels at four bytes or one; rows and scaling, 256 bytes a column and
// 1 MiB; the stream's tables and its transforms' pictures), not the rows it writes into.
struct FileCost {
    Container container;
    Cost stream;
    std::uint64_t decoder_bytes = 0;
};

// The cost of a WebP file read as the library reads it. A canvas of more than `max_pixels` is
// refused before any walk, so a walk steps over no more than that; past `bound` of table bytes
// the groups' codes are not read.
std::expected<FileCost, std::string> file_cost(std::string_view webp, std::uint64_t max_pixels, std::uint64_t bound);

}  // namespace utils::webp_lossless
