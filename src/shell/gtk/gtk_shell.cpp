// GTK 4 + WebKitGTK 6.0 window shell. It translates toolkit events into calls of the application's
// handlers and their answers back into toolkit calls; it decides nothing itself. Every callback that GLib
// calls into catches at its own boundary, so no exception crosses a signal.

#include "shell/gtk/gtk_shell.hpp"

#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>

#include "shell/crash_recovery.hpp"
#include "shell/default_menus.hpp"
#include "shell/download_name.hpp"
#include "shell/gtk/color_scheme.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/menu_model.hpp"
#include "shell/gtk/x11_placement.hpp"
#include "shell/spell_languages.hpp"
#include "shell/window_fit.hpp"

// The icon resource compiled from icons.gresource.xml (glib-compile-resources --manual-register).
extern "C" void orvane_icons_register_resource(void);

namespace orvane::shell {

// ---------------------------------------------------------------------------------------------------
// post_to_main: an idle source on the default main context is always queued (never run on the caller,
// unlike g_main_context_invoke), and sources of one priority run in the order they were added.

void post_to_main(Job job)
{
    // The queued source owns this heap copy: the destroy notify below deletes it once the source
    // is removed, whether the job ran, threw, or was dropped because its context went away first.
    auto* boxed = new Job(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // A job that throws is swallowed here, since an exception may not unwind through
            // GLib's C frames. The poster learns nothing of it, so a job that can fail has to
            // report that itself.
            try {
                (*static_cast<Job*>(data))();
            } catch (...) {
            }
            // One run per post: returning G_SOURCE_CONTINUE would run the same job again on every
            // pass of the loop.
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<Job*>(data); });
}

namespace gtk {
namespace {

// Both the web view and the GtkWindow carry a plain pointer to their GtkShellWindow under this
// key. It owns nothing: create() sets it and detach() clears it, so a lookup through a widget that
// outlives its window gives null instead of a dangling pointer.
constexpr const char* k_window_key = "orvane-shell-window";

// Spelling dictionaries cost several megabytes in this process (the engine checks spelling here), so they
// are loaded only once a page first puts the focus in a text field. A script in a world of its own, which
// pages cannot see, says when.
constexpr const char* k_editing_world = "orvane-shell";
// The script below spells this name out in messageHandlers.editing, so the two have to change
// together; otherwise the message reaches no handler and spelling is never switched on.
constexpr const char* k_editing_message = "editing";
// An input without a type attribute counts as "", which is in the set, and the type is lowercased
// first: type="EMAIL" matches, type="checkbox" does not. The listener removes itself before
// posting, so one document posts at most once. It listens in the capture phase, ahead of handlers
// on the elements inside the document.
constexpr const char* k_editing_script = R"JS((() => {
  const textual = new Set(["", "text", "search", "email", "url", "tel", "password"]);
  const listener = (event) => {
    const target = event.target;
    if (!target) return;
    const editable = target.isContentEditable || target.localName === "textarea" ||
        (target.localName === "input" && textual.has((target.getAttribute("type") || "").toLowerCase()));
    if (!editable) return;
    document.removeEventListener("focusin", listener, true);
    window.webkit.messageHandlers.editing.postMessage(null);
  };
  document.addEventListener("focusin", listener, true);
})();)JS";
// The DownloadState of an accepted download hangs on the WebKitDownload itself under this key, so
// it lives exactly as long as the download and needs no table in the application.
constexpr const char* k_download_key = "orvane-shell-download";

class GtkShellApplication;

// ---------------------------------------------------------------------------------------------------
// URL opener

class SystemUrlOpener final : public Facility, public UrlOpener {
public:
    std::string_view name() const override { return "url-opener"; }
    Status initialize(Application&) override { return {}; }
    // GtkShellApplication::url_opener() asks its facilities in turn and takes the first that
    // answers with something other than null; this one answers with itself.
    UrlOpener* url_opener() override { return this; }

    // Fire and forget: the launch is asynchronous, and neither a failed launch nor an exception is
    // told to the caller.
    void open(std::string_view url_text) override
    {
        try {
            // A string_view need not end in a NUL, which the C call needs.
            std::string text(url_text);
            // Without a display the context stays null and the launch goes ahead without one. With
            // a display, the call returns a new reference, which the pointer adopts and releases
            // at the end of this block.
            GObjectPtr<GAppLaunchContext> context;
            if (GdkDisplay* display = gdk_display_get_default())
                context.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
            // The URL goes to the handler as one argument of an exec, never through a shell.
            g_app_info_launch_default_for_uri_async(
                text.c_str(), context.get(), nullptr,
                [](GObject*, GAsyncResult* result, gpointer) {
                    // On failure GLib hands over an allocated error; wrapping it frees it at once.
                    // Finishing the call is what collects the result, even though nobody reads it.
                    GError* error = nullptr;
                    if (!g_app_info_launch_default_for_uri_finish(result, &error)) GErrorPtr owned(error);
                },
                nullptr);
        } catch (...) {
        }
    }
};

// ---------------------------------------------------------------------------------------------------
// Window

struct DownloadState {
    std::string placeholder;  // the file reserved for it, empty before the destination was decided
    // WebKit emits "finished" after "failed" as well, so this flag is how on_download_finished
    // tells a failed download from a completed one.
    bool failed = false;
};

// The application's side of one window, owned by GtkShellApplication's map under its label. It has
// three states: constructed with no toolkit objects yet, live after create(), and detached with
// null widget pointers. In the first and last, the operations below fail with "the window is
// closed". The widgets belong to GTK; the content manager alone is held by a reference of its own.
class GtkShellWindow final : public Window {
public:
    GtkShellWindow(GtkShellApplication& app, std::string label, WindowHandlers handlers)
        : m_app(app), m_label(std::move(label)), m_handlers(std::move(handlers))
    {
    }
    // Deleting this object does not close the GTK window; it only makes sure that no signal
    // arrives later with a pointer to freed memory.
    ~GtkShellWindow() override { detach(); }

    const std::string& label() const override { return m_label; }

    // Success means that the load was asked for, not that the page arrived. How it went shows
    // later, in on_load_changed and on_load_failed.
    Status navigate(const url::Url& url) override
    {
        if (m_view == nullptr) return fail(ErrorKind::Other, "the window is closed");
        webkit_web_view_load_uri(m_view, url.href().c_str());
        return {};
    }
    Status set_title(std::string_view title) override
    {
        if (m_window == nullptr) return fail(ErrorKind::Other, "the window is closed");
        gtk_window_set_title(m_window, std::string(title).c_str());
        return {};
    }
    Status unminimize() override
    {
        if (m_window == nullptr) return fail(ErrorKind::Other, "the window is closed");
        gtk_window_unminimize(m_window);
        return {};
    }
    // This is a request to the window system, which may decline to hand over the focus; the status
    // says only that the window still exists.
    Status focus() override
    {
        if (m_window == nullptr) return fail(ErrorKind::Other, "the window is closed");
        gtk_window_present(m_window);
        return {};
    }

    // This and web_view() give null before create() and after detach(), so callers have to check.
    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_view; }
    const WindowHandlers& handlers() const { return m_handlers; }

    // Call it once, straight after construction: it connects signals with this object's address,
    // so the object must not move afterwards.
    Status create(GtkApplication* application, WebKitWebContext* context, WebKitNetworkSession* session,
                  const WindowOptions& options, GMenuModel* menu_bar, const PageCommandHandler& page_commands,
                  const std::string& asset_scheme);
    // The application's menu bar above the web view (a bar of our own: the window's built-in one could
    // not be measured to keep the web view at its requested size).
    void set_menu_bar(GMenuModel* model)
    {
        // The box is null before create() and after detach(). A null model changes nothing, so a
        // bar that is already shown cannot be removed this way.
        if (m_box == nullptr || model == nullptr) return;
        if (m_menu_bar != nullptr) {
            // An existing bar is kept and given the new model, so the box never holds two bars.
            gtk_popover_menu_bar_set_menu_model(GTK_POPOVER_MENU_BAR(m_menu_bar), model);
        } else {
            m_menu_bar = gtk_popover_menu_bar_new_from_model(model);
            gtk_box_prepend(GTK_BOX(m_box), m_menu_bar);
        }
    }
    // Stops all signal delivery to this object; the toolkit objects may live on a little longer.
    void detach();

private:
    // GLib calls plain functions, so the callbacks are static and get the window back from their
    // last argument, the pointer given at connection. They may trust it because detach()
    // disconnects every handler carrying that pointer before the object goes.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
    static void on_editing(WebKitUserContentManager*, JSCValue*, gpointer self);
    static void on_realize(GtkWidget* widget, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    void decide_response(WebKitResponsePolicyDecision* decision);
    void report_load(LoadPhase phase);

    // A reference is enough: the application owns the map that holds this window and empties it in
    // its destructor.
    GtkShellApplication& m_app;
    std::string m_label;
    WindowHandlers m_handlers;
    PageCommandHandler m_page_commands;
    Placement m_placement = Placement::Default;
    Rect m_frame;                    // where the window goes when it is placed, and its size
    std::string m_start_page;        // the initial page's full URL, shown again after repeated crashes
    // Each window has its own crash record, so crashes in one do not use up the reloads of
    // another.
    CrashRecovery m_recovery;
    GtkWindow* m_window = nullptr;          // owned by the toolkit (the application's window list)
    WebKitWebView* m_view = nullptr;        // a child of m_window
    GtkWidget* m_box = nullptr;             // a child of m_window: menu bar above web view
    GtkWidget* m_menu_bar = nullptr;        // a child of m_box, once there is a menu bar
    // A reference besides the web view's, so detach() can still disconnect the message handlers
    // from it whatever has become of the view.
    GObjectPtr<WebKitUserContentManager> m_content;
    // These four flags keep WebKit's error pages out of the page_load reports. Say a load fails:
    // m_failed and m_error_page_next become true. The next start clears both and sets
    // m_error_page, so the commit and finish of the error page are not reported. The start after
    // that clears m_error_page, and reports resume.
    bool m_committed = false;
    bool m_failed = false;
    bool m_error_page_next = false;  // the next load is WebKit's error page for a failed one
    bool m_error_page = false;       // the current load is such an error page
};

// ---------------------------------------------------------------------------------------------------
// Application

class GtkShellApplication final : public Application {
public:
    // All but the info is moved out of the builder, which is left with nothing to build a second
    // application from; build() is therefore callable on an rvalue only.
    explicit GtkShellApplication(ApplicationBuilder& builder)
        : m_info(builder.info()),
          m_facilities(std::move(builder.facilities())),
          m_setup(std::move(builder.setup_step())),
          m_assets(std::move(builder.asset_scheme())),
          m_page_commands(std::move(builder.page_command_handler()))
    {
    }
    ~GtkShellApplication() override;

    // Kept out of the constructor because it can fail and has to return a Status. Nothing else
    // here may be used before it has succeeded, as it makes the GtkApplication, the web context
    // and the session.
    Status start();

    MenuBar default_menu_bar() const override { return gtk_default_menu_bar(m_info.name); }
    Status set_menu_bar(const MenuBar& bar) override;
    // Replaces the earlier handler. With an empty one, menu items can still be chosen but
    // on_menu_action drops them.
    void set_menu_event_handler(MenuEventHandler handler) override { m_menu_handler = std::move(handler); }
    Result<Window*> create_window(WindowOptions options) override;
    Window* window(std::string_view label) override
    {
        // The map compares with std::less<>, so the label is looked up as a string_view without
        // building a string.
        auto found = m_windows.find(label);
        return found == m_windows.end() ? nullptr : found->second.get();
    }
    UrlOpener* url_opener() override
    {
        // Registration order decides: with two openers registered, the first is used and the
        // second never asked.
        for (auto& facility : m_facilities)
            if (UrlOpener* opener = facility->url_opener()) return opener;
        return nullptr;
    }
    RunOutcome run() override;

    GtkApplication* gtk_application() const { return m_app.get(); }
    // Spelling is checked in the user's languages from the first time a page edits text on.
    void start_spell_checking();
    bool spell_checking_started() const { return m_spell_checking; }
    // Deletes the window, so neither the reference nor any pointer to the window may be used after
    // the call.
    void forget_window(GtkShellWindow& window);
    // Static because a download may ask for its window after the application object is gone; the
    // answer comes from the view's own data alone.
    static GtkShellWindow* window_for_view(WebKitWebView* view);

private:
    static void on_activate(GApplication*, gpointer self);
    static void on_menu_action(GSimpleAction*, GVariant* parameter, gpointer self);
    static void on_standard_action(GSimpleAction* action, GVariant*, gpointer self);
    static void on_serve_asset(WebKitURISchemeRequest* request, gpointer self);
    static void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer self);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
    static void on_download_failed(WebKitDownload* download, GError*, gpointer self);
    static void on_download_finished(WebKitDownload* download, gpointer self);

    void add_actions();
    GtkShellWindow* active_window();
    void standard_action(std::string_view name);

    ApplicationInfo m_info;
    std::vector<std::unique_ptr<Facility>> m_facilities;
    SetupStep m_setup;
    AssetScheme m_assets;
    PageCommandHandler m_page_commands;
    MenuEventHandler m_menu_handler;
    GObjectPtr<GtkApplication> m_app;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitNetworkSession> m_session;
    ColorSchemeFollower m_color_scheme;
    GObjectPtr<GMenu> m_menu_bar;
    // The shortcuts now installed, kept so that set_menu_bar() can take them away before it adds
    // those of the next bar.
    std::vector<AcceleratorBinding> m_accelerators;
    // Owns the windows. They are held by pointer, so their addresses, which the signal handlers
    // and create_window()'s callers hold, stay the same when the map changes.
    std::map<std::string, std::unique_ptr<GtkShellWindow>, std::less<>> m_windows;
    // Zero means not connected; GLib's handler ids are greater than zero.
    gulong m_download_handler = 0;
    bool m_setup_ran = false;
    bool m_spell_checking = false;
    // Stays Ended unless the setup step fails; run() returns it once the loop has ended.
    RunOutcome m_outcome = RunOutcome::Ended;
};

// ---------------------------------------------------------------------------------------------------
// Window: creation and signals

Status GtkShellWindow::create(GtkApplication* application, WebKitWebContext* context, WebKitNetworkSession* session,
                              const WindowOptions& options, GMenuModel* menu_bar,
                              const PageCommandHandler& page_commands, const std::string& asset_scheme)
{
    // A copy for each window, because every window calls it from its own on_page_message.
    m_page_commands = page_commands;
    m_placement = options.placement;

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    if (!options.user_agent.empty()) webkit_settings_set_user_agent(settings.get(), options.user_agent.c_str());

    m_content.reset(webkit_user_content_manager_new());
    // The null world is the pages' own, so page scripts can reach this bridge. The variant with a
    // reply gives the page a promise, which on_page_message settles.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        m_content.get(), std::string(k_page_bridge_name).c_str(), nullptr);
    // The part after "::" limits the connection to messages of this one handler; without it, other
    // handlers' messages would arrive here too.
    std::string message_signal = "script-message-with-reply-received::" + std::string(k_page_bridge_name);
    g_signal_connect(m_content.get(), message_signal.c_str(), G_CALLBACK(on_page_message), this);
    // Spelling is a setting of the web context, which all windows share. Once one window has
    // switched it on, a new window needs no watcher.
    if (!m_app.spell_checking_started()) {
        webkit_user_content_manager_register_script_message_handler(m_content.get(), k_editing_message,
                                                                    k_editing_world);
        std::string editing_signal = std::string("script-message-received::") + k_editing_message;
        g_signal_connect(m_content.get(), editing_signal.c_str(), G_CALLBACK(on_editing), this);
        // All frames, so that a field in an embedded frame counts too; at document start, so that
        // a field focused while the page is still loading is not missed.
        WebKitUserScript* script = webkit_user_script_new_for_world(
            k_editing_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            k_editing_world, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content.get(), script);
        // The manager keeps a reference of its own, so the one from the creation is released here.
        webkit_user_script_unref(script);
    }

    // The context, the session and the content manager can be given to a web view at construction
    // only, hence g_object_new with properties instead of setters afterwards.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                          "settings", settings.get(), "user-content-manager", m_content.get(),
                                          nullptr));
    g_object_set_data(G_OBJECT(m_view), k_window_key, this);
    // The menu bar comes on top of this: the web view itself gets the requested size.
    gtk_widget_set_size_request(GTK_WIDGET(m_view), options.min_inner_size.width, options.min_inner_size.height);
    // The view takes all the room that the menu bar leaves, so enlarging the window enlarges the
    // page and not the bar.
    gtk_widget_set_hexpand(GTK_WIDGET(m_view), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(m_view), TRUE);

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    // An application window joins the GtkApplication's list, and this keeps the main loop running
    // for as long as the window is open.
    GtkWidget* window = gtk_application_window_new(application);
    m_window = GTK_WINDOW(window);
    // GTK would otherwise be free to show the application's menu bar in the window as well, above
    // the one in the box.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    g_object_set_data(G_OBJECT(window), k_window_key, this);
    gtk_window_set_title(m_window, options.title.c_str());

    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(m_box), GTK_WIDGET(m_view));
    gtk_window_set_child(m_window, m_box);
    set_menu_bar(menu_bar);

    // The natural height of the bar at the requested width, or 0 when there is no menu yet. It is
    // measured before the window is shown because the window's size depends on it.
    int bar_height = 0;
    if (m_menu_bar != nullptr)
        gtk_widget_measure(m_menu_bar, GTK_ORIENTATION_VERTICAL, options.inner_size.width, nullptr, &bar_height,
                           nullptr, nullptr);
    // A screen too small for the requested size gets a smaller window (never below the minimum), so that
    // the whole window, menus included, is on screen.
    Size inner = options.inner_size;
    // What the frame needs beyond the page: no extra width, and the bar's height.
    Size chrome{0, bar_height};
    if (auto area = primary_work_area(gtk_widget_get_display(window))) {
        WindowFit fit = fit_window(options.inner_size, options.min_inner_size, chrome, *area);
        inner = fit.inner;
        m_frame = fit.frame;
    } else {
        // No work area is known, so the requested size is taken as it is. A page of 1200 by 800
        // under a bar of 30 gives a frame of 1200 by 830 at the origin.
        m_frame = {0, 0, inner.width + chrome.width, inner.height + chrome.height};
    }
    gtk_window_set_default_size(m_window, m_frame.width, m_frame.height);

    // Connected before gtk_window_present() below, which realizes the window; on_realize also
    // needs m_frame, which is final by now.
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

    // Every handler is in place: the first load may start.
    m_start_page = asset_scheme + "://localhost/" + options.initial_page;
    webkit_web_view_load_uri(m_view, m_start_page.c_str());
    gtk_window_present(m_window);
    return {};
}

// May run more than once: forget_window() and the application's destructor call it, and then the
// window's own destructor does. The second time the widget pointers are null and are skipped, and
// the content manager has no handlers left to disconnect.
void GtkShellWindow::detach()
{
    if (m_content) g_signal_handlers_disconnect_by_data(m_content.get(), this);
    if (m_view != nullptr) {
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_object_set_data(G_OBJECT(m_view), k_window_key, nullptr);
    }
    if (m_window != nullptr) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_object_set_data(G_OBJECT(m_window), k_window_key, nullptr);
    }
    // From here on the window counts as closed: navigate() and its siblings fail, and
    // report_load() and set_menu_bar() do nothing.
    m_view = nullptr;
    m_window = nullptr;
    m_box = nullptr;
    m_menu_bar = nullptr;
}

// A missing URI and one that does not parse both give nullopt. The callers that have something to
// decide take this as a refusal, so a URL that cannot be read is never let through.
std::optional<url::Url> parse_uri(const char* uri)
{
    if (uri == nullptr) return std::nullopt;
    auto parsed = url::Url::parse(uri);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Empty when the action, its request or its URI is missing, which spares the callers three checks.
std::optional<url::Url> action_url(WebKitNavigationAction* action)
{
    if (action == nullptr) return std::nullopt;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    return request == nullptr ? std::nullopt : parse_uri(webkit_uri_request_get_uri(request));
}

// Each path decides and returns TRUE, since FALSE would leave the decision to WebKit's default
// handling.
gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    try {
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto target = action_url(webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
            // Three things are needed: a readable URL, a handler, and its Proceed. A window
            // without a navigation handler therefore refuses every navigation that is put to it
            // here.
            bool proceed = target && self->m_handlers.navigation &&
                           self->m_handlers.navigation(*target) == Verdict::Proceed;
            if (proceed)
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto requested = action_url(webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
            // WebKit never opens the window itself. The request is turned down first and its URL
            // then handed to the new_window handler, whose answer, if any, does not change this
            // decision.
            webkit_policy_decision_ignore(decision);
            if (requested && self->m_handlers.new_window) self->m_handlers.new_window(*requested);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
            return TRUE;
        default:
            // A type this shell does not know: never let WebKit's default (use) apply.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    } catch (...) {
        // A handler that throws has not agreed, so the exception counts as a refusal.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

// Settles what happens to a response once its headers are known: show it, turn it into a download,
// or drop it. A text/html page is shown, but the same page sent with "Content-Disposition:
// attachment" goes to the download question, as does a type that WebKit cannot display.
void GtkShellWindow::decide_response(WebKitResponsePolicyDecision* decision)
{
    auto* policy = WEBKIT_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    bool attachment = false;
    // Without a response or without HTTP headers there is no disposition to read, and the
    // displayable type alone decides.
    if (SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr)
        if (const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition"))
            attachment = is_attachment_disposition(disposition);
    if (!attachment && webkit_response_policy_decision_is_mime_type_supported(decision)) {
        webkit_policy_decision_use(policy);
        return;
    }
    // Shown nowhere: it can only become a download, and only the download handler lets it.
    auto source = response ? parse_uri(webkit_uri_response_get_uri(response)) : std::nullopt;
    bool proceed = false;
    if (source && m_handlers.download) {
        // Nothing is saved yet, so the destination is empty and the success flag false.
        // on_download_started puts the same question again when the download begins, so a Proceed
        // here is not the last word.
        DownloadEvent event{DownloadEvent::Kind::Requested, *source, {}, false};
        proceed = m_handlers.download(event) == Verdict::Proceed;
    }
    if (proceed)
        webkit_policy_decision_download(policy);
    else
        webkit_policy_decision_ignore(policy);
}

// Reached when a page asks for a new web view, as window.open does. The null result tells WebKit
// that there is none; the handler merely learns the URL.
GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    try {
        auto requested = action_url(action);
        if (requested && self->m_handlers.new_window) self->m_handlers.new_window(*requested);
    } catch (...) {
    }
    return nullptr;
}

void GtkShellWindow::report_load(LoadPhase phase)
{
    // Nothing is reported for a closed window or for a view whose URI cannot be parsed. The URI is
    // read from the view at the time of the report, so after a redirect it is the page arrived at,
    // not the one first asked for.
    if (!m_handlers.page_load || m_view == nullptr) return;
    auto page = parse_uri(webkit_web_view_get_uri(m_view));
    if (!page) return;
    m_handlers.page_load(*this, PageLoad{std::move(*page), phase});
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    try {
        switch (event) {
        case WEBKIT_LOAD_STARTED:
            self->m_committed = false;
            self->m_failed = false;
            // Takes the mark left by on_load_failed and clears it in one step, so it applies to
            // this load and not to the one after.
            self->m_error_page = std::exchange(self->m_error_page_next, false);
            break;
        case WEBKIT_LOAD_REDIRECTED:
            break;
        case WEBKIT_LOAD_COMMITTED:
            // WebKit's error page for a failed load is no page of the application.
            self->m_committed = true;
            if (!self->m_failed && !self->m_error_page) self->report_load(LoadPhase::Started);
            break;
        case WEBKIT_LOAD_FINISHED: {
            // A cancelled navigation, or one that became a download, finishes without a commit.
            bool finished = self->m_committed && !self->m_failed && !self->m_error_page;
            // Cleared before the report, so a second finish without a new commit reports nothing.
            self->m_committed = false;
            if (finished) self->report_load(LoadPhase::Finished);
            break;
        }
        }
    } catch (...) {
    }
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    // Set even for a load that was merely stopped, so its finish is not reported either. This also
    // covers a load that fails after its commit, for which Started has been reported but Finished
    // will not be.
    self->m_failed = true;
    // WebKit answers a failure with an error page of its own, loaded as the next load, unless the load was
    // merely stopped (cancelled, refused by a decision, turned into a download). That page is no page of
    // the application and is not reported.
    bool stopped = error != nullptr &&
                   (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                    g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                    g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE) ||
                    g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) ||
                    g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT));
    // Read at the next WEBKIT_LOAD_STARTED. Were it set for a cancelled load, which brings no
    // error page, the next real page would be taken for one and go unreported.
    self->m_error_page_next = !stopped;
    return FALSE;  // WebKit's own error page
}

gboolean GtkShellWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    // Every permission a page asks for is refused without asking the user or the application;
    // returning TRUE tells WebKit that the request has been dealt with.
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean GtkShellWindow::on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    // This text stands when there is no command handler and when reading the name or running the
    // handler throws; a handler that returns replaces it.
    std::string answer = "Command not allowed";
    try {
        // An unreadable message gives an empty name, which is still passed on, so the handler has
        // to expect "".
        std::string name = page_command_name(value);
        if (self->m_page_commands) answer = self->m_page_commands(name);
    } catch (...) {
    }
    // Always answered: an unanswered request would leave the page's promise resolving to undefined.
    webkit_script_message_reply_return_error_message(reply, answer.c_str());
    // The reply above has been given, and TRUE tells WebKit that this handler took charge of it.
    return TRUE;
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                               gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    // Ended on purpose by this program (or by WebKit's API on its behalf): nothing to recover.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    try {
        // The recovery object sees only the time of the crash and chooses from that: load the page
        // again, go back to the start page, or leave the view as it is.
        switch (self->m_recovery.on_crash(CrashRecovery::Clock::now())) {
        case CrashResponse::Reload:
            webkit_web_view_reload(view);
            break;
        case CrashResponse::ShowStartPage:
            webkit_web_view_load_uri(view, self->m_start_page.c_str());
            break;
        case CrashResponse::GiveUp:
            break;
        }
    } catch (...) {
    }
}

void GtkShellWindow::on_editing(WebKitUserContentManager* manager, JSCValue*, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    // Documents already loaded, in this window or another, keep their listeners and may still
    // post; start_spell_checking() returns at once on later calls.
    self->m_app.start_spell_checking();
    // Once is enough: later pages need not watch their fields.
    webkit_user_content_manager_remove_all_scripts(manager);
}

void GtkShellWindow::on_realize(GtkWidget* widget, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    // This runs at realize because the window has its surface from then on, and there is nothing
    // to move before. Other placements are left to the window manager.
    if (self->m_placement != Placement::Centered) return;
    // GTK 4 has no placement call and Wayland lets no client place its windows; X11 does.
    move_window(widget, self->m_frame.x, self->m_frame.y);
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data)
{
    // Reached when the toolkit destroys the window, as after a close. The application's destructor
    // detaches each window before destroying it and so does not come through here. Nothing may
    // touch self after the next call.
    auto* self = static_cast<GtkShellWindow*>(data);
    self->m_app.forget_window(*self);  // deletes self
}

// ---------------------------------------------------------------------------------------------------
// Application

GtkShellApplication::~GtkShellApplication()
{
    // The handler carries this object's address, and the session may outlive it through references
    // held elsewhere. Downloads already under way stay connected, since their handlers carry no
    // such address.
    if (m_download_handler != 0 && m_session) g_signal_handler_disconnect(m_session.get(), m_download_handler);
    while (!m_windows.empty()) {
        auto it = m_windows.begin();
        // Read before detach(), which sets it to null. Detaching first also keeps
        // gtk_window_destroy() below from calling on_destroy, and with it forget_window(), while
        // this loop is changing the map.
        GtkWindow* window = it->second->gtk_window();
        it->second->detach();
        m_windows.erase(it);
        if (window != nullptr) gtk_window_destroy(window);
    }
    // Facilities go last and in reverse order of registration.
    while (!m_facilities.empty()) m_facilities.pop_back();
}

Status GtkShellApplication::start()
{
    // GLib wants at least two parts joined by a dot: "com.example.app" is valid, "app" is not. An
    // invalid identifier does not stop the start; the application then runs without an id and
    // keeps its program name.
    const char* id = g_application_id_is_valid(m_info.identifier.c_str()) ? m_info.identifier.c_str() : nullptr;
    // The window's class on X11 is the program name: the identifier, as the desktop entry's StartupWMClass
    // and file name say, so that docks find the entry (and its icon) for the window.
    if (id != nullptr) g_set_prgname(id);
    // Comes before the other GTK calls, which need an open display. Unlike gtk_init(), which ends
    // the process, it reports the failure, and build() passes that on.
    if (!gtk_init_check())
        return fail(ErrorKind::Other, "cannot open a display (neither DISPLAY nor WAYLAND_DISPLAY reaches one)");

    // Non-unique: the single-instance guard decides, not GtkApplication's own negotiation.
    m_app.reset(gtk_application_new(id, G_APPLICATION_NON_UNIQUE));
    g_signal_connect(m_app.get(), "activate", G_CALLBACK(on_activate), this);
    // The actions belong to the GtkApplication, so they are added once it exists and before any
    // menu refers to them.
    add_actions();
    if (!m_info.identifier.empty()) {
        // The icon set is compiled in and searched like an installed theme's, so the window's icon name
        // resolves whether or not the application is installed.
        static const bool registered = (orvane_icons_register_resource(), true);
        (void)registered;
        if (GdkDisplay* display = gdk_display_get_default())
            gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), ORVANE_ICON_RESOURCE_PATH);
        gtk_window_set_default_icon_name(m_info.identifier.c_str());
    }
    // Has to follow gtk_init_check(), since the follower works on GTK's own settings.
    m_color_scheme.start();
    // Process-wide and settable once; a later application of the same process keeps the first name.
    if (!m_info.name.empty()) {
        static const bool named = (g_set_application_name(m_info.name.c_str()), true);
        (void)named;
    }

    m_context.reset(webkit_web_context_new());
    if (!m_assets.scheme.empty())
        webkit_web_context_register_uri_scheme(m_context.get(), m_assets.scheme.c_str(), on_serve_asset, this, nullptr);

    // Website data of our own: never the engine's default folders, which every other program on the
    // engine's defaults shares. Without folders nothing is kept beyond the process.
    if (!m_info.web_data_folder.empty() && !m_info.web_cache_folder.empty()) {
        // Private: the folder holds the signed-in sessions' cookies. Its parents are made as the operator
        // marker's are (the umask decides), so that whichever comes first leaves the same folders.
        std::string parent = m_info.web_data_folder.substr(0, m_info.web_data_folder.rfind('/'));
        // The path up to its last slash: "/home/u/data/app" gives "/home/u/data". For "/app" it is
        // empty, and there is nothing to make.
        if (!parent.empty()) g_mkdir_with_parents(parent.c_str(), 0777);
        // Made before the session, so that the folder does not first appear with a wider mode. If
        // it exists already the call fails, which is ignored, and the folder keeps the mode it
        // has.
        g_mkdir(m_info.web_data_folder.c_str(), 0700);
        m_session.reset(webkit_network_session_new(m_info.web_data_folder.c_str(), m_info.web_cache_folder.c_str()));
        std::string cookies = m_info.web_data_folder + "/cookies.sqlite";
        // Giving the session a data folder does not make its cookies last; without this call they
        // would be gone when the process ends.
        webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(m_session.get()),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        // Both folders are needed: if either is empty, cookies and other website data stay in
        // memory.
        m_session.reset(webkit_network_session_new_ephemeral());
    }
    m_download_handler =
        g_signal_connect(m_session.get(), "download-started", G_CALLBACK(on_download_started), this);

    // Last, because each facility receives this application and may use what was set up above. The
    // first failure ends the start, and build() then drops the application, whose destructor
    // releases all the facilities, including those not yet initialized.
    for (auto& facility : m_facilities) {
        if (auto initialized = facility->initialize(*this); !initialized) return initialized;
    }
    return {};
}

void GtkShellApplication::start_spell_checking()
{
    // A second call does nothing, so the languages are worked out once in the application's life.
    if (m_spell_checking || !m_context) return;
    m_spell_checking = true;
    std::vector<std::string> locale_names;
    // GLib's list ends in a null pointer and runs from the most to the least wanted locale.
    for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) locale_names.emplace_back(*name);
    std::vector<std::string> languages = spell_checking_languages(locale_names);
    // Holds pointers into the strings of languages, which must stay unchanged until the call below
    // has read them. The null added at the end marks the end of the list for WebKit.
    std::vector<const char*> language_list;
    for (const auto& language : languages) language_list.push_back(language.c_str());
    language_list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(m_context.get(), language_list.data());
    webkit_web_context_set_spell_checking_enabled(m_context.get(), TRUE);
}

void GtkShellApplication::add_actions()
{
    GActionMap* map = G_ACTION_MAP(m_app.get());
    // A single action serves all the application's own menu items: each passes its id as the
    // string parameter, and on_menu_action hands that to the menu handler.
    GObjectPtr<GSimpleAction> menu(g_simple_action_new(k_menu_action, G_VARIANT_TYPE_STRING));
    g_signal_connect(menu.get(), "activate", G_CALLBACK(on_menu_action), this);
    g_action_map_add_action(map, G_ACTION(menu.get()));

    // Never enabled, so GTK shows a menu item bound to it greyed out and it cannot be chosen.
    GObjectPtr<GSimpleAction> disabled(g_simple_action_new(k_disabled_action, nullptr));
    g_simple_action_set_enabled(disabled.get(), FALSE);
    g_action_map_add_action(map, G_ACTION(disabled.get()));

    // An action missing from this list has no GAction, so menu items for it would do nothing. A
    // new one belongs here and in standard_action(), which acts on the name.
    for (StandardAction action :
         {StandardAction::About, StandardAction::Quit, StandardAction::CloseWindow, StandardAction::Undo,
          StandardAction::Redo, StandardAction::Cut, StandardAction::Copy, StandardAction::Paste,
          StandardAction::SelectAll, StandardAction::ToggleFullScreen, StandardAction::Minimize, StandardAction::Zoom}) {
        GObjectPtr<GSimpleAction> simple(g_simple_action_new(standard_action_name(action), nullptr));
        g_signal_connect(simple.get(), "activate", G_CALLBACK(on_standard_action), this);
        g_action_map_add_action(map, G_ACTION(simple.get()));
    }
}

Status GtkShellApplication::set_menu_bar(const MenuBar& bar)
{
    auto built = build_gtk_menu_bar(bar);
    // Building comes first, so a bar that cannot be built leaves the present menu and its
    // shortcuts as they were.
    if (!built) return std::unexpected(built.error());
    // An empty list removes an action's shortcuts. Without this step, one that only the old bar
    // had would keep working after its item is gone.
    for (const auto& previous : m_accelerators) {
        const char* none[] = {nullptr};
        gtk_application_set_accels_for_action(m_app.get(), previous.detailed_action.c_str(), none);
    }
    m_menu_bar = std::move(built->model);
    m_accelerators = std::move(built->accelerators);
    for (const auto& binding : m_accelerators) {
        const char* accels[] = {binding.accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(m_app.get(), binding.detailed_action.c_str(), accels);
    }
    gtk_application_set_menubar(m_app.get(), G_MENU_MODEL(m_menu_bar.get()));
    // Windows opened later get the same model from create_window().
    for (auto& [label, window] : m_windows) window->set_menu_bar(G_MENU_MODEL(m_menu_bar.get()));
    return {};
}

Result<Window*> GtkShellApplication::create_window(WindowOptions options)
{
    if (options.label.empty()) return fail(ErrorKind::Other, "a window needs a label");
    // Checked before anything is made: emplace() below would not replace an entry with the same
    // label, and the new window would be lost while its GTK window stayed open.
    if (m_windows.contains(options.label))
        return fail(ErrorKind::Other, "a window labelled \"" + options.label + "\" exists already");
    // The handlers are moved out of options, which is then passed to create(); create() reads the
    // other fields only.
    auto window = std::make_unique<GtkShellWindow>(*this, options.label, std::move(options.handlers));
    GMenuModel* bar = m_menu_bar ? G_MENU_MODEL(m_menu_bar.get()) : nullptr;
    if (auto created = window->create(m_app.get(), m_context.get(), m_session.get(), options, bar, m_page_commands,
                                      m_assets.scheme);
        !created)
        return std::unexpected(created.error());
    // Taken before the unique_ptr moves into the map. The caller borrows it: it holds until the
    // window is closed, when forget_window() deletes the object.
    Window* result = window.get();
    m_windows.emplace(options.label, std::move(window));
    return result;
}

RunOutcome GtkShellApplication::run()
{
    // No command line reaches GApplication: the program takes no options and opens no files.
    g_application_run(G_APPLICATION(m_app.get()), 0, nullptr);
    return m_outcome;
}

void GtkShellApplication::forget_window(GtkShellWindow& window)
{
    auto found = m_windows.find(window.label());
    // The address is compared as well as the label, so a window that is not the one registered
    // under its label cannot remove another's entry.
    if (found == m_windows.end() || found->second.get() != &window) return;
    found->second->detach();
    m_windows.erase(found);
}

GtkShellWindow* GtkShellApplication::window_for_view(WebKitWebView* view)
{
    if (view == nullptr) return nullptr;
    return static_cast<GtkShellWindow*>(g_object_get_data(G_OBJECT(view), k_window_key));
}

GtkShellWindow* GtkShellApplication::active_window()
{
    // Null when no window is active, and also when the active one is not a shell window or has
    // been detached, such as the about dialog.
    GtkWindow* active = gtk_application_get_active_window(m_app.get());
    return active ? static_cast<GtkShellWindow*>(g_object_get_data(G_OBJECT(active), k_window_key)) : nullptr;
}

void GtkShellApplication::on_activate(GApplication* application, gpointer data)
{
    auto* self = static_cast<GtkShellApplication*>(data);
    // GLib may activate an application more than once; the setup step runs the first time only.
    // The flag is set before the step, so an activation during it does not run it again.
    if (self->m_setup_ran) return;
    self->m_setup_ran = true;
    // Keeps the loop alive through the setup step even when it creates no window.
    g_application_hold(application);
    // Starts out as success, which is the outcome when no setup step was given.
    Status result;
    try {
        if (self->m_setup) result = self->m_setup(*self);
    } catch (const std::exception& e) {
        result = fail(ErrorKind::Other, e.what());
    } catch (...) {
        result = fail(ErrorKind::Other, "unknown failure");
    }
    // Released on the failure path too. If the setup step opened no window, nothing holds the loop
    // any more and run() returns.
    g_application_release(application);
    if (!result) {
        std::cerr << "Failed to setup app: error encountered during setup hook: " << result.error().text()
                  << std::endl;
        self->m_outcome = RunOutcome::SetupFailed;
        g_application_quit(application);
    }
}

void GtkShellApplication::on_menu_action(GSimpleAction*, GVariant* parameter, gpointer data)
{
    auto* self = static_cast<GtkShellApplication*>(data);
    // Without an id or a handler there is nothing to pass on.
    if (parameter == nullptr || !self->m_menu_handler) return;
    try {
        self->m_menu_handler(*self, g_variant_get_string(parameter, nullptr));
    } catch (...) {
    }
}

void GtkShellApplication::on_standard_action(GSimpleAction* action, GVariant*, gpointer data)
{
    try {
        static_cast<GtkShellApplication*>(data)->standard_action(g_action_get_name(G_ACTION(action)));
    } catch (...) {
    }
}

void GtkShellApplication::standard_action(std::string_view name)
{
    // Quit and About come first because they work without an active shell window; all the others
    // act on one and are dropped when there is none.
    if (name == standard_action_name(StandardAction::Quit)) {
        g_application_quit(G_APPLICATION(m_app.get()));
        return;
    }
    if (name == standard_action_name(StandardAction::About)) {
        GtkWindow* parent = gtk_application_get_active_window(m_app.get());
        gtk_show_about_dialog(parent, "program-name", m_info.name.c_str(), "version", m_info.version.c_str(),
                              "logo-icon-name", m_info.identifier.c_str(), nullptr);
        return;
    }
    GtkShellWindow* window = active_window();
    if (window == nullptr || window->gtk_window() == nullptr) return;
    GtkWindow* gtk_window = window->gtk_window();
    WebKitWebView* view = window->web_view();
    struct Editing {
        StandardAction action;
        const char* command;
    };
    static constexpr Editing k_editing[] = {
        {StandardAction::Undo, WEBKIT_EDITING_COMMAND_UNDO},   {StandardAction::Redo, WEBKIT_EDITING_COMMAND_REDO},
        {StandardAction::Cut, WEBKIT_EDITING_COMMAND_CUT},     {StandardAction::Copy, WEBKIT_EDITING_COMMAND_COPY},
        {StandardAction::Paste, WEBKIT_EDITING_COMMAND_PASTE}, {StandardAction::SelectAll, WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (const Editing& editing : k_editing) {
        if (name == standard_action_name(editing.action)) {
            // The command goes to the page, which applies it to whatever has the focus there. A
            // name found in the table ends the search even when there is no view.
            if (view != nullptr) webkit_web_view_execute_editing_command(view, editing.command);
            return;
        }
    }
    // gtk_window_close() asks the window to close as its close button does. The destruction that
    // follows reaches on_destroy, so the map entry goes the same way in both cases.
    if (name == standard_action_name(StandardAction::CloseWindow))
        gtk_window_close(gtk_window);
    else if (name == standard_action_name(StandardAction::ToggleFullScreen))
        gtk_window_is_fullscreen(gtk_window) ? gtk_window_unfullscreen(gtk_window) : gtk_window_fullscreen(gtk_window);
    else if (name == standard_action_name(StandardAction::Minimize))
        gtk_window_minimize(gtk_window);
    else if (name == standard_action_name(StandardAction::Zoom))
        gtk_window_is_maximized(gtk_window) ? gtk_window_unmaximize(gtk_window) : gtk_window_maximize(gtk_window);
}

void GtkShellApplication::on_serve_asset(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<GtkShellApplication*>(data);
    AssetResponse answer;
    try {
        const char* path = webkit_uri_scheme_request_get_path(request);
        if (self->m_assets.serve) answer = self->m_assets.serve(path != nullptr ? path : "");
    } catch (...) {
        // Assigned afresh so that nothing of an earlier answer is sent along with the 500.
        answer = AssetResponse{};
        answer.status = 500;
    }
    if (answer.content_type.empty()) answer.content_type = "text/plain; charset=utf-8";

    // g_bytes_new() copies the body, because WebKit reads the stream after this function has
    // returned and answer is gone.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
    // Appended, not replaced, so a header that the asset handler gives twice is sent twice.
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Downloads: decided on the download's own request URL (links with a download attribute reach no
// response decision), then saved under a reserved name.

void GtkShellApplication::on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer)
{
    bool proceed = false;
    try {
        // No window means that the view is gone or its window closed; there is then nobody to ask,
        // and the download is cancelled.
        GtkShellWindow* window = window_for_view(webkit_download_get_web_view(download));
        WebKitURIRequest* request = webkit_download_get_request(download);
        auto source = request ? parse_uri(webkit_uri_request_get_uri(request)) : std::nullopt;
        if (window != nullptr && source && window->handlers().download) {
            DownloadEvent event{DownloadEvent::Kind::Requested, *source, {}, false};
            proceed = window->handlers().download(event) == Verdict::Proceed;
        }
    } catch (...) {
        proceed = false;
    }
    if (!proceed) {
        webkit_download_cancel(download);
        return;
    }
    // Attached before the handlers are connected, so they find it from their first call. The
    // download deletes it through this notify when it goes or when the key is set anew.
    g_object_set_data_full(G_OBJECT(download), k_download_key, new DownloadState,
                           [](gpointer state) { delete static_cast<DownloadState*>(state); });
    // A download may outlive the application object, so these find their window through the web view.
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

gboolean GtkShellApplication::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer)
{
    auto* state = static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), k_download_key));
    try {
        const char* user_downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        std::string home = g_get_home_dir();
        std::string folder = choose_download_folder(user_downloads != nullptr ? user_downloads : "", home);
        std::string name = sanitize_download_name(suggested != nullptr ? suggested : "");
        auto reserved = reserve_download_path(folder, name);
        // If no name can be reserved in the chosen folder, the home folder is tried, unless that
        // was the chosen one already.
        if (!reserved && folder != home) reserved = reserve_download_path(home, name);
        if (!reserved) {
            webkit_download_cancel(download);
            return TRUE;
        }
        // Remembered before the destination is set, so that a failure from here on can remove the
        // reserved file.
        if (state != nullptr) state->placeholder = *reserved;
        // The reserved file is our own empty placeholder: replacing it loses nothing.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, reserved->c_str());
    } catch (...) {
        webkit_download_cancel(download);
    }
    // TRUE in every case: either a destination is set or the download is cancelled, and WebKit is
    // not to choose a place itself.
    return TRUE;
}

void GtkShellApplication::on_download_failed(WebKitDownload* download, GError*, gpointer)
{
    auto* state = static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), k_download_key));
    // Without a state there is neither a flag to set nor a placeholder to remove.
    if (state == nullptr) return;
    state->failed = true;
    // Leave no empty file behind where a download was meant to be.
    struct stat st{};
    // Only an empty regular file is removed. lstat() does not follow a symbolic link, so a link
    // put in that place is left alone, and so is a file that has received some data.
    if (!state->placeholder.empty() && ::lstat(state->placeholder.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == 0)
        ::unlink(state->placeholder.c_str());
}

void GtkShellApplication::on_download_finished(WebKitDownload* download, gpointer)
{
    // Runs for failed downloads as well; the event's last field is then false.
    auto* state = static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), k_download_key));
    try {
        GtkShellWindow* window = window_for_view(webkit_download_get_web_view(download));
        WebKitURIRequest* request = webkit_download_get_request(download);
        auto source = request ? parse_uri(webkit_uri_request_get_uri(request)) : std::nullopt;
        // With its window closed the download still completes and its file stays, but nobody is
        // told.
        if (window == nullptr || !source || !window->handlers().download) return;
        const char* destination = webkit_download_get_destination(download);
        DownloadEvent event{DownloadEvent::Kind::Finished, *source, destination != nullptr ? destination : "",
                            state != nullptr && !state->failed};
        (void)window->handlers().download(event);
    } catch (...) {
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Public entry points of this backend

bool is_attachment_disposition(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // The word has to stand alone, in any letter case: "attachment", "ATTACHMENT; filename=a.pdf"
    // and " attachment" match, while "attachments" and "inline" do not.
    constexpr std::string_view k_attachment = "attachment";
    if (value.size() < k_attachment.size()) return false;
    // Compares by length, since the view need not end in a NUL; the size check before it keeps the
    // read inside the view.
    if (g_ascii_strncasecmp(value.data(), k_attachment.data(), k_attachment.size()) != 0) return false;
    if (value.size() == k_attachment.size()) return true;
    char next = value[k_attachment.size()];
    return next == ';' || next == ' ' || next == '\t';
}

// A page may send the bare name or an object with a "cmd" string: "save" and {cmd: "save"} both
// give "save". Anything else, such as 42 or {cmd: 42}, gives an empty name.
std::string page_command_name(JSCValue* message)
{
    if (message == nullptr) return {};
    if (jsc_value_is_string(message)) {
        GCharPtr text(jsc_value_to_string(message));
        return text ? std::string(text.get()) : std::string();
    }
    if (jsc_value_is_object(message) && jsc_value_object_has_property(message, "cmd")) {
        GObjectPtr<JSCValue> cmd(jsc_value_object_get_property(message, "cmd"));
        if (cmd && jsc_value_is_string(cmd.get())) {
            GCharPtr text(jsc_value_to_string(cmd.get()));
            return text ? std::string(text.get()) : std::string();
        }
    }
    return {};
}


MenuBar gtk_default_menu_bar(std::string_view application_name)
{
    return default_menu_bar(MenuPlatform::Linux, application_name);
}

// The casts here and in the two functions below are not checked at run time, so the argument has
// to come from this backend.
GtkApplication* native_application(Application& app)
{
    return static_cast<GtkShellApplication&>(app).gtk_application();
}
GtkWindow* native_window(Window& window) { return static_cast<GtkShellWindow&>(window).gtk_window(); }
WebKitWebView* native_web_view(Window& window) { return static_cast<GtkShellWindow&>(window).web_view(); }

}  // namespace gtk

std::unique_ptr<Facility> make_system_url_opener() { return std::make_unique<gtk::SystemUrlOpener>(); }

Result<std::shared_ptr<Application>> ApplicationBuilder::build() &&
{
    // The builder is emptied by this even if the start then fails. On failure the shared pointer
    // is the last owner, so the destructor runs on a partly started application; that is why it
    // checks the download handler and the session before using them.
    auto app = std::make_shared<gtk::GtkShellApplication>(*this);
    if (auto started = app->start(); !started) return std::unexpected(started.error());
    return std::shared_ptr<Application>(std::move(app));
}

}  // namespace orvane::shell
