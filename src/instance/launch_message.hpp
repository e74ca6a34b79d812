#pragma once
// The launch message a second launch writes to the instance socket. There is no header and no length: the
// message is the sender's working directory (UTF-8, empty when unknown), two NUL bytes, then the arguments
// joined by single NUL bytes (program path first, nothing after the last); it ends when the sender closes.
// Pure functions, safe on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::instance {

struct LaunchMessage {
    std::string working_directory;
    std::vector<std::string> arguments;

    bool operator==(const LaunchMessage&) const = default;
};

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes to send. A working directory that is not valid UTF-8 is sent as empty.
std::string build_launch_message(std::string_view working_directory, const std::vector<std::string>& arguments);

// What the listener makes of the bytes it read: nothing when they are not valid UTF-8; otherwise split at
// the first NUL pair into directory and argument text (no pair: empty directory, empty argument text), and
// the argument text at every NUL (an empty text gives one empty argument).
std::optional<LaunchMessage> parse_launch_message(std::string_view bytes);

}  // namespace orvane::instance
