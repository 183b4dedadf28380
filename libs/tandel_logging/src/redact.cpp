/*
 * Masks secrets and personal identifiers in text: tokens, passwords, e-mail addresses, user paths,
 * IP addresses and the names of the local user, the host and known accounts. Text longer than
 * kChunkBytes is cut after line breaks, and each piece runs through the rule table, then IP
 * masking, then the needle matchers, every stage reading what the one before it produced. A stage
 * answers nullopt when it changes nothing. Compiled patterns are built once on first use and then
 * shared read-only, while the matchers sit in atomic slots that can be swapped while other threads
 * mask. Account needles take effect only after publish_log_redactions; the local identities are
 * looked up on first use.
 */
#include "tandel_logging/redact.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <atomic>
#include <sstream>

#include <re2/re2.h>
#include <re2/set.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace tandel_logging::redact {

namespace {

// ---------------------------------------------------------------------------------------
// UTF-8 and Unicode helpers

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence starting at `pos`, or 0 when the bytes there are not one.
// `maximal` receives the length of the maximal invalid subpart (at least 1) when invalid.
std::size_t valid_sequence_at(std::string_view s, std::size_t pos, std::size_t* maximal = nullptr) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(pos);
    if (c < 0x80) return 1;
    // `need` is the number of continuation bytes the lead byte calls for; `lo` and `hi` bound the
    // first of them. The narrowed bounds reject what plain length checks would let through:
    // overlong forms after E0 and F0, surrogates after ED, and values above U+10FFFF after F4.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    else {
        // C0, C1, F5 to FF and a stray continuation byte cannot start a sequence, so the invalid
        // part is that one byte.
        if (maximal) *maximal = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= s.size()) break;
        unsigned char b = byte(pos + i);
        unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
    }
    if (i == need + 1) return need + 1;
    // `i` stopped at the first byte that does not fit, so it equals the number of bytes that did.
    // For E2 82 41 the loop accepts 82, stops at 41 with i = 2, and the caller skips two bytes and
    // keeps the "A".
    if (maximal) *maximal = i;
    return 0;
}

// Decodes the code point starting at `pos` (which must start a valid sequence).
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t len) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    // Each arm joins the payload bits of the lead byte with six bits from each continuation byte.
    // E2 82 AC gives (2 << 12) | (2 << 6) | 0x2C = U+20AC. There is no check here, so `len` must
    // come from valid_sequence_at.
    switch (len) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

// The code point just before `pos`, if the bytes there form a valid sequence.
std::optional<char32_t> char_before(std::string_view s, std::size_t pos) {
    if (pos == 0) return std::nullopt;
    // Steps back over at most three continuation bytes to find a possible lead byte. The sequence
    // found there must end exactly at `pos`; otherwise the bytes before `pos` are malformed and
    // there is no character to report.
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    std::size_t len = valid_sequence_at(s, start);
    if (len == 0 || start + len != pos) return std::nullopt;
    return decode_at(s, start, len);
}

// The code point starting at `pos`; nullopt both at the end of the text and on malformed bytes, so
// callers cannot tell the two apart from the result.
std::optional<char32_t> char_after(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return std::nullopt;
    std::size_t len = valid_sequence_at(s, pos);
    if (len == 0) return std::nullopt;
    return decode_at(s, pos, len);
}

// Moves past one character, or past a single byte when the bytes are malformed, so loops built on
// it keep making progress. `pos` must lie inside the text.
std::size_t advance_one_char(std::string_view s, std::size_t pos) {
    std::size_t len = valid_sequence_at(s, pos);
    return pos + (len == 0 ? 1 : len);
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Alphabetic or numeric (Nd, Nl, No), the test a whole-word needle applies to its neighbours.
bool is_unicode_alnum(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ---------------------------------------------------------------------------------------
// Pattern dialect: \s, \S and \d are Unicode classes, (?-u:\b) is the ASCII word boundary.

constexpr std::string_view kSpaceMembers =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// Rewrites a pattern from the table's dialect into RE2 syntax. It copies the text while tracking
// whether it is inside a bracket class, because \s must become bare members inside one and a class
// of its own outside. "[^\s]+" thus becomes "[^", the space members, "]+".
std::string translate_pattern(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 64);
    bool in_class = false;
    std::size_t class_start = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (!in_class && pattern.substr(i).starts_with(R"((?-u:\b))")) {
            out += R"(\b)";  // RE2's \b is judged by ASCII word characters
            // The token is eight characters long; the loop's own ++i supplies the eighth step.
            i += 7;
            continue;
        }
        // An escape is consumed as a pair, so an escaped bracket such as "\]" neither opens nor
        // closes a class, and the second half of "\\" is not taken for the start of another
        // escape.
        if (c == '\\' && i + 1 < pattern.size()) {
            char e = pattern[++i];
            if (e == 's') {
                if (in_class) out += kSpaceMembers;
                else out.append("[").append(kSpaceMembers).append("]");
            } else if (e == 'S') {
                // Only ever used outside a class.
                out.append("[^").append(kSpaceMembers).append("]");
            } else if (e == 'd') {
                // \p{Nd} is valid both inside and outside a class, so unlike \s it needs no
                // separate forms.
                out += R"(\p{Nd})";
            } else {
                out.push_back('\\');
                out.push_back(e);
            }
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            // Marks the output length right after the opening "[" or "[^". A "]" met at exactly
            // that length is the class's first member and therefore a literal; only a later one
            // closes the class.
            class_start = out.size() + 1;
            out.push_back(c);
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') {
                out.push_back('^');
                ++i;
                class_start = out.size();
            }
            continue;
        }
        if (in_class && c == ']' && out.size() > class_start) in_class = false;
        out.push_back(c);
    }
    return out;
}

// Options shared by the patterns here. Error logging is off, so callers have to check ok() or the
// result themselves. The memory budget is 32 MiB per compiled object; when the rule set exhausts
// it during a match, mask_piece falls back to trying each rule.
RE2::Options regex_options() {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(32 << 20);
    return options;
}

// ---------------------------------------------------------------------------------------
// Replacement

using Replacer = std::function<std::optional<std::string>(Groups)>;

// Fills "$1" / "${1}" group references of a replacement text; an absent group gives "".
std::string expand_template(std::string_view tmpl, Groups groups) {
    std::string out;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        // A "$" at the very end of the template has nothing to refer to and is copied as it
        // stands.
        if (tmpl[i] != '$' || i + 1 >= tmpl.size()) {
            out.push_back(tmpl[i]);
            continue;
        }
        std::size_t j = i + 1;
        bool braced = tmpl[j] == '{';
        if (braced) ++j;
        // All following digits belong to the number, so "$12" means group 12, not group 1 followed
        // by "2". The braces of "${1}" mark the end of the number explicitly.
        std::size_t digits_start = j;
        while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') ++j;
        // Without digits, or with an unclosed brace, the "$" is plain text. Only the "$" is
        // emitted here; the characters after it are handled by the next rounds of the loop.
        if (j == digits_start || (braced && (j >= tmpl.size() || tmpl[j] != '}'))) {
            out.push_back('$');
            continue;
        }
        std::size_t group = std::stoul(std::string(tmpl.substr(digits_start, j - digits_start)));
        if (group < groups.size() && groups[group]) out += *groups[group];
        // Leaves `i` on the last character of the reference, since the loop adds one. For "$1="
        // that is the "1", for "${1}" the closing brace.
        i = braced ? j : j - 1;
    }
    return out;
}

// Replaces every non-overlapping match left to right; nullopt when nothing changed.
template <class Fn>
std::optional<std::string> replace_all(const RE2& re, std::string_view text, Fn&& replace) {
    const int n = 1 + re.NumberOfCapturingGroups();
    std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
    std::vector<std::optional<std::string_view>> groups(static_cast<std::size_t>(n));
    std::optional<std::string> out;
    // `pos` is where the next search starts and `copied` is how much of the input has already gone
    // to the output. They part ways when a match is declined: `pos` moves on while `copied` stays,
    // so the declined text is carried over with the next append.
    std::size_t pos = 0, copied = 0;
    // The search is given the whole text plus an offset instead of a shortened view, so that \b
    // and ^ are judged by the real preceding character and not by an artificial start of text.
    const re2::StringPiece whole(text.data(), text.size());
    while (pos <= text.size() &&
           re.Match(whole, pos, text.size(), RE2::UNANCHORED, sub.data(), n)) {
        std::size_t start = static_cast<std::size_t>(sub[0].data() - text.data());
        std::size_t end = start + sub[0].size();
        for (int g = 0; g < n; ++g) {
            // RE2 marks a group that took no part in the match with a null data pointer. Keeping
            // that apart from an empty match lets a callback such as basic_auth tell whether an
            // optional group was present. The views point into `text`.
            groups[g] = sub[g].data() ? std::optional<std::string_view>(std::string_view(sub[g].data(), sub[g].size()))
                                      : std::nullopt;
        }
        // The callback may decline a match by returning nullopt. Scanning then resumes after that
        // match, not one character into it.
        std::optional<std::string> replacement = replace(Groups(groups), start, end);
        if (replacement) {
            if (!out) {
                out.emplace();
                out->reserve(text.size());
            }
            out->append(text.substr(copied, start - copied));
            out->append(*replacement);
            copied = end;
        }
        // An empty match would be found again at the same place for ever, so the search moves on
        // by a whole character, which also keeps it from restarting inside a multi-byte sequence.
        if (end == start) {
            if (end >= text.size()) break;
            pos = advance_one_char(text, end);
        } else {
            pos = end;
        }
    }
    if (out) out->append(text.substr(copied));
    return out;
}

// ---------------------------------------------------------------------------------------
// Stage 1: the rule table

struct Rule {
    std::string_view pattern;
    std::string_view replacement;  // used when `function` is empty
    // When set, it computes the replacement from the groups and may return nullopt to leave the
    // match as it was.
    std::optional<std::string> (*function)(Groups) = nullptr;
};

// Adapter for the table: chat_password_command returns a plain string, while Rule::function needs
// a function that returns an optional.
std::optional<std::string> chat_password_rule(Groups g) { return chat_password_command(g); }

// The table, in order. Rules 12, 13 and 15 follow the published token formats of those
// services: sign-in codes "M.C<digit>...", account tokens "EwA...", multi-factor tokens "mfa.".
// The rules after the 25th hide API keys (request headers, JSON keys and query parameters).
constexpr std::array kRules = {
    Rule{R"re(-Dtandel\.token=[^\s]+)re", "-Dtandel.token=*****"},
    Rule{R"re(--accessToken\s+[^\s]+)re", "--accessToken *****"},
    Rule{R"re(--clientId\s+[^\s]+)re", "--clientId *****"},
    Rule{R"re(--xuid\s+[^\s]+)re", "--xuid *****"},
    Rule{R"re((?i)(?-u:\b)Bearer\s+[A-Za-z0-9._~+/=-]+)re", "Bearer *****"},
    Rule{R"re((?i)(Authorization:\s*)?(?-u:\b)Basic\s+([A-Za-z0-9+/]{6,}={0,2}))re", "", &basic_auth},
    Rule{R"re((?i)"(value|token|access_token|accessToken|refresh_token|refreshToken|id_token|client_secret|DeviceToken|TitleToken|UserToken|XSTSToken|authorization)"\s*:\s*"[^"]*")re",
         R"re("$1":"*****")re"},
    Rule{R"re((?i)(?-u:\b)(access_token|refresh_token|id_token)\s*:\s*Some\("[^"]*"\))re", R"re($1: Some("*****"))re"},
    Rule{R"re((?i)(?-u:\b)(access_token|refresh_token|id_token)\s*:\s*"[^"]*")re", R"re($1: "*****")re"},
    Rule{R"re((?i)(?-u:\b)(access_token|refresh_token|id_token|code|client_secret|password|token|sig|signature)=[^&\s"]+)re",
         "$1=*****"},
    Rule{R"re((?-u:\b)eyJ[a-zA-Z0-9_-]+(\.[a-zA-Z0-9_-]*){0,2})re", "*****"},
    Rule{R"re((?-u:\b)M\.C\d\S*?\.\S+)re", "*****"},
    Rule{R"re((?-u:\b)EwA[A-Za-z0-9+/=_-]{20,})re", "*****"},
    Rule{R"re((?-u:\b)[MNO][A-Za-z0-9_-]{23,27}\.[A-Za-z0-9_-]{6}\.[A-Za-z0-9_-]{27,})re", "*****"},
    Rule{R"re((?-u:\b)mfa\.[A-Za-z0-9_-]{60,})re", "*****"},
    Rule{R"re((?i)([A-Z]:[/\\]+Users[/\\]+)[^/\\"'\r\n<>|]{1,64}?([/\\]))re", "${1}*****${2}"},
    Rule{R"re((?i)([A-Z]:[/\\]+Users[/\\]+)[^/\\"'\s]+)re", "${1}*****"},
    Rule{R"re((/+(?:home|Users)/+)[^/"'\s]+)re", "${1}*****"},
    Rule{R"re(OneDrive - [^/\\"'\r\n]+)re", "OneDrive - *****"},
    Rule{R"re((?-u:\b)[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}(?-u:\b))re", "*****@*****"},
    Rule{R"re(--session\s+[^\s]+)re", "--session *****"},
    Rule{R"re(--uuid\s+[^\s]+)re", "--uuid *****"},
    Rule{R"re((?i)(?-u:\b)token:[^\s"',;]+)re", "token:*****"},
    Rule{R"re((?im)(^|[\s\]>:"'])(/(?:login|l|register|reg|changepassword|changepw|cp))[ \t]+[^\r\n]+)re", "",
         &chat_password_rule},
    Rule{R"re((?i)(?-u:\b)[0-9a-f]{2}(?::[0-9a-f]{2}){5}(?-u:\b)|(?-u:\b)[0-9a-f]{2}(?:-[0-9a-f]{2}){5}(?-u:\b))re",
         "<MAC>"},
    Rule{R"re((?i)(?-u:\b)(x-api-key[ \t]*:[ \t]*)[^\s"',;]+)re", "${1}*****"},
    Rule{R"re((?i)"([A-Za-z0-9_-]*api[_-]?key)"\s*:\s*"[^"]*")re", R"re("$1":"*****")re"},
    Rule{R"re((?i)(?-u:\b)(api[_-]?key)=[^&\s"]+)re", "$1=*****"},
};

// The rule table in compiled form. `set` answers in one scan which rules match somewhere in a
// text, and `rules` holds the single patterns that locate and replace the matches. The constructor
// adds to both in table order, so a set index, an index into `rules` and an index into kRules all
// mean the same rule.
struct CompiledRules {
    RE2::Set set{regex_options(), RE2::UNANCHORED};
    std::vector<std::string> patterns;
    std::vector<std::unique_ptr<RE2>> rules;

    CompiledRules() {
        for (const Rule& rule : kRules) {
            patterns.push_back(translate_pattern(rule.pattern));
            std::string error;
            if (set.Add(patterns.back(), &error) < 0) std::abort();  // fixed patterns: a typo is a build fault
            rules.push_back(std::make_unique<RE2>(patterns.back(), regex_options()));
            if (!rules.back()->ok()) std::abort();
        }
        // A set can be matched only after Compile, and no pattern can be added afterwards.
        if (!set.Compile()) std::abort();
    }
};

// Built by the first caller. Initialisation of a local static is synchronised, and the const
// objects can then be matched from several threads at once.
const CompiledRules& compiled_rules() {
    static const CompiledRules rules;
    return rules;
}

// Runs one rule over `text`, which earlier rules may already have changed. A rule that the set
// reported for the original piece may therefore find nothing left, and the result is nullopt.
std::optional<std::string> apply_rule(std::size_t index, std::string_view text) {
    const Rule& rule = kRules[index];
    const RE2& re = *compiled_rules().rules[index];
    return replace_all(re, text, [&](Groups groups, std::size_t, std::size_t) -> std::optional<std::string> {
        if (rule.function) return rule.function(groups);
        return expand_template(rule.replacement, groups);
    });
}

// ---------------------------------------------------------------------------------------
// Stage 2: IP addresses

const RE2& ipv4_regex() {
    static const RE2 re(
        translate_pattern(R"re((?-u:\b)(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3}(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(?-u:\b))re"),
        regex_options());
    return re;
}

// Deliberately loose: two to seven colons with up to four hex digits around them, which also fits
// a clock time such as "12:34:56". mask_ipv6 decides which matches are really addresses.
const RE2& ipv6_regex() {
    static const RE2 re(R"((?i)(?:[0-9a-f]{0,4}:){2,7}[0-9a-f]{0,4})", regex_options());
    return re;
}

std::optional<std::string> mask_ipv4(std::string_view text) {
    return replace_all(ipv4_regex(), text, [&](Groups g, std::size_t start, std::size_t end) -> std::optional<std::string> {
        std::string_view match = *g[0];
        if (start > 0) {
            char before = text[start - 1];
            if (before == '+' || before == '-' || before == '.' || before == '_' || before == 'V' || before == 'v')
                return std::nullopt;
        }
        if (end < text.size()) {
            char after = text[end];
            if (after == '+' || after == '-' || after == '_') return std::nullopt;
            if (after == '.' && end + 1 < text.size() && is_ascii_alnum(text[end + 1])) return std::nullopt;
        }
        // Loopback addresses and the unspecified address identify nobody, so they stay readable.
        if (match.starts_with("127.") || match == "0.0.0.0") return std::nullopt;
        return std::string("<IP>");
    });
}

bool is_hex_or_colon(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':';
}

// The IPv6 pattern only ever matches hex digits and colons and has no assertions, so each
// match lies inside one run of such characters. Scanning only the runs that hold two colons
// gives the same matches as a scan of the whole text, without driving the automaton through
// ordinary prose (its counted repetitions make the whole-text scan slow on large bodies).
std::optional<std::string> mask_ipv6(std::string_view text) {
    // A letter, digit, underscore or colon next to a match means it is part of something longer.
    // In "std::cafe" the run is "d::cafe", which looks like an address, but the "t" before it
    // rules it out.
    const auto blocks = [](char c) { return is_ascii_alnum(c) || c == '_' || c == ':'; };
    std::optional<std::string> out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (!is_hex_or_colon(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i, colons = 0;
        for (; j < text.size() && is_hex_or_colon(text[j]); ++j) colons += text[j] == ':';
        // A replaced match holds seven colons or "::"; a run without either cannot hold one.
        std::string_view candidate = text.substr(i, j - i);
        if (colons < 2 || (colons < 7 && candidate.find("::") == std::string_view::npos)) {
            i = j;
            continue;
        }
        // The callback receives positions relative to the run. Adding the offset turns them into
        // positions in `text`, where the characters just outside the run can be inspected.
        const std::size_t offset = i;
        std::string_view run = text.substr(i, j - i);
        auto replaced = replace_all(ipv6_regex(), run, [&](Groups g, std::size_t rel_start, std::size_t rel_end) -> std::optional<std::string> {
            std::size_t start = offset + rel_start, end = offset + rel_end;
            if (start > 0 && blocks(text[start - 1])) return std::nullopt;
            if (end < text.size() && blocks(text[end])) return std::nullopt;
            std::string_view match = *g[0];
            std::size_t match_colons = static_cast<std::size_t>(std::count(match.begin(), match.end(), ':'));
            bool shaped = match_colons == 7;
            if (!shaped && match.find("::") != std::string_view::npos) {
                // With "::" the number of colons varies, so the groups that hold digits are
                // counted instead, and at least two are required. "fe80::1" has two and is masked;
                // "a::" has one and is kept. The check after the loop counts a last group that no
                // colon follows.
                std::size_t non_empty = 0, group_len = 0;
                for (char c : match) {
                    if (c == ':') {
                        if (group_len) ++non_empty;
                        group_len = 0;
                    } else {
                        ++group_len;
                    }
                }
                if (group_len) ++non_empty;
                shaped = non_empty >= 2;
            }
            if (!shaped) return std::nullopt;
            std::string lower(match);
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The loopback and unspecified addresses are kept, as in the IPv4 pass. The long forms
            // have seven colons and would otherwise count as addresses.
            if (lower == "::1" || lower == "::" || lower == "0:0:0:0:0:0:0:1" || lower == "0:0:0:0:0:0:0:0")
                return std::nullopt;
            return std::string("<IP>");
        });
        if (replaced) {
            if (!out) {
                out.emplace();
                out->reserve(text.size());
            }
            // `replaced` is the rewritten form of the entire run, so the untouched text before the
            // run goes first and copying resumes at the run's end.
            out->append(text.substr(copied, i - copied));
            out->append(*replaced);
            copied = j;
        }
        i = j;
    }
    if (out) out->append(text.substr(copied));
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cheap necessary condition for the IPv4 pass to find anything: a match is made of digits
// and dots only and holds three dots, so some run of digits and dots must hold three dots.
// Ordinary lines (a clock time "12:34:56.789", a version "1.20.1") skip the scan.
bool may_hold_ipv4(std::string_view text) {
    std::size_t dots = 0;
    for (char c : text) {
        if (c == '.') {
            // Digits leave the count alone and any other character resets it. An ellipsis also
            // reaches three and returns true; that only costs a scan, because the pattern still
            // has to match.
            if (++dots == 3) return true;
        } else if (!is_digit(c)) {
            dots = 0;
        }
    }
    return false;
}

std::optional<std::string> mask_ips(std::string_view text) {
    if (text.find_first_of(".:") == std::string_view::npos) return std::nullopt;
    std::optional<std::string> v4 = may_hold_ipv4(text) ? mask_ipv4(text) : std::nullopt;
    // This view points into `v4`, which therefore has to stay unchanged until mask_ipv6 has
    // finished.
    std::string_view after_v4 = v4 ? std::string_view(*v4) : text;
    std::optional<std::string> v6 = mask_ipv6(after_v4);
    if (v6) return v6;
    return v4;
}

// ---------------------------------------------------------------------------------------
// Stage 3: needle slots

// A published matcher. Readers take a shared reference and mask with it outside any lock,
// so a publisher swapping the matcher never waits for masking in progress (and, unlike a
// reader-preferring read/write lock, is never starved by a stream of readers).
struct MatcherSlot {
    // A null matcher is a valid state and means there is nothing to hide; mask_piece checks for
    // it.
    explicit MatcherSlot(std::shared_ptr<const NeedleMatcher> m) : matcher(std::move(m)) {}
    std::atomic<std::shared_ptr<const NeedleMatcher>> matcher;

    std::shared_ptr<const NeedleMatcher> get() const { return matcher.load(); }
    void set(std::shared_ptr<const NeedleMatcher> m) { matcher.store(std::move(m)); }
};

// Starts out empty and is filled by publish_log_redactions.
MatcherSlot& known_accounts() {
    static MatcherSlot slot(nullptr);
    return slot;
}
// Built from the environment on first use. Later changes to the variables are not noticed; only
// set() replaces the matcher.
MatcherSlot& local_username() {
    static MatcherSlot slot(local_username_matcher(process_env()));
    return slot;
}
MatcherSlot& local_hostname() {
    static MatcherSlot slot(local_hostname_matcher(process_env()));
    return slot;
}

// Puts a backslash before regular-expression punctuation so that a name matches literally: "a.b"
// becomes "a\.b" and does not match "axb". Bytes of multi-byte characters are copied as they are.
std::string escape_needle(std::string_view needle) {
    static constexpr std::string_view kSpecial = "#$&()*+-.?[\\]^{|}~";
    std::string out;
    for (char c : needle) {
        if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Unicode helpers

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = valid_sequence_at(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Returns the bytes as valid UTF-8, with one U+FFFD for each maximal invalid part and not for each
// bad byte. The bytes E2 82 41 become one U+FFFD followed by "A".
std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t maximal = 1;
        std::size_t len = valid_sequence_at(bytes, i, &maximal);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += maximal;
        }
    }
    return out;
}

// Lower-cases pure ASCII text directly and passes everything else to ICU. The root locale keeps
// the result independent of the machine's language, for instance of the Turkish rule for "I".
// NeedleMatcher uses this function both for its keys and for its lookups, so the two must keep
// folding alike.
std::string to_lower(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Strips Unicode white space from both ends. Malformed bytes count as content and stop the
// trimming.
std::string trim(std::string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end) {
        auto c = char_after(text, start);
        if (!c || !is_unicode_space(*c)) break;
        start = advance_one_char(text, start);
    }
    while (end > start) {
        auto c = char_before(text, end);
        if (!c || !is_unicode_space(*c)) break;
        // char_before has confirmed a valid character here, so counting back over its continuation
        // bytes gives its length. For a no-break space, C2 A0, `len` goes from 1 to 2 and stops at
        // C2.
        std::size_t len = 1;
        while (end - len > start && is_continuation(static_cast<unsigned char>(text[end - len]))) ++len;
        end -= len;
    }
    return std::string(text.substr(start, end - start));
}

// Counts the bytes that are not continuation bytes, which for valid UTF-8 equals the number of
// code points.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(static_cast<unsigned char>(c)); }));
}

// ---------------------------------------------------------------------------------------
// Rules

std::optional<std::string> basic_auth(Groups groups) {
    std::optional<std::string_view> header = groups.size() > 1 ? groups[1] : std::nullopt;
    std::string_view credential = groups.size() > 2 && groups[2] ? *groups[2] : std::string_view();
    bool looks_like_credential = std::any_of(credential.begin(), credential.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    });
    // Without the Authorization header, "Basic" may be an ordinary word, so the text after it must
    // contain a digit, "+", "/" or "=". "Basic information" is left alone, while "Authorization:
    // Basic abcdef" is masked on the strength of its header.
    if (!looks_like_credential && !header) return std::nullopt;
    return std::string(header.value_or(std::string_view())) + "Basic *****";
}

// Keeps the character before the command and the command itself, and replaces the rest of the
// line: "/login abc" becomes "/login ***". The number of arguments is hidden as well.
std::string chat_password_command(Groups groups) {
    std::string out;
    if (groups.size() > 1 && groups[1]) out += *groups[1];
    if (groups.size() > 2 && groups[2]) out += *groups[2];
    out += " ***";
    return out;
}

std::size_t rule_count() { return kRules.size(); }

// The pattern after translation to RE2 syntax, not as written in the table. The reference stays
// valid because the compiled rules are static; an index outside the table throws
// std::out_of_range.
const std::string& compiled_pattern(std::size_t index) { return compiled_rules().patterns.at(index); }

// ---------------------------------------------------------------------------------------
// Masking

std::vector<std::size_t> chunk_ends(std::string_view text) {
    if (text.size() <= kChunkBytes) return {text.size()};
    std::vector<std::size_t> ends;
    std::size_t start = 0;
    while (start < text.size()) {
        // kChunkBytes is a minimum here, not a limit: the piece runs on to the next line feed, so
        // a line is not split between two pieces. If kChunkBytes were 10, a text of 25 bytes whose
        // only line feed is at 12 would give the ends 13 and 25. Without a later line feed, the
        // whole remainder becomes one piece.
        std::size_t cut = std::min(start + kChunkBytes, text.size());
        while (cut < text.size() && is_continuation(static_cast<unsigned char>(text[cut]))) ++cut;
        std::size_t end = text.size();
        if (cut < text.size()) {
            std::size_t lf = text.find('\n', cut);
            if (lf != std::string_view::npos) end = lf + 1;
        }
        ends.push_back(end);
        start = end;
    }
    return ends;
}

namespace {

// The three stages over one piece; nullopt when nothing changed, so unchanged text is
// never copied (large bodies make copies the main cost).
std::optional<std::string> mask_piece(std::string_view chunk) {
    const CompiledRules& compiled = compiled_rules();
    std::vector<int> hits;
    RE2::Set::ErrorInfo info{RE2::Set::kNoError};
    // Match also returns false when no rule matches, so the error kind has to be checked to tell
    // that apart from a failed search.
    if (!compiled.set.Match(chunk, &hits, &info) && info.kind != RE2::Set::kNoError) {
        // The set's automaton ran out of memory: let every rule look for itself.
        hits.resize(kRules.size());
        for (std::size_t i = 0; i < hits.size(); ++i) hits[i] = static_cast<int>(i);
    }
    // The set does not promise an order for its hits, and the rules have to run in table order
    // because each one sees the text left by those before it.
    std::sort(hits.begin(), hits.end());

    std::optional<std::string> current;
    std::string_view view = chunk;
    // Adopts a changed text and points `view` at it. The stage has finished reading the old text
    // by the time its result arrives, so the old string can be replaced. Setting `view` anew is
    // essential, since it would otherwise refer to the string just given up.
    const auto take = [&](std::optional<std::string> changed) {
        if (!changed) return;
        current = std::move(changed);
        view = *current;
    };
    // The hits were found in the original piece. A rule is not brought in by text that only an
    // earlier replacement has created.
    for (int index : hits) take(apply_rule(static_cast<std::size_t>(index), view));
    take(mask_ips(view));
    // The order decides between equal names: if host and user are both "alice", the word becomes
    // "<HOST>".
    for (MatcherSlot* slot : {&local_hostname(), &local_username(), &known_accounts()}) {
        // The local shared pointer keeps this matcher alive through try_apply, even if another
        // thread publishes a new one meanwhile.
        if (auto matcher = slot->get()) take(matcher->try_apply(view));
    }
    return current;
}

}  // namespace

std::optional<std::string> try_mask_sensitive_data(std::string_view text) {
    if (text.size() <= kChunkBytes) return mask_piece(text);
    std::optional<std::string> out;
    std::size_t start = 0;
    for (std::size_t end : chunk_ends(text)) {
        std::string_view piece = text.substr(start, end - start);
        auto masked = mask_piece(piece);
        // The output starts only at the first piece that changes, and the unchanged pieces before
        // it are then copied in one go. From there on every piece is appended, masked or not.
        if (masked && !out) {
            out.emplace();
            out->reserve(text.size() + 64);
            out->append(text.substr(0, start));
        }
        if (out) out->append(masked ? std::string_view(*masked) : piece);
        start = end;
    }
    return out;
}

std::string mask_sensitive_data(std::string_view text) {
    auto masked = try_mask_sensitive_data(text);
    return masked ? std::move(*masked) : std::string(text);
}

// Masks one piece without splitting it, whatever its size, for callers that cut the text
// themselves, for example at the offsets from chunk_ends.
std::string mask_chunk(std::string_view chunk) {
    auto masked = mask_piece(chunk);
    return masked ? std::move(*masked) : std::string(chunk);
}

std::string mask_ip_addresses(std::string_view text) {
    auto masked = mask_ips(text);
    return masked ? std::move(*masked) : std::string(text);
}

// Keeps the first eight characters, so that log lines about one identifier can still be matched
// up: "1234567890" becomes "12345678...". An identifier of eight characters or fewer would be
// shown whole that way, so it is hidden completely.
std::string mask_identifier(std::string_view identifier) {
    if (char_count(identifier) <= 8) return "*****";
    std::size_t pos = 0;
    // More than eight characters are known to be present and each step passes at most one of them,
    // so `pos` stays inside the text.
    for (int i = 0; i < 8; ++i) pos = advance_one_char(identifier, pos);
    return std::string(identifier.substr(0, pos)) + "...";
}

// ---------------------------------------------------------------------------------------
// Needles

NeedleMatcher::NeedleMatcher(std::unique_ptr<re2::RE2> pattern,
                             std::unordered_map<std::string, std::string> replacements, bool whole_words)
    : pattern_(std::move(pattern)), replacements_(std::move(replacements)), whole_words_(whole_words) {}

// Defined here, where RE2 is a complete type, as deleting one requires.
NeedleMatcher::~NeedleMatcher() = default;

// Joins the needles into one case-insensitive alternation and maps each lower-cased needle to its
// replacement. Needles under three characters are dropped, as they would hit too much ordinary
// text. The result is nullptr when none remain or the pattern does not compile.
std::shared_ptr<const NeedleMatcher> NeedleMatcher::create(const Needles& needles, bool whole_words) {
    Needles kept;
    for (const auto& needle : needles)
        if (char_count(needle.first) >= 3) kept.push_back(needle);
    if (kept.empty()) return nullptr;
    // RE2 prefers the earlier alternative when several match at the same place, so longer needles
    // must come first: with "alice" ahead of "alice.smith", the surname would stay visible. The
    // sort is stable, so needles of equal length keep the caller's order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

    std::unordered_map<std::string, std::string> replacements;
    std::string pattern = "(?i)(?:";
    bool first = true;
    for (const auto& [needle, replacement] : kept) {
        std::string lower = to_lower(needle);
        // Needles that differ only in case count as one, and the first in sorted order decides the
        // replacement.
        if (replacements.contains(lower)) continue;
        if (!first) pattern += '|';
        first = false;
        pattern += escape_needle(needle);
        replacements.emplace(std::move(lower), replacement);
    }
    pattern += ')';
    auto re = std::make_unique<RE2>(pattern, regex_options());
    if (!re->ok()) return nullptr;
    return std::make_shared<const NeedleMatcher>(std::move(re), std::move(replacements), whole_words);
}

std::string NeedleMatcher::apply(std::string_view text) const {
    auto replaced = try_apply(text);
    return replaced ? std::move(*replaced) : std::string(text);
}

std::optional<std::string> NeedleMatcher::try_apply(std::string_view text) const {
    const auto touches_word = [&](std::size_t start, std::size_t end) {
        auto before = char_before(text, start);
        auto after = char_after(text, end);
        const auto wordish = [](std::optional<char32_t> c) { return c && (*c == U'_' || is_unicode_alnum(*c)); };
        return wordish(before) || wordish(after);
    };
    return replace_all(*pattern_, text, [&](Groups g, std::size_t start, std::size_t end) -> std::optional<std::string> {
        // With whole words, "alice" is not replaced inside "malice" or "alice_2". The test looks
        // at Unicode letters and digits, which RE2's ASCII \b would not recognise.
        if (whole_words_ && touches_word(start, end)) return std::nullopt;
        auto it = replacements_.find(to_lower(*g[0]));
        // The pattern's case folding is wider than lower-casing: the long s (U+017F) matches "s"
        // but stays itself in to_lower, so the lookup can miss. The text did match a needle, so it
        // is still masked, with the neutral stars.
        return it != replacements_.end() ? it->second : std::string("*****");
    });
}

// Recognises names too common to identify anyone; masking them would blot out ordinary words such
// as "user" or "home". Only `name` is folded to lower case, so the entries of the list must be
// written in lower case.
bool is_generic(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kGeneric = {
        "localhost", "user", "users", "admin", "administrator", "root",
        "owner", "pc", "default", "public", "guest", "home"};
    return std::any_of(kGeneric.begin(), kGeneric.end(), [&](std::string_view g) {
        return g.size() == name.size() && std::equal(g.begin(), g.end(), name.begin(), [](char a, char b) {
                   return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
               });
    });
}

EnvLookup process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        // Copies the value, because the buffer behind getenv may change when the environment is
        // modified.
        return std::string(value);
    };
}

// Returns the first variable, in the order given, whose value is valid UTF-8 and not blank, with
// surrounding white space removed. Unusable values are skipped and not treated as an end of the
// search.
std::optional<std::string> non_empty_env(std::span<const char* const> names, const EnvLookup& env) {
    for (const char* name : names) {
        auto value = env(name);
        if (!value || !is_valid_utf8(*value)) continue;
        std::string trimmed = trim(*value);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

// Builds a whole-word matcher for one user or host name and the forms in which it may appear.
// "john.smith" yields the name itself, "john", and the short forms "johnsm~1" to "johnsm~4". A
// missing, generic or very short name gives nullptr.
std::shared_ptr<const NeedleMatcher> identity_matcher(std::optional<std::string_view> name,
                                                      std::string_view replacement) {
    if (!name) return nullptr;
    std::string value = trim(*name);
    if (char_count(value) < 3 || is_generic(value)) return nullptr;

    NeedleMatcher::Needles needles;
    const auto add = [&](std::string needle) { needles.emplace_back(std::move(needle), std::string(replacement)); };
    add(value);
    // The part before the first dot is often used alone, as with a fully qualified host name. It
    // has to pass the same length and generic checks as the full name, so "jo.smith" adds no "jo".
    if (auto dot = value.find('.'); dot != std::string::npos) {
        std::string head = value.substr(0, dot);
        if (head != value && char_count(head) >= 3 && !is_generic(head)) add(head);
    }
    // The name without spaces and dots, which is the basis of Windows 8.3 short names: the first
    // six characters followed by "~" and a number.
    std::string compact;
    for (std::size_t i = 0; i < value.size();) {
        std::size_t next = advance_one_char(value, i);
        auto c = char_after(value, i);
        if (!(c && (is_unicode_space(*c) || *c == U'.'))) compact.append(value, i, next - i);
        i = next;
    }
    // A short name is needed only if the original is longer than eight characters or contained
    // something that was removed. "alice" satisfies neither and gets no such needles.
    if (char_count(compact) > 8 || compact.size() < value.size()) {
        std::size_t pos = 0;
        for (int i = 0; i < 6 && pos < compact.size(); ++i) pos = advance_one_char(compact, pos);
        std::string prefix = compact.substr(0, pos);
        // The prefix is checked on its own because the suffix adds two characters: "ab~1" would
        // pass the length check in create.
        if (char_count(prefix) >= 3)
            for (const char* suffix : {"~1", "~2", "~3", "~4"}) add(prefix + suffix);
    }
    return NeedleMatcher::create(needles, true);
}

// The first usable variable decides. If it holds a generic name the result is nullptr, and the
// remaining variables are not consulted.
std::shared_ptr<const NeedleMatcher> local_username_matcher(const EnvLookup& env) {
    static constexpr std::array<const char*, 3> kNames = {"USERNAME", "USER", "LOGNAME"};
    auto name = non_empty_env(kNames, env);
    if (!name) return nullptr;
    return identity_matcher(*name, "<USER>");
}

std::shared_ptr<const NeedleMatcher> local_hostname_matcher(const EnvLookup& env, const std::string& hostname_file) {
    static constexpr std::array<const char*, 2> kNames = {"COMPUTERNAME", "HOSTNAME"};
    std::optional<std::string> name = non_empty_env(kNames, env);
    // The file is only a fallback for when neither variable is usable. If it cannot be opened or
    // is blank, there is no host matcher.
    if (!name) {
        std::ifstream in(hostname_file, std::ios::binary);
        if (in) {
            // The extra parentheses around the first argument keep this from being parsed as a
            // function declaration. The trim below removes the line break that usually ends such a
            // file.
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string trimmed = trim(content);
            if (!trimmed.empty()) name = std::move(trimmed);
        }
    }
    if (!name) return nullptr;
    return identity_matcher(*name, "<HOST>");
}

// Replaces the account matcher as a whole, so the caller must pass the full list each time; an
// empty list ends account masking. Each account gives three needles: its name and its UUID with
// and without hyphens.
void publish_log_redactions(std::span<const std::pair<std::string, std::string>> accounts) {
    NeedleMatcher::Needles needles;
    for (const auto& [player_name, uuid] : accounts) {
        std::string hyphenated = to_lower(uuid);
        std::string simple;
        std::copy_if(hyphenated.begin(), hyphenated.end(), std::back_inserter(simple), [](char c) { return c != '-'; });
        needles.emplace_back(player_name, "<PLAYER>");
        needles.emplace_back(std::move(hyphenated), "<PLAYER_UUID>");
        needles.emplace_back(std::move(simple), "<PLAYER_UUID>");
    }
    // Whole words are not required here, so a name or UUID is also masked inside a longer word,
    // such as a file name.
    known_accounts().set(NeedleMatcher::create(needles, false));
}

namespace testing {
// Overrides the matchers derived from the environment; nullptr turns that part of the masking off.
// The two slots are set one after the other, so a thread masking at the same time may see only the
// first change.
void set_local_identity(std::shared_ptr<const NeedleMatcher> user, std::shared_ptr<const NeedleMatcher> host) {
    local_username().set(std::move(user));
    local_hostname().set(std::move(host));
}
}  // namespace testing

}  // namespace tandel_logging::redact
