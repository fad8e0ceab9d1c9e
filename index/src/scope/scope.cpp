/*
 * Edits slash-separated paths purely as text, without touching the file system, so links are not
 * resolved.
 */
#include "scope/scope.h"

#include <vector>

namespace calvorine_index::scope {

std::string join(std::string_view dir, std::string_view path) {
  if (dir.empty()) return std::string(path);
  if (path.empty()) return std::string(dir);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  // A directory made only of slashes is empty by now, so "/" and "a" give "/a".
  return std::string(dir) + "/" + std::string(path);
}

std::string normalize(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = path.find('/', start);
    std::string_view c = path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (c == "..") {
      // A ".." with nothing before it is dropped, so "../a" gives "a" and "a/../../b" gives "b".
      if (!parts.empty()) parts.pop_back();
    } else if (!c.empty() && c != ".") {
      parts.push_back(c);
    }
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto at = path.find('/', start);
    // An empty path still yields one component, the empty text, and "a/" yields "a" and "".
    out.push_back(path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

}  // namespace calvorine_index::scope
