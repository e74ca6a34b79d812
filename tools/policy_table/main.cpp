// Checks the navigation predicates against tables of cases. Each non-empty line that does not start with
// '#' is "url<TAB>in_app<TAB>external" with yes/no answers; the URL is parsed as the web view would hand it
// over and both predicates are judged with this build's compiled hosts. Prints every differing row, then
// "N passed, M failed"; exit status 0 only when nothing failed and every file was readable and well-formed.

#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.hpp"
#include "policy/policy.hpp"
#include "url/url.hpp"

namespace {

using namespace orvane;

std::optional<bool> parse_answer(std::string_view text)
{
    if (text == "yes") return true;
    if (text == "no") return false;
    return std::nullopt;
}

std::vector<std::string_view> split_tabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    while (true) {
        std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    return fields;
}

struct Totals {
    int passed = 0;
    int failed = 0;
    bool malformed = false;
};

const char* yes_no(bool b) { return b ? "yes" : "no"; }

void run_file(const std::string& path, const config::NavigationHosts& hosts, Totals& totals)
{
    std::ifstream file(path);
    if (!file) {
        std::cerr << "policy_table: cannot read " << path << "\n";
        totals.malformed = true;
        return;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        auto fields = split_tabs(line);
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // Plain bools once the row is known to be well formed: GCC's -O3 reads optionals in the report
        // below as possibly uninitialised.
        const auto in_app_answer = fields.size() == 3 ? parse_answer(fields[1]) : std::nullopt;
        const auto external_answer = fields.size() == 3 ? parse_answer(fields[2]) : std::nullopt;
        if (!in_app_answer.has_value() || !external_answer.has_value()) {
            std::cerr << where << "expected url<TAB>yes|no<TAB>yes|no\n";
            totals.malformed = true;
            continue;
        }
        const bool in_app = in_app_answer.value();
        const bool external = external_answer.value();
        auto url = url::Url::parse(fields[0]);
        if (!url) {
            std::cout << "FAIL " << where << fields[0] << ": does not parse (" << url.error().message << ")\n";
            ++totals.failed;
            continue;
        }
        bool got_in_app = policy::is_in_app_url(*url, hosts);
        bool got_external = policy::has_external_scheme(*url);
        if (got_in_app == in_app && got_external == external) {
            ++totals.passed;
            continue;
        }
        std::cout << "FAIL " << where << fields[0] << " (parsed " << url->href() << "):";
        if (got_in_app != in_app)
            std::cout << " in_app " << yes_no(got_in_app) << ", expected " << yes_no(in_app) << ";";
        if (got_external != external)
            std::cout << " external " << yes_no(got_external) << ", expected " << yes_no(external) << ";";
        std::cout << "\n";
        ++totals.failed;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    auto configuration = config::compiled_configuration();
    if (!configuration) {
        std::cerr << "policy_table: " << configuration.error().message << "\n";
        return 2;
    }
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
    if (files.empty()) files.emplace_back(ORVANE_DEFAULT_POLICY_CASES);

    Totals totals;
    for (const auto& f : files) run_file(f, configuration->navigation_hosts(), totals);
    std::cout << totals.passed << " passed, " << totals.failed << " failed\n";
    if (totals.malformed) return 2;
    return totals.failed == 0 && totals.passed > 0 ? 0 : 1;
}
