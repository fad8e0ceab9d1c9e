// The GitHub backend of the `Tracker` interface: one repository reached through gh, with the
// connection's field mapping for priority and due date; and `tracker_for`, which opens the backend
// of a stored connection. Every call blocks on gh; any thread, never under the state's lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry/tracker.h"
#include "tracker_records/fields.h"
#include "tracker_github/github.h"
#include "tracker_records/tracker.h"

namespace calvorine_lib::tracker {

namespace service {
// The backend-neutral form of a GitHub issue: no reporter, attachments or issue fields.
RemoteIssue remote_issue_of(const github::GithubIssue& issue);
}  // namespace service

class GithubTracker : public Tracker {
 public:
  // Refuses a reference that is no GitHub owner/name, and a machine without gh.
  static TrackerResult<GithubTracker> create(TrackerRef ref, fields::FieldMapping fields);

  const TrackerRef& tracker_ref() const override { return ref_; }
  Capabilities capabilities() const override;
  TrackerResult<RemoteIssue> fetch(std::string_view key) const override;
  TrackerResult<std::vector<RemoteIssue>> changed_since(std::int64_t millis) const override;
  TrackerResult<std::vector<RemoteIssue>> search_open(std::string_view query, std::uint32_t limit) const override;
  TrackerResult<std::vector<RemoteIssue>> search(std::string_view query, std::uint32_t limit) const override;
  TrackerResult<std::vector<std::string>> missing_labels(const std::vector<std::string>& names) const override;
  TrackerResult<void> create_labels(const std::vector<NewLabel>& labels) const override;
  TrackerResult<RemoteIssue> create(const IssueDraft& draft) const override;
  // The edit, then the fields, then closing or reopening; the first failure ends it.
  TrackerResult<void> apply(std::string_view key, const IssuePatch& patch) const override;
  TrackerResult<std::string> comment(std::string_view key, std::string_view body) const override;
  TrackerResult<void> delete_comment(std::string_view key, std::string_view comment_ref) const override;
  TrackerResult<std::string> viewer() const override;
  TrackerResult<std::optional<RemotePullRequest>> pull_request(std::string_view number) const override;
  TrackerResult<std::string> attachment(std::string_view key, const RemoteAttachment& attachment) const override;
  TrackerResult<void> dismiss(std::string_view key) const override;

 private:
  GithubTracker(TrackerRef ref, github::GithubClient client, fields::FieldMapping fields)
      : ref_(std::move(ref)), client_(std::move(client)), fields_(std::move(fields)) {}

  TrackerRef ref_;
  github::GithubClient client_;
  fields::FieldMapping fields_;
};

// The issue number a GitHub key names once trimmed: "`{}` is not a GitHub issue number" otherwise.
TrackerResult<std::int64_t> github_issue_number(std::string_view key);

// The backend of a stored connection, owned by the caller.
TrackerResult<std::unique_ptr<Tracker>> tracker_for(const store::tracker::TrackerSettings& settings);

// Tests: while set, `tracker_for` answers through this instead of opening a real backend. Answers
// the one it replaced; an empty one restores the real backends.
using TrackerFactory = std::function<TrackerResult<std::unique_ptr<Tracker>>(const store::tracker::TrackerSettings&)>;
TrackerFactory replace_tracker_factory(TrackerFactory factory);

}  // namespace calvorine_lib::tracker
