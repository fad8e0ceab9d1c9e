// The fake cloud service started as a child process of a test, on a port of its own, with its
// control endpoints (tokens, faults, the last request). Test-thread only; stopped with the object.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/http.h"
#include "json/source.h"
#include "json/value.h"
#include "process/spawn.h"

namespace calvorine_test {

class FakeCloudProcess {
 public:
  // `args` go to the program; with "--tls-cert" and "--tls-key" it also serves a TLS door.
  explicit FakeCloudProcess(std::vector<std::string> args = {}) {
    calvorine_core::process::Command cmd;
    cmd.argv = {CALVORINE_FAKE_CLOUD};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    const bool tls = std::find(args.begin(), args.end(), "--tls-cert") != args.end();
    cmd.stderr_mode = calvorine_core::process::Stderr::null;
    auto child = calvorine_core::process::Child::start(cmd);
    if (!child) {
      ADD_FAILURE() << "the fake cloud did not start";
      return;
    }
    child_.emplace(std::move(*child));
    std::string out;
    const auto lines_wanted = static_cast<std::ptrdiff_t>(tls ? 2 : 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::count(out.begin(), out.end(), '\n') < lines_wanted && std::chrono::steady_clock::now() < deadline) {
      pollfd p{child_->stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(child_->stdout_fd(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    url_ = address_after(out, "listening on http://");
    if (url_.empty()) ADD_FAILURE() << "the fake cloud printed no address: " << out;
    if (!tls) return;
    tls_url_ = address_after(out, "listening for TLS on https://");
    if (tls_url_.empty()) ADD_FAILURE() << "the fake cloud printed no TLS address: " << out;
  }

  const std::string& url() const { return url_; }
  // The same service behind TLS ("https://127.0.0.1:PORT"); empty unless it was asked for.
  const std::string& tls_url() const { return tls_url_; }

  calvorine_core::json::Value control(const std::string& what, const std::string& body) const {
    calvorine_lib::net::HttpRequest req;
    req.url = url_ + "/__control/" + what;
    req.headers = {"Content-Type: application/json"};
    if (what != "last" && what != "hits") req.post_body = body;
    auto answer = calvorine_lib::net::exchange(req);
    if (answer.status / 100 != 2) ADD_FAILURE() << "control " << what << " answered " << answer.status;
    if (answer.body.empty()) return calvorine_core::json::Value();
    auto value = calvorine_core::json::parse(answer.body);
    return value ? *value : calvorine_core::json::Value();
  }

  // A token for the account of `email`, living `ttl_ms`.
  std::string token(const std::string& email, long long ttl_ms = 3'600'000) const {
    auto v = control("token", R"({"email":")" + email + R"(","ttlMs":)" + std::to_string(ttl_ms) + "}");
    const calvorine_core::json::Value* t = v.find("token");
    return t != nullptr && t->is_string() ? t->as_string() : std::string();
  }
  void fault(const std::string& body) const { control("fault", body); }
  calvorine_core::json::Value last() const { return control("last", ""); }
  // How many requests `path` has had.
  long long hits(const std::string& path) const {
    auto v = control("hits", "");
    const calvorine_core::json::Value* n = v.find(path);
    if (n == nullptr) return 0;
    if (n->kind() == calvorine_core::json::Kind::U64) return static_cast<long long>(n->as_u64());
    return n->kind() == calvorine_core::json::Kind::I64 ? n->as_i64() : 0;
  }

 private:
  // The address that `marker` (ending in its scheme) leads in `out`, to the end of its line.
  static std::string address_after(const std::string& out, std::string_view marker) {
    const auto at = out.find(marker);
    if (at == std::string::npos) return {};
    const auto from = at + marker.size() - marker.substr(marker.rfind(' ') + 1).size();
    const auto end = out.find('\n', from);
    return end == std::string::npos ? std::string() : out.substr(from, end - from);
  }

  std::optional<calvorine_core::process::Child> child_;
  std::string url_;
  std::string tls_url_;
};

}  // namespace calvorine_test
