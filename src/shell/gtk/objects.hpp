#pragma once
// What the files of the GTK 4 + WebKitGTK 6.0 backend share, private to src/shell/gtk: the window with its
// web view (GtkShellWindow, window.cpp), the application (GtkShellApplication, application.cpp), the entry
// that watches a session's downloads (downloads.cpp), the one that serves the asset scheme
// (asset_scheme.cpp), and the URL conversion they all use.
//
// The backend translates toolkit events into calls of the application's handlers and their answers back
// into toolkit calls; it decides nothing itself. Every callback that GLib calls into runs the application's
// code through `contain_exceptions` (shell/boundary.hpp), so no exception crosses a signal.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application_core.hpp"
#include "shell/crash_recovery.hpp"
#include "shell/gtk/color_scheme.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/menu_model.hpp"
#include "shell/load_progress.hpp"
#include "shell/web_view_decisions.hpp"
#include "shell/window_fit.hpp"

namespace orvane::shell::gtk {

class GtkShellApplication;

// The URL text of a toolkit object as the shell's URL, or nullopt when there is none or it does not parse.
std::optional<url::Url> parse_uri(const char* uri);

// ---------------------------------------------------------------------------------------------------
// Window and web view (window.cpp)

class GtkShellWindow final : public Window {
public:
    GtkShellWindow(GtkShellApplication& app, std::string label, WindowHandlers handlers)
        : m_app(app)
        , m_label(std::move(label))
        , m_handlers(std::move(handlers))
    {
    }
    ~GtkShellWindow() override { detach(); }

    const std::string& label() const override { return m_label; }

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
    Status focus() override
    {
        if (m_window == nullptr) return fail(ErrorKind::Other, "the window is closed");
        gtk_window_present(m_window);
        return {};
    }

    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_view; }
    const WindowHandlers& handlers() const { return m_handlers; }

    Status create(GtkApplication* application, WebKitWebContext* context, WebKitNetworkSession* session,
                  const WindowOptions& options, GMenuModel* menu_bar, const PageCommandHandler& page_commands,
                  const AssetScheme& assets);
    // The application's menu bar above the web view (a bar of our own: the window's built-in one could
    // not be measured to keep the web view at its requested size).
    void set_menu_bar(GMenuModel* model);
    // Stops all signal delivery to this object; the toolkit objects may live on a little longer.
    void detach();

private:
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

    NavigationPolicy decide_response(WebKitResponsePolicyDecision* decision);
    void report_load(LoadPhase phase);

    GtkShellApplication& m_app;
    std::string m_label;
    WindowHandlers m_handlers;
    PageCommandHandler m_page_commands;
    Placement m_placement = Placement::Default;
    Rect m_frame;              // where the window goes when it is placed, and its size
    std::string m_start_page;  // the initial page's full URL, shown again after repeated crashes
    CrashRecovery m_recovery;
    GtkWindow* m_window = nullptr;    // owned by the toolkit (the application's window list)
    WebKitWebView* m_view = nullptr;  // a child of m_window
    GtkWidget* m_box = nullptr;       // a child of m_window: menu bar above web view
    GtkWidget* m_menu_bar = nullptr;  // a child of m_box, once there is a menu bar
    GObjectPtr<WebKitUserContentManager> m_content;
    LoadProgress m_progress;
};

// The window whose web view this is, or null once it is gone (the web view may outlive it).
GtkShellWindow* window_for_view(WebKitWebView* view);
// The window of this backend behind a GtkWindow (the application's active one), or null.
GtkShellWindow* window_for_gtk_window(GtkWindow* window);

// ---------------------------------------------------------------------------------------------------
// Application (application.cpp)

class GtkShellApplication final : public ApplicationCore {
public:
    explicit GtkShellApplication(ApplicationParts parts)
        : ApplicationCore(std::move(parts), MenuPlatform::Linux)
    {
    }
    ~GtkShellApplication() override;

    Status set_menu_bar(const MenuBar& bar) override;
    Status run() override;

    GtkApplication* gtk_application() const { return m_app.get(); }
    // Spelling is checked in the user's languages from the first time a page edits text on.
    void start_spell_checking();
    bool spell_checking_started() const { return m_spell_checking; }
    void forget_window(GtkShellWindow& window);

private:
    Status start_native() override;
    Result<std::unique_ptr<Window>> open_window(WindowOptions& options) override;
    void close_window(std::unique_ptr<Window> window) override;

    static void on_activate(GApplication*, gpointer self);
    static void on_menu_action(GSimpleAction*, GVariant* parameter, gpointer self);
    static void on_standard_action(GSimpleAction* action, GVariant*, gpointer self);

    void add_actions();
    GtkShellWindow* active_window();
    void standard_action(std::string_view name);

    GObjectPtr<GtkApplication> m_app;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitNetworkSession> m_session;
    ColorSchemeFollower m_color_scheme;
    GObjectPtr<GMenu> m_menu_bar;
    std::vector<AcceleratorBinding> m_accelerators;
    gulong m_download_handler = 0;
    bool m_spell_checking = false;
};

// ---------------------------------------------------------------------------------------------------
// Downloads (downloads.cpp)

// Decides and saves every download that starts in `session`. Returns the signal handler's id.
gulong watch_downloads(WebKitNetworkSession* session);

// ---------------------------------------------------------------------------------------------------
// Asset scheme (asset_scheme.cpp)

// Serves `assets.scheme` in `context` from `assets.serve`; `assets` must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetScheme& assets);

}  // namespace orvane::shell::gtk
