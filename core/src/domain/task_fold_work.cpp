// Arms of notes, agent sessions, progress, work records and circuit runs.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "domain/task_fold_internal.h"
#include "util/text.h"

namespace calvorine_core::domain::task_fold {

namespace {

// With an index, the list is not scanned, so the index must have been passed for every comment
// added so far; one added without it would not be found. Both paths give the first comment with
// the id.
Comment* find_comment(Task& t, std::string_view id, const FoldIndex* index) {
  if (index) {
    auto it = index->first_comment.find(id);
    return it == index->first_comment.end() ? nullptr : &t.comments[it->second];
  }
  return find_first(t.comments, [&](const Comment& c) { return c.id == id; });
}

// Keeps the latest time: a stream with times 50, 80, 60 ends at 80, so an event with an older
// timestamp cannot move it back.
void see_description(Task& t, std::int64_t at) {
  if (!t.description_seen_at || *t.description_seen_at < at) t.description_seen_at = at;
}

// The action must match too: a pending pause is not met by a resume. The time tested is that of
// the event, not the clock, so folding the same stream again gives the same answer.
bool session_request_pending(const Task& t, SessionRequestAction action, std::int64_t at) {
  const auto& r = t.session_request;
  return r && r->action == action && open_at(r->canceled, r->honored_at.has_value(), r->expires_at, at);
}

// Once `honored_at` is set the request no longer counts as pending, so the first matching event
// fixes the time. The dereference relies on the pending test having found a request.
void honour_session_request(Task& t, SessionRequestAction action, std::int64_t at) {
  if (session_request_pending(t, action, at)) t.session_request->honored_at = at;
}

// Stops, pauses and resumes go through this test, so a late event of an earlier session cannot
// change the state of the one that replaced it.
SessionInfo* current_session(Task& t, std::string_view session_id) {
  return t.session && t.session->session_id == session_id ? &*t.session : nullptr;
}

// A pending plan-decision request that asked a question is answered by the comment it named.
void honour_ask(Task& t, const std::string& comment_id, std::int64_t at) {
  auto& r = t.plan_decision_request;
  if (!r || !open_at(r->canceled, r->honored_at.has_value(), r->expires_at, at)) return;
  const auto* ask = std::get_if<RequestedPlanDecision::Ask>(&r->decision.v);
  if (ask && ask->comment_id == comment_id) r->honored_at = at;
}

// Appends without testing for a repeated id, so two comments can share one; lookups then reach the
// first.
void add_comment(Task& t, const Event& e, const payload::CommentAdded& k, FoldIndex* index) {
  honour_ask(t, k.comment_id, e.timestamp);
  // Must run before the push, while the size is still the position the comment will get: with four
  // comments held, the new one is at 4. `try_emplace` keeps the first position when an id comes
  // again. The key views the event's text, not the stored copy, which moves when the vector grows.
  if (index) index->first_comment.try_emplace(k.comment_id, t.comments.size());
  Comment c;
  c.id = k.comment_id;
  c.body = k.body;
  c.author = e.actor;
  c.author_user_id = e.author_user_id;
  c.created_at = e.timestamp;
  c.kind = k.kind;
  t.comments.push_back(std::move(c));
}

// Marks the listed comments as seen, skipping unknown ids. A comment keeps the time of its first
// receipt, whereas the description keeps the latest.
void read_receipt(Task& t, const Event& e, const payload::ReadReceipt& k, const FoldIndex* index) {
  for (const std::string& id : k.comments) {
    Comment* c = find_comment(t, id, index);
    if (c && !c->seen_at) c->seen_at = e.timestamp;
  }
  if (k.description) see_description(t, e.timestamp);
}

// Replaces whatever session the task had, running or not, so none of its state carries over. A
// start also honours a waiting resume request and counts as having seen the description.
void session_started(Task& t, const Event& e, const payload::SessionStarted& k) {
  SessionInfo s;
  s.session_id = k.session_id;
  s.workspace = k.workspace;
  s.harness = k.harness;
  s.replica_id = e.replica_id;
  s.user_id = e.author_user_id;
  s.running = true;
  t.session = std::move(s);
  honour_session_request(t, SessionRequestAction::Resume, e.timestamp);
  see_description(t, e.timestamp);
}

// Shared by stop and pause. `resume_lost` is written both ways, so a later halt of the same
// session can clear it again.
void session_halted(Task& t, const Event& e, const std::string& session_id, bool resume_lost) {
  if (SessionInfo* s = current_session(t, session_id)) {
    s->running = false;
    s->resume_lost = resume_lost;
  }
  // Stands outside the test above: a waiting pause request is honoured even when the halted
  // session is not the current one.
  honour_session_request(t, SessionRequestAction::Pause, e.timestamp);
}

// Records a commit once per repository and sha; the same sha in another repository is a separate
// commit. The first record stands, whatever a repeat says about message or files.
void commit_recorded(Task& t, const payload::CommitRecorded& k, FoldIndex* index) {
  if (index) {
    // `emplace` tests and records the pair in one step. As in `find_comment`, the set must have
    // been kept from the first commit, since the task's own list is not consulted here.
    if (!index->commits.emplace(k.repo, k.sha).second) return;
  } else {
    const bool held = std::any_of(t.commits.begin(), t.commits.end(),
                                  [&](const CommitRecord& c) { return c.repo == k.repo && c.sha == k.sha; });
    if (held) return;
  }
  CommitRecord c;
  c.repo = k.repo;
  c.sha = k.sha;
  c.short_sha = k.short_sha;
  c.message = k.message;
  c.author = k.author;
  c.files = k.files;
  c.committed_at = k.committed_at;
  t.commits.push_back(std::move(c));
}

// The URL identifies a pull request; a repeated creation is dropped and so cannot wipe a status
// already polled.
void pr_created(Task& t, const payload::PrCreated& k) {
  const bool held = std::any_of(t.pull_requests.begin(), t.pull_requests.end(),
                                [&](const PullRequest& pr) { return pr.url == k.url; });
  if (held) return;
  PullRequest pr;
  pr.repo = k.repo;
  pr.url = k.url;
  pr.number = k.number;
  t.pull_requests.push_back(std::move(pr));
}

// Replaces the whole status, so nothing of an earlier poll survives. A status for a URL that was
// not recorded before is dropped, not kept for later.
void pr_status_changed(Task& t, const Event& e, const payload::PrStatusChanged& k) {
  PullRequest* pr = find_first(t.pull_requests, [&](const PullRequest& p) { return p.url == k.url; });
  if (!pr) return;
  PrStatus s;
  s.state = k.state;
  s.review = k.review;
  s.checks = k.checks;
  s.polled_at = e.timestamp;
  pr->status = std::move(s);
}

// A task holds one tracker link at a time, so linking again replaces the earlier one, even to
// another tracker.
void tracker_linked(Task& t, const Event& e, const payload::TrackerLinked& k) {
  TrackerLink link;
  link.tracker = k.tracker;
  link.key = k.key;
  link.url = k.url;
  link.linked_at = e.timestamp;
  link.adopted = k.adopted;
  t.tracker = std::move(link);
}

// Takes out just the merges the event lists, by repository and sha. Undoing one repository of a
// merge across two leaves the other's record standing.
void merge_undone(Task& t, const payload::MergeUndone& k) {
  std::erase_if(t.merge_commits, [&](const MergeRecord& m) {
    return std::any_of(k.commits.begin(), k.commits.end(),
                       [&](const MergeRecord& u) { return u.repo == m.repo && u.sha == m.sha; });
  });
}

// Keeps one result per check name and repository. The command is not part of that key, so a check
// whose command changed still replaces its earlier result.
void check_recorded(Task& t, const Event& e, const payload::CheckRecorded& k) {
  CheckRecord c;
  c.name = k.name;
  c.repo = k.repo;
  c.command = k.command;
  c.exit_code = k.exit_code;
  c.timed_out = k.timed_out;
  c.duration_ms = k.duration_ms;
  c.commit = k.commit;
  c.dirty = k.dirty;
  c.output_tail = k.output_tail;
  c.recorded_at = e.timestamp;
  // The latest result of a check replaces the earlier one where it stood.
  CheckRecord* held = find_first(t.checks, [&](const CheckRecord& x) { return x.name == k.name && x.repo == k.repo; });
  if (held) {
    *held = std::move(c);
  } else {
    t.checks.push_back(std::move(c));
  }
}

// Stage names are compared as agents write them: letter case of A–Z does not matter.
bool same_stage(std::string_view a, std::string_view b) { return util::ascii_equal_ignore_case(a, b); }

// Builds the next progress from the report and the previous one, then replaces the old record at
// the end. A report may give the stage list, the current stage or the percentage alone; what it
// omits is carried over where that still makes sense.
void progress_reported(Task& t, const Event& e, const payload::ProgressReported& k) {
  // A reference, not a copy: `t.progress` must stay untouched until the last line, because `old`
  // and the view in `wanted` read from it.
  const std::optional<TaskProgress>& old = t.progress;

  // The stage names, with their statuses filled in below; earlier statuses are never kept.
  std::vector<ProgressStage> stages;
  if (k.stages) {
    // One place more than the list, for a current stage that is not in it and is appended below.
    stages.reserve(k.stages->size() + 1);
    for (const std::string& name : *k.stages) stages.push_back(ProgressStage{name, StageStatus::Pending});
  } else if (old) {
    stages.reserve(old->stages.size() + 1);
    for (const ProgressStage& s : old->stages) stages.push_back(ProgressStage{s.name, StageStatus::Pending});
  }
  // Searches anew on each call, which matters because the `push_back` below can invalidate an
  // earlier iterator.
  auto named = [&](std::string_view name) {
    return std::find_if(stages.begin(), stages.end(), [&](const ProgressStage& s) { return same_stage(s.name, name); });
  };

  // Views into the payload or the earlier progress, both alive until the progress is replaced.
  std::optional<std::string_view> wanted;
  if (k.stage) {
    // A stage missing from the list is added at the end, so every listed stage before it will
    // count as done. One that differs just in letter case, such as "build" for "Build", is taken
    // as the listed stage.
    if (named(*k.stage) == stages.end()) stages.push_back(ProgressStage{*k.stage, StageStatus::Pending});
    wanted = *k.stage;
  } else if (old && old->current) {
    wanted = *old->current;
  }

  // Stays empty when no stage is known, or when a new list no longer has the earlier current
  // stage. All stages then remain pending unless the percentage is 100, and no current stage is
  // stored.
  std::optional<std::size_t> position;
  if (wanted) {
    auto it = named(*wanted);
    if (it != stages.end()) position = static_cast<std::size_t>(it - stages.begin());
  }

  // The report's own value comes first, then the earlier one. After 40, a report naming a stage
  // without a percentage keeps 40; after 100, the same report leaves the value empty, while one
  // without a stage keeps 100.
  std::optional<std::uint8_t> percent;
  if (k.percent) {
    percent = k.percent;
  } else if (old && old->percent && !(*old->percent == 100 && k.stage)) {
    // A new stage after a finished run of stages starts over without a percentage.
    percent = old->percent;
  }
  // Checked before the position, so at 100 even the current stage and those after it become done.
  const bool all_done = percent && *percent == 100;

  // Statuses follow from the position alone: of three stages with position 1, the first is done,
  // the second active and the third pending. Going back to an earlier stage thus turns later ones
  // pending again.
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (all_done) {
      stages[i].status = StageStatus::Done;
    } else if (position) {
      stages[i].status = i < *position    ? StageStatus::Done
                         : i == *position ? StageStatus::Active
                                          : StageStatus::Pending;
    }
  }

  TaskProgress next;
  next.percent = percent;
  next.at = e.timestamp;
  // Takes the spelling from the list rather than from the report, and must copy it before the next
  // line moves `stages` away.
  if (position) next.current = stages[*position].name;
  next.stages = std::move(stages);
  t.progress = std::move(next);
}

// The first attachment with an id stands. Detaching removes the record, so the same id can be
// attached again afterwards.
void file_attached(Task& t, const payload::FileAttached& k) {
  if (!by_id(t.attachments, k.attachment.id)) t.attachments.push_back(k.attachment);
}

// A run that starts while a start request waits carries that request out.
void run_started(Task& t, const Event& e, const payload::RunStarted& k) {
  // The stored run id doubles as the honoured mark: once it is set, a later run does not take over
  // the request. The two requests are tested separately, so one run can honour both.
  if (auto& r = t.start_request; r && open_at(r->canceled, r->honored_run_id.has_value(), r->expires_at, e.timestamp)) {
    r->honored_run_id = k.run_id;
  }
  // A cloud request has one more way to close: after a reported failure, a run that starts before
  // the expiry no longer honours it.
  if (auto& r = t.cloud_start_request;
      r && !r->failure && open_at(r->canceled, r->honored_run_id.has_value(), r->expires_at, e.timestamp)) {
    r->honored_run_id = k.run_id;
  }
}

}  // namespace

// Dispatches on the payload's variant index; the unchecked `get_if` calls rely on it. `index` is
// handed to the comment and commit arms, and may be null.
bool apply_work_kind(Task& t, const Event& e, FoldIndex* index) {
  const EventPayload& p = e.payload;
  switch (p.index()) {
    case payload::CommentAdded::kIndex:
      add_comment(t, e, *p.get_if<payload::CommentAdded>(), index);
      return true;
    // The comment is marked, not erased, because the positions in `first_comment` would shift
    // otherwise. A second deletion keeps the first time.
    case payload::CommentDeleted::kIndex:
      if (Comment* c = find_comment(t, p.get_if<payload::CommentDeleted>()->comment_id, index); c && !c->deleted_at) {
        c->deleted_at = e.timestamp;
      }
      return true;
    // As with deletion, the first flag sets the time and later ones leave it.
    case payload::CommentFlagged::kIndex:
      if (Comment* c = find_comment(t, p.get_if<payload::CommentFlagged>()->comment_id, index); c && !c->flagged_at) {
        c->flagged_at = e.timestamp;
      }
      return true;
    case payload::ReadReceipt::kIndex:
      read_receipt(t, e, *p.get_if<payload::ReadReceipt>(), index);
      return true;
    case payload::CodeRefAdded::kIndex: {
      // One reference per place: repository, path and symbol (both absent counts as equal).
      const CodeRef& ref = p.get_if<payload::CodeRefAdded>()->code_ref;
      const bool held = std::any_of(t.code_refs.begin(), t.code_refs.end(), [&](const CodeRef& r) {
        return r.repo == ref.repo && r.path == ref.path && r.symbol == ref.symbol;
      });
      if (!held) t.code_refs.push_back(ref);
      return true;
    }
    // Matches the same three fields that `CodeRefAdded` compares, so a removal without a symbol
    // takes out the reference without one and leaves those to symbols in the same file.
    case payload::CodeRefRemoved::kIndex: {
      const auto& k = *p.get_if<payload::CodeRefRemoved>();
      std::erase_if(t.code_refs,
                    [&](const CodeRef& r) { return r.repo == k.repo && r.path == k.path && r.symbol == k.symbol; });
      return true;
    }
    case payload::SessionStarted::kIndex:
      session_started(t, e, *p.get_if<payload::SessionStarted>());
      return true;
    // Renames the current session, whatever its id was; from then on stops, pauses and resumes
    // must carry the new id to reach it. Without a session the event is dropped.
    case payload::SessionIdAssigned::kIndex:
      if (t.session) t.session->session_id = p.get_if<payload::SessionIdAssigned>()->session_id;
      return true;
    case payload::SessionStopped::kIndex: {
      const auto& k = *p.get_if<payload::SessionStopped>();
      // The reason is compared exactly, letter case included; any other text halts the session
      // with `resume_lost` false.
      session_halted(t, e, k.session_id, k.reason == "conversation not found");
      return true;
    }
    case payload::SessionPaused::kIndex:
      session_halted(t, e, p.get_if<payload::SessionPaused>()->session_id, false);
      return true;
    // Restores the same session and keeps its workspace and replica, unlike a start, which builds
    // a new record. The request is honoured even when the id is not the current one.
    case payload::SessionResumed::kIndex:
      if (SessionInfo* s = current_session(t, p.get_if<payload::SessionResumed>()->session_id)) {
        s->running = true;
        s->resume_lost = false;
      }
      honour_session_request(t, SessionRequestAction::Resume, e.timestamp);
      return true;
    case payload::CommitRecorded::kIndex:
      commit_recorded(t, *p.get_if<payload::CommitRecorded>(), index);
      return true;
    // Kept apart from `t.session`, so planning neither replaces a working session nor honours a
    // session request. A later planning session replaces this one.
    case payload::PlanningSessionStarted::kIndex: {
      PlanningInfo info;
      info.session_id = p.get_if<payload::PlanningSessionStarted>()->session_id;
      info.replica_id = e.replica_id;
      info.user_id = e.author_user_id;
      t.planning = std::move(info);
      return true;
    }
    case payload::PrCreated::kIndex:
      pr_created(t, *p.get_if<payload::PrCreated>());
      return true;
    case payload::PrStatusChanged::kIndex:
      pr_status_changed(t, e, *p.get_if<payload::PrStatusChanged>());
      return true;
    case payload::TrackerLinked::kIndex:
      tracker_linked(t, e, *p.get_if<payload::TrackerLinked>());
      return true;
    // Tracker and key must both match, so a late unlink of an earlier ticket cannot remove the
    // link that replaced it.
    case payload::TrackerUnlinked::kIndex: {
      const auto& k = *p.get_if<payload::TrackerUnlinked>();
      if (t.tracker && t.tracker->tracker == k.tracker && t.tracker->key == k.key) t.tracker.reset();
      return true;
    }
    // Replaces the list rather than adding to it, so the task shows the commits of the latest
    // merge alone.
    case payload::Merged::kIndex:
      t.merge_commits = p.get_if<payload::Merged>()->commits;
      return true;
    case payload::MergeUndone::kIndex:
      merge_undone(t, *p.get_if<payload::MergeUndone>());
      return true;
    case payload::CheckRecorded::kIndex:
      check_recorded(t, e, *p.get_if<payload::CheckRecorded>());
      return true;
    case payload::ToolCallResolved::kIndex:
      t.tool_call_stats.record(p.get_if<payload::ToolCallResolved>()->decision);
      return true;
    case payload::ProgressReported::kIndex:
      progress_reported(t, e, *p.get_if<payload::ProgressReported>());
      return true;
    case payload::FileAttached::kIndex:
      file_attached(t, *p.get_if<payload::FileAttached>());
      return true;
    // Removes every attachment with the id; an unknown id changes nothing.
    case payload::FileDetached::kIndex: {
      const std::string& id = p.get_if<payload::FileDetached>()->attachment_id;
      std::erase_if(t.attachments, [&](const Attachment& a) { return a.id == id; });
      return true;
    }
    case payload::CircuitSelected::kIndex:
      t.circuit_id = p.get_if<payload::CircuitSelected>()->circuit_id;
      return true;
    case payload::RunStarted::kIndex:
      run_started(t, e, *p.get_if<payload::RunStarted>());
      return true;
    // No effect on the task itself: the run kinds act through the run folds, the others are
    // kept elsewhere or only announce.
    case payload::CommentRetracted::kIndex:
    case payload::CommentUnretracted::kIndex:
    case payload::ReferencedBy::kIndex:
    case payload::TrailRecorded::kIndex:
    case payload::SubtaskMerged::kIndex:
    case payload::Rebased::kIndex:
    case payload::WorkspaceCleanedUp::kIndex:
    case payload::ReviewRunStarted::kIndex:
    case payload::StepStarted::kIndex:
    case payload::StepFinished::kIndex:
    case payload::RunFinished::kIndex:
    case payload::NodeTimedOut::kIndex:
    case payload::NodeOverBudget::kIndex:
    case payload::NodeReentered::kIndex:
      return true;
    // A kind that is meant to have no effect here must be listed above: left to this branch, it
    // would be reported as not belonging to this group.
    default:
      return false;
  }
}

}  // namespace calvorine_core::domain::task_fold
