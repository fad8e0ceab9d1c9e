/*
 * Draws random hex, checks request values by comparison, and keeps a book of launch codes. The
 * checks hold no state and can run in any order. Only the code book changes after construction,
 * and mu_ covers each use of it; the token is drawn once by the constructor and then only read, so
 * it takes no lock.
 */
#include "shell/security.h"

#include <sys/random.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace calvorine_lib::shell {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so each pass continues where the last one
  // stopped.
  while (got < bytes) {
    const ssize_t n = ::getrandom(buf.data() + got, bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < bytes) {
    // Without randomness there is no secret to guard the server with.
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : buf) {
    // High half first: 0x4f becomes "4f".
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

bool secret_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered with no early exit, so the time taken does not tell where the first
    // mismatch lies.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool host_allowed(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool origin_allowed(const std::optional<std::string>& origin, std::uint16_t port) {
  if (!origin) return true;
  const std::string suffix = ":" + std::to_string(port);
  return *origin == "http://127.0.0.1" + suffix || *origin == "http://localhost" + suffix;
}

bool is_json_content_type(std::string_view ct) {
  const auto semi = ct.find(';');
  std::string_view media = ct.substr(0, semi);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  static constexpr std::string_view kJson = "application/json";
  if (media.size() != kJson.size()) return false;
  for (std::size_t i = 0; i < media.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(media[i])) != kJson[i]) return false;
  }
  return true;
}

bool safe_redirect_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Browsers read "//name" and "/\name" as another host, not as a path on this one.
  if (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) return false;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return false;
  }
  return true;
}

Secrets::Secrets() : token_(random_hex(32)) {}

std::string Secrets::new_launch_code() {
  std::string code = random_hex(16);
  std::lock_guard lock(mu_);
  codes_.insert(code);
  return code;
}

bool Secrets::redeem(std::string_view code) {
  std::lock_guard lock(mu_);
  auto it = codes_.find(code);
  if (it == codes_.end()) return false;
  // Found and erased under one lock, so two threads cannot both redeem the same code.
  codes_.erase(it);
  return true;
}

}  // namespace calvorine_lib::shell
