// The system's app theme, and how pages are told about the window's theme.
#include <cstdlib>

#include "framework/gtk/internal.h"

namespace folivox::framework::gtk {
namespace {

// The GTK setting as the desktop had it: apply_theme changes it later.
struct GtkThemeOrigin {
  bool prefer_dark = false;
};

const GtkThemeOrigin& gtk_origin() {
  static const GtkThemeOrigin origin = [] {
    GtkThemeOrigin value;
    gboolean prefer_dark = FALSE;
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    }
    value.prefer_dark = prefer_dark;
    return value;
  }();
  return origin;
}

std::optional<std::uint32_t> portal_value(GDBusConnection* bus, const char* method, bool nested) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      method, g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The older Read method wraps the value once more.
  if (nested && value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<std::uint32_t> result;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) result = g_variant_get_uint32(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return result;
}

std::optional<Theme> portal_theme() {
  // Without a session bus, asking for one would start a bus of our own.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return std::nullopt;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  auto value = portal_value(bus, "ReadOne", false);
  if (!value) value = portal_value(bus, "Read", true);
  g_object_unref(bus);
  return value ? theme_from_portal(*value) : std::nullopt;
}

}  // namespace

Theme system_theme() {
  if (auto forced = parse_theme_override(std::getenv("FOLIVOX_SYSTEM_THEME"))) return *forced;
  const GtkThemeOrigin& origin = gtk_origin();
  if (auto portal = portal_theme()) return *portal;
  gchar* name = nullptr;
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-theme-name", &name, nullptr);
  Theme theme = theme_from_gtk(origin.prefer_dark, name ? name : "");
  g_free(name);
  return theme;
}

void apply_theme(Theme theme) {
  (void)gtk_origin();
  // WebKit answers prefers-color-scheme from this setting.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", theme == Theme::Dark ? TRUE : FALSE, nullptr);
  }
}

}  // namespace folivox::framework::gtk
