// The control-plane client: the cloud service that runs cloud agent sessions, keeps their
// environment and meters their spend. Any thread; a client is made for one command's calls, holds
// no shared state, and each call blocks until its one exchange ends (no retry inside).
#pragma once

#include <expected>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_client/http.h"
#include "json/value.h"

namespace calvorine_lib::net::mirror {

// A failed control-plane call: its text for the person (never holding the credential) and the
// status, only when the control plane answered and refused.
struct ApiError {
  std::string message;
  std::optional<long> status;
  const std::string& display() const { return message; }
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

// What a minted repository token may do: read the mirror, or seed it with its default branch.
struct Access {
  std::optional<std::string> seed_branch;  // none: read
  static Access read() { return {}; }
  static Access seed(std::string default_branch) { return Access{std::move(default_branch)}; }
};

// A minted repository credential: the mirror's git URL (checked to be the control plane's own)
// and its short-lived token; held in memory only.
struct Credential {
  std::string url;
  std::string token;
};

// The seed endpoint's answer: seeded (with the head it reports) or a push needed (with its reason).
struct SeedAnswer {
  bool seeded = false;
  std::string text;  // the head when seeded, else the reason; empty when none was given
};

// An answer whose failure is told by its text alone, for commands that pass it on to the person.
template <class T>
std::expected<T, std::string> with_message_only(ApiResult<T>&& r) {
  if (!r) return std::unexpected(std::move(r.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// The built-in control plane, used when CALVORINE_CONTROL_PLANE_URL is not set.
inline constexpr std::string_view kDefaultControlPlaneUrl = "https://control.calvorine.app";

// The base URL from CALVORINE_CONTROL_PLANE_URL (else the built-in one), trimmed and without
// trailing "/"; none when that leaves nothing, which switches cloud agents off.
std::optional<std::string> control_plane_url();

class Client {
 public:
  // One request, from connecting until its answer's body is read.
  static constexpr long kTimeoutSeconds = 360;

  // Trailing "/" of the base are dropped; nothing else about it changes. The timeout is only
  // shortened by tests that stall the server.
  Client(std::string base_url, std::string access_token, long timeout_seconds = kTimeoutSeconds);

  const std::string& base_url() const { return base_url_; }

  // `path` begins with "/v1/" and has its variable parts through `segment` already. A 2xx answer
  // is read as one JSON value; any other status is `refusal`.
  ApiResult<calvorine_core::json::Value> json_call(std::string_view method, const std::string& path,
                                                   const std::optional<calvorine_core::json::Value>& body) const;
  // A POST whose answer is handed back unread for the caller's own status rules; only a failure
  // to reach the control plane is an error.
  ApiResult<HttpExchange> post(const std::string& path, const calvorine_core::json::Value& body) const;

  ApiResult<calvorine_core::json::Value> environment(std::string_view project) const;
  ApiResult<calvorine_core::json::Value> set_environment_base(std::string_view project,
                                                              const std::optional<std::string>& base) const;
  // `content` is the file's bytes; they travel Base64-encoded.
  ApiResult<calvorine_core::json::Value> set_environment_file(std::string_view project, const std::string& repo,
                                                              const std::string& path,
                                                              const std::string& content) const;
  ApiResult<calvorine_core::json::Value> remove_environment_file(std::string_view project, std::string_view repo,
                                                                 std::string_view path) const;
  ApiResult<calvorine_core::json::Value> set_environment_variable(std::string_view project, std::string_view name,
                                                                  const std::string& value) const;
  ApiResult<calvorine_core::json::Value> remove_environment_variable(std::string_view project,
                                                                     std::string_view name) const;
  ApiResult<calvorine_core::json::Value> task_diff(std::string_view project, std::string_view task) const;
  ApiResult<calvorine_core::json::Value> task_spend(std::string_view project, std::string_view task) const;
  ApiResult<calvorine_core::json::Value> usage() const;
  ApiResult<calvorine_core::json::Value> sandbox_status(std::string_view sandbox_id) const;
  ApiResult<calvorine_core::json::Value> terminal_ticket(std::string_view sandbox_id) const;
  // POST /v1/projects/{project}/repos/{repo}/tokens: a token for the repository's mirror.
  ApiResult<Credential> mint(std::string_view project, std::string_view repo, const Access& access) const;
  // POST /v1/projects/{project}/repos/{repo}/seed {"remote", "defaultBranch"}.
  ApiResult<SeedAnswer> seed(std::string_view project, std::string_view repo, const std::string& remote,
                             const std::string& default_branch) const;
  // POST /v1/projects/{project}/retire {"branches"}: the (repo, branch) pairs it deleted.
  ApiResult<std::vector<std::pair<std::string, std::string>>> retire(std::string_view project,
                                                                     const std::vector<std::string>& branches) const;
  // Accepts only the control plane's own git URL of that repository: same origin, http(s), no
  // user, password, query or fragment, path "{base path}/git/{project}/{repo}.git".
  ApiResult<void> check_mirror_url(std::string_view project, std::string_view repo, const std::string& url) const;

  // POST the provision request; the new sandbox's "id".
  ApiResult<std::string> provision(std::string_view project, const calvorine_core::json::Value& request) const;

  // POST /v1/self-hosted/machines {"name"}: a new machine of the account with its one-time
  // pairing code and the command line that redeems it.
  ApiResult<calvorine_core::json::Value> pair_self_hosted_machine(std::string_view name) const;
  // DELETE /v1/self-hosted/machines/{machine}.
  ApiResult<calvorine_core::json::Value> remove_self_hosted_machine(std::string_view machine_id) const;

  // DELETE {base}/v1/sandboxes/{sandbox}; any 2xx is success.
  ApiResult<void> kill_sandbox(std::string_view sandbox_id) const;
  // GET {base}/v1/projects/{cloud project}/transcripts/{session}: the archive's bytes unchanged.
  ApiResult<std::string> transcript(std::string_view cloud_project_id, std::string_view session_id) const;

  // The refusal of a non-2xx answer: its problem body's "reason" when it has one (an empty one
  // too), else "the control plane answered {status}"; the status kept.
  static ApiError refusal(const HttpExchange& answer);
  // A value as one path segment or query value: every byte but ASCII letters and digits
  // percent-encoded, so no value can add a path level or a query key.
  static std::string segment(std::string_view value);

 private:
  HttpRequest request(std::string_view method, const std::string& path,
                      const std::optional<calvorine_core::json::Value>& body) const;

  std::string base_url_;
  std::string access_token_;
  long timeout_seconds_;
};

}  // namespace calvorine_lib::net::mirror
