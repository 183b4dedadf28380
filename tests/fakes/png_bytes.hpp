#pragma once
// PNG files written chunk by chunk, for the shapes an encoder will not write: a header whose
// size disagrees with the data, data split anywhere, an Apple "CgBI" file, and the data bomb,
// a small picture whose few megabytes of data inflate to gigabytes of zeros.
//
//   std::string file = png_bytes::file(4, 4, 8, 6, 0, png_bytes::zlib(rows));

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fakes/zip_bytes.hpp"

namespace png_bytes {

inline void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

inline void chunk(std::string& out, const char* type, const std::string& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_be32(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// The raw bytes with zlib's wrapper (its checksum included).
inline std::string zlib(const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    z.resize(size);
    return z;
}

// The raw bytes as bare deflate, without zlib's wrapper (a "CgBI" file's data).
inline std::string deflate_raw(const std::string& raw) {
    const std::string wrapped = zlib(raw);
    return wrapped.substr(2, wrapped.size() - 6);
}

struct Options {
    int interlace = 0;
    bool cgbi = false;                 // a "CgBI" chunk before the header
    std::vector<std::size_t> splits;  // offsets in the data where a new data chunk begins
    std::string palette;              // a "PLTE" chunk's colours, when not empty
};

// A PNG of the header's size, `depth` bits per channel and colour type `type`, whose data
// chunks hold `data` (compressed already) as given, whatever it inflates to.
inline std::string file(std::uint32_t w, std::uint32_t h, int depth, int type, const std::string& data,
                        const Options& options = {}) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    if (options.cgbi) chunk(out, "CgBI", std::string("\x50\x00\x20\x06", 4));
    std::string ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr += static_cast<char>(depth);
    ihdr += static_cast<char>(type);
    ihdr += std::string(2, '\0');
    ihdr += static_cast<char>(options.interlace);
    chunk(out, "IHDR", ihdr);
    if (!options.palette.empty()) chunk(out, "PLTE", options.palette);
    std::size_t from = 0;
    for (const std::size_t at : options.splits) {
        chunk(out, "IDAT", data.substr(from, at - from));
        from = at;
    }
    chunk(out, "IDAT", data.substr(from));
    chunk(out, "IEND", "");
    return out;
}

// `size` zero bytes with zlib's wrapper: a mebibyte's deflate blocks repeated (each starts
// afresh after a full flush), then the rest as a stream's last blocks, so a gigabyte of rows
// takes a moment and a megabyte.
inline std::string zeros_zlib(std::uint64_t size) {
    const std::string end = zip_bytes::zeros_deflated(0).data;  // what closes the repeated blocks
    std::string data = zip_bytes::zeros_deflated(size >> 20).data;
    data.resize(data.size() - end.size());
    data += deflate_raw(std::string(static_cast<std::size_t>(size & ((1u << 20) - 1)), '\0'));
    std::string out("\x78\xDA", 2);
    out += data;
    put_be32(out, static_cast<std::uint32_t>(((size % 65521) << 16) | 1));
    return out;
}

// A 64x64 RGBA picture, a skin's size, whose one data chunk inflates to `mebibytes` MiB of
// zeros: 1900 MiB take some 1.9 MB, under the size a skin may have.
inline std::string data_bomb(std::uint64_t mebibytes, const Options& options = {}) {
    const auto zeros = zip_bytes::zeros_deflated(mebibytes);
    std::string data = zeros.data;
    if (!options.cgbi) {
        // The wrapper around the raw stream; Adler-32 of n zeros is (n mod 65521) << 16 | 1.
        data = std::string("\x78\xDA", 2) + data;
        put_be32(data, static_cast<std::uint32_t>(((zeros.size % 65521) << 16) | 1));
    }
    return file(64, 64, 8, 6, data, options);
}

}  // namespace png_bytes
