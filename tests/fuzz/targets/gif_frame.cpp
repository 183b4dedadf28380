// A GIF's first picture through the reader of previews and pack icons: it is refused with a
// reason or drawn as rows of the canvas's size, and where the image library (which drew GIFs
// before) draws it too, the two draw the same pixels. The comparison leaves out what the two are
// known to read otherwise: a background colour other than the first (the library swaps its red
// and blue) and a graphic control block whose length is not four (the library then skips its
// length only). Both are given the bytes followed by zeros, which the library reads past the end
// of the data; and only small inputs go to the library, which follows every code to its end.

#include <string>

#include "fakes/gif_library.hpp"
#include "fuzz_input.hpp"
#include "utils/gif_reader.hpp"

TDX_FUZZ_TARGET(gif_frame) {
    const std::string bytes = std::string(tdx_fuzz::text(data, size)) + std::string(300, '\0');
    const auto frame = utils::gif_reader::FirstFrame::find(bytes);
    // The decodes ask the pixels' bound of a canvas before they draw it.
    if (!frame || std::uint64_t{frame->width()} * frame->height() > (1u << 20)) return 0;
    std::string ours;
    std::uint32_t rows = 0;
    const auto drawn = frame->draw([&](const std::uint8_t* row) {
        ++rows;
        ours.append(reinterpret_cast<const char*>(row), std::size_t{frame->width()} * 4);
    });
    if (!drawn) return 0;
    tdx_fuzz::require(rows == frame->height(), "a picture is drawn as every row of its canvas");
    const bool background = size > 11 && data[11] != 0;
    bool odd_control = false;
    for (std::size_t at = bytes.find("\x21\xf9"); at != std::string::npos; at = bytes.find("\x21\xf9", at + 1))
        odd_control = odd_control || bytes[at + 2] != 4;
    if (background || odd_control || size > 512) return 0;
    int w = 0, h = 0;
    const auto theirs = gif_library::first_picture(bytes, w, h);
    if (!theirs) return 0;
    tdx_fuzz::require(static_cast<std::uint32_t>(w) == frame->width() && static_cast<std::uint32_t>(h) == frame->height(),
                      "the reader and the image library see the same canvas");
    tdx_fuzz::require(ours == *theirs, "the reader draws what the image library draws");
    return 0;
}
