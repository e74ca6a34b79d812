#include "shell/application_core.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::shell {
namespace {

// What the core asked of its facilities and of the native part, in order.
std::vector<std::string> g_log;

class LoggedFacility final : public Facility, public UrlOpener {
public:
    LoggedFacility(std::string name, bool opener, bool fails = false)
        : m_name(std::move(name))
        , m_opener(opener)
        , m_fails(fails)
    {
    }
    ~LoggedFacility() override { g_log.push_back("drop " + m_name); }
    std::string_view name() const override { return m_name; }
    Status initialize(Application&) override
    {
        g_log.push_back("initialize " + m_name);
        if (m_fails) return fail(ErrorKind::Other, m_name + " refused");
        return {};
    }
    UrlOpener* url_opener() override { return m_opener ? this : nullptr; }
    void open(std::string_view) override {}

private:
    std::string m_name;
    bool m_opener;
    bool m_fails;
};

class PlainWindow final : public Window {
public:
    explicit PlainWindow(std::string label)
        : m_label(std::move(label))
    {
    }
    const std::string& label() const override { return m_label; }
    Status navigate(const url::Url&) override { return {}; }
    Status set_title(std::string_view) override { return {}; }
    Status unminimize() override { return {}; }
    Status focus() override { return {}; }

private:
    std::string m_label;
};

// A native part that does nothing of its own: the loop is one setup step (asked for twice) and, when it
// succeeded, the quit step (taken twice).
class LoggedNative final : public ApplicationCore {
public:
    explicit LoggedNative(ApplicationParts parts)
        : ApplicationCore(std::move(parts), MenuPlatform::Linux)
    {
    }
    ~LoggedNative() override { close_all(); }

    using ApplicationCore::take_window;

    Status set_menu_bar(const MenuBar&) override { return {}; }
    Status run() override
    {
        (void)run_setup_step();
        (void)run_setup_step();
        for (int i = 0; i < 2; ++i)
            if (setup_result())
                if (QuitStep step = take_quit_step()) step();
        return setup_result();
    }

private:
    Status start_native() override
    {
        g_log.push_back("start native");
        return {};
    }
    Result<std::unique_ptr<Window>> open_window(WindowOptions& options) override
    {
        g_log.push_back("open " + options.label);
        return std::make_unique<PlainWindow>(options.label);
    }
    void close_window(std::unique_ptr<Window> window) override { g_log.push_back("close " + window->label()); }
};

}  // namespace

// This test's backend: the builder makes a LoggedNative.
Result<std::shared_ptr<Application>> ApplicationBuilder::build() &&
{
    return start_application(std::make_shared<LoggedNative>(std::move(m_parts)));
}

namespace {

WindowOptions labelled(std::string label)
{
    WindowOptions options;
    options.label = std::move(label);
    return options;
}

TEST(ApplicationCore, StartsInOrderKeepsWindowsByLabelAndTearsDownInReverse)
{
    g_log.clear();
    int setups = 0;
    int quits = 0;
    {
        ApplicationBuilder builder;
        builder.register_facility(std::make_unique<LoggedFacility>("a", false))
            .register_facility(std::make_unique<LoggedFacility>("b", true))
            .register_facility(std::make_unique<LoggedFacility>("c", true))
            .setup([&](Application&) -> Status {
                ++setups;
                return {};
            })
            .quit_step([&] { ++quits; });
        auto app = std::move(builder).build();
        ASSERT_TRUE(app) << app.error().message;
        EXPECT_EQ(g_log, (std::vector<std::string>{"start native", "initialize a", "initialize b", "initialize c"}));

        auto* opener = dynamic_cast<LoggedFacility*>((*app)->url_opener());
        ASSERT_NE(opener, nullptr);
        EXPECT_EQ(opener->name(), "b");  // the first that provides one

        ASSERT_TRUE((*app)->create_window(labelled("one")));
        ASSERT_TRUE((*app)->create_window(labelled("two")));
        EXPECT_FALSE((*app)->create_window(labelled("one")));
        EXPECT_FALSE((*app)->create_window(labelled("")));
        ASSERT_NE((*app)->window("two"), nullptr);
        EXPECT_EQ((*app)->window("two")->label(), "two");
        EXPECT_EQ((*app)->window("three"), nullptr);

        EXPECT_TRUE((*app)->run());
        g_log.clear();
    }
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(quits, 1);
    // Windows first, then the facilities from the last registered to the first.
    EXPECT_EQ(g_log, (std::vector<std::string>{"close one", "close two", "drop c", "drop b", "drop a"}));
}

TEST(ApplicationCore, FirstFailingFacilityFailsTheBuildAndLaterOnesAreNotInitialised)
{
    g_log.clear();
    ApplicationBuilder builder;
    builder.register_facility(std::make_unique<LoggedFacility>("a", false))
        .register_facility(std::make_unique<LoggedFacility>("b", false, true))
        .register_facility(std::make_unique<LoggedFacility>("c", false));
    auto app = std::move(builder).build();
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, "b refused");
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"start native", "initialize a", "initialize b", "drop c", "drop b", "drop a"}));
}

TEST(ApplicationCore, TakeWindowGivesUpOnlyTheWindowStoredUnderItsLabel)
{
    g_log.clear();
    auto app = ApplicationBuilder{}.build();
    ASSERT_TRUE(app) << app.error().message;
    auto& native = static_cast<LoggedNative&>(**app);
    ASSERT_TRUE(native.create_window(labelled("main")));
    Window* stored = native.window("main");

    // A late close notice of an earlier window whose label a new window took, and one of a window the
    // application never had: neither takes (and so closes) anything.
    PlainWindow earlier("main");
    PlainWindow stranger("other");
    EXPECT_EQ(native.take_window(earlier), nullptr);
    EXPECT_EQ(native.take_window(stranger), nullptr);
    EXPECT_EQ(native.window("main"), stored);

    std::unique_ptr<Window> taken = native.take_window(*stored);
    EXPECT_EQ(taken.get(), stored);
    EXPECT_EQ(native.window("main"), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"start native", "open main"}));  // nothing was closed
}

TEST(ApplicationCore, FailedSetupIsWhatRunReturnsAndTheQuitStepNeverRuns)
{
    int quits = 0;
    ApplicationBuilder builder;
    builder.setup([](Application&) -> Status { return fail(ErrorKind::Other, "no window"); }).quit_step([&] {
        ++quits;
    });
    auto app = std::move(builder).build();
    ASSERT_TRUE(app);
    auto ran = (*app)->run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, "no window");
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace orvane::shell
