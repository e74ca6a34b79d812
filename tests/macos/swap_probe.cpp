// Runs the privileged move's swap script on two paths exactly as the installer composes it
// (macos_swap_invocation, its standard output read as the command's `case "$(...)"` reads it) and prints
// that output. Exit status 0 when it is "swapped". Built everywhere, run by the macOS workflow on two
// temporary folders, which then checks that they were exchanged; docs/macos.md says what any other output
// means.
//
//   macos_swap_probe A B

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "update/install/privileged_command.hpp"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s A B\n", argv[0]);
        return 2;
    }
    using orvane::update::shell_quote;
    const std::string command =
        orvane::update::macos_swap_invocation() + " " + shell_quote(argv[1]) + " " + shell_quote(argv[2]);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        std::perror("popen");
        return 1;
    }
    std::string output;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    // As $(...) does: trailing line ends go.
    while (!output.empty() && output.back() == '\n') output.pop_back();
    std::printf("%s\n", output.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && output == "swapped" ? 0 : 1;
}
