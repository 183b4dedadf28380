#pragma once
// The image library's GIF reader (stb_image), which drew the launcher's GIFs before it had a
// reader of its own: what the GIF reader's tests, its fuzz target and the picture benchmark
// compare it with. The library's functions are file-local: a program includes this header from
// one source.
//
//   int w = 0, h = 0;
//   auto rgba = gif_library::first_picture(gif, w, h);   // rows of RGBA, or the library's reason

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_GIF
#include <stb/stb_image.h>

#include <expected>
#include <string>
#include <string_view>

namespace gif_library {

inline std::expected<std::string, std::string> first_picture(std::string_view gif, int& width, int& height) {
    int comp = 0;
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(gif.data()), static_cast<int>(gif.size()), &width,
                                        &height, &comp, 4);
    if (!px) return std::unexpected(stbi_failure_reason());
    std::string rows(reinterpret_cast<const char*>(px), std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    stbi_image_free(px);
    return rows;
}

}  // namespace gif_library
