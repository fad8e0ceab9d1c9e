// The runner's menu-bar item as a desktop meets it: the tray module loaded from its file, on an X
// display and a session bus of the test's own, with this test playing the status-notifier host's
// watcher and reading the item and its menu back over the bus as a panel would.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "local_runner/tray.h"
#include "private_bus.h"
#include "process/spawn.h"
#include "tray_host/tray_host.h"

namespace calvorine_lib::tray_host {
namespace {

namespace tray = local_runner::tray;
namespace sh = calvorine_machine::self_hosted;
using namespace std::chrono_literals;

// Splits the two suites. The `TrayHostChild` tests skip unless this holds, so a plain run of the
// binary never puts them on the user's own desktop. The `TrayHost` tests skip when it does, so a
// child cannot start children of its own.
bool in_child() { return std::getenv("CALVORINE_TRAY_CHILD") != nullptr; }

// Runs the tests of `filter` in a child of this binary with `env` and CALVORINE_TRAY_CHILD set;
// they must all pass and be `count`.
void run_child_tests(const std::string& filter, int count, std::vector<std::pair<std::string, std::string>> env) {
  calvorine_core::process::Command c;
  // The link resolves to this very binary, so the child holds the same tests and the filter alone
  // decides which of them run.
  c.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter};
  env.emplace_back("CALVORINE_TRAY_CHILD", "1");
  c.env = std::move(env);
  // GTK prefers a Wayland compositor when this is set, which would draw the child away from the X
  // display named in `env`.
  c.unset = {"WAYLAND_DISPLAY"};
  c.stderr_mode = calvorine_core::process::Stderr::to_stdout;
  c.timeout = std::chrono::seconds(60);
  auto out = calvorine_core::process::run(c);
  // An ASSERT in a helper leaves only the helper, so the calling test goes on to its next child.
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->success()) << out->out;
  // A zero exit is not enough: gtest also succeeds when the filter matches nothing or the test
  // skips itself. With `count` 1 the text sought is "[  PASSED  ] 1 test", while a skipped test
  // reports 0 passed.
  EXPECT_NE(out->out.find("[  PASSED  ] " + std::to_string(count) + " test"), std::string::npos) << out->out;
}

// A paired runner, connected, with two sessions, one of them of a task known here.
local_runner::Snapshot busy_runner() {
  local_runner::Snapshot s;
  s.paired = true;
  s.machine = local_runner::MachineView{};
  s.machine->name = "build-box";
  s.service.installed = true;
  s.service.loaded = true;
  s.status = sh::Status{};
  s.status->connection = sh::Connection::Connected;
  s.status->concurrency = 4;
  s.status->mode = sh::Mode::Container;
  s.live = true;
  s.logPath = "/tmp/runner.log";
  local_runner::SessionView a;
  a.sandboxId = "sb-1";
  a.taskId = "t-1";
  a.localProjectId = "p-1";
  a.taskTitle = "Fix the parser";
  a.startedAt = 1'000;
  // The second session has no title and no project, so the menu must also cope with a task not
  // known here.
  local_runner::SessionView b;
  b.sandboxId = "sb-2";
  b.taskId = "t-2";
  b.startedAt = 1'000;
  s.sessions = {a, b};
  return s;
}

// The watcher of a status-notifier host on its own connection to the session bus: it records the
// item that registers and answers the properties a host is asked for.
class Watcher {
 public:
  // Order matters here: the context becomes the thread's default before anything is registered,
  // because GDBus delivers an object's calls to the context that was default at registration. A
  // gtest ASSERT cannot be used in a constructor, so a failure is left in `why_`, which the test
  // must check before using the object.
  Watcher() {
    GError* e = nullptr;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    // A connection of its own rather than the process-wide one from `g_bus_get_sync`, so the host
    // is a separate peer on the bus even though the tray module runs in the same process. The
    // message-bus flag makes GDBus say Hello, which gives the connection its unique name.
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (conn_ == nullptr) {
      why_ = e->message;
      g_error_free(e);
      return;
    }
    // GDBus checks incoming calls and property reads against this description before they reach
    // `on_call` or `on_get`, so a new method or property has to be declared here too.
    static const char kXml[] =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, &e);
    static const GDBusInterfaceVTable vtable = {&Watcher::on_call, &Watcher::on_get, nullptr, {}};
    // The object is exported before the name is requested, so whoever sees the name appear finds
    // the object already there. The registration keeps a bare `this`: the Watcher must stay at one
    // address until its connection is closed.
    g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                      &e);
    g_dbus_node_info_unref(info);
    // Flag 4 is D-Bus's do-not-queue: the request does not wait in line behind another owner of
    // the name.
    GVariant* owned = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    if (owned == nullptr) {
      why_ = e->message;
      g_error_free(e);
      return;
    }
    g_variant_unref(owned);
  }
  ~Watcher() {
    // The connection is null when the constructor gave up early, but the context was pushed by
    // then and is popped either way. The pop must happen on the thread that did the push.
    if (conn_ != nullptr) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  const std::string& why() const { return why_; }

  // Serves the bus until `done` holds or `bound` passes.
  template <typename Pred>
  bool serve_until(Pred done, std::chrono::milliseconds bound = 10s) {
    // `done` is tested before the first iteration, so a condition that already holds returns at
    // once. The bound is only looked at between rounds: a `done` that itself makes bus calls can
    // overrun it, as each call may block for up to 5 seconds.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // FALSE keeps the iteration from blocking, so `done` and the deadline are checked again even
      // when no message arrives.
      g_main_context_iteration(context_, FALSE);
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Turns true inside `on_call`, so it can only change while `serve_until` is running the context.
  bool registered() const { return !item_service_.empty(); }

  // A property of the registered item.
  GVariant* item_property(const char* name) {
    // The caller owns the reply and must unref it; null means the call failed and the failure is
    // already recorded.
    return call(item_service_, item_path_, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  }
  std::string item_text(const char* name) {
    // Failures come back as marker text, so a comparison in a test shows what went wrong. Object
    // paths count as text because `Menu` is read through here as well.
    GVariant* answer = item_property(name);
    if (answer == nullptr) return "<no answer>";
    GVariant* inner = nullptr;
    g_variant_get(answer, "(v)", &inner);
    std::string out = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(inner, nullptr)
                          : "<not text>";
    g_variant_unref(inner);
    g_variant_unref(answer);
    return out;
  }

  // The menu as the host reads it: one line per row, "  " deeper per submenu level:
  // "text [off]" for a disabled row, "---" for a separator.
  std::vector<std::string> menu_rows() {
    const std::string path = item_text("Menu");
    GVariant* answer = call(item_service_, path, "com.canonical.dbusmenu", "GetLayout",
                            layout_args(), "(u(ia{sv}av))");
    std::vector<std::string> rows;
    if (answer == nullptr) return {"<no layout>"};
    guint revision = 0;
    GVariant* root = nullptr;
    // The "@" hands the root node over still packed, as a new reference, so that `walk` can unpack
    // it level by level.
    g_variant_get(answer, "(u@(ia{sv}av))", &revision, &root);
    walk(root, 0, rows, true);
    g_variant_unref(root);
    g_variant_unref(answer);
    return rows;
  }

  // Clicks the row whose label is `text`, as a host does.
  bool click(const std::string& text) {
    // Row ids are the item's own, so the label is looked up in a layout fetched just now. True
    // means that the item answered the event, not that the click callback has run; the test waits
    // for that separately.
    const std::string path = item_text("Menu");
    GVariant* answer = call(item_service_, path, "com.canonical.dbusmenu", "GetLayout",
                            layout_args(), "(u(ia{sv}av))");
    if (answer == nullptr) return false;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(answer, "(u@(ia{sv}av))", &revision, &root);
    const int id = find(root, text);
    g_variant_unref(root);
    g_variant_unref(answer);
    if (id < 0) return false;
    GVariant* done = call(item_service_, path, "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (done != nullptr) g_variant_unref(done);
    return done != nullptr;
  }

 private:
  // GetLayout of the whole menu with every property.
  static GVariant* layout_args() {
    static const gchar* const kAllProperties[] = {nullptr};
    // Parent 0 is the menu's root, depth -1 means no limit, and an empty name list asks for all
    // properties. The result is a floating reference which the call consumes, so each request
    // needs a fresh one.
    return g_variant_new("(ii^as)", 0, -1, kAllProperties);
  }

  GVariant* call(const std::string& service, const std::string& path, const char* iface, const char* method,
                 GVariant* args, const char* reply) {
    GError* e = nullptr;
    // Blocks without running the watcher's context, so calls to the watcher wait until
    // `serve_until` runs again. With `reply` given, an answer of another type becomes an error
    // here instead of breaking the unpacking later.
    GVariant* out = g_dbus_connection_call_sync(conn_, service.c_str(), path.c_str(), iface, method, args,
                                                reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                nullptr, &e);
    if (out == nullptr) {
      // Recorded at once and for good: a failed call inside a `serve_until` condition fails the
      // test even if a later try succeeds.
      ADD_FAILURE() << method << ": " << e->message;
      g_error_free(e);
    }
    return out;
  }

  static std::string label_of(GVariant* props, bool& enabled, bool& separator) {
    std::string label;
    // The menu protocol leaves out properties that have their default value, so a row that says
    // nothing about "enabled" is enabled, and one without "type" is no separator.
    enabled = true;
    separator = false;
    GVariantIter it;
    g_variant_iter_init(&it, props);
    const char* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed from the dictionary, while the value is a new reference that each round
    // must release.
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
      const std::string k = key;
      if (k == "label") label = g_variant_get_string(value, nullptr);
      if (k == "enabled") enabled = g_variant_get_boolean(value) != FALSE;
      if (k == "type") separator = std::string(g_variant_get_string(value, nullptr)) == "separator";
      g_variant_unref(value);
    }
    return label;
  }

  static void walk(GVariant* node, int depth, std::vector<std::string>& rows, bool is_root) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    // The root is only a container and gets no row. Its children start at depth 0 and theirs at 1,
    // so an entry of a top-level submenu is indented by two spaces.
    if (!is_root) {
      bool enabled = true;
      bool separator = false;
      const std::string label = label_of(props, enabled, separator);
      rows.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') +
                     (separator ? std::string("---") : label + (enabled ? "" : " [off]")));
    }
    GVariantIter it;
    g_variant_iter_init(&it, children);
    GVariant* child = nullptr;
    // Each child is wrapped in a variant; "v" unwraps it into a new reference, released after the
    // recursion.
    while (g_variant_iter_next(&it, "v", &child)) {
      walk(child, is_root ? 0 : depth + 1, rows, false);
      g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
  }

  static int find(GVariant* node, const std::string& text) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    bool enabled = true;
    bool separator = false;
    // The node itself is tried before its children, so the first row in menu order wins when
    // labels repeat, and -1 means no match. Search for non-empty text only: separators and a root
    // without a label read as "".
    int found = label_of(props, enabled, separator) == text ? id : -1;
    GVariantIter it;
    g_variant_iter_init(&it, children);
    GVariant* child = nullptr;
    // `found` is tested first, so no further child is fetched, and left unreleased, once there is
    // a match.
    while (found < 0 && g_variant_iter_next(&it, "v", &child)) {
      found = find(child, text);
      g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    return found;
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* arg = nullptr;
      g_variant_get(params, "(&s)", &arg);
      // An item names its object path, or its bus name at the usual path.
      const std::string a = arg;
      // With "/a/b" from sender ":1.5" the item is ":1.5" at "/a/b"; with "org.x" it is "org.x" at
      // "/StatusNotifierItem". A later registration replaces the earlier one.
      w->item_service_ = a.starts_with("/") ? std::string(sender) : a;
      w->item_path_ = a.starts_with("/") ? a : std::string("/StatusNotifierItem");
    }
    // Both declared methods return nothing, but they still need this empty reply, or the caller
    // would wait until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    const std::string p = property;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    // What remains is `RegisteredStatusNotifierItems`: an empty array before registration,
    // afterwards a single string of service and path joined, such as ":1.5/a/b".
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (w->registered()) g_variant_builder_add(&items, "s", (w->item_service_ + w->item_path_).c_str());
    return g_variant_builder_end(&items);
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::string why_;
  // Empty until an item registers. Written by `on_call` on the thread that runs `serve_until`, the
  // same one that reads it, so it needs no lock.
  std::string item_service_;
  std::string item_path_;
};

// The model's menu as the same rows `menu_rows` reads back.
void rows_of(const std::vector<tray::Entry>& entries, int depth, std::vector<std::string>& rows) {
  // Indent, "---" and " [off]" must stay exactly as `walk` writes them, as the tests compare the
  // two lists for equality. The model has no root node, so its top entries start at depth 0.
  for (const auto& e : entries) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    rows.push_back(indent + (e.kind == tray::Entry::Kind::Separator ? std::string("---")
                                                                    : e.text + (e.enabled ? "" : " [off]")));
    rows_of(e.children, depth + 1, rows);
  }
}

TEST(TrayHostChild, TheItemAndItsMenuReachTheDesktopsHostAndAClickComesBack) {
  if (!in_child()) GTEST_SKIP() << "runs in the child TrayHost.ShownToARealHostOnAPrivateDesktop starts";
  // The watcher has to own its name before the display is opened; the next test shows that opening
  // fails when there is no host.
  Watcher host;
  ASSERT_EQ(host.why(), "");
  std::mutex mu;
  std::vector<std::string> clicks;
  // The callback holds `mu` and `clicks` by reference, so both are declared before the display and
  // outlive it. The lock allows for the callback running on another thread.
  auto display = Display::open(CALVORINE_TRAY_MODULE, [&](std::string id) {
    std::lock_guard lock(mu);
    clicks.push_back(std::move(id));
  });
  ASSERT_TRUE(display) << display.error().why;

  // One view feeds both `show` and `rows_of`, so the rows read over the bus are compared with
  // exactly what was handed in.
  const tray::View busy = tray::view(busy_runner(), "1 working", 1'000 + 125 * 60'000);
  (*display)->show(busy);
  ASSERT_TRUE(host.serve_until([&] { return host.registered(); })) << "no item registered with the watcher";
  std::vector<std::string> want;
  rows_of(busy.menu, 0, want);
  // Registration may come before the content, so the test waits for the count of the two sessions
  // before it reads the menu.
  ASSERT_TRUE(host.serve_until([&] { return host.item_text("XAyatanaLabel") == "2"; }, 5s));
  EXPECT_EQ(host.menu_rows(), want);
  EXPECT_EQ(host.item_text("Id"), "local-runner");
  EXPECT_EQ(host.item_text("Status"), "Active");
  EXPECT_EQ(host.item_text("Title"), "Calvorine runner: build-box — Connected");
  EXPECT_EQ(host.item_text("IconName"), "calvorine-runner-2");
  // The icon the host is pointed at: a 36 × 36 RGBA picture (PNG's IHDR: width, height, colour type 6).
  const std::filesystem::path icon = std::filesystem::path(host.item_text("IconThemePath")) / "calvorine-runner-2.png";
  std::ifstream png(icon, std::ios::binary);
  // 26 bytes reach just past the colour type: 8 of signature, 8 of chunk length and name, width at
  // 16 to 19, height at 20 to 23, bit depth at 24, colour type at 25. The sizes are big-endian, so
  // 36 sits in bytes 19 and 23.
  std::string head(26, '\0');
  ASSERT_TRUE(png.read(head.data(), 26)) << icon;
  EXPECT_EQ(head.substr(1, 3), "PNG");
  EXPECT_EQ(static_cast<unsigned char>(head[19]), 36u);
  EXPECT_EQ(static_cast<unsigned char>(head[23]), 36u);
  EXPECT_EQ(head[25], 6);

  ASSERT_TRUE(host.click("Open Agents…"));
  ASSERT_TRUE(host.serve_until([&] {
    std::lock_guard lock(mu);
    return !clicks.empty();
  }));
  {
    std::lock_guard lock(mu);
    // Equality with a one-element list also catches a click that is delivered twice.
    EXPECT_EQ(clicks, std::vector<std::string>{"agents"});
  }

  // A runner that is no longer paired redraws the whole item: faint ring, no count, set-up row.
  local_runner::Snapshot idle;
  const tray::View bare = tray::view(idle, "No agents running here", 0);
  (*display)->show(bare);
  std::vector<std::string> want_bare;
  rows_of(bare.menu, 0, want_bare);
  // Compares all rows on every try, because the item may still answer with the old layout just
  // after `show`.
  ASSERT_TRUE(host.serve_until([&] { return host.menu_rows() == want_bare; }, 5s)) << "the menu was not replaced";
  EXPECT_EQ(host.item_text("XAyatanaLabel"), "");
  EXPECT_EQ(host.item_text("IconName"), "calvorine-runner-0");
  // Ends the display while the watcher, the lock and the click list it may still use are alive.
  display->reset();
}

TEST(TrayHostChild, ADesktopWithoutAHostGetsNoItemAndIsToldWhy) {
  if (!in_child()) GTEST_SKIP() << "runs in the child TrayHost.ShownToARealHostOnAPrivateDesktop starts";
  // No Watcher is built here, so the child has a display and a bus but nobody owning the watcher's
  // name. That must be told apart from having no desktop at all, hence `no_session` is false.
  auto display = Display::open(CALVORINE_TRAY_MODULE, [](std::string) {});
  ASSERT_FALSE(display);
  EXPECT_FALSE(display.error().no_session);
  EXPECT_EQ(display.error().why, "the desktop offers no status-notifier host");
}

TEST(TrayHost, ShownToARealHostOnAPrivateDesktop) {
  if (in_child()) GTEST_SKIP();
  // `bus` and `x` stay in scope until both children have finished, as the addresses passed on are
  // only good while those servers run.
  auto bus = calvorine_test::start_session_bus();
  ASSERT_EQ(bus.why, "");
  auto x = calvorine_test::start_x_display();
  ASSERT_EQ(x.why, "");
  const std::vector<std::pair<std::string, std::string>> desktop = {{"DBUS_SESSION_BUS_ADDRESS", bus.line},
                                                                    {"DISPLAY", ":" + x.line}};
  // Each in a process of its own: GTK starts once a process, and the host's name stays taken.
  run_child_tests("TrayHostChild.TheItemAndItsMenuReachTheDesktopsHostAndAClickComesBack", 1, desktop);
  run_child_tests("TrayHostChild.ADesktopWithoutAHostGetsNoItemAndIsToldWhy", 1, desktop);
}

TEST(TrayHost, WithoutADesktopTheModuleIsNotLoaded) {
  if (in_child()) GTEST_SKIP();
  // A module path that does not exist: without a desktop it is never opened.
  const char* display = std::getenv("DISPLAY");
  // Copied, because the pointer from `getenv` need not survive the `unsetenv` below.
  const std::string kept = display ? display : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto none = Display::open("/nonexistent/calvorine_tray.so", [](std::string) {});
  // Put back before the first ASSERT, which would otherwise leave the test with DISPLAY still
  // unset for those that follow.
  if (display) ::setenv("DISPLAY", kept.c_str(), 1);
  ASSERT_FALSE(none);
  // `no_session` is what proves the path was not tried: a failed load would be a different error
  // from a missing desktop.
  EXPECT_TRUE(none.error().no_session);
}

}  // namespace
}  // namespace calvorine_lib::tray_host
