#include "utils/image_preview.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <zlib.h>

#include "error/try.hpp"
#include "utils/file_utils.hpp"
#include "utils/gif_reader.hpp"
#include "utils/webp_lossless.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wconversion"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace utils::image_preview {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::uint32_t be32_at(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// A PNG as the decoder will read it: the header's fields and where its compressed picture data
// is (the payloads of its first run of data chunks, in order). No list of the chunks is kept:
// a file may be millions of chunks of a byte each.
struct PngParts {
    std::size_t data_at = 0;     // the first data chunk, 0 for none
    std::uint64_t data_size = 0;  // the payloads of the run of data chunks it begins
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    unsigned depth = 0;
    unsigned colour = 0;
    unsigned interlace = 0;
    bool raw_deflate = false;  // an Apple "CgBI" file: deflate data without the zlib wrapper
    bool transparency = false;  // a "tRNS" chunk: the decoded picture gets an alpha channel
};

// The chunks of a PNG checked before the decoder sees them: a chunk that runs past the data
// refuses the file, and so does a first chunk (after any "CgBI") that is not a whole header.
std::expected<PngParts, std::string_view> png_parts(std::string_view b) {
    constexpr std::string_view kPastTheEnd = "a PNG chunk runs past the end of the data";
    constexpr std::string_view kNoHeader = "the PNG does not begin with its header";
    PngParts png;
    bool header = false;
    bool data_ended = false;
    std::size_t at = 8;
    while (at + 8 <= b.size()) {
        const std::uint64_t length = be32_at(b, at);
        if (length > b.size() - at - 8 || b.size() - at - 8 - length < 4) return std::unexpected(kPastTheEnd);
        const std::string_view type = b.substr(at + 4, 4);
        const std::string_view body = b.substr(at + 8, static_cast<std::size_t>(length));
        if (type == "CgBI") {
            png.raw_deflate = true;
        } else if (!header) {
            if (type != "IHDR" || length != 13) return std::unexpected(kNoHeader);
            header = true;
            png.width = be32_at(b, at + 8);
            png.height = be32_at(b, at + 12);
            png.depth = static_cast<unsigned char>(body[8]);
            png.colour = static_cast<unsigned char>(body[9]);
            png.interlace = static_cast<unsigned char>(body[12]);
        } else if (type == "IDAT" && !data_ended) {
            if (png.data_at == 0) png.data_at = at;
            png.data_size += length;
        } else if (type == "tRNS") {
            png.transparency = true;
        }
        if (png.data_at != 0 && type != "IDAT") data_ended = true;
        at += 12 + static_cast<std::size_t>(length);
        if (type == "IEND") break;
    }
    if (!header) return std::unexpected(kNoHeader);
    return png;
}

// The payloads of a PNG's run of data chunks, read as one stream (the chunks were checked
// against the file's end by png_parts).
class PngData {
public:
    PngData(std::string_view bytes, std::size_t first) : b_(bytes), next_(first) {}
    // Up to n bytes into `out`; fewer only where the run ends.
    std::size_t read(std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            if (left_ == 0) {
                if (next_ == 0 || next_ + 8 > b_.size() || b_.substr(next_ + 4, 4) != "IDAT") break;
                left_ = be32_at(b_, next_);
                at_ = next_ + 8;
                next_ = at_ + left_ + 4;
                continue;
            }
            const std::size_t k = std::min(left_, n - done);
            std::memcpy(out + done, b_.data() + at_, k);
            at_ += k;
            left_ -= k;
            done += k;
        }
        return done;
    }

private:
    std::string_view b_;
    std::size_t next_;     // the next chunk
    std::size_t at_ = 0;   // in the chunk being read
    std::size_t left_ = 0;
};

// The bytes the picture data must inflate to, as the header declares them: each row's filter
// byte and pixels, over the seven reduced pictures of an interlaced one. None for a header
// the format does not have.
std::optional<std::uint64_t> png_data_size(const PngParts& png) {
    unsigned channels = 0;
    switch (png.colour) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        case 3: channels = 1; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return std::nullopt;
    }
    if (png.depth != 1 && png.depth != 2 && png.depth != 4 && png.depth != 8 && png.depth != 16) return std::nullopt;
    const std::uint64_t bits = std::uint64_t{channels} * png.depth;
    const auto rows = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8);
    };
    if (png.interlace == 0) return rows(png.width, png.height);
    if (png.interlace != 1) return std::nullopt;
    // Adam7: each pass's first column and row, and its steps.
    constexpr std::uint64_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const auto& [x0, y0, dx, dy] : kPass) {
        const std::uint64_t w = png.width > x0 ? (png.width - x0 + dx - 1) / dx : 0;
        const std::uint64_t h = png.height > y0 ? (png.height - y0 + dy - 1) / dy : 0;
        total += rows(w, h);
    }
    return total;
}

// Inflates the picture data into a small buffer that is thrown away, up to the size its
// header declares: data that unpacks to more or less, or does not end, is a damaged picture. The
// wrapper's two bytes are checked as the decoder checks them and its checksum is left, as the
// decoder leaves it, so that what passes here is what the decoder accepts. The data is handed to
// the inflater in large pieces, however many chunks it is split into.
std::optional<std::string> png_data_refusal(std::string_view bytes, const PngParts& png, std::uint64_t limit) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return "the inflater cannot start";
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    PngData data(bytes, png.data_at);
    unsigned char wrapper[2];
    if (!png.raw_deflate && data.read(wrapper, 2) == 2 &&
        ((wrapper[0] & 15) != 8 || (wrapper[0] * 256 + wrapper[1]) % 31 != 0 || (wrapper[1] & 32) != 0))
        return "its data has a bad zlib header";
    unsigned char piece[32 * 1024];
    unsigned char sink[32 * 1024];
    bool all_read = false;
    std::uint64_t produced = 0;
    for (;;) {
        if (z.avail_in == 0 && !all_read) {
            const std::size_t n = data.read(piece, sizeof piece);
            all_read = n < sizeof piece;
            z.next_in = piece;
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = sink;
        z.avail_out = sizeof(sink);
        const int rc = inflate(&z, Z_NO_FLUSH);
        produced += sizeof(sink) - z.avail_out;
        if (produced > limit)
            return fmt::format("its data unpacks to more than the {} bytes its {}x{} pixels take", limit, png.width,
                               png.height);
        if (rc == Z_STREAM_END) {
            // Less than the pixels take is refused as well, before the decoder makes room for them all.
            if (produced == limit) return std::nullopt;
            return fmt::format("its data unpacks to {} bytes, less than the {} its {}x{} pixels take", produced, limit,
                               png.width, png.height);
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) return fmt::format("its data is damaged ({})", z.msg ? z.msg : "inflate failed");
        // Every byte read and nothing more to come out, yet no end.
        if (z.avail_in == 0 && all_read && z.avail_out != 0) return "its data ends before the picture does";
    }
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

bool is_webp(std::string_view b) { return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP"; }

// What other picture files are, by their first bytes, for the refusal's message.
std::string_view other_picture_kind(std::string_view b) {
    if (b.starts_with("#?RADIANCE") || b.starts_with("#?RGBE")) return "a Radiance HDR picture";
    if (b.starts_with("8BPS")) return "a Photoshop document";
    if (b.starts_with("BM")) return "a BMP picture";
    if (b.starts_with(std::string_view("\x53\x80\xF6\x34", 4))) return "a Softimage PIC picture";
    if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' && std::strchr(" \t\r\n", b[2]) && b[2] != '\0')
        return "a PNM picture";
    return {};
}

Layout layout_of(int channels) {
    switch (channels) {
        case 1: return Layout::Luma8;
        case 2: return Layout::LumaA8;
        case 3: return Layout::Rgb8;
        default: return Layout::Rgba8;
    }
}

std::string_view layout_name(Layout l) {
    switch (l) {
        case Layout::Luma8: return "Luma8";
        case Layout::LumaA8: return "LumaA8";
        case Layout::Rgb8: return "RGB8";
        case Layout::Rgba8: return "RGBA8";
        case Layout::FallbackRgba8: return "fallback RGBA8";
    }
    return "RGBA8";
}

AppError decode_failure(std::string_view label, std::string_view why) {
    return AppError::other(fmt::format("Failed to decode image from memory (path: '{}'): {}", label, why));
}

AppError too_large(std::string_view label, std::uint64_t w, std::uint64_t h, std::uint64_t limit = kMaxSourcePixels) {
    return AppError::invalid_input(fmt::format("Picture is too large to preview ({}x{} pixels, at most {} megapixels): {}",
                                               w, h, limit / 1'000'000.0, label));
}

Result<Format> format_of(std::string_view bytes, std::string_view label) {
    if (auto format = sniff(bytes)) return *format;
    const std::string_view kind = other_picture_kind(bytes);
    return Err(decode_failure(label, fmt::format("{}{}not a picture this launcher shows (PNG, JPEG, GIF or WebP)", kind,
                                                 kind.empty() ? "" : ", ")));
}

// ---------------------------------------------------------------------------------------
// The memory the decodes running at once share

// Bytes handed out first come, first served: a large request is not passed over by smaller
// ones behind it.
class ByteBudget {
public:
    explicit ByteBudget(std::uint64_t capacity) : capacity_(capacity) {}

    class Grant {
    public:
        Grant(ByteBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        Grant(Grant&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
        Grant& operator=(Grant&&) = delete;
        ~Grant() {
            if (budget_) budget_->give_back(bytes_);
        }

    private:
        ByteBudget* budget_;
        std::uint64_t bytes_;
    };

    // Waits until the bytes are free (a request above the whole budget waits for all of it).
    Grant take(std::uint64_t bytes) {
        bytes = std::min(bytes, capacity_);
        std::unique_lock lock(mu_);
        const std::uint64_t ticket = next_ticket_++;
        cv_.wait(lock, [&] { return ticket == serving_ && used_ + bytes <= capacity_; });
        ++serving_;
        used_ += bytes;
        cv_.notify_all();
        return Grant(this, bytes);
    }

private:
    void give_back(std::uint64_t bytes) {
        std::lock_guard lock(mu_);
        used_ -= bytes;
        cv_.notify_all();
    }

    std::mutex mu_;
    std::condition_variable cv_;
    const std::uint64_t capacity_;
    std::uint64_t used_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

ByteBudget& decode_budget() {
    static auto* budget = new ByteBudget(kDecodeBudget);  // never destroyed: a decode may run at exit
    return *budget;
}

// ---------------------------------------------------------------------------------------
// Rows: what a codec hands over, one row after another

struct Rows {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    Layout layout = Layout::Rgba8;
};

class RowSink {
public:
    virtual ~RowSink() = default;
    // The next row, top to bottom: `width * channels` bytes.
    virtual void row(const std::uint8_t* pixels) = 0;
};

// What a codec knows before its first pixel.
struct Start {
    Rows rows;                       // the rows it will hand over
    std::uint64_t width = 0;         // the picture's own size (a codec may hand over fewer rows)
    std::uint64_t height = 0;
    std::uint64_t codec_bytes = 0;   // what the codec holds besides the rows it hands over
};

// Decides whether a decode goes on, from its codec's Start: checks the bounds, takes the
// budget, and answers where the rows go. Called once per decode, before any pixel.
using Planner = std::function<Result<RowSink*>(const Start&)>;

// The least size worth decoding: a codec that can decode at a reduced size does so while the
// reduced picture still covers it. Zero: the whole picture.
struct Want {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The reduction (1, 2, 4 or 8) that still covers `want`.
std::uint32_t reduction(std::uint64_t width, std::uint64_t height, Want want) {
    if (want.width == 0 || want.height == 0) return 1;
    for (const std::uint32_t d : {8u, 4u, 2u})
        if ((width + d - 1) / d >= want.width && (height + d - 1) / d >= want.height) return d;
    return 1;
}

// The checks every decode makes of a codec's Start, before its cost.
Result<void> check_start(const Start& s, std::string_view label, const Limits& limits) {
    if (s.width * s.height > limits.pixels) return Err(too_large(label, s.width, s.height, limits.pixels));
    if (s.rows.width == 0)
        return Err(AppError::other(fmt::format("Width cannot be zero for {}", layout_name(s.rows.layout))));
    if (s.rows.height == 0)
        return Err(AppError::other(fmt::format("Height cannot be zero for {}", layout_name(s.rows.layout))));
    return {};
}

// Refuses a decode whose memory is past the bound; else takes its bytes from the shared budget.
Result<ByteBudget::Grant> take_budget(const Start& s, std::uint64_t cost, std::string_view label, const Limits& limits) {
    if (cost > limits.bytes)
        return Err(AppError::invalid_input(
            fmt::format("Picture is too large to preview ({}x{} pixels would take {} MiB to decode, at most {} MiB): {}",
                        s.width, s.height, (cost + kMiB - 1) / kMiB, limits.bytes / kMiB, label)));
    return decode_budget().take(cost);
}

// The rows kept as a whole picture.
class ImageSink final : public RowSink {
public:
    explicit ImageSink(const Rows& rows) : stride_(std::size_t{rows.width} * rows.channels) {
        image_.width = rows.width;
        image_.height = rows.height;
        image_.channels = rows.channels;
        image_.layout = rows.layout;
        image_.pixels.reserve(stride_ * rows.height);
    }
    static std::uint64_t cost(const Rows& rows) { return std::uint64_t{rows.width} * rows.height * rows.channels; }
    void row(const std::uint8_t* pixels) override {
        image_.pixels.append(reinterpret_cast<const char*>(pixels), stride_);
    }
    Result<Image> take(std::string_view label) {
        if (image_.pixels.size() != stride_ * image_.height)
            return Err(decode_failure(label, "the decoder stopped before the last row"));
        return std::move(image_);
    }

private:
    std::size_t stride_;
    Image image_;
};

double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-8) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The source pixels and weights of each destination pixel along one axis.
struct Taps {
    std::vector<int> start;
    std::vector<int> count;
    std::vector<float> weights;  // `width` floats per destination pixel
    int width = 0;
};

Taps taps_for(std::uint32_t src, std::uint32_t dst) {
    Taps t;
    const double scale = static_cast<double>(dst) / src;
    const double filter_scale = std::max(1.0, 1.0 / scale);
    const double support = 3.0 * filter_scale;
    t.width = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.start.resize(dst);
    t.count.resize(dst);
    t.weights.assign(static_cast<std::size_t>(dst) * t.width, 0.0f);
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double center = (i + 0.5) / scale;
        int left = static_cast<int>(std::floor(center - support));
        int right = static_cast<int>(std::ceil(center + support));
        left = std::max(left, 0);
        right = std::min(right, static_cast<int>(src) - 1);
        if (right - left + 1 > t.width) right = left + t.width - 1;
        double sum = 0;
        float* w = &t.weights[static_cast<std::size_t>(i) * t.width];
        for (int j = left; j <= right; ++j) {
            const double v = lanczos3((j + 0.5 - center) / filter_scale);
            w[j - left] = static_cast<float>(v);
            sum += v;
        }
        if (sum != 0)
            for (int j = 0; j <= right - left; ++j) w[j] = static_cast<float>(w[j] / sum);
        t.start[i] = left;
        t.count[i] = std::max(0, right - left + 1);
    }
    return t;
}

// The width of a filter window from `src` pixels to `dst`.
std::uint64_t tap_width(std::uint64_t src, std::uint64_t dst) {
    const double filter_scale = std::max(1.0, static_cast<double>(src) / static_cast<double>(dst));
    return static_cast<std::uint64_t>(std::ceil(3.0 * filter_scale)) * 2 + 1;
}

bool has_alpha(int channels) { return channels == 2 || channels == 4; }

std::string write_to_string(const std::function<int(stbi_write_func*, void*)>& write, bool& ok) {
    std::string out;
    auto sink = [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    ok = write(sink, &out) != 0;
    return out;
}

// How many source pixels a side's first step averages into one: a picture many times larger
// than its preview is averaged over blocks down to about three times the preview's size, and
// the Lanczos3 filter works from there. (Filtering all of a large picture's pixels takes some
// six multiplications a pixel and colour for each of the two directions; averaging takes an
// addition, and a filter over a third of a block's width leaves no more aliasing to see.)
std::uint32_t block_side(std::uint64_t src, std::uint64_t dst) {
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, src / (dst * 3)));
}

// The Lanczos3 scaling fed row by row: each source row is averaged into its block row; each
// block row is filtered across into a ring of the rows the vertical filter still needs, and each
// destination row is made as soon as its last block row has come. The whole source picture is
// never held.
class Scaler final : public RowSink {
public:
    Scaler(const Rows& source, std::uint32_t width, std::uint32_t height)
        : source_(source),
          block_x_(block_side(source.width, width)),
          block_y_(block_side(source.height, height)),
          blocks_x_((source.width + block_x_ - 1) / block_x_),
          blocks_y_((source.height + block_y_ - 1) / block_y_),
          hx_(taps_for(blocks_x_, width)),
          vy_(taps_for(blocks_y_, height)),
          window_(static_cast<std::uint32_t>(vy_.width)),
          alpha_(has_alpha(source.channels)) {
        const int c = source.channels;
        out_.width = width;
        out_.height = height;
        out_.channels = c;
        out_.layout = source.layout;
        out_.pixels.assign(std::size_t{width} * height * c, '\0');
        line_.assign(std::size_t{blocks_x_} * c, 0.0f);
        ring_.resize(std::size_t{window_} * width * c);
    }

    // What the scaling holds, as the constructor makes it.
    static std::uint64_t cost(const Rows& source, std::uint32_t width, std::uint32_t height) {
        const std::uint64_t c = static_cast<std::uint64_t>(source.channels);
        const std::uint32_t bx = block_side(source.width, width), by = block_side(source.height, height);
        const std::uint64_t blocks_x = (source.width + bx - 1) / bx, blocks_y = (source.height + by - 1) / by;
        const std::uint64_t window_x = tap_width(blocks_x, width), window_y = tap_width(blocks_y, height);
        return window_y * width * c * sizeof(float) + blocks_x * c * sizeof(float) +
               (std::uint64_t{width} * window_x + std::uint64_t{height} * window_y) * sizeof(float) +
               (std::uint64_t{width} + height) * 2 * sizeof(int) + std::uint64_t{width} * height * c;
    }

    void row(const std::uint8_t* r) override {
        if (received_ >= source_.height) return;
        switch (source_.channels) {
            case 1: average<1>(r); break;
            case 2: average<2>(r); break;
            case 3: average<3>(r); break;
            default: average<4>(r); break;
        }
        ++received_;
        // A block row is whole after block_y_ source rows, or at the last one.
        if (received_ % block_y_ != 0 && received_ != source_.height) return;
        const std::uint32_t rows = received_ - pushed_ * block_y_;
        float* t = &ring_[static_cast<std::size_t>(pushed_ % window_) * out_.width * source_.channels];
        switch (source_.channels) {
            case 1: across<1>(rows, t); break;
            case 2: across<2>(rows, t); break;
            case 3: across<3>(rows, t); break;
            default: across<4>(rows, t); break;
        }
        ++pushed_;
        while (made_ < out_.height && static_cast<std::uint32_t>(vy_.start[made_] + vy_.count[made_]) <= pushed_)
            make_row(made_++);
    }

    Result<Image> take(std::string_view label) {
        if (received_ != source_.height || pushed_ != blocks_y_ || made_ != out_.height)
            return Err(decode_failure(label, "the decoder stopped before the last row"));
        return std::move(out_);
    }

private:
    // The row as premultiplied floats, added to its blocks' sums (the channel count fixed, so
    // that a pixel's channels are worked on together).
    template <int C>
    void average(const std::uint8_t* r) {
        constexpr int a = C - 1;
        constexpr bool alpha = C == 2 || C == 4;
        for (std::uint32_t bx = 0; bx < blocks_x_; ++bx) {
            float* q = &line_[static_cast<std::size_t>(bx) * C];
            const std::uint32_t end = std::min(source_.width, (bx + 1) * block_x_);
            for (std::uint32_t x = bx * block_x_; x < end; ++x) {
                const std::uint8_t* p = r + static_cast<std::size_t>(x) * C;
                const float f = alpha ? p[a] / 255.0f : 1.0f;
                for (int k = 0; k < C; ++k) q[k] += (alpha && k != a) ? p[k] * f : p[k];
            }
        }
    }

    // The block row of `rows` source rows, its sums divided into means, filtered across into
    // `t`; the sums start again.
    template <int C>
    void across(std::uint32_t rows, float* t) {
        for (std::uint32_t bx = 0; bx < blocks_x_; ++bx) {
            const std::uint32_t columns = std::min(source_.width, (bx + 1) * block_x_) - bx * block_x_;
            const float scale = 1.0f / static_cast<float>(columns * rows);
            for (int k = 0; k < C; ++k) line_[static_cast<std::size_t>(bx) * C + k] *= scale;
        }
        for (std::uint32_t x = 0; x < out_.width; ++x) {
            const float* w = &hx_.weights[static_cast<std::size_t>(x) * hx_.width];
            const float* q = &line_[static_cast<std::size_t>(hx_.start[x]) * C];
            float acc[C] = {};
            for (int j = 0; j < hx_.count[x]; ++j, q += C)
                for (int k = 0; k < C; ++k) acc[k] += q[k] * w[j];
            for (int k = 0; k < C; ++k) t[static_cast<std::size_t>(x) * C + k] = acc[k];
        }
        std::fill(line_.begin(), line_.end(), 0.0f);
    }

    // Down into bytes, colours divided by alpha again.
    void make_row(std::uint32_t y) {
        const int c = source_.channels;
        const int a = c - 1;
        auto* dp = reinterpret_cast<std::uint8_t*>(out_.pixels.data());
        auto to_byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
        const float* w = &vy_.weights[static_cast<std::size_t>(y) * vy_.width];
        for (std::uint32_t x = 0; x < out_.width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int j = 0; j < vy_.count[y]; ++j) {
                const std::size_t ring_row = static_cast<std::size_t>(vy_.start[y] + j) % window_;
                const float* q = &ring_[(ring_row * out_.width + x) * c];
                for (int k = 0; k < c; ++k) acc[k] += q[k] * w[j];
            }
            std::uint8_t* o = dp + (static_cast<std::size_t>(y) * out_.width + x) * c;
            if (alpha_) {
                const float al = std::clamp(acc[a], 0.0f, 255.0f);
                const float inv = al > 0.0f ? 255.0f / al : 0.0f;
                for (int k = 0; k < c; ++k) o[k] = k == a ? to_byte(al) : to_byte(acc[k] * inv);
            } else {
                for (int k = 0; k < c; ++k) o[k] = to_byte(acc[k]);
            }
        }
    }

    Rows source_;
    std::uint32_t block_x_, block_y_;    // the source pixels a block spans across and down
    std::uint32_t blocks_x_, blocks_y_;  // the blocks across and down
    Taps hx_, vy_;
    std::uint32_t window_;
    bool alpha_;
    Image out_;
    std::vector<float> line_;  // the sums of the block row being read, premultiplied
    std::vector<float> ring_;  // `window_` block rows filtered across
    std::uint32_t received_ = 0;  // source rows
    std::uint32_t pushed_ = 0;    // block rows
    std::uint32_t made_ = 0;
};

// ---------------------------------------------------------------------------------------
// PNG
//
// The library leaves a failing call by longjmp: the calls into it are made from one function
// whose own objects are all trivially destructible (the job's state lives in the job), so the
// jump passes no destructor.

// The file as the library reads it: the bytes before the data, then one data chunk of the
// whole run's payloads (its checksum, which is not checked, zero) and an end chunk, so that a
// picture split into many small chunks costs the library no more than one.
class PngStream {
public:
    PngStream(std::string_view bytes, const PngParts& png) : data_(bytes, png.data_at) {
        if (png.data_at == 0) {
            head_ = bytes;
            return;
        }
        head_ = bytes.substr(0, png.data_at);
        const auto size = static_cast<std::uint32_t>(png.data_size);
        for (int i = 0; i < 4; ++i) chunk_[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
        std::memcpy(chunk_ + 4, "IDAT", 4);
        data_left_ = png.data_size;
        std::memcpy(tail_ + 4, "\0\0\0\0IEND\xae\x42\x60\x82", 12);
        tail_size_ = 16;
        chunk_size_ = 8;
    }
    // Exactly n bytes into `out`; false where the file ends first.
    bool read(std::uint8_t* out, std::size_t n) {
        const auto from = [&](const std::uint8_t* src, std::size_t size, std::size_t& used) {
            const std::size_t k = std::min(size - used, n);
            std::memcpy(out, src + used, k);
            used += k;
            out += k;
            n -= k;
        };
        from(reinterpret_cast<const std::uint8_t*>(head_.data()), head_.size(), head_used_);
        from(chunk_, chunk_size_, chunk_used_);
        if (n > 0 && data_left_ > 0) {
            const std::size_t k = data_.read(out, static_cast<std::size_t>(std::min<std::uint64_t>(n, data_left_)));
            data_left_ -= k;
            out += k;
            n -= k;
        }
        if (data_left_ == 0) from(tail_, tail_size_, tail_used_);
        return n == 0;
    }

private:
    PngData data_;
    std::string_view head_;
    std::size_t head_used_ = 0;
    std::uint8_t chunk_[8] = {};
    std::size_t chunk_size_ = 0, chunk_used_ = 0;
    std::uint64_t data_left_ = 0;
    std::uint8_t tail_[16] = {};  // the data chunk's checksum, then the end chunk
    std::size_t tail_size_ = 0, tail_used_ = 0;
};

struct PngJob {
    PngStream* stream = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    Rows rows;
    bool sixteen = false;         // 16-bit channels: read as RGBA
    bool interlaced = false;
    std::uint8_t* line = nullptr;   // one row
    std::uint8_t* whole = nullptr;  // an interlaced picture's rows
    RowSink* sink = nullptr;
    char message[200] = {};
};

void png_job_error(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message ? message : "PNG decoding failed");
    png_longjmp(png, 1);
}

void png_job_warning(png_structp, png_const_charp) {}

void png_job_read(png_structp png, png_bytep out, std::size_t size) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (!job->stream->read(out, size)) png_error(png, "the PNG ends before its picture does");
}

// Reads the rows into the job's sink; false with the job's message on a failure.
bool png_run(PngJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_structp png = job->png;
    png_set_read_fn(png, job, png_job_read);
    // As the rest of the launcher's readers: a checksum is not what decides.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // Only the chunks the pixels need are read (no text, colour profile or other ancillary
    // chunk is unpacked).
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(png, 8 * kMiB);
    png_read_info(png, job->info);
    const int colour = png_get_color_type(png, job->info);
    const int depth = png_get_bit_depth(png, job->info);
    const bool transparency = png_get_valid(png, job->info, PNG_INFO_tRNS) != 0;
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (transparency) png_set_tRNS_to_alpha(png);
    int colours = (colour & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || transparency;
    if (job->sixteen) {
        png_set_strip_16(png);
        if (colours == 1) png_set_gray_to_rgb(png);
        colours = 3;
    }
    // 16-bit pictures are read as RGBA; an alpha channel counted from a transparency chunk that
    // the library set aside is opaque.
    if (!alpha && colours + 1 == job->rows.channels) {
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        alpha = true;
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, job->info);
    if (png_get_image_width(png, job->info) != job->rows.width ||
        png_get_image_height(png, job->info) != job->rows.height ||
        png_get_channels(png, job->info) != job->rows.channels ||
        png_get_rowbytes(png, job->info) != std::size_t{job->rows.width} * job->rows.channels) {
        std::snprintf(job->message, sizeof job->message, "the PNG's pixel layout is not its header's");
        return false;
    }
    const std::size_t stride = std::size_t{job->rows.width} * job->rows.channels;
    if (!job->interlaced) {
        for (std::uint32_t y = 0; y < job->rows.height; ++y) {
            png_read_row(png, job->line, nullptr);
            job->sink->row(job->line);
        }
        return true;
    }
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < job->rows.height; ++y) png_read_row(png, job->whole + y * stride, nullptr);
    for (std::uint32_t y = 0; y < job->rows.height; ++y) job->sink->row(job->whole + y * stride);
    return true;
}

Result<void> decode_png(std::string_view bytes, std::string_view label, const Planner& plan) {
    auto parts = png_parts(bytes);
    if (!parts) return Err(decode_failure(label, parts.error()));
    const PngParts& png = *parts;
    if (png.width * png.height > kMaxSourcePixels) return Err(too_large(label, png.width, png.height));
    const auto size = png_data_size(png);
    if (!size) return Err(decode_failure(label, "the PNG header names no pixel format"));
    if (*size > kMaxPngDataBytes)
        return Err(AppError::invalid_input(
            fmt::format("Picture is too large to preview ({}x{} pixels unpack to {} MiB, at most {} MiB): {}", png.width,
                        png.height, (*size + kMiB - 1) / kMiB, kMaxPngDataBytes / kMiB, label)));
    // The decoded layout: 16-bit channels become RGBA; a palette its colours; a transparency
    // chunk an alpha channel.
    int channels = 0;
    switch (png.colour) {
        case 0: channels = png.transparency ? 2 : 1; break;
        case 2: channels = png.transparency ? 4 : 3; break;
        case 3: channels = png.transparency ? 4 : 3; break;
        case 4: channels = 2; break;
        default: channels = 4; break;
    }
    const bool sixteen = png.depth == 16;
    if (sixteen) channels = 4;
    Start start;
    start.width = png.width;
    start.height = png.height;
    start.rows = {static_cast<std::uint32_t>(png.width), static_cast<std::uint32_t>(png.height), channels,
                  sixteen ? Layout::FallbackRgba8 : layout_of(channels)};
    const std::uint64_t stride = png.width * static_cast<std::uint64_t>(channels);
    // The library's two rows at the widest pixel it works with, its inflater and read buffer;
    // an interlaced picture's rows are all held until the last pass.
    start.codec_bytes = 2 * (png.width * 8 + 64) + stride + 64 * 1024 + (png.interlace ? stride * png.height : 0);
    RowSink* sink = TRY(plan(start));
    // The library reads the data as far as the pixels go: the rest is checked here, held to
    // the size the header declares.
    if (auto refused = png_data_refusal(bytes, png, *size))
        return Err(decode_failure(label, fmt::format("a damaged picture: {}", *refused)));
    if (png.raw_deflate) return Err(decode_failure(label, "an Apple \"CgBI\" PNG, not a picture this launcher shows"));

    std::vector<std::uint8_t> line(stride);
    std::vector<std::uint8_t> whole(png.interlace ? stride * png.height : 0);
    if (png.data_size > 0x7fffffff) return Err(decode_failure(label, "its data is larger than a PNG chunk can be"));
    PngStream stream(bytes, png);
    PngJob job;
    job.stream = &stream;
    job.rows = start.rows;
    job.sixteen = sixteen;
    job.interlaced = png.interlace != 0;
    job.line = line.data();
    job.whole = whole.data();
    job.sink = sink;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, png_job_error, png_job_warning);
    if (!job.png) return Err(decode_failure(label, "the PNG reader cannot start"));
    job.info = png_create_info_struct(job.png);
    const bool read = job.info && png_run(&job);
    png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
    if (!read) return Err(decode_failure(label, job.message[0] ? job.message : "PNG decoding failed"));
    return {};
}

// ---------------------------------------------------------------------------------------
// JPEG
//
// As the PNG reader: the library leaves a failing call by longjmp into jpeg_run, whose own
// objects are all trivially destructible.

struct JpegJob {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool created = false;
    std::string_view bytes;
    Want want;
    std::uint64_t coefficient_bytes = 0;
    int scans_counted = 0;
    std::uint64_t scan_blocks = 0;    // the blocks of the scans so far
    std::uint64_t max_scan_blocks = kMaxJpegScanBlocks;
    int channels = 0;                 // of the rows handed over (CMYK becomes RGB)
    const Planner* plan = nullptr;
    std::optional<AppError> refusal;  // the plan's
    RowSink* sink = nullptr;
    std::uint8_t* rgb = nullptr;      // a CMYK row as RGB
    char message[JMSG_LENGTH_MAX + 64] = {};
};

[[noreturn]] void jpeg_job_error(j_common_ptr cinfo) {
    auto* job = static_cast<JpegJob*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, job->message);
    std::longjmp(job->jump, 1);
}

void jpeg_job_message(j_common_ptr, int) {}  // warnings: damaged data reads as gray

// Whether `scans` scans of `blocks` blocks in all are within kMaxJpegScans and the job's bound
// of blocks; otherwise the refusal is the job's message.
bool jpeg_scans_within(JpegJob* job, int scans, std::uint64_t blocks) {
    if (scans > kMaxJpegScans)
        std::snprintf(job->message, sizeof job->message, "a JPEG of more than %d scans", kMaxJpegScans);
    else if (blocks > job->max_scan_blocks)
        std::snprintf(job->message, sizeof job->message, "a JPEG whose %d scans decode more than %g million blocks",
                      scans, static_cast<double>(job->max_scan_blocks) / 1e6);
    else
        return true;
    return false;
}

// The blocks of the component `id` of the header, 0 for a component it does not declare.
std::uint64_t jpeg_component_blocks(const jpeg_decompress_struct& c, int id) {
    for (int i = 0; i < c.num_components; ++i)
        if (c.comp_info[i].component_id == id)
            return std::uint64_t{c.comp_info[i].width_in_blocks} * c.comp_info[i].height_in_blocks;
    return 0;
}

// The scans of the whole file counted from its markers, after the header and before any scan is
// decoded: a walk over the bytes, so that a file of many scans is refused before it costs their
// decoding. The decode counts them again as it goes (jpeg_job_progress), whatever this walk
// missed.
bool jpeg_prescan(JpegJob* job) {
    const std::string_view b = job->bytes;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    const auto restart = [](unsigned char m) { return m >= 0xD0 && m <= 0xD7; };
    int scans = 0;
    std::uint64_t blocks = 0;
    std::size_t i = 2;  // past the start marker
    while (i + 1 < b.size()) {
        if (at(i) != 0xFF || at(i + 1) == 0xFF) {  // a byte between segments, or a fill byte
            ++i;
            continue;
        }
        const unsigned char marker = at(i + 1);
        i += 2;
        if (marker == 0xD9) break;  // the end
        if (marker == 0x00 || marker == 0x01 || restart(marker)) continue;
        if (i + 2 > b.size()) break;
        const std::size_t length = (std::size_t{at(i)} << 8) | at(i + 1);
        if (length < 2 || i + length > b.size()) break;
        if (marker == 0xDA) {
            const std::size_t components = length >= 3 ? at(i + 2) : 0;
            std::uint64_t scan = 0;
            for (std::size_t k = 0; k < components && 3 + 2 * k < length; ++k)
                scan += jpeg_component_blocks(job->cinfo, at(i + 3 + 2 * k));
            blocks += scan;
            if (!jpeg_scans_within(job, ++scans, blocks)) return false;
            i += length;
            // The scan's coded data, up to the next marker (a 0xFF before 0x00 or a restart
            // marker belongs to the data).
            while (i + 1 < b.size() && !(at(i) == 0xFF && at(i + 1) != 0x00 && !restart(at(i + 1)))) ++i;
            continue;
        }
        i += length;
    }
    return true;
}

// Called before each step of reading the scans: a new scan's blocks are counted before its
// data is decoded, and past kMaxJpegScans or kMaxJpegScanBlocks the file is refused.
void jpeg_job_progress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* job = static_cast<JpegJob*>(cinfo->client_data);
    if (d->input_scan_number == job->scans_counted) return;
    job->scans_counted = d->input_scan_number;
    for (int i = 0; i < d->comps_in_scan; ++i)
        job->scan_blocks += std::uint64_t{d->cur_comp_info[i]->width_in_blocks} * d->cur_comp_info[i]->height_in_blocks;
    if (jpeg_scans_within(job, d->input_scan_number, job->scan_blocks)) return;
    std::longjmp(job->jump, 1);
}

// The reduced size and the colours asked of the library, from the header; false when the
// picture's colours are not ones shown.
bool jpeg_choose(JpegJob* job) {
    jpeg_decompress_struct& c = job->cinfo;
    const std::uint32_t d = reduction(c.image_width, c.image_height, job->want);
    c.scale_num = 1;
    c.scale_denom = d;
    switch (c.num_components) {
        case 1: c.out_color_space = JCS_GRAYSCALE; job->channels = 1; break;
        case 3: c.out_color_space = JCS_RGB; job->channels = 3; break;
        case 4: c.out_color_space = JCS_CMYK; job->channels = 3; break;
        default:
            std::snprintf(job->message, sizeof job->message, "a JPEG of %d colour components", c.num_components);
            return false;
    }
    // A progressive picture, or one whose colours come in scans of their own, holds every
    // block's coefficients until the last scan.
    job->coefficient_bytes = 0;
    if (c.progressive_mode || c.comps_in_scan < c.num_components)
        for (int i = 0; i < c.num_components; ++i) {
            const jpeg_component_info& comp = c.comp_info[i];
            const auto round_up = [](std::uint64_t v, std::uint64_t m) { return m == 0 ? v : (v + m - 1) / m * m; };
            job->coefficient_bytes += round_up(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor)) *
                                      round_up(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor)) *
                                      DCTSIZE2 * sizeof(JCOEF);
        }
    return true;
}

// Hands the header to the plan; false when the plan refuses.
bool jpeg_plan(JpegJob* job) {
    const jpeg_decompress_struct& c = job->cinfo;
    Start start;
    start.width = c.image_width;
    start.height = c.image_height;
    start.rows = {c.output_width, c.output_height, job->channels, layout_of(job->channels)};
    // The coefficients, the sample rows of every colour (with the rows around them that
    // smoothing needs) and the colour conversion.
    start.codec_bytes = job->coefficient_bytes + 64 * std::uint64_t{c.image_width} * c.num_components +
                        std::uint64_t{c.output_width} * 8 + kMiB;
    auto sink = (*job->plan)(start);
    if (!sink) {
        job->refusal = std::move(sink).error();
        return false;
    }
    job->sink = *sink;
    return true;
}

// An Adobe CMYK row (stored inverted) as RGB.
void jpeg_emit(JpegJob* job, const std::uint8_t* row) {
    if (job->cinfo.out_color_space != JCS_CMYK) {
        job->sink->row(row);
        return;
    }
    for (std::uint32_t x = 0; x < job->cinfo.output_width; ++x) {
        const std::uint8_t* p = row + std::size_t{x} * 4;
        for (int k = 0; k < 3; ++k) job->rgb[std::size_t{x} * 3 + k] = static_cast<std::uint8_t>((p[k] * p[3] + 127) / 255);
    }
    job->sink->row(job->rgb);
}

bool jpeg_run(JpegJob* job) {
    if (setjmp(job->jump)) return false;
    jpeg_decompress_struct* c = &job->cinfo;
    c->err = jpeg_std_error(&job->errors);
    job->errors.error_exit = jpeg_job_error;
    job->errors.emit_message = jpeg_job_message;
    c->client_data = job;
    jpeg_create_decompress(c);
    job->created = true;
    // The library's own bound besides the plan's count: past it, it stops rather than grows.
    c->mem->max_memory_to_use = static_cast<long>(kMaxDecodeBytes);
    job->progress.progress_monitor = jpeg_job_progress;
    c->progress = &job->progress;
    jpeg_mem_src(c, reinterpret_cast<const unsigned char*>(job->bytes.data()), static_cast<unsigned long>(job->bytes.size()));
    jpeg_read_header(c, TRUE);
    if (!jpeg_prescan(job)) return false;
    if (!jpeg_choose(job)) return false;
    jpeg_calc_output_dimensions(c);
    if (!jpeg_plan(job)) return false;
    jpeg_start_decompress(c);
    JSAMPARRAY line = (*c->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE,
                                              c->output_width * static_cast<JDIMENSION>(c->output_components), 1);
    if (c->out_color_space == JCS_CMYK)
        job->rgb = reinterpret_cast<std::uint8_t*>(
            (*c->mem->alloc_small)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, std::size_t{c->output_width} * 3));
    while (c->output_scanline < c->output_height) {
        if (jpeg_read_scanlines(c, line, 1) != 1) {
            std::snprintf(job->message, sizeof job->message, "the JPEG stopped before its last row");
            return false;
        }
        jpeg_emit(job, line[0]);
    }
    return true;
}

Result<void> decode_jpeg(std::string_view bytes, std::string_view label, Want want, const Planner& plan,
                         const Limits& limits) {
    auto job = std::make_unique<JpegJob>();
    job->max_scan_blocks = limits.jpeg_scan_blocks;
    job->bytes = bytes;
    job->want = want;
    job->plan = &plan;
    const bool read = jpeg_run(job.get());
    if (job->created) jpeg_destroy_decompress(&job->cinfo);
    if (job->refusal) return Err(std::move(*job->refusal));
    if (!read) return Err(decode_failure(label, job->message[0] ? job->message : "JPEG decoding failed"));
    return {};
}

// ---------------------------------------------------------------------------------------
// GIF: the first picture, on the canvas the header declares

Result<void> decode_gif(std::string_view bytes, std::string_view label, const Planner& plan) {
    const auto frame = gif_reader::FirstFrame::find(bytes);
    if (!frame) return Err(decode_failure(label, frame.error()));
    Start start;
    start.width = frame->width();
    start.height = frame->height();
    start.rows = {frame->width(), frame->height(), 4, Layout::Rgba8};
    start.codec_bytes = frame->memory();
    RowSink* sink = TRY(plan(start));
    if (auto drawn = frame->draw([&](const std::uint8_t* row) { sink->row(row); }); !drawn)
        return Err(decode_failure(label, drawn.error()));
    return {};
}

// ---------------------------------------------------------------------------------------
// WebP: decoded into the plan's memory, at a reduced size where that covers what is wanted

Result<void> decode_webp(std::string_view bytes, std::string_view label, Want want, const Planner& plan,
                         const Limits& limits) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return Err(decode_failure(label, "the WebP reader cannot start"));
    if (WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK)
        return Err(decode_failure(label, "invalid WebP data"));
    if (config.input.has_animation) return Err(decode_failure(label, "an animated WebP, not a picture this launcher shows"));
    const auto& f = config.input;
    const int channels = f.has_alpha ? 4 : 3;
    const std::uint64_t w = static_cast<std::uint64_t>(f.width), h = static_cast<std::uint64_t>(f.height);
    if (w * h > limits.pixels) return Err(too_large(label, w, h, limits.pixels));
    // The file read as the library reads its chunks: the lossless stream it decodes (the
    // picture's, or its transparency's), whose groups of prefix codes have their tables made up
    // front and whose transforms' pictures are held while it decodes, and all else the library
    // holds; walked on the canvas just checked, which must be the one the library reported.
    const auto cost = webp_lossless::file_cost(bytes, limits.pixels, limits.bytes);
    if (!cost) return Err(decode_failure(label, fmt::format("a damaged picture: {}", cost.error())));
    if (cost->container.width != w || cost->container.height != h)
        return Err(decode_failure(label, fmt::format("a damaged picture: its chunks read as {}x{}, the WebP reader's as {}x{}",
                                                     cost->container.width, cost->container.height, w, h)));
    const std::uint32_t d = reduction(w, h, want);
    Start start;
    start.width = w;
    start.height = h;
    start.rows = {static_cast<std::uint32_t>((w + d - 1) / d), static_cast<std::uint32_t>((h + d - 1) / d), channels,
                  layout_of(channels)};
    const std::uint64_t out = std::uint64_t{start.rows.width} * start.rows.height * channels;
    start.codec_bytes = cost->decoder_bytes + out;
    RowSink* sink = TRY(plan(start));
    std::vector<std::uint8_t> pixels(out);
    config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(start.rows.width * channels);
    config.output.u.RGBA.size = pixels.size();
    if (d > 1) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(start.rows.width);
        config.options.scaled_height = static_cast<int>(start.rows.height);
    }
    const VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return Err(decode_failure(label, "WebP decoding failed"));
    const std::size_t stride = std::size_t{start.rows.width} * channels;
    for (std::uint32_t y = 0; y < start.rows.height; ++y) sink->row(pixels.data() + y * stride);
    return {};
}

Result<void> decode_rows(Format format, std::string_view bytes, std::string_view label, Want want, const Planner& plan,
                         const Limits& limits) {
    switch (format) {
        case Format::Png: return decode_png(bytes, label, plan);
        case Format::Jpeg: return decode_jpeg(bytes, label, want, plan, limits);
        case Format::Gif: return decode_gif(bytes, label, plan);
        case Format::Webp: return decode_webp(bytes, label, want, plan, limits);
    }
    return Err(decode_failure(label, "unknown format"));
}

}  // namespace

std::optional<Format> sniff(std::string_view b) {
    if (b.starts_with(kPngSignature)) return Format::Png;
    if (looks_like_jpeg(b)) return Format::Jpeg;
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return Format::Gif;
    if (is_webp(b)) return Format::Webp;
    return std::nullopt;
}

std::string_view extension(Format format) {
    switch (format) {
        case Format::Png: return "png";
        case Format::Jpeg: return "jpg";
        case Format::Gif: return "gif";
        case Format::Webp: return "webp";
    }
    return "png";
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> png_header_size(std::string_view b) {
    if (b.size() < 24 || !b.starts_with(kPngSignature) || b.substr(12, 4) != "IHDR")
        return std::nullopt;
    return std::pair{std::uint64_t{be32_at(b, 16)}, std::uint64_t{be32_at(b, 20)}};
}

bool looks_like_jpeg(std::string_view b) {
    return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
           static_cast<unsigned char>(b[2]) == 0xFF;
}

Result<Image> decode(std::string_view bytes, std::string_view label, const Limits& limits) {
    const Format format = TRY(format_of(bytes, label));
    std::optional<ByteBudget::Grant> grant;
    std::optional<ImageSink> sink;
    const Planner plan = [&](const Start& s) -> Result<RowSink*> {
        TRY(check_start(s, label, limits));
        grant.emplace(TRY(take_budget(s, bytes.size() + s.codec_bytes + ImageSink::cost(s.rows), label, limits)));
        sink.emplace(s.rows);
        return &*sink;
    };
    TRY(decode_rows(format, bytes, label, Want{}, plan, limits));
    if (!sink) return Err(decode_failure(label, "no picture"));
    return sink->take(label);
}

Image to_rgba8(const Image& image) {
    if (image.channels == 4) return image;
    Image out{image.width, image.height, 4, Layout::Rgba8, {}};
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    out.pixels.resize(count * 4);
    const int ch = image.channels;
    for (std::size_t i = 0; i < count; ++i) {
        const char* in = image.pixels.data() + i * ch;
        char* px = out.pixels.data() + i * 4;
        px[0] = in[0];
        px[1] = ch >= 3 ? in[1] : in[0];
        px[2] = ch >= 3 ? in[2] : in[0];
        px[3] = ch == 2 ? in[1] : ch == 4 ? in[3] : static_cast<char>(0xFF);
    }
    return out;
}

Image resize_lanczos3(const Image& src, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || src.width == 0 || src.height == 0) {
        Image out{width, height, src.channels, src.layout, {}};
        out.pixels.assign(static_cast<std::size_t>(width) * height * src.channels, '\0');
        return out;
    }
    Scaler scaler({src.width, src.height, src.channels, src.layout}, width, height);
    const std::size_t stride = std::size_t{src.width} * src.channels;
    for (std::uint32_t y = 0; y < src.height; ++y)
        scaler.row(reinterpret_cast<const std::uint8_t*>(src.pixels.data()) + y * stride);
    return *scaler.take("");
}

Result<std::string> encode_png(const Image& image) {
    bool ok = false;
    std::string out = write_to_string(
        [&](stbi_write_func* f, void* ctx) {
            return stbi_write_png_to_func(f, ctx, static_cast<int>(image.width), static_cast<int>(image.height),
                                          image.channels, image.pixels.data(),
                                          static_cast<int>(image.width) * image.channels);
        },
        ok);
    if (!ok) return Err(AppError::other("the PNG encoder failed"));
    return out;
}

Result<std::string> encode_jpeg(const Image& image, int quality) {
    if (image.channels != 1 && image.channels != 3)
        return Err(AppError::other(fmt::format("the JPEG encoder cannot write {} pixels", layout_name(image.layout))));
    bool ok = false;
    std::string out = write_to_string(
        [&](stbi_write_func* f, void* ctx) {
            return stbi_write_jpg_to_func(f, ctx, static_cast<int>(image.width), static_cast<int>(image.height),
                                          image.channels, image.pixels.data(), std::clamp(quality, 1, 100));
        },
        ok);
    if (!ok) return Err(AppError::other("the JPEG encoder failed"));
    return out;
}

namespace {

// The preview workers: kPreviewsAtOnce threads that take the previews asked, first come first
// served. They are never stopped: a preview may be asked until the process ends.
class PreviewWorkers {
public:
    PreviewWorkers() {
        for (std::size_t i = 0; i < kPreviewsAtOnce; ++i) std::thread([this] { work(); }).detach();
    }

    void run(const std::function<void()>& job) {
        if (on_worker_) {
            job();
            return;
        }
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr thrown;
        {
            std::lock_guard lock(mu_);
            queue_.push_back([&] {
                try {
                    job();
                } catch (...) {
                    thrown = std::current_exception();
                }
                // Told under the lock: the waiter's objects end once it sees `done`.
                std::lock_guard told(mu);
                done = true;
                cv.notify_one();
            });
        }
        cv_.notify_one();
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return done; });
        if (thrown) std::rethrow_exception(thrown);
    }

private:
    void work() {
        on_worker_ = true;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job();
        }
    }

    static thread_local bool on_worker_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

thread_local bool PreviewWorkers::on_worker_ = false;

// What is refused before a preview waits for its worker: a preview's size.
Result<void> check_preview_size(std::string_view label, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxPreviewSide || height > kMaxPreviewSide)
        return Err(AppError::invalid_input(fmt::format("Preview size must be 1 to {} pixels a side, not {}x{}: {}",
                                                       kMaxPreviewSide, width, height, label)));
    return {};
}

// A file too large and content of another kind.
Result<Format> check_preview_bytes(std::string_view bytes, std::string_view label) {
    if (bytes.size() > kMaxSourceBytes)
        return Err(AppError::invalid_input(fmt::format("Picture file is larger than {} MiB: {}",
                                                       kMaxSourceBytes / (1024 * 1024), label)));
    return format_of(bytes, label);
}

// The preview, on the calling thread.
Result<Preview> preview_here(std::string_view bytes, std::string_view label, std::uint32_t width,
                             std::uint32_t height, int quality, const Limits& limits) {
    const Format format = TRY(check_preview_bytes(bytes, label));
    std::optional<ByteBudget::Grant> grant;
    std::optional<Scaler> scaler;
    Preview preview;
    const Planner plan = [&](const Start& s) -> Result<RowSink*> {
        TRY(check_start(s, label, limits));
        // The encoder's rows and output, and the answer's text of it, besides the scaling.
        const std::uint64_t encoding = 4 * std::uint64_t{width} * height * s.rows.channels;
        grant.emplace(TRY(take_budget(s, bytes.size() + s.codec_bytes + Scaler::cost(s.rows, width, height) + encoding,
                                      label, limits)));
        scaler.emplace(s.rows, width, height);
        preview.original_width = static_cast<std::uint32_t>(s.width);
        preview.original_height = static_cast<std::uint32_t>(s.height);
        return &*scaler;
    };
    TRY(decode_rows(format, bytes, label, Want{width, height}, plan, limits));
    if (!scaler) return Err(decode_failure(label, "no picture"));
    const Image scaled = TRY(scaler->take(label));
    scaler.reset();
    preview.preview_width = width;
    preview.preview_height = height;
    preview.jpeg = format == Format::Jpeg;
    auto encoded = preview.jpeg ? encode_jpeg(scaled, quality) : encode_png(scaled);
    if (!encoded)
        return Err(AppError::other(fmt::format(fmt::runtime(preview.jpeg ? "Failed to encode JPEG preview for '{}': {}"
                                                                          : "Failed to encode PNG preview for '{}': {}"),
                                               label, encoded.error().text())));
    preview.encoded = std::move(*encoded);
    return preview;
}

}  // namespace

void on_preview_worker(const std::function<void()>& work) {
    static auto* workers = new PreviewWorkers();  // never destroyed: a preview may run at exit
    workers->run(work);
}

Result<Preview> make_preview(std::string_view bytes, std::string_view label, std::uint32_t width,
                             std::uint32_t height, int quality, const Limits& limits) {
    TRY(check_preview_size(label, width, height));
    TRY(check_preview_bytes(bytes, label));
    std::optional<Result<Preview>> made;
    on_preview_worker([&] { made.emplace(preview_here(bytes, label, width, height, quality, limits)); });
    return std::move(*made);
}

Result<Preview> preview_file(const std::filesystem::path& path, std::string_view label, std::uint32_t width,
                             std::uint32_t height, int quality, const Limits& limits) {
    TRY(check_preview_size(label, width, height));
    std::optional<Result<Preview>> made;
    on_preview_worker([&] {
        auto bytes = file_utils::read_regular_file(path, kMaxSourceBytes);
        if (!bytes) {
            made.emplace(Err(std::move(bytes).error()));
            return;
        }
        made.emplace(preview_here(*bytes, label, width, height, quality, limits));
    });
    return std::move(*made);
}

Result<Format> check_picture(std::string_view bytes, std::string_view label) {
    TRY(make_preview(bytes, label, 16, 16, 75));
    return *sniff(bytes);
}

}  // namespace utils::image_preview
