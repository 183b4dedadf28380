// The process file read as a start reads it: record by record, so that one record that cannot
// be read (a torn write, a value out of its range, text edited by hand) costs only itself; the
// parts that do not read are kept beside the file.

#include <fmt/format.h>

#include "state/processes/process_state.hpp"
#include "state/state_file.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"

namespace state {

namespace fs = std::filesystem;

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// Where the JSON value starting at `at` ends (one past its last byte), by its brackets and
// strings only (the reader judges the rest); npos when the text ends first.
std::size_t value_end(std::string_view text, std::size_t at) {
    const char first = text[at];
    if (first != '{' && first != '[' && first != '"') {
        // A bare word or number ends at the next separator; at the end of the text it may be cut.
        for (std::size_t i = at; i < text.size(); ++i)
            if (text[i] == ',' || text[i] == ']' || text[i] == '}' || is_space(text[i])) return i;
        return std::string_view::npos;
    }
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') {
                in_string = false;
                if (depth == 0) return i + 1;
            }
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    }
    return std::string_view::npos;
}

}  // namespace

ProcessFileRead read_process_records(std::string_view text) {
    ProcessFileRead out;
    auto rest_unreadable = [&](std::size_t from, std::string reason) {
        if (skip_space(text, from) < text.size()) out.unreadable.emplace_back(std::string(text.substr(from)), std::move(reason));
    };
    std::size_t at = skip_space(text, 0);
    if (at == text.size()) return out;  // an empty file holds no record
    if (text[at] != '[') {
        rest_unreadable(at, "the process file does not hold a list of records");
        return out;
    }
    ++at;
    for (;;) {
        at = skip_space(text, at);
        if (at == text.size()) return out;  // cut after a whole record: nothing of one is lost
        if (text[at] == ']') {
            rest_unreadable(at + 1, "text after the list of records");
            return out;
        }
        const std::size_t end = value_end(text, at);
        if (end == std::string_view::npos) {
            rest_unreadable(at, "the record is cut short");
            return out;
        }
        const std::string_view element = text.substr(at, end - at);
        if (!state_file::is_utf8(element)) {
            out.unreadable.emplace_back(std::string(element), state_file::not_utf8().message());
        } else if (auto record = jr::from_text<ProcessMetadata>(element)) {
            out.records.push_back(std::move(*record));
        } else {
            out.unreadable.emplace_back(std::string(element), jr::reader_message(record.error()));
        }
        at = skip_space(text, end);
        if (at == text.size()) return out;
        if (text[at] == ',') {
            ++at;
            continue;
        }
        if (text[at] == ']') {
            rest_unreadable(at + 1, "text after the list of records");
            return out;
        }
        rest_unreadable(at, "no comma between two records");
        return out;
    }
}

Result<fs::path> keep_unreadable_records(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string kept;
    for (const auto& [text, reason] : parts) {
        kept += text;
        kept += '\n';
    }
    const fs::path real = state_file::written_at(file).file;
    const fs::path aside = real.parent_path() /
                           fmt::format("{}.unreadable-{}", real.filename().string(),
                                       utils::hash_utils::calculate_sha256_from_bytes(kept).substr(0, 12));
    TRY(utils::file_utils::write_atomic_if_changed(aside, kept));
    return aside;
}

}  // namespace state
