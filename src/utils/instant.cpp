/*
 * Converts between instants, kept as whole seconds since 1970 plus nanoseconds, and RFC 3339 text.
 * Writing splits the seconds into a day number and a second of the day, then turns the day number
 * into a calendar date. Reading walks the text once from left to right with a shared position,
 * checks the ranges, and runs the same arithmetic backwards with the offset taken off. Both
 * directions rely on rounding towards minus infinity, so that times before 1970 keep a
 * non-negative rest. The functions share no state.
 */
#include "utils/instant.hpp"

#include <fmt/format.h>

#include "base/debug_text.hpp"

namespace utils {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count towards the year before, which puts the leap day at the end of
    // the counted year. For 2024-03-01 the result is 5 * 146097 + 8766 - 719468 = 19783.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

Civil civil_from_days(std::int64_t z) {
    // Undoes days_from_civil: the day count now starts at 0000-03-01, and mp below counts months
    // from March as 0.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

// Plain division rounds towards zero, which would put -1 second on day 0. This gives day -1, so
// the time of day becomes 86399, or 23:59:59.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, because it indexes the table unchecked.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

}  // namespace

Instant Instant::from_system(std::chrono::system_clock::time_point tp) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    // One nanosecond before 1970 becomes second -1 with 999,999,999 nanos, which keeps the
    // fraction non-negative.
    const std::int64_t secs = floor_div(ns, 1'000'000'000);
    return {secs, static_cast<std::uint32_t>(ns - secs * 1'000'000'000)};
}

Instant Instant::now() { return from_system(std::chrono::system_clock::now()); }

std::string to_rfc3339(const Instant& instant) {
    const std::int64_t days = floor_div(instant.seconds, 86400);
    const std::int64_t sod = instant.seconds - days * 86400;
    const Civil c = civil_from_days(days);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, sod / 3600,
                                  sod / 60 % 60, sod % 60);
    const std::uint32_t n = instant.nanos;
    if (n != 0) {
        // The coarsest unit that divides evenly wins: 500,000,000 gives ".500" and 1,500,000 gives
        // ".001500".
        if (n % 1'000'000 == 0) out += fmt::format(".{:03}", n / 1'000'000);
        else if (n % 1'000 == 0) out += fmt::format(".{:06}", n / 1'000);
        else out += fmt::format(".{:09}", n);
    }
    out.push_back('Z');
    return out;
}

std::expected<Instant, std::string> parse_rfc3339(std::string_view s) {
    std::size_t pos = 0;
    auto fail = [](std::string what) { return std::unexpected(std::move(what)); };
    // Reads exactly `count` digits; the position moves only on success.
    auto digits = [&](std::size_t count, unsigned& out) {
        if (pos + count > s.size()) return false;
        out = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = s[pos + i];
            if (c < '0' || c > '9') return false;
            out = out * 10 + static_cast<unsigned>(c - '0');
        }
        pos += count;
        return true;
    };
    auto expect = [&](std::string_view accepted) {
        if (pos >= s.size() || accepted.find(s[pos]) == std::string_view::npos) return false;
        ++pos;
        return true;
    };

    unsigned year, month, day, hour, minute, second;
    if (!digits(4, year) || !expect("-") || !digits(2, month) || !expect("-") || !digits(2, day))
        return fail(fmt::format("invalid RFC 3339 date in {}", base::debug_quoted(s)));
    if (!expect("Tt "))
        return fail(fmt::format("missing time in {}", base::debug_quoted(s)));
    if (!digits(2, hour) || !expect(":") || !digits(2, minute) || !expect(":") || !digits(2, second))
        return fail(fmt::format("invalid RFC 3339 time in {}", base::debug_quoted(s)));
    // The month is tested before days_in_month uses it. A leap second written as 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return fail(fmt::format("date or time out of range in {}", base::debug_quoted(s)));

    std::uint32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t count = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits after the ninth are read past but not added, so the value cannot overflow.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
            ++count;
            ++pos;
        }
        if (count == 0) return fail(fmt::format("empty fraction of a second in {}", base::debug_quoted(s)));
        // Scales short fractions up to nanoseconds: ".5" becomes 500,000,000.
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    }

    std::int64_t offset = 0;
    if (expect("Zz")) {
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const bool negative = s[pos] == '-';
        ++pos;
        unsigned oh, om;
        if (!digits(2, oh) || !expect(":") || !digits(2, om) || oh > 23 || om > 59)
            return fail(fmt::format("invalid offset in {}", base::debug_quoted(s)));
        offset = (static_cast<std::int64_t>(oh) * 60 + om) * 60 * (negative ? -1 : 1);
    } else {
        return fail(fmt::format("missing offset in {}", base::debug_quoted(s)));
    }
    if (pos != s.size()) return fail(fmt::format("trailing characters in {}", base::debug_quoted(s)));

    const std::int64_t days = days_from_civil(year, month, day);
    // The offset is subtracted because local time runs ahead of UTC by it: 10:00+02:00 is 08:00Z.
    // The result may fall on a neighbouring day.
    const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    return Instant{secs, nanos};
}

}  // namespace utils
