/*
 * Parses RFC 3339 text into a DateTime and turns that back into a time point or text.
 * parse_rfc3339 drives a Reader from left to right, one field at a time, and the first step that
 * fails ends the parse with its error. The date and time fields are checked for range only once
 * the whole text has been consumed, so a syntax error further on is reported before an impossible
 * month. Both DateTime methods do no checking and count on fields in the ranges the parser
 * enforces.
 */
#include "update/check/date_time.hpp"

#include <cstdio>

#include "base/try.hpp"

namespace orvane::update {
namespace {

// A cursor over text it does not own, so the text must outlive it. The position moves only past
// accepted characters, which leaves it on the offending one when a step fails: "2024-1x" reports
// `x` at position 6.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    std::size_t pos() const { return m_pos; }
    bool at_end() const { return m_pos >= m_text.size(); }
    // Must not be called at the end of the text; callers test at_end() first.
    char peek() const { return m_text[m_pos]; }

    // Exactly `count` decimal digits.
    Result<int> digits(int count, const char* what)
    {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (at_end()) return premature_end();
            char c = m_text[m_pos];
            if (c < '0' || c > '9') return invalid(what);
            value = value * 10 + (c - '0');
            ++m_pos;
        }
        return value;
    }

    // One of `allowed`.
    Result<char> one_of(std::string_view allowed, const char* what)
    {
        if (at_end()) return premature_end();
        char c = m_text[m_pos];
        if (allowed.find(c) == std::string_view::npos) return invalid(what);
        ++m_pos;
        return c;
    }

    std::unexpected<Error> premature_end() const { return fail(ErrorKind::Parse, "premature end of input"); }

    // Reads the current character for the message, so it too needs a position before the end.
    // Bytes outside printable ASCII are shown in hex to keep the message readable.
    std::unexpected<Error> invalid(const char* expected) const
    {
        unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
        char shown[16];
        if (c >= 0x20 && c < 0x7f)
            std::snprintf(shown, sizeof shown, "`%c`", c);
        else
            std::snprintf(shown, sizeof shown, "byte 0x%02X", c);
        return fail(ErrorKind::Parse, std::string("invalid character ") + shown + " at position " +
                                          std::to_string(m_pos) + ", expected " + expected);
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month)
{
    static constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must already be known to be 1 to 12, since it indexes the table. February has 29
    // days in 2000 and 2024, but 28 in 1900.
    return month == 2 && is_leap(year) ? 29 : k_days[month - 1];
}

std::unexpected<Error> out_of_range(const char* what)
{
    return fail(ErrorKind::Parse, std::string(what) + " out of range");
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text)
{
    if (text.empty()) return fail(ErrorKind::Parse, "empty input, expected an RFC 3339 date and time");
    Reader r(text);
    DateTime dt;
    dt.year = ORVANE_TRY(r.digits(4, "a digit of the year"));
    ORVANE_TRY(r.one_of("-", "`-` after the year"));
    dt.month = ORVANE_TRY(r.digits(2, "a digit of the month"));
    ORVANE_TRY(r.one_of("-", "`-` after the month"));
    dt.day = ORVANE_TRY(r.digits(2, "a digit of the day"));
    if (r.at_end()) return fail(ErrorKind::Parse, "premature end of input: a date without a time");
    ORVANE_TRY(r.one_of("Tt", "`T` between the date and the time"));
    dt.hour = ORVANE_TRY(r.digits(2, "a digit of the hour"));
    ORVANE_TRY(r.one_of(":", "`:` after the hour"));
    dt.minute = ORVANE_TRY(r.digits(2, "a digit of the minute"));
    ORVANE_TRY(r.one_of(":", "`:` after the minute"));
    dt.second = ORVANE_TRY(r.digits(2, "a digit of the second"));
    if (!r.at_end() && r.peek() == '.') {
        ORVANE_TRY(r.one_of(".", "`.`"));
        int count = 0;
        std::uint32_t ns = 0;
        while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
            const int d = ORVANE_TRY(r.digits(1, "a digit of the fraction"));
            // Digits after the ninth are still consumed but dropped, so the fraction is cut off,
            // not rounded, and nine digits always fit in 32 bits.
            if (count < 9) ns = ns * 10 + static_cast<std::uint32_t>(d);
            ++count;
        }
        if (count == 0) {
            if (r.at_end()) return r.premature_end();
            return r.invalid("a digit of the fraction");
        }
        // Scales a short fraction up to nanoseconds: ".5" arrives as 5 with count 1 and is
        // multiplied by 10 eight times, giving 500000000.
        for (int i = count; i < 9; ++i) ns *= 10;
        dt.nanosecond = ns;
    }
    // The zone is mandatory: text that ends after the seconds fails here as premature end of
    // input.
    const char zone = ORVANE_TRY(r.one_of("Zz+-", "`Z` or a UTC offset"));
    if (zone == '+' || zone == '-') {
        const int oh = ORVANE_TRY(r.digits(2, "a digit of the offset hour"));
        ORVANE_TRY(r.one_of(":", "`:` in the offset"));
        const int om = ORVANE_TRY(r.digits(2, "a digit of the offset minute"));
        if (oh > 23) return out_of_range("offset hour");
        if (om > 59) return out_of_range("offset minute");
        // The sign covers hours and minutes together, so "-05:30" becomes -330.
        dt.offset_minutes = (zone == '-' ? -1 : 1) * (oh * 60 + om);
    }
    if (!r.at_end()) return r.invalid("the end of input");

    // The month has to be checked before the day, because days_in_month uses it as an index. Lower
    // bounds are needed only for month and day, as the digits read can never form a negative
    // number.
    if (dt.month < 1 || dt.month > 12) return out_of_range("month");
    if (dt.day < 1 || dt.day > days_in_month(dt.year, dt.month)) return out_of_range("day of the month");
    if (dt.hour > 23) return out_of_range("hour");
    if (dt.minute > 59) return out_of_range("minute");
    // 60 is allowed for a leap second.
    if (dt.second > 60) return out_of_range("second");
    return dt;
}

std::chrono::sys_seconds DateTime::to_sys_seconds() const
{
    using namespace std::chrono;
    sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                   std::chrono::day{static_cast<unsigned>(day)}};
    // The fields are local time, so the offset is subtracted to reach UTC: 10:00 at +02:00 gives
    // 08:00. A second of 60 carries over into the next minute, and the nanoseconds are left out.
    return date + hours{hour} + minutes{minute} + seconds{second} - minutes{offset_minutes};
}

std::string DateTime::to_string() const
{
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    std::string out(buf, static_cast<std::size_t>(n));
    // Trailing zeros are trimmed, so 500000000 is written as ".5". Because the value is not zero,
    // the trimming stops at a digit before it can reach the point.
    if (nanosecond != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%09u", nanosecond);
        std::string f(frac);
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    if (offset_minutes == 0) {
        out += 'Z';
    } else {
        // The sign is taken off before dividing, as / and % would otherwise both give negative
        // parts: -330 becomes 330 and prints as "-05:30".
        int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
        out += buf;
    }
    return out;
}

}  // namespace orvane::update
