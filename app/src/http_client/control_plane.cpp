#include "http_client/control_plane.h"

#include "json/source.h"
#include "json/value.h"

namespace calvorine_lib::net::mirror {

namespace {

ApiError unreachable(const HttpExchange& answer) {
  const std::string why = answer.fault_detail ? *answer.fault_detail : answer.fault.value_or("no answer");
  return ApiError{"the control plane could not be reached: " + why, std::nullopt};
}

bool success(long status) { return status >= 200 && status <= 299; }

// A body cut short after its status arrived is unreadable, not unreachable.
bool answered(const HttpExchange& answer) { return answer.started && answer.status != 0; }

}  // namespace

std::string Client::segment(std::string_view id) { return percent_encode(id); }

ApiError Client::refusal(const HttpExchange& answer) {
  if (auto body = calvorine_core::json::parse(answer.body); body && body->is_object()) {
    const auto* message = body->find("message");
    if (message != nullptr && message->is_string() && !message->as_string().empty()) {
      return ApiError{message->as_string(), answer.status};
    }
  }
  return ApiError{"the control plane answered " + std::to_string(answer.status), answer.status};
}

HttpRequest Client::request(std::string path) const {
  HttpRequest r;
  std::string base = base_url_;
  while (!base.empty() && base.back() == '/') base.pop_back();
  r.url = base + path;
  // The credential lives only in this header; no text made from a request repeats the headers.
  r.headers.push_back("Authorization: Bearer " + access_token_);
  r.timeout_seconds = kTimeoutSeconds;
  return r;
}

ApiResult<void> Client::kill_sandbox(std::string_view sandbox_id) const {
  auto r = request("/v1/sandboxes/" + segment(sandbox_id));
  r.method = "DELETE";
  r.read_refused_body = true;
  const HttpExchange answer = exchange(r);
  if (!answered(answer)) return std::unexpected(unreachable(answer));
  if (!success(answer.status)) return std::unexpected(refusal(answer));
  return {};
}

ApiResult<std::string> Client::transcript(std::string_view cloud_project_id, std::string_view session_id) const {
  auto r = request("/v1/projects/" + segment(cloud_project_id) + "/transcripts/" + segment(session_id));
  HttpExchange answer = exchange(r);
  if (!answered(answer)) return std::unexpected(unreachable(answer));
  if (!success(answer.status)) return std::unexpected(refusal(answer));
  if (answer.fault) {
    return std::unexpected(ApiError{"an unreadable answer: " + answer.fault_detail.value_or(*answer.fault), answer.status});
  }
  return std::move(answer.body);
}

}  // namespace calvorine_lib::net::mirror
