// Parses every input of a WPT URL test file (with its base text, parsed each time as `new URL(input, base)`
// does) for a number of rounds and prints one line: "<inputs> <rounds> <nanoseconds>". With "valid-only",
// the cases marked "failure" are left out. Used by node_compare.sh to set this parser's time against Node's
// built-in URL in the same run.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

#include "url/url.hpp"
#include "wpt_cases.hpp"

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "valid-only")) {
        std::cerr << "usage: url_parse_timer <urltestdata.json> <rounds> [valid-only]\n";
        return 2;
    }
    auto cases = orvane::url::wpt::load_cases(argv[1]);
    if (!cases) {
        std::cerr << "url_parse_timer: " << cases.error().message << "\n";
        return 2;
    }
    if (argc == 4) std::erase_if(*cases, [](const auto& c) { return c.expected.value("failure", false); });
    const long rounds = std::strtol(argv[2], nullptr, 10);
    if (rounds <= 0) {
        std::cerr << "url_parse_timer: rounds must be a positive number\n";
        return 2;
    }
    std::size_t parsed = 0;
    auto round = [&] {
        for (const auto& c : *cases) {
            using orvane::url::Url;
            std::optional<Url> base;
            if (c.base) {
                auto b = Url::parse(*c.base);
                if (!b) continue;
                base = std::move(*b);
            }
            auto u = Url::parse(c.input, base ? &*base : nullptr);
            parsed += u.has_value();
        }
    };
    for (int i = 0; i < 20; ++i) round();  // warm-up, as Node's JIT gets
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i) round();
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    std::cout << cases->size() << " " << rounds << " " << ns << "\n";
    return parsed > 0 ? 0 : 1;
}
