// Path tests the trail's touch readers share (tool-call arguments and shell words alike); only the
// trail's own .cpp files include this. Pure; any thread.
#pragma once

#include <string_view>

namespace calvorine_machine::agent::trail {

// The last part of `path` has a dot after its first character ("a.txt", not ".git" or "Makefile").
inline bool has_extension(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.size() > 1 && last.find('.', 1) != std::string_view::npos;
}

}  // namespace calvorine_machine::agent::trail
