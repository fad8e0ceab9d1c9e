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
#include "windows/menu.h"

namespace calvorine_lib {
namespace {

std::atomic<int> g_label_pings{0};
std::atomic<int> g_label_menu_choices{0};
std::atomic<int> g_label_downloads{0};
std::expected<bool, std::string> count_ping(App&) {
  ++g_label_pings;
  return true;
}
constexpr dispatch::Command kLabelTable[] = {{"ping_me", dispatch::Kind::Sync, &dispatch::bind<&count_ping>},
                                             {"updater_check", dispatch::Kind::Sync, &dispatch::bind<&count_ping>}};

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
    h.menu_builder = [](const shell::Menu& m) { return windows::app_menu(m); };
    h.on_menu = [](const std::string&) { ++g_label_menu_choices; };
    h.download = [](std::string_view, const shell::DownloadQuery&) -> std::expected<shell::Download, std::string> {
      ++g_label_downloads;
      return std::unexpected(std::string("no such file"));
    };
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
    o.counterpart = [](std::string_view name) -> std::optional<std::pair<std::string, std::string>> {
      auto key = context::shell_counterpart(name);
      if (!key) return std::nullopt;
      return std::pair{key->module, key->command};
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
  httplib::Result get(const std::string& path, const httplib::Headers& headers) {
    httplib::Client c("127.0.0.1", shell.port());
    return c.Get(path.c_str(), headers);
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

// Not only commands: every request a page makes of the shell names an open window.
TEST(ShellWindowLabel, EveryShellRouteRefusesAForgedOrAbsentLabel) {
  LabelledServer s;
  // The menu is set once the loop runs.
  for (int i = 0; i < 500; ++i) {
    auto r = s.get("/api/menu", s.auth("main"));
    if (r && r->body.find("zoom-in") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const char* report = R"({"scaleFactor":1,"x":0,"y":0,"width":800,"height":600,"focused":false})";
  struct Route {
    const char* method;
    std::string path;
    std::string what;  // how the refusal names the request
    int accepted;      // the status of a good label's request
    std::atomic<int>* reached;  // counts the requests that got past the check, where there is one
  } routes[] = {
      {"GET", "/api/menu", "the menu", 200, nullptr},
      {"GET", "/api/download/attachment?projectId=p", "download attachment", 422, &g_label_downloads},
      {"POST", "/api/menu/zoom-in", "zoom-in", 204, &g_label_menu_choices},
      {"POST", "/api/menu-system/select_all", "select_all", 204, nullptr},
      {"POST", "/api/window/main-3", "the window report", 204, nullptr},
  };
  struct Label {
    std::optional<std::string> window;
    std::string refusal_tail;  // empty: accepted
  } labels[] = {
      {"main-3", ""},
      {std::nullopt, " was refused: the page did not name its window"},
      {"main-4", " was refused: no window of this run has the label `main-4`"},
      {"../main", " was refused: no window of this run has the label `../main`"},
  };
  for (auto& route : routes) {
    for (const auto& label : labels) {
      const std::string why = std::string(route.method) + " " + route.path + " as " + label.window.value_or("<none>");
      const int before = route.reached ? route.reached->load() : 0;
      auto res = std::string_view(route.method) == "GET" ? s.get(route.path, s.auth(label.window))
                                                         : [&] {
                                                             httplib::Client c("127.0.0.1", s.shell.port());
                                                             return c.Post(route.path.c_str(), s.auth(label.window), report,
                                                                           "application/json");
                                                           }();
      ASSERT_TRUE(res) << why;
      if (label.refusal_tail.empty()) {
        EXPECT_EQ(res->status, route.accepted) << why << ": " << res->body;
        if (route.reached) {
          // The menu choice is carried out on the loop, a moment later.
          for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
               route.reached->load() == before && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          EXPECT_EQ(route.reached->load(), before + 1) << why;
        }
        continue;
      }
      EXPECT_EQ(res->status, 403) << why;
      EXPECT_EQ(res->get_header_value("X-Calvorine-Outcome"), "error") << why;
      EXPECT_EQ(label_refusal_text(res->body), route.what + label.refusal_tail) << why;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (route.reached) {
        EXPECT_EQ(route.reached->load(), before) << why << ": the request must not be carried out";
      }
    }
  }
}

TEST(ShellWindowLabel, APageReportsOnlyItsOwnWindowAndItsStreamOnlyItsOwnLabel) {
  LabelledServer s;
  httplib::Client c("127.0.0.1", s.shell.port());
  auto other = c.Post("/api/window/main", s.auth("main-3"), "{}", "application/json");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
  EXPECT_EQ(other->body, "the window report was refused: the page of `main-3` reports only its own window");

  int status = 0;
  httplib::Headers named = s.auth("main-3");
  (void)c.Get("/api/events?label=main", named,
              [&](const httplib::Response& r) {
                status = r.status;
                return false;
              },
              [](const char*, std::size_t) { return false; });
  EXPECT_EQ(status, 403) << "a stream whose header names another window";
  EXPECT_EQ(s.shell.streams_for("main"), 0u);
}

TEST(ShellWindowLabel, AClosedWindowsLabelIsRefusedAfterwards) {
  LabelledServer s;
  ASSERT_EQ(s.post("/ipc/ping_me", s.auth("main-3"))->status, 200);
  std::atomic<bool> closed{false};
  s.shell.post([&] {
    (void)s.shell.close("main-3");
    closed = true;
  });
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !closed && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

// The self-updater's commands stand in for the updater plugin's, which only the application's
// windows are granted; a plain application command is not held to the table.
TEST(ShellWindowLabel, TheUpdatersCommandsFollowTheUpdaterPluginsGrant) {
  LabelledServer s;
  struct Case {
    const char* command;
    const char* window;
    int status;
    std::string refusal;
  } cases[] = {
      {"updater_check", "main", 200, ""},
      {"updater_check", "main-3", 200, ""},
      {"updater_check", "popout", 403, "the shell command updater.check is not allowed in window `popout`"},
      {"ping_me", "popout", 200, ""},
  };
  for (const auto& c : cases) {
    const std::string why = std::string(c.command) + " from " + c.window;
    const int before = g_label_pings.load();
    auto res = s.post(std::string("/ipc/") + c.command, s.auth(c.window));
    ASSERT_TRUE(res) << why;
    EXPECT_EQ(res->status, c.status) << why;
    if (c.refusal.empty()) {
      EXPECT_EQ(g_label_pings.load(), before + 1) << why;
      continue;
    }
    EXPECT_EQ(label_refusal_text(res->body), c.refusal) << why;
    EXPECT_EQ(g_label_pings.load(), before) << why << ": the command must not run";
  }
}

}  // namespace
}  // namespace calvorine_lib
