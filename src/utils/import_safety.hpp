#pragma once
// Rules for names and paths that come from outside (pack archives, other launchers'
// instances, synced folders, profile records): each answers the accepted value or names
// the problem. All are pure and may be called from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace utils::import_safety {

// The file-name sanitiser's rule sets. Both remove / ? < > \ : * | " and the control
// characters U+0000-U+001F and U+0080-U+009F (nothing is put in their place), empty a result
// made only of dots, and cut a result longer than 255 bytes on a character boundary. The
// Windows rules also empty a device name (con, prn, aux, nul, com0-9, lpt0-9 in any letter
// case, alone or before a dot) and remove trailing dots and spaces.
enum class FileNameRules { Plain, Windows };

// The file-name-safe form of `name` under the rules; bytes that start no UTF-8 sequence are
// kept as they are.
std::string sanitize_file_name(std::string_view name, FileNameRules rules);

// Why `name` is not one plain path component ("empty", "contains a path separator",
// "contains a NUL byte", "is not a single plain path component"); none when it is one.
// Unlike safe_file_component, names that only Windows refuses (a trailing dot, "con") pass.
std::optional<std::string_view> plain_component_problem(std::string_view name);

// The name itself when it is one plain file-name component that is valid on every
// platform; otherwise Other "Unsafe file name '<name>': <reason>".
Result<std::string> safe_file_component(std::string_view name);

// The path made of the plain pieces of a '/'- or '\'-separated relative path (empty pieces
// skipped, so a leading separator never makes it absolute); otherwise
// Other "Unsafe relative path '<path>': <reason>" for a NUL byte, a "." or ".." piece, or
// no piece at all.
Result<std::filesystem::path> safe_relative_path(std::string_view path);

}  // namespace utils::import_safety
