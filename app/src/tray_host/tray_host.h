// Shows the runner's menu-bar item in the desktop's tray where the session offers a status-notifier
// host: loads the tray module beside the program, and polls the runner every 2 s to redraw it.
// `spawn` and `stop` are start-up's and the exit's (main thread); a `Display` is its owner's alone.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "lib/app.h"
#include "local_runner/tray.h"

namespace calvorine_lib::tray_host {

// The loaded module with its item shown; closing it removes the item.
class Display {
 public:
  using OnClick = std::function<void(std::string id)>;
  struct Refusal {
    bool no_session = false;  // no desktop at all: nothing to say
    std::string why;
  };
  // `on_click` runs on the module's own thread.
  static std::expected<std::unique_ptr<Display>, Refusal> open(const std::filesystem::path& module, OnClick on_click);
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Replaces what the item shows; returns at once.
  void show(const local_runner::tray::View& view);

 private:
  struct Module;
  Display(std::unique_ptr<Module> module, OnClick on_click, std::filesystem::path icon_dir);
  static void clicked(void* self, const char* id);

  std::unique_ptr<Module> module_;
  OnClick on_click_;
  std::filesystem::path icon_dir_;
};

// The module installed beside the running program.
std::filesystem::path module_beside_program();

// The agents line of the menu ("2 waiting on you · 1 idle"), built by the caller's rooms.
using CountsLine = std::function<std::string()>;

// Shows the item and starts its poll when the desktop offers a tray; otherwise nothing (a line on
// standard error when a desktop is there but the item could not be made).
void spawn(App& app, CountsLine counts_line);
// Ends the poll and removes the item; before the application ends.
void stop();

}  // namespace calvorine_lib::tray_host
