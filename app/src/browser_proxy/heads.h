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

// How one request's body is framed, read from its complete head by RFC 9112's rules: none, a
// counted length, or chunked; `upgrade` when it asks for another protocol. Absent when the head
// frames it so that two readers could disagree — both Content-Length and Transfer-Encoding,
// lengths that differ or are not plain decimal, a transfer coding that does not end in chunked, a
// blank between a header's name and its colon, a header line folded onto the one before — and the
// connection is closed rather than the request forwarded.
struct RequestFraming {
  enum class Kind { none, length, chunked };
  Kind kind = Kind::none;
  std::uint64_t length = 0;  // with `length`
  bool upgrade = false;
};
std::optional<RequestFraming> request_framing(std::string_view head);

// A chunked body read as it passes through: fed the bytes that follow the head, piece by piece, it
// says how many of them still belong to the body and when the body has ended. Lines must end in
// CR LF; a size line, a trailer line or all trailers together longer than their bound is malformed.
class ChunkedBody {
 public:
  struct Step {
    std::size_t used = 0;  // bytes of `bytes` that are the body's
    bool done = false;     // the body ended with the last of them
    bool malformed = false;
  };
  Step feed(std::string_view bytes);

 private:
  enum class State { size, extension, size_lf, data, data_cr, data_lf, trailer, trailer_lf, trailers_end_lf, done };
  State state_ = State::size;
  std::uint64_t left_ = 0;   // chunk bytes still to come, or the size being read
  std::size_t digits_ = 0;   // hex digits of the size read so far
  std::size_t line_ = 0;     // bytes of the current size or trailer line
  std::size_t trailers_ = 0; // bytes of all trailers
};

// `head` is one complete request head; absent means the request is not forwarded: besides a head
// that does not parse, one whose target is not a path (the absolute form above all), whose Host is
// not exactly the proxy's own address and port (`proxy_origin` without its scheme), given once, or
// with a NUL in a header value.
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
