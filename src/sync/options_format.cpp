/*
 * Reads an options text into lines, merges another document's pairs into it and writes it back.
 * Lines that are no key and value are kept as raw text, so comments, blank lines and the order of
 * lines survive a parse, apply and render. Line ends do not: parse drops the carriage return
 * before a newline, and render writes bare newlines.
 */
#include "sync/options_format.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "utils/utf8_utils.hpp"

namespace sync_packs::options_format {

namespace {

// Whether the text begins or ends with Unicode white space (a key with a blank before its
// separator is no key).
bool has_white_space_edge(std::string_view text) {
    // The text must not be empty; parse_line tests that first. The lead byte gives the length of
    // the first character: 0x41 means 1 byte, 0xC2 means 2, 0xE3 means 3.
    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t first = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Steps back over continuation bytes to the start of the last character: for a text ending in
    // E3 80 80 it goes from 1 to 3 and stops at E3.
    std::size_t last = 1;
    while (last < 4 && last < text.size() && (static_cast<unsigned char>(text[text.size() - last]) & 0xC0) == 0x80) ++last;
    return utils::is_blank(text.substr(0, std::min(first, text.size()))) || utils::is_blank(text.substr(text.size() - last));
}

OptionsDocument::Line parse_line(std::string_view piece, char separator) {
    if (utils::is_blank(piece) || piece.front() == '#') return OptionsDocument::Raw{std::string(piece)};
    // The first separator splits the line, so with ':' the line "a:b:c" has the key "a" and the
    // value "b:c".
    const auto at = piece.find(separator);
    if (at == std::string_view::npos) return OptionsDocument::Raw{std::string(piece)};
    const std::string_view key = piece.substr(0, at);
    if (key.empty() || has_white_space_edge(key)) return OptionsDocument::Raw{std::string(piece)};
    return OptionsDocument::Pair{std::string(key), std::string(piece.substr(at + 1))};
}

}  // namespace

OptionsDocument OptionsDocument::parse(std::string_view text, char separator) {
    OptionsDocument doc;
    doc.separator = separator;
    doc.trailing_newline = text.empty() || text.back() == '\n';
    // Just one newline is taken off, so blank lines at the end stay: "a:1\n\n" becomes a pair and
    // an empty raw line, and renders as it was.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) return doc;
    while (true) {
        const auto nl = text.find('\n');
        std::string_view piece = text.substr(0, nl);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        doc.lines.push_back(parse_line(piece, separator));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return doc;
}

std::vector<std::pair<std::string, std::string>> OptionsDocument::pairs() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : lines)
        if (const auto* pair = std::get_if<Pair>(&line)) out.emplace_back(pair->key, pair->value);
    return out;
}

bool OptionsDocument::apply(const OptionsDocument& source, const std::vector<std::string>& local_keys) {
    // The first line of each key, found through one index: a file of many keys (a pack may ship
    // any options file) costs one pass, not one pass per key. The room reserved keeps the
    // indexed keys where they are while lines are appended.
    lines.reserve(lines.size() + source.lines.size());
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(lines.size());
    // emplace keeps the first index of a repeated key, so later lines with the same key in this
    // document are left as they are.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (const auto* pair = std::get_if<Pair>(&lines[i])) first.emplace(pair->key, i);
    bool changed = false;
    for (const auto& line : source.lines) {
        const auto* from = std::get_if<Pair>(&line);
        if (!from || std::find(local_keys.begin(), local_keys.end(), from->key) != local_keys.end()) continue;
        if (const auto it = first.find(from->key); it == first.end()) {
            lines.push_back(Pair{from->key, from->value});
            first.emplace(std::get<Pair>(lines.back()).key, lines.size() - 1);
            changed = true;
        } else if (auto& found = std::get<Pair>(lines[it->second]); found.value != from->value) {
            // Only the value changes, so the index's view of the key stays valid. When the source
            // repeats a key its last value wins, and changed stays true even if that value is the
            // one held at the start.
            found.value = from->value;
            changed = true;
        }
    }
    return changed;
}

std::string OptionsDocument::render() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        if (const auto* pair = std::get_if<Pair>(&lines[i])) {
            out += pair->key;
            out += separator;
            out += pair->value;
        } else {
            out += std::get<Raw>(lines[i]).text;
        }
    }
    // parse also sets trailing_newline for an empty text, so the test on the output keeps an empty
    // document empty.
    if (trailing_newline && !out.empty()) out += '\n';
    return out;
}

}  // namespace sync_packs::options_format
