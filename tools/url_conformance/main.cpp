// Runs WPT-format URL test files (urltestdata.json; percent-encoding.json for its UTF-8 column) against
// orvane::url::Url and prints every case whose outcome or component differs, then "N passed, M failed". Exit status: non-zero when the pass rate is
// below 98% or when a failing case is not one of the known IDNA differences listed below.

#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.hpp"
#include "wpt_cases.hpp"

namespace {

using nlohmann::json;
using orvane::url::Url;

// Inputs where libidn2 (IDNA2008 validity on top of UTS #46 mapping) and the URL Standard's plain UTS #46
// processing disagree; each is refused by us although the test data expects a URL:
// - U+2603 SNOWMAN is valid in UTS #46 but DISALLOWED in IDNA2008 (symbols), so libidn2 refuses it.
// - "xn--pokxncvks" decodes to circled and squared compatibility characters that IDNA2008 disallows, and
//   "xn--" alone is an empty Punycode label: libidn2 checks every ACE label and refuses both, while the test
//   data keeps such ASCII labels as they are. WebKitGTK 2.50 refuses these eight inputs as well.
const std::set<std::string> k_known_idna_differences = {
    "ftp://%e2%98%83",
    "https://%e2%98%83",
    "http://a.b.c.xn--pokxncvks",
    "http://10.0.0.xn--pokxncvks",
    "http://a.b.c.XN--pokxncvks",
    "http://a.b.c.Xn--pokxncvks",
    "http://10.0.0.XN--pokxncvks",
    "http://10.0.0.xN--pokxncvks",
    "file://xn--/p",
    "https://xn--/",
};

std::string field(const Url& url, const std::string& name)
{
    if (name == "href") return url.href();
    if (name == "protocol") return std::string(url.scheme()) + ":";
    if (name == "username") return std::string(url.username());
    if (name == "password") return std::string(url.password());
    if (name == "hostname") return std::string(url.host().value_or(""));
    if (name == "port") return url.port() ? std::to_string(*url.port()) : "";
    if (name == "host") {
        std::string h(url.host().value_or(""));
        if (url.port()) h += ":" + std::to_string(*url.port());
        return h;
    }
    if (name == "pathname") return std::string(url.pathname());
    if (name == "search") {
        auto q = url.query();
        return q && !q->empty() ? "?" + std::string(*q) : "";
    }
    if (name == "hash") {
        auto f = url.fragment();
        return f && !f->empty() ? "#" + std::string(*f) : "";
    }
    if (name == "origin") return url.origin();
    return {};
}

struct Totals {
    int passed = 0;
    int failed = 0;
    int unexpected = 0;  // failures not in the known IDNA list
};

void report(Totals& totals, const std::string& input, const std::string& what)
{
    bool known = k_known_idna_differences.contains(input);
    std::cout << "FAIL " << json(input).dump(-1, ' ', true, json::error_handler_t::replace) << ": " << what
              << (known ? " [known IDNA difference]" : "") << "\n";
    ++totals.failed;
    if (!known) ++totals.unexpected;
}

bool run_file(const std::string& path, Totals& totals)
{
    auto cases = orvane::url::wpt::load_cases(path);
    if (!cases) {
        std::cerr << "url_conformance: " << cases.error().message << "\n";
        return false;
    }
    static const char* const k_fields[] = {"href", "protocol", "username", "password", "host",  "hostname",
                                           "port", "pathname", "search",   "hash",     "origin"};
    for (const auto& c : *cases) {
        const std::string& input = c.input;
        // percent-encoding.json: the UTF-8 encoding of the input inside a special URL's query.
        if (c.expected.contains("output")) {
            const auto& output = c.expected["output"];
            if (!output.is_object() || !output.contains("utf-8") || !output["utf-8"].is_string()) continue;
            auto url = Url::parse("https://doesnotmatter.invalid/?" + input);
            const std::string expected = output["utf-8"];
            if (!url)
                report(totals, input, "unexpected failure: " + url.error().message);
            else if (url->query() != expected)
                report(totals, input,
                       "query is \"" + std::string(url->query().value_or("")) + "\", expected \"" + expected + "\"");
            else
                ++totals.passed;
            continue;
        }
        std::optional<Url> base;
        if (c.base) {
            auto b = Url::parse(*c.base);
            if (!b) {
                // A base that does not parse makes the whole parse fail, which is what some cases expect.
                if (c.expected.value("failure", false))
                    ++totals.passed;
                else
                    report(totals, input, "base does not parse: " + b.error().message);
                continue;
            }
            base = std::move(*b);
        }
        auto url = Url::parse(input, base ? &*base : nullptr);
        if (c.expected.value("failure", false)) {
            if (url)
                report(totals, input, "expected failure, got " + url->href());
            else
                ++totals.passed;
            continue;
        }
        if (!url) {
            report(totals, input, "unexpected failure: " + url.error().message);
            continue;
        }
        std::string diffs;
        for (const char* name : k_fields) {
            if (!c.expected.contains(name) || !c.expected[name].is_string()) continue;
            const std::string expected = c.expected[name];
            const std::string actual = field(*url, name);
            if (expected != actual)
                diffs += std::string(diffs.empty() ? "" : "; ") + name + " is \"" + actual + "\", expected \"" +
                         expected + "\"";
        }
        if (diffs.empty())
            ++totals.passed;
        else
            report(totals, input, diffs);
    }
    return true;
}

}  // namespace

// --dump-hrefs: one JSON line per case with our serialisation (null on failure), for comparing parsers.
int dump_hrefs(const std::vector<std::string>& files)
{
    for (const auto& path : files) {
        auto cases = orvane::url::wpt::load_cases(path);
        if (!cases) {
            std::cerr << "url_conformance: " << cases.error().message << "\n";
            return 2;
        }
        for (const auto& c : *cases) {
            if (c.expected.contains("output")) continue;
            json line = {{"input", c.input}, {"base", c.base ? json(*c.base) : json(nullptr)}, {"href", nullptr}};
            std::optional<Url> base;
            if (c.base) {
                if (auto b = Url::parse(*c.base)) base = std::move(*b);
            }
            if (!c.base || base) {
                if (auto u = Url::parse(c.input, base ? &*base : nullptr)) line["href"] = u->href();
            }
            std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    bool dump = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--dump-hrefs")
            dump = true;
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) files.emplace_back(ORVANE_DEFAULT_URL_TESTDATA);
    if (dump) return dump_hrefs(files);

    Totals totals;
    bool readable = true;
    for (const auto& f : files) readable = run_file(f, totals) && readable;
    std::cout << totals.passed << " passed, " << totals.failed << " failed\n";
    if (!readable) return 2;
    int total = totals.passed + totals.failed;
    bool rate_ok = total > 0 && totals.passed * 100 >= total * 98;
    return rate_ok && totals.unexpected == 0 ? 0 : 1;
}
