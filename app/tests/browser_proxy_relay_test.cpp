#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser_proxy/ports.h"
#include "browser_proxy/proxy.h"

namespace bp = calvorine_lib::browser_proxy;

namespace proxy_relay_fixture {

// Reads from `fd` until the empty line ending a head (or the peer closes).
std::string read_request_head(int fd) {
  std::string got;
  char piece[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n <= 0) break;
    got.append(piece, static_cast<std::size_t>(n));
  }
  return got;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 64);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A development server on loopback: each connection's request head goes to `answer`, which
// writes what it likes; the connection is closed after it returns.
class DevServer {
 public:
  using Answer = std::function<void(int fd, const std::string& request, const std::atomic<bool>& stopping)>;
  explicit DevServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = listen_loopback(port_);
    acceptor_ = std::thread([this] {
      while (true) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0 || stopping_) {
          if (fd >= 0) ::close(fd);
          return;
        }
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
          std::string request = read_request_head(fd);
          {
            std::lock_guard seen(mutex_);
            requests_.push_back(request);
          }
          answer_(fd, request, stopping_);
          ::close(fd);
        });
      }
    });
  }
  ~DevServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : connections_) t.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Answer answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards connections_ and requests_
  std::vector<std::thread> connections_;
  std::vector<std::string> requests_;
  std::thread acceptor_;
};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{20, 0};  // a hung proxy fails the test instead of holding it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_to_close(int fd) {
  std::string got;
  char piece[65536];
  while (true) {
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n <= 0) break;
    got.append(piece, static_cast<std::size_t>(n));
  }
  return got;
}

// One whole exchange through the proxy on `port`.
std::string round_trip(std::uint16_t port, std::string_view request) {
  int fd = connect_to(port);
  if (fd < 0) return "(no connection)";
  write_all(fd, request);
  std::string got = read_to_close(fd);
  ::close(fd);
  return got;
}

std::uint16_t proxy_port_of(const std::string& url) {
  auto target = bp::Target::of(url);
  EXPECT_TRUE(target) << url;
  if (!target) return 0;
  auto port = bp::proxy_for(*target);
  EXPECT_TRUE(port) << url;
  return port.value_or(0);
}

std::string get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

}  // namespace proxy_relay_fixture

using namespace proxy_relay_fixture;

TEST(BrowserProxyRelay, FrameUrlPointsAtOneListenerPerOrigin) {
  DevServer server([](int, const std::string&, const std::atomic<bool>&) {});
  std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  auto first = bp::frame_url(origin + "/app?x=1#top");
  auto second = bp::frame_url(origin + "/");
  ASSERT_TRUE(first && second);
  auto proxy = proxy_port_of(origin);
  EXPECT_EQ(*first, "http://127.0.0.1:" + std::to_string(proxy) + "/app?x=1#top");
  EXPECT_EQ(*second, "http://127.0.0.1:" + std::to_string(proxy) + "/");
  auto other = bp::frame_url("http://localhost:" + std::to_string(server.port()));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->find("http://127.0.0.1:" + std::to_string(proxy)), std::string::npos) << *other;
  EXPECT_TRUE(other->starts_with("http://127.0.0.1:")) << *other;

  for (const char* unchanged : {"https://localhost:5173/", "http://192.168.1.20:3000/", "no url"}) {
    auto out = bp::frame_url(unchanged);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, unchanged);
  }
}

// The page's content policy names the frame range only: every proxy listens inside it, and a port
// that something else holds is passed over.
TEST(BrowserProxyRelay, ProxiesListenInTheFrameRangePassingOverTakenPorts) {
  const unsigned first = bp::kFirstFramePort;
  const unsigned last = bp::kFirstFramePort + bp::kFramePortCount - 1;
  int held = -1;
  unsigned held_port = 0;
  for (unsigned port = first; port <= last && held < 0; ++port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 1) == 0) {
      held = fd;
      held_port = port;
    } else {
      ::close(fd);
    }
  }
  ASSERT_GE(held, 0) << "no free port in the frame range";
  DevServer server([](int, const std::string&, const std::atomic<bool>&) {});
  const auto port = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  ::close(held);
  EXPECT_GE(port, first);
  EXPECT_LE(port, last);
  // The held port was the lowest free one: the proxy went on past it instead of failing.
  EXPECT_NE(port, held_port);
}

TEST(BrowserProxyRelay, PageComesThroughWithHeadsRewrittenAndItsLengthKept) {
  DevServer server([](int fd, const std::string& request, const std::atomic<bool>&) {
    if (request.starts_with("HEAD ")) {
      write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
      return;
    }
    // More bytes than the length says: only the length is forwarded.
    write_all(fd,
              "HTTP/1.1 200 OK\r\nX-Frame-Options: DENY\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n"
              "hello and more");
  });
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  std::string proxy_origin = "http://127.0.0.1:" + std::to_string(proxy);
  std::string got = round_trip(proxy, "GET /page HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(proxy) +
                                        "\r\nConnection: keep-alive\r\nReferer: " + proxy_origin + "/a\r\n\r\n");
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  auto head_only = round_trip(proxy, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(head_only, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");

  auto seen = server.requests();
  ASSERT_GE(seen.size(), 1u);
  std::string authority = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(seen[0], "GET /page HTTP/1.1\r\nHost: " + authority + "\r\nReferer: http://" + authority +
                         "/a\r\nConnection: close\r\n\r\n");
}

TEST(BrowserProxyRelay, BodiesStreamBothWaysUntilTheServerCloses) {
  const std::string body(300000, 'b');
  DevServer server([&](int fd, const std::string& request, const std::atomic<bool>&) {
    // The request body follows the head: the proxy streams it after the head it rewrote.
    std::string got = request.substr(request.find("\r\n\r\n") + 4);
    char piece[8192];
    while (got.size() < 100000) {
      ssize_t n = ::read(fd, piece, sizeof piece);
      if (n <= 0) break;
      got.append(piece, static_cast<std::size_t>(n));
    }
    write_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    write_all(fd, std::to_string(got.size()) + ":" + body);
  });
  auto proxy = proxy_port_of("http://localhost:" + std::to_string(server.port()));
  std::string sent(100000, 'r');
  std::string got = round_trip(proxy, "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + sent);
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n100000:" + body);
}

TEST(BrowserProxyRelay, OversizedOrCrowdedHeadsAreRefusedWithoutAnAnswer) {
  std::string huge = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\nbody";
  std::string crowded = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 200; ++i) crowded += "X-H" + std::to_string(i) + ": v\r\n";
  crowded += "\r\nbody";
  DevServer server([&](int fd, const std::string& request, const std::atomic<bool>&) {
    write_all(fd, request.starts_with("GET /huge") ? huge : crowded);
  });
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(round_trip(proxy, get("/huge")), "");
  EXPECT_EQ(round_trip(proxy, get("/crowded")), "");

  // The same limits on the browser's side: nothing reaches the server.
  std::string request_crowded = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 200; ++i) request_crowded += "X-H" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(round_trip(proxy, request_crowded + "\r\n"), "");
  EXPECT_EQ(round_trip(proxy, "GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n"), "");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(BrowserProxyRelay, AStalledServerHoldsUpOnlyItsOwnConnection) {
  DevServer server([](int fd, const std::string& request, const std::atomic<bool>& stopping) {
    if (request.starts_with("GET /stall")) {
      while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  int stalled = connect_to(proxy);
  ASSERT_GE(stalled, 0);
  write_all(stalled, get("/stall"));
  int silent = connect_to(proxy);  // a browser that sends nothing at all
  ASSERT_GE(silent, 0);
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(round_trip(proxy, get("/ok")), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ::close(stalled);
  ::close(silent);
}

TEST(BrowserProxyRelay, NothingListeningGetsA502SayingWhere) {
  std::uint16_t free_port = 0;
  ::close(listen_loopback(free_port));
  auto proxy = proxy_port_of("http://localhost:" + std::to_string(free_port));
  std::string got = round_trip(proxy, get("/"));
  std::string prefix = "Nothing is answering at http://localhost:" + std::to_string(free_port) + " (";
  auto body_at = got.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos) << got;
  std::string body = got.substr(body_at + 4);
  EXPECT_TRUE(body.starts_with(prefix)) << body;
  EXPECT_TRUE(body.ends_with(").")) << body;
  EXPECT_EQ(got.substr(0, body_at + 4),
            "HTTP/1.1 502 Bad Gateway\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: " +
                std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n");
}

TEST(BrowserProxyRelay, InterimAnswerIsPassedOnBeforeTheFinalOne) {
  DevServer server([](int fd, const std::string&, const std::atomic<bool>&) {
    write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz");
  });
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(round_trip(proxy, get("/")),
            "HTTP/1.1 100 Continue\r\nConnection: close\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nz");
}
