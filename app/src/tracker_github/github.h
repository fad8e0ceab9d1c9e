// GitHub reached through the gh program: the issue record as gh reports it, the client that lists,
// searches, fetches and opens one repository's issues and lists and creates its labels, and opening a
// pull request. Every call runs gh from an argument list and blocks; call it without holding the
// application state's lock, from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/value.h"

namespace calvorine_lib::github {

namespace json = calvorine_core::json;

template <class T>
using GhResult = std::expected<T, std::string>;

namespace types {

struct GithubLabel {
  std::string name;
  std::string color;
  bool operator==(const GithubLabel&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(GithubLabel)

struct GithubUser {
  std::string login;
  bool operator==(const GithubUser&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(GithubUser)

struct GithubComment {
  std::optional<std::string> author;  // the login; none for a deleted account
  std::string body;
  std::string id;
  std::string url;         // ends in "#issuecomment-<id>"
  std::string created_at;  // RFC 3339
  bool operator==(const GithubComment&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(GithubComment)

struct GithubIssue {
  std::int64_t number = 0;
  std::string title;
  std::string body;
  std::string url;
  std::string state;  // "OPEN" or "CLOSED" as gh writes it
  std::vector<GithubLabel> labels;
  std::vector<GithubUser> assignees;
  std::optional<std::string> author;
  std::vector<GithubComment> comments;
  std::string created_at;  // RFC 3339 as gh writes it
  std::string updated_at;
  bool operator==(const GithubIssue&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(GithubIssue)

// One issue from gh's JSON object ("author" and comment authors are {"login": …} there).
GhResult<GithubIssue> issue_from_gh(const json::Value& v);

// "2024-05-06T07:08:09Z" (a fraction and a "+hh:mm" offset allowed) in ms since the epoch; none
// when the text is no such time.
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text);

}  // namespace types

using types::GithubIssue;

// True for "owner/name" where the owner is letters, digits and "-" and the name letters, digits, "-",
// "_" and "."; neither part empty or beginning with "-", the name not "." or "..". Only such a text
// reaches gh, so a repository can never read as one of its options.
bool is_repo_name(std::string_view repo);

// The gh program found on PATH, or none. Looked up on every call, so a changed PATH is seen.
std::optional<std::string> gh_path();

namespace client {

class GithubClient {
 public:
  // The missing-gh refusal, or the repository refusal for a text that is no owner/name.
  static GhResult<GithubClient> create(std::string repo);

  const std::string& repo() const { return repo_; }
  // The whole issue with its comments.
  GhResult<GithubIssue> get_issue(std::int64_t number) const;
  // A pull request's "state", "reviewDecision" and "statusCheckRollup" as gh reports them; only a
  // positive number is asked for, so it can never read as an option.
  GhResult<json::Value> view_pull_request(std::int64_t number) const;
  // Up to 1000 open and closed issues, without comments.
  GhResult<std::vector<GithubIssue>> list_all_issues() const;
  // Up to `limit` open and closed issues matching gh's search syntax.
  GhResult<std::vector<GithubIssue>> search_all_issues(std::string_view query, std::uint32_t limit) const;
  // Open issues matching `query` (empty: all open ones), at most `limit`.
  GhResult<std::vector<GithubIssue>> search_open_issues(std::string_view query, std::uint32_t limit) const;
  // Opens the issue and reads it back: two gh runs. The issue may exist although this fails (no URL
  // or number in gh's answer, or a failing read-back).
  GhResult<GithubIssue> create_issue(std::string_view title, std::string_view body,
                                     const std::vector<std::string>& labels,
                                     const std::vector<std::string>& assignees) const;
  // Up to 1000 open and closed issues updated at or after `millis`, without comments.
  GhResult<std::vector<GithubIssue>> issues_updated_since(std::int64_t millis) const;
  // One `issue edit` with the given changes; none given runs nothing. The body goes to gh on its
  // standard input, so no size limit of an argument and no other local user sees it.
  GhResult<void> edit_issue(std::int64_t number, const std::optional<std::string>& title,
                            const std::optional<std::string>& body, const std::vector<std::string>& add_labels,
                            const std::vector<std::string>& remove_labels, const std::vector<std::string>& add_assignees,
                            const std::vector<std::string>& remove_assignees) const;
  // `issue reopen` or `issue close`.
  GhResult<void> set_issue_open(std::int64_t number, bool open) const;
  // The new comment's URL, or empty when gh printed none; the body goes on standard input.
  GhResult<std::string> comment_on_issue(std::int64_t number, std::string_view body) const;
  // `ref` is a comment id or a comment's URL ("…#issuecomment-<id>"); one already gone is no failure.
  GhResult<void> delete_comment(std::string_view ref) const;
  // The login gh is signed in as; "gh is not signed in — run `gh auth login`" when gh prints none.
  // Kept for 300 seconds per gh program; a failure is never kept.
  GhResult<std::string> viewer_login() const;
  // The repository's label names in gh's order, at most 500.
  GhResult<std::vector<std::string>> list_labels() const;
  // Creates the label or updates its colour; a colour that is no six-digit hex (a leading "#"
  // allowed) or none gives "6b7280".
  GhResult<void> create_label(std::string_view name, const std::optional<std::string>& color) const;
  // gh's GraphQL passthrough: "api", "graphql", then `words` (each variable a "-f"/"-F" word and a
  // "name=value" word, so no value can read as an option); gh's standard output.
  GhResult<std::string> graphql(std::vector<std::string> words) const;

 private:
  GithubClient(std::string gh, std::string repo) : gh_(std::move(gh)), repo_(std::move(repo)) {}
  // `input`, when given, is written to gh's standard input. A failure is "gh {words} failed: {why}".
  GhResult<std::string> run_gh(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const;
  GhResult<std::vector<GithubIssue>> list(std::vector<std::string> args) const;

  std::string gh_;
  std::string repo_;
};

// The client's `viewer_login` without a repository; the missing-gh refusal when gh is not found.
GhResult<std::string> viewer_login();
// Tests: how long a login read stays kept (300 seconds outside tests); answers the length before.
std::chrono::milliseconds set_viewer_login_ttl(std::chrono::milliseconds ttl);

// Opens the pull request and answers its URL: "gh pr create failed: {}" or
// "could not find PR URL in gh output: {}".
GhResult<std::string> create_pr(std::string_view repo, std::string_view base, std::string_view head,
                                std::string_view title, std::string_view body, std::string_view cwd);

}  // namespace client

using client::GithubClient;
using client::set_viewer_login_ttl;
using client::viewer_login;

// "updated:>=YYYY-MM-DDTHH:MM:SSZ" for a time in ms since the epoch, rounded down to the second.
std::string updated_since_query(std::int64_t millis);
// The comment id a reference names: a decimal id, or the digits after its last "#issuecomment-".
std::optional<std::uint64_t> comment_id_of(std::string_view ref);
// One gh list-flag value holding exactly `name`: gh splits these values at commas unless quoted.
std::string list_flag_value(std::string_view name);

// The wanted names, trimmed, that match no repository label ignoring ASCII case, each once (the
// first spelling wins), in the given order. Blank names are skipped; only blank names ask gh nothing.
GhResult<std::vector<std::string>> missing_labels(const GithubClient& client, const std::vector<std::string>& names);

}  // namespace calvorine_lib::github
