// A control plane for tests on 127.0.0.1: it answers each request with the next scripted answer
// (the last one given again once the script runs out) and keeps every request as it arrived, its raw
// target, headers and body untouched, so tests see exactly what went over the wire. A required
// bearer token answers 401 to any other without using the script; a stall holds every answer back.
// The test thread scripts and reads; the server's own thread answers; `mutex_` guards the script,
// the list, the token and the stall.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace calvorine_test {

class FakeControlPlane {
 public:
  struct Seen {
    std::string method;
    std::string target;  // as sent, percent-encoding kept
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const {
      for (const auto& [n, v] : headers) {
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
          return v;
        }
      }
      return {};
    }
  };

  FakeControlPlane() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeControlPlane() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  FakeControlPlane(const FakeControlPlane&) = delete;
  FakeControlPlane& operator=(const FakeControlPlane&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    script_.emplace_back(status, std::move(body));
  }
  // Requests whose Authorization is not "Bearer {token}" get 401 with a reason.
  void require_bearer(std::string token) {
    std::lock_guard lock(mutex_);
    bearer_ = std::move(token);
  }
  // Every answer waits this long first (zero: none).
  void stall(std::chrono::milliseconds wait) {
    std::lock_guard lock(mutex_);
    stall_ = wait;
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      std::string in;
      char buf[4096];
      while (in.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      Seen s;
      const auto line_end = in.find("\r\n");
      const std::string line = in.substr(0, line_end);
      const auto sp1 = line.find(' ');
      const auto sp2 = line.find(' ', sp1 + 1);
      s.method = line.substr(0, sp1);
      s.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t at = line_end + 2;
      while (at < in.size()) {
        const auto end = in.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        const std::string h = in.substr(at, end - at);
        const auto colon = h.find(':');
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        s.headers.emplace_back(h.substr(0, colon), value);
        at = end + 2;
      }
      const auto head_end = in.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        s.body = in.substr(head_end + 4);
        const std::string length = s.header("Content-Length");
        const std::size_t want = length.empty() ? 0 : std::stoul(length);
        while (s.body.size() < want) {
          const ssize_t n = ::read(conn, buf, sizeof buf);
          if (n <= 0) break;
          s.body.append(buf, static_cast<std::size_t>(n));
        }
      }
      std::pair<int, std::string> reply;
      std::chrono::milliseconds wait{0};
      {
        std::lock_guard lock(mutex_);
        const bool refused = !bearer_.empty() && s.header("Authorization") != "Bearer " + bearer_;
        seen_.push_back(std::move(s));
        if (refused) {
          reply = {401, R"({"reason":"The access token has expired."})"};
        } else {
          if (!script_.empty()) {
            last_ = std::move(script_.front());
            script_.pop_front();
          }
          reply = last_;
        }
        wait = stall_;
      }
      const auto until = std::chrono::steady_clock::now() + wait;
      while (!stopping_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const std::string out = "HTTP/1.1 " + std::to_string(reply.first) + " Scripted\r\nContent-Length: " +
                              std::to_string(reply.second.size()) + "\r\nConnection: close\r\n\r\n" + reply.second;
      std::size_t sent = 0;
      while (sent < out.size()) {
        const ssize_t n = ::write(conn, out.data() + sent, out.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(conn);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // guards script_, last_, seen_, bearer_ and stall_
  std::deque<std::pair<int, std::string>> script_;
  std::pair<int, std::string> last_{500, ""};
  std::vector<Seen> seen_;
  std::string bearer_;
  std::chrono::milliseconds stall_{0};
  std::thread thread_;
};

}  // namespace calvorine_test
