#pragma once
// What the application needs of a desktop window shell: an application object with facilities initialised
// in registration order, a setup step run once when the event loop is ready, a menu bar built from plain
// data, windows with one web view each (looked up by label), an asset scheme that serves embedded files,
// a page bridge, a URL opener, and one door from other threads to the main thread.
//
// Threads: `post_to_main` is the only call that any thread may make. Everything else here, building
// included, belongs to the main thread, and every handler below is called on it. Handlers must not throw:
// a backend catches at its toolkit boundary, treats an escaped exception as the handler's most cautious
// answer (cancel, refuse) and goes on.
//
// The backend is chosen at build time (src/shell/<backend>/); nothing outside it includes its headers.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/post_to_main.hpp"
#include "shell/menu.hpp"
#include "url/url.hpp"

namespace orvane::shell {

class Application;

using orvane::Job;

// Queues `job` on the main thread's event loop and returns at once, never waiting for it. Jobs posted from
// one thread run in the order they were posted. A job posted when no loop will run again is never run.
// Any thread.
void post_to_main(Job job);

// ---------------------------------------------------------------------------------------------------
// Windows

enum class Verdict { Proceed, Cancel };

enum class LoadPhase {
    Started,   // the web view has committed to the new page
    Finished,  // a committed page finished loading without a failure
};

struct PageLoad {
    url::Url url;
    LoadPhase phase;
};

struct DownloadEvent {
    enum class Kind { Requested, Finished };
    Kind kind;
    url::Url url;             // Requested: the URL asked about (see WindowHandlers::download); Finished:
                              // the URL the download was requested from
    std::string destination;  // Finished: the saved file's path when known, else empty
    bool succeeded = false;   // Finished only
};

// Asked before a download starts, told when it ends (see WindowHandlers::download).
using DownloadHandler = std::function<Verdict(const DownloadEvent& event)>;

// The window's handlers. Each is called on the main thread, synchronously inside the web view's own
// callback, so each must answer at once. An empty handler gives the most cautious answer (Cancel).
struct WindowHandlers {
    // Before every navigation of the web view: top-level page, every embedded frame, every redirect hop.
    std::function<Verdict(const url::Url& target)> navigation;
    // A page asked for a new window (script or link target). The shell never opens one; the handler is
    // told so that it may hand the URL elsewhere.
    std::function<void(const url::Url& requested)> new_window;
    // Requested: Proceed lets the download run (saved in the user's download folder under a name that
    // never replaces an existing file), Cancel stops it before anything is written. Asked first with the
    // URL the download was requested from, and again with the URL a redirect leads it to, before anything
    // is written; a redirect refused fails the download, which Finished then tells. The backends differ
    // only in when they ask again: AppKit at every redirect, GTK (whose engine reports no redirect of a
    // download) once, with the URL where the redirects ended, when the response arrives. Finished: the
    // answer is not used.
    DownloadHandler download;
    // Load phases of the top-level page, each page at most once per phase.
    std::function<void(class Window& window, const PageLoad& load)> page_load;
};

// Requests of pages for a permission (camera, microphone, location, notifications, ...) reach no handler:
// every backend answers each of them with this, and no page gets one.
inline constexpr Verdict k_permission_verdict = Verdict::Cancel;

struct Size {
    int width = 0;
    int height = 0;
};

enum class Placement { Default, Centered };

struct WindowOptions {
    std::string label;
    // An app-relative path served from the asset scheme, for example "index.html".
    std::string initial_page;
    std::string title;
    // Size of the web view itself (menus and decorations come on top), logical units.
    Size inner_size;
    Size min_inner_size;
    // Centering is a request: a backend does what its windowing system allows (see the backend).
    Placement placement = Placement::Default;
    // Empty: the web view's own default.
    std::string user_agent;
    WindowHandlers handlers;
};

// A window with one web view. Main thread only. A Window reference is valid until control returns to the
// event loop; keep none beyond that, look the window up by label again instead.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    // Starts an ordinary navigation (it passes the navigation handler like any other).
    virtual Status navigate(const url::Url& url) = 0;
    virtual Status set_title(std::string_view title) = 0;
    virtual Status unminimize() = 0;
    // Brings the window to the front with the keyboard focus, as far as the windowing system allows.
    virtual Status focus() = 0;
};

// ---------------------------------------------------------------------------------------------------
// Facilities

// Hands a URL text to the operating system's default handler for its scheme. Returns as soon as the
// launch is under way; outcomes are not reported. The text is passed as data, never through a shell.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(std::string_view url_text) = 0;
};

// Something registered with the builder and initialised as the last step of building.
class Facility {
public:
    virtual ~Facility() = default;
    virtual std::string_view name() const = 0;
    // Called once, on the main thread, in registration order. An error makes building fail with it.
    virtual Status initialize(Application& app) = 0;
    // The opener this facility provides, if it is one.
    virtual UrlOpener* url_opener() { return nullptr; }
};

// The backend's opener of URLs with the system's default handler, as a facility.
std::unique_ptr<Facility> make_system_url_opener();

// ---------------------------------------------------------------------------------------------------
// Asset scheme and page bridge

struct AssetResponse {
    int status = 404;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct AssetScheme {
    std::string scheme;  // for example "orvane": pages live at "<scheme>://<host>/<path>"
    // Given the request's path as the web view sent it (percent-encoded, starting with '/', no query or
    // fragment). Main thread.
    std::function<AssetResponse(std::string_view path)> serve;
    // The host of the pages' URLs; every host is served the same files.
    std::string host = "localhost";
};

// The URL of the app-relative `page` (for example "index.html") under `host` in the asset scheme `scheme`.
inline std::string asset_page_url(std::string_view scheme, std::string_view host, std::string_view page)
{
    std::string url(scheme);
    url += "://";
    url += host;
    url += '/';
    url += page;
    return url;
}

// A page's command request through the page bridge (name "orvane", message {cmd: "<name>", ...} or a plain
// string). The answer is the error text the page's request fails with; every request is answered.
using PageCommandHandler = std::function<std::string(std::string_view command_name)>;
inline constexpr std::string_view k_page_bridge_name = "orvane";

// ---------------------------------------------------------------------------------------------------
// Application

using SetupStep = std::function<Status(Application& app)>;
// What must be done before the process ends when the user quits (stopping background work within its
// deadline). Every backend runs it exactly once when its event loop ends by quitting, never after a failed
// setup step: where quitting ends the process from inside the loop (AppKit's terminate: calls exit()), on
// a thread of its own while the loop goes on, before the process ends; elsewhere on the main thread once
// the loop has ended, before run() returns. It may end the process itself.
using QuitStep = std::function<void()>;
using MenuEventHandler = std::function<void(Application& app, std::string_view item_id)>;

// Owned through a shared_ptr; handlers that must survive the application hold a weak_ptr
// (weak_from_this) and find nothing once it is gone. Main thread only.
class Application : public std::enable_shared_from_this<Application> {
public:
    virtual ~Application() = default;

    // The shell's default menus in this platform's form.
    virtual MenuBar default_menu_bar() const = 0;
    virtual Status set_menu_bar(const MenuBar& bar) = 0;
    // Called with the id of each activated MenuItem (not for StandardItems).
    virtual void set_menu_event_handler(MenuEventHandler handler) = 0;

    // Creates and shows a window; all handlers and options are in place before its first load. The
    // label must be unused.
    virtual Result<Window*> create_window(WindowOptions options) = 0;
    // The open window with this label, or null.
    virtual Window* window(std::string_view label) = 0;

    // The opener of the first registered facility that provides one, or null.
    virtual UrlOpener* url_opener() = 0;

    // Runs the event loop until it ends. The setup step runs once, first, when the loop is ready; if it
    // fails (an exception it throws counts as failing), the loop stops and its error is returned, written
    // nowhere: the caller says what it means. Success: the loop ended the shell's default way (quit, last
    // window closed).
    virtual Status run() = 0;
};

struct ApplicationInfo {
    std::string name;  // product name (About dialog, application menu)
    std::string version;
    std::string identifier;  // reverse-domain identifier; also the window icon's theme name
    // Where the web view keeps website data (cookies, storage) and its caches, for backends whose web view
    // needs folders named (GTK): paths only, the data folder already made with the mode it must have. Both
    // empty: nothing is kept beyond the process. Backends that use the platform's own per-application
    // store (macOS) ignore them.
    std::string web_data_folder;
    std::string web_cache_folder;
};

// What an application is built from, as the builder collects it.
struct ApplicationParts {
    ApplicationInfo info;
    std::vector<std::unique_ptr<Facility>> facilities;  // initialised in this order
    SetupStep setup;
    QuitStep quit;
    AssetScheme asset_scheme;
    PageCommandHandler page_commands;
};

// Collects everything an application is built from. Main thread.
class ApplicationBuilder {
public:
    ApplicationBuilder& info(ApplicationInfo info)
    {
        m_parts.info = std::move(info);
        return *this;
    }
    // Facilities are initialised in the order they were registered.
    ApplicationBuilder& register_facility(std::unique_ptr<Facility> facility)
    {
        m_parts.facilities.push_back(std::move(facility));
        return *this;
    }
    ApplicationBuilder& setup(SetupStep step)
    {
        m_parts.setup = std::move(step);
        return *this;
    }
    ApplicationBuilder& quit_step(QuitStep step)
    {
        m_parts.quit = std::move(step);
        return *this;
    }
    ApplicationBuilder& asset_scheme(AssetScheme scheme)
    {
        m_parts.asset_scheme = std::move(scheme);
        return *this;
    }
    ApplicationBuilder& page_commands(PageCommandHandler handler)
    {
        m_parts.page_commands = std::move(handler);
        return *this;
    }

    // Makes the backend's application, then initialises the facilities in order. Fails with the first
    // facility's error, or when the toolkit cannot start (no display). Defined by the backend, so a
    // target that builds an application links one.
    Result<std::shared_ptr<Application>> build() &&;

private:
    ApplicationParts m_parts;
};

}  // namespace orvane::shell
