/*
 * Compares a task, its issue and the last stored snapshot, and carries the differences across in
 * both directions. A pull plan turns remote changes into task events and yields the next snapshot;
 * a push plan compares the task with that snapshot and yields a patch, comments to post and
 * comments to delete. The order matters: the pulled events are appended first and the push is
 * planned from the task read back, so a change just taken in is not written out again. The
 * snapshot is updated along the way with what was written and returned for storing. Its comment
 * ids, pushed comments and last reflected assignee keep later passes from repeating work.
 */
#include "tracker/sync.h"

#include <algorithm>
#include <iostream>

#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "util/lists.h"
#include "util/text.h"

namespace calvorine_lib::tracker::sync {

namespace payload = calvorine_core::domain::payload;
namespace util = calvorine_core::util;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Priority;
using fields::Carried;
using mapping::fold_label;
using people::HandleLookup;

namespace {

bool carries_label(const std::vector<std::string>& labels, std::string_view folded) {
  return std::ranges::any_of(labels, [&](const std::string& l) { return util::ascii_lower(l) == folded; });
}

bool holds_handle(const std::vector<std::string>& handles, std::string_view handle) {
  return std::ranges::any_of(handles, [&](const std::string& h) { return util::ascii_equal_ignore_case(h, handle); });
}

// The part from the last "#" on, or the whole text.
std::string_view comment_tail(std::string_view text) {
  // With several "#" the last one counts: "issues/5#note-7" gives "#note-7", while "17" stays
  // "17".
  const auto hash = text.rfind('#');
  return hash == std::string_view::npos ? text : text.substr(hash);
}

// What a carried priority stands for: none when it was never seen.
std::optional<Priority> seen_priority(const Carried<Priority>& c) {
  // Keeps "never told" (no value) apart from "told to be empty" (Priority::None), since callers
  // act only on the second.
  if (c.is_absent()) return std::nullopt;
  if (c.is_empty()) return Priority::None;
  return *c.get();
}

// A seen due date: none when never seen, an inner none for an empty field.
std::optional<std::optional<std::string>> seen_due(const Carried<std::string>& c) {
  // The outer optional says whether the field was told, the inner one whether it holds a date.
  // Returning a bare nullopt for an empty field would make it look unseen.
  if (c.is_absent()) return std::nullopt;
  if (c.is_empty()) return std::optional<std::string>();
  return std::optional<std::string>(*c.get());
}

}  // namespace

SyncContext context(const Tracker& tracker, const store::tracker::TrackerSettings& settings) {
  const Capabilities caps = tracker.capabilities();
  SyncContext ctx;
  ctx.tracker = tracker.tracker_ref();
  ctx.mapping = TrackerMapping::from_stored(settings.mapping);
  ctx.people = PeopleMapping::from_stored(settings.people);
  ctx.push_agent_comments = settings.push_agent_comments;
  ctx.comments = caps.comments;
  ctx.push_fields = caps.push_fields;
  return ctx;
}

// Removes the labels that the state mapping or the exclusion rules own, so the label comparison
// and the state comparison do not both act on the same label.
std::vector<std::string> unmanaged(const std::vector<std::string>& labels, const TrackerMapping& mapping) {
  std::vector<std::string> out;
  for (const auto& label : labels) {
    std::string f = fold_label(label);
    if (f.empty() || mapping.is_managed(f) || mapping.is_excluded(f)) continue;
    out.push_back(std::move(f));
  }
  return out;
}

std::string original_case(const std::vector<std::string>& labels, std::string_view folded) {
  for (const auto& label : labels) {
    std::string trimmed = util::trim(label);
    if (util::ascii_lower(trimmed) == folded) return trimmed;
  }
  // Reached when no label matches; the folded spelling is still a usable name.
  return std::string(folded);
}

SeenComments SeenComments::of(const std::set<std::string>& seen) {
  SeenComments out;
  // Both ids and addresses go through the same reduction here and in the look-up, so either form
  // can match the other.
  for (const auto& s : seen) out.tails.insert(std::string(comment_tail(s)));
  return out;
}

bool SeenComments::holds(std::string_view id_or_url) const { return tails.contains(std::string(comment_tail(id_or_url))); }

// A field becomes an event only when the issue differs from the stored snapshot and also from the
// task. With stored title "A" and issue title "B", a task titled "C" gets an event, a task already
// titled "B" gets none. An issue still titled "A" gives none either, which leaves the task's own
// edit for the push.
PullPlan plan_pull(const SyncContext& ctx, const Task& task, const Snapshot& stored, const RemoteIssue& issue) {
  const std::string tracker = ctx.tracker.text();
  PullPlan plan;
  plan.snapshot = Snapshot::of(issue, &stored);
  Snapshot& next = plan.snapshot;

  // The issue's update time goes into both the id and the stamp of each field event, so without
  // one no field event is planned.
  if (issue.updated_at) {
    const std::int64_t at = *issue.updated_at;
    std::uint32_t counter = 0;
    // All field events share one time; the rising counter gives them distinct stamps in the order
    // they are added.
    auto add = [&](calvorine_core::domain::EventPayload p, std::string_view what) {
      plan.events.push_back(PendingEvent{std::move(p), snapshot::tracker_event_id(tracker, issue.key, what, at), at,
                                         counter++});
    };
    if (issue.title != stored.title && issue.title != task.title) add(payload::TitleChanged{issue.title}, "title");
    if (issue.body != stored.body && issue.body != task.description) {
      add(payload::DescriptionChanged{issue.body}, "body");
    }
    // Compares the folded labels of both snapshots, so a mere reordering or change of case on the
    // issue does not count. The mapping then decides from the open flag, the labels and the
    // current state whether a state follows.
    if (next.open != stored.open || next.labels != stored.labels) {
      if (auto state = ctx.mapping.state_from_issue(issue.open, issue.labels, task.state)) {
        add(payload::StateChanged{*state, std::nullopt}, "state");
      }
    }
    if (next.assignees != stored.assignees) {
      const std::optional<std::string> local = ctx.people.local_for_any(issue.assignees);
      if (local != task.assignee) {
        add(payload::AssigneeChanged{local}, "assignee");
        // Recorded so that a later push knows which assignee the issue reflected, and whose handle
        // it may take off.
        next.local_assignee = local;
      }
    }
    const auto before = unmanaged(stored.labels, ctx.mapping);
    const auto now = unmanaged(next.labels, ctx.mapping);
    for (const auto& l : now) {
      // A label counts as new only if the snapshot lacked it, and is skipped if the task already
      // carries it. The event uses the issue's spelling, while its id uses the folded form and so
      // does not depend on case.
      if (util::contains(before, l) || carries_label(task.labels, l)) continue;
      add(payload::LabelAdded{original_case(issue.labels, l)}, "label+" + l);
    }
    for (const auto& l : before) {
      // Only a label the snapshot had can be removed, so a label added on the task alone survives
      // the pull.
      if (util::contains(now, l) || !carries_label(task.labels, l)) continue;
      add(payload::LabelRemoved{l}, "label-" + l);
    }
    if (const auto remote = seen_priority(issue.fields.priority)) {
      const auto was = seen_priority(stored.fields.priority);
      // The first sight of an empty field says nothing about a change. Without this check, a
      // tracker that starts to report priorities would reset the task's own priority to none.
      const bool empty_first_seen = issue.fields.priority.is_empty() && !was;
      if (!empty_first_seen && was != remote && task.priority != *remote) {
        add(payload::PriorityChanged{*remote}, "priority");
      }
    }
    if (const auto remote = seen_due(issue.fields.due_date)) {
      const auto was = seen_due(stored.fields.due_date);
      // The same rule as for the priority: an empty date seen for the first time does not clear
      // the task's date.
      const bool empty_first_seen = issue.fields.due_date.is_empty() && !was;
      if (!empty_first_seen && was != remote && task.due_date != *remote) {
        add(payload::DueDateChanged{*remote}, "due_date");
      }
    }
  }

  if (ctx.comments) {
    const SeenComments seen = SeenComments::of(stored.seen_comments);
    for (const auto& c : issue.comments) {
      // A comment is known by its id or by its address, since the snapshot may hold either. One
      // without an id is skipped, because its event id could not be told apart.
      if (c.id.empty() || seen.holds(c.id) || (!c.url.empty() && seen.holds(c.url))) continue;
      // Falls back to the issue's update time; a comment left with no time, or with time 0, is not
      // taken in.
      const std::optional<std::int64_t> time = c.created_at ? c.created_at : issue.updated_at;
      if (!time || *time == 0) continue;
      // The "comment:" prefix keeps a comment's id from colliding with that of a field change such
      // as "title". The result serves both as the event id and as the id of the local comment.
      const std::string id = snapshot::tracker_event_id(tracker, issue.key, "comment:" + c.id, *time);
      const std::string author = util::trim(c.author);
      std::string body = author.empty()
                             ? c.body
                             : "*@" + author + " on " + std::string(kind_label(ctx.tracker.kind)) + "*\n\n" + c.body;
      plan.events.push_back(PendingEvent{payload::CommentAdded{id, std::move(body), std::nullopt}, id, *time, 0});
    }
  }
  // Runs even when comments are not synced, so switching them on later does not bring in those
  // already fetched.
  for (const auto& c : issue.comments) {
    if (!c.id.empty()) next.seen_comments.insert(c.id);
    if (!c.url.empty()) next.seen_comments.insert(c.url);
  }
  return plan;
}

// Plans only the differences from the snapshot, so a task that matches its issue gives an empty
// patch. It reads the snapshot as updated by the pull, not the one stored before.
PushPlan plan_push(const SyncContext& ctx, const Task& task, const Snapshot& snapshot) {
  PushPlan plan;
  IssuePatch& patch = plan.patch;
  if (task.title != snapshot.title) patch.title = task.title;
  if (task.description != snapshot.body) patch.body = task.description;
  if (auto state = ctx.mapping.patch_for_state(task.state, snapshot.labels)) {
    if (state->open != snapshot.open) patch.open = state->open;
    std::ranges::move(state->add, std::back_inserter(patch.add_labels));
    std::ranges::move(state->remove, std::back_inserter(patch.remove_labels));
  }

  const HandleLookup current = ctx.people.handle_for(task.assignee);
  // An assignee whose handle is unknown leaves the issue's assignees untouched, and the plan stays
  // unsettled so that the recorded assignee does not move on.
  if (current.kind != HandleLookup::Case::Unknown) {
    // With "ann" recorded, "bob" current and "ann" and "carl" on the issue, the patch adds "bob"
    // and removes "ann"; "carl" stays.
    const HandleLookup recorded = ctx.people.handle_for(snapshot.local_assignee);
    const bool has_current = current.kind == HandleLookup::Case::Handle;
    if (has_current && !holds_handle(snapshot.assignees, current.handle)) patch.add_assignees.push_back(current.handle);
    // Only the handle this program put on the issue (or took from it) is ever taken away.
    if (recorded.kind == HandleLookup::Case::Handle && (!has_current || recorded.handle != current.handle) &&
        holds_handle(snapshot.assignees, recorded.handle)) {
      patch.remove_assignees.push_back(recorded.handle);
    }
    plan.assignee_settled = true;
  }

  // Task labels "Bug" and "UI" against issue labels "bug" and "docs" add "UI" in the task's
  // spelling and remove "docs", provided none of them is managed or excluded.
  const auto mine = unmanaged(task.labels, ctx.mapping);
  const auto theirs = unmanaged(snapshot.labels, ctx.mapping);
  for (const auto& l : mine) {
    if (!util::contains(theirs, l)) patch.add_labels.push_back(original_case(task.labels, l));
  }
  for (const auto& l : theirs) {
    if (!util::contains(mine, l)) patch.remove_labels.push_back(l);
  }

  // A priority the issue never told is not written, since there is nothing to compare it with.
  if (const auto issue_priority = seen_priority(snapshot.fields.priority)) {
    if (task.priority != *issue_priority) patch.priority = task.priority;
  }
  if (const auto issue_due = seen_due(snapshot.fields.due_date)) {
    // The outer optional is known to be set here, so a single dereference tests for a date and a
    // double one reads it.
    if (!*issue_due) {
      if (task.due_date) patch.due_date = DueDatePatch::set(*task.due_date);
    } else if (!task.due_date) {
      patch.due_date = DueDatePatch::clear();
    } else if (*task.due_date != **issue_due) {
      patch.due_date = DueDatePatch::set(*task.due_date);
    }
  }

  for (const auto& c : task.comments) {
    if (c.deleted_at) {
      const auto pushed = snapshot.pushed_comments.find(c.id);
      // An empty remote id, as read from the older list, names nothing the tracker could delete.
      if (pushed != snapshot.pushed_comments.end() && !pushed->second.empty()) {
        plan.deletions.push_back(PendingCommentDeletion{c.id, pushed->second});
      }
      continue;
    }
    if (snapshot.pushed_comments.contains(c.id)) continue;
    // Comments pulled from the tracker (and the system's own) never go back.
    const auto kind = c.author.kind();
    const bool pushable = kind == Actor::Kind::User || (kind == Actor::Kind::Agent && ctx.push_agent_comments);
    if (!pushable || util::trim(c.body).empty()) continue;
    plan.comments.push_back(PendingComment{c.id, c.body});
  }

  // Without field support only opening or closing the issue survives. The assignee is no longer
  // settled, because the handles planned above will not be written.
  if (!ctx.push_fields) {
    const std::optional<bool> open = patch.open;
    patch = IssuePatch{};
    patch.open = open;
    plan.assignee_settled = false;
  }
  if (!ctx.comments) {
    plan.comments.clear();
    plan.deletions.clear();
  }
  return plan;
}

IssueDraft draft_for(const SyncContext& ctx, const Task& task) {
  IssueDraft draft;
  draft.title = task.title;
  draft.body = task.description;
  for (const auto& l : task.labels) {
    if (fold_label(l).empty() || ctx.mapping.is_managed(l) || ctx.mapping.is_excluded(l)) continue;
    draft.labels.push_back(l);
  }
  // A blank label or handle would only make the tracker refuse the whole issue.
  const auto entry = ctx.mapping.entries.find(std::string(to_string(task.state)));
  if (entry != ctx.mapping.entries.end()) {
    for (const auto& l : entry->second.labels) {
      if (!fold_label(l).empty()) draft.labels.push_back(l);
    }
  }
  const HandleLookup who = ctx.people.handle_for(task.assignee);
  if (who.kind == HandleLookup::Case::Handle && !util::trim(who.handle).empty()) draft.assignees.push_back(who.handle);
  draft.due_date = task.due_date;
  draft.priority = task.priority;
  return draft;
}

TrackerResult<void> define_labels(const Tracker& tracker, const std::vector<std::string>& names,
                                  const ColourOf& colour) {
  if (names.empty()) return {};
  auto missing = tracker.missing_labels(names);
  // Not knowing which labels exist is no reason to hold back the rest of the push.
  if (!missing || missing->empty()) return {};
  std::vector<NewLabel> labels;
  labels.reserve(missing->size());
  for (auto& name : *missing) {
    // An empty colour function is allowed and gives labels without a colour.
    std::optional<std::string> c = colour ? colour(name) : std::nullopt;
    labels.push_back(NewLabel{std::move(name), std::move(c)});
  }
  return tracker.create_labels(labels);
}

namespace {

void patch_set(std::vector<std::string>& set, const std::vector<std::string>& remove,
               const std::vector<std::string>& add) {
  // Removals come before additions, so a label named in both lists ends up in the set. Names are
  // folded first because the set holds folded forms.
  for (const auto& r : remove) std::erase(set, fold_label(r));
  for (const auto& a : add) {
    std::string f = fold_label(a);
    if (!util::contains(set, f)) set.push_back(std::move(f));
  }
  std::ranges::sort(set);
  set.erase(std::unique(set.begin(), set.end()), set.end());
}

}  // namespace

void apply_to_snapshot(Snapshot& snapshot, const PushPlan& plan) {
  const IssuePatch& patch = plan.patch;
  if (patch.title) snapshot.title = *patch.title;
  if (patch.body) snapshot.body = *patch.body;
  if (patch.open) snapshot.open = *patch.open;
  patch_set(snapshot.labels, patch.remove_labels, patch.add_labels);
  patch_set(snapshot.assignees, patch.remove_assignees, patch.add_assignees);
  // A field the issue never told stays absent even after a write; marking it seen would turn a
  // guess into a basis for comparison.
  if (patch.priority && !snapshot.fields.priority.is_absent()) {
    snapshot.fields.priority =
        *patch.priority == Priority::None ? Carried<Priority>::of_empty() : Carried<Priority>::of(*patch.priority);
  }
  if (!patch.due_date.is_leave() && !snapshot.fields.due_date.is_absent()) {
    snapshot.fields.due_date = patch.due_date.kind == DueDatePatch::Kind::Clear
                                   ? Carried<std::string>::of_empty()
                                   : Carried<std::string>::of(patch.due_date.date);
  }
}

// Each CV_TRY returns at the first failure and hands no new snapshot to the caller. The exception
// is a failed comment deletion, which is logged and does not stop the pass.
TrackerResult<Snapshot> reconcile(const SyncContext& ctx, const Tracker& tracker, const Task& task,
                                  std::string_view key, Snapshot stored, const AppendPulled& append,
                                  const ColourOf& colour) {
  const RemoteIssue issue = CV_TRY(tracker.fetch(key));
  PullPlan pulled = plan_pull(ctx, task, stored, issue);
  Snapshot next = std::move(pulled.snapshot);

  std::optional<Task> updated;
  if (!pulled.events.empty()) {
    std::vector<PulledChange> changes;
    changes.reserve(pulled.events.size());
    // The issue's own time can be older than the task's latest event (another machine's clock, an
    // edit made here after the remote one but before this pull); stamped there, the remote change
    // would sort under the local one and lose. Ids stay those of the issue's time.
    const std::int64_t floor = task.updated_at + 1;
    for (auto& e : pulled.events) {
      // With the issue's time at 100 and the task last updated at 150, the event is stamped 151;
      // at 200 it keeps 200.
      changes.emplace_back(std::move(e.id), calvorine_core::domain::Hlc{std::max(e.at, floor), e.counter},
                           std::move(e.payload));
    }
    // Not storing the snapshot on failure lets the next pass plan the same ids again.
    updated = CV_TRY(append(changes));
  }
  const Task& now = updated ? *updated : task;

  const PushPlan plan = plan_push(ctx, now, next);
  if (!plan.patch.is_empty()) {
    // Labels are created before the patch that uses them, and a failed creation stops the pass
    // before the patch is applied.
    CV_TRY_VOID(define_labels(tracker, plan.patch.add_labels, colour));
    CV_TRY_VOID(tracker.apply(key, plan.patch));
    apply_to_snapshot(next, plan);
  }
  // Recorded even when the patch is empty, because the issue may already show the right assignee.
  if (plan.assignee_settled) next.local_assignee = now.assignee;

  for (const auto& c : plan.comments) {
    std::string remote = CV_TRY(tracker.comment(key, c.body));
    // Marked as seen so that the next pull does not take the task's own comment back in as a
    // remote one.
    if (!remote.empty()) next.seen_comments.insert(remote);
    next.pushed_comments.insert_or_assign(c.comment_id, std::move(remote));
  }
  for (const auto& d : plan.deletions) {
    auto gone = tracker.delete_comment(key, d.remote_id);
    if (gone) {
      // Forgetting the pair ends the retries, as a deletion is only planned for a comment still
      // recorded here.
      next.pushed_comments.erase(d.comment_id);
      continue;
    }
    // Kept, so the next pass tries again.
    std::cerr << "tracker: could not delete the withdrawn comment " << d.remote_id << " on issue " << key << ": "
              << gone.error() << "\n";
  }
  return next;
}

}  // namespace calvorine_lib::tracker::sync
