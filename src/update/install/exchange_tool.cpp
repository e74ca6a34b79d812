// orvane-exchange A B: exchanges two paths atomically and prints "swapped", or "failed" when that is not
// possible. The privileged move runs it as root on Linux, where no system command offers the exchange;
// the shell command that runs it falls back to two moves on "failed".

#include <cstdio>

#include "update/install/exchange.hpp"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: orvane-exchange PATH PATH\n", stderr);
        std::puts("failed");
        return 2;
    }
    bool swapped = orvane::update::exchange_paths(argv[1], argv[2]).has_value();
    std::puts(swapped ? "swapped" : "failed");
    return swapped ? 0 : 1;
}
