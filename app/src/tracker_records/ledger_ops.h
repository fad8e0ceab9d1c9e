// The database work of the issue-tracker service: each step one short run under the application
// state's lock, on the project's ledger or the registry, with values fetched beforehand.
// Any thread; none of these may be called while the caller already holds the state's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "state/common.h"
#include "domain/event_payload.h"
#include "domain/hlc.h"
#include "domain/project_config.h"
#include "json/value.h"
#include "registry/tracker.h"
#include "task_values/workflow.h"

namespace calvorine_lib::tracker {

using commands::AppState;
using commands::CmdResult;
using commands::Task;

// A tracker reference: its kind and its reference (for GitHub, owner/repository).
struct TrackerRef {
  enum class Kind : std::uint8_t { GitHub, Feedback };
  Kind kind = Kind::GitHub;
  std::string reference;
  // "github:owner/repo" or "feedback:…".
  std::string text() const;
  // "tracker:" and the text form: the replica id pulled changes are stored under.
  std::string replica_id() const { return "tracker:" + text(); }
  // "GitHub : acme/app" reads as github:acme/app: split at the first colon, the kind trimmed and
  // compared ignoring ASCII case, the rest trimmed and not empty. None for anything else.
  static std::optional<TrackerRef> parse(std::string_view text);
  bool operator==(const TrackerRef&) const = default;
};

namespace ledger_ops {

// The colour a label taken over from an issue gets when the project has none of that name.
inline constexpr std::string_view kImportedLabelColor = "#6b7280";

// What the import of one issue needs, fetched before the lock is taken.
struct IssueImport {
  std::string title;
  std::string body;
  std::vector<std::string> labels;
  std::optional<calvorine_core::domain::Priority> priority;
  std::optional<std::string> due_date;
  std::optional<std::string> reporter;
  std::optional<std::string> assignee;  // the local assignee the people mapping gave
  // True for labels the connection's mapping manages (state labels) or never syncs.
  std::function<bool(std::string_view)> skips_label;
  std::vector<std::pair<std::string, std::string>> attachments;  // (file name, bytes)
  bool cloud = false;
  std::int64_t now = 0;
};

// accept_offer: creates the task from the issue and fills it in; the new task's id.
CmdResult<std::string> import_issue(AppState& state, const std::string& project_id, const IssueImport& issue);
// accept_offer: the project's cloud link, or none.
CmdResult<std::optional<std::pair<std::string, std::string>>> cloud_link(AppState& state,
                                                                         const std::string& project_id);

// link_issue: tracker_linked as the user, then the task read back.
CmdResult<Task> link_issue(AppState& state, const std::string& project_id, const std::string& task_id,
                           const std::string& tracker_ref, const std::string& key, const std::string& url,
                           bool adopted);
// The same with the event stamped at `time`, the time its first snapshot is saved with too.
CmdResult<Task> link_issue(AppState& state, const std::string& project_id, const std::string& task_id,
                           const std::string& tracker_ref, const std::string& key, const std::string& url,
                           bool adopted, std::int64_t time);
CmdResult<void> save_first_snapshot(AppState& state, const std::string& project_id, const std::string& task_id,
                                    const std::string& tracker_ref, const std::string& key,
                                    const calvorine_core::json::Value& snapshot, std::int64_t began_at);
// unlink: tracker_unlinked as the user, then the task read back.
CmdResult<Task> unlink(AppState& state, const std::string& project_id, const std::string& task_id,
                       const std::string& tracker_ref, const std::string& key);
// Whether a snapshot was there or not.
CmdResult<void> drop_snapshot(AppState& state, const std::string& project_id, const std::string& task_id);
CmdResult<Task> read_task(AppState& state, const std::string& project_id, const std::string& task_id);

// reconcile_one: the planned changes appended as the tracker, then the task read back.
using PulledChange = std::tuple<std::string, calvorine_core::domain::Hlc, calvorine_core::domain::EventPayload>;
CmdResult<Task> pull_changes(AppState& state, const std::string& project_id, const std::string& task_id,
                             const TrackerRef& tracker, const std::vector<PulledChange>& changes);
CmdResult<std::optional<calvorine_core::json::Value>> read_snapshot(AppState& state, const std::string& project_id,
                                                                   const std::string& task_id);
// Stamped with the time taken under the lock.
CmdResult<void> save_snapshot(AppState& state, const std::string& project_id, const std::string& task_id,
                              const TrackerRef& tracker, const std::string& key,
                              const calvorine_core::json::Value& snapshot);
CmdResult<std::vector<calvorine_core::domain::Label>> project_labels(AppState& state, const std::string& project_id);

// refresh_pull_requests: each payload as the system, in order; stops at the first failure.
CmdResult<void> record_pull_request_states(AppState& state, const std::string& project_id,
                                           const std::string& task_id,
                                           const std::vector<calvorine_core::domain::EventPayload>& payloads,
                                           std::int64_t time);
// Top-level tasks (newest update first), then every sub-task by number.
CmdResult<std::vector<Task>> every_task(AppState& state, const std::string& project_id);

CmdResult<std::vector<std::string>> dismissed_keys(AppState& state, const std::string& project_id,
                                                   const std::string& tracker_ref);
CmdResult<std::vector<store::tracker::TrackerSettings>> connected(AppState& state, const std::string& project_id);
CmdResult<std::optional<store::tracker::TrackerSettings>> settings_for(AppState& state, const std::string& project_id,
                                                                       const std::string& tracker_ref);
CmdResult<std::optional<std::string>> remote_tracker(AppState& state, const std::string& project_id);
CmdResult<void> save_settings(AppState& state, const std::string& project_id,
                              const store::tracker::TrackerSettings& settings);
// Stores the connection; the first GitHub connection of a project also becomes its GitHub repository.
CmdResult<void> bind(AppState& state, const std::string& project_id, const store::tracker::TrackerSettings& settings,
                     TrackerRef::Kind kind, const std::string& reference, bool first_of_kind);
CmdResult<void> unbind(AppState& state, const std::string& project_id, const std::string& tracker_ref);
CmdResult<bool> connected_anywhere(AppState& state, const std::string& tracker_ref);
// Dismissing again moves the row's time on.
CmdResult<void> dismiss_offer(AppState& state, const std::string& project_id, const std::string& tracker_ref,
                              const std::string& key);
CmdResult<void> restore_offers(AppState& state, const std::string& project_id, const std::string& tracker_ref);
CmdResult<void> mark_swept(AppState& state, const std::string& project_id, const std::string& tracker_ref,
                           std::int64_t at);

}  // namespace ledger_ops

}  // namespace calvorine_lib::tracker
