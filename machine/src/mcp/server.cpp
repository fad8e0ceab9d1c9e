#include "mcp/server.h"

#include <algorithm>
#include <any>
#include <iostream>
#include <mutex>

#include "json/codec.h"
#include "mcp/caller.h"
#include "json/source.h"
#include "net/loopback_server.h"
#include "util/text.h"

namespace calvorine_machine::mcp::server {

namespace json = calvorine_core::json;
namespace net = calvorine_machine::net;

namespace {

// Tool calls carry arguments and hooks carry transcript excerpts, never files of their own.
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
// What a caller without a registered token may make us read: enough for a notification.
constexpr std::size_t kMaxAnonymousBody = 64 * 1024;

constexpr std::string_view kBearer = "Bearer ";
constexpr std::string_view kOkType = "text/plain; charset=UTF-8";
constexpr std::string_view kJsonType = "application/json";

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else return false;
    if (i + len > s.size()) return false;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

Response ok_text() { return Response{200, std::string(kOkType), "ok"}; }

// Writing an in-memory value cannot fail (numbers that JSON cannot hold come out as null).
Response json_reply(const json::Value& v) { return Response{200, std::string(kJsonType), json::to_text(v)}; }

net::HttpResponse to_http(Response out) {
  net::HttpResponse res;
  res.status = out.status;
  res.content_type = std::move(out.content_type);
  res.body = std::move(out.body);
  return res;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// `dispatch` and `is_notification` for a body parsed already (or that failed to parse).
json::Value dispatch_parsed(Handler& handler, const TaskScope& scope, const json::Result<json::Value>& parsed);
bool notification(const json::Value& v);

// The servers handed to `serve`: request threads point into them, so none is ever destroyed.
void keep_forever(std::unique_ptr<net::LoopbackServer> server) {
  static std::mutex mu;
  static auto* kept = new std::vector<std::unique_ptr<net::LoopbackServer>>();
  std::lock_guard lock(mu);
  kept->push_back(std::move(server));
}

}  // namespace

struct Listener::Impl {
  net::BoundSocket socket;
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::uint16_t Listener::port() const { return impl_ ? impl_->socket.port() : 0; }

std::expected<Listener, std::string> Listener::bind(std::uint16_t port) {
  auto bound = net::BoundSocket::bind("127.0.0.1", port);
  if (!bound) return std::unexpected(bound.error());
  return Listener(std::make_unique<Impl>(Impl{std::move(*bound)}));
}

bool host_allowed(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

// The token of the first Authorization header; none without one.
std::optional<std::string_view> token_of(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!calvorine_core::util::ascii_equal_ignore_case(name, "Authorization")) continue;
    std::string_view token = value;
    while (token.starts_with(kBearer)) token.remove_prefix(kBearer.size());
    return token;
  }
  return std::nullopt;
}

std::optional<TaskScope> scope_of(Handler& handler, const std::vector<std::pair<std::string, std::string>>& headers) {
  const auto token = token_of(headers);
  if (!token) return std::nullopt;
  return handler.scope_for(std::string(*token));
}

std::optional<Response> answer_before_body(const Request& request, const std::optional<TaskScope>& scope) {
  // Agent programs send no Origin; a browser always does, and no page may drive an agent's tools.
  for (const auto& [name, value] : request.headers) {
    if (calvorine_core::util::ascii_equal_ignore_case(name, "Origin")) return Response{403, std::string(kOkType), "origin not allowed"};
  }
  const std::string_view path = path_of(request.target);
  if (path == "/hook") {
    if (!scope) return ok_text();
    return std::nullopt;
  }
  if (request.method != "POST") return Response{405, "", ""};
  return std::nullopt;
}

net::ServerLimits default_limits() {
  net::ServerLimits limits;
  limits.max_body = kMaxBody;
  limits.max_connections = 2048;
  limits.max_anonymous_connections = 512;
  // An agent keeps a handful of connections; a flood of one token's still leaves room for the rest.
  limits.max_connections_per_caller = 256;
  return limits;
}

void serve(Listener listener, std::shared_ptr<Handler> handler, net::ServerLimits limits) {
  if (!listener.impl_ || !handler) return;
  auto server = std::make_unique<net::LoopbackServer>();
  const std::uint16_t port = listener.impl_->socket.port();
  // The token is looked up from the headers alone: a caller without one never has a body of
  // any size read, and a stranger's host name is refused before anything else.
  auto gate = [handler, port](net::HttpRequest& req) -> std::optional<net::HttpResponse> {
    if (!host_allowed(req.header("Host").value_or(""), port)) return net::HttpResponse::text(403, "host not allowed");
    std::optional<TaskScope> scope = scope_of(*handler, req.headers);
    Request headers_only{req.method, req.path, req.headers, {}};
    if (auto early = answer_before_body(headers_only, scope)) return to_http(std::move(*early));
    // A registered token takes the connection out of the strangers' share and into its own.
    req.known_caller = scope.has_value();
    if (scope) req.caller = std::string(token_of(req.headers).value_or(""));
    if (!scope) req.max_body = std::min(req.max_body, kMaxAnonymousBody);
    req.note = std::move(scope);
    return std::nullopt;
  };
  auto respond = [handler](net::HttpRequest& req) -> net::HttpResponse {
    const std::shared_ptr<Handler> own = handler;
    const caller::Answering answering(req.hangup);
    Request request{req.method, req.path, std::move(req.headers), std::move(req.body)};
    const auto* scope = std::any_cast<std::optional<TaskScope>>(&req.note);
    return to_http(answer(*own, request, scope ? *scope : std::nullopt));
  };
  auto started = server->start(std::move(listener.impl_->socket), limits, gate, respond);
  if (!started) {
    std::cerr << "[mcp] could not start serving: " << started.error() << '\n';
    return;
  }
  keep_forever(std::move(server));
}

Response handle_request(Handler& handler, const Request& request) {
  return answer(handler, request, scope_of(handler, request.headers));
}

Response answer(Handler& handler, const Request& request, const std::optional<TaskScope>& scope) {
  if (auto early = answer_before_body(request, scope)) return std::move(*early);
  const std::string_view body = valid_utf8(request.body) ? std::string_view(request.body) : std::string_view();
  if (path_of(request.target) == "/hook") {
    std::optional<json::Value> reply = handler.hook(*scope, body);
    if (!reply) return ok_text();
    return json_reply(*reply);
  }
  // Parsed once for both questions: the parse was a good part of every call's own work.
  const auto parsed = json::parse(body);
  if (parsed && notification(*parsed)) return Response{202, "", ""};
  if (!scope) return json_reply(rpc_error(nullptr, -32001, "invalid or missing task token"));
  return json_reply(dispatch_parsed(handler, *scope, parsed));
}

json::Value dispatch(Handler& handler, const TaskScope& scope, std::string_view body) {
  return dispatch_parsed(handler, scope, json::parse(body));
}

namespace {

json::Value dispatch_parsed(Handler& handler, const TaskScope& scope, const json::Result<json::Value>& parsed) {
  if (!parsed) return rpc_error(nullptr, -32700, "parse error");
  const json::Value& req = *parsed;

  // Arrays (batches) have no members, so they end as "method not found" with id null.
  const json::Value* id_member = req.find("id");
  json::Value id = id_member ? *id_member : json::Value();
  const json::Value* method_member = req.find("method");
  const std::string method = (method_member && method_member->is_string()) ? method_member->as_string() : "";
  const json::Value* params_member = req.find("params");
  static const json::Value kNoParams = json::Value(json::Object{});
  const json::Value& params = params_member ? *params_member : kNoParams;

  if (method == "ping") return rpc_ok(std::move(id), json::Value(json::Object{}));
  if (method == "initialize") return rpc_ok(std::move(id), initialize_result(handler.server_version()));
  if (method == "tools/list") {
    return rpc_ok(std::move(id), json::Value::object({{"tools", handler.tools(scope)}}));
  }
  if (method == "tools/call") {
    auto result = handler.call(scope, params);
    if (!result) return rpc_error(std::move(id), -32000, result.error().display());
    return rpc_ok(std::move(id), std::move(*result));
  }
  return rpc_error(std::move(id), -32601, "method not found");
}

bool notification(const json::Value& v) {
  if (v.is_object()) return v.find("id") == nullptr;
  if (!v.is_array() || v.as_array().empty()) return false;
  for (const json::Value& element : v.as_array()) {
    if (element.find("id") != nullptr) return false;
  }
  return true;
}

}  // namespace

bool is_notification(std::string_view body) {
  auto parsed = json::parse(body);
  return parsed && notification(*parsed);
}

json::Value initialize_result(std::string_view version) {
  return json::Value::object({
      {"protocolVersion", json::Value("2024-11-05")},
      {"capabilities", json::Value::object({{"tools", json::Value(json::Object{})}})},
      {"serverInfo", json::Value::object({{"name", json::Value("calvorine")}, {"version", json::Value(version)}})},
  });
}

// The members are moved in already in key order: a braced list is copied from, and a reply's result
// can be a whole task.
json::Value rpc_ok(json::Value id, json::Value result) {
  json::Object members;
  members.reserve(3);
  members.emplace_back("id", std::move(id));
  members.emplace_back("jsonrpc", json::Value("2.0"));
  members.emplace_back("result", std::move(result));
  return json::Value(std::move(members));
}

json::Value rpc_error(json::Value id, std::int64_t code, std::string_view message) {
  json::Object error;
  error.reserve(2);
  error.emplace_back("code", json::Value(code));
  error.emplace_back("message", json::Value(message));
  json::Object members;
  members.reserve(3);
  members.emplace_back("error", json::Value(std::move(error)));
  members.emplace_back("id", std::move(id));
  members.emplace_back("jsonrpc", json::Value("2.0"));
  return json::Value(std::move(members));
}

}  // namespace calvorine_machine::mcp::server
