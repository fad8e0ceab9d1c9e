/*
 * Builds the hook address by text alone and checks addresses and names against a small set of
 * ASCII characters.
 */
#include "harness/tool_server.h"

namespace calvorine_machine::harness {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

std::string hook_url(std::string_view mcp_url) {
  std::string_view base = mcp_url;
  // Only an exact ending is cut: "/mcp/" keeps its place and gets "/hook" added behind it.
  if (base.size() >= 4 && base.ends_with("/mcp")) base.remove_suffix(4);
  std::string out(base);
  out += "/hook";
  return out;
}

bool is_loopback_url(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!url.starts_with(kPrefix)) return false;
  url.remove_prefix(kPrefix.size());
  std::size_t digits = 0;
  while (digits < url.size() && url[digits] >= '0' && url[digits] <= '9') ++digits;
  if (digits == 0 || digits > 5) return false;
  url.remove_prefix(digits);
  if (url.empty()) return true;
  // Only a path may follow the port, so a query directly after the digits or an "@" that would
  // move the host is refused.
  if (url.front() != '/') return false;
  for (char c : url) {
    if (!is_name_char(c) && c != '/') return false;
  }
  return true;
}

bool is_plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

}  // namespace calvorine_machine::harness
