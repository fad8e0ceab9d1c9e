// One HTTP exchange over libcurl, run to its end on the calling thread: the tracker and
// control-plane clients' only way to the network. Any thread; nothing shared but libcurl's one-time global set-up.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_lib::net {

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::string content_type;
  std::optional<std::string> file_name;
};

// The bound on an answer's body unless a request names its own.
inline constexpr std::size_t kDefaultMaxBodyBytes = 64u * 1024u * 1024u;

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;      // "Name: value" lines
  std::optional<std::string> post_body;  // a POST with this body; none is a GET
  std::vector<FormPart> form;            // not empty: a multipart/form-data POST of these parts, in order
  std::optional<std::string> method;     // another verb (DELETE) in place of GET or POST
  long timeout_seconds = 60;
  long connect_timeout_seconds = 0;  // 0: within the whole time-out
  // A refused answer (not 2xx) is read in full, or stopped unread at its status.
  bool read_refused_body = true;
  // A certificate authority file trusted for this request in place of the system's or
  // SSL_CERT_FILE's (a private feed's own authority); the peer and its name are verified either way.
  std::optional<std::string> ca_file;
  // When set, the exchange ends soon after the flag turns true (a program stopping its sync).
  const std::atomic<bool>* abort = nullptr;
  // An answer's body longer than this fails the exchange and what was read of it is dropped, so a
  // service gone wrong cannot fill the memory.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
};

struct HttpExchange {
  bool started = false;  // false: the request could not be built, and `fault` says why
  long status = 0;       // 0: no answer at all
  std::string body;
  // Set when the transfer did not end cleanly: libcurl's short text of the fault, and its detail
  // (the message libcurl left for this transfer, else the short text).
  std::optional<std::string> fault;
  std::optional<std::string> fault_detail;
};

// Never throws; only http and https are spoken, and redirects are not followed, so the headers
// (credentials among them) go to the one host named. The peer is trusted through the system's
// authorities, or those a set, non-empty SSL_CERT_FILE (a file) and SSL_CERT_DIR (a hashed folder)
// name, read at each exchange as OpenSSL reads them for the live socket. A body past the
// request's bound ends the exchange with an empty body and the fault "the answer is larger than
// {} bytes".
HttpExchange exchange(const HttpRequest& request);

// Every byte but the unreserved ones percent-encoded: one path segment or query value.
std::string percent_encode(std::string_view text);

// "{status} {reason phrase}" for the standard statuses, else the bare number.
std::string status_text(long status);

}  // namespace calvorine_lib::net
