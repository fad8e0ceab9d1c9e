// The agent tool server's transport: the loopback listener, the HTTP answer and the JSON-RPC layer.
// Start-up binds a Listener and calls `serve` once, from any thread; the rest runs on any thread.
//
// The room `machine/src/mcp` as a whole owns the agent tool server's transport (JSON-RPC over
// loopback HTTP), the caller of the request a thread answers, and token scopes, the tool catalogue
// and per-kind gate table, the `ToolHost` interface the agent tools reach their host through, turn
// policies that need no application, and the review binding (with its impact slot) and context a
// reviewer's tools read.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "mcp/handler.h"
#include "net/loopback_server.h"

namespace calvorine_machine::mcp::server {

// A server socket bound and listening on 127.0.0.1, not yet accepting. Move-only; dropping one
// that was never served closes the socket.
class Listener {
 public:
  // Binds 127.0.0.1:`port` exclusively (no other socket may share the port); 0 takes any free
  // port. The error is the system's reason, such as "Address already in use".
  static std::expected<Listener, std::string> bind(std::uint16_t port);

  // The bound port (the chosen one when bound with 0).
  std::uint16_t port() const;

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

 private:
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend void serve(Listener listener, std::shared_ptr<Handler> handler, net::ServerLimits limits);
};

// The bounds the tool server holds its connections to. Of its 2048 connections the questions
// waiting for a person take at most half (`kMaxWaits` of the tool server's state) and callers
// without a known token a quarter, so agents that show their token always find room.
net::ServerLimits default_limits();

// Starts serving and returns at once. Every connection then runs on a thread of its own, so a
// call that waits for a person holds up no other request; connections are capped, idle ones
// closed, and headers and bodies bounded. The server lives until the process ends. Tests lower
// the limits.
void serve(Listener listener, std::shared_ptr<Handler> handler, net::ServerLimits limits = default_limits());

// One HTTP request as the transport reads it.
struct Request {
  std::string method;
  // The request target as sent: the path and any "?query".
  std::string target;
  // Header names and values in the order received (names in any case).
  std::vector<std::pair<std::string, std::string>> headers;
  // The raw body bytes.
  std::string body;
};

struct Response {
  int status = 200;
  // Empty: no Content-Type header (and then the body is empty too).
  std::string content_type;
  std::string body;
};

// Answers one request: "/hook" posts go to `Handler::hook`, every other path is the JSON-RPC
// endpoint.
Response handle_request(Handler& handler, const Request& request);
// The same, with the scope of its bearer token looked up already (from the headers alone).
Response answer(Handler& handler, const Request& request, const std::optional<TaskScope>& scope);
// The scope the first "Authorization" header's token grants; none without such a header.
std::optional<TaskScope> scope_of(Handler& handler, const std::vector<std::pair<std::string, std::string>>& headers);
// The answers decided before a body is read: a request with an Origin header (403), an
// unauthorised hook post, a method other than POST at the tool endpoint.
std::optional<Response> answer_before_body(const Request& request, const std::optional<TaskScope>& scope);
// Host must be exactly "127.0.0.1:PORT" or "localhost:PORT" (a page elsewhere that rebinds a
// name to this machine sends its own name).
bool host_allowed(std::string_view host, std::uint16_t port);

// The JSON-RPC layer for one authorised request; always a reply object.
calvorine_core::json::Value dispatch(Handler& handler, const TaskScope& scope, std::string_view body);

// Whether a body is a JSON-RPC notification (an object without "id") or a non-empty batch of them.
bool is_notification(std::string_view body);

// The "initialize" result, reporting `version` as the server's version.
calvorine_core::json::Value initialize_result(std::string_view version);

calvorine_core::json::Value rpc_ok(calvorine_core::json::Value id, calvorine_core::json::Value result);
calvorine_core::json::Value rpc_error(calvorine_core::json::Value id, std::int64_t code, std::string_view message);

}  // namespace calvorine_machine::mcp::server
