/*
 * Builds each diagnostic line in full, newline included, and then writes it straight to standard
 * error, without a stream buffer.
 */
#include "util/log.h"

#include <unistd.h>

#include <string>

namespace calvorine_core::util {

void log_line(std::string_view line) {
  std::string s;
  s.reserve(line.size() + 1);
  s.append(line);
  s += '\n';
  const char* p = s.data();
  std::size_t left = s.size();
  // A short write goes on from where it stopped; an error drops the rest.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // diagnostics are best-effort
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void warn(std::string_view text) {
  std::string s = "warning: ";
  s.append(text);
  log_line(s);
}

void log_area(std::string_view area, std::string_view text) {
  std::string s(area);
  s += ": ";
  s.append(text);
  log_line(s);
}

}  // namespace calvorine_core::util
