/*
 * Helpers for live terminal output: a clock, a shared counter, two ways of keeping only the newest
 * kOutputCap bytes, and UTF-8 checks on raw chunks. Both trimming routines prefer to cut just
 * after a line feed.
 */
#include "agent/session/live_run.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace calvorine_machine::agent::session {

// Wall-clock time, so it can jump when the system clock is set; a time before the epoch reads as
// 0.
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
  // With a cap of 10 and 13 bytes held, cut is 3; a line feed at index 5 drops the first 6 bytes.
  // With none in the window, exactly 3 go, perhaps mid-line.
  buffer.erase(0, nl == std::string_view::npos ? cut : cut + nl + 1);
}

void OutputTail::append(std::string_view chunk) {
  data_.append(chunk);
  const std::size_t size = data_.size() - start_;
  if (size > kOutputCap) {
    const std::size_t cut = start_ + (size - kOutputCap);
    const std::size_t window = std::min(kLineSearch, data_.size() - cut);
    const auto nl = std::string_view(data_).substr(cut, window).find('\n');
    start_ = nl == std::string_view::npos ? cut : cut + nl + 1;
  }
  // Trimming only moves start_; the dead prefix is erased once it exceeds the cap, which spares a
  // memory move on every append and leaves data_ at no more than twice the cap.
  if (start_ > kOutputCap) {
    data_.erase(0, start_);
    start_ = 0;
  }
}

bool valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: the common case of terminal output.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    // Bounds for the second byte, narrowed below to refuse overlong forms (E0, F0), surrogates
    // (ED) and values past U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else return false;
    if (i + len > n) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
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
    // For 61 E2 82, the lead E2 is found at back 2 but needs 3, so the answer is 1. An invalid
    // byte leaves need at 0 and is not held back.
    if (need > back) return n - back;
    return n;
  }
  return n;
}

}  // namespace calvorine_machine::agent::session
