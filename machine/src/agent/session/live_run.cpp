#include "agent/session/live_run.h"

#include <chrono>

namespace calvorine_machine::agent::session {

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::atomic<std::uint64_t>& next_generation() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

void append_output(std::string& buffer, std::string_view chunk) {
  buffer.append(chunk);
  if (buffer.size() <= kOutputCap) return;
  const std::size_t cut = buffer.size() - kOutputCap;
  const std::size_t window = std::min(kLineSearch, buffer.size() - cut);
  const auto nl = std::string_view(buffer).substr(cut, window).find('\n');
  buffer.erase(0, nl == std::string_view::npos ? cut : cut + nl + 1);
}

std::size_t complete_utf8_prefix(std::string_view pending) {
  const std::size_t n = pending.size();
  // Walk back over at most three continuation bytes to the last lead byte.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(pending[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    std::size_t need = 0;
    if (b >= 0xC2 && b <= 0xDF) need = 2;
    else if (b >= 0xE0 && b <= 0xEF) need = 3;
    else if (b >= 0xF0 && b <= 0xF4) need = 4;
    if (need > back) return n - back;
    return n;
  }
  return n;
}

}  // namespace calvorine_machine::agent::session
