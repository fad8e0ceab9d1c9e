/*
 * Rewrites a URL as text, without a full parse, so that two spellings of one server compare equal.
 */
#include "sync/server_url.h"

#include "util/text.h"

namespace calvorine_core::sync {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string canonical_server_url(std::string_view url) {
  std::string text = util::trim(url);
  while (!text.empty() && text.back() == '/') text.pop_back();
  const std::size_t sep = text.find("://");
  // Without a scheme separator the text is only trimmed of outer spaces and trailing slashes; its
  // case and port stay.
  if (sep == std::string::npos) return text;
  const std::string scheme = ascii_lower(std::string_view(text).substr(0, sep));
  const std::string_view rest = std::string_view(text).substr(sep + 3);
  const std::size_t slash = rest.find('/');
  std::string authority = ascii_lower(rest.substr(0, slash));
  // The port goes only with its own scheme: under https "host:443" loses four characters and
  // becomes "host", while under http it stays.
  if (scheme == "https" && authority.ends_with(":443")) authority.resize(authority.size() - 4);
  if (scheme == "http" && authority.ends_with(":80")) authority.resize(authority.size() - 3);
  std::string out = scheme + "://" + authority;
  if (slash != std::string_view::npos) {
    out += '/';
    out += rest.substr(slash + 1);
  }
  return out;
}

bool same_server(std::string_view a, std::string_view b) { return canonical_server_url(a) == canonical_server_url(b); }

}  // namespace calvorine_core::sync
