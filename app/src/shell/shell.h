// The desktop shell the application runs in: windows (browser pages), events to pages, the menu,
// notifications, the opener, the main loop and exit. One interface, two implementations.
// Window, menu and exit calls belong to the main loop's thread; emit, notify, open and post may
// be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/source.h"
#include "json/value.h"
#include "shell/menu.h"

namespace calvorine_machine::net {
class FileBody;
}

namespace calvorine_lib::shell {

// The shell's own failure: one sentence. Plain value; safe to copy between threads.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  const std::string& display() const { return message_; }

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

struct PhysicalPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// One monitor: physical position and size of the whole monitor, and its scale factor.
struct Monitor {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

// What to build: the label, the page of the interface to show, the title, the inner size and,
// optionally, the frame's position (logical pixels), maximised and full-screen.
struct WindowSpec {
  std::string label;
  std::string page = "index.html";
  std::string title = "Calvorine";
  double width = 1280.0;
  double height = 800.0;
  std::optional<double> x{};
  std::optional<double> y{};
  bool maximized = false;
  bool fullscreen = false;
  bool operator==(const WindowSpec&) const = default;
};

enum class WindowEventKind : std::uint8_t {
  Resized,
  Moved,
  Focused,
  Unfocused,
  ScaleFactorChanged,
  Destroyed,
  CloseRequested,
};

struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::Resized;
};

// The exit code with which the shell asks to be started again.
inline constexpr std::int32_t kRestartExitCode = 2147483647;

// A run event handed to the run-event handler on the main loop.
struct RunEvent {
  enum class Kind : std::uint8_t { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  std::optional<std::int32_t> code{};  // ExitRequested: the requested exit code, if any
  bool cancelled = false;              // ExitRequested: set by the handler to keep running
  void prevent_exit() { cancelled = true; }
};

class Invocation;

// What the application registers before the loop runs. Every handler runs on the main loop.
// A file a page downloads by address: its open bytes, and the name and type it is saved with.
struct Download {
  std::shared_ptr<const calvorine_machine::net::FileBody> file;
  std::string filename;
  std::string content_type;
};
// The query arguments of a download's address, decoded, in the order sent.
using DownloadQuery = std::vector<std::pair<std::string, std::string>>;

struct Handlers {
  std::function<Result<Menu>(const Menu& default_menu)> menu_builder;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const WindowEvent&)> on_window;
  std::function<void()> setup;
  // Takes the invocation; false when the name is no command (the shell answers not-found).
  std::function<bool(Invocation&&)> dispatch;
  std::function<void(RunEvent&)> on_run_event;
  // Opens the file of `GET /api/download/<kind>?…` (the token required), on the request's own
  // thread; the refusal's text otherwise. The shell sends the file from its descriptor.
  std::function<std::expected<Download, std::string>(std::string_view kind, const DownloadQuery& query)> download;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // ---- Windows (main loop) ----
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // Labels of the open windows, in the shell's listing order.
  virtual std::vector<std::string> window_labels() = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual Result<bool> is_focused(std::string_view label) = 0;
  virtual Result<bool> is_maximized(std::string_view label) = 0;
  virtual Result<bool> is_minimized(std::string_view label) = 0;
  virtual Result<bool> is_fullscreen(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  virtual Result<PhysicalPosition> outer_position(std::string_view label) = 0;
  virtual Result<PhysicalSize> inner_size(std::string_view label) = 0;
  virtual Result<void> build_window(const WindowSpec& spec) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  virtual Result<void> close(std::string_view label) = 0;

  // ---- Menu (main loop) ----
  // The shell's default application menu, before the application edits it.
  virtual Menu default_menu() = 0;
  // The finished menu the pages show.
  virtual void set_menu(Menu menu) = 0;

  // ---- Any thread ----
  // Sends a named event to the pages of the window with that label; fails when none is open.
  virtual Result<void> emit_to(std::string_view label, std::string_view event, const calvorine_core::json::Value& payload) = 0;
  // Sends a named event to every open page; nothing happens when none is open.
  virtual void emit_all(std::string_view event, const calvorine_core::json::Value& payload) = 0;
  // The same with the payload already written as JSON text, sent as it is: its members keep the
  // order they were written in. A shell that keeps values reads it back.
  virtual void emit_all_text(std::string_view event, std::string_view payload) {
    if (auto value = calvorine_core::json::parse(payload)) emit_all(event, *value);
  }
  virtual Result<void> notify(std::string_view title, std::string_view body) = 0;
  // Opens a URL or file in another application; arguments that could read as options are refused.
  virtual Result<void> open(std::string_view target) = 0;
  // Runs `task` on the main loop, after the tasks posted before it.
  virtual void post(std::function<void()> task) = 0;
  // Asks the application to exit (the run-event handler may cancel it).
  virtual void request_exit(std::optional<std::int32_t> code) = 0;
};

}  // namespace calvorine_lib::shell
