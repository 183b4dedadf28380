#include "utils/webp_lossless.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

namespace utils::webp_lossless {

namespace {

// The library's sizes: a group's own struct, and its tables' entries (4 bytes each) by the
// colour cache's bits.
constexpr std::uint64_t kGroupBytes = 568;
constexpr std::uint64_t kFixedTableEntries = 630 * 3 + 410;
constexpr std::array<std::uint64_t, 12> kCacheTableEntries = {654, 656, 658, 662, 670, 686, 718, 782, 910, 1166, 1678, 2702};
constexpr int kMaxCacheBits = 11;
constexpr int kCodeLengthOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::uint32_t kLiterals = 256;
constexpr std::uint32_t kLengthCodes = 24;
constexpr std::uint32_t kDistanceCodes = 40;
// Distance codes up to this one name a place near the pixel (a row or a few above); past it,
// the code less this is the distance.
constexpr std::uint32_t kPlaneCodes = 120;

std::uint64_t subsample(std::uint64_t size, int bits) { return (size + (std::uint64_t{1} << bits) - 1) >> bits; }

// The stream's bits, the first bit of each byte first, from where the library's reader starts.
// As the library's, it reads zeros past the data up to the end of its first window of 64 bits
// (a stream of fewer than eight bytes), and nothing past the data after that.
class BitReader {
public:
    explicit BitReader(std::string_view b) : b_(b), limit_(std::max<std::uint64_t>(std::uint64_t{8} * b.size(), 64)) {}
    // The next n bits (at most 32), zeros past the end.
    std::uint32_t peek(int n) {
        refill();
        return static_cast<std::uint32_t>(acc_ & ((std::uint64_t{1} << n) - 1));
    }
    // False when the stream has fewer bits.
    bool skip(int n) {
        if (read_ + static_cast<std::uint64_t>(n) > limit_) return false;
        read_ += static_cast<std::uint64_t>(n);
        refill();
        if (n >= held_) {  // the data's last bits, and zeros after them
            acc_ = 0;
            held_ = 0;
        } else {
            acc_ >>= n;
            held_ -= n;
        }
        return true;
    }
    bool read(int n, std::uint32_t& v) {
        v = peek(n);
        return skip(n);
    }

private:
    void refill() {
        while (held_ <= 56 && at_ < b_.size()) {
            acc_ |= std::uint64_t{static_cast<unsigned char>(b_[at_++])} << held_;
            held_ += 8;
        }
    }
    std::string_view b_;
    std::uint64_t limit_;
    std::uint64_t read_ = 0;
    std::size_t at_ = 0;
    std::uint64_t acc_ = 0;
    int held_ = 0;
};

// A prefix code from its symbols' lengths (canonical: shorter codes first, then by symbol; a
// code's first bit first in the stream). As the library, it takes lengths that make a whole
// code, or one symbol alone (which then takes no bit).
class PrefixCode {
public:
    // False for lengths that make no code. Without `table`, the lengths are only checked.
    bool build(const std::vector<std::uint8_t>& lengths, bool table = true) {
        std::array<std::uint32_t, 16> count{};
        for (const std::uint8_t l : lengths) ++count[l];
        const std::size_t used = lengths.size() - count[0];
        if (used == 0) return false;
        if (used == 1) {
            bits_ = 0;
            table_.assign(1, static_cast<std::uint32_t>(
                                 std::find_if(lengths.begin(), lengths.end(), [](std::uint8_t l) { return l != 0; }) -
                                 lengths.begin())
                                 << 4);
            return true;
        }
        std::int64_t left = 1;
        int longest = 0;
        for (int l = 1; l < 16; ++l) {
            left = 2 * left - count[static_cast<std::size_t>(l)];
            if (left < 0) return false;
            if (count[static_cast<std::size_t>(l)]) longest = l;
        }
        if (left != 0) return false;
        if (!table) return true;
        bits_ = longest;
        table_.assign(std::size_t{1} << longest, 0);
        std::array<std::uint32_t, 16> next{};
        std::uint32_t code = 0;
        for (int l = 1; l < 16; ++l) {
            code = (code + count[static_cast<std::size_t>(l - 1)] * (l > 1)) << 1;
            next[static_cast<std::size_t>(l)] = code;
        }
        for (std::uint32_t s = 0; s < lengths.size(); ++s) {
            const int l = lengths[s];
            if (l == 0) continue;
            const std::uint32_t c = next[static_cast<std::size_t>(l)]++;
            std::uint32_t reversed = 0;
            for (int i = 0; i < l; ++i) reversed |= ((c >> i) & 1) << (l - 1 - i);
            for (std::size_t i = reversed; i < table_.size(); i += std::size_t{1} << l) table_[i] = s << 4 | static_cast<std::uint32_t>(l);
        }
        return true;
    }

    // The next symbol; false past the stream's end.
    bool decode(BitReader& bits, std::uint32_t& symbol) const {
        const std::uint32_t entry = table_[bits_ == 0 ? 0 : bits.peek(bits_)];
        symbol = entry >> 4;
        return bits.skip(static_cast<int>(entry & 15));
    }

private:
    int bits_ = 0;
    std::vector<std::uint32_t> table_;  // by the next bits: symbol << 4 | its length
};

// A walk over one stream. Each step answers false with the reason in `why`.
class Walk {
public:
    Walk(std::string_view stream, std::uint64_t bound) : bits_(stream), bound_(bound) {}

    std::string why;

    // Passes over the stream's own header.
    bool header(int bits) { return bits_.skip(bits); }

    // The stream of the main picture: transforms, colour cache, prefix picture and codes.
    bool main_image(std::uint64_t width, std::uint64_t height, Cost& cost) {
        unsigned seen = 0;
        for (;;) {
            std::uint32_t more = 0, type = 0;
            if (!read(1, more)) return false;
            if (!more) break;
            if (!read(2, type)) return false;
            if (seen & (1u << type)) return fail(fmt::format("a lossless WebP names its transform {} twice", type));
            seen |= 1u << type;
            if (type == 0 || type == 1) {  // predictor, cross colour: a picture of a pixel a block
                std::uint32_t b = 0;
                if (!read(3, b)) return false;
                const int block = static_cast<int>(b) + 2;
                if (!sub_image(subsample(width, block), subsample(height, block), cost, nullptr)) return false;
            } else if (type == 3) {  // colour indexing: a picture of the colours, one row
                std::uint32_t n = 0;
                if (!read(8, n)) return false;
                const std::uint32_t colours = n + 1;
                const int packed = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
                if (!sub_image(colours, 1, cost, nullptr)) return false;
                cost.image_bytes += 256 * 4;
                width = subsample(width, packed);
            }
        }
        if (!cache(cost.cache_bits)) return false;
        std::uint32_t meta = 0;
        if (!read(1, meta)) return false;
        std::uint32_t largest = 0;
        if (meta) {
            std::uint32_t b = 0;
            if (!read(3, b)) return false;
            const int block = static_cast<int>(b) + 2;
            if (!sub_image(subsample(width, block), subsample(height, block), cost, &largest)) return false;
        }
        cost.groups = largest + 1;
        cost.table_bytes = cost.groups * (4 * (kFixedTableEntries + kCacheTableEntries[static_cast<std::size_t>(cost.cache_bits)]) +
                                          kGroupBytes) +
                           (cost.cache_bits ? std::uint64_t{4} << cost.cache_bits : 0);
        if (cost.table_bytes > bound_) return true;
        std::vector<std::uint8_t> lengths;
        // A transparency's pixels are kept a byte each when its one transform is a colour index,
        // without a colour cache, and every group's red, blue and alpha codes are of one symbol.
        bool byte_pixels = seen == 1u << 3 && cost.cache_bits == 0;
        for (std::uint32_t g = 0; g < cost.groups; ++g)
            for (int k = 0; k < 5; ++k) {
                if (!code(alphabet(k, cost.cache_bits), lengths, nullptr)) return false;
                if (k >= 1 && k <= 3 && std::ranges::count_if(lengths, [](std::uint8_t l) { return l != 0; }) != 1)
                    byte_pixels = false;
            }
        cost.codes_read = true;
        cost.byte_pixels = byte_pixels;
        return true;
    }

private:
    bool fail(std::string reason) {
        why = std::move(reason);
        return false;
    }
    bool read(int n, std::uint32_t& v) {
        return bits_.read(n, v) || fail("a lossless WebP's data ends before its pictures do");
    }

    static std::uint32_t alphabet(int k, int cache_bits) {
        if (k == 0) return kLiterals + kLengthCodes + (cache_bits ? 1u << cache_bits : 0);
        return k == 4 ? kDistanceCodes : kLiterals;
    }

    bool cache(int& cache_bits) {
        std::uint32_t has = 0, b = 0;
        if (!read(1, has)) return false;
        cache_bits = 0;
        if (!has) return true;
        if (!read(4, b)) return false;
        if (b < 1 || b > kMaxCacheBits) return fail(fmt::format("a lossless WebP's colour cache is of {} bits", b));
        cache_bits = static_cast<int>(b);
        return true;
    }

    // One prefix code of `size` symbols; its table into `out` when given.
    bool code(std::uint32_t size, std::vector<std::uint8_t>& lengths, PrefixCode* out) {
        lengths.assign(size, 0);
        std::uint32_t simple = 0;
        if (!read(1, simple)) return false;
        if (simple) {
            std::uint32_t two = 0, wide = 0, s = 0;
            if (!read(1, two) || !read(1, wide) || !read(wide ? 8 : 1, s)) return false;
            if (s < size) lengths[s] = 1;
            if (two) {
                if (!read(8, s)) return false;
                if (s < size) lengths[s] = 1;
            }
        } else if (!lengths_of(size, lengths)) {
            return false;
        }
        PrefixCode made;
        if (!made.build(lengths, out != nullptr)) return fail("a lossless WebP has a prefix code that is not whole");
        if (out) *out = std::move(made);
        return true;
    }

    // The lengths of a normal code: themselves coded by a code of 19 symbols (lengths 0 to 15,
    // and three repeats).
    bool lengths_of(std::uint32_t size, std::vector<std::uint8_t>& lengths) {
        std::vector<std::uint8_t> of_lengths(19, 0);
        std::uint32_t n = 0;
        if (!read(4, n)) return false;
        for (std::uint32_t i = 0; i < n + 4; ++i) {
            std::uint32_t l = 0;
            if (!read(3, l)) return false;
            of_lengths[static_cast<std::size_t>(kCodeLengthOrder[i])] = static_cast<std::uint8_t>(l);
        }
        PrefixCode by;
        if (!by.build(of_lengths)) return fail("a lossless WebP has a prefix code that is not whole");
        std::uint32_t limited = 0, last = size;
        if (!read(1, limited)) return false;
        if (limited) {
            std::uint32_t w = 0, m = 0;
            if (!read(3, w) || !read(2 + 2 * static_cast<int>(w), m)) return false;
            last = m + 2;
            if (last > size) return fail("a lossless WebP's prefix code has more lengths than symbols");
        }
        std::uint8_t previous = 8;
        for (std::uint32_t s = 0; s < size && last-- > 0;) {
            std::uint32_t l = 0;
            if (!by.decode(bits_, l)) return fail("a lossless WebP's data ends before its pictures do");
            if (l < 16) {
                lengths[s++] = static_cast<std::uint8_t>(l);
                if (l) previous = static_cast<std::uint8_t>(l);
                continue;
            }
            constexpr int kExtra[3] = {2, 3, 7};
            constexpr std::uint32_t kAtLeast[3] = {3, 3, 11};
            std::uint32_t repeat = 0;
            if (!read(kExtra[l - 16], repeat)) return false;
            repeat += kAtLeast[l - 16];
            if (s + repeat > size) return fail("a lossless WebP's prefix code has more lengths than symbols");
            std::fill_n(lengths.begin() + s, repeat, l == 16 ? previous : 0);
            s += repeat;
        }
        return true;
    }

    // A length's or distance's value: its prefix symbol and extra bits.
    bool value(std::uint32_t symbol, std::uint32_t& out) {
        if (symbol < 4) {
            out = symbol + 1;
            return true;
        }
        const int extra = static_cast<int>((symbol - 2) >> 1);
        std::uint32_t e = 0;
        if (!read(extra, e)) return false;
        out = ((2 + (symbol & 1)) << extra) + e + 1;
        return true;
    }

    // A picture coded as a transform's or the prefix picture is: its colour cache, five codes
    // and its pixels, walked to their end. With `largest`, the largest group its pixels name
    // (red and green): a copied pixel or one from the cache repeats an earlier one (or is
    // zero), so the literal pixels hold the largest.
    bool sub_image(std::uint64_t width, std::uint64_t height, Cost& cost, std::uint32_t* largest) {
        const std::uint64_t pixels = width * height;
        cost.image_bytes += pixels * 4;
        int cache_bits = 0;
        if (!cache(cache_bits)) return false;
        std::array<PrefixCode, 5> codes;
        std::vector<std::uint8_t> lengths;
        for (int k = 0; k < 5; ++k)
            if (!code(alphabet(k, cache_bits), lengths, &codes[static_cast<std::size_t>(k)])) return false;
        const auto symbol = [&](int k, std::uint32_t& s) {
            return codes[static_cast<std::size_t>(k)].decode(bits_, s) || fail("a lossless WebP's data ends before its pictures do");
        };
        for (std::uint64_t at = 0; at < pixels;) {
            std::uint32_t green = 0;
            if (!symbol(0, green)) return false;
            if (green < kLiterals) {
                std::uint32_t red = 0, blue = 0, alpha = 0;
                if (!symbol(1, red) || !symbol(2, blue) || !symbol(3, alpha)) return false;
                if (largest) *largest = std::max(*largest, red << 8 | green);
                ++at;
            } else if (green < kLiterals + kLengthCodes) {
                std::uint32_t length = 0, d = 0, distance = 0;
                if (!value(green - kLiterals, length) || !symbol(4, d) || !value(d, distance)) return false;
                if (distance > kPlaneCodes && distance - kPlaneCodes > at)
                    return fail("a lossless WebP copies pixels from before its first one");
                if (length > pixels - at) return fail("a lossless WebP copies pixels past its last one");
                at += length;
            } else {
                ++at;  // from the colour cache
            }
        }
        return true;
    }

    BitReader bits_;
    std::uint64_t bound_;
};

std::uint32_t le(std::string_view b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// The library's bounds of its container: a chunk's largest size, a canvas's area.
constexpr std::uint64_t kMaxChunkPayload = 0xFFFFFFFFull - 8 - 1;
constexpr std::uint64_t kMaxCanvasArea = std::uint64_t{1} << 32;
constexpr std::uint64_t kVp8xSize = 10;
constexpr std::uint32_t kAnimationFlag = 0x02;
// A lossless picture's header: its signature, size, alpha bit and version.
constexpr int kLosslessHeaderBits = 40;
// What the library holds besides the pictures and tables counted: a few rows of the picture,
// of a transparency's stream and of their scaling, by the columns (a lossy picture's rows of
// blocks alone take some 122 bytes a column), and its own structures.
constexpr std::uint64_t kRowBytesPerColumn = 256;
constexpr std::uint64_t kFixedBytes = 1024 * 1024;

std::string size_text(std::uint64_t w, std::uint64_t h) { return fmt::format("{}x{}", w, h); }

// The walk over a stream from where the library's reader starts, after `header_bits` of its own.
std::expected<Cost, std::string> walk_stream(std::string_view stream, int header_bits, std::uint32_t width,
                                             std::uint32_t height, std::uint64_t bound) {
    Cost cost;
    Walk walk(stream, bound);
    if (!walk.header(header_bits)) return std::unexpected("a lossless WebP without its header");
    if (!walk.main_image(width, height, cost)) return std::unexpected(walk.why);
    return cost;
}

}  // namespace

std::expected<Cost, std::string> stream_cost(std::string_view stream, std::uint32_t width, std::uint32_t height,
                                             std::uint64_t bound) {
    return walk_stream(stream, 0, width, height, bound);
}

std::expected<Container, std::string> read_container(std::string_view b) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP") return std::unexpected("not a WebP");
    const std::uint64_t riff = le(b, 4, 4);
    if (riff < 12 || riff > kMaxChunkPayload || riff > b.size() - 8)
        return std::unexpected(fmt::format("a WebP whose RIFF size ({} bytes) is not that of its data", riff));
    const auto chunk_end = [] { return std::unexpected(std::string("a WebP whose chunks run past its data")); };
    std::size_t at = 12;
    if (b.size() - at < 8) return chunk_end();
    Container c;
    bool canvas = false;
    if (b.substr(at, 4) == "VP8X") {
        if (le(b, at + 4, 4) != kVp8xSize || b.size() - at < 8 + kVp8xSize)
            return std::unexpected("a WebP whose extended header is damaged");
        const std::uint32_t flags = le(b, at + 8, 4);
        c.width = le(b, at + 12, 3) + 1;
        c.height = le(b, at + 15, 3) + 1;
        if (std::uint64_t{c.width} * c.height >= kMaxCanvasArea)
            return std::unexpected(fmt::format("a WebP whose canvas of {} pixels is larger than a WebP's", size_text(c.width, c.height)));
        if (flags & kAnimationFlag) return std::unexpected("an animated WebP");
        canvas = true;
        at += 8 + kVp8xSize;
    }
    // After an extended header: every chunk up to the picture's, the last transparency kept.
    std::string_view alpha;
    if (canvas) {
        std::uint64_t read = 4 + 8 + kVp8xSize;  // of the RIFF size, from "WEBP" on
        for (;;) {
            if (b.size() - at < 8) return chunk_end();
            const std::uint64_t size = le(b, at + 4, 4);
            if (size > kMaxChunkPayload) return chunk_end();
            const std::uint64_t on_disk = (8 + size + 1) & ~std::uint64_t{1};
            read += on_disk;
            if (read > riff) return std::unexpected("a WebP whose chunks run past its RIFF size");
            const std::string_view type = b.substr(at, 4);
            if (type == "VP8 " || type == "VP8L") break;
            if (b.size() - at < on_disk) return chunk_end();
            if (type == "ALPH") {
                alpha = b.substr(at + 8, size);
                c.alpha = true;
            }
            at += on_disk;
        }
    }
    // The picture: a chunk of it, or a bare stream.
    if (b.size() - at < 8) return chunk_end();
    const std::string_view type = b.substr(at, 4);
    std::uint64_t compressed = b.size() - at;
    const auto lossless_signature = [&](std::size_t from) {
        return b.size() - from >= 5 && static_cast<unsigned char>(b[from]) == 0x2f &&
               static_cast<unsigned char>(b[from + 4]) >> 5 == 0;
    };
    if (type == "VP8 " || type == "VP8L") {
        compressed = le(b, at + 4, 4);
        if (compressed > riff - 12) return std::unexpected("a WebP whose picture runs past its RIFF size");
        if (compressed > b.size() - at - 8) return chunk_end();
        at += 8;
        c.lossless = type == "VP8L";
    } else {
        c.lossless = lossless_signature(at);
    }
    if (compressed > kMaxChunkPayload) return chunk_end();
    std::uint32_t w = 0, h = 0;
    if (c.lossless) {
        // Read on to the end of the file, whatever the chunk's size says.
        if (!lossless_signature(at)) return std::unexpected("a lossless WebP without its header");
        const std::uint32_t bits = le(b, at + 1, 4);
        w = (bits & 0x3fff) + 1;
        h = ((bits >> 14) & 0x3fff) + 1;
        c.stream = b.substr(at);
        c.alpha = false;  // a lossless picture holds its own
    } else {
        // A key frame's header: its flags, the partition's size, the signature and the size.
        const std::string_view f = b.substr(at);
        const auto damaged = [] { return std::unexpected(std::string("a WebP whose lossy picture's header is damaged")); };
        if (f.size() < 10) return damaged();
        const std::uint32_t bits = le(f, 0, 3);
        if (f.substr(3, 3) != "\x9d\x01\x2a" || (bits & 1) != 0 || ((bits >> 1) & 7) > 3 || ((bits >> 4) & 1) == 0 ||
            (bits >> 5) >= compressed)
            return damaged();
        w = le(f, 6, 2) & 0x3fff;
        h = le(f, 8, 2) & 0x3fff;
        if (w == 0 || h == 0) return damaged();
        // The transparency is a stream of the picture's size; compressed losslessly by its first byte.
        if (alpha.size() > 1 && (static_cast<unsigned char>(alpha[0]) & 3) == 1) c.stream = alpha.substr(1);
    }
    if (canvas && (w != c.width || h != c.height))
        return std::unexpected(fmt::format("a WebP whose picture of {} is not the size of its canvas of {}", size_text(w, h),
                                           size_text(c.width, c.height)));
    c.width = w;
    c.height = h;
    return c;
}

std::expected<FileCost, std::string> file_cost(std::string_view b, std::uint64_t max_pixels, std::uint64_t bound) {
    auto container = read_container(b);
    if (!container) return std::unexpected(container.error());
    FileCost cost;
    cost.container = *container;
    const Container& c = cost.container;
    const std::uint64_t w = c.width, h = c.height;
    if (w * h > max_pixels)
        return std::unexpected(fmt::format("a WebP of {} pixels, more than {}", size_text(w, h), max_pixels));
    if (!c.stream.empty()) {
        auto stream = walk_stream(c.stream, c.lossless ? kLosslessHeaderBits : 0, c.width, c.height, bound);
        if (!stream) return std::unexpected(stream.error());
        cost.stream = *stream;
    }
    // A lossless picture is decoded whole, four bytes a pixel; a lossy picture's transparency
    // takes two planes of a byte a pixel, and its stream's pixels four bytes more, or one.
    const std::uint64_t stream_pixels = c.stream.empty() ? 0 : cost.stream.byte_pixels ? 1 : 4;
    const std::uint64_t whole = c.lossless ? w * h * 4 : c.alpha ? w * h * (2 + stream_pixels) : 0;
    cost.decoder_bytes = whole + kRowBytesPerColumn * w + kFixedBytes + cost.stream.table_bytes + cost.stream.image_bytes;
    return cost;
}

}  // namespace utils::webp_lossless
