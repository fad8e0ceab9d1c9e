/*
 * Speaks to the control plane over HTTP: builds authorised requests, runs them through `exchange`
 * and turns each answer into a value or an `ApiError`. Most calls take the short path through
 * `json_call`, which returns the parsed body as it came. Calls that need certain fields or their
 * own view of the status go through `post` or `exchange` and check the answer themselves. An error
 * carries a status only when the server's status is what made the call fail; an unreachable
 * server, an unreadable body or a rejected mirror URL carries none. The client changes no state of
 * its own between calls.
 */
#include "http_client/control_plane.h"

#include <curl/curl.h>
#include <sodium.h>

#include <cstdlib>
#include <memory>

#include "json/codec.h"
#include "json/source.h"

namespace calvorine_lib::net::mirror {

namespace json = calvorine_core::json;

namespace {

// Takes the most exact cause at hand: the detailed text, else the plain fault, else "no answer".
ApiError unreachable(const HttpExchange& answer) {
  const std::string why = answer.fault_detail ? *answer.fault_detail : answer.fault.value_or("no answer");
  return ApiError{"the control plane could not be reached: " + why, std::nullopt};
}

// Redirects fall outside the range, so a 302 that reaches this point is handled as a refusal.
bool success(long status) { return status >= 200 && status <= 299; }

// A body cut short after its status arrived is unreadable, not unreachable.
bool answered(const HttpExchange& answer) { return answer.started && answer.status != 0; }

std::string trimmed_base(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // The last position exists because a first one was found. For " ab " they are 1 and 2, giving a
  // length of 2. Slashes are removed after the blanks, so that a slash followed by a space goes as
  // well.
  text = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string base64(const std::string& bytes) {
  // The length macro counts the terminating NUL: 3 bytes need 5 places, 4 characters and the NUL.
  // Empty input needs 1 and ends as an empty string.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The order of the checks decides which error the caller sees. The status comes before the fault,
// so a refusal whose body was cut off still reports its status.
ApiResult<json::Value> read_json(const HttpExchange& answer) {
  if (!answered(answer)) return std::unexpected(unreachable(answer));
  if (!success(answer.status)) return std::unexpected(Client::refusal(answer));
  // Checked before parsing, since a shortened body can still be valid JSON: "123" cut to "12"
  // would pass as another number.
  if (answer.fault) {
    return std::unexpected(ApiError{"an unreadable answer: " + answer.fault_detail.value_or(*answer.fault), std::nullopt});
  }
  auto value = json::parse(answer.body);
  if (!value) return std::unexpected(ApiError{"an unreadable answer: " + value.error().message(), std::nullopt});
  return std::move(*value);
}

// Escapes only the project. `rest` is appended as it is, so callers must pass their own variable
// parts through `segment` first.
std::string project_path(std::string_view project, std::string_view rest) {
  return "/v1/projects/" + Client::segment(project) + std::string(rest);
}

std::string repo_path(std::string_view project, std::string_view repo, std::string_view rest) {
  return project_path(project, "/repos/" + Client::segment(repo) + std::string(rest));
}

// The parts of a URL as libcurl reads it; none when it does not parse.
struct MirrorUrlParts {
  std::string scheme, host, port, path;
  bool has_user = false, has_password = false, has_query = false, has_fragment = false;
};

std::optional<MirrorUrlParts> mirror_url_parts(const std::string& text) {
  // The smart pointer frees the URL handle on each way out, including the failed parse below.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  // With no flags set, libcurl does not guess a scheme, so text without one is refused here.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    // libcurl allocated the value, so it is copied into a string before being given back with
    // `curl_free`.
    std::string out(value);
    curl_free(value);
    return out;
  };
  MirrorUrlParts p;
  p.scheme = part(CURLUPART_SCHEME).value_or("");
  p.host = part(CURLUPART_HOST).value_or("");
  // Asks for the scheme's default port when none is written, so an https URL with port 443 spelled
  // out compares equal to one without a port.
  p.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  p.path = part(CURLUPART_PATH).value_or("/");
  const auto user = part(CURLUPART_USER);
  p.has_user = user && !user->empty();
  p.has_password = part(CURLUPART_PASSWORD).has_value();
  p.has_query = part(CURLUPART_QUERY).has_value();
  p.has_fragment = part(CURLUPART_FRAGMENT).has_value();
  return p;
}

ApiError unreadable(std::string_view what, std::string_view why) {
  return ApiError{std::string(what) + std::string(why), std::nullopt};
}

}  // namespace

std::optional<std::string> control_plane_url() {
  const char* set = std::getenv("CALVORINE_CONTROL_PLANE_URL");
  // A variable that is set but blank gives no URL at all; the default applies only when the
  // variable is not set.
  std::string url = trimmed_base(set != nullptr ? std::string_view(set) : kDefaultControlPlaneUrl);
  if (url.empty()) return std::nullopt;
  return url;
}

// Request paths begin with a slash, so those at the end of the base are removed to avoid a double
// one.
Client::Client(std::string base_url, std::string access_token, long timeout_seconds)
    : base_url_(std::move(base_url)), access_token_(std::move(access_token)), timeout_seconds_(timeout_seconds) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

// Escapes each byte other than an ASCII letter or digit, so a value stays one path part or query
// value whatever it holds: "/" becomes %2F and cannot open a new part. For "-", byte 0x2D, the
// high half picks '2' and the low half 'D', giving %2D.
std::string Client::segment(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // A plain char may be negative for bytes from 0x80 up, which would give a negative index into
    // the hex digits.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(ch);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

// Prefers the server's own words, a string "reason" in a JSON object. A body that is cut off, not
// JSON or without that key gives a general text; the status is kept either way.
ApiError Client::refusal(const HttpExchange& answer) {
  if (!answer.fault) {
    if (auto body = json::parse(answer.body); body && body->is_object()) {
      const auto* reason = body->find("reason");
      if (reason != nullptr && reason->is_string()) return ApiError{reason->as_string(), answer.status};
    }
  }
  return ApiError{"the control plane answered " + std::to_string(answer.status), answer.status};
}

HttpRequest Client::request(std::string_view method, const std::string& path,
                            const std::optional<json::Value>& body) const {
  HttpRequest r;
  r.url = base_url_ + path;
  // The credential lives only in this header; no text made from a request repeats the headers.
  r.headers.push_back("Authorization: Bearer " + access_token_);
  r.timeout_seconds = timeout_seconds_;
  // `refusal` takes its reason from the body of a failed answer, so that body has to be read too.
  r.read_refused_body = true;
  if (body) {
    r.headers.emplace_back("Content-Type: application/json");
    r.post_body = json::to_text(*body);
  }
  // Only other methods, here PUT and DELETE, are named outright. GET and POST are told apart by
  // the presence of a post body, which is why a POST without content gets an empty one below.
  if (method != "GET" && method != "POST") r.method = std::string(method);
  if (method == "POST" && !body) {
    r.post_body = std::string();
    r.headers.emplace_back("Content-Type:");  // no body, so no form type either
  }
  return r;
}

ApiResult<json::Value> Client::json_call(std::string_view method, const std::string& path,
                                         const std::optional<json::Value>& body) const {
  return read_json(exchange(request(method, path, body)));
}

// Succeeds for whatever status arrived, even when the body was cut short. The caller has to check
// status and fault itself; `seed` needs this because one of its useful answers is a 422.
ApiResult<HttpExchange> Client::post(const std::string& path, const json::Value& body) const {
  HttpExchange answer = exchange(request("POST", path, body));
  if (!answered(answer)) return std::unexpected(unreachable(answer));
  return answer;
}

ApiResult<json::Value> Client::environment(std::string_view project) const {
  return json_call("GET", project_path(project, "/environment"), std::nullopt);
}

ApiResult<json::Value> Client::set_environment_base(std::string_view project,
                                                    const std::optional<std::string>& base) const {
  // A missing base is sent as an explicit JSON null; the key is present either way.
  json::Value body(json::Object{{"base", base ? json::Value(*base) : json::Value(nullptr)}});
  return json_call("PUT", project_path(project, "/environment/base"), body);
}

ApiResult<json::Value> Client::set_environment_file(std::string_view project, const std::string& repo,
                                                    const std::string& path, const std::string& content) const {
  // File content can hold bytes that a JSON string cannot carry as they are, so it travels as
  // base64.
  json::Value body(
      json::Object{{"repo", json::Value(repo)}, {"path", json::Value(path)}, {"content", json::Value(base64(content))}});
  return json_call("PUT", project_path(project, "/environment/files"), body);
}

ApiResult<json::Value> Client::remove_environment_file(std::string_view project, std::string_view repo,
                                                       std::string_view path) const {
  // Repository and path go into the query, as this request has no body. Both are escaped, so
  // "a/b.env" is sent as a%2Fb%2Eenv.
  return json_call("DELETE",
                   project_path(project, "/environment/files?repo=" + segment(repo) + "&path=" + segment(path)),
                   std::nullopt);
}

ApiResult<json::Value> Client::set_environment_variable(std::string_view project, std::string_view name,
                                                        const std::string& value) const {
  return json_call("PUT", project_path(project, "/environment/variables/" + segment(name)),
                   json::Value(json::Object{{"value", json::Value(value)}}));
}

ApiResult<json::Value> Client::remove_environment_variable(std::string_view project, std::string_view name) const {
  return json_call("DELETE", project_path(project, "/environment/variables/" + segment(name)), std::nullopt);
}

ApiResult<json::Value> Client::task_diff(std::string_view project, std::string_view task) const {
  return json_call("GET", project_path(project, "/tasks/" + segment(task) + "/diff"), std::nullopt);
}

ApiResult<json::Value> Client::task_spend(std::string_view project, std::string_view task) const {
  return json_call("GET", project_path(project, "/tasks/" + segment(task) + "/spend"), std::nullopt);
}

ApiResult<json::Value> Client::usage() const { return json_call("GET", "/v1/usage", std::nullopt); }

ApiResult<json::Value> Client::sandbox_status(std::string_view sandbox_id) const {
  return json_call("GET", "/v1/sandboxes/" + segment(sandbox_id), std::nullopt);
}

ApiResult<json::Value> Client::terminal_ticket(std::string_view sandbox_id) const {
  // Has no content to send, so it takes the empty-body branch in `request`.
  return json_call("POST", "/v1/sandboxes/" + segment(sandbox_id) + "/terminal-tickets", std::nullopt);
}

// Accepts exactly one URL for a repository: the base's scheme, host and port, then the base's path
// followed by /git/, the project, a slash, the repository and .git. It is handed out together with
// a token, so an address elsewhere must not get through.
ApiResult<void> Client::check_mirror_url(std::string_view project, std::string_view repo, const std::string& url) const {
  const ApiError rejected{"the control plane answered a mirror URL that isn't its own: " + url, std::nullopt};
  const auto base = mirror_url_parts(base_url_);
  const auto given = mirror_url_parts(url);
  if (!base || !given) return std::unexpected(rejected);
  // libcurl reports "/" for a URL without a path. Stripping it gives an expected path of
  // "/git/p1/web.git"; a base path of "/api/" gives "/api/git/p1/web.git".
  std::string base_path = base->path;
  while (!base_path.empty() && base_path.back() == '/') base_path.pop_back();
  // Project and repository are put in as written, without `segment`, and the comparison is exact.
  const std::string expected = base_path + "/git/" + std::string(project) + "/" + std::string(repo) + ".git";
  const bool same_origin = base->scheme == given->scheme && base->host == given->host && base->port == given->port;
  const bool web = given->scheme == "http" || given->scheme == "https";
  if (!same_origin || !web || given->has_user || given->has_password || given->has_query || given->has_fragment ||
      given->path != expected) {
    return std::unexpected(rejected);
  }
  return {};
}

// Asks for a "seed" token when a seed branch is given and for a "read" token otherwise. A
// credential comes back only if the answer is whole, both fields are strings and the URL passes
// `check_mirror_url`.
ApiResult<Credential> Client::mint(std::string_view project, std::string_view repo, const Access& access) const {
  json::Object body{{"access", json::Value(std::string(access.seed_branch ? "seed" : "read"))}};
  if (access.seed_branch) body.emplace_back("defaultBranch", json::Value(*access.seed_branch));
  auto answer = post(repo_path(project, repo, "/tokens"), json::Value::object(std::move(body)));
  if (!answer) return std::unexpected(std::move(answer).error());
  if (!success(answer->status)) return std::unexpected(refusal(*answer));
  if (answer->fault) return std::unexpected(unreadable("an unreadable token: ", answer->fault_detail.value_or(*answer->fault)));
  auto value = json::parse(answer->body);
  if (!value) return std::unexpected(unreadable("an unreadable token: ", value.error().message()));
  // Keys are looked up only on an object; any other JSON value leaves both pointers null and fails
  // the check below.
  const json::Value* url = value->is_object() ? value->find("url") : nullptr;
  const json::Value* token = value->is_object() ? value->find("token") : nullptr;
  if (url == nullptr || !url->is_string() || token == nullptr || !token->is_string()) {
    return std::unexpected(unreadable("an unreadable token: ", "the answer needs a string \"url\" and \"token\""));
  }
  if (auto checked = check_mirror_url(project, repo, url->as_string()); !checked) return std::unexpected(checked.error());
  return Credential{url->as_string(), token->as_string()};
}

ApiResult<SeedAnswer> Client::seed(std::string_view project, std::string_view repo, const std::string& remote,
                                   const std::string& default_branch) const {
  const json::Value body =
      json::Value::object({{"remote", json::Value(remote)}, {"defaultBranch", json::Value(default_branch)}});
  auto answer = post(repo_path(project, repo, "/seed"), body);
  if (!answer) return std::unexpected(std::move(answer).error());
  // Unlike in `read_json`, the body is needed before the status can be judged, so a refusal that
  // is cut short or is not a JSON object is reported as unreadable, without its status.
  if (answer->fault) return std::unexpected(unreadable("an unreadable answer: ", answer->fault_detail.value_or(*answer->fault)));
  auto value = json::parse(answer->body);
  if (!value || !value->is_object()) {
    return std::unexpected(unreadable("an unreadable answer: ", value ? "the answer is not an object" : value.error().message()));
  }
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    const json::Value* v = value->find(key);
    if (v != nullptr && v->is_string()) return v->as_string();
    return std::nullopt;
  };
  const json::Value* needs_push = value->find("needsPush");
  // Only a true boolean counts; a missing key or a string "true" means no push is needed.
  const bool push = needs_push != nullptr && needs_push->kind() == json::Kind::Bool && needs_push->as_bool();
  // The flag decides what the text beside it means: the head after a 200, the server's reason
  // after a 422 that asks for a push. Other success statuses, such as 201, fall through to the
  // errors below.
  if (answer->status == 200) return SeedAnswer{true, text_of("head").value_or("")};
  if (answer->status == 422 && push) return SeedAnswer{false, text_of("reason").value_or("")};
  if (auto reason = text_of("reason")) return std::unexpected(ApiError{*reason, answer->status});
  return std::unexpected(ApiError{"the control plane answered " + std::to_string(answer->status), answer->status});
}

// Returns the deleted branches as pairs of repository and branch, in the server's order. An empty
// list of branches is still sent, as an empty array.
ApiResult<std::vector<std::pair<std::string, std::string>>> Client::retire(std::string_view project,
                                                                           const std::vector<std::string>& branches) const {
  json::Array names;
  for (const auto& b : branches) names.emplace_back(b);
  auto answer = post(project_path(project, "/retire"), json::Value(json::Object{{"branches", json::Value(std::move(names))}}));
  if (!answer) return std::unexpected(std::move(answer).error());
  auto value = read_json(*answer);
  if (!value) return std::unexpected(std::move(value).error());
  const json::Value* deleted = value->is_object() ? value->find("deleted") : nullptr;
  if (deleted == nullptr || !deleted->is_array()) {
    return std::unexpected(unreadable("an unreadable answer: ", "the answer has no array \"deleted\""));
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& entry : deleted->as_array()) {
    const json::Value* repo = entry.is_object() ? entry.find("repo") : nullptr;
    const json::Value* branch = entry.is_object() ? entry.find("branch") : nullptr;
    if (repo == nullptr || !repo->is_string() || branch == nullptr || !branch->is_string()) {
      // One malformed entry fails the whole answer, so a caller does not take a partial list for a
      // complete one.
      return std::unexpected(unreadable("an unreadable answer: ", "a deleted entry needs a string \"repo\" and \"branch\""));
    }
    pairs.emplace_back(repo->as_string(), branch->as_string());
  }
  return pairs;
}

ApiResult<std::string> Client::provision(std::string_view project, const json::Value& request) const {
  auto answer = post(project_path(project, "/sandboxes"), request);
  if (!answer) return std::unexpected(std::move(answer).error());
  auto value = read_json(*answer);
  if (!value) return std::unexpected(std::move(value).error());
  // Only the id is taken from the answer; its other fields are dropped.
  const json::Value* id = value->is_object() ? value->find("id") : nullptr;
  if (id == nullptr || !id->is_string()) {
    return std::unexpected(ApiError{"an unreadable answer: the answer has no string \"id\"", std::nullopt});
  }
  return id->as_string();
}

ApiResult<json::Value> Client::pair_self_hosted_machine(std::string_view name) const {
  return json_call("POST", "/v1/self-hosted/machines", json::Value(json::Object{{"name", json::Value(std::string(name))}}));
}

ApiResult<json::Value> Client::remove_self_hosted_machine(std::string_view machine_id) const {
  // Goes through `json_call`, so even a successful removal must answer with a JSON body to count
  // as one.
  return json_call("DELETE", "/v1/self-hosted/machines/" + segment(machine_id), std::nullopt);
}

// Judges by the status alone and does not go through `json_call`, so an empty body, as with a 204,
// is still a success instead of a parse error.
ApiResult<void> Client::kill_sandbox(std::string_view sandbox_id) const {
  const HttpExchange answer = exchange(request("DELETE", "/v1/sandboxes/" + segment(sandbox_id), std::nullopt));
  if (!answered(answer)) return std::unexpected(unreachable(answer));
  if (!success(answer.status)) return std::unexpected(refusal(answer));
  return {};
}

ApiResult<std::string> Client::transcript(std::string_view cloud_project_id, std::string_view session_id) const {
  HttpExchange answer =
      exchange(request("GET", project_path(cloud_project_id, "/transcripts/" + segment(session_id)), std::nullopt));
  if (!answered(answer)) return std::unexpected(unreachable(answer));
  if (!success(answer.status)) return std::unexpected(refusal(answer));
  // The text is returned without parsing, so nothing later here would notice a cut-off body;
  // without this check a partial transcript would look complete.
  if (answer.fault) {
    return std::unexpected(ApiError{"an unreadable answer: " + answer.fault_detail.value_or(*answer.fault), std::nullopt});
  }
  return std::move(answer.body);
}

}  // namespace calvorine_lib::net::mirror
