// RFC 3339 date-times as the manifest's "pub_date" carries them.

#include <gtest/gtest.h>

#include "update/check/date_time.hpp"

namespace orvane::update {
namespace {

struct ValidCase {
    const char* text;
    DateTime expected;
    const char* written_back;
};

TEST(DateTime, ParsesValidDateTimes)
{
    const ValidCase cases[] = {
        {"2024-05-01T10:00:00Z", {2024, 5, 1, 10, 0, 0, 0, 0}, "2024-05-01T10:00:00Z"},
        {"2024-05-01t10:00:00z", {2024, 5, 1, 10, 0, 0, 0, 0}, "2024-05-01T10:00:00Z"},
        {"2024-05-01T12:30:15.123+02:00", {2024, 5, 1, 12, 30, 15, 123000000, 120}, "2024-05-01T12:30:15.123+02:00"},
        {"2024-05-01T10:00:00.1234567891-05:30",
         {2024, 5, 1, 10, 0, 0, 123456789, -330},
         "2024-05-01T10:00:00.123456789-05:30"},
        {"2024-05-01T10:00:00-00:00", {2024, 5, 1, 10, 0, 0, 0, 0}, "2024-05-01T10:00:00Z"},
        {"2024-02-29T23:59:59Z", {2024, 2, 29, 23, 59, 59, 0, 0}, "2024-02-29T23:59:59Z"},
        {"2000-02-29T00:00:00Z", {2000, 2, 29, 0, 0, 0, 0, 0}, "2000-02-29T00:00:00Z"},
        {"1990-12-31T23:59:60Z", {1990, 12, 31, 23, 59, 60, 0, 0}, "1990-12-31T23:59:60Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto dt = parse_rfc3339(c.text);
        ASSERT_TRUE(dt.has_value()) << dt.error().message;
        EXPECT_EQ(*dt, c.expected);
        EXPECT_EQ(dt->to_string(), c.written_back);
    }
}

TEST(DateTime, OffsetsNameTheSameInstant)
{
    auto utc = parse_rfc3339("2024-05-01T10:00:00Z");
    auto east = parse_rfc3339("2024-05-01T12:00:00+02:00");
    auto west = parse_rfc3339("2024-04-30T23:30:00-10:30");
    ASSERT_TRUE(utc && east && west);
    EXPECT_EQ(utc->to_sys_seconds(), east->to_sys_seconds());
    EXPECT_EQ(utc->to_sys_seconds(), west->to_sys_seconds());
    auto epoch = parse_rfc3339("1970-01-01T00:01:00+00:01");
    ASSERT_TRUE(epoch);
    EXPECT_EQ(epoch->to_sys_seconds().time_since_epoch(), std::chrono::seconds(0));
    // The whole range of four-digit years is representable.
    auto last = parse_rfc3339("9999-12-31T23:59:59.999999999Z");
    auto first = parse_rfc3339("0000-01-01T00:00:00-23:59");
    ASSERT_TRUE(last && first);
    EXPECT_EQ(last->to_sys_seconds().time_since_epoch(), std::chrono::seconds(253402300799));
    EXPECT_EQ(first->to_sys_seconds().time_since_epoch(), std::chrono::seconds(-62167219200 + 23 * 3600 + 59 * 60));
}

struct InvalidCase {
    const char* text;
    const char* message;
};

TEST(DateTime, RejectsInvalidTextWithAMessageSayingWhy)
{
    const InvalidCase cases[] = {
        {"2024-05-01", "premature end of input: a date without a time"},
        {"", "empty input, expected an RFC 3339 date and time"},
        {"2024-05-01T10:00:00", "premature end of input"},
        {"2024-05-01T10:00", "premature end of input"},
        {"2024-05-01 10:00:00Z", "invalid character ` ` at position 10, expected `T` between the date and the time"},
        {"2024-5-01T10:00:00Z", "invalid character `-` at position 6, expected a digit of the month"},
        {"24-05-01T10:00:00Z", "invalid character `-` at position 2, expected a digit of the year"},
        {"2024/05-01T10:00:00Z", "invalid character `/` at position 4, expected `-` after the year"},
        {"2024-05-01T10-00:00Z", "invalid character `-` at position 13, expected `:` after the hour"},
        {"2024-05-01T10:00:00.Z", "invalid character `Z` at position 20, expected a digit of the fraction"},
        {"2024-05-01T10:00:00+2:00", "invalid character `:` at position 21, expected a digit of the offset hour"},
        {"2024-05-01T10:00:00+0200", "invalid character `0` at position 22, expected `:` in the offset"},
        {"2024-05-01T10:00:00Z ", "invalid character ` ` at position 20, expected the end of input"},
        {"2024-05-01T10:00:00\x01", "invalid character byte 0x01 at position 19, expected `Z` or a UTC offset"},
        {"2024-13-01T10:00:00Z", "month out of range"},
        {"2024-00-01T10:00:00Z", "month out of range"},
        {"2023-02-29T10:00:00Z", "day of the month out of range"},
        {"2024-04-31T10:00:00Z", "day of the month out of range"},
        {"2024-05-00T10:00:00Z", "day of the month out of range"},
        {"2024-05-01T24:00:00Z", "hour out of range"},
        {"2024-05-01T10:60:00Z", "minute out of range"},
        {"2024-05-01T10:00:61Z", "second out of range"},
        {"2024-05-01T10:00:00+24:00", "offset hour out of range"},
        {"2024-05-01T10:00:00+02:60", "offset minute out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto dt = parse_rfc3339(c.text);
        ASSERT_FALSE(dt.has_value()) << "parsed as " << dt->to_string();
        EXPECT_EQ(dt.error().kind, ErrorKind::Parse);
        EXPECT_EQ(dt.error().message, c.message);
    }
}

}  // namespace
}  // namespace orvane::update
