// The control-plane client the session commands use: deleting a cloud sandbox and fetching a cloud
// session's transcript archive, both over net/http with the account's bearer credential. Any
// thread; a client holds no shared state and each call blocks until its one exchange ends.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http_client/http.h"

namespace calvorine_lib::net::mirror {

// A failed control-plane call: its text (never holding the credential) and the status, when the
// control plane answered.
struct ApiError {
  std::string message;
  std::optional<long> status;
  const std::string& display() const { return message; }
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

class Client {
 public:
  // How long one request may take.
  static constexpr long kTimeoutSeconds = 360;

  Client(std::string base_url, std::string access_token)
      : base_url_(std::move(base_url)), access_token_(std::move(access_token)) {}

  const std::string& base_url() const { return base_url_; }

  // DELETE {base}/v1/sandboxes/{sandbox}; any 2xx is success.
  ApiResult<void> kill_sandbox(std::string_view sandbox_id) const;
  // GET {base}/v1/projects/{cloud project}/transcripts/{session}: the archive's bytes unchanged.
  ApiResult<std::string> transcript(std::string_view cloud_project_id, std::string_view session_id) const;

  // The refusal of a non-2xx answer: its problem body's "message" when it has one, else
  // "the control plane answered {status}"; the status kept.
  static ApiError refusal(const HttpExchange& answer);
  // One id as one URL path segment: every byte but the unreserved ones percent-encoded.
  static std::string segment(std::string_view id);

 private:
  HttpRequest request(std::string path) const;

  std::string base_url_;
  std::string access_token_;
};

}  // namespace calvorine_lib::net::mirror
