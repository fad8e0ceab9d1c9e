// The one HTTP/1.1 server both of the program's listeners run on: the interface's shell and the
// agent tool server. It owns the bounds every connection is held to (header size, body size,
// encoded bodies, idle time, the time a request head may take, the body's pace, connection count,
// the share held by callers not known yet and the share of each known one) so that no endpoint can forget one, and tells a handler
// that waits when its caller hung up.
// `start` and `stop` from one owning thread; the gate and handler run on connection threads.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvorine_machine::net {

// Tells a handler that works a long time (a question waiting for a person) that its caller hung
// up. The server's watch thread fires it at most once per connection; any thread subscribes.
class Hangup {
 public:
  // `f` runs once when the caller hangs up, on the watch thread (on this one, at once, when it has
  // already). The id takes it back.
  std::uint64_t subscribe(std::function<void()> f);
  // Once this returns the callback is not running and never will.
  void unsubscribe(std::uint64_t id);
  // The watch thread's: whether anyone listens, and the hang-up itself.
  bool watched() const { return listeners_.load(std::memory_order_relaxed) > 0; }
  void fire();

 private:
  std::mutex mu_;  // guards every field below but listeners_; held while callbacks run
  bool fired_ = false;
  std::uint64_t next_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
  std::atomic<int> listeners_{0};
};

// One request. The gate sees it before any body byte is read (body empty); the handler after.
struct HttpRequest {
  std::string method;
  // The path, percent-decoded, without the query.
  std::string path;
  // Query arguments, decoded, in the order sent.
  std::vector<std::pair<std::string, std::string>> query;
  // Header names and values in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The most body this request may bring; the server sets its limit, a gate may lower it.
  std::size_t max_body = 0;
  // What the gate found out (a caller's scope), for the handler.
  std::any note;
  // Set by the gate when the request showed a credential it knows: from then on the connection no
  // longer counts among the strangers' (`ServerLimits::max_anonymous_connections`).
  bool known_caller = false;
  // With `known_caller`: who the caller is (its token), so that one caller's connections hold a
  // bounded share (`ServerLimits::max_connections_per_caller`). Empty counts the connection in no
  // caller's share. The first request that vouches for a connection decides.
  std::string caller;
  // The connection's: fired when the caller hangs up while the answer is being made.
  std::shared_ptr<Hangup> hangup;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
  // The first query argument of that name.
  std::optional<std::string_view> param(std::string_view name) const;
};

// What a streamed body's producer answers each time it is asked.
enum class StreamStep { More, End };

// An open file whose bytes are an answer's body, sent from the descriptor as the peer takes them,
// so the memory an answer holds does not grow with the file. Closes the descriptor when destroyed.
class FileBody {
 public:
  FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body of unknown length (event streams). Called on the connection's own thread until it
  // answers End; it may block briefly (a heartbeat) and appends what to send to `out`.
  std::function<StreamStep(std::string& out)> stream;
  // Called once when a streamed response ends for any reason (its end, the peer leaving, stop).
  std::function<void()> on_close;
  // A body read from a file, its first `size()` bytes, with its length declared; `body` is unused.
  std::shared_ptr<const FileBody> file;

  static HttpResponse text(int status, std::string_view body);
};

struct ServerLimits {
  // Largest request body read; a larger one is refused with 413 before it is read.
  std::size_t max_body = 16u * 1024u * 1024u;
  // Request line and headers together; more is refused with 431.
  std::size_t max_header_bytes = 32u * 1024u;
  // Connections held at once; the next ones are closed at accept.
  unsigned max_connections = 2048;
  // Connections whose caller has not shown a credential the gate knows (each one from its accept
  // until a request on it passes with `known_caller`) hold at most this many places: when one more
  // arrives, the oldest of them still sending a request is closed. Half-sent requests opened in
  // waves then take this share and no more, and a caller that shows its token still finds room.
  // 0 sets no share.
  unsigned max_anonymous_connections = 512;
  // Connections that showed the same caller (`HttpRequest::caller`) hold at most this many places:
  // when one more of that caller's is vouched for, its oldest not being answered is closed. One
  // agent's flood of kept-alive connections then takes this share and no more, and another agent
  // still finds room. 0 sets no share.
  unsigned max_connections_per_caller = 0;
  // Seconds a connection may stay silent: incomplete headers, a stalled body, idle keep-alive.
  // A handler that works for minutes is not cut off by it.
  unsigned idle_seconds = 10;
  // The whole request head (request line and headers) must be in this long after accept, or after
  // the previous answer on a kept-alive connection, however slowly it trickles: a client sending a
  // header line now and then never holds a connection (and its thread) for longer.
  std::chrono::milliseconds head_deadline{10000};
  // Once the head is in, a body must arrive at this many bytes a second on average, counted after
  // a first `head_deadline` of grace; a slower one has its connection closed. 0 sets no pace.
  std::size_t min_body_bytes_per_second = 16u * 1024u;
  // The kernel's send buffer of each connection, in bytes; 0 leaves the system's, which grows to
  // megabytes for a busy connection. A small one keeps what a slow reader has not yet taken with
  // a streamed body's producer, where it can still be joined or thinned, instead of in flight.
  int send_buffer_bytes = 0;
};

// A listening socket on a loopback address, not yet served. Move-only; closes what it holds.
class BoundSocket {
 public:
  // Binds `address` (an IPv4 loopback address) on `port` exclusively (no other socket may share
  // the port); 0 takes any free port. The error is the system's reason ("Address already in use").
  static std::expected<BoundSocket, std::string> bind(const std::string& address, std::uint16_t port);

  BoundSocket(BoundSocket&& other) noexcept;
  BoundSocket& operator=(BoundSocket&& other) noexcept;
  ~BoundSocket();
  std::uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  // Gives up the descriptor to the server that serves it.
  int release();

 private:
  BoundSocket(int fd, std::string address, std::uint16_t port) : fd_(fd), address_(std::move(address)), port_(port) {}
  int fd_ = -1;
  std::string address_;
  std::uint16_t port_ = 0;
};

class LoopbackServer {
 public:
  // Answers a request from its headers alone, or lets it go on to have its body read (and may
  // note what it found, or lower the body limit, on the request).
  using Gate = std::function<std::optional<HttpResponse>(HttpRequest&)>;
  using Handler = std::function<HttpResponse(HttpRequest&)>;

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds `address` (an IPv4 loopback address) on `port` exclusively, or on any free port when
  // `port` is 0 or, with `any_port_fallback`, taken. Refuses a second start. The bound port, or
  // the system's reason.
  std::expected<std::uint16_t, std::string> start(const std::string& address, std::uint16_t port,
                                                   bool any_port_fallback, ServerLimits limits, Gate gate,
                                                   Handler handler);
  // Serves a socket bound beforehand.
  std::expected<std::uint16_t, std::string> start(BoundSocket socket, ServerLimits limits, Gate gate, Handler handler);
  // Stops accepting, shuts every connection and waits for their threads; handlers still working
  // are waited for, so callers first answer whatever their handlers wait on. Idempotent.
  void stop();

  std::uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  // Connections open now (tests and probes).
  unsigned open_connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string address_;
  std::uint16_t port_ = 0;
};

// Raises this process's open-file limit to its hard limit, so the servers' connection caps and
// not the descriptor table decide when connections are refused. Any thread, before serving.
void raise_descriptor_limit();

// Whether `address` is a dotted IPv4 address in 127.0.0.0/8.
bool is_loopback_v4(std::string_view address);

}  // namespace calvorine_machine::net
