// A page's window label on the loopback shell: a call must name a window open in this run, the
// shell commands a page reaches (listening to events, closing a window, quitting) follow the
// window capability, and a page of another origin is refused before any command runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

#include "bindings/dispatch.h"
#include "context/permissions.h"
#include "json/source.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "shell/http_shell.h"

namespace calvorine_lib {
namespace {

std::atomic<int> g_label_pings{0};
std::expected<bool, std::string> count_ping(App&) {
  ++g_label_pings;
  return true;
}
constexpr dispatch::Command kLabelTable[] = {{"ping_me", dispatch::Kind::Sync, &dispatch::bind<&count_ping>}};

class LabelledServer {
 public:
  LabelledServer() : shell(shell::Assets{}, options()), app(shell, jobs) {
    EXPECT_TRUE(shell.start().has_value());
    for (const char* label : {"main", "main-3", "popout"}) {
      shell::WindowSpec spec;
      spec.label = label;
      EXPECT_TRUE(shell.build_window(spec).has_value());
    }
    shell::Handlers h;
    h.dispatch = [this](shell::Invocation&& inv) { return dispatch::dispatch(app, kLabelTable, std::move(inv)); };
    main = std::thread([this, h = std::move(h)]() mutable { shell.run(std::move(h)); });
  }
  ~LabelledServer() {
    shell.request_exit(0);
    main.join();
    jobs.shutdown();
  }
  static shell::HttpShellOptions options() {
    shell::HttpShellOptions o;
    o.open_browser = false;
    o.print = [](const std::string&) {};
    auto authority = context::build_authority();
    EXPECT_TRUE(authority.has_value());
    o.permit = [a = *authority](std::string_view module, std::string_view command, std::string_view label) {
      return a->refusal(module, command, label);
    };
    return o;
  }
  httplib::Headers auth(std::optional<std::string> window) const {
    httplib::Headers h{{"X-Calvorine-Token", shell.token()}};
    if (window) h.emplace("X-Calvorine-Window", *window);
    return h;
  }
  httplib::Result post(const std::string& path, const httplib::Headers& headers) {
    httplib::Client c("127.0.0.1", shell.port());
    return c.Post(path.c_str(), headers, "{}", "application/json");
  }

  shell::HttpShell shell;
  JobPool jobs;
  App app;
  std::thread main;
};

std::string label_refusal_text(const std::string& body) {
  auto parsed = calvorine_core::json::parse(body);
  return parsed && parsed->is_string() ? parsed->as_string() : body;
}

TEST(ShellWindowLabel, CallsMustNameAWindowOpenInThisRun) {
  LabelledServer s;
  struct Case {
    const char* why;
    std::optional<std::string> window;
    int status;
    std::string refusal;  // empty: answered by the command
  } cases[] = {
      {"the main window", "main", 200, ""},
      {"a further main window", "main-3", 200, ""},
      // The application's own commands run from every window of its own pages.
      {"a window of another label", "popout", 200, ""},
      {"no label", std::nullopt, 403, "ping_me was refused: the page did not name its window"},
      {"an empty label", "", 403, "ping_me was refused: the page did not name its window"},
      {"a label of no open window", "main-4", 403, "ping_me was refused: no window of this run has the label `main-4`"},
      {"a label that is no label", "main/../x", 403,
       "ping_me was refused: no window of this run has the label `main/../x`"},
  };
  for (const auto& c : cases) {
    const int before = g_label_pings.load();
    auto res = s.post("/ipc/ping_me", s.auth(c.window));
    ASSERT_TRUE(res) << c.why;
    EXPECT_EQ(res->status, c.status) << c.why;
    if (c.refusal.empty()) {
      EXPECT_EQ(res->body, "true") << c.why;
      EXPECT_EQ(g_label_pings.load(), before + 1) << c.why;
      continue;
    }
    EXPECT_EQ(res->get_header_value("X-Calvorine-Outcome"), "error") << c.why;
    EXPECT_EQ(label_refusal_text(res->body), c.refusal) << c.why;
    EXPECT_EQ(g_label_pings.load(), before) << c.why << ": the command must not run";
  }
}

TEST(ShellWindowLabel, AClosedWindowsLabelIsRefusedAfterwards) {
  LabelledServer s;
  ASSERT_EQ(s.post("/ipc/ping_me", s.auth("main-3"))->status, 200);
  std::atomic<bool> closed{false};
  s.shell.post([&] {
    (void)s.shell.close("main-3");
    closed = true;
  });
  for (int i = 0; i < 500 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(closed);
  auto res = s.post("/ipc/ping_me", s.auth("main-3"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(label_refusal_text(res->body), "ping_me was refused: no window of this run has the label `main-3`");
}

TEST(ShellWindowLabel, AForeignOriginIsRefusedWhateverItsLabel) {
  LabelledServer s;
  for (const char* origin : {"http://evil.example", "null", "http://127.0.0.1:1"}) {
    httplib::Headers h = s.auth("main");
    h.emplace("Origin", origin);
    const int before = g_label_pings.load();
    auto res = s.post("/ipc/ping_me", h);
    ASSERT_TRUE(res) << origin;
    EXPECT_EQ(res->status, 403) << origin;
    EXPECT_EQ(g_label_pings.load(), before) << origin;
  }
}

// The status of opening the event stream of `label`; the stream is dropped at once.
int stream_status(LabelledServer& s, const std::string& label) {
  httplib::Client c("127.0.0.1", s.shell.port());
  int status = 0;
  auto res = c.Get(("/api/events?label=" + label).c_str(), s.auth(std::nullopt),
                   [&](const httplib::Response& r) {
                     status = r.status;
                     return false;
                   },
                   [](const char*, std::size_t) { return false; });
  (void)res;
  return status;
}

TEST(ShellWindowLabel, ShellCommandsFollowTheWindowCapability) {
  LabelledServer s;
  // Listening to events: the three label patterns may, any other label may not.
  struct StreamCase {
    const char* label;
    int status;
  } streams[] = {{"main", 200}, {"main-9", 200}, {"runner-dashboard", 200}, {"popout", 403}, {"mainly", 403}};
  for (const auto& c : streams) EXPECT_EQ(stream_status(s, c.label), c.status) << c.label;

  // Closing a window and quitting are the window module's close and the process plugin's exit.
  auto refused = s.post("/api/menu-system/close_window", s.auth("popout"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(label_refusal_text(refused->body), "the shell command shell:window.close is not allowed in window `popout`");
  auto quit = s.post("/api/menu-system/quit", s.auth("popout"));
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 403);
  EXPECT_EQ(label_refusal_text(quit->body), "the shell command process.exit is not allowed in window `popout`");
  auto forged = s.post("/api/menu-system/close_window", s.auth("main-77"));
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
  EXPECT_EQ(label_refusal_text(forged->body), "close_window was refused: no window of this run has the label `main-77`");
  // "main" went with its stream above; a further main window is still open.
  auto allowed = s.post("/api/menu-system/close_window", s.auth("main-3"));
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 204);
}

}  // namespace
}  // namespace calvorine_lib
