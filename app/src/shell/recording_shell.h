// An in-process shell for unit tests: windows are plain records the test arranges, every call
// the application makes is recorded, and posted tasks run when the test drives the loop.
// One test thread; post() and the emits may also come from other threads.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/main_loop.h"
#include "shell/shell.h"

namespace calvorine_lib::shell {

class RecordingShell final : public Shell {
 public:
  struct Window {
    std::string label;
    WindowSpec spec;  // what it was built with
    bool focused = false;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    double scale = 1.0;
    PhysicalPosition position{};
    PhysicalSize size{1280, 800};
    // Queries the test makes fail: "focused", "maximized", "minimized", "fullscreen",
    // "scale", "position", "size".
    std::set<std::string> failing{};
  };
  struct Emitted {
    std::string label;  // "*" for emit_all
    std::string event;
    calvorine_core::json::Value payload;
    std::string text;  // the payload as sent, when it was sent as text
  };

  // ---- Arranged by the test ----
  std::optional<std::vector<Monitor>> monitor_list{};  // none: listing fails
  std::set<std::string> fail_build{};                  // labels whose build fails
  std::set<std::string> fail_emit{};                   // labels whose event send fails
  bool fail_notify = false;
  Menu default_menu_value = standard_menu("Calvorine");

  // Adds an open window as if the shell had built it.
  Window& add_window(std::string label);
  Window* window(std::string_view label);
  // Gives `label` the focus and takes it from every other window.
  void set_focus(std::string_view label);
  // The window's page went away without the application closing it.
  void drop_window(std::string_view label);

  // ---- Recorded ----
  std::vector<WindowSpec> built{};
  std::vector<std::string> focus_calls{};
  std::vector<std::string> closed{};
  std::vector<Emitted> emitted() const;
  std::vector<std::pair<std::string, std::string>> notifications{};
  std::vector<std::string> opened{};
  std::vector<std::optional<std::int32_t>> exit_requests{};
  std::optional<Menu> menu{};

  MainLoop loop;

  Result<std::vector<Monitor>> monitors() override;
  std::vector<std::string> window_labels() override;
  bool has_window(std::string_view label) override;
  Result<bool> is_focused(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<bool> is_minimized(std::string_view label) override;
  Result<bool> is_fullscreen(std::string_view label) override;
  Result<double> scale_factor(std::string_view label) override;
  Result<PhysicalPosition> outer_position(std::string_view label) override;
  Result<PhysicalSize> inner_size(std::string_view label) override;
  Result<void> build_window(const WindowSpec& spec) override;
  Result<void> focus(std::string_view label) override;
  Result<void> close(std::string_view label) override;
  Menu default_menu() override { return default_menu_value; }
  void set_menu(Menu m) override { menu = std::move(m); }
  Result<void> emit_to(std::string_view label, std::string_view event, const calvorine_core::json::Value& payload) override;
  void emit_all(std::string_view event, const calvorine_core::json::Value& payload) override;
  void emit_all_text(std::string_view event, std::string_view payload) override;
  Result<void> notify(std::string_view title, std::string_view body) override;
  Result<void> open(std::string_view target) override;
  void post(std::function<void()> task) override { loop.post(std::move(task)); }
  void request_exit(std::optional<std::int32_t> code) override { exit_requests.push_back(code); }

 private:
  template <class T>
  Result<T> query(std::string_view label, const char* what, T Window::*member);
  std::deque<Window> windows_;  // listing order; references stay valid as windows are added
  mutable std::mutex emit_mu_;
  std::vector<Emitted> emitted_;
};

}  // namespace calvorine_lib::shell
