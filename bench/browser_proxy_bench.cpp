// The in-app frame's proxy relaying one 100 MB body from a development server on loopback, against
// the same body read straight from that server; bytes per second each, so the ratio is one run's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "bench_support.h"
#include "browser_proxy/proxy.h"

namespace {

namespace bp = calvorine_lib::browser_proxy;

constexpr std::size_t kBodySize = 100u * 1000 * 1000;

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A development server on 127.0.0.1: every connection's GET gets the whole body in 1 MiB writes,
// then the connection is closed. One connection at a time is all the benchmarks make.
class BigBodyServer {
 public:
  BigBodyServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0)
      calvorine_bench::die("dev server: no loopback listener");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { serve(); });
  }
  ~BigBodyServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    const std::string chunk(std::size_t(1) << 20, 'q');
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
    while (true) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      // The request head first, so the answer never races a request still arriving.
      std::string request;
      char piece[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(fd, piece, sizeof piece);
        if (n <= 0) break;
        request.append(piece, static_cast<std::size_t>(n));
      }
      send_all(fd, head);
      for (std::size_t sent = 0; sent < kBodySize; sent += chunk.size())
        send_all(fd, std::string_view(chunk).substr(0, std::min(chunk.size(), kBodySize - sent)));
      ::close(fd);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};

BigBodyServer& dev_server() {
  static BigBodyServer server;
  return server;
}

std::uint16_t proxy_port() {
  static const std::uint16_t port = [] {
    std::string origin = "http://127.0.0.1:" + std::to_string(dev_server().port());
    auto target = bp::Target::of(origin);
    if (!target) calvorine_bench::die("proxy: not a loopback origin: " + origin);
    auto made = bp::proxy_for(*target);
    if (!made) calvorine_bench::die("proxy: " + made.error());
    return *made;
  }();
  return port;
}

// One GET of the body from `port`, read to the close and counted, not kept: the bytes received, or
// 0 when no connection was made.
std::size_t fetch(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{20, 0};  // a hung relay ends the iteration instead of the run hanging
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return 0;
  }
  send_all(fd, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::size_t got = 0;
  static thread_local char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got;
}

void run(benchmark::State& state, std::uint16_t port) {
  for (auto _ : state) {
    std::size_t got = fetch(port);
    // Fewer bytes than head and body would be a faster-looking failure, not a figure.
    if (got <= kBodySize) {
      state.SkipWithError(("the body came short: " + std::to_string(got) + " bytes").c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

void BM_BodyStraightFromServer(benchmark::State& state) { run(state, dev_server().port()); }
void BM_BodyThroughProxy(benchmark::State& state) { run(state, proxy_port()); }

// The bytes move on the server's and the proxy's threads, so the clock is the wall's.
BENCHMARK(BM_BodyStraightFromServer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BodyThroughProxy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
