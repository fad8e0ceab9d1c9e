// Cutting secrets out of a text another machine wrote: the body of an error answer, which may echo
// the token or password of the request it answers, before it is shown or logged. Pure; any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace calvorine_core::util {

namespace secrets_detail {

// `secret` as JSON writes it between quotes: quote, backslash and control bytes escaped.
inline std::string json_escaped(std::string_view secret) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : secret) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

inline void hide_all(std::string& text, std::string_view what) {
  constexpr std::string_view kHidden = "(hidden)";
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + kHidden.size())) {
    text.replace(at, what.size(), kHidden);
  }
}

}  // namespace secrets_detail

// `text` with every occurrence of each non-empty secret, as sent and as JSON writes it inside a
// string, replaced by "(hidden)".
inline std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (const std::string_view secret : secrets) {
    if (secret.empty()) continue;
    secrets_detail::hide_all(text, secret);
    if (const std::string escaped = secrets_detail::json_escaped(secret); escaped != secret) {
      secrets_detail::hide_all(text, escaped);
    }
  }
  return text;
}

}  // namespace calvorine_core::util
