// The window and its web view: options and handlers in place before the first load, every WebKit signal
// translated into a handler call and its answer back into WebKit's, and recovery from crashed web
// processes.

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "shell/boundary.hpp"
#include "shell/disposition.hpp"
#include "shell/gtk/heap_trim.hpp"
#include "shell/gtk/objects.hpp"
#include "shell/gtk/x11_placement.hpp"
#include "shell/web_view_decisions.hpp"

namespace orvane::shell::gtk {
namespace {

constexpr const char* k_window_key = "orvane-shell-window";

// Spelling dictionaries take memory in this process (the engine checks spelling here), so they
// are loaded only once a page first puts the focus in a text field. A script in a world of its own, which
// pages cannot see, says when.
constexpr const char* k_editing_world = "orvane-shell";
constexpr const char* k_editing_message = "editing";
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

std::optional<url::Url> action_url(WebKitNavigationAction* action)
{
    if (action == nullptr) return std::nullopt;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    return request == nullptr ? std::nullopt : parse_uri(webkit_uri_request_get_uri(request));
}

// The shared decision's answer, given to WebKit.
void answer(WebKitPolicyDecision* decision, NavigationPolicy policy)
{
    switch (policy) {
    case NavigationPolicy::Allow: webkit_policy_decision_use(decision); return;
    case NavigationPolicy::Download: webkit_policy_decision_download(decision); return;
    case NavigationPolicy::Cancel: webkit_policy_decision_ignore(decision); return;
    }
    webkit_policy_decision_ignore(decision);
}

}  // namespace

std::optional<url::Url> parse_uri(const char* uri)
{
    if (uri == nullptr) return std::nullopt;
    auto parsed = url::Url::parse(uri);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

GtkShellWindow* window_for_view(WebKitWebView* view)
{
    if (view == nullptr) return nullptr;
    return static_cast<GtkShellWindow*>(g_object_get_data(G_OBJECT(view), k_window_key));
}

GtkShellWindow* window_for_gtk_window(GtkWindow* window)
{
    if (window == nullptr) return nullptr;
    return static_cast<GtkShellWindow*>(g_object_get_data(G_OBJECT(window), k_window_key));
}

Status GtkShellWindow::create(GtkApplication* application, WebKitWebContext* context, WebKitNetworkSession* session,
                              const WindowOptions& options, GMenuModel* menu_bar,
                              const PageCommandHandler& page_commands, const AssetScheme& assets)
{
    m_page_commands = page_commands;
    m_placement = options.placement;

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    if (!options.user_agent.empty()) webkit_settings_set_user_agent(settings.get(), options.user_agent.c_str());

    m_content.reset(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        m_content.get(), std::string(k_page_bridge_name).c_str(), nullptr);
    std::string message_signal = "script-message-with-reply-received::" + std::string(k_page_bridge_name);
    g_signal_connect(m_content.get(), message_signal.c_str(), G_CALLBACK(on_page_message), this);
    if (!m_app.spell_checking_started()) {
        webkit_user_content_manager_register_script_message_handler(m_content.get(), k_editing_message,
                                                                    k_editing_world);
        std::string editing_signal = std::string("script-message-received::") + k_editing_message;
        g_signal_connect(m_content.get(), editing_signal.c_str(), G_CALLBACK(on_editing), this);
        WebKitUserScript* script = webkit_user_script_new_for_world(
            k_editing_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            k_editing_world, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content.get(), script);
        webkit_user_script_unref(script);
    }

    m_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                     "settings", settings.get(), "user-content-manager", m_content.get(), nullptr));
    g_object_set_data(G_OBJECT(m_view), k_window_key, this);
    // The menu bar comes on top of this: the web view itself gets the requested size.
    gtk_widget_set_size_request(GTK_WIDGET(m_view), options.min_inner_size.width, options.min_inner_size.height);
    gtk_widget_set_hexpand(GTK_WIDGET(m_view), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(m_view), TRUE);

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    GtkWidget* window = gtk_application_window_new(application);
    m_window = GTK_WINDOW(window);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    g_object_set_data(G_OBJECT(window), k_window_key, this);
    gtk_window_set_title(m_window, options.title.c_str());

    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(m_box), GTK_WIDGET(m_view));
    gtk_window_set_child(m_window, m_box);
    set_menu_bar(menu_bar);

    int bar_height = 0;
    if (m_menu_bar != nullptr)
        gtk_widget_measure(m_menu_bar, GTK_ORIENTATION_VERTICAL, options.inner_size.width, nullptr, &bar_height,
                           nullptr, nullptr);
    // A screen too small for the requested size gets a smaller window (never below the minimum), so that
    // the whole window, menus included, is on screen.
    Size inner = options.inner_size;
    Size chrome{0, bar_height};
    if (auto area = primary_work_area(gtk_widget_get_display(window))) {
        WindowFit fit = fit_window(options.inner_size, options.min_inner_size, chrome, *area);
        inner = fit.inner;
        m_frame = fit.frame;
    } else {
        m_frame = {0, 0, inner.width + chrome.width, inner.height + chrome.height};
    }
    gtk_window_set_default_size(m_window, m_frame.width, m_frame.height);

    g_signal_connect(window, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

    // Every handler is in place: the first load may start.
    m_start_page = asset_page_url(assets.scheme, assets.host, options.initial_page);
    webkit_web_view_load_uri(m_view, m_start_page.c_str());
    gtk_window_present(m_window);
    return {};
}

void GtkShellWindow::set_menu_bar(GMenuModel* model)
{
    if (m_box == nullptr || model == nullptr) return;
    if (m_menu_bar != nullptr) {
        gtk_popover_menu_bar_set_menu_model(GTK_POPOVER_MENU_BAR(m_menu_bar), model);
    } else {
        m_menu_bar = gtk_popover_menu_bar_new_from_model(model);
        gtk_box_prepend(GTK_BOX(m_box), m_menu_bar);
    }
}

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
    m_view = nullptr;
    m_window = nullptr;
    m_box = nullptr;
    m_menu_bar = nullptr;
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    bool decided = contain_exceptions("the policy decision", [&] {
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto target = action_url(
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
            // WebKitGTK names no frame: a navigation of any frame of this view comes as a navigation action
            // (every frame is decided alike), a link whose target names no frame as a new-window action. A
            // navigation that becomes a download reaches the download handler at its response.
            const TargetFrame frame =
                type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? TargetFrame::None : TargetFrame::Main;
            answer(decision, decide_navigation_action(self->m_handlers, frame, target, false));
            return;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            answer(decision, self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)));
            return;
        default:
            // A type this shell does not know: never let WebKit's default (use) apply.
            webkit_policy_decision_ignore(decision);
            return;
        }
    });
    if (!decided) webkit_policy_decision_ignore(decision);
    return TRUE;
}

NavigationPolicy GtkShellWindow::decide_response(WebKitResponsePolicyDecision* decision)
{
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    bool attachment = false;
    if (SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr)
        if (const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition"))
            attachment = is_attachment_disposition(disposition);
    auto source = response ? parse_uri(webkit_uri_response_get_uri(response)) : std::nullopt;
    return decide_navigation_response(m_handlers, attachment,
                                      webkit_response_policy_decision_is_mime_type_supported(decision) != FALSE, source,
                                      true);
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    contain_exceptions("the new-window request", [&] {
        if (auto requested = action_url(action)) tell_new_window(self->m_handlers, *requested);
    });
    return nullptr;
}

void GtkShellWindow::report_load(LoadPhase phase)
{
    if (!m_handlers.page_load || m_view == nullptr) return;
    auto page = parse_uri(webkit_web_view_get_uri(m_view));
    if (!page) return;
    tell_page_load(m_handlers, *this, PageLoad{std::move(*page), phase});
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    contain_exceptions("the load event", [&] {
        switch (event) {
        case WEBKIT_LOAD_STARTED: self->m_progress.on(LoadEvent::Started); break;
        case WEBKIT_LOAD_REDIRECTED: break;
        case WEBKIT_LOAD_COMMITTED:
            if (auto phase = self->m_progress.on(LoadEvent::Committed)) self->report_load(*phase);
            break;
        case WEBKIT_LOAD_FINISHED: {
            auto phase = self->m_progress.on(LoadEvent::Finished);
            release_freed_heap_soon();
            if (phase) self->report_load(*phase);
            break;
        }
        }
    });
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    // WebKit answers a failure with an error page of its own, loaded as the next load, unless the load was
    // merely stopped (cancelled, refused by a decision, turned into a download). That page is no page of
    // the application and is not reported.
    bool stopped =
        error != nullptr &&
        (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT));
    self->m_progress.on(stopped ? LoadEvent::Stopped : LoadEvent::Failed);
    return FALSE;  // WebKit's own error page
}

gboolean GtkShellWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    if (k_permission_verdict == Verdict::Proceed)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

gboolean GtkShellWindow::on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    std::string answer(k_refused_page_command);
    contain_exceptions("the page bridge",
                       [&] { answer = answer_page_command(self->m_page_commands, page_command_name(value)); });
    // Always answered: an unanswered request would leave the page's promise resolving to undefined.
    webkit_script_message_reply_return_error_message(reply, answer.c_str());
    return TRUE;
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                               gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    // Ended on purpose by this program (or by WebKit's API on its behalf): nothing to recover.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    contain_exceptions("the crash recovery", [&] {
        switch (self->m_recovery.on_crash(CrashRecovery::Clock::now())) {
        case CrashResponse::Reload: webkit_web_view_reload(view); break;
        case CrashResponse::ShowStartPage: webkit_web_view_load_uri(view, self->m_start_page.c_str()); break;
        case CrashResponse::GiveUp: break;
        }
    });
}

void GtkShellWindow::on_editing(WebKitUserContentManager* manager, JSCValue*, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    contain_exceptions("starting spell checking", [&] { self->m_app.start_spell_checking(); });
    // Once is enough: later pages need not watch their fields.
    webkit_user_content_manager_remove_all_scripts(manager);
}

void GtkShellWindow::on_realize(GtkWidget* widget, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    if (self->m_placement != Placement::Centered) return;
    // GTK 4 has no placement call and Wayland lets no client place its windows; X11 does.
    move_window(widget, self->m_frame.x, self->m_frame.y);
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<GtkShellWindow*>(data);
    self->m_app.forget_window(*self);  // deletes self
}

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

GtkWindow* native_window(Window& window) { return static_cast<GtkShellWindow&>(window).gtk_window(); }
WebKitWebView* native_web_view(Window& window) { return static_cast<GtkShellWindow&>(window).web_view(); }

}  // namespace orvane::shell::gtk
