#include "utils/gif_reader.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace utils::gif_reader {

namespace {

constexpr std::uint32_t kTableSize = 4096;  // codes of at most twelve bits

std::uint32_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

// The colour table of 2^(bits + 1) entries at `at`, or none when the bytes end first.
std::optional<std::string_view> colour_table(std::string_view b, std::size_t at, unsigned flags) {
    const std::size_t size = std::size_t{3} << ((flags & 7) + 1);
    if (b.size() - at < size) return std::nullopt;
    return b.substr(at, size);
}

// The codes of a picture's data sub-blocks, as many bits at a time as asked; none once the
// data (its empty sub-block, or the file) has ended.
class CodeReader {
public:
    CodeReader(std::string_view b, std::size_t at) : b_(b), at_(at) {}
    std::optional<std::uint32_t> next(int bits) {
        while (valid_ < bits) {
            if (left_ == 0) {
                if (at_ >= b_.size()) return std::nullopt;
                left_ = static_cast<unsigned char>(b_[at_++]);
                if (left_ == 0) return std::nullopt;
            }
            if (at_ >= b_.size()) return std::nullopt;
            acc_ |= static_cast<std::uint32_t>(static_cast<unsigned char>(b_[at_++])) << valid_;
            valid_ += 8;
            --left_;
        }
        const std::uint32_t code = acc_ & ((1u << bits) - 1);
        acc_ >>= bits;
        valid_ -= bits;
        return code;
    }

private:
    std::string_view b_;
    std::size_t at_;
    std::size_t left_ = 0;  // of the sub-block being read
    std::uint32_t acc_ = 0;
    int valid_ = 0;
};

}  // namespace

std::expected<FirstFrame, std::string> FirstFrame::find(std::string_view b) {
    if (b.size() < 13 || !(b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return std::unexpected("not a GIF");
    constexpr std::string_view kEnds = "the GIF ends before its first picture";
    FirstFrame f;
    f.bytes_ = b;
    f.width_ = le16(b, 6);
    f.height_ = le16(b, 8);
    const unsigned flags = static_cast<unsigned char>(b[10]);
    const unsigned background = static_cast<unsigned char>(b[11]);
    std::size_t at = 13;
    std::string_view global;
    if (flags & 0x80) {
        const auto table = colour_table(b, at, flags);
        if (!table) return std::unexpected(std::string(kEnds));
        global = *table;
        at += global.size();
    }
    // The background colour fills what the first picture leaves, when the header names one
    // other than the first (opaque even where the table's entry is the transparent one).
    if (background > 0) {
        f.background_ = true;
        if (background * 3 + 3 <= global.size())
            for (int k = 0; k < 3; ++k) f.background_rgb_[k] = static_cast<std::uint8_t>(global[background * 3 + k]);
    }
    for (;;) {
        if (at >= b.size()) return std::unexpected(std::string(kEnds));
        const unsigned tag = static_cast<unsigned char>(b[at++]);
        if (tag == 0x2C) {
            if (b.size() - at < 10) return std::unexpected(std::string(kEnds));
            f.x_ = le16(b, at);
            f.y_ = le16(b, at + 2);
            f.w_ = le16(b, at + 4);
            f.h_ = le16(b, at + 6);
            const unsigned local = static_cast<unsigned char>(b[at + 8]);
            at += 9;
            if (f.x_ + f.w_ > f.width_ || f.y_ + f.h_ > f.height_)
                return std::unexpected(fmt::format("the GIF's picture ({}x{} at {},{}) lies outside its {}x{} canvas",
                                                   f.w_, f.h_, f.x_, f.y_, f.width_, f.height_));
            f.interlaced_ = (local & 0x40) != 0;
            if (local & 0x80) {
                const auto table = colour_table(b, at, local);
                if (!table) return std::unexpected(std::string(kEnds));
                f.colours_ = *table;
                at += table->size();
            } else if (flags & 0x80) {
                f.colours_ = global;
            } else {
                return std::unexpected("the GIF's picture has no colour table");
            }
            if (at >= b.size()) return std::unexpected(std::string(kEnds));
            f.data_ = at;
            return f;
        }
        if (tag == 0x3B) return std::unexpected("the GIF holds no picture");
        if (tag != 0x21) return std::unexpected(fmt::format("the GIF has a block of an unknown kind (0x{:02X})", tag));
        if (at >= b.size()) return std::unexpected(std::string(kEnds));
        const unsigned label = static_cast<unsigned char>(b[at++]);
        // A graphic control block: its flags, delay and transparent colour index; the last one
        // before the picture is the picture's.
        if (label == 0xF9 && b.size() - at >= 5 && b[at] == 4)
            f.transparent_ = (static_cast<unsigned char>(b[at + 1]) & 1) ? static_cast<unsigned char>(b[at + 4]) : -1;
        for (;;) {  // the extension's sub-blocks
            if (at >= b.size()) return std::unexpected(std::string(kEnds));
            const std::size_t length = static_cast<unsigned char>(b[at++]);
            if (length == 0) break;
            if (b.size() - at < length) return std::unexpected(std::string(kEnds));
            at += length;
        }
    }
}

std::uint64_t FirstFrame::memory() const {
    // The colour indices, the rows' order, a canvas row, the code table and the colours.
    return std::uint64_t{w_} * h_ + std::uint64_t{h_} * 4 + std::uint64_t{width_} * 4 + kTableSize * 8 + 2048;
}

std::expected<void, std::string> FirstFrame::draw(const std::function<void(const std::uint8_t*)>& row) const {
    const int min_size = static_cast<unsigned char>(bytes_[data_]);
    // Colour indices are of at most eight bits.
    if (min_size > 8) return std::unexpected(fmt::format("the GIF's codes are of {}-bit colour indices, past eight", min_size));
    const std::uint32_t clear = 1u << min_size;
    const std::uint64_t pixels = std::uint64_t{w_} * h_;
    std::vector<std::uint8_t> indices(pixels);

    // The table: each code's string is its prefix code's string and one index more.
    std::array<std::int16_t, kTableSize> prefix;
    std::array<std::uint8_t, kTableSize> suffix;
    std::array<std::uint8_t, kTableSize> first;  // the string's first index
    std::array<std::uint16_t, kTableSize> length;
    for (std::uint32_t c = 0; c < clear; ++c) {
        prefix[c] = -1;
        suffix[c] = first[c] = static_cast<std::uint8_t>(c);
        length[c] = 1;
    }
    int size = min_size + 1;
    std::uint32_t next = clear + 2;  // the table's next entry
    std::int32_t previous = -1;
    std::uint64_t drawn = 0;
    std::uint64_t drawing = 0;  // codes that drew
    std::uint64_t clears = 0;
    CodeReader codes(bytes_, data_ + 1);
    while (drawn < pixels) {
        const auto code = codes.next(size);
        if (!code || *code == clear + 1) break;  // the data's end
        if (*code == clear) {
            // A clear code draws nothing: one may follow each code that drew, and no more.
            if (++clears > drawing + 1)
                return std::unexpected("the GIF's picture data holds more clear codes than codes that draw");
            size = min_size + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (*code > next || (*code == next && previous < 0))
            return std::unexpected(fmt::format("the GIF's picture data holds a code ({}) its table does not have", *code));
        ++drawing;
        if (previous >= 0 && next < kTableSize) {
            const auto p = static_cast<std::uint32_t>(previous);
            prefix[next] = static_cast<std::int16_t>(p);
            first[next] = first[p];
            suffix[next] = *code == next ? first[p] : first[*code];
            length[next] = static_cast<std::uint16_t>(length[p] + 1);
            ++next;
        }
        // The code width grows once the next entry needs another bit (up to twelve).
        if ((next & ((1u << size) - 1)) == 0 && next < kTableSize) ++size;
        // The string, written from its end back; past the picture's last pixel it is cut.
        const std::uint64_t n = std::min<std::uint64_t>(length[*code], pixels - drawn);
        std::int32_t c = static_cast<std::int32_t>(*code);
        for (std::uint64_t at = length[*code]; at-- > 0; c = prefix[static_cast<std::size_t>(c)])
            if (at < n) indices[drawn + at] = suffix[static_cast<std::size_t>(c)];
        drawn += n;
        previous = static_cast<std::int32_t>(*code);
    }

    // An interlaced picture's rows are stored every eighth from 0, every eighth from 4, every
    // fourth from 2, then every second from 1.
    std::vector<std::uint32_t> stored(h_);
    if (interlaced_) {
        std::uint32_t k = 0;
        for (const auto& [from, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}})
            for (std::uint32_t y = from; y < h_; y += step) stored[y] = k++;
    } else {
        for (std::uint32_t y = 0; y < h_; ++y) stored[y] = y;
    }
    std::array<std::array<std::uint8_t, 4>, 256> rgba{};  // an index past the table is transparent
    for (std::size_t i = 0; i < colours_.size() / 3 && i < 256; ++i)
        if (static_cast<int>(i) != transparent_)
            rgba[i] = {static_cast<std::uint8_t>(colours_[i * 3]), static_cast<std::uint8_t>(colours_[i * 3 + 1]),
                       static_cast<std::uint8_t>(colours_[i * 3 + 2]), 255};
    const std::array<std::uint8_t, 4> fill = {background_rgb_[0], background_rgb_[1], background_rgb_[2],
                                              static_cast<std::uint8_t>(background_ ? 255 : 0)};
    std::vector<std::uint8_t> line(std::size_t{width_} * 4);
    for (std::uint32_t y = 0; y < height_; ++y) {
        for (std::uint32_t x = 0; x < width_; ++x) std::copy(fill.begin(), fill.end(), &line[std::size_t{x} * 4]);
        if (y >= y_ && y < y_ + h_) {
            const std::uint64_t base = std::uint64_t{stored[y - y_]} * w_;
            const std::uint64_t reached = drawn > base ? std::min<std::uint64_t>(drawn - base, w_) : 0;
            for (std::uint64_t x = 0; x < reached; ++x)
                std::copy(rgba[indices[base + x]].begin(), rgba[indices[base + x]].end(), &line[(x_ + x) * 4]);
        }
        row(line.data());
    }
    return {};
}

}  // namespace utils::gif_reader
