#pragma once
// Names from version JSONs, asset indexes, library URLs and archives become paths under
// the game-data folder only through these checks, so a hostile or broken document can
// never place a file outside the folder it belongs to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace minecraft::downloads::safe_paths {

// A single path component: not empty, not "." or "..", no '/', '\' or NUL.
bool is_safe_component(std::string_view name);
// `name` itself when it is a safe component; otherwise Other "Unsafe <what> '<name>'".
Result<std::string> safe_component(std::string_view name, std::string_view what);

// A relative path of safe components separated by '/': not empty, not absolute, no empty,
// "." or ".." piece, no '\' or NUL. None otherwise.
std::optional<std::filesystem::path> safe_relative(std::string_view path);

// 40 lower-case hexadecimal digits.
bool is_sha1_hex(std::string_view text);

// The text after the first "<marker>/" in `url` up to the next occurrence of that text,
// when there is one: the library rule shared by the libraries and natives steps.
std::optional<std::string> text_after_marker(std::string_view url, std::string_view marker);

}  // namespace minecraft::downloads::safe_paths
