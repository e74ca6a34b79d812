#include "shell/web_view_decisions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::shell {
namespace {

// Handlers that record what they were asked: the navigation handler lets app.example in, the download
// handler lets app.example's files be saved except those under /secret.
struct Recorded {
    std::vector<std::string> log;
    WindowHandlers handlers()
    {
        WindowHandlers h;
        h.navigation = [this](const url::Url& target) {
            log.push_back("navigation " + target.href());
            return target.host() == "app.example" ? Verdict::Proceed : Verdict::Cancel;
        };
        h.new_window = [this](const url::Url& requested) { log.push_back("new window " + requested.href()); };
        h.download = [this](const DownloadEvent& event) {
            if (event.kind == DownloadEvent::Kind::Finished) {
                log.push_back("download finished " + event.url.href() + (event.succeeded ? " saved" : " failed"));
                return Verdict::Proceed;
            }
            log.push_back("download " + event.url.href());
            return event.url.host() == "app.example" && !event.url.pathname().starts_with("/secret") ? Verdict::Proceed
                                                                                                     : Verdict::Cancel;
        };
        return h;
    }
};

std::optional<url::Url> parsed(const char* text)
{
    if (text == nullptr) return std::nullopt;
    auto url = url::Url::parse(text);
    if (!url) return std::nullopt;
    return *url;
}

const char* policy_name(NavigationPolicy policy)
{
    switch (policy) {
    case NavigationPolicy::Allow: return "allow";
    case NavigationPolicy::Cancel: return "cancel";
    case NavigationPolicy::Download: return "download";
    }
    return "?";
}

TEST(WebViewDecisions, ANavigationToNoFrameIsANewWindowAndEveryFrameElseAsksTheNavigationHandler)
{
    using F = TargetFrame;
    struct Case {
        const char* what;
        F frame;
        const char* target;  // null: does not parse
        bool becomes_download;
        const char* policy;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"no target frame (_blank), in-app",
         F::None,
         "https://app.example/a",
         false,
         "cancel",
         {"new window https://app.example/a"}},
        {"no target frame, elsewhere",
         F::None,
         "https://other.example/",
         false,
         "cancel",
         {"new window https://other.example/"}},
        {"no target frame, to be saved",
         F::None,
         "https://app.example/f.zip",
         true,
         "cancel",
         {"new window https://app.example/f.zip"}},
        {"no target frame, no URL", F::None, nullptr, false, "cancel", {}},
        {"main frame, in-app", F::Main, "https://app.example/a", false, "allow", {"navigation https://app.example/a"}},
        {"main frame, elsewhere",
         F::Main,
         "https://other.example/",
         false,
         "cancel",
         {"navigation https://other.example/"}},
        {"subframe, in-app",
         F::Sub,
         "https://app.example/frame",
         false,
         "allow",
         {"navigation https://app.example/frame"}},
        {"subframe, elsewhere",
         F::Sub,
         "https://other.example/frame",
         false,
         "cancel",
         {"navigation https://other.example/frame"}},
        {"main frame, to be saved",
         F::Main,
         "https://app.example/f.zip",
         true,
         "download",
         {"navigation https://app.example/f.zip", "download https://app.example/f.zip"}},
        {"main frame, to be saved, refused by the download handler",
         F::Main,
         "https://app.example/secret/f.zip",
         true,
         "cancel",
         {"navigation https://app.example/secret/f.zip", "download https://app.example/secret/f.zip"}},
        {"subframe, to be saved from elsewhere",
         F::Sub,
         "https://other.example/f.zip",
         true,
         "cancel",
         {"navigation https://other.example/f.zip"}},
        {"main frame, no URL", F::Main, nullptr, false, "cancel", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorded recorded;
        const NavigationPolicy policy =
            decide_navigation_action(recorded.handlers(), c.frame, parsed(c.target), c.becomes_download);
        EXPECT_STREQ(policy_name(policy), c.policy);
        EXPECT_EQ(recorded.log, c.log);
    }
}

TEST(WebViewDecisions, AResponseIsShownOrSavedOnlyWhenTheDownloadHandlerLetsIt)
{
    struct Case {
        const char* what;
        bool attachment;
        bool can_show;
        const char* source;
        bool engine_downloads;
        const char* policy;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"a page", false, true, "https://app.example/", true, "allow", {}},
        {"an attachment",
         true,
         true,
         "https://app.example/r.pdf",
         true,
         "download",
         {"download https://app.example/r.pdf"}},
        {"a type the view cannot show",
         false,
         false,
         "https://app.example/r.bin",
         true,
         "download",
         {"download https://app.example/r.bin"}},
        {"an attachment from elsewhere",
         true,
         true,
         "https://other.example/r.pdf",
         true,
         "cancel",
         {"download https://other.example/r.pdf"}},
        {"an attachment without the engine's downloads",
         true,
         true,
         "https://app.example/r.pdf",
         false,
         "cancel",
         {"download https://app.example/r.pdf", "download finished https://app.example/r.pdf failed"}},
        {"refused without the engine's downloads: nothing ends",
         true,
         true,
         "https://other.example/r.pdf",
         false,
         "cancel",
         {"download https://other.example/r.pdf"}},
        {"an attachment with no URL", true, true, nullptr, true, "cancel", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorded recorded;
        const NavigationPolicy policy = decide_navigation_response(recorded.handlers(), c.attachment, c.can_show,
                                                                   parsed(c.source), c.engine_downloads);
        EXPECT_STREQ(policy_name(policy), c.policy);
        EXPECT_EQ(recorded.log, c.log);
    }
}

}  // namespace
}  // namespace orvane::shell
