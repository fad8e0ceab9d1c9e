#include "mcp/server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "json/codec.h"
#include "json/source.h"

namespace calvorine_machine::mcp::server {

namespace json = calvorine_core::json;

namespace {

// A tool call may wait 590 s for a person; no socket time-out may drop the connection first.
constexpr time_t kLongestWaitSeconds = 600;
// Tool calls carry arguments and hooks carry transcript excerpts, never files of their own.
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
// httplib's own listen backlog is five; a burst of agent calls would see refused connections.
constexpr int kListenBacklog = 1024;

constexpr std::string_view kBearer = "Bearer ";
constexpr std::string_view kOkType = "text/plain; charset=UTF-8";
constexpr std::string_view kJsonType = "application/json";

// Gives the server a socket that was bound and put into listening here. Only a server that was
// never served is destroyed, and the library closes its socket only when it stops listening.
class ToolServer : public httplib::Server {
 public:
  void adopt(int fd) { svr_sock_ = fd; }
  ~ToolServer() override {
    const socket_t fd = svr_sock_.exchange(INVALID_SOCKET);
    if (fd != INVALID_SOCKET) ::close(fd);
  }
};

// httplib hands each accepted connection to a task queue; its own is a fixed pool, where
// enough waiting calls would starve every other request. This one gives each its own thread.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    try {
      // A copy: a thread that fails to start has already consumed what it was given.
      std::thread(fn).detach();
    } catch (const std::system_error& e) {
      // Answering on the accept thread delays the next accept but never drops the request.
      std::cerr << "[mcp] could not start a request thread: " << e.what() << '\n';
      fn();
    }
  }
  void shutdown() override {}
};

std::string system_reason(int err) { return std::error_code(err, std::system_category()).message(); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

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

// The servers handed to `serve`: request threads point into them, so none is ever destroyed.
void keep_forever(std::unique_ptr<ToolServer> server) {
  static std::mutex mu;
  static auto* kept = new std::vector<std::unique_ptr<ToolServer>>();
  std::lock_guard lock(mu);
  kept->push_back(std::move(server));
}

}  // namespace

struct Listener::Impl {
  std::unique_ptr<ToolServer> server;
  std::uint16_t port = 0;
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::uint16_t Listener::port() const { return impl_ ? impl_->port : 0; }

std::expected<Listener, std::string> Listener::bind(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_reason(errno));
  auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(system_reason(err));
  };
  // SO_REUSEADDR only lets a restart reuse a port whose old connections linger in TIME_WAIT;
  // without SO_REUSEPORT no second socket can listen on the port while this one does.
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail(errno);
  if (::listen(fd, kListenBacklog) != 0) return fail(errno);
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(errno);

  auto impl = std::make_unique<Impl>();
  impl->port = ntohs(addr.sin_port);
  impl->server = std::make_unique<ToolServer>();
  impl->server->adopt(fd);
  return Listener(std::move(impl));
}

void serve(Listener listener, std::shared_ptr<Handler> handler) {
  if (!listener.impl_ || !handler) return;
  std::unique_ptr<ToolServer> owned = std::move(listener.impl_->server);
  ToolServer& svr = *owned;
  keep_forever(std::move(owned));

  svr.new_task_queue = [] { return new ThreadPerConnection(); };
  svr.set_tcp_nodelay(true);
  svr.set_payload_max_length(kMaxBody);
  svr.set_read_timeout(kLongestWaitSeconds, 0);
  svr.set_write_timeout(kLongestWaitSeconds, 0);
  svr.set_keep_alive_timeout(kLongestWaitSeconds);
  svr.set_keep_alive_max_count(static_cast<std::size_t>(1) << 30);

  auto respond = [handler](const httplib::Request& req, std::string body, httplib::Response& res) {
    const std::shared_ptr<Handler> own = handler;
    Request request{req.method, req.target, {}, std::move(body)};
    request.headers.reserve(req.headers.size());
    for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
    Response out = handle_request(*own, request);
    res.status = out.status;
    if (!out.content_type.empty()) res.set_content(std::move(out.body), out.content_type);
  };
  auto answer = [respond](const httplib::Request& req, httplib::Response& res) { respond(req, req.body, res); };
  // Bodies are read here, whatever their content type: the hook commands post with curl's
  // --data-binary, which labels the body as form data, and the library refuses form bodies over
  // 8 KiB when it reads them itself. It parses multipart bodies in any case; they read as empty.
  auto answer_with_body = [respond](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    std::string body;
    bool read = false;
    if (req.is_multipart_form_data()) {
      read = reader([](const httplib::MultipartFormData&) { return true; }, [](const char*, std::size_t) { return true; });
    } else {
      read = reader([&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
    }
    // Too large: the library's 413 stands and the handler never sees the request. Any other read
    // failure goes on with what was read.
    if (!read && res.status == 413) return;
    respond(req, std::move(body), res);
  };
  // Every path and every method the library routes comes to the one answer.
  const std::string any = R"([\s\S]*)";
  svr.Get(any, answer);
  svr.Post(any, httplib::Server::HandlerWithContentReader(answer_with_body));
  svr.Put(any, httplib::Server::HandlerWithContentReader(answer_with_body));
  svr.Patch(any, httplib::Server::HandlerWithContentReader(answer_with_body));
  svr.Delete(any, httplib::Server::HandlerWithContentReader(answer_with_body));
  svr.Options(any, answer);

  try {
    std::thread([&svr] { svr.listen_after_bind(); }).detach();
  } catch (const std::system_error& e) {
    std::cerr << "[mcp] could not start the accept thread: " << e.what() << '\n';
  }
}

Response handle_request(Handler& handler, const Request& request) {
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));

  std::optional<TaskScope> scope;
  for (const auto& [name, value] : request.headers) {
    if (!ascii_iequals(name, "Authorization")) continue;
    std::string_view token = value;
    while (token.starts_with(kBearer)) token.remove_prefix(kBearer.size());
    scope = handler.scope_for(std::string(token));
    break;
  }

  const std::string_view body = valid_utf8(request.body) ? std::string_view(request.body) : std::string_view();

  if (path == "/hook") {
    if (!scope) return ok_text();
    std::optional<json::Value> reply = handler.hook(*scope, body);
    if (!reply) return ok_text();
    return json_reply(*reply);
  }

  if (request.method != "POST") return Response{405, "", ""};
  if (is_notification(body)) return Response{202, "", ""};
  if (!scope) return json_reply(rpc_error(nullptr, -32001, "invalid or missing task token"));
  return json_reply(dispatch(handler, *scope, body));
}

json::Value dispatch(Handler& handler, const TaskScope& scope, std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return rpc_error(nullptr, -32700, "parse error");
  const json::Value& req = *parsed;

  // Arrays (batches) have no members, so they end as "method not found" with id null.
  const json::Value* id_member = req.find("id");
  json::Value id = id_member ? *id_member : json::Value();
  const json::Value* method_member = req.find("method");
  const std::string method = (method_member && method_member->is_string()) ? method_member->as_string() : "";
  const json::Value* params_member = req.find("params");
  json::Value params = params_member ? *params_member : json::Value(json::Object{});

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

bool is_notification(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return false;
  const json::Value& v = *parsed;
  if (v.is_object()) return v.find("id") == nullptr;
  if (!v.is_array() || v.as_array().empty()) return false;
  for (const json::Value& element : v.as_array()) {
    if (element.find("id") != nullptr) return false;
  }
  return true;
}

json::Value initialize_result(std::string_view version) {
  return json::Value::object({
      {"protocolVersion", json::Value("2024-11-05")},
      {"capabilities", json::Value::object({{"tools", json::Value(json::Object{})}})},
      {"serverInfo", json::Value::object({{"name", json::Value("calvorine")}, {"version", json::Value(version)}})},
  });
}

json::Value rpc_ok(json::Value id, json::Value result) {
  return json::Value::object({
      {"jsonrpc", json::Value("2.0")},
      {"id", std::move(id)},
      {"result", std::move(result)},
  });
}

json::Value rpc_error(json::Value id, std::int64_t code, std::string_view message) {
  json::Value error = json::Value::object({{"code", json::Value(code)}, {"message", json::Value(message)}});
  return json::Value::object({
      {"jsonrpc", json::Value("2.0")},
      {"id", std::move(id)},
      {"error", std::move(error)},
  });
}

}  // namespace calvorine_machine::mcp::server
