/*
 * Converts between seconds counted from 2001-01-01 and UTC date text, splitting a time into whole
 * days and a rest within the day. The days go through two inverse calendar functions that count
 * from 1970-01-01, so kReferenceDay is added when printing and subtracted when parsing. Both
 * functions use years that start in March, which puts the leap day at the very end of a year.
 */
#include "platform/foundation/formats/iso8601_date.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 to 2001-01-01.
constexpr std::int64_t kReferenceDay = 11323;

// Proleptic Gregorian calendar, counted in 400-year eras so negative years work.
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February count as months 10 and 11 of the previous year. For 2001-01-01 this
    // gives y 2000, era 5 and doy 306, and 5 * 146097 + 306 - 719468 = 11323, the value of
    // kReferenceDay.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, std::int64_t& m, std::int64_t& d) {
    z += 719468;
    // Integer division truncates toward zero, so a negative count is shifted first to round down
    // to its era.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

bool digits(std::string_view text, std::size_t at, std::size_t count, std::int64_t& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string iso8601FromReferenceDate(double secondsSinceReferenceDate) {
    // Beyond about ±292 billion years the arithmetic would overflow; no real date is there.
    constexpr double kLimit = 9.0e15;
    double s = std::floor(secondsSinceReferenceDate);
    // NaN and infinities become the reference date. This and the clamp must come before the cast,
    // as converting a double that int64 cannot hold is undefined.
    if (!std::isfinite(s)) s = 0;
    if (s > kLimit) s = kLimit;
    if (s < -kLimit) s = -kLimit;
    const auto total = static_cast<std::int64_t>(s);
    std::int64_t days = total / kSecondsPerDay;
    std::int64_t rest = total % kSecondsPerDay;
    // The remainder takes the sign of the total: -1 second gives day 0 and rest -1, corrected to
    // day -1 and rest 86399, printed as 2000-12-31T23:59:59Z.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    std::int64_t y = 0, m = 0, d = 0;
    civilFromDays(days + kReferenceDay, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buf;
}

std::optional<double> referenceDateFromIso8601(std::string_view text) {
    // Years are normally four digits; libplist prints early ones unpadded ("1-01-01").
    bool negativeYear = false;
    if (!text.empty() && text.front() == '-') {
        negativeYear = true;
        text.remove_prefix(1);
    }
    const std::size_t yearDigits = text.find('-');
    if (yearDigits == std::string_view::npos || yearDigits == 0 || yearDigits > 6) return std::nullopt;
    std::int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const std::size_t b = yearDigits;  // offset of the '-' after the year
    // From the year's end exactly 16 characters must follow, "-MM-DDTHH:MM:SSZ". The length test
    // has to stay ahead of the fixed offsets, which would otherwise index past the end.
    if (!digits(text, 0, yearDigits, y) || text.size() != b + 16 || text[b] != '-' || !digits(text, b + 1, 2, mo) ||
        text[b + 3] != '-' || !digits(text, b + 4, 2, d) || text[b + 6] != 'T' || !digits(text, b + 7, 2, h) ||
        text[b + 9] != ':' || !digits(text, b + 10, 2, mi) || text[b + 12] != ':' || !digits(text, b + 13, 2, s) ||
        text[b + 15] != 'Z')
        return std::nullopt;
    // Second 60 admits a leap second; the sum below carries it into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    if (negativeYear) y = -y;
    const std::int64_t days = daysFromCivil(y, mo, d) - kReferenceDay;
    return static_cast<double>(days * kSecondsPerDay + h * 3600 + mi * 60 + s);
}

}  // namespace platform
