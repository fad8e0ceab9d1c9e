// Linear reached through its GraphQL API over HTTPS (libcurl): the issue record the import and
// refresh read, and the client that fetches one issue or pages through all of them. The API key
// travels only in the request's Authorization header and never appears in an error text. Calls
// block; make them without the application state's lock, from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_lib::linear {

template <class T>
using LinearResult = std::expected<T, std::string>;

inline constexpr std::string_view kDefaultEndpoint = "https://api.linear.app/graphql";
// The app setting that points the client elsewhere (a proxy, a test server).
inline constexpr std::string_view kEndpointSetting = "linear_api_url";

namespace types {

struct LinearState {
  std::string name;
  std::string type;
  bool operator==(const LinearState&) const = default;
};
struct LinearLabel {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  bool operator==(const LinearLabel&) const = default;
};
struct LinearComment {
  std::optional<std::string> author;  // the user's name
  std::string body;
  bool operator==(const LinearComment&) const = default;
};
struct LinearIssue {
  std::string id;
  std::string identifier;
  std::string title;
  std::optional<std::string> description;
  std::optional<LinearState> state;
  std::vector<LinearLabel> labels;
  std::optional<std::string> project;  // the Linear project's name
  std::vector<LinearComment> comments;
  std::string created_at;
  std::string updated_at;
  bool operator==(const LinearIssue&) const = default;
};

}  // namespace types

using types::LinearIssue;
using types::LinearState;

namespace client {

class LinearClient {
 public:
  // Refuses a key that is empty or holds a line break (it goes into a header).
  static LinearResult<LinearClient> create(std::string api_key, std::string endpoint = std::string(kDefaultEndpoint));

  LinearResult<LinearIssue> get_issue(std::string_view issue_id) const;
  // Every issue the key can see, 100 a page.
  LinearResult<std::vector<LinearIssue>> list_all_issues() const;

 private:
  LinearClient(std::string key, std::string endpoint) : key_(std::move(key)), endpoint_(std::move(endpoint)) {}
  // The "data" member of the answer, as JSON text, or the failure.
  LinearResult<std::string> post(const std::string& body) const;

  std::string key_;
  std::string endpoint_;
};

}  // namespace client

using client::LinearClient;

}  // namespace calvorine_lib::linear
