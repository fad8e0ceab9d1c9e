// Events to pages: a page's event stream by window label, events dropped when no page is open,
// the page's geometry reports turning into window events, and a closed page being a destroyed
// window.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "json/value.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "shell/http_shell.h"

namespace calvorine_lib {
namespace {

using namespace std::chrono_literals;
namespace json = calvorine_core::json;

// Runs a real shell on a loopback port and talks to it over HTTP as pages do. Server keeps the
// shell, its loop thread and the window events the shell reports, which the tests wait for under a
// shared lock. Page holds an event stream open on its own thread and gathers the text that
// arrives. A window must be open before a page listens under its label, and the tests wait until
// the stream is counted before they emit, since an event sent earlier would miss the page.
class Server {
 public:
  Server() : shell(shell::Assets{}, options()) {
    EXPECT_TRUE(shell.start().has_value());
    shell::Handlers h;
    h.on_window = [this](const shell::WindowEvent& e) {
      std::lock_guard lock(mu);
      events.push_back(e);
      cv.notify_all();
    };
    // Started in the body, when mu, cv and events, declared after the thread, already exist for
    // the handler to use.
    main = std::thread([this, h = std::move(h)]() mutable { shell.run(std::move(h)); });
  }
  ~Server() {
    // The join has to happen here: members are destroyed in reverse order, so the lock and the
    // event list would go before the thread that may still use them.
    shell.request_exit(0);
    main.join();
  }
  static shell::HttpShellOptions options() {
    shell::HttpShellOptions o;
    o.open_browser = false;
    // Page looks at its stop flag only when bytes arrive, so a quiet stream needs frequent
    // heartbeats for close() to return soon.
    o.heartbeat = 50ms;
    o.print = [](const std::string&) {};
    return o;
  }
  // The program opens a window: only then may a page listen under its label.
  void open_window(const std::string& label) {
    shell::WindowSpec spec;
    spec.label = label;
    EXPECT_TRUE(shell.build_window(spec).has_value()) << label;
  }
  // pred runs with mu held and gets the event list, so it must not lock mu itself. After 5 seconds
  // the result is whatever pred says then.
  template <class Pred>
  bool wait_for(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return pred(events); });
  }
  // For conditions that don't signal cv: up to 500 tries, 10 ms apart, about 5 seconds. pred runs
  // without mu held, so it may call functions that take other locks, such as Page::text.
  bool wait_until(const std::function<bool()>& pred) {
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  shell::HttpShell shell;
  std::thread main;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<shell::WindowEvent> events;
};

// Reads one page's event stream on a thread of its own until told to stop.
class Page {
 public:
  // The thread keeps a reference to the server, so the server must outlive the page; the tests
  // declare it first. Starting in the body means stop_, mu_ and text_ exist before the first bytes
  // arrive.
  Page(Server& s, std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this, &s] {
      httplib::Client c("127.0.0.1", s.shell.port());
      c.set_read_timeout(10, 0);
      c.Get(("/api/events?label=" + label_).c_str(), {{"X-Calvorine-Token", s.shell.token()}},
            [this](const char* data, std::size_t n) {
              std::lock_guard lock(mu_);
              text_.append(data, n);
              // Returning false makes the client drop the connection, which the shell sees as the
              // page closing.
              return !stop_.load();
            });
    });
  }
  ~Page() { close(); }
  // May be called more than once: the destructor calls it again after a test has, and joinable()
  // is false by then.
  void close() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string text() {
    // Gives a copy made under the lock, because the reading thread may be appending at the same
    // moment.
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::string label_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string text_;
};

TEST(ShellEvents, EventsReachThePagesOfTheirLabelAndAreDroppedWithoutOne) {
  Server s;
  // Sending to one label reports an error when nobody has it, while sending to all has no result
  // to check.
  EXPECT_FALSE(s.shell.emit_to("main", "menu://zoom-in", json::Value()).has_value());
  s.shell.emit_all("task://updated", json::Value());  // nobody listens: nothing happens

  s.open_window("main");
  s.open_window("main-2");
  Page main(s, "main");
  Page other(s, "main-2");
  ASSERT_TRUE(s.wait_until([&] { return s.shell.streams_for("main") == 1 && s.shell.streams_for("main-2") == 1; }));
  // The stream is registered before its first event has crossed the socket: wait for it.
  EXPECT_TRUE(s.wait_until([&] { return main.text().find("shell://window") != std::string::npos; }));

  ASSERT_TRUE(s.shell.emit_to("main", "menu://zoom-in", json::Value()).has_value());
  json::Object payload;
  payload.emplace_back("projectId", json::Value("p"));
  payload.emplace_back("taskId", json::Value("t"));
  s.shell.emit_all("task://updated", json::Value(std::move(payload)));
  // The zoom event was emitted before this one, so once this has arrived, the zoom event's absence
  // from the other page means it was not sent there, not that it is late.
  ASSERT_TRUE(s.wait_until([&] { return other.text().find("task://updated") != std::string::npos; }));
  ASSERT_TRUE(s.wait_until([&] { return main.text().find("task://updated") != std::string::npos; }));
  EXPECT_NE(main.text().find(R"(data: {"event":"menu://zoom-in","payload":null})"), std::string::npos);
  EXPECT_EQ(other.text().find("menu://zoom-in"), std::string::npos);
  EXPECT_NE(other.text().find(R"({"event":"task://updated","payload":{"projectId":"p","taskId":"t"}})"),
            std::string::npos);
  auto labels = s.shell.window_labels();
  // The labels are compared as a set; their order is not part of what is checked.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "main-2"}));

  // A payload written as text goes out as written, its members unsorted.
  s.shell.emit_all_text("editor://lsp-status", R"({"serverKey":"k","root":"web","status":{"kind":"ready"}})");
  ASSERT_TRUE(s.wait_until([&] { return other.text().find("editor://lsp-status") != std::string::npos; }));
  EXPECT_NE(other.text().find(R"(data: {"event":"editor://lsp-status","payload":{"serverKey":"k","root":"web","status":{"kind":"ready"}}})"),
            std::string::npos)
      << other.text();
}

TEST(ShellEvents, GeometryReportsBecomeWindowEventsAndAnswerQueries) {
  Server s;
  s.open_window("main");
  Page page(s, "main");
  ASSERT_TRUE(s.wait_until([&] { return s.shell.streams_for("main") == 1; }));
  EXPECT_FALSE(s.shell.inner_size("main").has_value());  // nothing reported yet

  httplib::Client c("127.0.0.1", s.shell.port());
  const httplib::Headers auth{{"X-Calvorine-Token", s.shell.token()}, {"X-Calvorine-Window", "main"}};
  auto res = c.Post("/api/window/main", auth,
                    R"({"scaleFactor":2,"x":200,"y":100,"width":2560,"height":1600,"focused":true,)"
                    R"("screen":{"x":0,"y":0,"width":3840,"height":2160}})",
                    "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  ASSERT_TRUE(s.wait_for([](const auto& ev) {
    return std::any_of(ev.begin(), ev.end(), [](const auto& e) { return e.kind == shell::WindowEventKind::Focused; });
  }));
  // The numbers come back as reported: with a scale factor of 2, x stays 200 and the width 2560,
  // so reports are already in physical pixels.
  EXPECT_EQ(s.shell.scale_factor("main").value(), 2.0);
  EXPECT_EQ(s.shell.outer_position("main").value(), (shell::PhysicalPosition{200, 100}));
  EXPECT_EQ(s.shell.inner_size("main").value(), (shell::PhysicalSize{2560, 1600}));
  EXPECT_TRUE(s.shell.is_focused("main").value());
  ASSERT_TRUE(s.shell.monitors().has_value());
  EXPECT_EQ(s.shell.monitors()->size(), 1u);

  {
    // Emptied so that the count below covers the second report alone.
    std::lock_guard lock(s.mu);
    s.events.clear();
  }
  // Only the width differs, 2560 to 2000, which gives Resized. Position is the same, so no move is
  // reported, and the absent focused member counts as false, which gives Unfocused.
  res = c.Post("/api/window/main", auth, R"({"scaleFactor":2,"x":200,"y":100,"width":2000,"height":1600})",
               "application/json");
  ASSERT_TRUE(s.wait_for([](const auto& ev) { return ev.size() >= 2; }));
  // Leaves time for an unwanted third event to arrive before the exact count is checked.
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(s.mu);
    ASSERT_EQ(s.events.size(), 2u);  // resized and unfocused; not moved
    EXPECT_EQ(s.events[0].kind, shell::WindowEventKind::Resized);
    EXPECT_EQ(s.events[1].kind, shell::WindowEventKind::Unfocused);
  }
  // A page reports its own window only, and only a window open in this run.
  EXPECT_EQ(c.Post("/api/window/nobody", auth, "{}", "application/json")->status, 403);
  // Path and header agree this time, so the refusal comes from no window being open under that
  // label.
  EXPECT_EQ(c.Post("/api/window/nobody", {{"X-Calvorine-Token", s.shell.token()}, {"X-Calvorine-Window", "nobody"}}, "{}",
                   "application/json")
                ->status,
            403);
}

TEST(ShellEvents, AClosedPageIsADestroyedWindow) {
  Server s;
  s.open_window("main-3");
  auto page = std::make_unique<Page>(s, "main-3");
  ASSERT_TRUE(s.wait_until([&] { return s.shell.streams_for("main-3") == 1; }));
  page->close();
  ASSERT_TRUE(s.wait_for([](const auto& ev) {
    return std::any_of(ev.begin(), ev.end(), [](const auto& e) {
      return e.label == "main-3" && e.kind == shell::WindowEventKind::Destroyed;
    });
  }));
  // Once Destroyed has been reported, the label is gone and sending to it fails as it did before
  // any window was opened.
  EXPECT_FALSE(s.shell.has_window("main-3"));
  EXPECT_FALSE(s.shell.emit_to("main-3", "menu://zoom-in", json::Value()).has_value());
}

TEST(ShellEvents, BuiltWindowsAreAnnouncedWithALaunchAddress) {
  std::vector<std::string> printed;
  shell::HttpShellOptions o = Server::options();
  o.print = [&](const std::string& line) { printed.push_back(line); };
  // Declared after printed, which its print function refers to, so the shell is destroyed first.
  // Its loop is never run: start alone is enough to build windows.
  shell::HttpShell sh(shell::Assets{}, o);
  ASSERT_TRUE(sh.start().has_value());
  shell::WindowSpec spec;
  spec.label = "main";
  ASSERT_TRUE(sh.build_window(spec).has_value());
  EXPECT_FALSE(sh.build_window(spec).has_value());  // the label is taken
  spec.label = "bad label";
  EXPECT_FALSE(sh.build_window(spec).has_value());
  // One line for three attempts: the two refused windows printed nothing.
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_NE(printed[0].find("http://127.0.0.1:" + std::to_string(sh.port()) + "/launch?code="), std::string::npos);
  EXPECT_TRUE(sh.has_window("main"));
  // A text beginning with a dash and an empty one are both refused as something to open.
  EXPECT_FALSE(sh.open("-n").has_value());
  EXPECT_FALSE(sh.open("").has_value());
  sh.stop();
}

}  // namespace
}  // namespace calvorine_lib
