// One tools/call posted to the tool server as an agent program posts it, read back into its parts.
// Test-only; any test thread.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <string>

#include "json/source.h"
#include "json/value.h"
#include "json/write.h"

namespace calvorine_test {

struct PostedCall {
  bool answered = false;  // a JSON reply came back
  bool rpc_error = false;  // the call itself was refused ("error"), not answered with a result
  bool tool_error = false;  // the result says isError
  std::int64_t code = 0;  // the refusal's code
  std::string text;  // the result's first text block, or the refusal's message
};

// Posts a tools/call with these `params` under `token`; a failed exchange or an unreadable reply
// fails the test that called it.
inline PostedCall post_tool_params(int port, const std::string& token, const calvorine_core::json::Value& params,
                                   int read_timeout_seconds = 60) {
  namespace json = calvorine_core::json;
  PostedCall out;
  const json::Value body = json::Value::object(
      {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", params}});
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(read_timeout_seconds, 0);
  auto res = client.Post("/mcp", {{"Authorization", "Bearer " + token}}, json::to_text(body), "application/json");
  if (!res) {
    ADD_FAILURE() << "no answer from the tool server";
    return out;
  }
  auto value = json::parse(res->body);
  if (!value) {
    ADD_FAILURE() << res->body;
    return out;
  }
  out.answered = true;
  if (const json::Value* error = value->find("error")) {
    out.rpc_error = true;
    out.text = error->find("message")->as_string();
    if (const json::Value* code = error->find("code"); code != nullptr && code->kind() == json::Kind::I64) {
      out.code = code->as_i64();
    }
    return out;
  }
  const json::Value* result = value->find("result");
  out.text = result->find("content")->as_array()[0].find("text")->as_string();
  const json::Value* is_error = result->find("isError");
  out.tool_error = is_error != nullptr && is_error->kind() == json::Kind::Bool && is_error->as_bool();
  return out;
}

// The same for `tool` with `arguments` (JSON text).
inline PostedCall post_tool_call(int port, const std::string& token, const std::string& tool,
                                 const std::string& arguments, int read_timeout_seconds = 60) {
  namespace json = calvorine_core::json;
  auto args = json::parse(arguments);
  EXPECT_TRUE(args) << arguments;
  return post_tool_params(port, token, json::Value::object({{"name", tool}, {"arguments", args ? *args : json::Value()}}),
                          read_timeout_seconds);
}

// A reply as the tables compare it: "ok: " and the answer, or the refusal's text.
inline std::string said(const PostedCall& p) { return (p.answered && !p.rpc_error && !p.tool_error ? "ok: " : "") + p.text; }

}  // namespace calvorine_test
