// The loopback server's gatekeeping: the per-run secret, the one-time launch codes, and the
// checks every request passes (host, origin, token, content type). Pure functions and a small
// thread-safe code book; any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace calvorine_lib::shell {

// `bytes` random bytes from the kernel as lower-case hex (getrandom).
std::string random_hex(std::size_t bytes);

// Constant-time comparison of two secrets.
bool secret_equal(std::string_view a, std::string_view b);

// Host must be exactly "127.0.0.1:PORT" or "localhost:PORT".
bool host_allowed(std::string_view host, std::uint16_t port);
// No Origin header at all, or exactly "http://127.0.0.1:PORT" / "http://localhost:PORT".
bool origin_allowed(const std::optional<std::string>& origin, std::uint16_t port);
// "application/json", any case, optionally followed by parameters ("; charset=utf-8").
bool is_json_content_type(std::string_view content_type);
// A path to send the browser to after the launch: one that starts with a single "/".
bool safe_redirect_path(std::string_view path);

inline constexpr std::string_view kTokenHeader = "X-Calvorine-Token";

// The per-run token (128 bits or more) and the one-time launch codes that trade for it.
class Secrets {
 public:
  Secrets();
  const std::string& token() const { return token_; }
  // A fresh code that works once.
  std::string new_launch_code();
  // True, and the code spent, when it was issued and not used yet.
  bool redeem(std::string_view code);
  bool token_matches(std::string_view candidate) const { return secret_equal(candidate, token_); }

 private:
  std::string token_;
  std::mutex mu_;
  std::set<std::string, std::less<>> codes_;
};

}  // namespace calvorine_lib::shell
