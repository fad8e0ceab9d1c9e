// Fills the Steward's texts: each "{}" of a pattern takes the next value, numbers in decimal.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace calvorine_machine::steward {

inline std::string piece(std::string_view s) { return std::string(s); }
template <class N>
  requires std::is_arithmetic_v<N>
std::string piece(N n) {
  return std::to_string(n);
}

template <class... A>
std::string fill(std::string_view pattern, const A&... values) {
  const std::string parts[] = {std::string(), piece(values)...};
  std::string out;
  std::size_t next = 1;
  std::size_t at = 0;
  for (;;) {
    const std::size_t hole = pattern.find("{}", at);
    if (hole == std::string_view::npos || next >= std::size(parts)) break;
    out.append(pattern.substr(at, hole - at));
    out += parts[next++];
    at = hole + 2;
  }
  out.append(pattern.substr(at));
  return out;
}

}  // namespace calvorine_machine::steward
