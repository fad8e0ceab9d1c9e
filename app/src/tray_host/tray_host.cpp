#include "tray_host/tray_host.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "local_runner/snapshot.h"
#include "self_hosted/status.h"
#include "tray_host/module.h"
#include "util/log.h"

namespace calvorine_lib::tray_host {

namespace tray = local_runner::tray;

struct Display::Module {
  // GTK cannot be unloaded safely once it ran, so the module stays loaded with the process.
  void* handle = nullptr;
  calvorine_tray_open_fn open = nullptr;
  calvorine_tray_show_fn show = nullptr;
  calvorine_tray_close_fn close = nullptr;
};

namespace {

template <typename Fn>
Fn symbol(void* handle, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(handle, name));
}

// The icons' private folder, in the session's runtime folder when it has one.
std::optional<std::filesystem::path> make_icon_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  std::string base = runtime != nullptr && *runtime == '/' && std::filesystem::is_directory(runtime, ec)
                         ? std::string(runtime)
                         : std::string("/tmp");
  std::string pattern = base + "/calvorine-tray-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

// Flattens a view's entries into the module's structs, pointing into `entries`; `children` holds
// the submenus' arrays.
void flatten(const std::vector<tray::Entry>& entries, std::vector<calvorine_tray_entry>& out,
             std::vector<std::vector<calvorine_tray_entry>>& children) {
  out.reserve(entries.size());
  for (const tray::Entry& e : entries) {
    calvorine_tray_entry c{};
    switch (e.kind) {
      case tray::Entry::Kind::Item: c.kind = CALVORINE_TRAY_ITEM; break;
      case tray::Entry::Kind::Separator: c.kind = CALVORINE_TRAY_SEPARATOR; break;
      case tray::Entry::Kind::Submenu: c.kind = CALVORINE_TRAY_SUBMENU; break;
    }
    c.id = e.id.c_str();
    c.text = e.text.c_str();
    c.enabled = e.enabled ? 1 : 0;
    if (!e.children.empty()) {
      // Reserved up front by the caller, so earlier pointers into `children` stay valid.
      children.emplace_back();
      auto& mine = children.back();
      flatten(e.children, mine, children);
      c.children = mine.data();
      c.child_count = mine.size();
    }
    out.push_back(c);
  }
}

std::size_t submenu_count(const std::vector<tray::Entry>& entries) {
  std::size_t n = 0;
  for (const auto& e : entries) n += (e.children.empty() ? 0 : 1) + submenu_count(e.children);
  return n;
}

}  // namespace

Display::Display(std::unique_ptr<Module> module, OnClick on_click, std::filesystem::path icon_dir)
    : module_(std::move(module)), on_click_(std::move(on_click)), icon_dir_(std::move(icon_dir)) {}

Display::~Display() {
  module_->close();
  std::error_code ec;
  std::filesystem::remove_all(icon_dir_, ec);
}

void Display::clicked(void* self, const char* id) {
  auto* display = static_cast<Display*>(self);
  if (display->on_click_ && id != nullptr) display->on_click_(id);
}

std::expected<std::unique_ptr<Display>, Display::Refusal> Display::open(const std::filesystem::path& module,
                                                                        OnClick on_click) {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Without a desktop the module is not even loaded: GTK would only be dead weight.
  if ((x == nullptr || *x == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return std::unexpected(Refusal{true, "no desktop session"});
  }
  auto m = std::make_unique<Module>();
  m->handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m->handle == nullptr) {
    const char* e = ::dlerror();
    return std::unexpected(Refusal{false, "the tray module could not be loaded: " + std::string(e ? e : "?")});
  }
  auto abi = symbol<calvorine_tray_abi_fn>(m->handle, "calvorine_tray_abi");
  m->open = symbol<calvorine_tray_open_fn>(m->handle, "calvorine_tray_open");
  m->show = symbol<calvorine_tray_show_fn>(m->handle, "calvorine_tray_show");
  m->close = symbol<calvorine_tray_close_fn>(m->handle, "calvorine_tray_close");
  if (abi == nullptr || m->open == nullptr || m->show == nullptr || m->close == nullptr ||
      abi() != CALVORINE_TRAY_ABI) {
    return std::unexpected(Refusal{false, "the tray module " + module.string() + " is not of this build"});
  }
  auto dir = make_icon_dir();
  if (!dir) return std::unexpected(Refusal{false, "no private folder for the icons"});
  // Made before the module can call back, which it does with this address.
  std::unique_ptr<Display> display(new Display(std::move(m), std::move(on_click), *dir));
  char why[512] = {};
  const int opened = display->module_->open(display->icon_dir_.c_str(), &Display::clicked, display.get(), why,
                                            sizeof why);
  if (opened != 0) {
    std::error_code ec;
    std::filesystem::remove_all(display->icon_dir_, ec);
    display->icon_dir_.clear();
    return std::unexpected(Refusal{opened == 2, why});
  }
  return display;
}

void Display::show(const tray::View& view) {
  std::vector<std::vector<calvorine_tray_entry>> children;
  children.reserve(submenu_count(view.menu));
  std::vector<calvorine_tray_entry> menu;
  flatten(view.menu, menu, children);
  const std::vector<std::uint8_t> rgba = tray::render(view.tone);
  calvorine_tray_view v{};
  v.menu = menu.data();
  v.menu_count = menu.size();
  v.tone = view.tone;
  v.rgba = rgba.data();
  v.side = tray::kIconSide;
  v.title = view.title.c_str();
  v.tooltip = view.tooltip.c_str();
  module_->show(&v);
}

std::filesystem::path module_beside_program() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return exe.parent_path() / "calvorine_tray.so";
}

namespace {

// The poll's thread and the item it redraws; the thread ends before the display closes.
struct Tray {
  std::unique_ptr<Display> display;
  std::jthread poll;
};

std::mutex g_tray_mu;
std::unique_ptr<Tray> g_tray;  // guarded by g_tray_mu

}  // namespace

void spawn(App& app, CountsLine counts_line) {
  std::lock_guard lock(g_tray_mu);
  if (g_tray) return;
  auto shown = Display::open(module_beside_program(), [&app](std::string id) {
    // A click is carried out on the application's main loop, as every window operation is.
    app.shell().post([&app, id = std::move(id)] { tray::on_menu(app, id); });
  });
  if (!shown) {
    if (!shown.error().no_session) {
      calvorine_core::util::warn("could not make the runner's menu-bar icon: " + shown.error().why);
    }
    return;
  }
  auto t = std::make_unique<Tray>();
  t->display = std::move(*shown);
  Display* display = t->display.get();
  t->poll = std::jthread([&app, display, counts = std::move(counts_line)](std::stop_token stop) {
    tray::Poller poller;
    std::mutex mu;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      const local_runner::Snapshot snap = local_runner::snapshot(app.state());
      (void)poller.pass(snap, counts(), calvorine_machine::self_hosted::now_ms(),
                        [display](tray::View v) { display->show(v); });
      // Nothing notifies `wake`; only the period or a stop request ends the wait.
      std::unique_lock wait(mu);
      wake.wait_for(wait, stop, tray::kPollEvery, [] { return false; });
    }
  });
  g_tray = std::move(t);
}

void stop() {
  std::unique_ptr<Tray> t;
  {
    std::lock_guard lock(g_tray_mu);
    t = std::move(g_tray);
  }
  if (!t) return;
  t->poll = std::jthread();  // stops and joins the poll before the display it draws on goes
  t.reset();
}

}  // namespace calvorine_lib::tray_host
