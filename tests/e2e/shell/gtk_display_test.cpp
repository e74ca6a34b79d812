// The GTK backend with real WebKit on a private Xvfb: pages come from an in-memory asset scheme, so no
// network is involved. Each test builds an application and does its work inside the setup step, iterating
// the main loop until what it waits for has happened.

#include <arpa/inet.h>
#include <epoxy/gl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/try.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/shell.hpp"
#include "shell/software_gl.hpp"
#include "shell/spell_languages.hpp"
#include "temp_dir.hpp"

namespace orvane::shell::gtk {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------
// Environment: Xvfb on a free display, a temporary HOME, no session bus.

class DisplayEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_home.emplace("orvane-display");
        home = m_home->path();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        // GApplication then runs locally instead of autolaunching a bus daemon.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        m_xvfb = ::fork();
        ASSERT_GE(m_xvfb, 0);
        if (m_xvfb == 0) {
            ::close(fds[0]);
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    void TearDown() override
    {
        if (m_xvfb > 0) {
            ::kill(m_xvfb, SIGTERM);
            ::waitpid(m_xvfb, nullptr, 0);
        }
        m_home.reset();
    }

    fs::path home;

private:
    std::optional<test::TempDir> m_home;
    pid_t m_xvfb = -1;
};

DisplayEnvironment* g_environment =
    static_cast<DisplayEnvironment*>(::testing::AddGlobalTestEnvironment(new DisplayEnvironment));

// ---------------------------------------------------------------------------------------------------
// Helpers

// GSK_RENDERER as this process was started with, before the application could touch its environment.
const std::optional<std::string> g_user_renderer = [] {
    const char* value = std::getenv("GSK_RENDERER");
    return value ? std::optional<std::string>(value) : std::nullopt;
}();

// GL_RENDERER of a new GL context of `display`, or nullopt when GTK has no GL there.
std::optional<std::string> gl_renderer(GdkDisplay* display)
{
    if (!gdk_display_prepare_gl(display, nullptr)) return std::nullopt;
    GObjectPtr<GdkGLContext> context(gdk_display_create_gl_context(display, nullptr));
    if (!context || !gdk_gl_context_realize(context.get(), nullptr)) return std::nullopt;
    gdk_gl_context_make_current(context.get());
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::optional<std::string> renderer = text ? std::optional<std::string>(text) : std::nullopt;
    gdk_gl_context_clear_current();
    return renderer;
}

// Iterates the main loop until `done` holds or `seconds` pass; returns whether it holds.
bool wait_until(const std::function<bool()>& done, double seconds = 30)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

// Runs `body` (an async function body) in the page and returns its result as text.
std::string run_script(WebKitWebView* view, const std::string& body)
{
    struct Outcome {
        bool done = false;
        std::string text;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
            if (value == nullptr) {
                out->text = std::string("error: ") + (error ? error->message : "?");
                if (error) g_error_free(error);
            } else {
                gchar* text = jsc_value_to_string(value);
                out->text = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            out->done = true;
        },
        &outcome);
    EXPECT_TRUE(wait_until([&] { return outcome.done; })) << body;
    return outcome.text;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Page {
    std::string body;
    std::string content_type = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
};

class GtkDisplay : public ::testing::Test {
protected:
    // Builds an application whose setup step runs `body` and then ends the loop.
    Status run(std::function<Status(Application&)> body)
    {
        ApplicationBuilder builder;
        builder.info({"Orvane", "0.1.5", "example.orvane.displaytest"})
            .register_facility(make_system_url_opener())
            .setup([&](Application& app) -> Status {
                Status result = body(app);
                g_application_quit(G_APPLICATION(native_application(app)));
                return result;
            })
            .asset_scheme({"orvtest",
                           [this](std::string_view path) {
                               requested.emplace_back(path);
                               AssetResponse response;
                               auto found = pages.find(std::string(path));
                               if (found == pages.end()) return response;  // 404
                               response.status = 200;
                               response.content_type = found->second.content_type;
                               response.headers = found->second.headers;
                               response.body = found->second.body;
                               return response;
                           }})
            .page_commands([](std::string_view name) { return "refused " + std::string(name); });
        auto app = std::move(builder).build();
        EXPECT_TRUE(app) << app.error().message;
        if (!app) return std::unexpected(app.error());
        return (*app)->run();
    }

    // Window options whose handlers record what they are asked; navigation allows the test scheme only,
    // except paths containing "blocked".
    WindowOptions options(std::string label = "main")
    {
        WindowOptions o;
        o.label = std::move(label);
        o.initial_page = "index.html";
        o.title = "Orvane";
        o.inner_size = {1320, 860};
        o.min_inner_size = {960, 620};
        o.placement = Placement::Centered;
        o.user_agent = "TestAgent/1.0 OrvaneDesktop/0.1.5";
        o.handlers.navigation = [this](const url::Url& u) {
            navigations.push_back(u.href());
            bool ok = u.scheme() == "orvtest" && u.href().find("blocked") == std::string::npos;
            return ok ? Verdict::Proceed : Verdict::Cancel;
        };
        o.handlers.new_window = [this](const url::Url& u) { new_windows.push_back(u.href()); };
        o.handlers.download = [this](const DownloadEvent& e) {
            if (e.kind == DownloadEvent::Kind::Finished) {
                finished_downloads.push_back(e.destination);
                download_outcomes.push_back(e.succeeded);
                return Verdict::Proceed;
            }
            requested_downloads.push_back(e.url.href());
            return e.url.href().find("refused") == std::string::npos ? Verdict::Proceed : Verdict::Cancel;
        };
        o.handlers.page_load = [this](Window&, const PageLoad& load) {
            loads.push_back((load.phase == LoadPhase::Started ? "started " : "finished ") + load.url.href());
        };
        return o;
    }

    // The window's options with every page of `origin` (a loopback server of the test) let in as well.
    WindowOptions options_allowing(const std::string& origin)
    {
        WindowOptions o = options();
        o.handlers.navigation = [origin, decide = o.handlers.navigation](const url::Url& u) {
            return u.href().starts_with(origin) ? Verdict::Proceed : decide(u);
        };
        return o;
    }

    bool finished(const std::string& url) { return std::ranges::find(loads, "finished " + url) != loads.end(); }

    // Opens a window and waits until its first page has finished loading. A window that cannot be created
    // fails the test and ends the setup step with its error.
    Result<Window*> open_loaded(Application& app, WindowOptions o)
    {
        auto created = app.create_window(std::move(o));
        EXPECT_TRUE(created) << created.error().message;
        if (!created) return std::unexpected(created.error());
        EXPECT_TRUE(wait_until([&] { return finished("orvtest://localhost/index.html"); }));
        return *created;
    }

    std::map<std::string, Page> pages;
    std::vector<std::string> requested;
    std::vector<std::string> navigations;
    std::vector<std::string> new_windows;
    std::vector<std::string> requested_downloads;
    std::vector<std::string> finished_downloads;
    std::vector<bool> download_outcomes;  // `succeeded` of each finished download, in order
    std::vector<std::string> loads;
};

// ---------------------------------------------------------------------------------------------------

TEST_F(GtkDisplay, WindowHasItsSizeTitleUserAgentAndHeaders)
{
    pages["/index.html"] = {"<title>static</title><p>start</p><script>document.title = 'ran';</script>",
                            "text/html; charset=utf-8",
                            {{"Content-Security-Policy", "script-src 'none'"}}};
    auto outcome = run([&](Application& app) -> Status {
        auto created = app.create_window(options());
        EXPECT_TRUE(created);
        if (!created) return std::unexpected(created.error());
        Window* window = app.window("main");
        EXPECT_EQ(window, *created);
        EXPECT_EQ(app.window("other"), nullptr);
        EXPECT_FALSE(app.create_window(options())) << "labels are unique";

        EXPECT_TRUE(wait_until([&] { return finished("orvtest://localhost/index.html"); }));
        EXPECT_EQ(loads.front(), "started orvtest://localhost/index.html");
        EXPECT_EQ(requested.front(), "/index.html");

        WebKitWebView* view = native_web_view(*window);
        GtkWidget* widget = GTK_WIDGET(view);
        EXPECT_TRUE(wait_until([&] { return gtk_widget_get_width(widget) > 0; }));
        EXPECT_EQ(gtk_widget_get_width(widget), 1320);
        EXPECT_EQ(gtk_widget_get_height(widget), 860) << "the menu bar comes on top of the content size";
        int min_width = 0, min_height = 0;
        gtk_widget_get_size_request(widget, &min_width, &min_height);
        EXPECT_EQ(min_width, 960);
        EXPECT_EQ(min_height, 620);
        EXPECT_STREQ(gtk_window_get_title(native_window(*window)), "Orvane");
        EXPECT_TRUE(window->set_title("Another"));
        EXPECT_STREQ(gtk_window_get_title(native_window(*window)), "Another");

        EXPECT_EQ(run_script(view, "return navigator.userAgent;"), "TestAgent/1.0 OrvaneDesktop/0.1.5");
        // The response header reached the page: its policy kept the inline script from running.
        EXPECT_EQ(run_script(view, "return document.title;"), "static");
        return {};
    });
    EXPECT_TRUE(outcome) << outcome.error().message;
}

TEST_F(GtkDisplay, EveryNavigationAndFrameIsDecidedAndCancelledOnesNeverLoad)
{
    pages["/index.html"] = {"<iframe src='frame.html'></iframe><iframe src='blocked-frame.html'></iframe>"};
    pages["/frame.html"] = {"<p>frame</p>"};
    pages["/blocked-frame.html"] = {"<p>must not load</p>"};
    pages["/second.html"] = {"<p>second</p>"};
    // A loopback port nobody listens on (just released by the kernel), so the load fails at once.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/unreachable";
    run([&](Application& app) -> Status {
        WindowOptions o = options();
        auto decide = o.handlers.navigation;
        o.handlers.navigation = [&, decide](const url::Url& u) {
            return u.href() == unreachable ? (navigations.push_back(u.href()), Verdict::Proceed) : decide(u);
        };
        Window* window = ORVANE_TRY(open_loaded(app, std::move(o)));
        EXPECT_TRUE(wait_until([&] { return std::ranges::find(requested, "/frame.html") != requested.end(); }));

        // Navigations the handler cancels leave the page where it is and report no load.
        EXPECT_TRUE(window->navigate(*url::Url::parse("orvtest://localhost/blocked-page.html")));
        EXPECT_TRUE(window->navigate(*url::Url::parse("orvtest://localhost/second.html")));
        EXPECT_TRUE(wait_until([&] { return finished("orvtest://localhost/second.html"); }));
        // A load that fails (connection refused) is no finished page, whatever error page WebKit shows.
        WebKitWebView* view = native_web_view(*window);
        EXPECT_TRUE(window->navigate(*url::Url::parse(unreachable)));
        EXPECT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(view) && navigations.back() == unreachable; }));
        for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
        EXPECT_TRUE(window->navigate(*url::Url::parse("orvtest://localhost/second.html?again")));
        EXPECT_TRUE(wait_until([&] { return finished("orvtest://localhost/second.html?again"); }));

        std::set<std::string> decided(navigations.begin(), navigations.end());
        for (const char* url : {"orvtest://localhost/index.html", "orvtest://localhost/frame.html",
                                "orvtest://localhost/blocked-frame.html", "orvtest://localhost/blocked-page.html",
                                "orvtest://localhost/second.html"})
            EXPECT_TRUE(decided.contains(url)) << url;
        EXPECT_EQ(std::ranges::count(requested, "/blocked-frame.html"), 0);
        EXPECT_EQ(std::ranges::count(requested, "/blocked-page.html"), 0);
        // Frames are not page loads; neither the cancelled navigation, the failed one nor WebKit's error
        // page for it is one.
        EXPECT_EQ(loads, (std::vector<std::string>{
                             "started orvtest://localhost/index.html", "finished orvtest://localhost/index.html",
                             "started orvtest://localhost/second.html", "finished orvtest://localhost/second.html",
                             "started orvtest://localhost/second.html?again",
                             "finished orvtest://localhost/second.html?again"}));
        return {};
    });
}

TEST_F(GtkDisplay, NewWindowRequestsReachTheHandlerAndNoWindowOpens)
{
    pages["/index.html"] = {"<a id='blank' target='_blank' href='https://example.org/blank'>blank</a>"};
    run([&](Application& app) -> Status {
        Window* window = ORVANE_TRY(open_loaded(app, options()));
        WebKitWebView* view = native_web_view(*window);
        // Popups need no user gesture here, so that the request reaches the shell at all.
        webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
        run_script(view, "window.open('https://example.com/opened'); return 'ok';");
        run_script(view, "document.getElementById('blank').click(); return 'ok';");
        EXPECT_TRUE(wait_until([&] { return new_windows.size() >= 2; }, 10));
        std::set<std::string> seen(new_windows.begin(), new_windows.end());
        EXPECT_TRUE(seen.contains("https://example.com/opened"));
        EXPECT_TRUE(seen.contains("https://example.org/blank"));
        for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(g_list_length(gtk_application_get_windows(native_application(app))), 1u);
        EXPECT_EQ(std::ranges::count(navigations, "https://example.org/blank"), 0)
            << "a new-window link does not navigate this window";
        return {};
    });
}

TEST_F(GtkDisplay, PageBridgeAnswersEveryRequestWithTheRefusal)
{
    pages["/index.html"] = {"<p>bridge</p>"};
    run([&](Application& app) -> Status {
        Window* window = ORVANE_TRY(open_loaded(app, options()));
        WebKitWebView* view = native_web_view(*window);
        auto ask = [&](const std::string& message) {
            return run_script(view, "try { const r = await window.webkit.messageHandlers.orvane.postMessage(" +
                                        message +
                                        "); return 'resolved: ' + r; } catch (e) { return 'rejected: ' + "
                                        "(e && e.message !== undefined ? e.message : e); }");
        };
        EXPECT_EQ(ask("{cmd: 'plugin:opener|open_url', url: 'https://example.com/'}"),
                  "rejected: refused plugin:opener|open_url");
        EXPECT_EQ(ask("'plugin:window|close'"), "rejected: refused plugin:window|close");
        EXPECT_EQ(ask("42"), "rejected: refused ");
        EXPECT_EQ(ask("{cmd: 7}"), "rejected: refused ");
        return {};
    });
}

// A small HTTP server on a loopback port of the kernel's choosing, for responses that become downloads.
class DownloadServer {
public:
    DownloadServer()
    {
        static const char* script = R"(
import http.server, sys
FILES = {
    '/a': (b'first', 'text/plain', 'attachment; filename="same.txt"'),
    '/b': (b'second', 'text/plain', 'attachment; filename="same.txt"'),
    '/binary': (b'fourth', 'application/octet-stream', None),
    '/refused': (b'nope', 'text/plain', 'attachment; filename="refused.txt"'),
    '/page': (b'<a id="d" download="same.txt" href="/c">d</a>', 'text/html', None),
    '/c': (b'third', 'text/plain', None),
    '/redirects': (b'<a id="refused" download="hop.txt" href="/hop">r</a>'
                   b'<a id="allowed" download="moved.txt" href="/hop-allowed">a</a>', 'text/html', None),
}
REDIRECTS = {'/hop': '/refused', '/hop-allowed': '/c'}
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path in REDIRECTS:
            self.send_response(302)
            self.send_header('Location', REDIRECTS[self.path])
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        body, kind, disposition = FILES.get(self.path, (b'missing', 'text/plain', None))
        self.send_response(200 if self.path in FILES else 404)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        if disposition: self.send_header('Content-Disposition', disposition)
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args): pass
server = http.server.HTTPServer(('127.0.0.1', 0), H)
print(server.server_address[1], flush=True)
server.serve_forever()
)";
        gchar* argv[] = {const_cast<gchar*>("python3"), const_cast<gchar*>("-c"), const_cast<gchar*>(script), nullptr};
        gint out = -1;
        if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &m_pid, nullptr,
                                      &out, nullptr, nullptr))
            return;
        std::string port;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') port += c;
        ::close(out);
        origin = "http://127.0.0.1:" + port;
    }
    ~DownloadServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::string origin;

private:
    GPid m_pid = 0;
};

TEST_F(GtkDisplay, DownloadsNeverOverwriteAndRefusedOnesWriteNothing)
{
    const fs::path home = g_environment->home;
    DownloadServer server;
    ASSERT_FALSE(server.origin.empty());
    pages["/index.html"] = {"<p>downloads</p>"};
    {
        std::ofstream(home / "same.txt") << "already here";
    }
    run([&](Application& app) -> Status {
        Window* window = ORVANE_TRY(open_loaded(app, options_allowing(server.origin)));
        WebKitWebView* view = native_web_view(*window);

        // Responses the view does not show (an attachment, a type it cannot display) become downloads when
        // the handler allows them.
        std::size_t expected = 0;
        for (const char* path : {"/a", "/b", "/binary"}) {
            EXPECT_TRUE(window->navigate(*url::Url::parse(server.origin + path)));
            ++expected;
            EXPECT_TRUE(wait_until([&] { return finished_downloads.size() >= expected; })) << path;
        }
        // A link with a download attribute reaches the handler through the download itself.
        EXPECT_TRUE(window->navigate(*url::Url::parse(server.origin + "/page")));
        EXPECT_TRUE(wait_until([&] { return finished(server.origin + "/page"); }));
        run_script(view, "document.getElementById('d').click(); return 'ok';");
        EXPECT_TRUE(wait_until([&] { return finished_downloads.size() >= 4; })) << "download attribute";

        EXPECT_TRUE(window->navigate(*url::Url::parse(server.origin + "/refused")));
        EXPECT_TRUE(
            wait_until([&] { return std::ranges::count(requested_downloads, server.origin + "/refused") > 0; }));
        for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
        return {};
    });

    EXPECT_EQ(read_file(home / "same.txt"), "already here");
    std::multiset<std::string> contents;
    for (const char* name : {"same (1).txt", "same (2).txt", "same (3).txt"}) {
        EXPECT_TRUE(fs::exists(home / name)) << name;
        contents.insert(read_file(home / name));
    }
    EXPECT_EQ(contents, (std::multiset<std::string>{"first", "second", "third"}));
    EXPECT_EQ(read_file(home / "binary"), "fourth");
    EXPECT_FALSE(fs::exists(home / "same (4).txt"));
    EXPECT_FALSE(fs::exists(home / "refused.txt"));
    EXPECT_EQ(finished_downloads.size(), 4u);
    for (const auto& path : finished_downloads) EXPECT_TRUE(path.starts_with(home.string())) << path;
}

// WebKitGTK tells of no redirect of a download: where the redirects of a link's download end is decided
// when the response arrives, before anything is written. Refused there, the download fails and the handler
// is told so; allowed, it is saved.
TEST_F(GtkDisplay, ADownloadIsDecidedAgainWhereItsRedirectsLead)
{
    const fs::path home = g_environment->home;
    DownloadServer server;
    ASSERT_FALSE(server.origin.empty());
    pages["/index.html"] = {"<p>redirected downloads</p>"};
    run([&](Application& app) -> Status {
        Window* window = ORVANE_TRY(open_loaded(app, options_allowing(server.origin)));
        WebKitWebView* view = native_web_view(*window);
        EXPECT_TRUE(window->navigate(*url::Url::parse(server.origin + "/redirects")));
        EXPECT_TRUE(wait_until([&] { return finished(server.origin + "/redirects"); }));

        run_script(view, "document.getElementById('refused').click(); return 'ok';");
        EXPECT_TRUE(wait_until([&] { return finished_downloads.size() >= 1; })) << "the refused redirect";
        run_script(view, "document.getElementById('allowed').click(); return 'ok';");
        EXPECT_TRUE(wait_until([&] { return finished_downloads.size() >= 2; })) << "the allowed redirect";
        return {};
    });

    EXPECT_EQ(requested_downloads, (std::vector<std::string>{server.origin + "/hop", server.origin + "/refused",
                                                             server.origin + "/hop-allowed", server.origin + "/c"}));
    ASSERT_EQ(download_outcomes, (std::vector<bool>{false, true}));
    EXPECT_FALSE(fs::exists(home / "hop.txt"));
    EXPECT_FALSE(fs::exists(home / "refused.txt"));
    EXPECT_TRUE(finished_downloads[1].starts_with(home.string())) << finished_downloads[1];
    EXPECT_EQ(read_file(finished_downloads[1]), "third");
}

TEST_F(GtkDisplay, MenuItemsKeysAndEditingCommandsWork)
{
    pages["/index.html"] = {"<p id='t'>Hello clipboard</p>"};
    std::vector<std::string> activated;
    run([&](Application& app) -> Status {
        MenuBar bar = app.default_menu_bar();
        bar.menus.push_back({"Zobraziť / View", true, {MenuItem{"view-client", "Client", true, "CmdOrCtrl+1"}}});
        EXPECT_TRUE(app.set_menu_bar(bar));
        app.set_menu_event_handler([&](Application&, std::string_view id) { activated.emplace_back(id); });
        Window* window = ORVANE_TRY(open_loaded(app, options()));
        GtkApplication* native = native_application(app);

        gchar** accels = gtk_application_get_accels_for_action(native, "app.menu::view-client");
        EXPECT_TRUE(accels != nullptr && accels[0] != nullptr);
        if (accels != nullptr) {
            EXPECT_STREQ(accels[0], "<Control>1");
        }
        g_strfreev(accels);

        g_action_group_activate_action(G_ACTION_GROUP(native), "menu", g_variant_new_string("view-client"));
        EXPECT_EQ(activated, std::vector<std::string>{"view-client"});

        // Every menu shows its items when it opens, however the bar builds them.
        GtkWindow* gtk_window = native_window(*window);
        std::set<std::string> shown_labels;
        std::function<void(GMenuModel*)> collect = [&](GMenuModel* model) {
            for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
                gchar* label = nullptr;
                if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label)) {
                    std::string text(label);
                    g_free(label);
                    std::erase(text, '_');  // the mnemonic mark
                    shown_labels.insert(text);
                }
                if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
                    collect(section);
                    g_object_unref(section);
                }
            }
        };
        std::function<void(GtkWidget*)> open_menus = [&](GtkWidget* widget) {
            for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
                 child = gtk_widget_get_next_sibling(child)) {
                if (GTK_IS_POPOVER_MENU(child) && !GTK_IS_POPOVER_MENU(widget)) {
                    gtk_popover_popup(GTK_POPOVER(child));
                    collect(gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(child)));
                    gtk_popover_popdown(GTK_POPOVER(child));
                } else {
                    open_menus(child);
                }
            }
        };
        open_menus(GTK_WIDGET(gtk_window));
        EXPECT_TRUE(shown_labels.contains("Client")) << "the View menu showed no items";
        EXPECT_TRUE(shown_labels.contains("Select All")) << "the Edit menu showed no items";

        // The key itself, typed into the focused window while the page has the focus.
        gtk_window_set_title(gtk_window, "orvane-keys-test");
        gchar* argv[] = {const_cast<gchar*>("xdotool"),
                         const_cast<gchar*>("search"),
                         const_cast<gchar*>("--sync"),
                         const_cast<gchar*>("--name"),
                         const_cast<gchar*>("^orvane-keys-test$"),
                         const_cast<gchar*>("windowfocus"),
                         const_cast<gchar*>("--sync"),
                         const_cast<gchar*>("key"),
                         const_cast<gchar*>("ctrl+1"),
                         nullptr};
        EXPECT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr));
        EXPECT_TRUE(wait_until([&] { return activated.size() >= 2; }, 15)) << "Ctrl+1 reached no handler";

        // Select All then Copy from the Edit menu's actions put the page's text on the clipboard.
        g_action_group_activate_action(G_ACTION_GROUP(native), "select-all", nullptr);
        g_action_group_activate_action(G_ACTION_GROUP(native), "copy", nullptr);
        GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
        std::string text;
        EXPECT_TRUE(wait_until(
            [&] {
                struct Read {
                    bool done = false;
                    std::string text;
                } read;
                gdk_clipboard_read_text_async(
                    clipboard, nullptr,
                    [](GObject* source, GAsyncResult* result, gpointer data) {
                        auto* r = static_cast<Read*>(data);
                        char* value = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
                        r->text = value ? value : "";
                        g_free(value);
                        r->done = true;
                    },
                    &read);
                wait_until([&] { return read.done; }, 5);
                text = read.text;
                return text.find("Hello clipboard") != std::string::npos;
            },
            15))
            << "clipboard held: " << text;
        return {};
    });
}

// The renderer GTK gives the window and a menu's popup, and what a program started from here would get
// as its environment, for the three ways this test is run: as it is (on Xvfb GL is Mesa's llvmpipe), with
// the user's own GSK_RENDERER, and with GTK's GL switched off (GDK_DEBUG=gl-disable).
TEST_F(GtkDisplay, RendererIsCairoOnSoftwareGlUnlessTheUserChoseOneAndNoProgramStartedInheritsTheChoice)
{
    pages["/index.html"] = {"<p>renderer</p>"};
    run([&](Application& app) -> Status {
        EXPECT_TRUE(app.set_menu_bar(app.default_menu_bar()));
        Window* window = ORVANE_TRY(open_loaded(app, options()));
        GtkWindow* gtk_window = native_window(*window);
        EXPECT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window)); }));
        GtkWidget* menu = nullptr;
        std::function<void(GtkWidget*)> find_menu = [&](GtkWidget* widget) {
            for (GtkWidget* child = gtk_widget_get_first_child(widget); child && !menu;
                 child = gtk_widget_get_next_sibling(child)) {
                if (GTK_IS_POPOVER_MENU(child))
                    menu = child;
                else
                    find_menu(child);
            }
        };
        find_menu(GTK_WIDGET(gtk_window));
        EXPECT_NE(menu, nullptr) << "the menu bar has no menu";
        if (menu == nullptr) return {};
        gtk_popover_popup(GTK_POPOVER(menu));
        EXPECT_TRUE(wait_until([&] { return gtk_widget_get_mapped(menu); }));

        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk_window));
        bool expect_cairo = false;
        if (g_user_renderer) {
            expect_cairo = *g_user_renderer == "cairo";
        } else if (auto gl = gl_renderer(display)) {
            expect_cairo = is_software_gl(*gl);
        } else {
            expect_cairo = true;  // GTK's own fallback without GL
        }
        for (GtkNative* native : {GTK_NATIVE(gtk_window), GTK_NATIVE(menu)}) {
            GskRenderer* renderer = gtk_native_get_renderer(native);
            EXPECT_NE(renderer, nullptr);
            if (renderer == nullptr) continue;
            EXPECT_EQ(GSK_IS_CAIRO_RENDERER(renderer) != FALSE, expect_cairo)
                << G_OBJECT_TYPE_NAME(native) << " has " << G_OBJECT_TYPE_NAME(renderer)
                << (g_user_renderer ? ", GSK_RENDERER=" + *g_user_renderer : std::string(", GSK_RENDERER unset"));
        }
        gtk_popover_popdown(GTK_POPOVER(menu));

        // This process's environment and the one a URL's handler is started with (the URL opener's launch
        // context) hold the user's value, or none.
        const char* now = g_getenv("GSK_RENDERER");
        EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, g_user_renderer);
        GObjectPtr<GAppLaunchContext> context(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
        gchar** environment = g_app_launch_context_get_environment(context.get());
        const gchar* launched = g_environ_getenv(environment, "GSK_RENDERER");
        EXPECT_EQ(launched ? std::optional<std::string>(launched) : std::nullopt, g_user_renderer);
        g_strfreev(environment);
        return {};
    });
}

TEST_F(GtkDisplay, PermissionRequestsAreDenied)
{
    pages["/index.html"] = {"<p>permissions</p>"};
    run([&](Application& app) -> Status {
        Window* window = ORVANE_TRY(open_loaded(app, options()));
        EXPECT_EQ(run_script(native_web_view(*window), "return await Notification.requestPermission();"), "denied");
        return {};
    });
}

TEST_F(GtkDisplay, SpellingIsCheckedFromTheFirstTextFieldOnInTheLocaleLanguages)
{
    pages["/index.html"] = {"<p>no field yet</p><button id='b'>b</button>"};
    run([&](Application& app) -> Status {
        Window* window = ORVANE_TRY(open_loaded(app, options()));
        WebKitWebView* view = native_web_view(*window);
        WebKitWebContext* context = webkit_web_view_get_context(view);
        auto checking = [&] { return webkit_web_context_get_spell_checking_enabled(context) != FALSE; };

        // No dictionary is loaded for pages that edit no text: a focused button is no text field.
        EXPECT_EQ(run_script(view, "document.getElementById('b').focus(); return document.activeElement.id;"), "b");
        EXPECT_FALSE(wait_until(checking, 1.5));

        EXPECT_EQ(run_script(view,
                             "const t = document.createElement('textarea'); t.id = 't';"
                             "document.body.append(t); t.focus(); return document.activeElement.id;"),
                  "t");
        EXPECT_TRUE(wait_until(checking, 15)) << "spell-checking did not start with the first text field";

        std::vector<std::string> locale_names;
        for (const char* const* name = g_get_language_names(); *name != nullptr; ++name)
            locale_names.emplace_back(*name);
        std::vector<std::string> wanted = spell_checking_languages(locale_names);
        std::vector<std::string> loaded;
        if (const gchar* const* languages = webkit_web_context_get_spell_checking_languages(context))
            for (const gchar* const* l = languages; *l != nullptr; ++l) loaded.emplace_back(*l);
        // The engine keeps the languages it has a dictionary for (the test machine has en_US).
        EXPECT_FALSE(loaded.empty());
        for (const auto& language : loaded) EXPECT_NE(std::ranges::find(wanted, language), wanted.end()) << language;
        return {};
    });
}

TEST_F(GtkDisplay, PostToMainRunsJobsOnTheMainThreadInOrder)
{
    run([&](Application&) -> Status {
        const auto main_thread = std::this_thread::get_id();
        std::vector<int> order;
        bool all_on_main = true;
        std::thread worker([&] {
            for (int i = 0; i < 200; ++i)
                post_to_main([&, i] {
                    order.push_back(i);
                    all_on_main = all_on_main && std::this_thread::get_id() == main_thread;
                });
        });
        worker.join();
        EXPECT_TRUE(wait_until([&] { return order.size() == 200; }));
        EXPECT_TRUE(all_on_main);
        EXPECT_TRUE(std::ranges::is_sorted(order));
        return {};
    });
}

// The backend reports the failure and leaves saying so to its caller (run_event_loop).
TEST_F(GtkDisplay, SetupFailureEndsTheLoopWithItsError)
{
    struct Case {
        const char* name;
        std::function<Status(Application&)> step;
        std::string text;
    };
    const Case cases[] = {
        {"returned", [](Application&) -> Status { return fail(ErrorKind::Other, "no window for you"); },
         "no window for you"},
        {"thrown", [](Application&) -> Status { throw std::runtime_error("thrown in setup"); }, "thrown in setup"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        auto outcome = run(c.step);
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error().message, c.text) << c.name;
        EXPECT_EQ(err.find("Failed to setup app"), std::string::npos) << c.name << ": " << err;
    }
}

}  // namespace
}  // namespace orvane::shell::gtk
