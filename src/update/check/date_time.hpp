#pragma once
// RFC 3339 date-times ("2024-05-01T10:00:00Z", "2024-05-01T12:00:00.5+02:00"): a full date, the letter T,
// a full time with optional fraction, and "Z" or a numeric offset. A date alone is not a date-time.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::update {

struct DateTime {
    int year = 0;                  // 0000-9999
    int month = 0;                 // 1-12
    int day = 0;                   // 1-31, valid for the month
    int hour = 0;                  // 0-23
    int minute = 0;                // 0-59
    int second = 0;                // 0-60 (60: a leap second)
    std::uint32_t nanosecond = 0;  // the fraction, to nanoseconds (further digits are dropped)
    int offset_minutes = 0;        // local offset from UTC; "Z" and "-00:00" are 0

    // The instant in UTC, to the second (a leap second counts as the following second); the fraction is
    // `nanosecond`. Whole seconds, because nanoseconds since 1970 cannot reach every year up to 9999.
    std::chrono::sys_seconds to_sys_seconds() const;
    // RFC 3339 text: the fraction only when not zero, "Z" for offset 0.
    std::string to_string() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Strict parse. Failure: ErrorKind::Parse with a message naming what is wrong ("premature end of input",
// "invalid character ... at position N", "month out of range", ...).
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace orvane::update
