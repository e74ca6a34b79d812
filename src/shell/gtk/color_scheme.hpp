#pragma once
// Follows the desktop's light or dark preference. GTK 4.8 does not read it itself, and WebKit takes
// prefers-color-scheme from GtkSettings' gtk-application-prefer-dark-theme, so this reads the preference
// and sets that property, at start and whenever the desktop changes it.
//
// Source, first that answers: the Settings portal (org.freedesktop.portal.Settings, key color-scheme of
// org.freedesktop.appearance: 0 no preference, 1 dark, 2 light; its SettingChanged signal), else GSettings
// (org.gnome.desktop.interface color-scheme: "default", "prefer-dark", "prefer-light") where that schema
// has the key. Without either, GTK's own setting is left alone.

#include <gio/gio.h>

#include "shell/gtk/gobject_ptr.hpp"

namespace orvane::shell::gtk {

enum class ColorScheme { NoPreference, Dark, Light };

class ColorSchemeFollower {
public:
    ColorSchemeFollower() = default;
    ColorSchemeFollower(const ColorSchemeFollower&) = delete;
    ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;
    ~ColorSchemeFollower();

    // Starts reading the preference; returns at once (the portal is asked asynchronously). Main thread,
    // after GTK is initialised, once.
    void start();

private:
    static void on_bus(GObject*, GAsyncResult* result, gpointer self);
    static void on_read(GObject* bus, GAsyncResult* result, gpointer self);
    static void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                   GVariant* parameters, gpointer self);
    static void on_gsettings_changed(GSettings* settings, const char* key, gpointer self);

    void read_portal(const char* method);
    void follow_gsettings();
    void apply(ColorScheme scheme);

    GObjectPtr<GCancellable> m_cancel;
    GObjectPtr<GDBusConnection> m_bus;
    guint m_subscription = 0;
    const char* m_method = "";  // the portal method last called
    GObjectPtr<GSettings> m_settings;
};

}  // namespace orvane::shell::gtk
