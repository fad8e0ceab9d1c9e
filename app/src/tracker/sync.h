// Two-way sync of a linked task with its issue, as pure planning: what the issue changed since the
// snapshot enters the task (the remote wins a conflict), what the task changed is written to the
// issue as one patch with comments to post and delete. Only `define_labels` calls a tracker; any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/event_payload.h"
#include "domain/hlc.h"
#include "domain/task.h"
#include "registry/tracker.h"
#include "tracker_records/mapping.h"
#include "tracker/people.h"
#include "tracker/snapshot.h"
#include "tracker_records/tracker.h"

namespace calvorine_lib::tracker::sync {

using calvorine_core::domain::Task;
using mapping::TrackerMapping;
using people::PeopleMapping;
using snapshot::Snapshot;

// What one reconcile or promotion needs of a connection; the two capability flags are the live
// tracker's, never stored ones.
struct SyncContext {
  TrackerRef tracker;
  TrackerMapping mapping;
  PeopleMapping people;
  bool push_agent_comments = false;
  bool comments = false;
  bool push_fields = false;
};

// The context of a connection opened as `tracker`; an unreadable stored mapping is the default
// table, an unreadable people mapping the empty one.
SyncContext context(const Tracker& tracker, const store::tracker::TrackerSettings& settings);

// One task event taken in from the issue, stamped {at, counter}.
struct PendingEvent {
  calvorine_core::domain::EventPayload payload;
  std::string id;  // "trk-…", the same for the same remote change
  std::int64_t at = 0;
  std::uint32_t counter = 0;
};

struct PullPlan {
  std::vector<PendingEvent> events;  // field changes in rule order, then comments
  Snapshot snapshot;                 // the issue as fetched
};

// What the fetched issue changed since `stored` enters the task, the remote winning a conflict.
PullPlan plan_pull(const SyncContext& ctx, const Task& task, const Snapshot& stored, const RemoteIssue& issue);

// Labels neither blank, managed nor excluded, folded, in input order (repeats kept).
std::vector<std::string> unmanaged(const std::vector<std::string>& labels, const TrackerMapping& mapping);
// The first of `labels` equal to `folded` once trimmed (ignoring ASCII case), trimmed; else `folded`.
std::string original_case(const std::vector<std::string>& labels, std::string_view folded);

// Comment identifiers reduced to their tails (from the last "#"), so a comment's address ending in
// an anchor and an id equal to that anchor are the same comment.
struct SeenComments {
  std::set<std::string> tails;
  static SeenComments of(const std::set<std::string>& seen);
  bool holds(std::string_view id_or_url) const;
};

struct PendingComment {
  std::string comment_id;
  std::string body;
  bool operator==(const PendingComment&) const = default;
};

struct PendingCommentDeletion {
  std::string comment_id;
  std::string remote_id;
  bool operator==(const PendingCommentDeletion&) const = default;
};

struct PushPlan {
  IssuePatch patch;
  std::vector<PendingComment> comments;
  std::vector<PendingCommentDeletion> deletions;
  bool assignee_settled = false;  // the plan decided the issue's assignees

  bool is_empty() const { return patch.is_empty() && comments.empty() && deletions.empty(); }
};

// What the task changed against `snapshot` (the issue as last seen), to write to the issue.
PushPlan plan_push(const SyncContext& ctx, const Task& task, const Snapshot& snapshot);
// The issue a promoted task opens.
IssueDraft draft_for(const SyncContext& ctx, const Task& task);

using ColourOf = std::function<std::optional<std::string>(std::string_view label)>;
// Creates the labels the tracker lacks; a failing look-up of the missing ones creates nothing and
// succeeds, a failing creation is the error.
TrackerResult<void> define_labels(const Tracker& tracker, const std::vector<std::string>& names,
                                  const ColourOf& colour);
// Records in the snapshot what the plan's patch wrote, after it was applied.
void apply_to_snapshot(Snapshot& snapshot, const PushPlan& plan);

// Pulled events as appended: (event id, clock stamp, payload), in plan order.
using PulledChange = std::tuple<std::string, calvorine_core::domain::Hlc, calvorine_core::domain::EventPayload>;
// Appends the pulled changes to the task's ledger as the tracker and reads the task back.
using AppendPulled = std::function<TrackerResult<Task>(const std::vector<PulledChange>& changes)>;

// One pass over a linked task in both directions: fetch the issue, take in what it changed, write
// what the task changed, post and withdraw comments; the snapshot to store afterwards. A failure
// before the end leaves what was done for the next pass to recognise (ids, the old snapshot).
TrackerResult<Snapshot> reconcile(const SyncContext& ctx, const Tracker& tracker, const Task& task,
                                  std::string_view key, Snapshot stored, const AppendPulled& append,
                                  const ColourOf& colour);

}  // namespace calvorine_lib::tracker::sync
