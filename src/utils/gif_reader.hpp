#pragma once
// The first picture of a GIF file (the one an animated GIF shows first), drawn on the canvas its
// header declares, with work and memory bounded by the picture's pixels whatever the file holds
// after them: the picture's codes are read until its pixels are full and no further, each code
// costs the pixels it draws, and codes that draw nothing (clear codes) may be at most one for
// each that draws. What is held is the picture's colour indices (a byte a pixel), one row of the
// canvas and the code table.
//
// The picture is drawn as the first frame of an animation is: its pixels at its place on the
// canvas, a transparent colour index (from the graphic control block before it) as transparent
// black, the colours of its own table or else of the file's; the pixels its data does not reach
// and the canvas around it take the background colour when the header names one other than the
// first, else transparent black. Data that ends early leaves the rest undrawn; data past the
// picture is not read.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace utils::gif_reader {

class FirstFrame {
public:
    // The header, the blocks before the first picture and that picture's own header; the reason
    // when the bytes are not a GIF holding a picture.
    static std::expected<FirstFrame, std::string> find(std::string_view bytes);

    // The canvas.
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // The memory draw() holds at most.
    std::uint64_t memory() const;

    // Decodes the picture and hands the canvas's rows to `row`, top to bottom, as RGBA (four
    // bytes a pixel); the reason when its data is damaged.
    std::expected<void, std::string> draw(const std::function<void(const std::uint8_t*)>& row) const;

private:
    std::string_view bytes_;
    std::uint32_t width_ = 0, height_ = 0;
    std::uint32_t x_ = 0, y_ = 0, w_ = 0, h_ = 0;  // the picture on the canvas
    bool interlaced_ = false;
    std::string_view colours_;  // the table the picture uses, three bytes an entry
    int transparent_ = -1;
    bool background_ = false;
    std::uint8_t background_rgb_[3] = {0, 0, 0};
    std::size_t data_ = 0;  // where the picture's code size byte is
};

}  // namespace utils::gif_reader
