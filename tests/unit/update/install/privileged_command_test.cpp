#include <gtest/gtest.h>

#include <string>

#include "update/install/install.hpp"
#include "update/install/privileged_command.hpp"

namespace orvane::update {
namespace {

TEST(ShellQuote, EveryQuoteIsClosedEscapedAndReopened)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", "''"},
        {"/Applications/Orvane.app", "'/Applications/Orvane.app'"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
        {"a b\"c$(d)`e`\\f\ng", "'a b\"c$(d)`e`\\f\ng'"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_quote(c.in), c.out) << c.in;
}

TEST(AppleScriptLiteral, EscapesBackslashesAndDoubleQuotesOnly)
{
    EXPECT_EQ(applescript_string_literal(""), "\"\"");
    EXPECT_EQ(applescript_string_literal("a'b"), "\"a'b\"");
    EXPECT_EQ(applescript_string_literal("say \"hi\""), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(applescript_string_literal("'\\''"), "\"'\\\\''\"");
}

TEST(SwapScript, IsTheFourLineExchangeScript)
{
    EXPECT_EQ(swap_script(),
              "function run(argv) {\n"
              "  ObjC.import(\"stdio\");\n"
              "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n"
              "}");
}

TEST(PrivilegedCommand, ComposedWordForWord)
{
    EXPECT_EQ(compose_privileged_command("SWAP", "/tmp/st", "/Applications/O'x.app", "/tmp/bk/current_app"),
              "owner=\"$(ls -ldn '/Applications/O'\\''x.app' | "
              "awk 'NR == 1 && $3 ~ /^[0-9]+$/ && $4 ~ /^[0-9]+$/ { print $3 \":\" $4 }')\"; "
              "if [ -n \"$owner\" ] && work=\"$(mktemp -d '/Applications/.orvane-update-XXXXXX')\"; then "
              "cp -RPp '/tmp/st' \"$work/new\" && [ -d \"$work/new\" ] && [ ! -h \"$work/new\" ] && "
              "chown -R \"$owner\" \"$work/new\" && chmod -R u-s,g-s \"$work/new\" || "
              "{ rm -rf \"$work\" '/tmp/st'; exit 1; }; "
              "else rm -rf '/tmp/st'; exit 1; fi; "
              "rm -rf '/tmp/st'; "
              "case \"$(SWAP \"$work/new\" '/Applications/O'\\''x.app' 2>/dev/null)\" in "
              "swapped) rm -rf \"$work\";; "
              "failed) if mv -f '/Applications/O'\\''x.app' '/tmp/bk/current_app'; then "
              "if mv -f \"$work/new\" '/Applications/O'\\''x.app'; then rm -rf '/tmp/bk/current_app' \"$work\"; "
              "else mv -f '/tmp/bk/current_app' '/Applications/O'\\''x.app'; rm -rf \"$work\"; exit 1; fi; "
              "else rm -rf \"$work\"; exit 1; fi;; "
              "*) rm -rf \"$work\"; exit 1;; esac");
}

TEST(PrivilegedCommand, WorkFolderIsBesideTheBundle)
{
    struct Case {
        const char* bundle;
        const char* work;
    };
    const Case cases[] = {
        {"/Applications/Orvane.app", "/Applications/.orvane-update-XXXXXX"},
        {"/Applications/Orvane.app/", "/Applications/.orvane-update-XXXXXX"},
        {"/usr/lib/orvane", "/usr/lib/.orvane-update-XXXXXX"},
        {"/Orvane.app", "/.orvane-update-XXXXXX"},
        {"Orvane.app", "./.orvane-update-XXXXXX"},
    };
    for (const auto& c : cases) EXPECT_EQ(privileged_work_template(c.bundle), c.work) << c.bundle;
}

TEST(PrivilegedCommand, MacOsFormRunsTheScriptThroughOsascriptInsideDoShellScript)
{
    const std::string command = compose_privileged_command(macos_swap_invocation(), "/s", "/A.app", "/b/current_app");
    const std::string osascript =
        "/usr/bin/osascript -l JavaScript -e 'function run(argv) {\n"
        "  ObjC.import(\"stdio\");\n"
        "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n"
        "}'";
    // The swap command is the one word that differs from any other form of the same move.
    std::string with_placeholder = compose_privileged_command("SWAP", "/s", "/A.app", "/b/current_app");
    with_placeholder.replace(with_placeholder.find("$(SWAP "), 7, "$(" + osascript + " ");
    EXPECT_EQ(command, with_placeholder);
    EXPECT_EQ(compose_privileged_applescript("echo \"a\\b\""),
              "do shell script \"echo \\\"a\\\\b\\\"\" with administrator privileges");
    // The literal round-trips: undoing the two escapes gives the command back.
    const std::string script = compose_privileged_applescript(command);
    const std::string prefix = "do shell script \"";
    const std::string suffix = "\" with administrator privileges";
    ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(suffix));
    std::string body = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    std::string unescaped;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\\') ++i;
        unescaped += body[i];
    }
    EXPECT_EQ(unescaped, command);
}

TEST(PreviousVersionName, SuffixGoesBeforeTheExtension)
{
    struct Case {
        const char* bundle;
        const char* name;
    };
    const Case cases[] = {
        {"/Applications/Orvane.app", "Orvane (previous version).app"},
        {"/Applications/Orvane.app/", "Orvane (previous version).app"},
        {"/opt/Orvane", "Orvane (previous version)"},
        {"/opt/my.tool.app", "my.tool (previous version).app"},
        {"relative/Orvane Beta.app", "Orvane Beta (previous version).app"},
    };
    for (const auto& c : cases) EXPECT_EQ(previous_version_name(c.bundle), c.name) << c.bundle;
}

}  // namespace
}  // namespace orvane::update
