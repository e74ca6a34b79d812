#pragma once
// The shell command of the privileged move, composed as pure text. It first gives the staging directory
// the owner and group of the bundle it replaces, then asks a swap command to exchange the two atomically;
// when that prints "failed" it falls back to two moves with a way back; anything else is a failure. Every
// path is passed as one single-quoted shell word, so no character in a path can change what the command
// does.

#include <string>
#include <string_view>

namespace orvane::update {

// `text` as one single-quoted POSIX shell word: every ' becomes '\'' and the whole is enclosed in '.
std::string shell_quote(std::string_view text);

// `text` as an AppleScript string literal: \ becomes \\, " becomes \", enclosed in ".
std::string applescript_string_literal(std::string_view text);

// The four-line JavaScript for Automation script: run(argv) exchanges argv[0] and argv[1] with
// renamex_np(..., 2) and returns "swapped" on success, "failed" otherwise.
std::string_view swap_script();

// "/usr/bin/osascript -l JavaScript -e " followed by the quoted swap script.
std::string macos_swap_invocation();

// owner="$(ls -ldn {bundle} | awk '<first line: fields 3 and 4, both numbers, as uid:gid>')" &&
//   [ -n "$owner" ] && chown -R "$owner" {staging} || { rm -rf {staging}; exit 1; };
// case "$(<swap_invocation> {staging} {bundle} 2>/dev/null)" in
//   swapped) rm -rf {staging};;
//   failed) mv -f {bundle} {backup} && { mv -f {staging} {bundle} || { mv -f {backup} {bundle}; exit 1; }; }
//           && rm -rf {backup};;
//   *) exit 1;; esac
// on one line, with the three paths quoted by shell_quote. `swap_invocation` is shell text that the
// caller composed from quoted words.
std::string compose_privileged_command(std::string_view swap_invocation, std::string_view staging,
                                       std::string_view bundle, std::string_view backup);

// do shell script "<command as an AppleScript literal>" with administrator privileges
std::string compose_privileged_applescript(std::string_view shell_command);

}  // namespace orvane::update
