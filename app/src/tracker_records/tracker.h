// The one interface every issue-tracker backend answers (`Tracker`, sixteen blocking operations) and
// the backend-neutral records exchanged through it: the patch written to a linked issue and the
// polled state of a pull request. Plain values; a Tracker may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/commit_records.h"
#include "registry/tracker.h"
#include "task_values/workflow.h"
#include "tracker_records/feedback_records.h"
#include "tracker_records/ledger_ops.h"

namespace calvorine_lib::tracker {

using TrackerKind = TrackerRef::Kind;
using store::tracker::Capabilities;

// "github" / "feedback".
std::string_view kind_text(TrackerKind kind);
// "GitHub" / "Feedback": how a kind is named to the person.
std::string_view kind_label(TrackerKind kind);
// Trimmed and ASCII-lowered "github" or "feedback"; none for anything else.
std::optional<TrackerKind> parse_kind(std::string_view text);
// "GitHub · acme/app": how a tracker is named to the person.
std::string tracker_label(const TrackerRef& ref);

// Every failure is one sentence fit to show.
template <class T>
using TrackerResult = std::expected<T, std::string>;

// What a patch does to an issue's due date.
struct DueDatePatch {
  enum class Kind : std::uint8_t { Leave, Clear, Set };
  Kind kind = Kind::Leave;
  std::string date;  // only for Set: "YYYY-MM-DD", trimmed

  static DueDatePatch leave() { return {}; }
  static DueDatePatch clear() { return {Kind::Clear, {}}; }
  // A date that is blank once trimmed clears.
  static DueDatePatch set(std::string_view date);
  bool is_leave() const { return kind == Kind::Leave; }
  bool operator==(const DueDatePatch&) const = default;
};

// The changes to write to a linked issue; an absent part leaves that property as it is.
struct IssuePatch {
  std::vector<std::string> add_labels;
  std::vector<std::string> remove_labels;
  std::vector<std::string> add_assignees;
  std::vector<std::string> remove_assignees;
  std::optional<std::string> title;
  std::optional<std::string> body;
  DueDatePatch due_date;
  std::optional<bool> open;  // true reopens, false closes
  std::optional<calvorine_core::domain::Priority> priority;

  // Applying an empty patch does nothing and succeeds.
  bool is_empty() const;
  bool operator==(const IssuePatch&) const = default;
};

// The polled state of one pull request.
struct RemotePullRequest {
  std::string url;
  calvorine_core::domain::PrState state = calvorine_core::domain::PrState::Open;
  std::optional<std::string> review;  // the review decision, lower-cased
  std::optional<std::string> checks;  // "success", "failure" or "pending"
  bool operator==(const RemotePullRequest&) const = default;
};

// One tracker as the service sees it. Every operation blocks until the tracker answered and leaves
// the object unchanged; each command and background pass makes its own.
class Tracker {
 public:
  virtual ~Tracker() = default;

  virtual const TrackerRef& tracker_ref() const = 0;
  virtual Capabilities capabilities() const = 0;
  // With comments, attachments and fields.
  virtual TrackerResult<RemoteIssue> fetch(std::string_view key) const = 0;
  // Issues updated at or after `millis`, open or closed.
  virtual TrackerResult<std::vector<RemoteIssue>> changed_since(std::int64_t millis) const = 0;
  virtual TrackerResult<std::vector<RemoteIssue>> search_open(std::string_view query, std::uint32_t limit) const = 0;
  virtual TrackerResult<std::vector<RemoteIssue>> search(std::string_view query, std::uint32_t limit) const = 0;
  // The names that do not yet exist on the tracker.
  virtual TrackerResult<std::vector<std::string>> missing_labels(const std::vector<std::string>& names) const = 0;
  virtual TrackerResult<void> create_labels(const std::vector<NewLabel>& labels) const = 0;
  virtual TrackerResult<RemoteIssue> create(const IssueDraft& draft) const = 0;
  virtual TrackerResult<void> apply(std::string_view key, const IssuePatch& patch) const = 0;
  // The new comment's reference, which `delete_comment` takes back.
  virtual TrackerResult<std::string> comment(std::string_view key, std::string_view body) const = 0;
  virtual TrackerResult<void> delete_comment(std::string_view key, std::string_view comment_ref) const = 0;
  // The account the tracker acts as; empty where it has no accounts.
  virtual TrackerResult<std::string> viewer() const = 0;
  // None where the backend has no pull requests.
  virtual TrackerResult<std::optional<RemotePullRequest>> pull_request(std::string_view number) const = 0;
  // The attachment's bytes.
  virtual TrackerResult<std::string> attachment(std::string_view key, const RemoteAttachment& attachment) const = 0;
  virtual TrackerResult<void> dismiss(std::string_view key) const = 0;
};

}  // namespace calvorine_lib::tracker
