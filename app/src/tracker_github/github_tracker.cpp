/*
 * Serves one repository's issues, labels, comments and pull requests by passing requests to the gh
 * client and turning its answers into backend-neutral records. A key given as text goes through
 * one number parser before it reaches the client. A fetched or newly opened issue gets its
 * priority and due date from a further read of the repository's fields, while lists come back
 * without them. Operations made of several requests run in a fixed order and undo nothing when a
 * later one fails. The last part chooses the backend for a stored connection, asking first a
 * process-wide replacement factory that sits behind a mutex.
 */
#include "tracker_github/github_tracker.h"

#include <charconv>
#include <iostream>
#include <mutex>

#include "tracker_feedback/feedback.h"
#include "tracker_github/github_fields.h"
#include "tracker_records/mapping.h"
#include "tracker_github/pull_requests.h"
#include "util/text.h"

namespace calvorine_lib::tracker {

namespace gf = github::fields;

namespace service {

RemoteIssue remote_issue_of(const github::GithubIssue& issue) {
  RemoteIssue r;
  r.key = std::to_string(issue.number);
  r.url = issue.url;
  r.title = issue.title;
  r.body = issue.body;
  // Whatever is not "closed" in some letter case counts as open: "CLOSED" gives false, an empty
  // state gives true.
  r.open = calvorine_core::util::ascii_lower(issue.state) != "closed";
  for (const auto& l : issue.labels) r.labels.push_back(l.name);
  for (const auto& a : issue.assignees) r.assignees.push_back(a.login);
  r.author = issue.author.value_or("");
  for (const auto& c : issue.comments) {
    // GitHub names no id for some comments; the address then stands in for it.
    r.comments.push_back(RemoteComment{c.id.empty() ? c.url : c.id, c.url, c.body, c.author.value_or(""),
                                       github::types::parse_rfc3339_millis(c.created_at)});
  }
  r.created_at = github::types::parse_rfc3339_millis(issue.created_at);
  r.updated_at = github::types::parse_rfc3339_millis(issue.updated_at);
  return r;
}

}  // namespace service

namespace {

// Keeps the client's order. The field values stay unset, since reading them would cost another
// request per issue.
template <class T>
std::vector<RemoteIssue> remote_all(const std::vector<T>& issues) {
  std::vector<RemoteIssue> out;
  out.reserve(issues.size());
  for (const auto& i : issues) out.push_back(service::remote_issue_of(i));
  return out;
}

TrackerResult<std::vector<RemoteIssue>> remote_list(github::GhResult<std::vector<github::GithubIssue>> listed) {
  if (!listed) return std::unexpected(std::move(listed).error());
  return remote_all(*listed);
}

}  // namespace

// The whole trimmed text must be a positive decimal number: " 42 " gives 42, while "#42", "+42",
// "0" and a number too large for 64 bits are refused. The message quotes the key untrimmed.
TrackerResult<std::int64_t> github_issue_number(std::string_view key) {
  const std::string t = calvorine_core::util::trim(key);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // from_chars reports no error when it stops at a stray character, so the end is compared too:
  // "42a" reads as 42 but ends before the "a" and is refused.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || n <= 0) {
    return std::unexpected("`" + std::string(key) + "` is not a GitHub issue number");
  }
  return n;
}

TrackerResult<GithubTracker> GithubTracker::create(TrackerRef ref, fields::FieldMapping fields) {
  if (ref.kind != TrackerKind::GitHub || !github::is_repo_name(ref.reference)) {
    return std::unexpected("`" + ref.text() + "` is not a GitHub repository");
  }
  // The client is made while `ref` is still whole; the return below moves it away.
  auto client = github::GithubClient::create(ref.reference);
  if (!client) return std::unexpected(std::move(client).error());
  return GithubTracker(std::move(ref), std::move(*client), std::move(fields));
}

Capabilities GithubTracker::capabilities() const { return store::tracker::capabilities_of(ref_.text()); }

TrackerResult<RemoteIssue> GithubTracker::fetch(std::string_view key) const {
  const std::int64_t n = CV_TRY(github_issue_number(key));
  const auto issue = CV_TRY(client_.get_issue(n));
  RemoteIssue remote = service::remote_issue_of(issue);
  remote.fields = gf::read_fields(client_, fields_, n).fields;  // unreadable fields are logged, read as absent
  return remote;
}

TrackerResult<std::vector<RemoteIssue>> GithubTracker::changed_since(std::int64_t millis) const {
  return remote_list(client_.issues_updated_since(millis));
}

// Trims the query, while `search` passes it on as given.
TrackerResult<std::vector<RemoteIssue>> GithubTracker::search_open(std::string_view query, std::uint32_t limit) const {
  return remote_list(client_.search_open_issues(calvorine_core::util::trim(query), limit));
}

TrackerResult<std::vector<RemoteIssue>> GithubTracker::search(std::string_view query, std::uint32_t limit) const {
  return remote_list(client_.search_all_issues(query, limit));
}

TrackerResult<std::vector<std::string>> GithubTracker::missing_labels(const std::vector<std::string>& names) const {
  return github::missing_labels(client_, names);
}

// Stops at the first label that fails; the labels made before it stay in the repository.
TrackerResult<void> GithubTracker::create_labels(const std::vector<NewLabel>& labels) const {
  for (const auto& l : labels) CV_TRY_VOID(client_.create_label(l.name, l.color));
  return {};
}

// Once the issue is opened the answer is a success, whatever happens to its fields. Reporting a
// failure then would hide the new number from the caller, and a retry would open a second issue.
TrackerResult<RemoteIssue> GithubTracker::create(const IssueDraft& draft) const {
  const auto issue = CV_TRY(client_.create_issue(draft.title, draft.body, draft.labels, draft.assignees));
  RemoteIssue remote = service::remote_issue_of(issue);
  gf::FieldChanges changes;
  // A draft without a priority asks for no write, whereas `apply` hands on whatever priority its
  // patch holds.
  if (draft.priority != calvorine_core::domain::Priority::None) changes.priority = draft.priority;
  if (draft.due_date) changes.due_date = draft.due_date;
  // The issue exists: failing to set its fields does not undo the promotion.
  if (changes.priority || changes.due_date) {
    if (auto set = gf::write_fields(client_, fields_, issue.number, changes); !set) {
      std::cerr << "tracker: opened issue " << issue.number << " but could not set its fields: " << set.error() << "\n";
    }
  }
  // The fields as they now stand, so the first snapshot knows them.
  remote.fields = gf::read_fields(client_, fields_, issue.number).fields;
  return remote;
}

TrackerResult<void> GithubTracker::apply(std::string_view key, const IssuePatch& patch) const {
  // An empty patch succeeds before the key is read, so even a malformed key passes here.
  if (patch.is_empty()) return {};
  const std::int64_t n = CV_TRY(github_issue_number(key));
  CV_TRY_VOID(client_.edit_issue(n, patch.title, patch.body, patch.add_labels, patch.remove_labels,
                                 patch.add_assignees, patch.remove_assignees));
  gf::FieldChanges changes;
  changes.priority = patch.priority;
  if (!patch.due_date.is_leave()) {
    // The outer optional says that the date changes, the inner one what it becomes: a date for
    // Set, nothing for a clear. Assigning std::nullopt straight to the member would empty the
    // outer one and leave the date as it is.
    changes.due_date = patch.due_date.kind == DueDatePatch::Kind::Set ? std::optional(patch.due_date.date)
                                                                      : std::optional<std::string>();
  }
  // Unlike in `create`, a field failure is returned. The edit above stays made, and the issue is
  // not closed or reopened.
  if (changes.priority || changes.due_date) CV_TRY_VOID(gf::write_fields(client_, fields_, n, changes));
  if (patch.open) CV_TRY_VOID(client_.set_issue_open(n, *patch.open));
  return {};
}

TrackerResult<std::string> GithubTracker::comment(std::string_view key, std::string_view body) const {
  const std::int64_t n = CV_TRY(github_issue_number(key));
  return client_.comment_on_issue(n, body);
}

// The issue's key plays no part; the comment's reference alone goes to the client. In issues read
// here that reference is the comment's id, or its address where the id was empty.
TrackerResult<void> GithubTracker::delete_comment(std::string_view, std::string_view comment_ref) const {
  return client_.delete_comment(comment_ref);
}

TrackerResult<std::string> GithubTracker::viewer() const { return client_.viewer_login(); }

// Issues and pull requests share one number sequence on GitHub, so the issue parser serves here,
// and its message speaks of an issue number. A missing or non-text address becomes an empty
// string.
TrackerResult<std::optional<RemotePullRequest>> GithubTracker::pull_request(std::string_view number) const {
  const std::int64_t n = CV_TRY(github_issue_number(number));
  const auto answer = CV_TRY(client_.view_pull_request(n));
  const service::PrPoll poll = service::pr_poll_from_gh(answer);
  const calvorine_core::json::Value* url = answer.find("url");
  return RemotePullRequest{url != nullptr && url->is_string() ? url->as_string() : std::string(), poll.state,
                           poll.review, poll.checks};
}

TrackerResult<std::string> GithubTracker::attachment(std::string_view, const RemoteAttachment& attachment) const {
  return std::unexpected(tracker_label(ref_) + " has no attachments to fetch (" + attachment.name + ")");
}

// There is nothing to dismiss on this backend, so it succeeds without a request or a look at the
// key.
TrackerResult<void> GithubTracker::dismiss(std::string_view) const { return {}; }

namespace {

// Guarded by `tracker_factory_mutex`; empty outside tests.
std::mutex tracker_factory_mutex;
// Returns a reference to the shared object itself, so the mutex must be held for as long as the
// reference is used.
TrackerFactory& installed_factory() {
  static TrackerFactory factory;
  return factory;
}

}  // namespace

TrackerFactory replace_tracker_factory(TrackerFactory factory) {
  const std::lock_guard lock(tracker_factory_mutex);
  // The swap leaves the former factory in the parameter, which is returned; passing it in again
  // later restores it.
  std::swap(installed_factory(), factory);
  return factory;
}

TrackerResult<std::unique_ptr<Tracker>> tracker_for(const store::tracker::TrackerSettings& settings) {
  TrackerFactory factory;
  {
    // The factory is copied under the lock and called after its release. std::mutex is not
    // recursive, so a factory that itself called `tracker_for` or `replace_tracker_factory` would
    // otherwise block on it.
    const std::lock_guard lock(tracker_factory_mutex);
    factory = installed_factory();
  }
  // The factory gets the settings before the reference is parsed, so it can also answer for
  // references refused below.
  if (factory) return factory(settings);
  const auto ref = TrackerRef::parse(settings.tracker_ref);
  if (!ref) return std::unexpected("`" + settings.tracker_ref + "` is not a tracker this version can reach");
  if (ref->kind == TrackerKind::GitHub) {
    auto gh = GithubTracker::create(*ref, mapping::TrackerMapping::from_stored(settings.mapping).fields);
    if (!gh) return std::unexpected(std::move(gh).error());
    return std::make_unique<GithubTracker>(std::move(*gh));
  }
  // Every kind other than GitHub ends up here; a new kind needs its own branch above.
  auto fb = feedback::FeedbackTracker::create(*ref);
  if (!fb) return std::unexpected(std::move(fb).error());
  return std::make_unique<feedback::FeedbackTracker>(std::move(*fb));
}

}  // namespace calvorine_lib::tracker
