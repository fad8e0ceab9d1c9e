// The loopback server's refusals: the token, the launch address, host and origin checks, the
// content type and body cap on calls, no cross-origin headers, a port nobody else may bind, and
// room for the page while half-sent connections without the token come in waves.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/app.h"
#include "bindings/dispatch.h"
#include "lib/jobs.h"
#include "shell/http_shell.h"
#include "shell/security.h"

namespace calvorine_lib {
namespace {

std::expected<bool, std::string> ping(App&) { return true; }
constexpr dispatch::Command kTable[] = {{"ping_me", dispatch::Kind::Sync, &dispatch::bind<&ping>}};

class DispatchingServer {
 public:
  explicit DispatchingServer(std::size_t max_body = 1024) : DispatchingServer(options(max_body)) {}
  explicit DispatchingServer(shell::HttpShellOptions o) : shell(shell::builtin_assets(), std::move(o)), app(shell, jobs) {
    EXPECT_TRUE(shell.start().has_value());
    // The page's calls name the window they come from: the one start-up opens.
    shell::WindowSpec main_window;
    main_window.label = "main";
    EXPECT_TRUE(shell.build_window(main_window).has_value());
    shell::Handlers h;
    h.dispatch = [this](shell::Invocation&& inv) { return dispatch::dispatch(app, kTable, std::move(inv)); };
    main = std::thread([this, h = std::move(h)]() mutable { shell.run(std::move(h)); });
  }
  ~DispatchingServer() {
    shell.request_exit(0);
    main.join();
  }
  static shell::HttpShellOptions options(std::size_t max_body) {
    shell::HttpShellOptions o;
    o.open_browser = false;
    o.max_body = max_body;
    o.print = [](const std::string&) {};
    return o;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(shell.port()); }
  httplib::Result post(const httplib::Headers& headers, const std::string& body = "{}",
                       const std::string& type = "application/json", const std::string& path = "/ipc/ping_me") {
    httplib::Client c("127.0.0.1", shell.port());
    httplib::Headers named = headers;
    if (!named.contains("X-Calvorine-Window")) named.emplace("X-Calvorine-Window", "main");
    return c.Post(path.c_str(), named, body, type.c_str());
  }

  shell::HttpShell shell;
  JobPool jobs;
  App app;
  std::thread main;
};

TEST(ShellSecurity, EveryRefusalHasItsStatusAndNoCrossOriginHeaders) {
  DispatchingServer s;
  const std::string token = s.shell.token();
  const std::string port = std::to_string(s.shell.port());
  struct Case {
    const char* why;
    httplib::Headers headers;
    std::string type;
    int status;
  } cases[] = {
      {"accepted", {{"X-Calvorine-Token", token}}, "application/json", 200},
      {"json with parameters", {{"X-Calvorine-Token", token}}, "Application/JSON; charset=utf-8", 200},
      {"no token", {}, "application/json", 401},
      {"wrong token", {{"X-Calvorine-Token", std::string(token.size(), '0')}}, "application/json", 401},
      {"token prefix", {{"X-Calvorine-Token", token.substr(0, 10)}}, "application/json", 401},
      // Cookies reach every port of a host, so none of ours stands for the token.
      {"cookie with the token", {{"Cookie", "a=b; calvorine_session=" + token}}, "application/json", 401},
      {"foreign host", {{"X-Calvorine-Token", token}, {"Host", "evil.example:" + port}}, "application/json", 403},
      {"host on another port", {{"X-Calvorine-Token", token}, {"Host", "127.0.0.1:1"}}, "application/json", 403},
      {"localhost host", {{"X-Calvorine-Token", token}, {"Host", "localhost:" + port}}, "application/json", 200},
      {"foreign origin", {{"X-Calvorine-Token", token}, {"Origin", "http://evil.example"}}, "application/json", 403},
      {"null origin", {{"X-Calvorine-Token", token}, {"Origin", "null"}}, "application/json", 403},
      {"own origin", {{"X-Calvorine-Token", token}, {"Origin", "http://127.0.0.1:" + port}}, "application/json", 200},
      {"text body", {{"X-Calvorine-Token", token}}, "text/plain", 415},
      {"form body", {{"X-Calvorine-Token", token}}, "application/x-www-form-urlencoded", 415},
  };
  for (const auto& c : cases) {
    auto res = s.post(c.headers, "{}", c.type);
    ASSERT_TRUE(res) << c.why;
    EXPECT_EQ(res->status, c.status) << c.why;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.why;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Credentials")) << c.why;
  }
  // Event streams, menus and window reports need the token; the interface's own files hold no
  // secret and are served to any loopback page.
  httplib::Client c("127.0.0.1", s.shell.port());
  EXPECT_EQ(c.Get("/api/menu")->status, 401);
  EXPECT_EQ(c.Get("/api/events?label=main")->status, 401);
  EXPECT_EQ(c.Get("/api/menu", {{"X-Calvorine-Token", token}, {"X-Calvorine-Window", "main"}})->status, 200);
  EXPECT_EQ(c.Get("/index.html")->status, 200);
  EXPECT_EQ(c.Get("/index.html", {{"Host", "evil.example:" + port}})->status, 403);
}

TEST(ShellSecurity, BodiesOverTheCapAreRefused) {
  DispatchingServer s(1024);
  auto ok = s.post({{"X-Calvorine-Token", s.shell.token()}}, "{\"pad\":\"" + std::string(900, 'x') + "\"}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  auto big = s.post({{"X-Calvorine-Token", s.shell.token()}}, "{\"pad\":\"" + std::string(2000, 'x') + "\"}");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
}

TEST(ShellSecurity, LaunchAddressWorksOnceAndHandsTheTokenOverInTheFragment) {
  DispatchingServer s;
  const std::string url = s.shell.launch_url("/index.html?label=main");
  const std::string path = url.substr(url.find("/launch"));
  httplib::Client c("127.0.0.1", s.shell.port());
  auto first = c.Get(path.c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  // The fragment never leaves the browser: no server, this one included, sees it again.
  EXPECT_EQ(first->get_header_value("Location"), "/index.html?label=main#token=" + s.shell.token());
  EXPECT_FALSE(first->has_header("Set-Cookie"));
  EXPECT_EQ(first->get_header_value("Referrer-Policy"), "no-referrer");

  auto again = c.Get(path.c_str());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 401);
  EXPECT_FALSE(again->has_header("Location"));
  // Opened again, the address says where a working one comes from, as a page with no script.
  EXPECT_EQ(again->get_header_value("Content-Type").rfind("text/html", 0), 0u);
  EXPECT_NE(again->body.find("Calvorine window main: http://"), std::string::npos);
  EXPECT_NE(again->body.find("start it again"), std::string::npos);
  EXPECT_EQ(again->body.find("<script"), std::string::npos);

  // A launch code cannot send the browser to another site.
  const std::string off_site = s.shell.launch_url("//evil.example/");
  auto res = c.Get(off_site.substr(off_site.find("/launch")).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);

  auto page = c.Get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Calvorine</title>"), std::string::npos);
  // Pages may run only the program's own scripts, and send no address of ours elsewhere.
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
}

int connect_raw(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One call on a connection kept open: the status line of its answer, read whole by its length.
std::string call_on(int fd, const std::string& host, const std::string& token) {
  const std::string request = "POST /ipc/ping_me HTTP/1.1\r\nHost: " + host + "\r\nX-Calvorine-Token: " + token +
                              "\r\nX-Calvorine-Window: main\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
  std::string got;
  char buf[4096];
  for (;;) {
    const auto head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const auto at = got.find("Content-Length: ");
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
      if (got.size() >= head_end + 4 + length) return got.substr(0, got.find("\r\n"));
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {};
    got.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(ShellSecurity, HalfSentConnectionsWithoutTheTokenLeaveRoomForThePage) {
  auto o = DispatchingServer::options(1024);
  o.max_connections = 24;
  o.max_anonymous_connections = 4;
  o.idle_seconds = 30;
  DispatchingServer s(o);
  const std::string token = s.shell.token();
  // The page keeps its connection open between calls.
  const int page = connect_raw(s.shell.port());
  ASSERT_GE(page, 0);
  ASSERT_EQ(call_on(page, s.host(), token), "HTTP/1.1 200 OK");
  std::vector<int> strangers;
  const std::string half = "GET /index.html HTTP/1.1\r\nHost: " + s.host() + "\r\nX-Partial: ";
  for (int wave = 0; wave < 3; ++wave) {
    SCOPED_TRACE("wave " + std::to_string(wave));
    // More connections than the whole cap, none with the token, none whose head ends.
    for (int i = 0; i < 30; ++i) {
      const int fd = connect_raw(s.shell.port());
      ASSERT_GE(fd, 0);
      (void)::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
      strangers.push_back(fd);
    }
    // The wave stands before the page calls: the strangers are the older connections, as in the
    // attack, rather than racing the page's call through the accept queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto began = std::chrono::steady_clock::now();
    auto res = s.post({{"X-Calvorine-Token", token}});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // Long before the strangers' ten-second head deadline: the call waited at most for the
    // strangers already cut to be gone.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    // The page's own connection was not taken for a stranger's.
    EXPECT_EQ(call_on(page, s.host(), token), "HTTP/1.1 200 OK");
  }
  for (int fd : strangers) ::close(fd);
  ::close(page);
}

TEST(ShellSecurity, NobodyElseCanBindTheServersPort) {
  DispatchingServer s;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(s.shell.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST(ShellSecurity, SecretsAndHeaderChecks) {
  shell::Secrets a;
  shell::Secrets b;
  EXPECT_GE(a.token().size() * 4, 128u);
  EXPECT_NE(a.token(), b.token());
  const std::string code = a.new_launch_code();
  EXPECT_GE(code.size() * 4, 128u);
  EXPECT_TRUE(a.redeem(code));
  EXPECT_FALSE(a.redeem(code));
  EXPECT_FALSE(a.redeem(""));

  EXPECT_TRUE(shell::host_allowed("127.0.0.1:8080", 8080));
  EXPECT_TRUE(shell::host_allowed("localhost:8080", 8080));
  for (const char* h : {"127.0.0.1", "127.0.0.1:80", "localhost", "127.0.0.2:8080", "LOCALHOST:8080",
                        "127.0.0.1:8080.evil", "[::1]:8080", ""}) {
    EXPECT_FALSE(shell::host_allowed(h, 8080)) << h;
  }
  EXPECT_TRUE(shell::origin_allowed(std::nullopt, 8080));
  EXPECT_TRUE(shell::origin_allowed(std::string("http://localhost:8080"), 8080));
  for (const char* o : {"null", "http://127.0.0.1", "https://127.0.0.1:8080", "http://127.0.0.1:8080/", ""}) {
    EXPECT_FALSE(shell::origin_allowed(std::string(o), 8080)) << o;
  }
  EXPECT_TRUE(shell::is_json_content_type(" application/json ;charset=utf-8"));
  EXPECT_FALSE(shell::is_json_content_type("application/jsonp"));
  EXPECT_FALSE(shell::is_json_content_type(""));
  EXPECT_TRUE(shell::safe_redirect_path("/index.html?label=main"));
  for (const char* p : {"//evil", "/\\evil", "http://evil", "", "/a\nb"}) EXPECT_FALSE(shell::safe_redirect_path(p)) << p;
}

}  // namespace
}  // namespace calvorine_lib
