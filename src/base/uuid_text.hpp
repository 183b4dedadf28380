#pragma once
// The UUID reader's complaint about a text that is no UUID.

#include <string>
#include <string_view>

namespace base {

// Why `text` does not parse as a UUID, in the reader's words (never the input itself).
std::string uuid_parse_error_text(std::string_view text);

}  // namespace base
