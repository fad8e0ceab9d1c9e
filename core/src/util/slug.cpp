/*
 * Builds the slug in one pass, holding each dash back until another letter or digit follows, so
 * "Fix: the bug!" gives "fix-the-bug".
 */
#include "util/slug.h"

namespace calvorine_core::util {

std::string title_slug(std::string_view title) {
  std::string slug;
  bool gap = false;
  for (char c : title) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      gap = true;
      continue;
    }
    if (gap && !slug.empty()) slug += '-';
    gap = false;
    slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The slug is pure ASCII, so cutting bytes splits no character.
  if (slug.size() > 40) slug.resize(40);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

}  // namespace calvorine_core::util
