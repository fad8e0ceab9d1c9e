#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback_server.h"

namespace calvorine_machine::net {
namespace {

using namespace std::chrono_literals;

int connect_to(std::uint16_t port, int recv_timeout_s = 10) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{recv_timeout_s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Everything the server sends until it closes (or the receive time-out passes).
std::string read_all(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Whether the server closed the connection (as opposed to the receive time-out passing).
bool closed_by_server(int fd) {
  char c = 0;
  const ssize_t n = ::recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string get(std::uint16_t port, std::string_view path) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  send_all(fd, "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string answer = read_all(fd);
  ::close(fd);
  return answer;
}

class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override { raise_descriptor_limit(); }

  void start(ServerLimits limits = {}, LoopbackServer::Gate gate = nullptr) {
    auto port = server.start("127.0.0.1", 0, false, limits, std::move(gate), [this](HttpRequest& r) {
      ++handled;
      if (r.path == "/throw") throw std::runtime_error("boom");
      if (r.path == "/alloc") throw std::bad_alloc();
      return HttpResponse::text(200, "body " + std::to_string(r.body.size()));
    });
    ASSERT_TRUE(port.has_value()) << port.error();
    this->port = *port;
  }

  LoopbackServer server;
  std::uint16_t port = 0;
  std::atomic<int> handled{0};
};

TEST_F(LoopbackServerTest, HeaderFloodIsRefusedAndTheServerGoesOn) {
  start();
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  std::string flood = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 100000; ++i) flood += "X-" + std::to_string(i) + ": y\r\n";
  flood += "\r\n";
  // The server stops reading once the headers outgrow their room, so part of this may not be sent.
  (void)::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
  const std::string answer = read_all(fd);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer.substr(0, 80);
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(get(port, "/").ends_with("body 0"));
}

TEST_F(LoopbackServerTest, EncodedAndOversizedBodiesAreRefusedUnread) {
  ServerLimits limits;
  limits.max_body = 1000;
  start(limits);
  struct Case {
    const char* name;
    std::string head;
    const char* status_line;
  };
  const std::vector<Case> cases = {
      {"gzip", "POST / HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n\r\n", "HTTP/1.1 415 "},
      {"br", "POST / HTTP/1.1\r\nHost: x\r\nContent-Encoding: br\r\nContent-Length: 20\r\n\r\n", "HTTP/1.1 415 "},
      {"declared too large", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n", "HTTP/1.1 413 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, c.head));
    const std::string answer = read_all(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with(c.status_line)) << answer;
  }
  // A chunked body that outgrows the limit loses its connection instead of being read on.
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "400\r\n" + std::string(1024, 'a') + "\r\n";
  (void)::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(closed_by_server(fd));
  ::close(fd);
  EXPECT_EQ(handled, 0);
  // "identity" is no encoding at all, and a body at the limit is taken.
  const int ok = connect_to(port);
  ASSERT_TRUE(send_all(ok, "POST / HTTP/1.1\r\nHost: x\r\nContent-Encoding: identity\r\nConnection: close\r\n"
                           "Content-Length: 1000\r\n\r\n" + std::string(1000, 'b')));
  EXPECT_TRUE(read_all(ok).ends_with("body 1000"));
  ::close(ok);
}

TEST_F(LoopbackServerTest, IdleAndHalfSentConnectionsDoNotStarveARealRequest) {
  start();
  std::vector<int> held;
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "GET / HTTP/1.1\r\nHost: x\r\nX-Partial: "));
    held.push_back(fd);
  }
  for (int i = 0; i < 1000; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(get(port, "/").ends_with("body 0"));
  for (int fd : held) ::close(fd);
}

TEST_F(LoopbackServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  ServerLimits limits;
  limits.max_connections = 4;
  start(limits);
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // Let the server take all four before the fifth knocks.
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       server.open_connections() < 4 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.open_connections(), 4u);
  const int fifth = connect_to(port);
  ASSERT_GE(fifth, 0);
  EXPECT_TRUE(closed_by_server(fifth));
  ::close(fifth);
  for (int fd : held) ::close(fd);
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       server.open_connections() > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(get(port, "/").ends_with("body 0"));
}

TEST_F(LoopbackServerTest, SilentConnectionsAreClosedAfterTheIdleTime) {
  ServerLimits limits;
  limits.idle_seconds = 1;
  start(limits);
  const int half = connect_to(port, 8);
  ASSERT_TRUE(send_all(half, "GET / HTTP/1.1\r\nHost: x\r\n"));
  const int idle = connect_to(port, 8);
  // Closed by the server well before the 8 s receive time-out.
  EXPECT_TRUE(closed_by_server(half));
  EXPECT_TRUE(closed_by_server(idle));
  ::close(half);
  ::close(idle);
}

using Clock = std::chrono::steady_clock;

// Whether the server has closed `fd`, waiting at most `wait` for it.
bool closed_within(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c = 0;
  const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(LoopbackServerTest, TrickledHeadsAreClosedAtTheDeadlineAndLeaveRoomForARealRequest) {
  ServerLimits limits;
  limits.head_deadline = 1000ms;
  limits.max_connections = 8;
  start(limits);
  // Sixteen clients each send a header line every 200 ms, far inside the idle time: eight fill the
  // cap, the others are closed at accept.
  struct Trickle {
    int fd = -1;
    Clock::time_point opened;
    std::optional<Clock::duration> lived;
  };
  std::vector<Trickle> clients(16);
  for (Trickle& c : clients) {
    c.fd = connect_to(port);
    ASSERT_GE(c.fd, 0);
    c.opened = Clock::now();
    (void)send_all(c.fd, "GET / HTTP/1.1\r\nHost: x\r\n");
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int line = 0; !stop; ++line) {
      const auto next = Clock::now() + 200ms;
      for (Trickle& c : clients) {
        if (c.lived) continue;
        const bool sent = send_all(c.fd, "X-" + std::to_string(line) + ": y\r\n");
        if (!sent || closed_within(c.fd, 0ms)) c.lived = Clock::now() - c.opened;
      }
      while (!stop && Clock::now() < next) {
        for (Trickle& c : clients) {
          if (!c.lived && closed_within(c.fd, 0ms)) c.lived = Clock::now() - c.opened;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
  });
  for (int i = 0; i < 200 && server.open_connections() < 8; ++i) std::this_thread::sleep_for(5ms);

  // A real request gets its turn once the trickling ones meet their deadline.
  const auto asked = Clock::now();
  std::optional<Clock::duration> served_after;
  while (!served_after && Clock::now() - asked < 6s) {
    if (get(port, "/").ends_with("body 0")) served_after = Clock::now() - asked;
    else std::this_thread::sleep_for(50ms);
  }
  stop = true;
  trickle.join();
  // The real request can be answered in the moment between the server closing the trickling ones
  // and the trickle thread seeing it: look at those once more, here.
  for (Trickle& c : clients) {
    if (!c.lived && closed_within(c.fd, 2s)) c.lived = Clock::now() - c.opened;
  }
  ASSERT_TRUE(served_after.has_value()) << "the trickling clients held every connection";
  EXPECT_LT(*served_after, 3s);
  int held_to_the_deadline = 0;
  for (const Trickle& c : clients) {
    ASSERT_TRUE(c.lived.has_value()) << "a trickling client is still connected";
    EXPECT_LT(*c.lived, 3s);
    if (*c.lived >= 900ms) ++held_to_the_deadline;
    ::close(c.fd);
  }
  // Those the server took were given their whole deadline, not cut short.
  EXPECT_EQ(held_to_the_deadline, 8);
  EXPECT_EQ(handled, 1);
}

// One request on a connection kept open; the answer's bytes (Content-Length tells where it ends).
std::string ask_on(int fd, std::string_view head) {
  if (!send_all(fd, head)) return {};
  std::string got;
  char buf[4096];
  while (got.find("body 0") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST_F(LoopbackServerTest, WavesOfHalfSentStrangersLeaveRoomForCallersThatShowTheirToken) {
  ServerLimits limits;
  limits.max_connections = 48;
  limits.max_anonymous_connections = 8;
  // Nothing of the waves meets its head deadline while the test runs: only the share removes them.
  limits.head_deadline = 30s;
  limits.idle_seconds = 30;
  start(limits, [](HttpRequest& r) -> std::optional<HttpResponse> {
    r.known_caller = r.header("X-Token") == "good";
    return std::nullopt;
  });
  constexpr std::string_view kKnown = "GET / HTTP/1.1\r\nHost: x\r\nX-Token: good\r\n\r\n";
  // A caller that showed its token keeps its connection open between calls.
  const int kept = connect_to(port, 20);
  ASSERT_GE(kept, 0);
  ASSERT_TRUE(ask_on(kept, kKnown).ends_with("body 0"));

  constexpr int kWaves = 3;
  constexpr int kPerWave = 60;  // each wave alone is more than the whole cap
  std::vector<int> strangers;
  for (int wave = 0; wave < kWaves; ++wave) {
    SCOPED_TRACE("wave " + std::to_string(wave));
    for (int i = 0; i < kPerWave; ++i) {
      const int fd = connect_to(port, 5);
      ASSERT_GE(fd, 0);
      // No token, and the head never ends.
      (void)send_all(fd, "POST /mcp HTTP/1.1\r\nHost: x\r\nX-Partial: ");
      strangers.push_back(fd);
    }
    // A new caller with its token is answered, however many strangers knock, and long before
    // their deadline: it waits at most for the strangers already cut to be gone.
    const auto asked = Clock::now();
    const int caller = connect_to(port, 20);
    ASSERT_GE(caller, 0);
    const std::string fresh = ask_on(caller, kKnown);
    ::close(caller);
    EXPECT_TRUE(fresh.ends_with("body 0")) << fresh;
    EXPECT_LT(Clock::now() - asked, limits.head_deadline / 2);
    // The kept connection was not taken for a stranger's.
    EXPECT_TRUE(ask_on(kept, kKnown).ends_with("body 0"));
    // Of all the strangers so far only the share is still open: the newest ones.
    std::vector<int> open_ones;
    for (const auto until = Clock::now() + 30s;; std::this_thread::sleep_for(20ms)) {
      open_ones.clear();
      for (int fd : strangers) {
        if (!closed_within(fd, 0ms)) open_ones.push_back(fd);
      }
      if (open_ones.size() <= limits.max_anonymous_connections || Clock::now() > until) break;
    }
    EXPECT_LE(open_ones.size(), limits.max_anonymous_connections);
    EXPECT_FALSE(open_ones.empty());
    for (int fd : open_ones) EXPECT_GE(std::ranges::find(strangers, fd) - strangers.begin(), wave * kPerWave);
  }
  EXPECT_EQ(handled, kWaves * 2 + 1);
  for (int fd : strangers) ::close(fd);
  ::close(kept);
}

TEST_F(LoopbackServerTest, ABodyBelowTheLeastPaceIsClosedAndOneAboveItIsAnswered) {
  ServerLimits limits;
  limits.head_deadline = 500ms;
  limits.min_body_bytes_per_second = 2000;
  start(limits);
  struct Case {
    const char* name;
    std::size_t chunk;  // bytes sent every 100 ms
    bool answered;
  };
  const Case cases[] = {{"200 bytes a second", 20, false}, {"4000 bytes a second", 400, true}};
  constexpr std::size_t kBody = 6000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int handled_before = handled;
    const int fd = connect_to(port, 5);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(kBody) + "\r\n\r\n"));
    const auto began = Clock::now();
    bool cut = false;
    for (std::size_t sent = 0; sent < kBody && Clock::now() - began < 5s;) {
      const std::size_t n = std::min(c.chunk, kBody - sent);
      if (!send_all(fd, std::string(n, 'b'))) {
        cut = true;
        break;
      }
      sent += n;
      if (sent < kBody && closed_within(fd, 100ms)) {
        cut = true;
        break;
      }
    }
    const std::string answer = read_all(fd);
    ::close(fd);
    if (c.answered) {
      EXPECT_FALSE(cut);
      EXPECT_TRUE(answer.ends_with("body 6000")) << answer;
      EXPECT_EQ(handled, handled_before + 1);
    } else {
      EXPECT_TRUE(cut) << "a body at a crawl was read for " << (Clock::now() - began) / 1ms << " ms";
      EXPECT_LT(Clock::now() - began, 3s);
      EXPECT_EQ(answer, "");
      EXPECT_EQ(handled, handled_before);
    }
  }
}

TEST_F(LoopbackServerTest, AThrowingHandlerAnswers500AndTheServerGoesOn) {
  start();
  EXPECT_TRUE(get(port, "/throw").starts_with("HTTP/1.1 500 "));
  EXPECT_TRUE(get(port, "/alloc").starts_with("HTTP/1.1 500 "));
  EXPECT_TRUE(get(port, "/").ends_with("body 0"));
}

TEST(LoopbackServer, StreamsUntilThePeerLeavesAndStopsPromptlyWhateverIsConnected) {
  raise_descriptor_limit();
  LoopbackServer server;
  std::atomic<int> closed{0};
  std::atomic<bool> stop_stream{false};
  auto port = server.start("127.0.0.1", 0, false, {}, nullptr, [&](HttpRequest& r) {
    if (r.path != "/events") return HttpResponse::text(200, "plain");
    HttpResponse res;
    res.content_type = "text/event-stream";
    res.stream = [&, n = 0](std::string& out) mutable {
      if (stop_stream) return StreamStep::End;
      std::this_thread::sleep_for(20ms);
      out = "data: " + std::to_string(n++) + "\n\n";
      return StreamStep::More;
    };
    res.on_close = [&] { ++closed; };
    return res;
  });
  ASSERT_TRUE(port.has_value()) << port.error();

  // One stream read and left: its close is noticed.
  {
    const int fd = connect_to(*port);
    ASSERT_TRUE(send_all(fd, "GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string seen;
    char buf[512];
    while (seen.find("data: 2") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      seen.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  for (int i = 0; i < 500 && closed == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed, 1);

  // Stop with a stream, an idle keep-alive connection and a half-sent request open.
  const int stream = connect_to(*port);
  ASSERT_TRUE(send_all(stream, "GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
  const int idle = connect_to(*port);
  ASSERT_TRUE(send_all(idle, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  char buf[256];
  ASSERT_GT(::recv(idle, buf, sizeof buf, 0), 0);
  const int half = connect_to(*port);
  ASSERT_TRUE(send_all(half, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc"));
  std::this_thread::sleep_for(100ms);
  auto stopped = std::async(std::launch::async, [&] { server.stop(); });
  // A hang here would be the idle time-out or the request's read time-out, both far longer.
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(closed_by_server(idle));
  EXPECT_TRUE(closed_by_server(half));
  EXPECT_EQ(closed, 2);
  for (int fd : {stream, idle, half}) ::close(fd);
}

TEST(LoopbackServer, ASmallSendBufferKeepsWhatAReaderHasNotTakenWithTheProducer) {
  raise_descriptor_limit();
  LoopbackServer server;
  std::atomic<std::size_t> produced{0};
  std::atomic<bool> stop_stream{false};
  ServerLimits limits;
  limits.send_buffer_bytes = 64 * 1024;
  auto port = server.start("127.0.0.1", 0, false, limits, nullptr, [&](HttpRequest&) {
    HttpResponse res;
    res.content_type = "text/event-stream";
    res.stream = [&](std::string& out) {
      if (stop_stream) return StreamStep::End;
      out.assign(64 * 1024, 'x');
      produced += out.size();
      return StreamStep::More;
    };
    return res;
  });
  ASSERT_TRUE(port.has_value()) << port.error();
  // A reader with a fixed receive buffer that takes nothing: what the producer was asked for is
  // what went into the two buffers between them, and the server's own.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int receive = 128 * 1024;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(*port);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(send_all(fd, "GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Until the producer is no longer asked for more (or long past when it should have stopped).
  std::size_t last = 0;
  for (int still = 0, i = 0; still < 10 && i < 200; ++i) {
    std::this_thread::sleep_for(30ms);
    const std::size_t now = produced;
    still = now == last && now > 0 ? still + 1 : 0;
    last = now;
  }
  // The reader's buffer (the kernel doubles what is asked), the server's, its pending take; with
  // the system's own send buffer this comes to megabytes.
  EXPECT_GT(last, 0u);
  EXPECT_LT(last, 1024u * 1024u) << "bytes taken from the producer while nothing was read";
  stop_stream = true;
  ::close(fd);
  server.stop();
}

TEST(LoopbackServer, BindsOnlyLoopbackAddressesAndFallsBackWhenThePortIsTaken) {
  auto first = BoundSocket::bind("127.0.0.1", 0);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(BoundSocket::bind("0.0.0.0", 0).has_value());
  EXPECT_FALSE(BoundSocket::bind("192.168.1.1", 0).has_value());
  EXPECT_FALSE(BoundSocket::bind("127.0.0.1", first->port()).has_value());

  LoopbackServer server;
  auto port = server.start("127.0.0.1", first->port(), true, {}, nullptr,
                           [](HttpRequest&) { return HttpResponse::text(200, "x"); });
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_NE(*port, first->port());
  LoopbackServer strict;
  EXPECT_FALSE(strict.start("127.0.0.1", first->port(), false, {}, nullptr,
                            [](HttpRequest&) { return HttpResponse::text(200, "x"); }).has_value());
}

}  // namespace
}  // namespace calvorine_machine::net
