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

std::string privileged_work_template(std::string_view bundle)
{
    std::string parent(bundle);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const std::size_t slash = parent.rfind('/');
    if (slash == std::string::npos)
        parent = ".";
    else
        parent.resize(slash == 0 ? 1 : slash);
    return parent + (parent.ends_with('/') ? "" : "/") + ".orvane-update-XXXXXX";
}

std::string compose_privileged_command(std::string_view swap_invocation, std::string_view staging,
                                       std::string_view bundle, std::string_view backup)
{
    const std::string s = shell_quote(staging);
    const std::string p = shell_quote(bundle);
    const std::string b = shell_quote(backup);
    const std::string w = shell_quote(privileged_work_template(bundle));
    std::string out;
    // The staging folder is the approving user's, in a folder the user may write: moved in as it is, the
    // bundle would stay theirs to change, and anything running as the user could swap another tree in under
    // its name right up to the exchange. So the command works on a copy of its own, in a folder it makes
    // beside the bundle (the same volume, writable only with the rights the command runs with): the copy's
    // files are new, so no hard link the user made reaches anybody else's file; it takes the owner and group
    // of the bundle it replaces, read here from the first line of `ls -ldn` (fields 3 and 4, which no file
    // name can reach); and it keeps no set-user-ID or set-group-ID bit, which the archive never carries and
    // a change of owner to root would arm. Neither copying nor the walks of chown and chmod follow a link,
    // and the copy must be a folder (a staging path swapped for a link would copy as the link).
    // When any of it cannot be done nothing is moved; on every way out the command's own folder goes, and
    // so does the staging folder.
    out +=
        "owner=\"$(ls -ldn " + p + " | awk 'NR == 1 && $3 ~ /^[0-9]+$/ && $4 ~ /^[0-9]+$/ { print $3 \":\" $4 }')\"; ";
    out += "if [ -n \"$owner\" ] && work=\"$(mktemp -d " + w + ")\"; then ";
    out += "cp -RPp " + s + " \"$work/new\" && [ -d \"$work/new\" ] && [ ! -h \"$work/new\" ] && ";
    out += "chown -R \"$owner\" \"$work/new\" && chmod -R u-s,g-s \"$work/new\" || ";
    out += "{ rm -rf \"$work\" " + s + "; exit 1; }; ";
    out += "else rm -rf " + s + "; exit 1; fi; ";
    out += "rm -rf " + s + "; ";
    out += "case \"$(" + std::string(swap_invocation) + " \"$work/new\" " + p + " 2>/dev/null)\" in ";
    out += "swapped) rm -rf \"$work\";; ";
    out += "failed) if mv -f " + p + " " + b + "; then if mv -f \"$work/new\" " + p + "; then rm -rf " + b +
           " \"$work\"; else mv -f " + b + " " + p +
           "; rm -rf \"$work\"; exit 1; fi; else rm -rf \"$work\"; exit 1; fi;; ";
    out += "*) rm -rf \"$work\"; exit 1;; esac";
    return out;
}

std::string compose_privileged_applescript(std::string_view shell_command)
{
    return "do shell script " + applescript_string_literal(shell_command) + " with administrator privileges";
}

}  // namespace orvane::update
