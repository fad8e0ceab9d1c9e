// The pure half of the local browser proxy: which URLs it stands in for, when a buffered HTTP/1.1
// head is complete, and the rewriting of request and response heads. Callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calvorine_lib::browser_proxy {

// A development server the proxy forwards to; only `Target::of` makes one.
struct Target {
  std::string authority;  // host as the URL parser writes it, ":", port: localhost:5173, [::1]:3000
  std::string origin;     // "http://" + authority

  // `url` is a whole URL; absent when it does not parse, is not plain http or names a host that
  // is not this machine's loopback.
  static std::optional<Target> of(std::string_view url);
};

struct HeadCheck {
  enum class Kind { incomplete, complete, malformed };
  Kind kind = Kind::incomplete;
  std::size_t length = 0;  // with `complete`: the head's bytes up to and including the empty line
};

// The most headers a head may carry; one more makes it malformed.
inline constexpr std::size_t max_head_headers = 128;

HeadCheck is_complete_request(std::string_view buffer);
HeadCheck is_complete_response(std::string_view buffer);

// `head` is one complete request head; absent means the request is not forwarded.
std::optional<std::string> rewrite_request(std::string_view head, const Target& target, std::string_view proxy_origin);

struct RewrittenResponse {
  std::string head;
  std::uint16_t status = 0;                 // 0 when the head does not parse
  std::optional<std::uint64_t> body_length;  // absent: the body runs until the server closes
};

RewrittenResponse rewrite_response(std::string_view head, const Target& target, std::string_view proxy_origin,
                                   bool request_was_head);

// The policy with every frame-ancestors directive taken out, its pieces joined with "; ".
std::string without_frame_ancestors(std::string_view policy);

}  // namespace calvorine_lib::browser_proxy
