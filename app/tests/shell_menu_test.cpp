// The menu over the loopback server: the page reads the finished menu, chooses the program's own
// items by id behind the same checks as every call, and the item's event comes back to its page.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "json/write.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "shell/http_shell.h"
#include "shell/menu.h"
#include "windows/menu.h"
#include "windows/windows.h"

namespace calvorine_lib {
namespace {

using namespace std::chrono_literals;

// A shell running the program's menu; chosen ids are recorded, and with `real` also carried out.
class MenuServer {
 public:
  explicit MenuServer(bool real = false)
      : shell(shell::Assets{}, options()), app(shell, jobs, Context{}, [] { return std::optional<std::filesystem::path>(); }) {
    // This call takes no object, so what it resets outlives a single fixture; it runs before the
    // window below is built, so that no test starts from an earlier one's windows.
    windows::reset_for_tests();
    EXPECT_TRUE(shell.start().has_value());
    // The page's requests name the window they come from: the one start-up opens.
    shell::WindowSpec main_window;
    // The label must match the default of `auth()`, which names this window in the header of a
    // request.
    main_window.label = "main";
    EXPECT_TRUE(shell.build_window(main_window).has_value());
    shell::Handlers h;
    h.menu_builder = [](const shell::Menu& m) { return windows::app_menu(m); };
    // The id is recorded after the item was carried out, so once `chosen_after` sees an id its
    // action has returned. The action runs outside the lock, which guards only the list.
    h.on_menu = [this, real](const std::string& id) {
      if (real) windows::handle_menu_event(app, id);
      std::lock_guard lock(mu);
      chosen.push_back(id);
      cv.notify_all();
    };
    // The loop starts last, with the handlers complete, and runs until `request_exit`. The lambda
    // is mutable because moving out of its captured `h` changes it.
    main = std::thread([this, h = std::move(h)]() mutable { shell.run(std::move(h)); });
  }
  // Joining in the destructor's body keeps `mu`, `cv` and `chosen` alive for a handler still
  // running. Destroying the thread unjoined would end the whole process.
  ~MenuServer() {
    shell.request_exit(0);
    main.join();
  }
  // Static because the constructor calls it to build `shell`, the first member, when nothing else
  // of the object exists yet.
  static shell::HttpShellOptions options() {
    shell::HttpShellOptions o;
    o.open_browser = false;
    o.heartbeat = 50ms;
    o.print = [](const std::string&) {};
    return o;
  }
  httplib::Headers auth(const std::string& window = "main") const {
    return {{"X-Calvorine-Token", shell.token()}, {"X-Calvorine-Window", window}};
  }
  std::string port() const { return std::to_string(shell.port()); }
  // Every call uses a fresh client and the body `{}`; only path, headers and type vary. The result
  // holds no response when the connection fails.
  httplib::Result post(const std::string& path, httplib::Headers headers, const std::string& type = "application/json") {
    httplib::Client c("127.0.0.1", shell.port());
    return c.Post(path.c_str(), headers, "{}", type.c_str());
  }
  // Waits until `n` ids were chosen; then a little longer, to see that no more come.
  std::vector<std::string> chosen_after(std::size_t n) {
    std::unique_lock lock(mu);
    // A timeout is not reported here: the shorter list is returned, and the caller's comparison
    // shows what is missing.
    cv.wait_for(lock, 5s, [&] { return chosen.size() >= n; });
    // The lock is given up during the pause, or `on_menu` could not record a surplus choice and it
    // would go unseen.
    lock.unlock();
    std::this_thread::sleep_for(50ms);
    lock.lock();
    return chosen;
  }

  shell::HttpShell shell;
  JobPool jobs;
  App app;
  // Declared before `mu`, `cv` and `chosen`, but only assigned in the constructor's body, when
  // those exist. Starting it in the initializer list would let the loop use them too early.
  std::thread main;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> chosen;
};

// Tries up to 500 times with 10 ms between, so about five seconds plus the time `pred` itself
// takes. `pred` may run many times and must bear repeating.
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ShellMenu, PagesReadTheFinishedMenu) {
  MenuServer s;
  httplib::Client c("127.0.0.1", s.shell.port());
  // The menu is set while the loop starts; until then the shell has none.
  ASSERT_TRUE(eventually([&] {
    auto r = c.Get("/api/menu", s.auth());
    return r && r->body.find("new-window") != std::string::npos;
  }));
  auto res = c.Get("/api/menu", s.auth());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The expected text takes the same path as the server's menu: the shell's default menu through
  // `app_menu`, then written as JSON. Comparing whole texts makes the order of items and keys
  // count too.
  auto built = windows::app_menu(s.shell.default_menu());
  ASSERT_TRUE(built.has_value());
  std::string want;
  calvorine_core::json::write_value(want, shell::menu_to_value(*built));
  EXPECT_EQ(res->body, want);
}

TEST(ShellMenu, ItemsAreChosenByExactIdBehindTheCallChecks) {
  MenuServer s;
  struct Case {
    const char* why;
    std::string path;
    httplib::Headers headers;
    std::string type;
    int status;
  } cases[] = {
      {"an item of File", "/api/menu/new-window", s.auth(), "application/json", 204},
      {"an item of Help", "/api/menu/send-feedback", s.auth(), "application/json", 204},
      {"an id given in escapes", "/api/menu/zoom%2Din", s.auth(), "application/json", 204},
      {"no such id", "/api/menu/nothing", s.auth(), "application/json", 404},
      {"an id with a blank after it", "/api/menu/zoom-in%20", s.auth(), "application/json", 404},
      {"a submenu", "/api/menu/__file_menu__", s.auth(), "application/json", 404},
      {"a system item's role", "/api/menu/quit", s.auth(), "application/json", 404},
      {"no token", "/api/menu/zoom-in", {}, "application/json", 401},
      {"foreign origin", "/api/menu/zoom-in", {{"X-Calvorine-Token", s.shell.token()}, {"Origin", "http://evil.example"}}, "application/json", 403},
      {"foreign host", "/api/menu/zoom-in", {{"X-Calvorine-Token", s.shell.token()}, {"Host", "evil.example:" + s.port()}}, "application/json", 403},
      {"form body", "/api/menu/zoom-in", s.auth(), "application/x-www-form-urlencoded", 415},
  };
  // The menu is set once the loop runs.
  ASSERT_TRUE(eventually([&] { return s.post("/api/menu/zoom-out", s.auth())->status == 204; }));
  for (const auto& c : cases) {
    auto res = s.post(c.path, c.headers, c.type);
    ASSERT_TRUE(res) << c.why;
    EXPECT_EQ(res->status, c.status) << c.why;
    // The body shows that the menu refused the id, which the status alone would not tell from a
    // path the server does not know.
    if (c.status == 404) {
      EXPECT_EQ(res->body, "no such menu item") << c.why;
    }
  }
  // One `zoom-out` from the wait above, which stops at its first 204, then the table's three
  // accepted rows in order. `zoom%2Din` is recorded as `zoom-in`, and the refused rows leave
  // nothing.
  EXPECT_EQ(s.chosen_after(4), (std::vector<std::string>{"zoom-out", "new-window", "send-feedback", "zoom-in"}));
}

// Reads one page's event stream until it is destroyed.
class MenuPage {
 public:
  // The thread keeps a reference to `s`, so the server must outlive the page; a page declared
  // after its server is destroyed first.
  MenuPage(MenuServer& s, std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this, &s] {
      httplib::Client c("127.0.0.1", s.shell.port());
      c.set_read_timeout(10, 0);
      c.Get(("/api/events?label=" + label_).c_str(), s.auth(label_), [this](const char* data, std::size_t n) {
        std::lock_guard lock(mu_);
        text_.append(data, n);
        // The flag is looked at only when bytes arrive, so the destructor's join waits for the
        // next chunk, the end of the stream or the ten-second read timeout.
        return !stop_.load();
      });
    });
  }
  ~MenuPage() {
    stop_ = true;
    thread_.join();
  }
  bool saw(std::string_view what) {
    return eventually([&] {
      std::lock_guard lock(mu_);
      // The search covers all text so far, so a message split over two chunks is found once both
      // have come.
      return text_.find(what) != std::string::npos;
    });
  }
  std::string text() {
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

TEST(ShellMenu, AChosenItemsEventReachesTheFocusedPage) {
  MenuServer s(true);
  shell::WindowSpec second;
  second.label = "main-2";
  ASSERT_TRUE(s.shell.build_window(second).has_value());
  MenuPage main(s, "main");
  MenuPage other(s, "main-2");
  // Each stream must have delivered something before an item is chosen; otherwise an event could
  // be sent before its page was listening.
  ASSERT_TRUE(main.saw("shell://window"));
  ASSERT_TRUE(other.saw("shell://window"));
  const char* focused = R"({"scaleFactor":1,"x":0,"y":0,"width":800,"height":600,"focused":true})";
  httplib::Client c("127.0.0.1", s.shell.port());
  ASSERT_EQ(c.Post("/api/window/main-2", s.auth("main-2"), focused, "application/json")->status, 204);

  // The request names `main` while `main-2` has the focus, so the events seen below show that the
  // focus decides the receiver and not the window that asked.
  ASSERT_EQ(s.post("/api/menu/zoom-in", s.auth())->status, 204);
  ASSERT_EQ(s.post("/api/menu/close-tab", s.auth())->status, 204);
  EXPECT_TRUE(other.saw(R"(data: {"event":"menu://zoom-in","payload":null})"));
  EXPECT_TRUE(other.saw(R"(data: {"event":"menu://close-tab","payload":null})"));
  EXPECT_EQ(main.text().find("menu://"), std::string::npos);

  // The focus moves with the page's report; the next choice follows it.
  ASSERT_EQ(c.Post("/api/window/main", s.auth(), focused, "application/json")->status, 204);
  ASSERT_EQ(s.post("/api/menu/zoom-reset", s.auth())->status, 204);
  EXPECT_TRUE(main.saw(R"(data: {"event":"menu://zoom-reset","payload":null})"));
  EXPECT_EQ(other.text().find("menu://zoom-reset"), std::string::npos);
}

}  // namespace
}  // namespace calvorine_lib
