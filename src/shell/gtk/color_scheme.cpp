#include "shell/gtk/color_scheme.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <string_view>

namespace orvane::shell::gtk {
namespace {

constexpr const char* k_portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* k_appearance = "org.freedesktop.appearance";
constexpr const char* k_key = "color-scheme";
constexpr const char* k_gnome_interface = "org.gnome.desktop.interface";

ColorScheme from_portal(GVariant* value)
{
    // Read (the older method) wraps the value in one more variant than ReadOne does.
    GVariant* inner = g_variant_ref(value);
    while (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    ColorScheme scheme = ColorScheme::NoPreference;
    if (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        switch (g_variant_get_uint32(inner)) {
        case 1: scheme = ColorScheme::Dark; break;
        case 2: scheme = ColorScheme::Light; break;
        default: break;
        }
    }
    if (inner != nullptr) g_variant_unref(inner);
    return scheme;
}

ColorScheme from_gsettings(GSettings* settings)
{
    GCharPtr value(g_settings_get_string(settings, k_key));
    if (value && std::strcmp(value.get(), "prefer-dark") == 0) return ColorScheme::Dark;
    if (value && std::strcmp(value.get(), "prefer-light") == 0) return ColorScheme::Light;
    return ColorScheme::NoPreference;
}

}  // namespace

// Asynchronous answers may arrive after this object is gone: each call carries its own reference to the
// cancellable, which names the follower while it lives and nothing afterwards.
constexpr const char* k_follower_key = "orvane-follower";

static ColorSchemeFollower* follower_of(gpointer cancellable)
{
    return static_cast<ColorSchemeFollower*>(g_object_get_data(G_OBJECT(cancellable), k_follower_key));
}

ColorSchemeFollower::~ColorSchemeFollower()
{
    if (m_cancel) {
        g_object_set_data(G_OBJECT(m_cancel.get()), k_follower_key, nullptr);
        g_cancellable_cancel(m_cancel.get());
    }
    if (m_bus && m_subscription != 0) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
    if (m_settings) g_signal_handlers_disconnect_by_data(m_settings.get(), this);
}

void ColorSchemeFollower::start()
{
    m_cancel.reset(g_cancellable_new());
    g_object_set_data(G_OBJECT(m_cancel.get()), k_follower_key, this);
    g_bus_get(G_BUS_TYPE_SESSION, m_cancel.get(), on_bus, g_object_ref(m_cancel.get()));
}

void ColorSchemeFollower::on_bus(GObject*, GAsyncResult* result, gpointer cancellable)
{
    GObjectPtr<GCancellable> call(static_cast<GCancellable*>(cancellable));
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &error));
    GErrorPtr owned(error);
    ColorSchemeFollower* self = follower_of(cancellable);
    if (self == nullptr) return;
    if (!bus) {
        self->follow_gsettings();
        return;
    }
    self->m_bus = std::move(bus);
    // Subscribed before the first read, so that a change between the two is not lost.
    self->m_subscription = g_dbus_connection_signal_subscribe(
        self->m_bus.get(), k_portal_name, k_settings_interface, "SettingChanged", k_portal_path, k_appearance,
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, self, nullptr);
    self->read_portal("ReadOne");
}

void ColorSchemeFollower::read_portal(const char* method)
{
    m_method = method;
    g_dbus_connection_call(m_bus.get(), k_portal_name, k_portal_path, k_settings_interface, method,
                           g_variant_new("(ss)", k_appearance, k_key), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                           2000, m_cancel.get(), on_read, g_object_ref(m_cancel.get()));
}

void ColorSchemeFollower::on_read(GObject* bus, GAsyncResult* result, gpointer cancellable)
{
    GObjectPtr<GCancellable> call(static_cast<GCancellable*>(cancellable));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    GErrorPtr owned(error);
    ColorSchemeFollower* self = follower_of(cancellable);
    if (self == nullptr) {
        if (reply != nullptr) g_variant_unref(reply);
        return;
    }
    if (reply == nullptr) {
        // A portal older than ReadOne still has Read; a portal without the key, or no portal, leaves GSettings.
        if (self->m_method == std::string_view("ReadOne") &&
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
            self->read_portal("Read");
            return;
        }
        g_dbus_connection_signal_unsubscribe(self->m_bus.get(), self->m_subscription);
        self->m_subscription = 0;
        self->follow_gsettings();
        return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    self->apply(from_portal(value));
    g_variant_unref(value);
    g_variant_unref(reply);
}

void ColorSchemeFollower::on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                             GVariant* parameters, gpointer data)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const char* name_space = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (std::strcmp(name_space, k_appearance) == 0 && std::strcmp(key, k_key) == 0)
        static_cast<ColorSchemeFollower*>(data)->apply(from_portal(value));
    g_variant_unref(value);
}

void ColorSchemeFollower::follow_gsettings()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, k_gnome_interface, TRUE);
    if (schema == nullptr) return;
    bool has_key = g_settings_schema_has_key(schema, k_key);
    g_settings_schema_unref(schema);
    if (!has_key) return;
    m_settings.reset(g_settings_new(k_gnome_interface));
    g_signal_connect(m_settings.get(), "changed::color-scheme", G_CALLBACK(on_gsettings_changed), this);
    apply(from_gsettings(m_settings.get()));
}

void ColorSchemeFollower::on_gsettings_changed(GSettings* settings, const char*, gpointer data)
{
    static_cast<ColorSchemeFollower*>(data)->apply(from_gsettings(settings));
}

void ColorSchemeFollower::apply(ColorScheme scheme)
{
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", scheme == ColorScheme::Dark ? TRUE : FALSE, nullptr);
}

}  // namespace orvane::shell::gtk
