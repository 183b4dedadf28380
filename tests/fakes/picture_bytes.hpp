#pragma once
// Picture files made in a few bytes, for the decodes' bounds: headers of other formats that
// declare a large picture (Radiance HDR, Photoshop, TGA, BMP), a GIF whose canvas is large and
// one of megabytes of codes after its pixels, a progressive JPEG's header and one of thousands of
// empty scans, a lossless WebP of one colour (its codes take no bit a pixel), ones that
// declare thousands of groups of prefix codes and WebPs of chunks laid out as the WebP library
// reads otherwise than by rules of another's, a PNG of zeros of any size and one of data chunks
// of a byte each; and real pictures in each format shown (a gradient, a screenshot's noise, GIFs
// of any frames written as an encoder writes them).
//
//   std::string hdr = picture_bytes::hdr_header(8000, 8000);

#include <jpeglib.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "fakes/png_bytes.hpp"

namespace picture_bytes {

using zip_bytes::detail::put;  // little-endian
inline void put_be(std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

namespace detail {
// Bits written from the least significant end of each byte up, as GIF's codes and WebP's
// lossless stream take them.
struct LsbBits {
    std::string data;
    std::uint64_t acc = 0;
    int bits = 0;
    void put(std::uint64_t v, int n) {
        acc |= v << bits;
        bits += n;
        while (bits >= 8) {
            data.push_back(static_cast<char>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    }
    // A prefix code's bits, its first bit first.
    void code(std::uint32_t c, int n) {
        for (int i = n - 1; i >= 0; --i) put((c >> i) & 1, 1);
    }
    std::string take() {
        if (bits > 0) put(0, 8 - bits);
        return std::move(data);
    }
};

}  // namespace detail

// A gradient picture of w x h: (x, y, x + y) per pixel, and alpha 255 - x with four channels.
inline std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h, int channels) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * channels);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t{y} * w + x) * channels];
            const std::uint8_t v[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                       static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(255 - x)};
            for (int k = 0; k < channels; ++k) p[k] = v[k];
        }
    return px;
}

// A Radiance HDR header (51 bytes for 8000 x 8000) and no pixels.
inline std::string hdr_header(std::uint32_t w, std::uint32_t h) {
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
}

// A Photoshop document's header of 8-bit RGB and empty sections (40 bytes).
inline std::string psd_header(std::uint32_t w, std::uint32_t h) {
    std::string out = "8BPS";
    put_be(out, 1, 2);
    out += std::string(6, '\0');
    put_be(out, 3, 2);
    put_be(out, h, 4);
    put_be(out, w, 4);
    put_be(out, 8, 2);
    put_be(out, 3, 2);
    put_be(out, 0, 4);
    put_be(out, 0, 4);
    put_be(out, 0, 4);
    put_be(out, 0, 2);
    return out;
}

// An uncompressed 24-bit TGA header (18 bytes).
inline std::string tga_header(std::uint32_t w, std::uint32_t h) {
    std::string out(2, '\0');
    out += '\x02';
    out += std::string(9, '\0');
    put(out, w, 2);
    put(out, h, 2);
    out += '\x18';
    out += '\0';
    return out;
}

// A 24-bit BMP header (54 bytes).
inline std::string bmp_header(std::uint32_t w, std::uint32_t h) {
    std::string out = "BM";
    put(out, 54, 4);
    put(out, 0, 4);
    put(out, 54, 4);
    put(out, 40, 4);
    put(out, w, 4);
    put(out, h, 4);
    put(out, 1, 2);
    put(out, 24, 2);
    out += std::string(24, '\0');
    return out;
}

namespace detail {
// GIF's codes written as a reader takes them: the code width grows when the reader's next table
// entry reaches it (a reader adds an entry for each code but the first after a clear code).
struct GifCodes {
    explicit GifCodes(int min_size) : min_size(min_size), clear(1 << min_size), size(min_size + 1) { put(clear); }
    void put(int code) {
        bits.put(static_cast<std::uint32_t>(code), size);
        if (code == clear) {
            size = min_size + 1;
            next = clear + 2;
            fresh = true;
            return;
        }
        if (!fresh) ++next;
        fresh = false;
        if ((next & ((1 << size) - 1)) == 0 && next <= 0xFFF) ++size;
    }
    int min_size;
    int clear;
    int size;
    int next = 0;
    bool fresh = true;
    LsbBits bits;
};

// The bytes in sub-blocks of at most 255, and the empty block that ends them.
inline std::string gif_blocks(const std::string& data) {
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        out += static_cast<char>(n);
        out += data.substr(at, n);
    }
    out += '\0';
    return out;
}

// A colour table of 2^(bits + 1) entries holding `colours` (RGB), and its bits.
inline std::pair<int, std::string> gif_table(const std::string& colours) {
    int bits = 0;
    while ((std::size_t{2} << bits) * 3 < colours.size()) ++bits;
    std::string table = colours;
    table.resize((std::size_t{2} << bits) * 3, '\0');
    return {bits, table};
}
}  // namespace detail

// A frame of a GIF: its place on the canvas, its colour indices row by row (top to bottom
// whether interlaced or not), a colour table of its own when not empty (RGB), and a colour
// index drawn transparent when not negative.
struct GifFrame {
    std::uint16_t x = 0, y = 0, w = 0, h = 0;
    std::vector<std::uint8_t> pixels;
    std::string palette;
    bool interlaced = false;
    int transparent = -1;
};

// A frame's indices compressed as an encoder does: each new string of the picture gets the
// next code, and the table starts afresh when it is full.
inline std::string gif_lzw(const std::vector<std::uint8_t>& px, int min_size) {
    detail::GifCodes codes(min_size);
    std::map<std::uint32_t, int> table;
    int next = codes.clear + 2;
    int prefix = px.empty() ? -1 : px[0];
    for (std::size_t i = 1; i < px.size(); ++i) {
        const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | px[i];
        if (const auto it = table.find(key); it != table.end()) {
            prefix = it->second;
            continue;
        }
        codes.put(prefix);
        if (next < 4096) {
            table[key] = next++;
        } else {
            codes.put(codes.clear);
            table.clear();
            next = codes.clear + 2;
        }
        prefix = px[i];
    }
    if (prefix >= 0) codes.put(prefix);
    codes.put(codes.clear + 1);
    return codes.bits.take();
}

// A GIF of a canvas of w x h, a global colour table (RGB, none when empty) and background
// index, and its frames in turn.
inline std::string gif_file(std::uint16_t w, std::uint16_t h, const std::string& palette, int background,
                            const std::vector<GifFrame>& frames) {
    std::string out = "GIF89a";
    put(out, w, 2);
    put(out, h, 2);
    const auto global = detail::gif_table(palette);
    out += static_cast<char>(palette.empty() ? 0 : 0x80 | global.first);
    out += static_cast<char>(background);
    out += '\0';
    if (!palette.empty()) out += global.second;
    for (const auto& f : frames) {
        if (f.transparent >= 0) {
            out += std::string("\x21\xf9\x04\x01\x00\x00", 6);
            out += static_cast<char>(f.transparent);
            out += '\0';
        }
        out += ',';
        put(out, f.x, 2);
        put(out, f.y, 2);
        put(out, f.w, 2);
        put(out, f.h, 2);
        const auto local = detail::gif_table(f.palette);
        const int bits = f.palette.empty() ? global.first : local.first;
        out += static_cast<char>((f.palette.empty() ? 0 : 0x80 | bits) | (f.interlaced ? 0x40 : 0));
        if (!f.palette.empty()) out += local.second;
        // Interlaced rows are stored every eighth from 0, every eighth from 4, every fourth
        // from 2, then every second from 1.
        std::vector<std::uint8_t> stored;
        const auto rows = [&](std::uint32_t from, std::uint32_t step) {
            for (std::uint32_t y = from; y < f.h; y += step)
                stored.insert(stored.end(), f.pixels.begin() + std::ptrdiff_t{y} * f.w,
                              f.pixels.begin() + std::ptrdiff_t{y + 1} * f.w);
        };
        if (f.interlaced) {
            rows(0, 8), rows(4, 8), rows(2, 4), rows(1, 2);
        } else {
            rows(0, 1);
        }
        const int min_size = std::max(2, bits + 1);
        out += static_cast<char>(min_size);
        out += detail::gif_blocks(gif_lzw(stored, min_size));
    }
    out += ';';
    return out;
}

// A GIF whose canvas and one picture are w x h, of two colours, with `data` as its picture's
// codes (minimum code size 2).
inline std::string gif_of_data(std::uint16_t w, std::uint16_t h, const std::string& data) {
    std::string out = "GIF89a";
    put(out, w, 2);
    put(out, h, 2);
    out += std::string("\x80\x00\x00", 3);             // a colour table of two colours
    out += std::string("\x00\x00\x00\xff\xff\xff", 6);
    out += ',';
    put(out, 0, 4);
    put(out, w, 2);
    put(out, h, 2);
    out += '\0';
    out += '\x02';
    out += detail::gif_blocks(data);
    out += ';';
    return out;
}

// A GIF of w x h (one frame, two colours) whose picture data is `data_bytes` of codes that each
// stand for the longest string the table holds: the table is filled one entry longer at a time
// (each code the one it is about to define), then cleared, again and again. A 1x1 picture of 4 MB
// of codes asks a reader that follows every code to its end for some 5,000 million pixels.
inline std::string gif_of_long_codes(std::uint16_t w, std::uint16_t h, std::size_t data_bytes) {
    detail::GifCodes codes(2);
    while (codes.bits.data.size() < data_bytes) {
        codes.put(0);
        while (codes.next < 4096) codes.put(codes.next);
        codes.put(codes.clear);
    }
    codes.put(codes.clear + 1);
    return gif_of_data(w, h, codes.bits.take());
}

// A GIF whose canvas and first picture are w x h, with two bytes of picture data (35 bytes).
inline std::string gif_canvas(std::uint32_t w, std::uint32_t h) {
    return gif_of_data(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), std::string("\x44\x01", 2));
}

namespace detail {
inline void marker(std::string& out, unsigned char code, const std::string& body) {
    out += '\xff';
    out += static_cast<char>(code);
    put_be(out, body.size() + 2, 2);
    out += body;
}
// A quantisation table of ones and Huffman tables of one code each: the DC difference 0 and,
// for AC scans, the end of band.
inline std::string jpeg_tables(bool ac) {
    std::string out;
    marker(out, 0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    std::string dht;
    for (int cls = 0; cls < (ac ? 2 : 1); ++cls) {
        dht += static_cast<char>(cls << 4);
        dht += '\x01';
        dht += std::string(15, '\0');
        dht += '\0';
    }
    marker(out, 0xC4, dht);
    return out;
}
inline std::string sof2(std::uint32_t w, std::uint32_t h, int components) {
    std::string body(1, '\x08');
    put_be(body, h, 2);
    put_be(body, w, 2);
    body += static_cast<char>(components);
    for (int i = 1; i <= components; ++i) body += std::string{static_cast<char>(i), '\x11', '\0'};
    return body;
}
inline std::string sos(int components, int ss, int se) {
    std::string body(1, static_cast<char>(components));
    for (int i = 1; i <= components; ++i) body += std::string{static_cast<char>(i), '\0'};
    body += static_cast<char>(ss);
    body += static_cast<char>(se);
    body += '\0';
    return body;
}
}  // namespace detail

// A progressive JPEG's header of `components` colours at full resolution, its first scan and a
// few bytes of data (some 130 bytes).
inline std::string progressive_jpeg_header(std::uint32_t w, std::uint32_t h, int components = 3) {
    std::string out("\xff\xd8", 2);
    out += detail::jpeg_tables(false);
    detail::marker(out, 0xC2, detail::sof2(w, h, components));
    detail::marker(out, 0xDA, detail::sos(components, 0, 0));
    out += std::string(4, '\0');
    out += std::string("\xff\xd9", 2);
    return out;
}

// A gray progressive JPEG of a DC scan and `scans - 1` AC scans without data (ten bytes each).
inline std::string jpeg_of_empty_scans(std::uint32_t w, std::uint32_t h, int scans) {
    std::string out("\xff\xd8", 2);
    out += detail::jpeg_tables(true);
    detail::marker(out, 0xC2, detail::sof2(w, h, 1));
    detail::marker(out, 0xDA, detail::sos(1, 0, 0));
    for (int i = 1; i < scans; ++i) detail::marker(out, 0xDA, detail::sos(1, 1, 63));
    out += std::string("\xff\xd9", 2);
    return out;
}

namespace detail {
// A lossless WebP file of the stream's bytes after the signature, size and version.
inline std::string webp_lossless_file(std::string data) {
    if (data.size() % 2) data.push_back('\0');
    std::string out = "RIFF";
    put(out, 4 + 8 + data.size(), 4);
    out += "WEBPVP8L";
    put(out, data.size(), 4);
    return out + data;
}

inline void vp8l_header(LsbBits& b, std::uint32_t w, std::uint32_t h) {
    b.put(0x2f, 8);
    b.put(w - 1, 14);
    b.put(h - 1, 14);
    b.put(0, 1);  // no alpha
    b.put(0, 3);  // version
}

// A prefix code of one symbol: it takes no bit at all.
inline void vp8l_one_symbol(LsbBits& b, std::uint32_t symbol) {
    b.put(1, 1);  // simple code
    b.put(0, 1);  // one symbol
    if (symbol < 2) {
        b.put(0, 1);
        b.put(symbol, 1);
    } else {
        b.put(1, 1);
        b.put(symbol, 8);
    }
}

// A prefix code that gives the first 256 symbols of an alphabet of `size` eight bits each
// (the code of symbol s is s) and the rest none.
inline void vp8l_bytes_code(LsbBits& b, std::uint32_t size) {
    b.put(0, 1);  // a normal code
    b.put(12 - 4, 4);  // twelve code length codes, in their order 17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8
    for (int i = 0; i < 12; ++i) b.put(i == 2 || i == 11 ? 1 : 0, 3);  // lengths 0 and 8: one bit each
    b.put(0, 1);  // every symbol's length follows
    for (std::uint32_t s = 0; s < size; ++s) b.code(s < 256 ? 1 : 0, 1);
}
}  // namespace detail

// A lossless WebP of one opaque colour: each of its five codes has a single symbol, so its
// pixels take no bit at all (some 40 bytes, whatever the size).
inline std::string webp_lossless_flat(std::uint32_t w, std::uint32_t h) {
    detail::LsbBits b;
    detail::vp8l_header(b, w, h);
    b.put(0, 1);  // no transform
    b.put(0, 1);  // no colour cache
    b.put(0, 1);  // no meta codes
    for (int code = 0; code < 5; ++code) detail::vp8l_one_symbol(b, code == 3 ? 255 : 0);
    return detail::webp_lossless_file(b.take());
}

namespace detail {
// A lossless stream (after its header) of a w x h picture that declares `groups` sets of prefix
// codes: its prefix picture, one entry per 2^bits x 2^bits block, names the groups in turn
// (green the low byte, red the high), and each group's five codes are of one symbol (transparent
// black), so its pixels take no bit. The prefix picture's first entries may be given instead.
inline void vp8l_groups(LsbBits& b, std::uint32_t w, std::uint32_t h, std::uint32_t groups, int bits,
                        const std::vector<std::uint32_t>& first = {}) {
    b.put(0, 1);  // no transform
    b.put(0, 1);  // no colour cache
    b.put(1, 1);  // meta codes
    b.put(static_cast<std::uint32_t>(bits - 2), 3);
    const std::uint64_t entries = std::uint64_t{(w + (1u << bits) - 1) >> bits} * ((h + (1u << bits) - 1) >> bits);
    // The prefix picture: no colour cache, green and red eight bits each, the rest of one symbol.
    b.put(0, 1);
    vp8l_bytes_code(b, 256 + 24);
    vp8l_bytes_code(b, 256);
    for (int code = 0; code < 3; ++code) vp8l_one_symbol(b, 0);
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint32_t group = i < first.size() ? first[i] : static_cast<std::uint32_t>(i % groups);
        b.code(group & 0xFF, 8);
        b.code(group >> 8, 8);
    }
    for (std::uint32_t g = 0; g < groups; ++g)
        for (int code = 0; code < 5; ++code) vp8l_one_symbol(b, 0);
}

// A RIFF chunk, padded to an even size.
inline std::string riff_chunk(const char* type, const std::string& body) {
    std::string out(type, 4);
    put(out, body.size(), 4);
    out += body;
    if (body.size() % 2) out += '\0';
    return out;
}
}  // namespace detail

// A lossless WebP of w x h that declares `groups` sets of prefix codes (at most 65,536): the
// prefix picture takes two bytes an entry and the groups half a byte each, so 1024 x 1024 at
// 2 bits with 65,536 groups is some 290 KB, 5000 x 5000 some 3.3 MB.
inline std::string webp_lossless_groups(std::uint32_t w, std::uint32_t h, std::uint32_t groups, int bits) {
    detail::LsbBits b;
    detail::vp8l_header(b, w, h);
    detail::vp8l_groups(b, w, h, groups, bits);
    return detail::webp_lossless_file(b.take());
}

namespace detail {
// A WebP file of the chunks (or any bytes) after "WEBP".
inline std::string webp_file(const std::string& chunks) {
    std::string out = "RIFF";
    put(out, 4 + chunks.size(), 4);
    return out + "WEBP" + chunks;
}

// The extended header of a canvas of w x h (sides up to 2^24), with transparency by default.
inline std::string vp8x_chunk(std::uint32_t w, std::uint32_t h, std::uint32_t flags = 0x10) {
    std::string body;
    put(body, flags, 4);
    put(body, w - 1, 3);
    put(body, h - 1, 3);
    return riff_chunk("VP8X", body);
}

// The "VP8 " chunk of a lossy picture of w x h (a gradient) written by the library's encoder.
inline std::string vp8_chunk(std::uint32_t w, std::uint32_t h) {
    const auto px = gradient(w, h, 3);
    std::uint8_t* lossy = nullptr;
    const std::size_t size = WebPEncodeRGB(px.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w) * 3, 50, &lossy);
    const std::string simple(reinterpret_cast<const char*>(lossy), size);
    WebPFree(lossy);
    return simple.substr(12);  // the file holds this chunk alone
}

// A lossless stream of a w x h picture (with its header) that declares `groups` sets of prefix
// codes, as vp8l_groups.
inline std::string vp8l_groups_stream(std::uint32_t w, std::uint32_t h, std::uint32_t groups, int bits) {
    LsbBits b;
    vp8l_header(b, w, h);
    vp8l_groups(b, w, h, groups, bits);
    return b.take();
}

// A transparency compressed losslessly, of a w x h picture that declares `groups` sets of codes.
inline std::string alph_groups(std::uint32_t w, std::uint32_t h, std::uint32_t groups, int bits,
                               const std::vector<std::uint32_t>& first = {}) {
    LsbBits b;
    vp8l_groups(b, w, h, groups, bits, first);
    return riff_chunk("ALPH", "\x01" + b.take());
}

// A transparency compressed losslessly of one group of codes of one symbol (a few bytes).
inline std::string alph_flat() {
    LsbBits b;
    b.put(0, 3);  // no transform, no colour cache, no meta codes
    for (int code = 0; code < 5; ++code) vp8l_one_symbol(b, 0);
    return riff_chunk("ALPH", "\x01" + b.take());
}

// A transparency compressed losslessly whose stream is a predictor transform (one entry a 4x4
// block) and a picture, each of codes of one symbol: its entries and pixels take no bit, so it
// is a few bytes for any size.
inline std::string alph_flat_predictor() {
    LsbBits b;
    b.put(1, 1);  // a transform: the predictor, 4x4 blocks
    b.put(0, 2);
    b.put(0, 3);
    b.put(0, 1);  // its picture: no colour cache, codes of one symbol
    for (int code = 0; code < 5; ++code) vp8l_one_symbol(b, 0);
    b.put(0, 1);  // no more transforms
    b.put(0, 1);  // no colour cache
    b.put(0, 1);  // no meta codes
    for (int code = 0; code < 5; ++code) vp8l_one_symbol(b, 0);
    return riff_chunk("ALPH", "\x01" + b.take());
}
}  // namespace detail

// A lossy WebP of w x h whose transparency (compressed losslessly) declares `groups` sets of
// prefix codes as above; its colours are a real encoder's.
inline std::string webp_alpha_groups(std::uint32_t w, std::uint32_t h, std::uint32_t groups, int bits) {
    return detail::webp_file(detail::vp8x_chunk(w, h) + detail::alph_groups(w, h, groups, bits) + detail::vp8_chunk(w, h));
}

// Layouts of the container that the WebP library reads otherwise than a reader that takes the
// first of each chunk or the last: each is a lossy picture of w x h (or a lossless stream) whose
// transparency the library decodes with `groups` sets of prefix codes, while another reading
// finds one group or none. 1024 x 1024 with 65,536 groups is some 330 KB; the library makes room for
// some 800 MB of tables.
// Two transparencies, of `first` groups (one, of a few bytes, by default) and of `last`: the
// library takes the last.
inline std::string webp_two_alphas(std::uint32_t w, std::uint32_t h, std::uint32_t last, std::uint32_t first = 1) {
    return detail::webp_file(detail::vp8x_chunk(w, h) + (first == 1 ? detail::alph_flat() : detail::alph_groups(w, h, first, 2)) +
                             detail::alph_groups(w, h, last, 2) + detail::vp8_chunk(w, h));
}
// Two extended headers, of w x h then of 1 x 1: the library's canvas is the first's. Read at
// 1 x 1, the transparency is whole after its prefix picture's first entry (group 0) and one
// group's codes, which are the bits of the next two entries (groups 394 and 17: codes of one
// symbol, the second of them written in eight bits).
inline std::string webp_two_canvases(std::uint32_t w, std::uint32_t h, std::uint32_t groups) {
    return detail::webp_file(detail::vp8x_chunk(w, h) + detail::vp8x_chunk(1, 1) +
                             detail::alph_groups(w, h, groups, 2, {0, 394, 17}) + detail::vp8_chunk(w, h));
}
// A lossless stream right after "WEBP", without a chunk's header: the library reads it as such.
inline std::string webp_bare_stream(std::uint32_t w, std::uint32_t h, std::uint32_t groups) {
    return detail::webp_file(detail::vp8l_groups_stream(w, h, groups, 2));
}
// A lossy picture of w x h whose transparency's predictor takes no bit, and a second extended
// header after the transparency that declares a canvas of side x side (at most 2^24): the
// library reads a w x h transparency; a walk over side x side steps over (side/4)^2 entries.
// Some 2 KB at 64 x 64.
inline std::string webp_late_canvas(std::uint32_t w, std::uint32_t h, std::uint32_t side) {
    return detail::webp_file(detail::vp8x_chunk(w, h) + detail::alph_flat_predictor() + detail::vp8x_chunk(side, side) +
                             detail::vp8_chunk(w, h));
}

// A valid PNG of w x h whose pixels are all zero: its data is deflate blocks repeated, so
// gigabytes of rows take a few hundred kilobytes.
// With colour type 3 its one colour is `palette`'s first.
inline std::string png_of_zeros(std::uint32_t w, std::uint32_t h, int depth, int type, int interlace,
                                const std::string& palette = std::string(3, '\0')) {
    png_bytes::Options options;
    options.interlace = interlace;
    if (type == 3) options.palette = palette;
    const int channels = type == 0 || type == 3 ? 1 : type == 4 ? 2 : type == 2 ? 3 : 4;
    const std::uint64_t bits = static_cast<std::uint64_t>(channels) * depth;
    const auto rows = [&](std::uint64_t pw, std::uint64_t ph) -> std::uint64_t {
        return pw == 0 || ph == 0 ? 0 : ph * (1 + (pw * bits + 7) / 8);
    };
    std::uint64_t size = 0;
    if (!interlace) {
        size = rows(w, h);
    } else {
        constexpr std::uint64_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& [x0, y0, dx, dy] : kPass)
            size += rows(w > x0 ? (w - x0 + dx - 1) / dx : 0, h > y0 ? (h - y0 + dy - 1) / dy : 0);
    }
    return png_bytes::file(w, h, depth, type, png_bytes::zeros_zlib(size), options);
}

// A valid gray PNG of w x h of zeros whose data is stored (not compressed) and split into data
// chunks of one byte each, 13 bytes of file for each byte of data: 2264 x 2264 takes 64 MiB.
inline std::string png_of_one_byte_chunks(std::uint32_t w, std::uint32_t h) {
    const std::string raw(std::size_t{h} * (1 + w), '\0');
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string data(size, '\0');
    compress2(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 0);
    data.resize(size);
    std::string out = png_bytes::file(w, h, 8, 0, data.substr(0, 1));
    const std::string end = out.substr(out.size() - 12);  // the end chunk
    out.resize(out.size() - 12);
    out.reserve(out.size() + 13 * data.size() + 12);
    for (std::size_t i = 1; i < data.size(); ++i) png_bytes::chunk(out, "IDAT", data.substr(i, 1));
    return out + end;
}


// An RGB PNG of w x h that compresses as a screenshot of a game does (a gradient with noise in
// its low bits): 1920 x 1080 takes some 4 MB.
inline std::string screenshot_png(std::uint32_t w, std::uint32_t h) {
    std::string rows;
    rows.reserve(std::size_t{h} * (1 + std::size_t{w} * 3));
    std::uint32_t seed = 1;
    for (std::uint32_t y = 0; y < h; ++y) {
        rows += '\0';
        for (std::uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const std::uint32_t noise = seed >> 16;
            rows += static_cast<char>((x / 8 + (noise & 15)) & 0xFF);
            rows += static_cast<char>((y / 4 + ((noise >> 4) & 15)) & 0xFF);
            rows += static_cast<char>(((x ^ y) / 16 + ((noise >> 8) & 15)) & 0xFF);
        }
    }
    return png_bytes::file(w, h, 8, 2, png_bytes::zlib(rows));
}

// A JPEG of RGB pixels, baseline or progressive, written by the JPEG library.
inline std::string jpeg_of(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h, bool progressive) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&px[std::size_t{c.next_scanline} * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<const char*>(mem), size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

inline std::string jpeg_gradient(std::uint32_t w, std::uint32_t h, bool progressive) {
    return jpeg_of(gradient(w, h, 3), w, h, progressive);
}

// A WebP of RGBA pixels written by the library's encoder at an effort of 0 to 6: lossless, or
// lossy at `quality`.
inline std::string webp_encoded(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h, bool lossless,
                                int method, float quality) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = lossless;
    config.method = method;
    config.quality = quality;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = static_cast<int>(w);
    picture.height = static_cast<int>(h);
    WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(w) * 4);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool written = WebPEncode(&config, &picture);
    std::string out = written ? std::string(reinterpret_cast<const char*>(writer.mem), writer.size) : std::string();
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return out;
}

// A WebP of the gradient, lossy or lossless, with alpha when `channels` is 4.
inline std::string webp_gradient(std::uint32_t w, std::uint32_t h, int channels, bool lossless) {
    const auto px = gradient(w, h, channels);
    std::uint8_t* out = nullptr;
    const int stride = static_cast<int>(w) * channels;
    const int iw = static_cast<int>(w), ih = static_cast<int>(h);
    std::size_t size = 0;
    if (lossless)
        size = channels == 4 ? WebPEncodeLosslessRGBA(px.data(), iw, ih, stride, &out)
                             : WebPEncodeLosslessRGB(px.data(), iw, ih, stride, &out);
    else
        size = channels == 4 ? WebPEncodeRGBA(px.data(), iw, ih, stride, 80, &out)
                             : WebPEncodeRGB(px.data(), iw, ih, stride, 80, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

}  // namespace picture_bytes
