// The backend-independent issue-tracker service: which of a project's connections a call means, the
// remote issues offered for import, accepting and dismissing them, and reconciling linked tasks with
// their issues. Tracker calls block; each database step takes the state's lock for that step only.
// Any thread.
//
// The room `app/src/tracker` as a whole owns the issue trackers: GitHub through `gh`, Feedback and
// Linear over HTTP, field, state and people mappings, offers, promotion, pull requests, the
// background poll, the agents' reads of a project's tracker (one issue, the open ones, a search)
// and their commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/common.h"
#include "json/codec.h"
#include "registry/tracker.h"
#include "tracker_records/feedback_records.h"
#include "tracker_github/github.h"
#include "tracker_records/json_text.h"

namespace calvorine_lib::tracker::service {

using commands::AppState;
using commands::CmdResult;
using commands::Task;
using store::tracker::TrackerSettings;

// One remote issue offered for import.
struct TrackerOffer {
  std::string tracker;
  std::string key;
  std::string url;
  std::string title;
  std::string summary;
  std::vector<std::string> labels;
  std::vector<std::string> assignees;
  std::optional<std::int64_t> updated_at;
  std::string author;
  std::optional<std::int64_t> created_at;
  bool viewer_assigned = false;
  std::vector<std::string> other_assignees;
  bool viewer_mentioned = false;
  bool operator==(const TrackerOffer&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TrackerOffer)

struct SyncReport {
  std::vector<std::string> updated;  // sorted, each once
  std::uint64_t examined = 0;
  std::vector<std::string> problems;
  std::int64_t at = 0;
  bool operator==(const SyncReport&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SyncReport)

// "{label} is not connected to this project on this machine — connect it in Project Settings", the
// label being "GitHub · owner/name" / "Feedback · server", or the text itself when it is no reference.
commands::StoreError not_connected(std::string_view tracker_ref);

// "GitHub · owner/name", or the text itself.
std::string display_of(std::string_view tracker_ref);

// A non-blank reference must be connected; none takes the only connection.
CmdResult<TrackerSettings> resolve(AppState& state, const std::string& project_id,
                                   const std::optional<std::string>& tracker_ref);

CmdResult<std::vector<TrackerOffer>> offers_for(AppState& state, const std::string& project_id,
                                                const std::string& tracker_ref);
// Every connection's offers in connection order; a failing connection is logged and skipped, and
// only when all fail is the first failure answered.
CmdResult<std::vector<TrackerOffer>> offers(AppState& state, const std::string& project_id);
CmdResult<Task> accept_offer(AppState& state, const std::string& project_id, const std::optional<std::string>& tracker_ref,
                             const std::string& key);
CmdResult<void> dismiss_offer(AppState& state, const std::string& project_id,
                              const std::optional<std::string>& tracker_ref, const std::string& key);
CmdResult<void> restore_offers(AppState& state, const std::string& project_id,
                               const std::optional<std::string>& tracker_ref);

// Connects a Vevaraza Razadez from its pasted key: the key's form, a probe of its server, the key
// into the credential store (only after the probe succeeded), then "feedback:" and the server bound.
CmdResult<TrackerSettings> connect_feedback(AppState& state, const std::string& project_id, const std::string& key);

// ---- Connections ---------------------------------------------------------------------------------

// Connects the reference in its canonical form ("github:owner/repo"); an existing connection of that
// form is answered as stored and nothing changes. The project's first GitHub connection also becomes
// its GitHub repository.
CmdResult<TrackerSettings> bind(AppState& state, const std::string& project_id, const std::string& tracker_ref);
// Drops the connection of exactly this text with its snapshots and dismissals; a Feedback server's key
// is forgotten once no project of this machine is connected to it. Tasks keep their links.
CmdResult<void> unbind(AppState& state, const std::string& project_id, const std::string& tracker_ref);
// Stores the settings over the connection named by their reference; capabilities are never stored.
CmdResult<void> save_settings(AppState& state, const std::string& project_id, const TrackerSettings& settings);
// In the order the connections were made.
CmdResult<std::vector<TrackerSettings>> connected(AppState& state, const std::string& project_id);
// Removes the task's link and its snapshot; a task without a link is answered unchanged.
CmdResult<Task> unlink(AppState& state, const std::string& project_id, const std::string& task_id);
// The mapping a new connection starts with: "entries", "fields" and "excludedLabels", in that order.
JsonText default_tracker_mapping();

// Reconciles the project's tasks linked to these connections whose issue changed since the
// connection's last sweep or that have something to push, and refreshes their pull requests; fails
// only when the project's tasks cannot be read, every other failure is one of the report's problems.
CmdResult<SyncReport> sweep(AppState& state, const std::string& project_id, const std::vector<TrackerSettings>& connections);
// Every connection, whatever "autoSync" says.
CmdResult<SyncReport> sync_project(AppState& state, const std::string& project_id);
CmdResult<Task> sync_task(AppState& state, const std::string& project_id, const std::string& task_id);
// A full reconcile of the task on a detached thread of its own; trouble goes to standard error.
void spawn_sync_task(const std::string& project_id, const std::string& task_id);

// ---- Reading the project's tracker for agents ----------------------------------------------------
// The tracker read is the project's first connection, else the GitHub repository configured for
// the project on this machine; none when it has neither.

// The local task linked to a remote issue.
struct LinkedTask {
  std::optional<std::int64_t> number;
  std::optional<std::string> id;
  std::optional<calvorine_core::domain::TaskState> state;
};

// One remote issue found.
struct RemoteHit {
  std::string key;
  std::string title;
  std::string summary;
  std::string url;
  std::vector<std::string> labels;
  bool open = false;
  std::optional<std::int64_t> updated_at;
  std::optional<LinkedTask> linked;
};

// One issue in full; `label` is the tracker's kind and reference joined by " · ".
struct RemoteDetail {
  RemoteHit hit;
  std::string label;
  std::string body;
  std::vector<std::string> assignees;
  std::vector<RemoteComment> comments;
};

// Open issues newest first, with the query as sent.
struct RemoteListing {
  std::string label;
  std::string query;
  std::vector<RemoteHit> issues;
};

// A keyword search, best match first; `loosened` when the whole query found nothing and the
// search was widened to any of its words.
struct RemoteSearch {
  std::string label;
  std::string query;
  bool loosened = false;
  std::vector<RemoteHit> hits;
};

// None: the project has no tracker to read. A tracker that cannot be asked is the error.
CmdResult<std::optional<RemoteDetail>> get_remote(AppState& state, const std::string& project_id, const std::string& key);
CmdResult<std::optional<RemoteListing>> list_open_remote(AppState& state, const std::string& project_id,
                                                         const std::string& query, std::uint32_t limit);
CmdResult<std::optional<RemoteSearch>> search_remote(AppState& state, const std::string& project_id,
                                                     const std::string& query, std::uint32_t limit);

// The line an issue shows in a list: its body's first line that is neither blank nor a template
// comment ("<!--"), trimmed, cut after 139 characters with "…" when it is longer than 140.
std::string summarize(std::string_view body);

// "Closes #{key}" for a task linked to a GitHub issue.
std::optional<std::string> closes_line(const Task& task);

}  // namespace calvorine_lib::tracker::service
