/*
 * Turns raw bytes into valid UTF-8 and picks a folder name out of a repository path, that name
 * going through the same decoding last.
 */
#include "git/names.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace calvorine_machine::git {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // U8_NEXT has already moved i past the ill-formed bytes, so the loop goes on after them.
    if (c < 0) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::string worktree_name(std::string_view repo_path) {
  // "." components and repeated or trailing separators name nothing of their own.
  std::string_view last;
  std::size_t at = 0;
  // Each turn takes one part between slashes and the last real one wins: "/srv/app/./" gives
  // "app".
  while (at <= repo_path.size()) {
    const auto end = std::min(repo_path.find('/', at), repo_path.size());
    const std::string_view part = repo_path.substr(at, end - at);
    if (!part.empty() && part != ".") last = part;
    at = end + 1;
  }
  if (last.empty() || last == "..") return "repo";
  return lossy_utf8(last);
}

}  // namespace calvorine_machine::git
