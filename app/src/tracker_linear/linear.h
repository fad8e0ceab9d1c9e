// Linear reached through its GraphQL API over HTTPS (libcurl): the issue record the import and
// refresh read, and the client that fetches one issue or pages through all of them. The API key
// travels only in the request's Authorization header and never appears in an error text. Calls
// block; make them without the application state's lock, from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracker_records/json_text.h"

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
  std::string id;
  std::string created_at;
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
  std::string project_id;  // with `project`
  bool operator==(const LinearIssue&) const = default;
};

// The issues as the interface reads them: Linear's own member names, nesting and order, every member
// present ("description", "project", "state", a label's "color" and a comment's "user" null when
// they hold nothing). Written as it is when answered.
tracker::JsonText issues_json(const std::vector<LinearIssue>& issues);

}  // namespace types

using types::LinearIssue;
using types::LinearState;

namespace client {

class LinearClient {
 public:
  // Refuses a key that is blank or holds a control byte other than a tab (it goes into a header
  // as it is, untrimmed).
  static LinearResult<LinearClient> create(std::string api_key, std::string endpoint = std::string(kDefaultEndpoint));

  LinearResult<LinearIssue> get_issue(std::string_view issue_id) const;
  // Every issue the key can see, oldest first, 250 a page.
  LinearResult<std::vector<LinearIssue>> list_all_issues() const;
  // At most 50 issues, most recently updated first, without comments: those of the identifier
  // when the query reads as one ("ABC-42"), else those whose content holds the query as sent.
  LinearResult<std::vector<LinearIssue>> search_issues(std::string_view query) const;

 private:
  LinearClient(std::string key, std::string endpoint) : key_(std::move(key)), endpoint_(std::move(endpoint)) {}
  // The "data" member of the answer, as JSON text, or the failure.
  LinearResult<std::string> post(const std::string& body) const;

  std::string key_;
  std::string endpoint_;
};

// A team key (ASCII letters and digits) and a number that is not negative, split at the first "-"
// of the trimmed text ("ABC-42", " abc-7 ", "ABC-+5"); none for anything else.
struct Identifier {
  std::string team;
  std::int64_t number = 0;
  bool operator==(const Identifier&) const = default;
};
std::optional<Identifier> parse_identifier(std::string_view text);

}  // namespace client

using client::LinearClient;

}  // namespace calvorine_lib::linear
