// What a picture costs the launcher (a preview, or the check of a sync pack's icon), for the
// shapes a stranger's file can take and for the pictures players have, beside a plain decode of
// an ordinary picture of the same size in the same run (libpng, libjpeg, libwebp, the image
// library's GIF reader, straight into memory): processor time and the growth of peak memory,
// each measured in a child process of its own from the files on disk. Prints figures; never fails.
//
//   bench_picture_bench [folder for the files, default /tmp]

#include <png.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/decode.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fakes/gif_library.hpp"
#include "fakes/peak_memory.hpp"
#include "fakes/picture_bytes.hpp"
#include "utils/image_preview.hpp"

namespace fs = std::filesystem;
namespace ip = utils::image_preview;
namespace pb = picture_bytes;

namespace {

// Set at the start of main, before any child is forked, so each child inherits the same folder.
fs::path g_dir;

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& name) {
    std::ifstream in(g_dir / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the whole file is written by the
// time the function returns.
void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(g_dir / name, std::ios::binary) << bytes;
}

// The processor time of the whole child, its peak memory above what it held at the start and
// what it still holds at the end, and the wall time.
struct Figures {
    double cpu = 0;
    long growth_kib = 0;
    long held_kib = 0;
    double wall = 0;
    // Whether the work reported success; row prints "(refused)" for the launcher's figures when it
    // is false.
    bool ok = true;
};

// Forks, runs `work` in the child and takes the Figures back through a pipe as raw bytes, which
// works because both sides are the same program with the same layout. The child leaves with _exit:
// no destructors or exit handlers of the parent's state run in it, and stdio is not flushed, so
// work that prints must flush for itself.
Figures measure(const std::function<bool()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The starting points are taken right before the work, so memory inherited from the parent
        // and the cost of the fork stay out of the figures.
        const long start = peak_memory::rss_kib();
        const peak_memory::Growth growth;
        // RUSAGE_SELF covers all threads of the process, so decoding done on worker threads is
        // counted too.
        const peak_memory::ThreadCpu cpu(RUSAGE_SELF);
        const auto t0 = std::chrono::steady_clock::now();
        Figures f;
        f.ok = work();
        f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        f.cpu = cpu.seconds();
        f.growth_kib = growth.kib();
        // Resident memory still there after the work, less the start; it can be well under the
        // peak when the decode has given its buffers back.
        f.held_kib = peak_memory::rss_kib() - start;
        (void)!::write(fds[1], &f, sizeof f);
        ::_exit(0);
    }
    ::close(fds[1]);
    Figures f;
    // Stays false unless a complete record arrives. If the child dies before its write, read
    // returns 0, because the parent has closed its own write end; had it not, the read would block
    // for ever.
    f.ok = false;
    if (::read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f.ok = false;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return f;
}

// Rounds to the nearest MiB: 1535 KiB gives 1 and 1536 KiB gives 2.
std::string mib(long kib) { return std::to_string((kib + 512) / 1024) + " MiB"; }

// One line of the table, the launcher's figures on the left and the reference on the right. The
// wall time is not printed here.
void row(const char* name, const Figures& ours, const char* reference, const Figures& plain) {
    std::printf("%-58s %7.3f s CPU %9s peak %9s held %s| %-40s %7.3f s CPU %9s peak\n", name, ours.cpu,
                mib(ours.growth_kib).c_str(), mib(ours.held_kib).c_str(), ours.ok ? "" : "(refused) ", reference,
                plain.cpu, mib(plain.growth_kib).c_str());
    // Must be flushed before the next fork: the child would inherit the buffered text, and one
    // that flushes its own output would print it a second time.
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------
// Plain decodes, the whole picture into memory

bool plain_png(const std::string& bytes) {
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    // Set after the header is read, since that call fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it. At four bytes a pixel a 2264x2264 picture takes
    // 20,502,784 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> px(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which matches the buffer's size. No background
    // colour is needed, as the alpha channel is kept.
    const bool ok = png_image_finish_read(&image, nullptr, px.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// Returns true whenever it returns at all: the standard error handler ends the process on a fatal
// error. In a measured child that leaves the pipe empty, and measure reports a failure.
bool plain_jpeg(const std::string& bytes) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    // The output size and component count are final only after jpeg_start_decompress. A 3840x2160
    // picture of three components takes 24,883,200 bytes.
    std::vector<unsigned char> px(std::size_t{c.output_width} * c.output_height * c.output_components);
    while (c.output_scanline < c.output_height) {
        // output_scanline is the count of rows done so far and is advanced by the read below, so
        // it serves both as the offset of the next row and as the loop's progress.
        JSAMPROW row = &px[std::size_t{c.output_scanline} * c.output_width * c.output_components];
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return true;
}

// The library allocates the pixel buffer itself and returns null on failure; a buffer from it has
// to go back through WebPFree, which also accepts null.
bool plain_webp(const std::string& bytes) {
    int w = 0, h = 0;
    std::uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w, &h);
    WebPFree(px);
    return px != nullptr;
}

// Decodes the first picture only; the width and height are filled in but not used.
bool plain_gif(const std::string& bytes) {
    int w = 0, h = 0;
    return gif_library::first_picture(bytes, w, h).has_value();
}

// The plain decode of the picture's format.
bool plain_decode(const std::string& bytes) {
    // Bytes of no known format are tried as a PNG, where libpng rejects them, so the result is
    // false and not a crash.
    switch (ip::sniff(bytes).value_or(ip::Format::Png)) {
        case ip::Format::Png: return plain_png(bytes);
        case ip::Format::Jpeg: return plain_jpeg(bytes);
        case ip::Format::Gif: return plain_gif(bytes);
        case ip::Format::Webp: return plain_webp(bytes);
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// The launcher's work

// A preview as the page asks for one: the file read by the preview's worker.
bool preview_of(const std::string& name) { return ip::preview_file(g_dir / name, name, 200, 200, 75).has_value(); }

// Unlike a preview, the check gets the bytes in memory, so reading the file is part of its
// figures.
bool icon_check(const std::string& name) {
    const std::string bytes = read_file(name);
    return ip::check_picture(bytes, name).has_value();
}

// `count` previews asked at once, each on a thread of its own as the page's requests are;
// whether all answered.
bool previews_at_once(const std::vector<std::string>& names) {
    std::vector<std::thread> threads;
    // Chars and not bools: each thread writes its own element, and vector<bool> packs several into
    // one byte, which would make those writes a data race.
    std::vector<char> ok(names.size(), 0);
    for (std::size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&, i] { ok[i] = preview_of(names[i]); });
    // All threads are joined before the first result is read; the joins also make their writes
    // visible here.
    for (auto& t : threads) t.join();
    for (const char k : ok)
        if (!k) return false;
    return true;
}

// Encodes a gradient with the launcher's own encoder. `channels` must be 3 or 4, as it selects the
// layout and sets the number of bytes a pixel.
std::string png_of(std::uint32_t w, std::uint32_t h, int channels) {
    const auto px = pb::gradient(w, h, channels);
    return *ip::encode_png({w, h, channels, channels == 4 ? ip::Layout::Rgba8 : ip::Layout::Rgb8,
                            std::string(px.begin(), px.end())});
}

}  // namespace

int main(int argc, char** argv) {
    // The process id in the name keeps runs at the same time out of each other's files.
    g_dir = fs::path(argc > 1 ? argv[1] : "/tmp") / ("tdx-picture-bench-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);

    std::printf("Making the pictures in %s ...\n", g_dir.c_str());
    std::fflush(stdout);
    // In a child, so that this process, which each measurement's child starts from, holds no
    // freed memory a child's decode would reuse unseen.
    measure([] {
        write_file("codes.gif", pb::gif_of_long_codes(1, 1, 4u << 20));
        write_file("one.gif", pb::gif_file(1, 1, std::string("\x10\x20\x30\x40\x50\x60", 6), 0, {{0, 0, 1, 1, {1}, {}, false, -1}}));
        // The crafted files come with ordinary ones of the same dimensions, such as plain-1024 for
        // groups-1024, so that the reference decodes as many pixels and only the structure of the
        // file differs.
        write_file("groups-1024.webp", pb::webp_lossless_groups(1024, 1024, 65536, 2));
        write_file("groups-5000.webp", pb::webp_lossless_groups(5000, 5000, 65536, 2));
        write_file("plain-1024.webp", pb::webp_encoded(pb::gradient(1024, 1024, 4), 1024, 1024, true, 0, 0));
        write_file("plain-5000.webp", pb::webp_encoded(pb::gradient(5000, 5000, 4), 5000, 5000, true, 0, 0));
        write_file("two-alphas.webp", pb::webp_two_alphas(1024, 1024, 65536));
        write_file("two-canvases.webp", pb::webp_two_canvases(1024, 1024, 65536));
        write_file("bare-stream.webp", pb::webp_bare_stream(1024, 1024, 65536));
        write_file("late-canvas.webp", pb::webp_late_canvas(64, 64, 262144));
        write_file("late-canvas-largest.webp", pb::webp_late_canvas(64, 64, 1u << 24));
        write_file("alpha-1024.webp", pb::webp_encoded(pb::gradient(1024, 1024, 4), 1024, 1024, false, 4, 75));
        write_file("alpha-64.webp", pb::webp_encoded(pb::gradient(64, 64, 4), 64, 64, false, 4, 75));
        write_file("chunks.png", pb::png_of_one_byte_chunks(2264, 2264));
        write_file("plain-2264.png", pb::png_of_zeros(2264, 2264, 8, 0, 0));
        // Colour type 3 is PNG's palette type, and the three bytes are its single colour. This
        // file and the next differ only in the interlace flag, so the pair shows what interlacing
        // costs.
        write_file("palette-interlaced.png", pb::png_of_zeros(7000, 7000, 8, 3, 1, std::string("\xc8\x10\x20", 3)));
        write_file("palette.png", pb::png_of_zeros(7000, 7000, 8, 3, 0, std::string("\xc8\x10\x20", 3)));
        write_file("64.png", png_of(64, 64, 4));
        write_file("64.jpg", pb::jpeg_gradient(64, 64, false));
        write_file("64.webp", pb::webp_gradient(64, 64, 3, false));
        write_file("1080.png", pb::screenshot_png(1920, 1080));
        write_file("2160.jpg", pb::jpeg_gradient(3840, 2160, false));
        write_file("canvas.gif", pb::gif_canvas(8000, 8000));
        write_file("flat-6800.webp", pb::webp_lossless_flat(6800, 6800));
        // Colour type 6 is RGBA: at 7680x4320 the whole picture takes 132,710,400 bytes when
        // decoded.
        write_file("zeros-8k.png", pb::png_of_zeros(7680, 4320, 8, 6, 0));
        write_file("zeros-8k-interlaced.png", pb::png_of_zeros(7680, 4320, 8, 6, 1));
        return true;
    });
    for (const char* name : {"codes.gif", "groups-1024.webp", "groups-5000.webp", "two-alphas.webp", "two-canvases.webp",
                             "bare-stream.webp", "late-canvas.webp", "chunks.png", "palette-interlaced.png", "1080.png"})
        std::printf("  %-24s %10ju bytes\n", name, static_cast<std::uintmax_t>(fs::file_size(g_dir / name)));

    std::printf("\nHostile shapes (launcher | plain decode of an ordinary picture of the same size)\n");
    // Measured once and reused in the three GIF rows below.
    const Figures gif1 = measure([] { return plain_gif(read_file("one.gif")); });
    row("GIF 1x1 of 4 MB of codes: preview", measure([] { return preview_of("codes.gif"); }), "ordinary 1x1 GIF", gif1);
    row("GIF 1x1 of 4 MB of codes: sync pack icon check", measure([] { return icon_check("codes.gif"); }),
        "ordinary 1x1 GIF", gif1);
    // Four of a file asked at once, then a 64x64 PNG: the wall time until the PNG's answer.
    const auto png_behind = [](const char* name) {
        // The child runs all five previews, so the CPU time and the peak returned cover them
        // together, while `ok` tells only whether the PNG was answered. The wait for the PNG is
        // printed from inside the child, as Figures has no field for it.
        return measure([name] {
            std::vector<std::thread> held;
            for (int i = 0; i < 4; ++i) held.emplace_back([name] { (void)preview_of(name); });
            // Gives the four threads time to hand in their requests, so that the PNG arrives
            // behind them.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Only the PNG's own wait is timed; the joins come after the second reading, so the
            // time the four still need does not count.
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = preview_of("64.png");
            const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            for (auto& t : held) t.join();
            std::printf("  four of %s at once, then a 64x64 PNG: the PNG answered after %.3f s\n", name, after);
            // The child ends with _exit, which does not flush stdio, so without this the line
            // would be lost.
            std::fflush(stdout);
            return ok;
        });
    };
    // The argument is evaluated before row runs, so the line about the PNG's wait appears above
    // this one.
    row("four such GIFs at once and a 64x64 PNG", png_behind("codes.gif"), "ordinary 1x1 GIF", gif1);
    // The launcher's work beside a plain decode of the file named (the same figures once per file).
    struct Case {
        const char* name;
        std::function<bool()> work;
        const char* reference;
        const char* plain_file;  // none: no reference
    };
    // These two return closures that run later in the child. They copy the pointer to the name,
    // which stays valid because the names are string literals.
    const auto preview = [](const char* name) { return [=] { return preview_of(name); }; };
    const auto four = [](const char* name) { return [=] { return previews_at_once(std::vector<std::string>(4, name)); }; };
    // Several cases share a plain_file, whose decode is measured only for the first of them. Names
    // indented by two spaces belong to the row above.
    const std::vector<Case> hostile = {
        {"lossless WebP 1024x1024 of 65,536 groups: preview", preview("groups-1024.webp"), "ordinary lossless WebP 1024x1024", "plain-1024.webp"},
        {"  the same, four at once", four("groups-1024.webp"), "ordinary lossless WebP 1024x1024", "plain-1024.webp"},
        {"lossless WebP 5000x5000 of 65,536 groups: preview", preview("groups-5000.webp"), "ordinary lossless WebP 5000x5000", "plain-5000.webp"},
        {"  the same as a sync pack icon check", [] { return icon_check("groups-5000.webp"); }, "ordinary lossless WebP 5000x5000", "plain-5000.webp"},
        {"PNG 2264x2264 of one-byte data chunks (64 MiB): preview", preview("chunks.png"), "ordinary PNG 2264x2264", "plain-2264.png"},
        {"  the same, four at once", four("chunks.png"), "ordinary PNG 2264x2264", "plain-2264.png"},
        {"interlaced palette PNG 7000x7000 (48 KB): preview", preview("palette-interlaced.png"), "ordinary palette PNG 7000x7000", "palette.png"},
        {"palette PNG 7000x7000: preview", preview("palette.png"), "ordinary palette PNG 7000x7000", "palette.png"},
        {"64 previews of a 1920x1080 PNG at once", [] { return previews_at_once(std::vector<std::string>(64, "1080.png")); },
         "ordinary PNG 1920x1080, once", "1080.png"},
        {"4 previews of a 1920x1080 PNG at once", four("1080.png"), "ordinary PNG 1920x1080, once", "1080.png"},
    };
    // WebPs whose chunks the WebP library reads otherwise than by rules of another's (two
    // transparencies, two extended headers, a bare stream after "WEBP", a second extended header
    // after the transparency): each as a preview, four at once and as a sync pack's icon.
    struct Layout {
        // Like Case, but with the file's name in place of the work, because each layout is turned
        // into three cases below.
        const char* name;
        const char* file;
        const char* reference;
        const char* plain_file;
    };
    const std::vector<Layout> layouts = {
        {"lossy WebP 1024x1024, transparencies of 1 then 65,536 groups", "two-alphas.webp", "ordinary lossy WebP 1024x1024, alpha", "alpha-1024.webp"},
        {"canvases 1024x1024 then 1x1, transparency of 65,536 groups", "two-canvases.webp", "ordinary lossy WebP 1024x1024, alpha", "alpha-1024.webp"},
        {"bare lossless stream 1024x1024 of 65,536 groups", "bare-stream.webp", "ordinary lossless WebP 1024x1024", "plain-1024.webp"},
        {"64x64, a second canvas of side 262,144 after the alpha", "late-canvas.webp", "ordinary lossy WebP 64x64, alpha", "alpha-64.webp"},
        {"64x64, a second canvas of side 16,777,216", "late-canvas-largest.webp", "ordinary lossy WebP 64x64, alpha", "alpha-64.webp"},
    };
    std::vector<Case> webp_layouts;
    for (const auto& l : layouts) {
        webp_layouts.push_back({l.name, preview(l.file), l.reference, l.plain_file});
        webp_layouts.push_back({"  the same, four at once", four(l.file), l.reference, l.plain_file});
        // Copies the pointer out of `l`; capturing the loop's reference would leave it dangling by
        // the time the case runs.
        webp_layouts.push_back({"  the same as a sync pack icon check", [f = l.file] { return icon_check(f); }, l.reference, l.plain_file});
    }
    // The GIF canvas has no plain_file, so its reference columns show zeros.
    const std::vector<Case> largest = {
        {"GIF canvas 8000x8000 (35 bytes)", preview("canvas.gif"), "", nullptr},
        {"lossless WebP 6800x6800 of one colour", preview("flat-6800.webp"), "the same, plain", "flat-6800.webp"},
        {"RGBA PNG 7680x4320", preview("zeros-8k.png"), "the same, plain", "zeros-8k.png"},
        {"interlaced RGBA PNG 7680x4320", preview("zeros-8k-interlaced.png"), "the same, plain", "zeros-8k-interlaced.png"},
    };
    // Here the reference is a plain decode of the same file, so the difference between the two
    // sides is the launcher's own work on top of the decode.
    const std::vector<Case> ordinary = {
        {"64x64 PNG", preview("64.png"), "the same, plain", "64.png"},
        {"64x64 JPEG", preview("64.jpg"), "the same, plain", "64.jpg"},
        {"64x64 WebP", preview("64.webp"), "the same, plain", "64.webp"},
        {"1920x1080 PNG", preview("1080.png"), "the same, plain", "1080.png"},
        {"3840x2160 JPEG", preview("2160.jpg"), "the same, plain", "2160.jpg"},
    };
    // Reference figures by file name, kept across all calls of `run`: 1080.png is measured with
    // the first group and its figures are used again in the last.
    std::map<std::string, Figures> plain;
    const auto run = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            const Figures ours = measure(c.work);
            // The null test has to come first, since the lookup builds a std::string from the
            // pointer. The reference child reads the file as well as decoding it, as the preview
            // does.
            if (c.plain_file && !plain.contains(c.plain_file))
                plain[c.plain_file] = measure([file = std::string(c.plain_file)] { return plain_decode(read_file(file)); });
            row(c.name, ours, c.reference, c.plain_file ? plain[c.plain_file] : Figures{});
        }
    };
    run(hostile);
    std::printf("\nWebPs whose chunks the library reads otherwise than by rules of another's\n");
    run(webp_layouts);
    // Asks whether an ordinary picture still gets its answer while four of these are being worked
    // on, first with the smaller second canvas and then with the larger.
    row("four of the second canvas 262,144 and a 64x64 PNG", png_behind("late-canvas.webp"), "", Figures{});
    row("four of the second canvas 16,777,216 and a 64x64 PNG", png_behind("late-canvas-largest.webp"), "", Figures{});
    std::printf("\nThe largest pictures that pass\n");
    run(largest);
    std::printf("\nThe pictures players have\n");
    run(ordinary);

    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be removed does not change
    // the exit code.
    fs::remove_all(g_dir, ec);
    return 0;
}
