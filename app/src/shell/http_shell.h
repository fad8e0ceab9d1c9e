// The real shell: a loopback HTTP server on 127.0.0.1 that serves the interface, answers
// `POST /ipc/<command>` through the dispatcher, streams events to each open page by window label,
// and treats every page as a window. Shell calls as documented on Shell; start/run/stop on the
// main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "net/loopback_server.h"
#include "shell/assets.h"
#include "shell/children.h"
#include "shell/main_loop.h"
#include "shell/security.h"
#include "shell/shell.h"

namespace calvorine_lib::shell {

struct HttpShellOptions {
  // Largest request body taken; larger ones are refused with 413.
  std::size_t max_body = 64u * 1024u * 1024u;
  // Connections held at once (each has a thread of its own); more are closed at accept.
  unsigned max_connections = 2048;
  // Of those, the most held by callers that have not shown the token yet (a browser's asset
  // fetches, or half-sent requests by a neighbour); the oldest go first.
  unsigned max_anonymous_connections = 512;
  // Seconds a connection may stay silent (incomplete headers, idle keep-alive) before it is
  // closed; a call that works for minutes is not cut off by it.
  unsigned idle_seconds = 10;
  // The port to take when it is free (the one of the previous run); 0 takes any.
  std::uint16_t preferred_port = 0;
  // How often an idle event stream is probed, which is also how soon a closed page is noticed.
  std::chrono::milliseconds heartbeat{2000};
  // Open built windows in the browser (only when a display is there).
  bool open_browser = true;
  // Where the addresses of built windows are printed.
  std::function<void(const std::string&)> print = nullptr;
  // Whether the page of window `label` may call the shell command `command` of shell module
  // `module`: none when it may, else the refusal's text. Unset, every open window may.
  std::function<std::optional<std::string>(std::string_view module, std::string_view command, std::string_view label)>
      permit = nullptr;
  // The shell command (module, command) that the application command `name` carries out in its
  // place, which `permit` then decides on as well; none for a plain application command.
  std::function<std::optional<std::pair<std::string, std::string>>(std::string_view name)> counterpart = nullptr;
};

// The header a page names its window in, on every request it makes (calls, the menu and its
// choices, window reports, downloads, the windows it opens): one whose label names no open window
// is refused. The event stream names its window in its address, and a header naming another is
// refused, as is a label of no window this run built or a window of it opened.
inline constexpr std::string_view kWindowHeader = "X-Calvorine-Window";
// The refusal of a request whose window label is absent or names no window open in this run.
std::string unknown_window_text(std::string_view what, std::string_view label);

class HttpShell final : public Shell {
 public:
  HttpShell(Assets assets, HttpShellOptions options = {});
  ~HttpShell() override;
  HttpShell(const HttpShell&) = delete;
  HttpShell& operator=(const HttpShell&) = delete;

  // Binds 127.0.0.1 on a port of its own (exclusively) and starts serving.
  Result<void> start();
  // Builds the menu, runs the setup step and the loop until an accepted exit, then the final exit
  // event; stops serving and ends every child. The exit code.
  int run(Handlers handlers);
  // Stops serving; unanswered calls are answered with an error. Idempotent.
  void stop();

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return secrets_.token(); }
  std::string base_url() const;
  // A one-time address that hands the page the token and goes on to `path`.
  std::string launch_url(std::string_view path);
  MainLoop& loop() { return loop_; }
  Children& children() { return children_; }
  // Number of event streams open for a label (tests).
  std::size_t streams_for(std::string_view label);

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
  Menu default_menu() override;
  void set_menu(Menu menu) override;
  Result<void> emit_to(std::string_view label, std::string_view event, const calvorine_core::json::Value& payload) override;
  void emit_all(std::string_view event, const calvorine_core::json::Value& payload) override;
  void emit_all_text(std::string_view event, std::string_view payload) override;
  Result<void> notify(std::string_view title, std::string_view body) override;
  Result<void> open(std::string_view target) override;
  void post(std::function<void()> task) override;
  void request_exit(std::optional<std::int32_t> code) override;

  struct Impl;

 private:
  calvorine_machine::net::HttpResponse serve_launch(const calvorine_machine::net::HttpRequest& req);
  calvorine_machine::net::HttpResponse serve_events(const calvorine_machine::net::HttpRequest& req);
  calvorine_machine::net::HttpResponse serve_window_report(const calvorine_machine::net::HttpRequest& req);
  // `POST /api/window-open/<label>`: the page of an open window vouches for the pop-out it is
  // opening under `label`, before that window's page asks for its event stream.
  calvorine_machine::net::HttpResponse serve_window_open(const calvorine_machine::net::HttpRequest& req);
  calvorine_machine::net::HttpResponse serve_menu(const calvorine_machine::net::HttpRequest& req);
  calvorine_machine::net::HttpResponse serve_menu_choice(const calvorine_machine::net::HttpRequest& req);
  calvorine_machine::net::HttpResponse serve_menu_system(const calvorine_machine::net::HttpRequest& req);
  calvorine_machine::net::HttpResponse serve_call(calvorine_machine::net::HttpRequest& req);
  calvorine_machine::net::HttpResponse serve_download(const calvorine_machine::net::HttpRequest& req);
  calvorine_machine::net::HttpResponse serve_asset(const calvorine_machine::net::HttpRequest& req);
  // The refusal of a page's request, or none: the window must be open and, for a shell command
  // (`module` set), allowed it.
  std::optional<calvorine_machine::net::HttpResponse> refuse_window(std::string_view what, std::string_view label,
                                                                    std::string_view module = {},
                                                                    std::string_view command = {});

  std::unique_ptr<Impl> impl_;
  Assets assets_;
  HttpShellOptions options_;
  Secrets secrets_;
  MainLoop loop_;
  Children children_;
  std::uint16_t port_ = 0;
};

}  // namespace calvorine_lib::shell
