// Fuzzes the tool server's JSON-RPC layer with an in-memory handler: notification recognition,
// dispatch and whole-request answers. Every body must get one well-formed reply object whose id is
// the request's own, and the reply must write to text that reads back to the same value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "json/source.h"
#include "json/write.h"
#include "mcp/server.h"

namespace json = calvorine_core::json;
namespace mcp = calvorine_machine::mcp;
namespace server = calvorine_machine::mcp::server;
using calvorine_core::store::StoreError;

namespace {

// The one token scope_for accepts. The request loop below sends it on half of its requests and
// leaves the header out on the others.
constexpr const char* kToken = "tok-fuzz";

// The precision bounds the read, because fuzzer input has no terminating zero; a zero byte inside
// the input cuts the printed text short.
[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

void check(bool ok, const char* what, std::string_view input) {
  if (!ok) fail(what, input);
}

// Answers from fixed data; a tool named "fail" fails, every other call echoes its params.
class EchoHandler : public mcp::Handler {
 public:
  std::optional<mcp::TaskScope> scope_for(const std::string& token) override {
    if (token != kToken) return std::nullopt;
    return mcp::TaskScope{"proj", "task", std::nullopt, mcp::SessionKind::Coding};
  }
  json::Value tools(const mcp::TaskScope&) override {
    return json::Value(json::Array{json::Value::object({{"name", json::Value("echo")}})});
  }
  // Gives the dispatcher both outcomes to wrap: a store error, and a value shaped by the input
  // that then goes through the reply's write and read back.
  std::expected<json::Value, StoreError> call(const mcp::TaskScope&, const json::Value& params) override {
    const json::Value* name = params.find("name");
    // A missing name or one that is not a string does not fail: params of {"name": 5} are echoed.
    if (name != nullptr && name->is_string() && name->as_string() == "fail") {
      return std::unexpected(StoreError::other("Give the task id instead."));
    }
    return json::Value::object({{"echo", params}});
  }
  std::optional<json::Value> hook(const mcp::TaskScope&, std::string_view body) override {
    if (body.empty()) return std::nullopt;
    return json::Value::object({{"bytes", json::Value(static_cast<std::uint64_t>(body.size()))}});
  }
  std::string server_version() override { return "0.0.1"; }
};

// Takes the id computed by the caller from its own parse, so the reply is compared with something
// dispatch did not supply. Since fail does not return, a pointer checked for null may be
// dereferenced on the lines after.
void check_reply(const json::Value& reply, const json::Value& expected_id, std::string_view input) {
  check(reply.is_object(), "reply is an object", input);
  const json::Value* version = reply.find("jsonrpc");
  check(version != nullptr && version->is_string() && version->as_string() == "2.0", "reply says 2.0", input);
  const json::Value* id = reply.find("id");
  check(id != nullptr, "reply carries an id", input);
  check(*id == expected_id, "reply id is the request's id", input);
  const json::Value* result = reply.find("result");
  const json::Value* error = reply.find("error");
  // Both present gives false != false and both absent gives true != true, so either case fails;
  // exactly one null pointer passes.
  check((result == nullptr) != (error == nullptr), "reply has exactly one of result and error", input);
  if (error != nullptr) {
    const json::Value* code = error->find("code");
    const json::Value* message = error->find("message");
    check(code != nullptr && code->is_number(), "error code is a number", input);
    check(message != nullptr && message->is_string() && !message->as_string().empty(), "error has a message", input);
  }
  const std::string text = json::to_text(reply);
  auto back = json::parse(text);
  check(back.has_value(), "written reply parses", text);
  check(*back == reply, "written reply reads back unchanged", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // Shared between runs, which is sound while the handler keeps no fields of its own: one input
  // cannot affect the next.
  static EchoHandler handler;
  const mcp::TaskScope scope{"proj", "task", std::nullopt, mcp::SessionKind::Coding};

  const bool notification = server::is_notification(body);
  auto parsed = json::parse(body);
  if (notification) check(parsed.has_value(), "a notification is JSON", body);

  // Stays a default Value when the body does not parse, is not an object or has no id, and the
  // reply must then carry that value as its id.
  json::Value expected_id;
  if (parsed && parsed->is_object()) {
    if (const json::Value* id = parsed->find("id")) expected_id = *id;
  }
  // Called directly even when the body is a notification, so dispatch must give a full reply there
  // too; leaving a notification unanswered is checked below, on handle_request.
  check_reply(server::dispatch(handler, scope, body), expected_id, body);

  // The whole request path, with and without a token, on the endpoint and on the hook.
  for (const char* target : {"/mcp?x=1", "/hook"}) {
    for (bool with_token : {true, false}) {
      server::Request request{"POST", target, {}, std::string(body)};
      if (with_token) request.headers.emplace_back("authorization", std::string("Bearer ") + kToken);
      const server::Response response = server::handle_request(handler, request);
      // Holds without the token as well: a refusal has to be told in the body, not by another HTTP
      // status.
      check(response.status == 200 || response.status == 202, "answered 200 or 202", body);
      if (response.status == 202) {
        check(notification && std::string_view(target) != "/hook", "202 only for a notification", body);
        check(response.body.empty() && response.content_type.empty(), "202 has no body", body);
        // There is no body left to parse.
        continue;
      }
      auto reply = json::parse(response.body);
      // An answer of another content type may hold text that is not JSON, so a failed parse counts
      // only for this type.
      if (response.content_type == "application/json") check(reply.has_value(), "JSON answer parses", body);
    }
  }
  return 0;
}
