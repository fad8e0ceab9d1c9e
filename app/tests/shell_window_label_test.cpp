// A page's window label on the loopback shell: a call must name a window open in this run, the
// shell commands a page reaches (listening to events, closing a window, quitting) follow the
// window capability, and a page of another origin is refused before any command runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <optional>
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

// A page whose event stream dropped (its window gone with it until the page listens again) still
// speaks for its window: a click in that moment is not refused.
TEST(ShellWindowLabel, AWindowBetweenTwoStreamsIsStillThisRuns) {
  LabelledServer s;
  int status = 0;
  httplib::Client c("127.0.0.1", s.shell.port());
  (void)c.Get("/api/events?label=main", s.auth(std::nullopt),
              [&](const httplib::Response& r) {
                status = r.status;
                return false;
              },
              [](const char*, std::size_t) { return false; });
  ASSERT_EQ(status, 200);
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       s.shell.has_window("main") && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(s.shell.has_window("main")) << "the window goes with its page's last stream";
  auto res = s.post("/ipc/ping_me", s.auth("main"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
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

// The page of `opener` vouches for the window it is opening under `child`; the status.
int vouch(LabelledServer& s, const std::optional<std::string>& opener, const std::string& child) {
  auto res = s.post("/api/window-open/" + child, s.auth(opener));
  return res ? res->status : 0;
}

// Runs `step` on the shell's loop, as the program's own calls run, and waits for it.
void on_loop(LabelledServer& s, std::function<void()> step) {
  std::atomic<bool> done{false};
  s.shell.post([&] {
    step();
    done = true;
  });
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !done && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(done);
}

// A page's event stream held open until the end of the scope, as a pop-out's page holds it.
class HeldStream {
 public:
  HeldStream(LabelledServer& s, std::string label) : s_(s), label_(std::move(label)) {
    thread_ = std::thread([this] {
      httplib::Client c("127.0.0.1", s_.shell.port());
      (void)c.Get(("/api/events?label=" + label_).c_str(), s_.auth(std::nullopt),
                  [this](const char*, std::size_t) { return !stop_; }, [this](std::uint64_t, std::uint64_t) { return !stop_; });
    });
  }
  ~HeldStream() {
    stop_ = true;
    thread_.join();
  }
  // Whether the shell holds the stream, waiting for it with a generous deadline.
  bool open() {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
      if (s_.shell.streams_for(label_) == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  LabelledServer& s_;
  std::string label_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A page cannot make up a window: a stream under a label this run never opened is refused and
// the label stays bad for every request; a pop-out's label is good once an open window vouched
// for it, and goes with the window that vouched or with the pop-out itself.
TEST(ShellWindowLabel, OnlyWindowsOfThisRunAndThePopOutsTheyOpenedMayListen) {
  LabelledServer s;
  // A stream that opens is dropped at once; a refused one is read for its words.
  int status = 0;
  std::string refusal;
  httplib::Client c("127.0.0.1", s.shell.port());
  (void)c.Get("/api/events?label=main-42", s.auth(std::nullopt),
              [&](const httplib::Response& r) {
                status = r.status;
                return r.status != 200;
              },
              [&](const char* data, std::size_t n) {
                refusal.append(data, n);
                return true;
              });
  EXPECT_EQ(status, 403);
  EXPECT_EQ(refusal, "the event stream was refused: no window of this run has the label `main-42`");
  EXPECT_FALSE(s.shell.has_window("main-42"));
  const int before = g_label_pings.load();
  auto call = s.post("/ipc/ping_me", s.auth("main-42"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 403);
  EXPECT_EQ(label_refusal_text(call->body), "ping_me was refused: no window of this run has the label `main-42`");
  EXPECT_EQ(g_label_pings.load(), before);

  // Who may vouch, and for what.
  struct Case {
    const char* why;
    std::optional<std::string> opener;
    std::string child;
    int status;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"an open window", "main", "main-terminal-t1", 204, ""},
      {"a window that vouches again", "main", "main-terminal-t1", 204, ""},
      {"no window", std::nullopt, "main-terminal-t2", 403,
       "opening the window `main-terminal-t2` was refused: the page did not name its window"},
      {"a made-up window", "main-42", "main-terminal-t2", 403,
       "opening the window `main-terminal-t2` was refused: no window of this run has the label `main-42`"},
      {"a label that is no label", "main", "main.x", 400,
       "opening the window `main.x` was refused: that is not a window label"},
      {"a label that may not listen", "main", "sidecar", 403, "the shell command shell:event.listen is not allowed in window `sidecar`"},
  };
  for (const auto& v : cases) {
    auto res = s.post("/api/window-open/" + v.child, s.auth(v.opener));
    ASSERT_TRUE(res) << v.why;
    EXPECT_EQ(res->status, v.status) << v.why;
    if (v.refusal.empty()) continue;
    EXPECT_EQ(res->get_header_value("X-Calvorine-Outcome"), "error") << v.why;
    EXPECT_EQ(label_refusal_text(res->body), v.refusal) << v.why;
  }
  EXPECT_EQ(stream_status(s, "main-terminal-t2"), 403) << "vouched for by nobody";
  {
    HeldStream popout(s, "main-terminal-t1");
    ASSERT_TRUE(popout.open());
    auto own = s.post("/ipc/ping_me", s.auth("main-terminal-t1"));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
  }
  // Its page reloaded: the label is still good.
  EXPECT_EQ(stream_status(s, "main-terminal-t1"), 200);

  // A pop-out goes with the window that vouched for it, and with anything it vouched for in turn.
  ASSERT_EQ(vouch(s, "main-3", "main-child"), 204);
  {
    HeldStream child(s, "main-child");
    ASSERT_TRUE(child.open());
    ASSERT_EQ(vouch(s, "main-child", "main-grandchild"), 204);
  }
  EXPECT_EQ(stream_status(s, "main-grandchild"), 200);
  on_loop(s, [&] { (void)s.shell.close("main-3"); });
  EXPECT_EQ(stream_status(s, "main-child"), 403);
  EXPECT_EQ(stream_status(s, "main-grandchild"), 403);
  // And with its own closing.
  {
    HeldStream popout(s, "main-terminal-t1");
    ASSERT_TRUE(popout.open());
    on_loop(s, [&] { (void)s.shell.close("main-terminal-t1"); });
  }
  EXPECT_EQ(stream_status(s, "main-terminal-t1"), 403);
  EXPECT_EQ(stream_status(s, "main"), 200) << "the opener stays";
}

TEST(ShellWindowLabel, ShellCommandsFollowTheWindowCapability) {
  LabelledServer s;
  // Pop-outs the main window is opening.
  for (const char* label : {"main-9", "runner-dashboard"}) ASSERT_EQ(vouch(s, "main", label), 204) << label;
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

// A pop-out whose page still listens goes when the window that vouched for it closes: its stream
// is ended and its label is bad from then on. The pages vouch for at most 64 labels at once.
TEST(ShellWindowLabel, APopOutStillListeningClosesWithItsOpenerAndVouchesAreBounded) {
  LabelledServer s;
  ASSERT_EQ(vouch(s, "main-3", "main-child"), 204);
  {
    HeldStream child(s, "main-child");
    ASSERT_TRUE(child.open());
    on_loop(s, [&] { (void)s.shell.close("main-3"); });
    bool gone = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !(gone = s.shell.streams_for("main-child") == 0 && !s.shell.has_window("main-child")) &&
         std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone) << "the pop-out outlived its opener";
    auto call = s.post("/ipc/ping_me", s.auth("main-child"));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 403);
  }

  for (int i = 0; i < 64; ++i) ASSERT_EQ(vouch(s, "main", "main-p" + std::to_string(i)), 204) << i;
  auto refused = s.post("/api/window-open/main-p64", s.auth("main"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(label_refusal_text(refused->body),
            "opening the window `main-p64` was refused: 64 windows opened from pages are open already");
  EXPECT_EQ(vouch(s, "main", "main-p3"), 204) << "a label already vouched for stays good";
}

}  // namespace
}  // namespace calvorine_lib
