#pragma once
// A key-value option file (the game's "options.txt") in memory, so that values can be replaced
// or added and the file written back with everything else as it was: line order, comments,
// blank and unreadable lines, and whether it ended with a line break. Keys are exact,
// case-sensitive texts; of several lines with one key only the first is read or changed.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sync_packs::options_format {

struct OptionsDocument {
    struct Pair {
        std::string key;
        std::string value;
        bool operator==(const Pair&) const = default;
    };
    struct Raw {
        std::string text;
        bool operator==(const Raw&) const = default;
    };
    using Line = std::variant<Pair, Raw>;

    std::vector<Line> lines;
    char separator = ':';
    bool trailing_newline = true;
    bool operator==(const OptionsDocument&) const = default;

    // Never fails: a line without a usable key (blank, "#" first, no separator, an empty key or
    // one with white space around it) is kept raw. A "\r" ending a line is dropped.
    static OptionsDocument parse(std::string_view text, char separator);
    // The pair lines in order.
    std::vector<std::pair<std::string, std::string>> pairs() const;
    // Copies the source's pair values (not its local keys) into this document: the first line
    // of a key is changed in place, a new key is appended. True when anything changed.
    bool apply(const OptionsDocument& source, const std::vector<std::string>& local_keys);
    std::string render() const;
};

}  // namespace sync_packs::options_format
