// The trim a line of an agent program's JSON stream gets before it is parsed, shared by headless
// runs and conversation turns; only this folder's .cpp files include it. Pure; any thread.
#pragma once

#include <string_view>

namespace calvorine_machine::agent::session {

// `s` without leading or trailing spaces, tabs, carriage returns and line feeds.
inline std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace calvorine_machine::agent::session
