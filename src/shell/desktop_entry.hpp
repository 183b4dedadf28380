#pragma once
// The desktop entry the setup step writes for the user, which makes the program the handler of
// its link schemes. The Debian package carries an entry of its own with the same name, program
// and types (packaging/rivedovuzod-launcher.desktop), for the applications menu.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The entry's text: `name`, `program` started with the link ("%u"), hidden from menus, handling
// each of `mime_types`.
std::string scheme_handler_entry(std::string_view name, const std::filesystem::path& program,
                                 const std::vector<std::string>& mime_types);

// An Exec argument: plain when it holds no reserved character, else double-quoted with the
// quoting backslashes, each itself escaped as the key-file format asks.
std::string desktop_exec_quote(const std::string& arg);

}  // namespace shell
