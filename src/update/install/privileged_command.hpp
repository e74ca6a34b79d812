#pragma once
// The shell command of the privileged move, composed as pure text. It copies the staging directory into
// a folder of its own beside the bundle, gives the copy the owner and group of the bundle it replaces,
// then asks a swap command to exchange the copy and the bundle atomically; when that prints "failed" it
// falls back to two moves with a way back; anything else is a failure. Every path is passed as one
// single-quoted shell word, so no character in a path can change what the command does.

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

// The folder the privileged command makes for its copy: beside the bundle, on its volume, named
// ".orvane-update-" and six characters mktemp chooses ("XXXXXX" here).
std::string privileged_work_template(std::string_view bundle);

// owner="$(ls -ldn {bundle} | awk '<first line: fields 3 and 4, both numbers, as uid:gid>')";
// if [ -n "$owner" ] && work="$(mktemp -d {work template})"; then
//   cp -RPp {staging} "$work/new" && [ -d "$work/new" ] && [ ! -h "$work/new" ] &&
//   chown -R "$owner" "$work/new" && chmod -R u-s,g-s "$work/new" || { rm -rf "$work" {staging}; exit 1; };
// else rm -rf {staging}; exit 1; fi; rm -rf {staging};
// case "$(<swap_invocation> "$work/new" {bundle} 2>/dev/null)" in
//   swapped) rm -rf "$work";;
//   failed) if mv -f {bundle} {backup}; then
//             if mv -f "$work/new" {bundle}; then rm -rf {backup} "$work";
//             else mv -f {backup} {bundle}; rm -rf "$work"; exit 1; fi;
//           else rm -rf "$work"; exit 1; fi;;
//   *) rm -rf "$work"; exit 1;; esac
// on one line, with the paths quoted by shell_quote. `swap_invocation` is shell text that the caller
// composed from quoted words.
std::string compose_privileged_command(std::string_view swap_invocation, std::string_view staging,
                                       std::string_view bundle, std::string_view backup);

// do shell script "<command as an AppleScript literal>" with administrator privileges
std::string compose_privileged_applescript(std::string_view shell_command);

}  // namespace orvane::update
