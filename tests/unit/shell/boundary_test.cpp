#include "shell/boundary.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../app/fake_shell.hpp"

namespace orvane::shell {
namespace {

url::Url parse(std::string_view text)
{
    auto parsed = url::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

TEST(ContainExceptions, StopsEveryExceptionWithOneLineNamingWhereAndWhat)
{
    struct Case {
        const char* name;
        void (*body)(int& steps);
        bool completed;
        int steps;
        std::string stderr_text;
    };
    const Case cases[] = {
        {"returns", [](int& steps) { ++steps; }, true, 1, ""},
        {"standard exception",
         [](int& steps) {
             ++steps;
             throw std::runtime_error("disk on fire");
         },
         false, 1, "the test handler threw: disk on fire\n"},
        {"exception of no standard type",
         [](int& steps) {
             ++steps;
             throw 42;
         },
         false, 1, "the test handler threw an exception of unknown type\n"},
    };
    for (const Case& c : cases) {
        int steps = 0;
        ::testing::internal::CaptureStderr();
        const bool completed = contain_exceptions("the test handler", [&] { c.body(steps); });
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(completed, c.completed) << c.name;
        EXPECT_EQ(steps, c.steps) << c.name;
        EXPECT_EQ(err, c.stderr_text) << c.name;
    }
}

TEST(SetupStep, AnExceptionBecomesItsError)
{
    app::testing::FakeApplication app;
    struct Case {
        const char* name;
        SetupStep step;
        bool succeeds;
        std::string text;
    };
    const Case cases[] = {
        {"no step", nullptr, true, ""},
        {"succeeds", [](Application&) -> Status { return {}; }, true, ""},
        {"fails", [](Application&) -> Status { return fail(ErrorKind::Config, "no window"); }, false, "no window"},
        {"throws", [](Application&) -> Status { throw std::runtime_error("menu exploded"); }, false, "menu exploded"},
        {"throws no standard type", [](Application&) -> Status { throw 7; }, false, "unknown failure"},
    };
    for (const Case& c : cases) {
        Status result = run_setup_step(c.step, app);
        EXPECT_EQ(result.has_value(), c.succeeds) << c.name;
        EXPECT_EQ(result ? std::string() : result.error().message, c.text) << c.name;
    }
}

// The handlers' answers pass through unchanged; a missing or throwing handler gives the cautious answer.
class HandlerCalls : public ::testing::Test {
protected:
    void SetUp() override { ::testing::internal::CaptureStderr(); }
    std::string stderr_text() { return ::testing::internal::GetCapturedStderr(); }

    url::Url source = parse("https://files.example/report.pdf");
    std::vector<DownloadEvent> events;
};

TEST_F(HandlerCalls, DownloadEventsAreBuiltFromTheSourceAndTheOutcome)
{
    WindowHandlers handlers;
    handlers.download = [this](const DownloadEvent& event) {
        events.push_back(event);
        return event.url.href().find("refused") == std::string::npos ? Verdict::Proceed : Verdict::Cancel;
    };
    EXPECT_EQ(ask_download(handlers.download, source), Verdict::Proceed);
    EXPECT_EQ(ask_download(handlers.download, parse("https://files.example/refused.bin")), Verdict::Cancel);
    tell_download_finished(handlers.download, source, "/home/u/Downloads/report.pdf", true);
    tell_download_finished(handlers.download, source, "", false);
    EXPECT_EQ(stderr_text(), "");

    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, DownloadEvent::Kind::Requested);
    EXPECT_EQ(events[0].url.href(), "https://files.example/report.pdf");
    EXPECT_EQ(events[0].destination, "");
    EXPECT_FALSE(events[0].succeeded);
    EXPECT_EQ(events[1].url.href(), "https://files.example/refused.bin");
    EXPECT_EQ(events[2].kind, DownloadEvent::Kind::Finished);
    EXPECT_EQ(events[2].url.href(), "https://files.example/report.pdf");
    EXPECT_EQ(events[2].destination, "/home/u/Downloads/report.pdf");
    EXPECT_TRUE(events[2].succeeded);
    EXPECT_EQ(events[3].kind, DownloadEvent::Kind::Finished);
    EXPECT_FALSE(events[3].succeeded);
}

TEST_F(HandlerCalls, MissingOrThrowingHandlersGiveTheCautiousAnswer)
{
    app::testing::FakeWindow window("main");
    WindowHandlers none;
    EXPECT_EQ(ask_navigation(none, source), Verdict::Cancel);
    EXPECT_EQ(ask_download(none.download, source), Verdict::Cancel);
    tell_new_window(none, source);
    tell_page_load(none, window, PageLoad{source, LoadPhase::Started});
    tell_download_finished(none.download, source, "/tmp/x", true);
    EXPECT_EQ(answer_page_command(nullptr, "open"), "Command not allowed");
    EXPECT_EQ(stderr_text(), "") << "a missing handler is no failure";

    ::testing::internal::CaptureStderr();
    WindowHandlers throwing;
    throwing.navigation = [](const url::Url&) -> Verdict { throw std::runtime_error("nav"); };
    throwing.download = [](const DownloadEvent&) -> Verdict { throw std::runtime_error("dl"); };
    throwing.new_window = [](const url::Url&) { throw std::runtime_error("nw"); };
    throwing.page_load = [](Window&, const PageLoad&) { throw std::runtime_error("pl"); };
    EXPECT_EQ(ask_navigation(throwing, source), Verdict::Cancel);
    EXPECT_EQ(ask_download(throwing.download, source), Verdict::Cancel);
    tell_new_window(throwing, source);
    tell_page_load(throwing, window, PageLoad{source, LoadPhase::Finished});
    tell_download_finished(throwing.download, source, "/tmp/x", true);
    EXPECT_EQ(answer_page_command([](std::string_view) -> std::string { throw std::runtime_error("pc"); }, "open"),
              "Command not allowed");
    app::testing::FakeApplication app;
    tell_menu_item([](Application&, std::string_view) { throw std::runtime_error("menu"); }, app, "reload");
    EXPECT_EQ(stderr_text(),
              "the navigation handler threw: nav\n"
              "the download handler threw: dl\n"
              "the new-window handler threw: nw\n"
              "the page-load handler threw: pl\n"
              "the download handler threw: dl\n"
              "the page command handler threw: pc\n"
              "the menu handler threw: menu\n");
}

TEST_F(HandlerCalls, AnswersPassThrough)
{
    app::testing::FakeWindow window("main");
    std::vector<std::string> seen;
    WindowHandlers handlers;
    handlers.navigation = [&](const url::Url& u) {
        seen.push_back("navigation " + u.href());
        return Verdict::Proceed;
    };
    handlers.new_window = [&](const url::Url& u) { seen.push_back("new window " + u.href()); };
    handlers.page_load = [&](Window& w, const PageLoad& load) {
        seen.push_back("load " + w.label() + (load.phase == LoadPhase::Started ? " started " : " finished ") +
                       load.url.href());
    };
    EXPECT_EQ(ask_navigation(handlers, source), Verdict::Proceed);
    tell_new_window(handlers, source);
    tell_page_load(handlers, window, PageLoad{source, LoadPhase::Finished});
    EXPECT_EQ(answer_page_command([](std::string_view name) { return "refused " + std::string(name); }, "open"),
              "refused open");
    app::testing::FakeApplication app;
    tell_menu_item([&](Application&, std::string_view id) { seen.push_back("menu " + std::string(id)); }, app,
                   "reload");
    EXPECT_EQ(stderr_text(), "");
    EXPECT_EQ(seen, (std::vector<std::string>{"navigation https://files.example/report.pdf",
                                              "new window https://files.example/report.pdf",
                                              "load main finished https://files.example/report.pdf", "menu reload"}));
}

TEST(AssetScheme, AnswersAreCompletedAndAThrowingServeIsAServerError)
{
    struct Case {
        const char* name;
        std::function<AssetResponse(std::string_view)> serve;
        int status;
        std::string content_type;
        std::string body;
        std::string stderr_text;
    };
    const Case cases[] = {
        {"served",
         [](std::string_view path) {
             return AssetResponse{200, "text/html", {{"X-Test", "1"}}, "page " + std::string(path)};
         },
         200, "text/html", "page /index.html", ""},
        {"no content type", [](std::string_view) { return AssetResponse{404, "", {}, "Not Found"}; }, 404,
         "text/plain; charset=utf-8", "Not Found", ""},
        {"no serve", nullptr, 404, "text/plain; charset=utf-8", "", ""},
        {"throws", [](std::string_view) -> AssetResponse { throw std::runtime_error("no such asset table"); }, 500,
         "text/plain; charset=utf-8", "", "the asset scheme threw: no such asset table\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        AssetResponse answer = serve_asset(AssetScheme{"orvtest", c.serve}, "/index.html");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.content_type, c.content_type) << c.name;
        EXPECT_EQ(answer.body, c.body) << c.name;
        EXPECT_EQ(err, c.stderr_text) << c.name;
    }
    AssetResponse served = serve_asset(AssetScheme{"orvtest", cases[0].serve}, "/");
    EXPECT_EQ(served.headers, (std::vector<std::pair<std::string, std::string>>{{"X-Test", "1"}}));
    EXPECT_EQ(asset_page_url("orvtest", "localhost", "index.html"), "orvtest://localhost/index.html");
    EXPECT_EQ(asset_page_url("orvtest", "app.orvtest.example", "index.html"),
              "orvtest://app.orvtest.example/index.html");
}

TEST(AssetScheme, TheAnswersOwnTypeAndLengthTakeThePlaceOfServedFields)
{
    using Fields = std::vector<std::pair<std::string, std::string>>;
    const AssetResponse page{200, "text/html", {{"Content-Security-Policy", "default-src 'self'"}}, "<p>hi</p>"};
    EXPECT_EQ(asset_header_fields(page), (Fields{{"Content-Security-Policy", "default-src 'self'"},
                                                 {"Content-Type", "text/html"},
                                                 {"Content-Length", "9"}}));
    // Served fields of the two names (in any case) give way to the answer's own.
    const AssetResponse clash{
        200, "text/css", {{"content-type", "text/html"}, {"CONTENT-LENGTH", "1"}, {"X", "y"}}, ""};
    EXPECT_EQ(asset_header_fields(clash), (Fields{{"X", "y"}, {"Content-Type", "text/css"}, {"Content-Length", "0"}}));

    EXPECT_EQ(asset_request_path(""), "/");
    EXPECT_EQ(asset_request_path("/index.html"), "/index.html");
    EXPECT_EQ(asset_request_path("/a%20b.js"), "/a%20b.js");
}

}  // namespace
}  // namespace orvane::shell
