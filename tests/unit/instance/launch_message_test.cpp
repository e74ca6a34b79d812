/*
 * Pins down the byte format that carries a launch's working directory and arguments: the
 * directory, two NULs, then the arguments joined by single NULs. Building and parsing are each
 * compared with literal bytes and then run one after the other, and strict UTF-8 checking is
 * tested by itself. The path of the socket, derived from the application identifier, has its own
 * table.
 */
#include "instance/launch_message.hpp"
#include "instance/guard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::instance {
namespace {

using namespace std::string_literals;

TEST(SocketPath, ReplacesDotsAndDashesOnly)
{
    struct Case {
        std::string identifier;
        std::string path;
    };
    // Each dot or dash becomes one underscore, while case and digits stay. "--.." gives four, and
    // the fifth underscore in the path belongs to the fixed "_si.sock" ending.
    const Case cases[] = {
        {"a.b-c", "/tmp/a_b_c_si.sock"},
        {"example.orvane.desktop", "/tmp/example_orvane_desktop_si.sock"},
        {"--..", "/tmp/_____si.sock"},
        {"Mixed_Case.9", "/tmp/Mixed_Case_9_si.sock"},
    };
    for (const auto& c : cases) EXPECT_EQ(socket_path_for(c.identifier), c.path) << c.identifier;
}

TEST(Utf8, AcceptsStrictUtf8AndRejectsEverythingElse)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The cases sit on the limits of the second byte: after E0 it starts at A0, after ED it ends
    // at 9F, after F0 it starts at 90, and after F4 it ends at 8F. The s suffix keeps the NULs of
    // a literal, which would otherwise end at the first one.
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\0\0nul\0"s, true},
        {"caf\xC3\xA9", true},            // U+00E9
        {"\xE2\x82\xAC", true},           // U+20AC
        {"\xF0\x9F\x98\x80", true},       // U+1F600
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF, the last code point
        {"\xEF\xBF\xBF", true},           // U+FFFF is a noncharacter but valid UTF-8
        {"\xFF", false},                  // never a UTF-8 byte
        {"\x80", false},                  // lone continuation byte
        {"\xC3", false},                  // truncated two-byte sequence
        {"\xE2\x82", false},              // truncated three-byte sequence
        {"\xC3\x28", false},              // lead followed by a non-continuation
        {"\xC0\xAF", false},              // overlong '/'
        {"\xE0\x80\xAF", false},          // overlong '/' in three bytes
        {"\xF0\x80\x80\xAF", false},      // overlong '/' in four bytes
        {"\xED\xA0\x80", false},          // U+D800, a surrogate
        {"\xED\xBF\xBF", false},          // U+DFFF, a surrogate
        {"\xF4\x90\x80\x80", false},      // U+110000, beyond Unicode
        {"\xF8\x88\x80\x80\x80", false},  // five-byte form
        {"ok\xC3\xA9then\xFE", false},    // bad byte after good ones
    };
    // PrintToString escapes the bytes, so a failure message stays readable even for broken input.
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(LaunchMessage, BuildsDirectoryPairAndNulJoinedArguments)
{
    struct Case {
        std::string directory;
        std::vector<std::string> arguments;
        std::string bytes;
    };
    // An empty argument leaves two NULs in a row, just like the separator. That is unambiguous
    // because the parser splits at the first pair only. With no arguments the message ends right
    // after the pair.
    const Case cases[] = {
        {"/home/u", {"/usr/bin/orvane"}, "/home/u\0\0/usr/bin/orvane"s},
        {"/home/u", {"/usr/bin/orvane", "a b", "", "\xC3\xA9"}, "/home/u\0\0/usr/bin/orvane\0a b\0\0\xC3\xA9"s},
        {"", {"prog"}, "\0\0prog"s},
        {"/bad\xFF", {"prog"}, "\0\0prog"s},  // a directory that is not UTF-8 is sent as empty
        {"/d", {}, "/d\0\0"s},
    };
    for (const auto& c : cases) EXPECT_EQ(build_launch_message(c.directory, c.arguments), c.bytes) << c.directory;
}

TEST(LaunchMessage, ParsesWellFormedAndMalformedMessages)
{
    struct Case {
        const char* what;
        std::string bytes;
        // nullopt means that the message is refused, which in this table happens only for bytes
        // that are not UTF-8.
        std::optional<LaunchMessage> expected;
    };
    // The part after the pair gives one argument more than it has NULs, so an empty part still
    // gives one empty argument. "\0\0\0" is the pair plus one NUL, hence two empty arguments. A
    // message without a pair is not refused: its text is dropped, and it reads as an empty
    // directory with one empty argument.
    const Case cases[] = {
        {"ordinary launch", "/home/u\0\0/usr/bin/orvane\0--x"s, LaunchMessage{"/home/u", {"/usr/bin/orvane", "--x"}}},
        {"empty argument kept in place", "/d\0\0p\0\0q"s, LaunchMessage{"/d", {"p", "", "q"}}},
        {"trailing NUL gives a last empty argument", "/d\0\0p\0"s, LaunchMessage{"/d", {"p", ""}}},
        {"empty message", ""s, LaunchMessage{"", {""}}},
        {"no NUL at all", "just text"s, LaunchMessage{"", {""}}},
        {"single NULs but no pair", "a\0b\0c"s, LaunchMessage{"", {""}}},
        {"pair only", "\0\0"s, LaunchMessage{"", {""}}},
        {"directory without arguments", "/d\0\0"s, LaunchMessage{"/d", {""}}},
        {"three NULs: the pair is the first two", "\0\0\0"s, LaunchMessage{"", {"", ""}}},
        {"the first pair splits, later pairs stay in the arguments", "a\0\0b\0\0c"s,
         LaunchMessage{"a", {"b", "", "c"}}},
        {"UTF-8 on both sides", "/h\xC3\xA9\0\0\xE2\x82\xAC x"s, LaunchMessage{"/h\xC3\xA9", {"\xE2\x82\xAC x"}}},
        {"invalid UTF-8 in the directory", "/d\xFF\0\0p"s, std::nullopt},
        {"invalid UTF-8 in an argument", "/d\0\0p\0\xC0\xAF"s, std::nullopt},
        {"truncated sequence at the end", "/d\0\0p\xE2\x82"s, std::nullopt},
        {"surrogate", "/d\0\0\xED\xA0\x80"s, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_launch_message(c.bytes), c.expected) << c.what;
}

TEST(LaunchMessage, RoundTripsArgumentsWithoutNuls)
{
    // An empty list is left out because it does not survive the trip: it builds the same bytes as
    // {""} and is parsed as one empty argument. An argument with a NUL inside would come back as
    // two.
    const std::vector<std::vector<std::string>> argument_lists = {
        {"/usr/bin/orvane"},
        {"/usr/bin/orvane", ""},
        {"/opt/O rvane/orvane", "with space", "", "", "\xE6\x97\xA5\xE6\x9C\xAC", "--flag=1"},
        {""},
    };
    for (const auto& arguments : argument_lists) {
        const auto parsed = parse_launch_message(build_launch_message("/w d", arguments));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->working_directory, "/w d");
        EXPECT_EQ(parsed->arguments, arguments);
    }
}

}  // namespace
}  // namespace orvane::instance
