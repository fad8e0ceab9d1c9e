#include "http_client/cloud_wire.h"

#include <utility>

#include "http_client/http.h"

namespace calvorine_lib::net {

std::expected<calvorine_core::sync::transport::WireAnswer, std::string> CloudWire::send(
    const calvorine_core::sync::transport::WireRequest& request) const {
  HttpRequest out;
  out.url = request.url;
  out.timeout_seconds = timeout_seconds_;
  out.abort = abort_.get();
  out.max_body_bytes = static_cast<std::size_t>(request.max_answer_bytes);
  for (const auto& [name, value] : request.headers) out.headers.push_back(name + ": " + value);
  // An empty Expect keeps libcurl from waiting on "100 Continue" before a large body.
  if (request.body) out.headers.emplace_back("Expect:");
  out.post_body = request.body;
  if (request.method != "GET" && request.method != "POST") out.method = request.method;
  HttpExchange answer = exchange(out);
  if (!answer.started || answer.status == 0) {
    return std::unexpected(answer.fault_detail.value_or("no answer from the server"));
  }
  calvorine_core::sync::transport::WireAnswer got;
  got.status = static_cast<int>(answer.status);
  got.body = std::move(answer.body);
  // An answer that began but did not end cleanly (cut off, timed out mid-body) was not read whole.
  if (answer.fault) got.body_fault = answer.fault_detail.value_or(*answer.fault);
  return got;
}

}  // namespace calvorine_lib::net
