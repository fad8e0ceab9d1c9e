// The desktop tray on Linux, built as a module of its own that the program loads at run time: the
// runner's item as a status-notifier item (libayatana-appindicator) with a GTK menu, all on one
// GTK thread of the module's own. GTK's headers and libraries stay in this file and module.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tray_host/module.h"

namespace {

struct Entry {
  int kind = CALVORINE_TRAY_ITEM;
  std::string id;
  std::string text;
  bool enabled = false;
  std::vector<Entry> children;
};

struct View {
  std::vector<Entry> menu;
  int tone = 0;
  std::vector<std::uint8_t> rgba;
  int side = 0;
  std::string title;
  std::string tooltip;
};

// `g_thread` is started and joined by open and close, which the loader calls from one thread at
// a time; everything else is the GTK thread's alone.
std::thread g_thread;
GMainLoop* g_loop = nullptr;
AppIndicator* g_indicator = nullptr;
GDBusConnection* g_bus = nullptr;
std::string g_icon_dir;
calvorine_tray_click g_click = nullptr;
void* g_click_context = nullptr;

constexpr const char* kIdKey = "calvorine-item-id";

std::string icon_name(int tone) { return "calvorine-runner-" + std::to_string(tone); }

std::vector<Entry> copy_entries(const calvorine_tray_entry* entries, std::size_t count) {
  std::vector<Entry> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const calvorine_tray_entry& e = entries[i];
    out.push_back(Entry{e.kind, e.id ? e.id : "", e.text ? e.text : "", e.enabled != 0,
                        copy_entries(e.children, e.children ? e.child_count : 0)});
  }
  return out;
}

void on_activate(GtkMenuItem* item, gpointer) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id != nullptr && g_click != nullptr) g_click(g_click_context, id);
}

GtkWidget* build_menu(const std::vector<Entry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const Entry& e : entries) {
    GtkWidget* w = nullptr;
    if (e.kind == CALVORINE_TRAY_SEPARATOR) {
      w = gtk_separator_menu_item_new();
    } else {
      w = gtk_menu_item_new_with_label(e.text.c_str());
      g_object_set_data_full(G_OBJECT(w), kIdKey, g_strdup(e.id.c_str()), g_free);
      gtk_widget_set_sensitive(w, e.enabled);
      if (e.kind == CALVORINE_TRAY_SUBMENU) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_menu(e.children));
      } else {
        g_signal_connect(w, "activate", G_CALLBACK(on_activate), nullptr);
      }
    }
    gtk_widget_show(w);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  return menu;
}

// The icon of a tone, written once into the private folder the item's theme path names.
bool write_icon(const View& v) {
  const std::string path = g_icon_dir + "/" + icon_name(v.tone) + ".png";
  if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return true;
  if (v.side <= 0 || v.rgba.size() != static_cast<std::size_t>(v.side) * static_cast<std::size_t>(v.side) * 4) {
    return false;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(v.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, v.side, v.side, v.side * 4,
                                               nullptr, nullptr);
  // Written beside, then renamed, so the host never reads half an icon.
  const std::string part = path + ".part";
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, part.c_str(), "png", &error, nullptr) != FALSE;
  g_object_unref(pixbuf);
  if (!saved) {
    std::fprintf(stderr, "warning: could not draw the runner's menu-bar icon: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  return std::rename(part.c_str(), path.c_str()) == 0;
}

gboolean apply(gpointer data) {
  std::unique_ptr<View> v(static_cast<View*>(data));
  if (g_indicator == nullptr) return G_SOURCE_REMOVE;
  if (write_icon(*v)) app_indicator_set_icon_full(g_indicator, icon_name(v->tone).c_str(), v->tooltip.c_str());
  app_indicator_set_label(g_indicator, v->title.c_str(), "");
  app_indicator_set_title(g_indicator, v->tooltip.c_str());
  // The menu is replaced as a whole; the item drops its reference to the old one.
  app_indicator_set_menu(g_indicator, GTK_MENU(build_menu(v->menu)));
  return G_SOURCE_REMOVE;
}

gboolean quit_loop(gpointer) {
  if (g_loop != nullptr) g_main_loop_quit(g_loop);
  return G_SOURCE_REMOVE;
}

void run(std::promise<std::string>* ready) {
  // The program formats numbers itself; GTK must not switch its locale under it.
  gtk_disable_setlocale();
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    ready->set_value("GTK could not open the desktop's display");
    return;
  }
  g_indicator = app_indicator_new("local-runner", icon_name(0).c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(g_indicator, g_icon_dir.c_str());
  app_indicator_set_status(g_indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The item is exported only once it has a menu; the first view replaces this one.
  app_indicator_set_menu(g_indicator, GTK_MENU(gtk_menu_new()));
  g_loop = g_main_loop_new(nullptr, FALSE);
  ready->set_value("");
  g_main_loop_run(g_loop);
  g_object_unref(g_indicator);
  g_indicator = nullptr;
  g_main_loop_unref(g_loop);
  g_loop = nullptr;
}

int refuse(char* why, std::size_t why_size, int code, const std::string& text) {
  if (why != nullptr && why_size > 0) std::snprintf(why, why_size, "%s", text.c_str());
  return code;
}

// Whether the session bus has a status-notifier host's watcher; `error` says why not when it
// could not be asked.
bool has_watcher(std::string& error) {
  GError* e = nullptr;
  g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (g_bus == nullptr) {
    error = std::string("no session bus: ") + e->message;
    g_error_free(e);
    return false;
  }
  // The bus is shared with the rest of the process; its end must not end the program.
  g_dbus_connection_set_exit_on_close(g_bus, FALSE);
  GVariant* answer = g_dbus_connection_call_sync(
      g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &e);
  if (answer == nullptr) {
    error = std::string("the session bus did not answer: ") + e->message;
    g_error_free(e);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  if (owned == FALSE) error = "the desktop offers no status-notifier host";
  return owned != FALSE;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int calvorine_tray_abi() { return CALVORINE_TRAY_ABI; }

__attribute__((visibility("default"))) int calvorine_tray_open(const char* icon_dir, calvorine_tray_click on_click,
                                                               void* context, char* why, std::size_t why_size) {
  if (g_thread.joinable()) return refuse(why, why_size, 1, "the menu-bar icon is already shown");
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x == nullptr || *x == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return refuse(why, why_size, 2, "no desktop session (DISPLAY and WAYLAND_DISPLAY are unset)");
  }
  std::string error;
  if (!has_watcher(error)) return refuse(why, why_size, 1, error);
  g_icon_dir = icon_dir != nullptr ? icon_dir : "";
  g_click = on_click;
  g_click_context = context;
  std::promise<std::string> ready;
  auto started = ready.get_future();
  g_thread = std::thread(run, &ready);
  const std::string failed = started.get();
  if (!failed.empty()) {
    g_thread.join();
    return refuse(why, why_size, 1, failed);
  }
  return 0;
}

__attribute__((visibility("default"))) void calvorine_tray_show(const calvorine_tray_view* view) {
  if (!g_thread.joinable() || view == nullptr) return;
  auto* copy = new View{copy_entries(view->menu, view->menu_count),
                        view->tone,
                        {},
                        view->side,
                        view->title ? view->title : "",
                        view->tooltip ? view->tooltip : ""};
  if (view->rgba != nullptr && view->side > 0) {
    copy->rgba.assign(view->rgba, view->rgba + static_cast<std::size_t>(view->side) * view->side * 4);
  }
  // An idle source of the default context runs on the GTK thread, the one thread iterating it.
  g_idle_add(apply, copy);
}

__attribute__((visibility("default"))) void calvorine_tray_close() {
  if (!g_thread.joinable()) return;
  g_idle_add(quit_loop, nullptr);
  g_thread.join();
}

}  // extern "C"
