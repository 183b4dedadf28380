/*
 * Reads JSON text strictly into a tree that remembers byte offsets, and turns those offsets into
 * error messages ending in a line and column. TextParser walks the text once by recursive descent,
 * filling a Json and a parallel TextPos tree whose children line up by index with the elements or
 * members. ReadContext pairs the document with one node of that tree, so the codecs at the end can
 * report a bad value where it stands, or without a position when no text was parsed. Writers
 * return plain Json and report trouble sideways through a per-thread slot, which has to be reset
 * before a write and taken after it.
 */
#include "utils/json_record.hpp"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "utils/utf8_utils.hpp"

namespace utils::json_record {

namespace {

// " at line L column C" for a reader that has consumed `consumed` bytes of `text`: the line of
// the last consumed byte and its 1-based column (0 when nothing of the line was consumed).
std::string position_suffix(std::string_view text, std::size_t consumed) {
    // Callers may pass one byte past the end, as a peeked position does at the end of the text, so
    // the count is clamped before it is used as a length.
    consumed = std::min(consumed, text.size());
    const std::string_view head = text.substr(0, consumed);
    const auto last_nl = head.rfind('\n');
    const std::size_t line_start = last_nl == std::string_view::npos ? 0 : last_nl + 1;
    std::size_t line = 1;
    for (std::size_t k = 0; k < line_start; ++k)
        if (head[k] == '\n') ++line;
    return fmt::format(" at line {} column {}", line, consumed - line_start);
}

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// A JSON reader that keeps the position of every value and every occurrence of a repeated key.
class TextParser {
public:
    explicit TextParser(std::string_view text) : s_(text) {}

    // Reads one value and accepts nothing but whitespace after it. The cursor is not rewound, so a
    // parser serves for a single run. Each container takes one from the depth of 128 and fails on
    // reaching 0, so 127 nested levels are read and the 128th is refused, which bounds the
    // recursion.
    Result<ParsedText> run() {
        ParsedText doc;
        doc.text = s_;
        if (auto r = value(doc.value, doc.pos, 128); !r) return Err(std::move(r).error());
        skip_ws();
        if (i_ < s_.size()) return Err(peek_error("trailing characters"));
        return doc;
    }

private:
    std::string_view s_;
    // Count of bytes consumed so far, which is also the index of the next byte. It does not pass
    // s_.size(), and the unsigned subtractions s_.size() - i_ rely on that.
    std::size_t i_ = 0;

    AppError error_at(std::size_t consumed, std::string_view message) const {
        return AppError::json(std::string(message) + position_suffix(s_, consumed));
    }
    // Reports at the last consumed byte. Use it when the offending byte has already been stepped
    // over.
    AppError error(std::string_view message) const { return error_at(i_, message); }
    // Reports at the next, unconsumed byte by counting it as consumed. In "[1 2]" the parser stops
    // in front of the 2 with 3 bytes consumed, and the error names column 4. At the end of the
    // text it stays on the last byte.
    AppError peek_error(std::string_view message) const { return error_at(std::min(s_.size(), i_ + 1), message); }

    void skip_ws() {
        while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
    }
    bool at_end() const { return i_ >= s_.size(); }

    // Dispatches on the first byte after whitespace and leaves the cursor just behind the value.
    // On success pos.before is the offset of the value's first byte and pos.end the offset after
    // its last one; on failure the partly filled output is dropped by the callers.
    Result<void> value(Json& out, TextPos& pos, int depth) {
        skip_ws();
        if (at_end()) return Err(peek_error("EOF while parsing a value"));
        // Taken after the whitespace is skipped, so the offset belongs to the value itself and not
        // to the gap before it.
        pos.before = static_cast<std::uint32_t>(i_);
        const char c = s_[i_];
        switch (c) {
            case 'n': TRY(ident("null")); out = nullptr; break;
            case 't': TRY(ident("true")); out = true; break;
            case 'f': TRY(ident("false")); out = false; break;
            case '"': {
                ++i_;
                std::string str;
                TRY(string_body(str));
                out = std::move(str);
                break;
            }
            case '[': TRY(array(out, pos, depth)); break;
            case '{': TRY(object(out, pos, depth)); break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    TRY(number(out));
                    break;
                }
                return Err(peek_error("expected value"));
        }
        pos.end = static_cast<std::uint32_t>(i_);
        return {};
    }

    // The first letter was already matched by the switch in value, so comparison starts at the
    // second. A wrong byte is consumed before the error is made, which puts the column on that
    // byte: "nulx" fails at column 4.
    Result<void> ident(std::string_view word) {
        ++i_;
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (at_end()) return Err(error("EOF while parsing a value"));
            if (s_[i_++] != word[k]) return Err(error("expected ident"));
        }
        return {};
    }

    // Reads the four digits after a backslash and u, in either letter case. With fewer than four
    // bytes left it moves to the end first, so the error is placed at the end of the text whatever
    // those bytes were.
    Result<std::uint32_t> hex4() {
        if (s_.size() - i_ < 4) {
            i_ = s_.size();
            return Err(error("EOF while parsing a string"));
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return Err(error("invalid escape"));
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return v;
    }

    // Length of a valid UTF-8 sequence starting at i_ (0 when invalid).
    std::size_t utf8_len() const {
        const auto b0 = static_cast<unsigned char>(s_[i_]);
        std::size_t n;
        std::uint32_t cp;
        // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong two-byte
        // forms; 0xF5 and above would exceed U+10FFFF.
        if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; cp = b0 & 0x1F; }
        else if (b0 >= 0xE0 && b0 <= 0xEF) { n = 3; cp = b0 & 0x0F; }
        else if (b0 >= 0xF0 && b0 <= 0xF4) { n = 4; cp = b0 & 0x07; }
        else return 0;
        if (s_.size() - i_ < n) return 0;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s_[i_ + k]);
            if ((b & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (b & 0x3F);
        }
        // The lead byte alone does not rule out every bad sequence, so the decoded value is
        // checked too. E0 80 80 decodes to 0, below 0x800, and is overlong; ED A0 80 decodes to
        // the surrogate 0xD800; F4 90 80 80 decodes to 0x110000, beyond Unicode.
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return 0;
        return n;
    }

    // After the opening quote; consumes through the closing quote.
    Result<void> string_body(std::string& out) {
        for (;;) {
            // Printable ASCII other than the quote and the backslash, appended as one run.
            std::size_t run = i_;
            while (run < s_.size()) {
                const auto b = static_cast<unsigned char>(s_[run]);
                if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
                ++run;
            }
            // The run goes from the old cursor up to the first byte that needs a decision; it may
            // be empty, as between two escapes.
            out.append(s_.data() + i_, run - i_);
            i_ = run;
            if (at_end()) return Err(error("EOF while parsing a string"));
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return {};
            }
            if (c == '\\') {
                ++i_;
                if (at_end()) return Err(error("EOF while parsing a string"));
                const char e = s_[i_++];
                switch (e) {
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '/': out.push_back('/'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    case 'u': {
                        std::uint32_t cp = TRY(hex4());
                        // A low surrogate has a meaning only as the second half of a pair, so one
                        // that comes first is refused.
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return Err(error("lone leading surrogate in hex escape"));
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (s_.size() - i_ < 2 || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                                if (at_end()) return Err(error("EOF while parsing a string"));
                                return Err(error("unexpected end of hex escape"));
                            }
                            i_ += 2;
                            const std::uint32_t low = TRY(hex4());
                            if (low < 0xDC00 || low > 0xDFFF) return Err(error("lone leading surrogate in hex escape"));
                            // Joins the halves into one code point: D83D and DE00 give 0x10000 +
                            // (0x3D << 10) + 0x200 = 0x1F600. Without this each half would be
                            // encoded by itself, which is not valid UTF-8.
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default: return Err(error("invalid escape"));
                }
                continue;
            }
            if (c < 0x20) {
                // Stepping over the byte before reporting makes the column point at the control
                // character itself.
                ++i_;
                return Err(error("control character (\\u0000-\\u001F) found while parsing a string"));
            }
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
                ++i_;
                continue;
            }
            // Bytes from 0x80 up are copied only as whole well-formed sequences, so strings
            // produced here hold valid UTF-8.
            const std::size_t n = utf8_len();
            if (n == 0) {
                ++i_;
                return Err(error("invalid unicode code point"));
            }
            out.append(s_.substr(i_, n));
            i_ += n;
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Scans the extent of the number by the JSON grammar first and converts it afterwards, because
    // from_chars alone would be more lenient. A non-negative integer is stored unsigned, a
    // negative one signed, and a fraction, an exponent or a value too big for 64 bits makes a
    // double.
    Result<void> number(Json& out) {
        const std::size_t start = i_;
        const bool negative = s_[i_] == '-';
        if (negative) {
            ++i_;
            if (at_end()) return Err(error("EOF while parsing a value"));
        }
        if (!digit(s_[i_])) return Err(peek_error("invalid number"));
        if (s_[i_] == '0') {
            ++i_;
            // A leading zero has to stand alone: "0" and "0.5" pass, "01" is refused at the 1.
            if (!at_end() && digit(s_[i_])) return Err(peek_error("invalid number"));
        } else {
            while (!at_end() && digit(s_[i_])) ++i_;
        }
        bool is_float = false;
        bool negative_exponent = false;
        if (!at_end() && s_[i_] == '.') {
            is_float = true;
            ++i_;
            if (at_end()) return Err(error("EOF while parsing a value"));
            if (!digit(s_[i_])) return Err(peek_error("invalid number"));
            while (!at_end() && digit(s_[i_])) ++i_;
        }
        if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            is_float = true;
            ++i_;
            // The sign is remembered because the conversion below needs it when the value falls
            // outside the range of a double.
            if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) negative_exponent = s_[i_++] == '-';
            if (at_end()) return Err(error("EOF while parsing a value"));
            if (!digit(s_[i_])) return Err(peek_error("invalid number"));
            while (!at_end() && digit(s_[i_])) ++i_;
        }
        const std::string_view text = s_.substr(start, i_ - start);
        if (!is_float) {
            const std::string_view digits = negative ? text.substr(1) : text;
            std::uint64_t mag = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
            // from_chars fails here only by overflow, since the scan has already made sure that
            // there are digits and nothing else. 18446744073709551615 still fits; one more falls
            // through to the double.
            if (ec == std::errc{} && p == digits.data() + digits.size()) {
                if (!negative) {
                    out = mag;
                    return {};
                }
                if (mag == 0) {
                    out = -0.0;  // "-0" reads as a float, like the reference reader
                    return {};
                }
                // The magnitude of the smallest int64 is one more than the largest positive value,
                // so -9223372036854775808 stays an integer while -9223372036854775809 becomes a
                // double. The unsigned 0 - mag avoids the signed overflow that negating this
                // minimum would cause.
                if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                    out = static_cast<std::int64_t>(0 - mag);
                    return {};
                }
            }
            // Too large for a 64-bit integer: read as a float.
        }
        double d = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        // from_chars gives the same code for a value too large and one too close to zero and
        // leaves d unset, so the exponent's sign picks the outcome: 1e400 is an error, 1e-400
        // becomes 0.0 and -1e-400 becomes -0.0.
        if (ec == std::errc::result_out_of_range) {
            if (!negative_exponent) return Err(error("number out of range"));
            d = negative ? -0.0 : 0.0;
        } else if (ec != std::errc{} || !std::isfinite(d)) {
            return Err(error("number out of range"));
        }
        out = d;
        return {};
    }

    Result<void> array(Json& out, TextPos& pos, int depth) {
        // depth is this call's own copy, so siblings do not use up each other's levels; only
        // nesting counts. The bracket is consumed before the error to place the column on it.
        if (--depth == 0) {
            ++i_;
            return Err(error("recursion limit exceeded"));
        }
        ++i_;
        out = Json::array();
        skip_ws();
        if (!at_end() && s_[i_] == ']') {
            ++i_;
            return {};
        }
        for (;;) {
            Json element;
            TextPos element_pos;
            TRY(value(element, element_pos, depth));
            out.push_back(std::move(element));
            // Pushed together with the element so that children[k] describes element k;
            // ReadContext::element depends on that match.
            pos.children.push_back(std::move(element_pos));
            skip_ws();
            if (at_end()) return Err(peek_error("EOF while parsing a list"));
            const char c = s_[i_];
            if (c == ']') {
                ++i_;
                return {};
            }
            if (c != ',') return Err(peek_error("expected `,` or `]`"));
            ++i_;
            skip_ws();
            // Without this check the loop would call value on the bracket and report "expected
            // value" instead of naming the comma.
            if (!at_end() && s_[i_] == ']') return Err(peek_error("trailing comma"));
        }
    }

    Result<void> object(Json& out, TextPos& pos, int depth) {
        if (--depth == 0) {
            ++i_;
            return Err(error("recursion limit exceeded"));
        }
        ++i_;
        out = Json::object();
        // Works on the underlying container because its emplace_back appends without searching for
        // an equal key, whereas operator[] on the Json would merge repeated ones.
        auto& members = out.get_ref<Json::object_t&>();
        skip_ws();
        if (!at_end() && s_[i_] == '}') {
            ++i_;
            return {};
        }
        for (;;) {
            skip_ws();
            if (at_end()) return Err(peek_error("EOF while parsing an object"));
            if (s_[i_] != '"') return Err(peek_error("key must be a string"));
            ++i_;
            std::string key;
            TRY(string_body(key));
            // Recorded right after the closing quote, so key_ends[k] is the position for faults
            // about key k, such as a duplicate or an unknown name. Members, key_ends and children
            // must stay the same length and order.
            pos.key_ends.push_back(static_cast<std::uint32_t>(i_));
            skip_ws();
            if (at_end()) return Err(peek_error("EOF while parsing an object"));
            if (s_[i_] != ':') return Err(peek_error("expected `:`"));
            ++i_;
            Json member;
            TextPos member_pos;
            TRY(value(member, member_pos, depth));
            // Every occurrence is kept: the record readers decide what a repeated key means.
            members.emplace_back(std::move(key), std::move(member));
            pos.children.push_back(std::move(member_pos));
            skip_ws();
            if (at_end()) return Err(peek_error("EOF while parsing an object"));
            const char c = s_[i_];
            if (c == '}') {
                ++i_;
                return {};
            }
            if (c != ',') return Err(peek_error("expected `,` or `}`"));
            ++i_;
            skip_ws();
            if (!at_end() && s_[i_] == '}') return Err(peek_error("trailing comma"));
        }
    }
};

// Rust-style display of a float: no exponent, at least one decimal ("1.0", "0.0000001").
std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // 400 characters hold any finite double in fixed form: the largest has 309 digits, and 5e-324
    // takes 326 characters.
    char buf[400];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, ec == std::errc{} ? p : buf);
    // Keeps a whole number recognisable as a float in messages: 3 is written as "3.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Why a text is not a UUID, worded like the UUID reader's own messages.
std::string uuid_failure(std::string_view input) {
    std::string_view s = input;
    std::size_t offset = 0;
    if (s.size() >= 9 && s.substr(0, 9) == "urn:uuid:") {
        s.remove_prefix(9);
        offset = 9;
    } else if (!s.empty() && s.front() == '{' && s.back() == '}' && s.size() >= 2) {
        s = s.substr(1, s.size() - 2);
        // The removed prefix is added back so that positions refer to the full input: in "{zz}"
        // the first z is reported at 2.
        offset = 1;
    }
    for (std::size_t k = 0; k < s.size(); ++k) {
        const char c = s[k];
        const bool ok = std::isxdigit(static_cast<unsigned char>(c)) || c == '-';
        if (!ok)
            return fmt::format("invalid character: expected an optional prefix of `urn:uuid:` followed by "
                               "[0-9a-fA-F-], found `{}` at {}",
                               c, offset + k + 1);
    }
    if (s.find('-') == std::string_view::npos)
        return fmt::format("invalid length: expected length 32 for simple format, found {}", s.size());
    // Starts with one open group, and each hyphen opens another, so "ab-c" gives the lengths 2 and
    // 1, and neighbouring hyphens give a group of length 0.
    std::vector<std::size_t> groups{0};
    for (char c : s) {
        if (c == '-') groups.push_back(0);
        else ++groups.back();
    }
    if (groups.size() != 5) return fmt::format("invalid group count: expected 5, found {}", groups.size());
    constexpr std::size_t expected[5] = {8, 4, 4, 4, 12};
    for (std::size_t g = 0; g < 5; ++g)
        if (groups[g] != expected[g])
            return fmt::format("invalid group length in group {}: expected {}, found {}", g, expected[g], groups[g]);
    return "invalid UUID";
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Result<ParsedText> parse_text(std::string_view text) {
    // Callers expect a Result, so exceptions thrown while the tree is built become a JSON error
    // without a position.
    try {
        return TextParser(text).run();
    } catch (const std::exception& e) {  // allocation failures and the like
        return Err(AppError::json(e.what()));
    }
}

// Falls back to this context's own position when the child has none, so an error about it still
// points at the enclosing value. With no positions at all the null pointer is passed on and
// messages stay bare.
ReadContext ReadContext::element(std::size_t index) const {
    if (pos_ != nullptr && index < pos_->children.size()) return ReadContext(doc_, &pos_->children[index]);
    return ReadContext(doc_, pos_);
}

// Every positioned message ends up here; a value that did not come from text has no document, and
// its message is returned without a suffix.
AppError ReadContext::at(std::uint32_t consumed, std::string message) const {
    if (doc_ == nullptr || pos_ == nullptr) return AppError::json(std::move(message));
    return AppError::json(message + position_suffix(doc_->text, consumed));
}

// The four basic positions differ by a few bytes. For the string in {"a": "xy"}, before is 6 and
// end is 10: error names column 10, error_before column 6 and error_at_start column 7.
AppError ReadContext::error(std::string message) const { return at(pos_ ? pos_->end : 0, std::move(message)); }
AppError ReadContext::error_before(std::string message) const { return at(pos_ ? pos_->before : 0, std::move(message)); }
AppError ReadContext::error_at_start(std::string message) const {
    if (!doc_ || !pos_) return at(0, std::move(message));
    return at(static_cast<std::uint32_t>(std::min<std::size_t>(doc_->text.size(), pos_->before + 1)), std::move(message));
}
// The end of an array or object is the offset just behind its closing bracket, so the plain error
// already names the bracket's column.
AppError ReadContext::error_at_close(std::string message) const { return error(std::move(message)); }
// Points at the closing quote of the key: in {"a":1,"a":2} index 1 gives column 10. The index
// counts every occurrence, repeated keys included.
AppError ReadContext::error_at_key(std::size_t index, std::string message) const {
    if (pos_ && index < pos_->key_ends.size()) return at(pos_->key_ends[index], std::move(message));
    return error(std::move(message));
}
// Moves over the whitespace behind the value and stops before the next token, so the column is
// that of the last blank, or of the value's last byte when none follows.
AppError ReadContext::error_after_ws(std::string message) const {
    if (!doc_ || !pos_) return at(0, std::move(message));
    std::size_t k = pos_->end;
    while (k < doc_->text.size() && is_ws(doc_->text[k])) ++k;
    return at(static_cast<std::uint32_t>(k), std::move(message));
}

AppError ReadContext::invalid_type(const Json& v, std::string_view expected) const {
    std::string msg = fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
    // A container is reported where it opens, a scalar at its last byte, so a long array of the
    // wrong type is not reported at its far end.
    if (v.is_array() || v.is_object()) return error_before(std::move(msg));
    return error(std::move(msg));
}

AppError ReadContext::invalid_value(const Json& v, std::string_view expected) const {
    std::string msg = fmt::format("invalid value: {}, expected {}", describe_unexpected(v), expected);
    if (v.is_array() || v.is_object()) return error_before(std::move(msg));
    return error(std::move(msg));
}

AppError ReadContext::duplicate_field(std::size_t index, std::string_view key) const {
    return error_at_key(index, fmt::format("duplicate field `{}`", key));
}

AppError ReadContext::unknown_variant(std::string_view variant, const std::vector<std::string_view>& names) const {
    return error(unknown_variant_message(variant, names));
}

std::string ReadContext::fmt_missing(std::string_view key) { return fmt::format("missing field `{}`", key); }

// Supplies the "found" half of the type and value errors. Integers share one wording whether they
// are stored signed or unsigned, and containers are named without their contents.
std::string describe_unexpected(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
        case Json::value_t::string: return "string " + base::debug_quoted(v.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "unit";
}

std::string unknown_variant_message(std::string_view variant, const std::vector<std::string_view>& names) {
    std::string msg = fmt::format("unknown variant `{}`, ", variant);
    if (names.empty()) return msg + "there are no variants";
    if (names.size() == 1) return msg + fmt::format("expected `{}`", names[0]);
    if (names.size() == 2) return msg + fmt::format("expected `{}` or `{}`", names[0], names[1]);
    msg += "expected one of ";
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) msg += ", ";
        msg += fmt::format("`{}`", names[k]);
    }
    return msg;
}

// Collapses the repeated keys that the parser keeps, at every depth. Assignment through operator[]
// lets the last value win while the key stays at its first place: {"a":1,"b":2,"a":3} becomes
// {"a":3,"b":2}.
Json normalized(const Json& v) {
    if (v.is_object()) {
        Json out = Json::object();
        for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) out[key] = normalized(value);
        return out;
    }
    if (v.is_array()) {
        Json out = Json::array();
        for (const auto& e : v) out.push_back(normalized(e));
        return out;
    }
    return v;
}

// Prefers the component's bare message, which message() on the whole error need not equal; other
// kinds of error use their general message.
std::string reader_message(const AppError& e) {
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

std::string dump(const Json& v, bool pretty) {
    // An indent of -1 writes everything on one line. The replace handler turns invalid UTF-8 into
    // U+FFFD, where the library's default handler would throw.
    return v.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

namespace detail {

namespace {
// One slot per thread, so writes running on different threads do not see each other's failures. A
// failure stays until it is reset or taken.
thread_local std::optional<std::string> write_failure;
}

void reset_write_failure() { write_failure.reset(); }
// Returns the failure and empties the slot in one step, so it is not reported again for the next
// write.
std::optional<std::string> take_write_failure() { return std::exchange(write_failure, std::nullopt); }
void note_write_failure(std::string message) {
    // Keeps the first failure; later ones in the same write are dropped.
    if (!write_failure) write_failure = std::move(message);
}

// Returns the index in names of a variant given either as a string or as an object with one key
// whose value is null: "b" and {"b":null} both give 1 for the names a and b.
Result<std::size_t> read_enum_index(const Json& v, ReadContext& ctx, const std::vector<std::string_view>& names) {
    auto find = [&](std::string_view s) -> std::optional<std::size_t> {
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] == s) return k;
        return std::nullopt;
    };
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (auto k = find(s)) return *k;
        return Err(ctx.unknown_variant(s, names));
    }
    if (v.is_object()) {
        const auto& members = v.get_ref<const Json::object_t&>();
        // A value without text is checked for its size up front. With text the checks below run in
        // reading order instead, so an unknown first key is reported before a surplus second one.
        if (!ctx.from_text() && members.size() != 1) return Err(ctx.invalid_value(v, "map with a single key"));
        if (members.empty()) return Err(ctx.error("expected value"));
        const auto& [key, value] = members.front();
        auto k = find(key);
        if (!k) return Err(ctx.error_at_key(0, unknown_variant_message(key, names)));
        if (!value.is_null()) return Err(ctx.member(0).invalid_type(value, "unit"));
        // Only values read from text get here with more than one member. The fault is placed
        // behind the first value: {"x":null,"y":null} gives column 9.
        if (members.size() > 1) return Err(ctx.member(0).error_after_ws("expected value"));
        return *k;
    }
    if (ctx.from_text()) return Err(ctx.error_at_start("expected value"));
    return Err(ctx.invalid_type(v, "string or map"));
}

}  // namespace detail

Result<base::Uuid> Codec<base::Uuid>::read(const Json& v, ReadContext& ctx) {
    if (!v.is_string()) return Err(ctx.invalid_type(v, "a UUID string"));
    const auto& s = v.get_ref<const std::string&>();
    if (auto u = base::Uuid::parse(s)) return *u;
    // The explanation is worked out only after parsing has failed, so valid input does not pay for
    // it.
    return Err(ctx.error("UUID parsing failed: " + uuid_failure(s)));
}

Result<utils::Instant> Codec<utils::Instant>::read(const Json& v, ReadContext& ctx) {
    if (!v.is_string()) return Err(ctx.invalid_type(v, "an RFC 3339 formatted date and time string"));
    auto parsed = utils::parse_rfc3339(v.get_ref<const std::string&>());
    if (!parsed) return Err(ctx.error(parsed.error()));
    return *parsed;
}

Json Codec<utils::Instant>::write(const utils::Instant& v) { return Json(utils::to_rfc3339(v)); }

// Accepts null as no value, an unsigned integer, or a string of decimal digits with at most one
// leading plus. An empty string is an error and not a missing value; "+", "-5" and " 5" fail on an
// invalid digit.
Result<std::optional<std::uint64_t>> deserialize_optional_u64_from_string(const Json& v, ReadContext& ctx) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) {
        std::string_view s = v.get_ref<const std::string&>();
        if (s.empty()) return Err(ctx.error("cannot parse integer from empty string"));
        if (s.front() == '+') s.remove_prefix(1);
        if (s.empty()) return Err(ctx.error("invalid digit found in string"));
        std::uint64_t value = 0;
        // Digit by digit, so the first fault met (bad digit or overflow) is the one reported.
        for (char c : s) {
            if (c < '0' || c > '9') return Err(ctx.error("invalid digit found in string"));
            const auto d = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
            // at 1844674407370955161, a final digit 5 gives a bound of the same number and passes,
            // while 6 lowers the bound by one and fails.
            if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                return Err(ctx.error("number too large to fit in target type"));
            value = value * 10 + d;
        }
        return value;
    }
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // A Json built in code may hold a non-negative number as signed; it is accepted as well.
    // Negative numbers and doubles, even 5.0, go on to the error.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return Err(ctx.error("data did not match any variant of untagged enum StringOrU64"));
}

Result<std::filesystem::path> Codec<std::filesystem::path>::read(const Json& v, ReadContext& ctx) {
    if (!v.is_string()) return Err(ctx.invalid_type(v, "path string"));
    return std::filesystem::path(v.get_ref<const std::string&>());
}

// Paths are raw bytes and JSON strings have to be UTF-8. A path that is not valid still yields a
// string, but the failure is noted in the thread's slot, so a caller that needs the exact path
// must take it after writing.
Json Codec<std::filesystem::path>::write(const std::filesystem::path& v) {
    const std::string& text = v.native();
    if (utils::is_valid_utf8(text)) return Json(text);
    detail::note_write_failure("path contains invalid UTF-8 characters");
    // The lossy form: each byte that does not start a well-formed sequence becomes U+FFFD.
    std::string out;
    std::size_t k = 0;
    while (k < text.size()) {
        std::size_t n = 1;
        const auto b0 = static_cast<unsigned char>(text[k]);
        if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3;
        else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4;
        // ASCII bytes skip the check. A lead byte whose sequence is cut off or malformed is
        // replaced alone and the scan resumes one byte later, so the bytes "a", 0xFF, "b" keep
        // both letters, and a cut-off E2 82 at the end gives two replacements.
        if (b0 >= 0x80 && (k + n > text.size() || !utils::is_valid_utf8(std::string_view(text).substr(k, n)))) {
            out += "\xEF\xBF\xBD";
            ++k;
            continue;
        }
        out.append(text, k, n);
        k += n;
    }
    return Json(out);
}

}  // namespace utils::json_record
