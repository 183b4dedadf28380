/*
 * Orders two version texts by first trying to read both as semantic versions. If both parse, their
 * numbers and identifier lists are compared; if either fails, both original texts are split into
 * runs of digits and non-digits and compared pair by pair. A failed parse is therefore no error,
 * only the choice of the second method. The parsed form holds views into the caller's text, so it
 * must not outlive that text, while the runs are strings of their own.
 */
#include "utils/version_order.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

namespace utils::version_order {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// Empty pieces are kept, and empty text gives one empty piece, so the callers can reject "1..2" or
// a trailing '-' instead of overlooking them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto end = s.find('.', start);
        if (end == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
}

// A numeric identifier of any length, compared by value (no leading zeros where they are
// forbidden, so length decides first).
std::strong_ordering compare_numeric_text(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() <=> b.size();
    // With equal lengths and only digits, byte order is the order of the values, so numbers too
    // long for an integer type need no conversion.
    return a.compare(b) <=> 0;
}

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string_view> pre;    // empty: no pre-release
    std::vector<std::string_view> build;  // empty: no build metadata
};

// A leading zero or a value beyond 64 bits gives none, which makes the whole text not a semantic
// version and sends the comparison to the run by run method.
std::optional<std::uint64_t> core_number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// The flag is set for pre-release identifiers and not for build metadata: "1.0.0-01" is refused,
// "1.0.0+01" is accepted. A lone "0" passes in both.
bool valid_identifiers(const std::vector<std::string_view>& ids, bool numeric_no_leading_zero) {
    for (auto id : ids) {
        if (id.empty()) return false;
        for (char c : id)
            if (!(is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
        if (numeric_no_leading_zero && all_digits(id) && id.size() > 1 && id.front() == '0') return false;
    }
    return true;
}

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    // The build part must come off first because it may itself contain '-': in "1.0.0+a-b" a
    // search for '-' first would take "b" for a pre-release. The first '-' then ends the core, so
    // "1.0.0-x-y" has the single pre-release identifier "x-y".
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = split_dots(rest.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return std::nullopt;
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre = split_dots(rest.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return std::nullopt;
        rest = rest.substr(0, dash);
    }
    const auto core = split_dots(rest);
    if (core.size() != 3) return std::nullopt;
    auto major = core_number(core[0]), minor = core_number(core[1]), patch = core_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Identifier lists: numeric ones by value, numeric before alphanumeric, alphanumeric in ASCII
// order; a longer list wins when all shared identifiers are equal.
std::strong_ordering compare_identifiers(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool na = all_digits(a[i]), nb = all_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (na && nb) c = compare_numeric_text(a[i], b[i]);
        else if (na) c = std::strong_ordering::less;
        else if (nb) c = std::strong_ordering::greater;
        else c = a[i].compare(b[i]) <=> 0;
        if (c != 0) return c;
    }
    // Reached when all shared identifiers are equal, so "alpha" is less than "alpha.1".
    return a.size() <=> b.size();
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release comes after its own pre-releases. This needs its own test, since the list
    // comparison below would put the empty list first.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
    // Build metadata breaks the remaining ties, and here the empty list does come first: "1.0.0"
    // is less than "1.0.0+1".
    return compare_identifiers(a.build, b.build);
}

// Digits beyond 4294967295 give none, so the caller treats such a run as text.
std::optional<std::uint32_t> run_number(std::string_view run) {
    if (!all_digits(run)) return std::nullopt;
    std::uint32_t v = 0;
    auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), v);
    if (ec != std::errc() || ptr != run.data() + run.size()) return std::nullopt;
    return v;
}

}  // namespace

std::vector<std::string> split_version(std::string_view text) {
    std::vector<std::string> runs;
    std::string current;
    for (char c : text) {
        // A run holds one kind of character, so its last one tells the kind of the whole run.
        if (!current.empty() && is_digit(current.back()) != is_digit(c)) {
            runs.push_back(std::move(current));
            // A moved-from string has no specified content, so it is emptied before the next run
            // starts.
            current.clear();
        }
        current.push_back(c);
    }
    if (!current.empty()) runs.push_back(std::move(current));
    return runs;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    const auto sa = parse_semver(a);
    const auto sb = parse_semver(b);
    if (sa && sb) return compare_semver(*sa, *sb);

    const auto ra = split_version(a);
    const auto rb = split_version(b);
    // "1.9" and "1.10" are no semantic versions, having two numbers each; their runs "1" and "."
    // match, then 9 < 10 decides, where a plain text comparison would put "1.10" first.
    for (std::size_t i = 0; i < ra.size() && i < rb.size(); ++i) {
        const auto na = run_number(ra[i]);
        const auto nb = run_number(rb[i]);
        if (!na && nb) return std::strong_ordering::less;
        if (na && !nb) return std::strong_ordering::greater;
        if (!na && !nb) {
            if (ra[i] != rb[i]) return ra[i].compare(rb[i]) <=> 0;
            // Equal text runs decide nothing, and neither has a number to read below.
            continue;
        }
        if (*na != *nb) return *na <=> *nb;
    }
    return ra.size() <=> rb.size();
}

}  // namespace utils::version_order
