/*
 * Tests how the main window is put together, with fakes in place of the shell. The handler tests
 * call the functions stored in WindowOptions directly and then read what the fake opener recorded.
 * The page load tests call on_page_load() with HOME pointing at a temporary folder, then look at
 * the window's recorded calls and at a marker file below that folder.
 */
#include "app/main_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_shell.hpp"
#include "temp_home.hpp"

namespace orvane::app {
namespace {

using testing::FakeApplication;
using testing::FakeWindow;

const config::Configuration& configuration()
{
    // A function-local static, so the reference handed out stays valid for the whole run, whatever
    // the tested code keeps of it.
    static const config::Configuration c = *config::compiled_configuration();
    return c;
}

url::Url parse(std::string_view text)
{
    auto url = url::Url::parse(text);
    EXPECT_TRUE(url) << text;
    return *url;
}

TEST(MainWindow, UserAgentIsTheBaseThenTheProductTokenAndVersion)
{
    // The 117 characters end with "Safari/605.1.15"; the product token follows after one space.
    // The full literal below pins the text itself, since the last check takes the base from the
    // constant.
    EXPECT_EQ(k_base_user_agent.size(), 117u);
    EXPECT_EQ(compose_user_agent("0.1.5"),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
              "Version/18.0 Safari/605.1.15 OrvaneDesktop/0.1.5");
    EXPECT_EQ(compose_user_agent("2.0.0-beta.1"), std::string(k_base_user_agent) + " OrvaneDesktop/2.0.0-beta.1");
}

TEST(MainWindow, BuiltOnceWithItsOptions)
{
    auto app = std::make_shared<FakeApplication>();
    ASSERT_TRUE(build_main_window(*app, configuration()));
    ASSERT_EQ(app->created.size(), 1u);
    const shell::WindowOptions& o = app->created[0];
    EXPECT_EQ(o.label, "main");
    EXPECT_EQ(o.initial_page, "index.html");
    EXPECT_EQ(o.title, "Orvane");
    EXPECT_EQ(o.inner_size.width, 1320);
    EXPECT_EQ(o.inner_size.height, 860);
    EXPECT_EQ(o.min_inner_size.width, 960);
    EXPECT_EQ(o.min_inner_size.height, 620);
    EXPECT_EQ(o.placement, shell::Placement::Centered);
    // The version is that of the compiled configuration, so a new version there needs a change
    // here too.
    EXPECT_EQ(o.user_agent, compose_user_agent("0.1.5"));
    // Checks merely that the handlers are set; what they answer is tested by MainWindowHandlers.
    EXPECT_TRUE(o.handlers.navigation && o.handlers.new_window && o.handlers.download && o.handlers.page_load);

    // A second window with the same label is the shell's error, passed on.
    EXPECT_FALSE(build_main_window(*app, configuration()));
}

// Takes the handlers from the options without creating a window, so `created` stays empty unless a
// handler adds to it. m_app must be declared before m_options, whose initializer uses it.
class MainWindowHandlers : public ::testing::Test {
protected:
    std::shared_ptr<FakeApplication> m_app = std::make_shared<FakeApplication>();
    shell::WindowOptions m_options = main_window_options(configuration(), m_app);
};

TEST_F(MainWindowHandlers, NavigationStaysInAppAndHandsExternalSchemesToTheOpener)
{
    struct Case {
        std::string_view url;
        shell::Verdict verdict;
        std::string_view opened;  // empty: nothing handed to the opener
    };
    // The scheme counts as well as the host: http on the app's own host is external. The opener
    // receives the parsed URL, so "a b" arrives as "a%20b". In the last row the text before "@" is
    // a user name and the host is evil.net. tel: and file: are cancelled and handed to nobody.
    const Case cases[] = {
        {"orvane://localhost/index.html", shell::Verdict::Proceed, ""},
        {"https://app.orvane.example/", shell::Verdict::Proceed, ""},
        {"https://admin.orvane.example/settings", shell::Verdict::Proceed, ""},
        {"https://checkout.stripe.com/pay", shell::Verdict::Proceed, ""},
        {"https://example.com/a b", shell::Verdict::Cancel, "https://example.com/a%20b"},
        {"http://app.orvane.example/", shell::Verdict::Cancel, "http://app.orvane.example/"},
        {"mailto:someone@example.com", shell::Verdict::Cancel, "mailto:someone@example.com"},
        {"otpauth://totp/x?secret=A", shell::Verdict::Cancel, "otpauth://totp/x?secret=A"},
        {"tel:+421900000000", shell::Verdict::Cancel, ""},
        {"file:///etc/passwd", shell::Verdict::Cancel, ""},
        {"https://app.orvane.example@evil.net/", shell::Verdict::Cancel, "https://app.orvane.example@evil.net/"},
    };
    for (const Case& c : cases) {
        // The opener's record outlives a row, so it is emptied to compare that row's calls alone.
        m_app->opener.opened.clear();
        EXPECT_EQ(m_options.handlers.navigation(parse(c.url)), c.verdict) << c.url;
        std::vector<std::string> expected;
        if (!c.opened.empty()) expected.emplace_back(c.opened);
        EXPECT_EQ(m_app->opener.opened, expected) << c.url;
    }
}

TEST_F(MainWindowHandlers, NewWindowsOpenNothingHereAndExternalSchemesGoToTheOpener)
{
    // Even the app's own https address goes to the opener here, while plain navigation to it
    // proceeds. These texts are already in the parser's normal form, so they can be compared with
    // the input.
    for (std::string_view url : {"https://app.orvane.example/", "https://example.com/", "mailto:a@b.c"}) {
        m_app->opener.opened.clear();
        m_options.handlers.new_window(parse(url));
        EXPECT_EQ(m_app->opener.opened, std::vector<std::string>{std::string(url)});
    }
    // Schemes that are not handed over are dropped without a trace, the app's own orvane: among
    // them.
    for (std::string_view url : {"about:blank", "data:text/html,x", "orvane://localhost/index.html", "tel:1"}) {
        m_app->opener.opened.clear();
        m_options.handlers.new_window(parse(url));
        EXPECT_TRUE(m_app->opener.opened.empty()) << url;
    }
    EXPECT_TRUE(m_app->created.empty());
}

TEST_F(MainWindowHandlers, DownloadsOnlyFromInAppUrls)
{
    auto requested = [&](std::string_view url) {
        return m_options.handlers.download({shell::DownloadEvent::Kind::Requested, parse(url), {}, false});
    };
    EXPECT_EQ(requested("https://app.orvane.example/report.pdf"), shell::Verdict::Proceed);
    EXPECT_EQ(requested("https://example.com/report.pdf"), shell::Verdict::Cancel);
    EXPECT_EQ(requested("http://app.orvane.example/report.pdf"), shell::Verdict::Cancel);
    // The URL test applies to requests: a finished event proceeds even for an address whose
    // request would be cancelled.
    EXPECT_EQ(m_options.handlers.download(
                  {shell::DownloadEvent::Kind::Finished, parse("https://example.com/x"), "/tmp/x", false}),
              shell::Verdict::Proceed);
    EXPECT_TRUE(m_app->opener.opened.empty()) << "a refused download is not handed to the system";
}

// With the application gone the handlers still answer, and open nothing.
TEST_F(MainWindowHandlers, AnswerWithoutTheApplication)
{
    // Drops the fixture's reference while m_options still holds handlers made with it. The
    // verdicts expected below match those given while the application exists.
    m_app.reset();
    EXPECT_EQ(m_options.handlers.navigation(parse("https://example.com/")), shell::Verdict::Cancel);
    EXPECT_EQ(m_options.handlers.navigation(parse("https://app.orvane.example/")), shell::Verdict::Proceed);
    m_options.handlers.new_window(parse("https://example.com/"));
}

// m_dir comes first because m_home and m_marker are built from its path. XDG_DATA_HOME is
// overridden since a value from the developer's environment would move the data folder away from
// .local/share below HOME, where m_marker looks.
class PageLoadHook : public ::testing::Test {
protected:
    test::TempDir m_dir;
    testing::ScopedEnv m_home{"HOME", m_dir.path().c_str()};
    testing::ScopedEnv m_xdg{"XDG_DATA_HOME", nullptr};
    std::filesystem::path m_marker = m_dir.path() / ".local/share/example.orvane.desktop/operator";
    FakeWindow m_window{"main"};

    void load(std::string_view url, shell::LoadPhase phase)
    {
        on_page_load(m_window, shell::PageLoad{parse(url), phase}, configuration());
    }
};

TEST_F(PageLoadHook, FinishedLoadsResetTheTitleAndOnlyTheAdminHostWritesTheMarker)
{
    // Near misses for the admin host: a further subdomain, a longer name ending in another domain,
    // a similar first label, and the name as mere data. The host has to match as a whole.
    for (std::string_view url :
         {"orvane://localhost/index.html", "https://app.orvane.example/", "https://orvane.example/",
          "https://checkout.stripe.com/", "https://x.admin.orvane.example/", "https://admin.orvane.example.evil.net/",
          "https://adminx.orvane.example/", "data:text/html,admin.orvane.example"}) {
        m_window.calls.clear();
        load(url, shell::LoadPhase::Finished);
        // Comparing the whole list also shows that the title is set exactly once and nothing else
        // is called.
        EXPECT_EQ(m_window.calls, std::vector<std::string>{"set_title Orvane"}) << url;
        EXPECT_FALSE(std::filesystem::exists(m_marker)) << url;
    }
    // Port, path, query and fragment make no difference, nor does the scheme in these rows. The
    // parser lowercases the host, so ADMIN matches too.
    for (std::string_view url : {"https://admin.orvane.example/", "https://admin.orvane.example:8443/x?y#z",
                                 "http://ADMIN.orvane.example/", "wss://admin.orvane.example/"}) {
        // Removes the previous row's marker with its folders, so that each row has to create them
        // again.
        std::filesystem::remove_all(m_dir.path() / ".local");
        load(url, shell::LoadPhase::Finished);
        // A missing file reads as empty text and fails the comparison below, so existence needs no
        // check of its own.
        std::ifstream in(m_marker, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str(), "1") << url;
    }
}

TEST_F(PageLoadHook, StartedLoadsDoNothing)
{
    // The admin host would write the marker on a finished load, so the phase alone makes the
    // difference here.
    load("https://admin.orvane.example/", shell::LoadPhase::Started);
    EXPECT_TRUE(m_window.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(m_marker));
}

TEST_F(PageLoadHook, TitleFailureStillWritesTheMarker)
{
    m_window.fail_title = true;
    load("https://admin.orvane.example/", shell::LoadPhase::Finished);
    // The refused call is still recorded, once: the hook does not try again and goes on to the
    // marker.
    EXPECT_EQ(m_window.calls, std::vector<std::string>{"set_title Orvane"});
    EXPECT_TRUE(std::filesystem::exists(m_marker));
}

}  // namespace
}  // namespace orvane::app
