#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser_proxy/ports.h"
#include "browser_proxy/proxy.h"
#include "listening_sockets.h"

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

// The proxy's own address as a browser that loaded the frame names it: the last proxy asked for.
std::uint16_t last_proxy_port = 0;
std::string host_line() { return "Host: 127.0.0.1:" + std::to_string(last_proxy_port) + "\r\n"; }

std::uint16_t proxy_port_of(const std::string& url) {
  auto target = bp::Target::of(url);
  EXPECT_TRUE(target) << url;
  if (!target) return 0;
  auto port = bp::proxy_for(*target);
  EXPECT_TRUE(port) << url;
  last_proxy_port = port.value_or(0);
  return last_proxy_port;
}

std::string get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.1\r\n" + host_line() + "\r\n"; }

}  // namespace proxy_relay_fixture

using namespace proxy_relay_fixture;

// Each test's proxies are closed at its end: the frame range is shared with every other process
// on the machine, and a process that kept one listener per test's server held a quarter of it.
class BrowserProxyRelay : public ::testing::Test {
 protected:
  void TearDown() override { bp::close_all(); }
};

TEST_F(BrowserProxyRelay, FrameUrlPointsAtOneListenerPerOrigin) {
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

TEST_F(BrowserProxyRelay, ClosingFreesEachPortAndALaterDemandListensAgain) {
  DevServer server([](int fd, const std::string&, const std::atomic<bool>&) {
    write_all(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  });
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  const auto port = proxy_port_of(origin);
  ASSERT_NE(port, 0);
  ASSERT_TRUE(listening_sockets::this_process_listens_on(port));
  bp::close_all();

  // The port is let go: nothing of this process listens on it (another program's proxy in the
  // same range may take it at once, so a bind of our own would not show it).
  EXPECT_FALSE(listening_sockets::this_process_listens_on(port));

  // The origin is asked for afresh and served again.
  const auto again = proxy_port_of(origin);
  ASSERT_NE(again, 0);
  EXPECT_EQ(round_trip(again, get("/")).substr(0, 12), "HTTP/1.1 204");
}

// The page's content policy names the frame range only: every proxy listens inside it, and a port
// that something else holds is passed over.
TEST_F(BrowserProxyRelay, ProxiesListenInTheFrameRangePassingOverTakenPorts) {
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

TEST_F(BrowserProxyRelay, PageComesThroughWithHeadsRewrittenAndItsLengthKept) {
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
  auto head_only = round_trip(proxy, "HEAD / HTTP/1.1\r\n" + host_line() + "\r\n");
  EXPECT_EQ(head_only, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");

  auto seen = server.requests();
  ASSERT_GE(seen.size(), 1u);
  std::string authority = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(seen[0], "GET /page HTTP/1.1\r\nHost: " + authority + "\r\nReferer: http://" + authority +
                         "/a\r\nConnection: close\r\n\r\n");
}

TEST_F(BrowserProxyRelay, BodiesStreamBothWaysUntilTheServerCloses) {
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
  std::string got = round_trip(proxy, "POST /up HTTP/1.1\r\n" + host_line() + "Content-Length: 100000\r\n\r\n" + sent);
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n100000:" + body);
}

TEST_F(BrowserProxyRelay, OversizedOrCrowdedHeadsAreRefusedWithoutAnAnswer) {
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
  std::string request_crowded = "GET / HTTP/1.1\r\n" + host_line();
  for (int i = 0; i < 200; ++i) request_crowded += "X-H" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(round_trip(proxy, request_crowded + "\r\n"), "");
  EXPECT_EQ(round_trip(proxy, "GET / HTTP/1.1\r\n" + host_line() + "X-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n"), "");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(BrowserProxyRelay, AStalledServerHoldsUpOnlyItsOwnConnection) {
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

TEST_F(BrowserProxyRelay, NothingListeningGetsA502SayingWhere) {
  // Nothing listens on port 1, where a port just closed can be taken by another program's server.
  const std::uint16_t free_port = 1;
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

TEST_F(BrowserProxyRelay, InterimAnswerIsPassedOnBeforeTheFinalOne) {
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

namespace proxy_relay_fixture {

// Body bytes that tell their own position: a byte dropped, doubled or moved shows as a mismatch.
// 251 is prime, so no piece size lines the pattern up with itself.
char pattern_at(std::uint64_t offset) { return static_cast<char>(offset % 251); }

// Sends `count` pattern bytes from `offset` on; false when the peer stopped taking them.
bool send_pattern(int fd, std::uint64_t offset, std::uint64_t count, std::atomic<std::uint64_t>* sent = nullptr) {
  static const std::string block = [] {
    std::string made((1u << 20) + 251, '\0');
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = pattern_at(i);
    return made;
  }();
  while (count > 0) {
    std::size_t start = static_cast<std::size_t>(offset % 251);
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 16));
    ssize_t wrote = ::send(fd, block.data() + start, n, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    offset += static_cast<std::uint64_t>(wrote);
    count -= static_cast<std::uint64_t>(wrote);
    if (sent) *sent += static_cast<std::uint64_t>(wrote);
  }
  return true;
}

struct PatternRead {
  std::uint64_t length = 0;                      // pattern bytes read before the close
  std::optional<std::uint64_t> first_mismatch;  // where the bytes stopped being the pattern
  bool closed = false;                           // the peer closed, rather than a read failing
};

// Reads to the close, checking the bytes against the pattern from `offset` on, keeping none.
PatternRead read_pattern(int fd, std::string carried = {}, std::uint64_t limit = UINT64_MAX) {
  PatternRead seen;
  auto check = [&](const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n && !seen.first_mismatch; ++i)
      if (bytes[i] != pattern_at(seen.length + i)) seen.first_mismatch = seen.length + i;
    seen.length += n;
  };
  check(carried.data(), carried.size());
  std::vector<char> piece(1 << 16);
  while (seen.length < limit) {
    ssize_t n = ::read(fd, piece.data(), piece.size());
    seen.closed = n == 0;
    if (n <= 0) break;
    check(piece.data(), static_cast<std::size_t>(n));
  }
  return seen;
}

// The response head read off `fd`; whatever body bytes came with it are left in `rest`.
std::string read_response_head(int fd, std::string& rest) {
  std::string got = read_request_head(fd);
  auto end = got.find("\r\n\r\n");
  if (end == std::string::npos) return got;
  rest = got.substr(end + 4);
  return got.substr(0, end + 4);
}

std::string length_head(std::uint64_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace proxy_relay_fixture

// Bodies are moved between the sockets without passing through the proxy; each byte must still
// arrive once and in order, both ways.
TEST_F(BrowserProxyRelay, LargeBodiesArriveByteExactBothWays) {
  constexpr std::uint64_t up = 20u * 1000 * 1000;
  constexpr std::uint64_t down = 100u * 1000 * 1000;
  std::atomic<bool> upload_exact{false};
  std::atomic<std::uint64_t> upload_length{0};
  DevServer server([&](int fd, const std::string& request, const std::atomic<bool>&) {
    PatternRead body = read_pattern(fd, request.substr(request.find("\r\n\r\n") + 4), up);
    upload_length = body.length;
    upload_exact = !body.first_mismatch;
    write_all(fd, length_head(down));
    send_pattern(fd, 0, down);
  });
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  int fd = connect_to(proxy);
  ASSERT_GE(fd, 0);
  write_all(fd, "POST /up HTTP/1.1\r\n" + host_line() + "Content-Length: " + std::to_string(up) + "\r\n\r\n");
  ASSERT_TRUE(send_pattern(fd, 0, up));
  std::string rest;
  EXPECT_EQ(read_response_head(fd, rest), "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\n");
  PatternRead body = read_pattern(fd, rest);
  ::close(fd);
  EXPECT_TRUE(body.closed);
  EXPECT_EQ(body.length, down);
  EXPECT_FALSE(body.first_mismatch) << "at byte " << body.first_mismatch.value_or(0);
  EXPECT_EQ(upload_length, up);
  EXPECT_TRUE(upload_exact);
}

// A server that keeps its connection open after a counted body, and even sends on: the browser
// gets the body's bytes exactly and then the close, and the next request is served as the first.
TEST_F(BrowserProxyRelay, CountedBodyEndsTheExchangeOnAServerThatKeepsTheConnection) {
  constexpr std::uint64_t length = 3u * 1000 * 1000 + 7;
  std::atomic<int> let_go{0};
  DevServer server([&](int fd, const std::string&, const std::atomic<bool>& stopping) {
    write_all(fd, length_head(length));
    send_pattern(fd, 0, length);
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nextra");
    timeval tick{0, 50 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    char byte;
    // The proxy's close comes as an end of stream, or as a reset when the extra answer lay
    // unread in its socket.
    while (!stopping) {
      ssize_t n = ::read(fd, &byte, 1);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ++let_go;
        return;
      }
    }
  });
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  for (int round = 0; round < 2; ++round) {
    int fd = connect_to(proxy);
    ASSERT_GE(fd, 0);
    write_all(fd, get("/kept"));
    std::string rest;
    EXPECT_EQ(read_response_head(fd, rest),
              "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n");
    PatternRead body = read_pattern(fd, rest);
    ::close(fd);
    EXPECT_TRUE(body.closed) << "round " << round;
    EXPECT_EQ(body.length, length) << "round " << round;
    EXPECT_FALSE(body.first_mismatch) << "round " << round << " at byte " << body.first_mismatch.value_or(0);
  }
  EXPECT_TRUE(wait_until([&] { return let_go == 2; })) << let_go;
}

// A server that goes away part way through a counted body, by closing or by a reset: what came
// is forwarded unchanged and the browser's connection is closed, not left waiting for the rest.
TEST_F(BrowserProxyRelay, ServerGoingAwayMidBodyClosesTheBrowserAfterWhatCame) {
  constexpr std::uint64_t promised = 10u * 1000 * 1000;
  constexpr std::uint64_t sent = 3u * 1000 * 1000 + 11;
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    DevServer server([&](int fd, const std::string&, const std::atomic<bool>&) {
      write_all(fd, length_head(promised));
      send_pattern(fd, 0, sent);
      if (reset) {
        // The bytes sent must reach the proxy before the reset throws away what is unread.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
    });
    auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
    int fd = connect_to(proxy);
    ASSERT_GE(fd, 0);
    write_all(fd, get("/cut"));
    std::string rest;
    EXPECT_EQ(read_response_head(fd, rest), "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\nConnection: close\r\n\r\n");
    auto started = std::chrono::steady_clock::now();
    PatternRead body = read_pattern(fd, rest);
    ::close(fd);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(body.closed);
    EXPECT_FALSE(body.first_mismatch) << "at byte " << body.first_mismatch.value_or(0);
    if (reset)
      EXPECT_LE(body.length, sent);
    else
      EXPECT_EQ(body.length, sent);
  }
}

// A browser that stops reading holds up its server by what the sockets and one pipe hold, not by
// the proxy taking the whole body in; when it goes, its exchange ends and the server is let go.
TEST_F(BrowserProxyRelay, BrowserThatStopsReadingHoldsBackItsServerOnly) {
  constexpr std::uint64_t length = 200u * 1000 * 1000;
  std::atomic<std::uint64_t> sent{0};
  std::atomic<bool> let_go{false};
  DevServer server([&](int fd, const std::string& request, const std::atomic<bool>&) {
    if (request.starts_with("GET /ok")) {
      write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      return;
    }
    timeval limit{20, 0};  // a proxy that never lets go fails the test instead of holding it
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    write_all(fd, length_head(length));
    let_go = !send_pattern(fd, 0, length, &sent);
  });
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  int fd = connect_to(proxy);
  ASSERT_GE(fd, 0);
  write_all(fd, get("/big"));
  std::string rest;
  EXPECT_EQ(read_response_head(fd, rest), "HTTP/1.1 200 OK\r\nContent-Length: 200000000\r\nConnection: close\r\n\r\n");

  // The server's count stops moving once every buffer on the way is full.
  std::uint64_t last = 0;
  int still = 0;
  EXPECT_TRUE(wait_until([&] {
    std::uint64_t now = sent;
    still = now == last ? still + 1 : 0;
    last = now;
    return still >= 20;
  }));
  EXPECT_LT(sent, length / 4) << "the proxy took in far more than its buffers hold";
  EXPECT_EQ(round_trip(proxy, get("/ok")), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");

  ::close(fd);
  EXPECT_TRUE(wait_until([&] { return let_go.load(); })) << "the server was still held after the browser went";
}

namespace proxy_relay_fixture {

// What the server's side of each connection received, whole, until the proxy closed it.
struct Received {
  std::mutex mu;  // guards bytes and closed
  std::vector<std::string> bytes;
  int closed = 0;
};

// A development server that answers nothing and keeps every byte the proxy sends it, reading
// until the proxy lets the connection go.
DevServer::Answer keep_all(Received& into) {
  return [&into](int fd, const std::string& head, const std::atomic<bool>& stopping) {
    std::string got = head;
    timeval tick{0, 50 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    char piece[8192];
    bool closed = false;
    while (!stopping) {
      const ssize_t n = ::read(fd, piece, sizeof piece);
      if (n > 0) got.append(piece, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        closed = true;
        break;
      }
    }
    std::lock_guard lock(into.mu);
    into.bytes.push_back(std::move(got));
    if (closed) ++into.closed;
  };
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace proxy_relay_fixture

// Every request head on a connection is held to the first one's limits and framing rules: one
// that could be framed two ways, or is too long or too crowded, ends the connection before any of
// it reaches the server; a good one goes on rewritten like the first, and a body is passed by its
// framing so that what follows it is read as the next head.
TEST_F(BrowserProxyRelay, EveryRequestHeadOnAConnectionIsCheckedAndRewritten) {
  Received received;
  DevServer server(keep_all(received));
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  const auto to_server = [&](std::string_view line) {
    return std::string(line) + "\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n";
  };
  std::string crowded = "GET /crowded HTTP/1.1\r\n" + host_line();
  for (int i = 0; i < 202; ++i) crowded += "X-H" + std::to_string(i) + ": v\r\n";
  crowded += "\r\n";
  const std::string posted = "POST /form HTTP/1.1\r\n" + host_line() + "Content-Length: 5\r\n\r\nhello";
  const std::string chunked = "POST /up HTTP/1.1\r\n" + host_line() + "Transfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\nT: 1\r\n\r\n";
  const std::string posted_out = "POST /form HTTP/1.1\r\nHost: " + authority + "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
  const std::string chunked_out = "POST /up HTTP/1.1\r\nHost: " + authority +
                                  "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5;x=y\r\nhello\r\n0\r\nT: 1\r\n\r\n";
  struct Case {
    std::string name;
    std::string sent;      // by the browser, which then closes its sending side
    std::string expected;  // what the server received on its connection; "-" for no connection
  };
  const std::vector<Case> cases{
      {"a good second head", get("/one") + "GET /two HTTP/1.1\r\n" + host_line() + "Connection: keep-alive\r\n\r\n",
       to_server("GET /one HTTP/1.1") + to_server("GET /two HTTP/1.1")},
      {"both framing headers", get("/one") + "POST /two HTTP/1.1\r\n" + host_line() + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       to_server("GET /one HTTP/1.1")},
      {"two different lengths", get("/one") + "POST /two HTTP/1.1\r\n" + host_line() + "Content-Length: 4\r\nContent-Length: 40\r\n\r\nabcd",
       to_server("GET /one HTTP/1.1")},
      {"a list of lengths that differ", get("/one") + "POST /two HTTP/1.1\r\n" + host_line() + "Content-Length: 4, 5\r\n\r\nabcd",
       to_server("GET /one HTTP/1.1")},
      {"a length that is not decimal", get("/one") + "POST /two HTTP/1.1\r\n" + host_line() + "Content-Length: +4\r\n\r\nabcd",
       to_server("GET /one HTTP/1.1")},
      {"a coding that does not end in chunked", get("/one") + "POST /two HTTP/1.1\r\n" + host_line() + "Transfer-Encoding: chunked, gzip\r\n\r\n",
       to_server("GET /one HTTP/1.1")},
      {"a 100 KB head", get("/one") + "GET /big HTTP/1.1\r\n" + host_line() + "X-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n",
       to_server("GET /one HTTP/1.1")},
      {"202 headers", get("/one") + crowded, to_server("GET /one HTTP/1.1")},
      {"a smuggled head inside a counted body's bytes", posted + "GET /evil HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       posted_out},
      {"a head after a chunked body", chunked + "GET /two HTTP/1.1\r\n" + host_line() + "\r\n", chunked_out + to_server("GET /two HTTP/1.1")},
      {"a smuggled head after a chunked body", chunked + "GET /evil HTTP/1.1\r\n" + host_line() + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunked_out},
      {"a chunk size line with a bare line feed", "POST /up HTTP/1.1\r\n" + host_line() + "Transfer-Encoding: chunked\r\n\r\n5\nhello\r\n0\r\n\r\n",
       "POST /up HTTP/1.1\r\nHost: " + authority + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"},
      {"a first head framed two ways", "POST /one HTTP/1.1\r\n" + host_line() + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "-"},
      {"a blank before a colon", get("/one") + "POST /two HTTP/1.1\r\n" + host_line() + "Content-Length: 5\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n",
       to_server("GET /one HTTP/1.1")},
      {"a folded line", get("/one") + "POST /two HTTP/1.1\r\n" + host_line() + "Content-Length: 5\r\nX-Note: a\r\n Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       to_server("GET /one HTTP/1.1")},
      {"a first head with a blank before a colon", "POST /one HTTP/1.1\r\n" + host_line() + "Transfer-Encoding : chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", "-"},
      {"a first head with a folded line", "POST /one HTTP/1.1\r\n" + host_line() + "Content-Length: 5\r\nX-Note: a\r\n\tTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.requests().size();
    const int fd = connect_to(proxy);
    ASSERT_GE(fd, 0);
    write_all(fd, c.sent);
    ::shutdown(fd, SHUT_WR);
    // Nothing answers: the proxy closes the browser's connection once the browser is done or a
    // head is refused.
    EXPECT_EQ(read_to_close(fd), "");
    ::close(fd);
    if (c.expected == "-") {
      // The connection to the server would have been made before the browser's was closed.
      EXPECT_EQ(server.requests().size(), before) << "the server was reached";
      continue;
    }
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(received.mu);
      return received.bytes.size() == before + 1;
    }));
    std::lock_guard lock(received.mu);
    EXPECT_EQ(received.bytes.back(), c.expected);
  }
}

// A page on a name that rebinds to loopback, or a request naming another server or carrying a
// NUL, reaches nothing: the server never hears of it and the browser is answered nothing.
TEST_F(BrowserProxyRelay, ARequestForAnotherHostOrServerOrWithANulReachesNothing) {
  DevServer server([](int fd, const std::string&, const std::atomic<bool>&) {
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
  });
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  const std::string port = std::to_string(proxy);
  EXPECT_EQ(round_trip(proxy, get("/x")), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret");
  const std::vector<std::string> refused{
      "GET /x HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n",
      "GET /x HTTP/1.1\r\n\r\n",
      "GET http://evil.example:" + port + "/x HTTP/1.1\r\n" + host_line() + "\r\n",
      "GET /x HTTP/1.1\r\n" + host_line() + std::string("X-Note: a\0b\r\n", 14) + "\r\n",
  };
  for (const std::string& request : refused) {
    SCOPED_TRACE(request.substr(0, request.find('\r')));
    EXPECT_EQ(round_trip(proxy, request), "");
  }
  // Each refusal also comes after a good first head on its connection.
  for (const std::string& request : refused) {
    SCOPED_TRACE("after a good head: " + request.substr(0, request.find('\r')));
    EXPECT_EQ(round_trip(proxy, get("/x") + request).substr(0, 15), "HTTP/1.1 200 OK");
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u + refused.size());
  for (const std::string& request : seen) EXPECT_TRUE(request.starts_with("GET /x HTTP/1.1\r\nHost: 127.0.0.1:")) << request;
}

// A later head refused while the first answer is on its way goes no further, and that answer
// still arrives whole before the connection closes.
TEST_F(BrowserProxyRelay, ARefusedLaterHeadLetsTheAnswerBeingSentFinish) {
  constexpr std::uint64_t length = 1u << 20;
  DevServer server([&](int fd, const std::string&, const std::atomic<bool>&) {
    write_all(fd, length_head(length));
    send_pattern(fd, 0, length);
  });
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  const std::vector<std::string> refused{
      "POST /two HTTP/1.1\r\n" + host_line() + "Content-Length: 5\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n",
      "POST /two HTTP/1.1\r\n" + host_line() + "X-Note: a\r\n Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
      "GET /two HTTP/1.1\r\n" + host_line() + "X-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n",
  };
  for (const std::string& second : refused) {
    SCOPED_TRACE(second.substr(0, 60));
    const int fd = connect_to(proxy);
    ASSERT_GE(fd, 0);
    write_all(fd, get("/one") + second);
    std::string rest;
    EXPECT_EQ(read_response_head(fd, rest),
              "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n");
    const PatternRead seen = read_pattern(fd, rest);
    EXPECT_EQ(seen.length, length);
    EXPECT_FALSE(seen.first_mismatch);
    EXPECT_TRUE(seen.closed);
    ::close(fd);
  }
  for (const std::string& request : server.requests()) {
    EXPECT_TRUE(request.starts_with("GET /one HTTP/1.1\r\n")) << request;
    EXPECT_EQ(request.find("/two"), std::string::npos) << request;
  }
}

// A malformed chunked body on a later request goes no further than the bytes before the fault,
// and the first answer, far larger than what the sockets hold, still arrives whole.
TEST_F(BrowserProxyRelay, ABadChunkedBodyOnALaterRequestLetsTheAnswerBeingSentFinish) {
  constexpr std::uint64_t length = 32u << 20;
  DevServer server([&](int fd, const std::string&, const std::atomic<bool>&) {
    write_all(fd, length_head(length));
    send_pattern(fd, 0, length);
    // The later head reached the server: it is read before the close, which would otherwise
    // reset the connection and lose the answer's last bytes on the way.
    ::shutdown(fd, SHUT_WR);
    char drained[4096];
    while (::read(fd, drained, sizeof drained) > 0) {
    }
  });
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  const std::vector<std::string> bad_bodies{"zz\r\nhello\r\n0\r\n\r\n", "5\nhello\r\n0\r\n\r\n", "5\r\nhelloXX0\r\n\r\n"};
  for (const std::string& bad : bad_bodies) {
    SCOPED_TRACE(bad.substr(0, 6));
    const int fd = connect_to(proxy);
    ASSERT_GE(fd, 0);
    write_all(fd, get("/one") + "POST /two HTTP/1.1\r\n" + host_line() + "Transfer-Encoding: chunked\r\n\r\n" + bad);
    std::string rest;
    EXPECT_EQ(read_response_head(fd, rest),
              "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n");
    const PatternRead seen = read_pattern(fd, rest);
    EXPECT_EQ(seen.length, length);
    EXPECT_FALSE(seen.first_mismatch);
    EXPECT_TRUE(seen.closed);
    ::close(fd);
  }
}

// A browser that goes while its server never answers, nor closes, takes the exchange with it:
// every descriptor the exchange held (both sockets, the pipe) is let go.
TEST_F(BrowserProxyRelay, ABrowserThatGoesBeforeAnAnswerReleasesTheExchange) {
  DevServer server([](int, const std::string&, const std::atomic<bool>& stopping) {
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  const std::size_t baseline = open_descriptors();
  const std::vector<std::string> requests{
      get("/never"), "POST /upload HTTP/1.1\r\n" + host_line() + "Content-Length: 100000\r\n\r\npart"};
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, request.find('\r')));
    const std::size_t before = server.requests().size();
    const int fd = connect_to(proxy);
    ASSERT_GE(fd, 0);
    write_all(fd, request);
    ASSERT_TRUE(wait_until([&] { return server.requests().size() == before + 1; }));
    ::close(fd);
  }
  // What stays open is the server's own end of each connection.
  std::size_t now = 0;
  EXPECT_TRUE(wait_until([&] { return (now = open_descriptors()) <= baseline + requests.size(); }))
      << now << " open, " << baseline << " before";
}

namespace proxy_relay_fixture {

// A connected IPv4 TCP socket of this process: its ports and its congestion control.
struct OwnSocket {
  std::uint16_t local = 0;
  std::uint16_t peer = 0;
  std::string congestion;
};

std::uint16_t port_of(const sockaddr_in& at) { return ntohs(at.sin_port); }

std::vector<OwnSocket> own_connected_sockets() {
  std::vector<OwnSocket> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    if (local.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    char name[32] = {};
    socklen_t name_len = sizeof name - 1;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &name_len) != 0) continue;
    out.push_back({port_of(local), port_of(peer), std::string(name, ::strnlen(name, name_len))});
  }
  return out;
}

}  // namespace proxy_relay_fixture

// Both sockets the proxy holds for an exchange run unpaced, from before the request reaches the
// server: both ends are on this machine, and a paced system default held loopback bodies to half
// the speed.
TEST_F(BrowserProxyRelay, TheProxysOwnSocketsOfAnExchangeAreUnpaced) {
  std::atomic<bool> answer{false};
  DevServer server([&](int fd, const std::string&, const std::atomic<bool>& stopping) {
    while (!answer && !stopping) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    write_all(fd, "HTTP/1.1 204 No Content\r\n\r\n");
  });
  auto proxy = proxy_port_of("http://127.0.0.1:" + std::to_string(server.port()));
  const int fd = connect_to(proxy);
  ASSERT_GE(fd, 0);
  write_all(fd, get("/held"));
  ASSERT_TRUE(wait_until([&] { return server.requests().size() == 1; }));
  sockaddr_in browser{};
  socklen_t browser_len = sizeof browser;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&browser), &browser_len), 0);

  std::optional<std::string> browser_side, server_side;
  for (const OwnSocket& s : own_connected_sockets()) {
    if (s.local == proxy && s.peer == port_of(browser)) browser_side = s.congestion;
    // The development server's own end has its port as the local one, not the peer.
    if (s.peer == server.port()) server_side = s.congestion;
  }
  answer = true;
  EXPECT_EQ(browser_side, "reno");
  EXPECT_EQ(server_side, "reno");
  EXPECT_EQ(read_to_close(fd), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  ::close(fd);
}
