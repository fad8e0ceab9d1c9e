/*
 * Turns a command's raw output into the short text a check record keeps: mask, cut to the last
 * bytes, repair the UTF-8, drop the partial first line, trim, then note a kill.
 */
#include "domain/check_output.h"

#include "util/text.h"

namespace calvorine_core::domain {

namespace {

constexpr std::string_view kTruncated = "\u2026 (earlier output truncated)\n";

std::string masked_copy(std::string_view output, std::span<const std::string> masked) {
  std::string text(output);
  for (const std::string& secret : masked) {
    if (secret.empty()) continue;
    // Resuming three characters on skips the inserted "***"; otherwise a masked string such as "*"
    // would match its own replacement without end.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    // The loop ends only if next_code_point moves i forward on a bad sequence too.
    if (util::next_code_point(bytes, i) < 0) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    out.append(bytes.substr(start, i - start));
  }
  return out;
}

void trim_end(std::string& s) {
  while (!s.empty() && std::string_view(" \t\r\n\v\f").find(s.back()) != std::string_view::npos) s.pop_back();
}

}  // namespace

std::string check_output_tail(std::string_view output, std::optional<std::uint64_t> killed_after_secs,
                              std::span<const std::string> masked) {
  const std::string all = masked_copy(output, masked);
  std::string tail;
  if (all.size() <= kCheckTailBytes) {
    tail = lossy_utf8(all);
  } else {
    tail = lossy_utf8(std::string_view(all).substr(all.size() - kCheckTailBytes));
    // The window may open mid-line: 10,000 masked bytes are cut at offset 1,808. The notice is
    // inserted afterwards because it contains a line break itself.
    if (const auto nl = tail.find('\n'); nl != std::string::npos) tail.erase(0, nl + 1);
    tail.insert(0, kTruncated);
  }
  trim_end(tail);
  if (killed_after_secs) {
    if (!tail.empty()) tail += '\n';
    tail += "(killed after " + std::to_string(*killed_after_secs) + "s: the command outlived its deadline)";
  }
  return tail;
}

}  // namespace calvorine_core::domain
