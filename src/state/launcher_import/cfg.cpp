/*
 * Reads "key=value" settings text into a CfgFile and offers typed lookups on it. read_cfg loads
 * the bytes, decode_cfg_text turns them into UTF-8 and parse_cfg splits them into lines; the
 * getters convert a value only when asked. A missing key and a value that does not convert both
 * give nullopt, so callers cannot tell the two apart.
 */
#include "state/launcher_import/cfg.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "error/try.hpp"
#include "state/launcher_import/adapter.hpp"
#include "utils/decimal.hpp"
#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace {

// Windows-1252 at 0x80-0x9F; 0xFFFD where the code page defines nothing. Every other byte is
// the code point of the same value. (The system converter drops the undefined bytes instead
// of marking them, so the table is our own.)
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Writes at most three bytes, enough for code points below 0x10000, which covers the table and all
// single byte values. 0x20AC becomes E2 82 AC and 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::optional<std::string> CfgFile::get(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// A key written with nothing after the "=" is stored as an empty string; get() returns it, while
// this treats it as absent.
std::optional<std::string> CfgFile::get_non_empty(std::string_view key) const {
    auto value = get(key);
    if (!value) return std::nullopt;
    std::string trimmed(utils::trim_space(*value));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::uint32_t> CfgFile::get_u32(std::string_view key) const {
    auto value = get(key);
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // One plus sign was removed above, so "+512" reads as 512, but a second sign as in "++5" or
    // "+-5" is refused.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    return utils::parse_integer<std::uint32_t>(digits);
}

std::optional<bool> CfgFile::get_bool(std::string_view key) const {
    auto value = get(key);
    if (!value) return std::nullopt;
    const std::string v = utils::ascii_lowercase(*value);
    if (v == "true" || v == "1" || v == "yes") return true;
    if (v == "false" || v == "0" || v == "no") return false;
    return std::nullopt;
}

// Valid UTF-8 is taken as it is, and only other input is read as Windows-1252, byte by byte. The
// test covers the whole text, so one bad byte switches all of it to the code page.
std::string decode_cfg_text(std::string_view bytes) {
    if (utils::is_valid_utf8(bytes)) {
        while (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char ch : bytes) {
        // char may be signed, and a byte such as 0x93 would then be negative and miss the range
        // test. As unsigned it gives index 19 of the table, 0x201C.
        const auto b = static_cast<unsigned char>(ch);
        append_utf8(out, b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : static_cast<char32_t>(b));
    }
    return out;
}

CfgFile parse_cfg(std::string_view text) {
    CfgFile cfg;
    // Once the key limit is reached the rest of the text is ignored without an error.
    while (!text.empty() && cfg.size() < kMaxCfgKeys) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The npos case needs its own branch: end + 1 would wrap to 0 and start the same text
        // over.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = utils::trim_space(line);
        if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
        // Section headers are dropped, so keys of all sections land in one set.
        if (line.starts_with('[') && line.ends_with(']')) continue;
        // Splits at the first "=" only, so "Args=-Da=b" gives the key "Args" and the value
        // "-Da=b".
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = utils::trim_space(line.substr(0, eq));
        if (key.empty()) continue;
        cfg.set(std::string(key), std::string(utils::trim_space(line.substr(eq + 1))));
    }
    return cfg;
}

Result<CfgFile> read_cfg(const std::filesystem::path& path) {
    struct stat st {};
    // A file that does not exist gives an empty CfgFile, not an error. lstat looks at the entry
    // itself, so a link with a missing target does not count as absent and goes on to the read.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return CfgFile{};
        return Err(AppError::io_errno(errno, path.native()));
    }
    const std::string bytes = TRY(read_launcher_file(path, LauncherFile::Config));
    return parse_cfg(decode_cfg_text(bytes));
}

}  // namespace state::launcher_import
