/*
 * Builds the text of a desktop entry; the program path goes through the Exec quoting first,
 * because Exec is split into arguments and expands "%" codes.
 */
#include "shell/desktop_entry.hpp"

#include <fmt/format.h>

namespace shell {

std::string scheme_handler_entry(std::string_view name, const std::filesystem::path& program,
                                 const std::vector<std::string>& mime_types) {
    std::string types;
    // Each type gets its own ";", the last one included.
    for (const auto& type : mime_types) types += type + ";";
    return fmt::format(
        "[Desktop Entry]\nType=Application\nName={}\nExec={} %u\nTerminal=false\nNoDisplay=true\nMimeType={}\n", name,
        desktop_exec_quote(program.string()), types);
}

std::string desktop_exec_quote(const std::string& arg) {
    static constexpr std::string_view kPlain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-,@";
    if (arg.find_first_not_of(kPlain) == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
        // For example, a$b becomes "a\\$b": key-file parsing reduces the two backslashes to one,
        // which then escapes the dollar sign.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
        // A single "%" would start a field code.
        if (c == '%') {
            out += "%%";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace shell
