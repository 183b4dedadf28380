#pragma once
// Rules for names and paths that come from outside (pack archives, other launchers'
// instances, synced folders, profile records): each answers the accepted value or names
// the problem. All are pure and may be called from any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace utils::import_safety {

// The name itself when it is one plain file-name component that is valid on every
// platform; otherwise Other "Unsafe file name '<name>': <reason>".
Result<std::string> safe_file_component(std::string_view name);

// The path made of the plain pieces of a '/'- or '\'-separated relative path (empty pieces
// skipped, so a leading separator never makes it absolute); otherwise
// Other "Unsafe relative path '<path>': <reason>" for a NUL byte, a "." or ".." piece, or
// no piece at all.
Result<std::filesystem::path> safe_relative_path(std::string_view path);

}  // namespace utils::import_safety
