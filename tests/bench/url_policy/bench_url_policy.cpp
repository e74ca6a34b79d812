// The navigation predicates on a mix of typical navigation URLs (ns and allocations per call; goal: none
// and at most 50 ns), and parsing every input of urltestdata.json.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_counter.hpp"
#include "config/configuration.hpp"
#include "policy/policy.hpp"
#include "url/url.hpp"
#include "wpt_cases.hpp"

namespace {

using namespace orvane;

const char* const k_navigation_mix[] = {
    "https://app.orvane.example/dashboard?tab=invoices",
    "https://admin.orvane.example/users/42",
    "https://orvane.example/",
    "orvane://localhost/index.html",
    "about:blank",
    "https://checkout.stripe.com/c/pay/cs_test_a1b2c3#fid",
    "https://js.stripe.com/v3/m-outer.html",
    "https://m.stripe.network/inner.html",
    "https://www.example.com/article",
    "https://evilorvane.example/",
    "http://app.orvane.example/",
    "mailto:support@orvane.example",
    "otpauth://totp/Orvane:alice?secret=JBFHX9CSUMMI2IFV",
    "tel:+15551234567",
    "blob:https://app.orvane.example/0f3c1d2e",
    "data:text/plain,hello",
};

std::vector<url::Url> navigation_urls()
{
    std::vector<url::Url> urls;
    // The parse result is dereferenced unchecked, so a text added to the mix has to be one that
    // Url::parse accepts.
    for (const char* text : k_navigation_mix) urls.push_back(*url::Url::parse(text));
    return urls;
}

// Parses the mix before the first reading of the counter, so neither time nor allocations of
// parsing are charged to the predicate. One benchmark iteration covers the whole mix, which is why
// calls grows by urls.size() and the results are divided by calls, not by iterations.
template <class Predicate>
void run_predicate(benchmark::State& state, Predicate predicate)
{
    const auto urls = navigation_urls();
    std::uint64_t calls = 0;
    const std::uint64_t before = bench::allocations();
    for (auto _ : state) {
        for (const auto& u : urls) benchmark::DoNotOptimize(predicate(u));
        calls += urls.size();
    }
    const std::uint64_t allocated = bench::allocations() - before;
    // An inverted rate is seconds per call: 16,000,000 calls in 0.8 s give 0.8 / 16,000,000 =
    // 5e-8, which the library prints as 50n.
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_call"] = static_cast<double>(allocated) / static_cast<double>(calls ? calls : 1);
}

void BM_IsInAppUrl(benchmark::State& state)
{
    // The hosts are fetched once, outside the measured loop, so this case times the predicate
    // alone with a ready host list.
    const auto hosts = config::compiled_configuration()->navigation_hosts();
    run_predicate(state, [&](const url::Url& u) { return policy::is_in_app_url(u, hosts); });
}
BENCHMARK(BM_IsInAppUrl);

void BM_IsInAppUrlCompiledHosts(benchmark::State& state)
{
    benchmark::DoNotOptimize(policy::is_in_app_url(*url::Url::parse("about:blank")));  // first use builds the hosts
    run_predicate(state, [](const url::Url& u) { return policy::is_in_app_url(u); });
}
BENCHMARK(BM_IsInAppUrlCompiledHosts);

void BM_HasExternalScheme(benchmark::State& state)
{
    run_predicate(state, [](const url::Url& u) { return policy::has_external_scheme(u); });
}
BENCHMARK(BM_HasExternalScheme);

void BM_ParseUrlTestData(benchmark::State& state)
{
    auto cases = url::wpt::load_cases(ORVANE_URL_TESTDATA);
    if (!cases) {
        state.SkipWithError(cases.error().message.c_str());
        return;
    }
    // Bases are parsed ahead and stored at the index of their case, so the loop times the input
    // alone. A case without a base and one whose base does not parse both get an empty entry, and
    // their input is then parsed without a base.
    std::vector<std::optional<url::Url>> bases;
    for (const auto& c : *cases) {
        if (!c.base) {
            bases.emplace_back();
            continue;
        }
        auto b = url::Url::parse(*c.base);
        bases.emplace_back(b ? std::optional<url::Url>(*b) : std::nullopt);
    }
    std::uint64_t parses = 0;
    const std::uint64_t before = bench::allocations();
    for (auto _ : state) {
        for (std::size_t i = 0; i < cases->size(); ++i) {
            // Inputs that fail to parse are part of the measurement and of the count as well;
            // DoNotOptimize keeps the compiler from dropping the unused result.
            auto u = url::Url::parse((*cases)[i].input, bases[i] ? &*bases[i] : nullptr);
            benchmark::DoNotOptimize(u);
        }
        parses += cases->size();
    }
    const std::uint64_t allocated = bench::allocations() - before;
    state.counters["inputs"] = static_cast<double>(cases->size());
    state.counters["ns_per_url"] =
        benchmark::Counter(static_cast<double>(parses), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_url"] = static_cast<double>(allocated) / static_cast<double>(parses ? parses : 1);
}
BENCHMARK(BM_ParseUrlTestData)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
