// The GTK part of the application: the toolkit, the web context and network session that every window
// shares, the menus and their actions, the setup step once the loop is ready, and the one door from other
// threads; the rest is the ApplicationCore's.

#include <string>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "shell/boundary.hpp"
#include "shell/default_menus.hpp"
#include "shell/gtk/objects.hpp"
#include "shell/gtk/renderer_choice.hpp"
#include "shell/spell_languages.hpp"

// The icon resource compiled from icons.gresource.xml (glib-compile-resources --manual-register).
extern "C" void orvane_icons_register_resource(void);

namespace orvane::shell {

// ---------------------------------------------------------------------------------------------------
// post_to_main: an idle source on the default main context is always queued (never run on the caller,
// unlike g_main_context_invoke), and sources of one priority run in the order they were added.

void post_to_main(Job job)
{
    auto* boxed = new Job(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            contain_exceptions("a job posted to the main thread", [data] { (*static_cast<Job*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<Job*>(data); });
}

namespace gtk {

GtkShellApplication::~GtkShellApplication()
{
    if (m_download_handler != 0 && m_session) g_signal_handler_disconnect(m_session.get(), m_download_handler);
    close_all();
}

void GtkShellApplication::close_window(std::unique_ptr<Window> window)
{
    auto& closing = static_cast<GtkShellWindow&>(*window);
    GtkWindow* gtk_window = closing.gtk_window();
    closing.detach();
    window.reset();
    if (gtk_window != nullptr) gtk_window_destroy(gtk_window);
}

Status GtkShellApplication::start_native()
{
    const ApplicationInfo& info = parts().info;
    const char* id = g_application_id_is_valid(info.identifier.c_str()) ? info.identifier.c_str() : nullptr;
    // The window's class on X11 is the program name: the identifier, as the desktop entry's StartupWMClass
    // and file name say, so that docks find the entry (and its icon) for the window.
    if (id != nullptr) g_set_prgname(id);
    if (!gtk_init_check())
        return fail(ErrorKind::Other, "cannot open a display (neither DISPLAY nor WAYLAND_DISPLAY reaches one)");
    // Before any surface exists and before any other program is started.
    choose_renderer_for_software_gl(gdk_display_get_default());

    // Non-unique: the single-instance guard decides, not GtkApplication's own negotiation.
    m_app.reset(gtk_application_new(id, G_APPLICATION_NON_UNIQUE));
    g_signal_connect(m_app.get(), "activate", G_CALLBACK(on_activate), this);
    add_actions();
    if (!info.identifier.empty()) {
        // The icon set is compiled in and searched like an installed theme's, so the window's icon name
        // resolves whether or not the application is installed.
        static const bool registered = (orvane_icons_register_resource(), true);
        (void)registered;
        if (GdkDisplay* display = gdk_display_get_default())
            gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), ORVANE_ICON_RESOURCE_PATH);
        gtk_window_set_default_icon_name(info.identifier.c_str());
    }
    m_color_scheme.start();
    // Process-wide and settable once; a later application of the same process keeps the first name.
    if (!info.name.empty()) {
        static const bool named = (g_set_application_name(info.name.c_str()), true);
        (void)named;
    }

    m_context.reset(webkit_web_context_new());
    if (!parts().asset_scheme.scheme.empty()) register_asset_scheme(m_context.get(), parts().asset_scheme);

    // Website data of our own: never the engine's default folders, which every other program on the
    // engine's defaults shares. Without folders nothing is kept beyond the process.
    if (!info.web_data_folder.empty() && !info.web_cache_folder.empty()) {
        m_session.reset(webkit_network_session_new(info.web_data_folder.c_str(), info.web_cache_folder.c_str()));
        std::string cookies = info.web_data_folder + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(m_session.get()),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        m_session.reset(webkit_network_session_new_ephemeral());
    }
    m_download_handler = watch_downloads(m_session.get());
    return {};
}

void GtkShellApplication::start_spell_checking()
{
    if (m_spell_checking || !m_context) return;
    m_spell_checking = true;
    std::vector<std::string> locale_names;
    for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) locale_names.emplace_back(*name);
    std::vector<std::string> languages = spell_checking_languages(locale_names);
    std::vector<const char*> language_list;
    for (const auto& language : languages) language_list.push_back(language.c_str());
    language_list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(m_context.get(), language_list.data());
    webkit_web_context_set_spell_checking_enabled(m_context.get(), TRUE);
}

void GtkShellApplication::add_actions()
{
    GActionMap* map = G_ACTION_MAP(m_app.get());
    GObjectPtr<GSimpleAction> menu(g_simple_action_new(k_menu_action, G_VARIANT_TYPE_STRING));
    g_signal_connect(menu.get(), "activate", G_CALLBACK(on_menu_action), this);
    g_action_map_add_action(map, G_ACTION(menu.get()));

    GObjectPtr<GSimpleAction> disabled(g_simple_action_new(k_disabled_action, nullptr));
    g_simple_action_set_enabled(disabled.get(), FALSE);
    g_action_map_add_action(map, G_ACTION(disabled.get()));

    for (StandardAction action : {StandardAction::About, StandardAction::Quit, StandardAction::CloseWindow,
                                  StandardAction::Undo, StandardAction::Redo, StandardAction::Cut, StandardAction::Copy,
                                  StandardAction::Paste, StandardAction::SelectAll, StandardAction::ToggleFullScreen,
                                  StandardAction::Minimize, StandardAction::Zoom}) {
        GObjectPtr<GSimpleAction> simple(g_simple_action_new(standard_action_name(action), nullptr));
        g_signal_connect(simple.get(), "activate", G_CALLBACK(on_standard_action), this);
        g_action_map_add_action(map, G_ACTION(simple.get()));
    }
}

Status GtkShellApplication::set_menu_bar(const MenuBar& bar)
{
    auto built = ORVANE_TRY(build_gtk_menu_bar(bar));
    for (const auto& previous : m_accelerators) {
        const char* none[] = {nullptr};
        gtk_application_set_accels_for_action(m_app.get(), previous.detailed_action.c_str(), none);
    }
    m_menu_bar = std::move(built.model);
    m_accelerators = std::move(built.accelerators);
    for (const auto& binding : m_accelerators) {
        const char* accels[] = {binding.accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(m_app.get(), binding.detailed_action.c_str(), accels);
    }
    gtk_application_set_menubar(m_app.get(), G_MENU_MODEL(m_menu_bar.get()));
    for_each_window(
        [&](Window& window) { static_cast<GtkShellWindow&>(window).set_menu_bar(G_MENU_MODEL(m_menu_bar.get())); });
    return {};
}

Result<std::unique_ptr<Window>> GtkShellApplication::open_window(WindowOptions& options)
{
    auto window = std::make_unique<GtkShellWindow>(*this, options.label, std::move(options.handlers));
    GMenuModel* bar = m_menu_bar ? G_MENU_MODEL(m_menu_bar.get()) : nullptr;
    ORVANE_TRY(window->create(m_app.get(), m_context.get(), m_session.get(), options, bar, parts().page_commands,
                              parts().asset_scheme));
    return std::unique_ptr<Window>(std::move(window));
}

Status GtkShellApplication::run()
{
    // No command line reaches GApplication: the program takes no options and opens no files.
    const int status = g_application_run(G_APPLICATION(m_app.get()), 0, nullptr);
    // GApplication returns without activating when it cannot register (it prints why): no window was ever
    // shown, which must not end the process as a success.
    if (!setup_ran())
        return fail(ErrorKind::Other, "the toolkit ended the application before it was activated (status " +
                                          std::to_string(status) + ")");
    // The loop has ended: nothing waits on the main thread any more.
    if (setup_result())
        if (QuitStep step = take_quit_step()) contain_exceptions("the quit step", [&] { step(); });
    return setup_result();
}

void GtkShellApplication::forget_window(GtkShellWindow& window)
{
    if (auto taken = take_window(window)) static_cast<GtkShellWindow&>(*taken).detach();
}

GtkShellWindow* GtkShellApplication::active_window()
{
    return window_for_gtk_window(gtk_application_get_active_window(m_app.get()));
}

void GtkShellApplication::on_activate(GApplication* application, gpointer data)
{
    auto* self = static_cast<GtkShellApplication*>(data);
    if (self->setup_ran()) return;
    // Keeps the loop alive through the setup step even when it creates no window.
    g_application_hold(application);
    Status result = self->run_setup_step();
    g_application_release(application);
    if (!result) g_application_quit(application);
}

void GtkShellApplication::on_menu_action(GSimpleAction*, GVariant* parameter, gpointer data)
{
    auto* self = static_cast<GtkShellApplication*>(data);
    if (parameter == nullptr) return;
    self->menu_item_chosen(g_variant_get_string(parameter, nullptr));
}

void GtkShellApplication::on_standard_action(GSimpleAction* action, GVariant*, gpointer data)
{
    contain_exceptions("the standard menu action", [&] {
        static_cast<GtkShellApplication*>(data)->standard_action(g_action_get_name(G_ACTION(action)));
    });
}

void GtkShellApplication::standard_action(std::string_view name)
{
    if (name == standard_action_name(StandardAction::Quit)) {
        g_application_quit(G_APPLICATION(m_app.get()));
        return;
    }
    if (name == standard_action_name(StandardAction::About)) {
        GtkWindow* parent = gtk_application_get_active_window(m_app.get());
        const ApplicationInfo& info = parts().info;
        gtk_show_about_dialog(parent, "program-name", info.name.c_str(), "version", info.version.c_str(),
                              "logo-icon-name", info.identifier.c_str(), nullptr);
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
        {StandardAction::Undo, WEBKIT_EDITING_COMMAND_UNDO},
        {StandardAction::Redo, WEBKIT_EDITING_COMMAND_REDO},
        {StandardAction::Cut, WEBKIT_EDITING_COMMAND_CUT},
        {StandardAction::Copy, WEBKIT_EDITING_COMMAND_COPY},
        {StandardAction::Paste, WEBKIT_EDITING_COMMAND_PASTE},
        {StandardAction::SelectAll, WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (const Editing& editing : k_editing) {
        if (name == standard_action_name(editing.action)) {
            if (view != nullptr) webkit_web_view_execute_editing_command(view, editing.command);
            return;
        }
    }
    if (name == standard_action_name(StandardAction::CloseWindow))
        gtk_window_close(gtk_window);
    else if (name == standard_action_name(StandardAction::ToggleFullScreen))
        gtk_window_is_fullscreen(gtk_window) ? gtk_window_unfullscreen(gtk_window) : gtk_window_fullscreen(gtk_window);
    else if (name == standard_action_name(StandardAction::Minimize))
        gtk_window_minimize(gtk_window);
    else if (name == standard_action_name(StandardAction::Zoom))
        gtk_window_is_maximized(gtk_window) ? gtk_window_unmaximize(gtk_window) : gtk_window_maximize(gtk_window);
}

MenuBar gtk_default_menu_bar(std::string_view application_name)
{
    return default_menu_bar(MenuPlatform::Linux, application_name);
}

GtkApplication* native_application(Application& app)
{
    return static_cast<GtkShellApplication&>(app).gtk_application();
}

}  // namespace gtk

Result<std::shared_ptr<Application>> ApplicationBuilder::build() &&
{
    return start_application(std::make_shared<gtk::GtkShellApplication>(std::move(m_parts)));
}

}  // namespace orvane::shell
