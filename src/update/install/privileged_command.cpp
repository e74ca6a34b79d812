#include "update/install/privileged_command.hpp"

namespace orvane::update {

std::string shell_quote(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string applescript_string_literal(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string_view swap_script()
{
    return "function run(argv) {\n"
           "  ObjC.import(\"stdio\");\n"
           "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n"
           "}";
}

std::string macos_swap_invocation() { return "/usr/bin/osascript -l JavaScript -e " + shell_quote(swap_script()); }

std::string compose_privileged_command(std::string_view swap_invocation, std::string_view staging,
                                       std::string_view bundle, std::string_view backup)
{
    const std::string s = shell_quote(staging);
    const std::string p = shell_quote(bundle);
    const std::string b = shell_quote(backup);
    std::string out;
    // The staging folder is the approving user's: moved in as it is, the bundle would stay theirs to change
    // in a folder whose programs other users and administrators start. It takes the owner and group of the
    // bundle it replaces, read here, with the rights the command runs with, from the first line of `ls -ldn`
    // (fields 3 and 4, which no file name can reach). When either cannot be done the staging folder goes and
    // nothing is moved. `chown -R` walks the tree without following its links.
    out += "owner=\"$(ls -ldn " + p +
           " | awk 'NR == 1 && $3 ~ /^[0-9]+$/ && $4 ~ /^[0-9]+$/ { print $3 \":\" $4 }')\" && ";
    out += "[ -n \"$owner\" ] && chown -R \"$owner\" " + s + " || { rm -rf " + s + "; exit 1; }; ";
    out += "case \"$(" + std::string(swap_invocation) + " " + s + " " + p + " 2>/dev/null)\" in ";
    out += "swapped) rm -rf " + s + ";; ";
    out += "failed) mv -f " + p + " " + b + " && { mv -f " + s + " " + p + " || { mv -f " + b + " " + p +
           "; exit 1; }; } && rm -rf " + b + ";; ";
    out += "*) exit 1;; esac";
    return out;
}

std::string compose_privileged_applescript(std::string_view shell_command)
{
    return "do shell script " + applescript_string_literal(shell_command) + " with administrator privileges";
}

}  // namespace orvane::update
