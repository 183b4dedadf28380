// What reading a log for the viewer and making a picture preview cost, beside the least that
// work must do in the same run: masking the same text alone, and decoding the same picture
// alone. Each measurement runs in its own child process, so its peak memory is its own.
// Prints figures and ratios; never fails.
//
//   bench_log_preview_bench [folder for the fixtures, default /tmp]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench_timing.hpp"
#include "tandel_logging/redact.hpp"
#include "utils/file_utils.hpp"
#include "utils/image_preview.hpp"

namespace fs = std::filesystem;
namespace ip = utils::image_preview;

namespace {

using Figures = bench_timing::ChildFigures;
using bench_timing::in_child;

// Best of three.
Figures best(const std::function<void()>& work) { return bench_timing::best_in_child(work); }

// Builds exactly `size` bytes of log lines: whole lines are added until the size is reached, then
// the end is cut, possibly in the middle of a line.
std::string log_text(std::size_t size) {
    std::string text;
    // The loop can overshoot by at most one round of two lines, under 256 bytes, so the string
    // never has to grow again.
    text.reserve(size + 256);
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += "[12:34:56] [Render thread/INFO]: Loaded chunk batch " + std::to_string(i) +
                " for world 'New World' in 3 ms, cache warm\n";
        if (i % 500 == 0) text += "[12:34:56] [main/WARN]: session eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln used\n";
    }
    text.resize(size);
    return text;
}

// The temporary stream is closed at the end of the statement, so the file can be read as soon as
// this returns.
void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Compresses in a single call: the output buffer has the size deflateBound gives for this stream,
// so one deflate with Z_FINISH is enough. The bound depends on the stream's settings and has to be
// asked for after deflateInit2.
std::string gzip_of(const std::string& text) {
    z_stream z{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own format.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer from the upper bound down to the bytes really produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// `text_file` holds the plain text of `file`: the same file for a plain log, the inflated copy for
// a gzip one. The reference therefore never pays for inflating, and the ratio includes that cost.
// A reader at 1.2 s beside 1.0 s prints x1.20.
void compare_log(const char* name, const fs::path& file, const std::string& text_file) {
    const Figures reader = best([&] {
        auto r = utils::file_utils::read_log_file_content(file);
        if (!r) std::fprintf(stderr, "read failed: %s\n", r.error().message().c_str());
    });
    const Figures mask = best([&] {
        std::ifstream in(text_file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string masked = tandel_logging::redact::mask_sensitive_data(text);
        if (masked.empty()) std::fprintf(stderr, "empty\n");
    });
    std::printf("%-34s reader %7.3f s  %7ld KiB | read+mask alone %7.3f s  %7ld KiB | time x%.2f (goal <= 1.3)\n",
                name, reader.seconds, reader.peak_kib, mask.seconds, mask.peak_kib, reader.seconds / mask.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::path(argc > 1 ? argv[1] : "/tmp") / ("tdx-log-preview-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // Logs: a 50 MB plain log, and a gzip log inflating to 64 MiB.
    {
        // The texts live in this block only, so the parent has released them before the first
        // measurement starts.
        const std::string plain = log_text(50'000'000);
        write_file(dir / "big.log", plain);
        const std::string inflated = log_text(64u * 1024 * 1024);
        write_file(dir / "inflated.txt", inflated);
        write_file(dir / "big.log.gz", gzip_of(inflated));
    }
    compare_log("get_log_file_content, 50 MB .log", dir / "big.log", (dir / "big.log").string());
    compare_log("get_log_file_content, 64 MiB .log.gz", dir / "big.log.gz", (dir / "inflated.txt").string());

    // Pictures: a 4000x3000 JPEG photo-like gradient.
    in_child([&] {
        // Drawn in a child process, so the 36,000,000 bytes of pixels never belong to the parent.
        ip::Image img;
        img.width = 4000;
        img.height = 3000;
        img.channels = 3;
        img.layout = ip::Layout::Rgb8;
        img.pixels.resize(4000u * 3000u * 3u);
        for (std::uint32_t y = 0; y < 3000; ++y)
            for (std::uint32_t x = 0; x < 4000; ++x) {
                // Rows follow each other with three bytes per pixel: x = 2, y = 1 starts at (4000
                // + 2) * 3 = 12006.
                char* p = &img.pixels[(y * 4000u + x) * 3u];
                // Scales the column to a byte: x = 2000 gives 127 and the last column, 3999, gives
                // 254.
                p[0] = static_cast<char>(x * 255 / 4000);
                p[1] = static_cast<char>(y * 255 / 3000);
                // The low byte of the XOR changes from pixel to pixel, which adds fine detail to
                // the two smooth gradients.
                p[2] = static_cast<char>((x ^ y) & 0xff);
            }
        write_file(dir / "photo.jpg", *ip::encode_jpeg(img, 85));
    });
    auto read_all = [&](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Both picture measurements read the file themselves, so that cost is on each side of the
    // ratio.
    const Figures preview = best([&] {
        const std::string bytes = read_all(dir / "photo.jpg");
        auto r = ip::make_preview(bytes, "photo.jpg", 200, 200, 75);
        if (!r) std::fprintf(stderr, "preview failed: %s\n", r.error().message().c_str());
    });
    const Figures decode = best([&] {
        const std::string bytes = read_all(dir / "photo.jpg");
        auto r = ip::decode(bytes, "photo.jpg");
        if (!r) std::fprintf(stderr, "decode failed\n");
    });
    // The cast keeps the memory ratio from being an integer division, which would turn 1.5 into 1.
    std::printf("%-34s preview %7.3f s %7ld KiB | decode alone %7.3f s %7ld KiB | time x%.2f, memory x%.2f (goal <= 3)\n",
                "200x200 preview of 4000x3000 JPEG", preview.seconds, preview.peak_kib, decode.seconds, decode.peak_kib,
                preview.seconds / decode.seconds, static_cast<double>(preview.peak_kib) / decode.peak_kib);
    // With the error code a failed removal does not throw, and the run still ends with 0.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
