#pragma once
// Picture files made in a few bytes, for the decodes' bounds: headers of other formats that
// declare a large picture (Radiance HDR, Photoshop, TGA, BMP), a GIF whose canvas is large, a
// progressive JPEG's header and one of thousands of empty scans, a lossless WebP of one colour
// (its codes take no bit a pixel), a PNG of zeros of any size, and real pictures of a gradient
// in each format shown.
//
//   std::string hdr = picture_bytes::hdr_header(8000, 8000);

#include <jpeglib.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/png_bytes.hpp"

namespace picture_bytes {

using zip_bytes::detail::put;  // little-endian
inline void put_be(std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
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

// A GIF whose canvas and first picture are w x h, with two bytes of picture data (35 bytes).
inline std::string gif_canvas(std::uint32_t w, std::uint32_t h) {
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
    out += std::string("\x02\x02\x44\x01\x00", 5);      // code size 2, one block of two bytes
    out += ';';
    return out;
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

// A lossless WebP of one opaque colour: each of its five codes has a single symbol, so its
// pixels take no bit at all (some 40 bytes, whatever the size).
inline std::string webp_lossless_flat(std::uint32_t w, std::uint32_t h) {
    std::string data;
    std::uint64_t acc = 0;
    int bits = 0;
    auto write_bits = [&](std::uint64_t v, int n) {
        acc |= v << bits;
        bits += n;
        while (bits >= 8) {
            data.push_back(static_cast<char>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    write_bits(0x2f, 8);
    write_bits(w - 1, 14);
    write_bits(h - 1, 14);
    write_bits(0, 1);  // no alpha
    write_bits(0, 3);  // version
    write_bits(0, 1);  // no transform
    write_bits(0, 1);  // no colour cache
    write_bits(0, 1);  // no meta codes
    for (int code = 0; code < 5; ++code) {
        write_bits(1, 1);  // simple code
        write_bits(0, 1);  // one symbol
        write_bits(1, 1);  // of eight bits
        write_bits(code == 3 ? 255 : 0, 8);
    }
    if (bits > 0) write_bits(0, 8 - bits);
    if (data.size() % 2) data.push_back('\0');
    std::string out = "RIFF";
    put(out, 4 + 8 + data.size(), 4);
    out += "WEBPVP8L";
    put(out, data.size(), 4);
    return out + data;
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
