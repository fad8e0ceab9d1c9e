/*
 * Turns review notes on a set of Changes into work for one agent. Sending gathers the notes that
 * carry a finding from the subject and its slices, sorts them by rank, and looks for the subject's
 * open Fix Task. Findings still waiting for that task's answer are dropped; the rest are recorded
 * as another hand-off on it, or on a newly filed task. The hand-off is written before the agent is
 * resumed, and the refusals for nothing to send or a working agent come before both. A stewarded
 * initiative's new task is left for its Steward to start.
 */
#include "fix_task/fix_task.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "changes/slices.h"
#include "state/common.h"
#include "fix_task/findings.h"
#include "domain/payloads/task_fields.h"
#include "git_commands/changes.h"
#include "case_tools/fix_report.h"
#include "circuit_ledger/initiative_ledger.h"
#include "domain/initiative_fold.h"
#include "initiative_commands/frame.h"
#include "initiative_commands/record_ops.h"
#include "lib/blocking.h"
#include "lib/replica.h"
#include "fix_task/fix_requests.h"
#include "session_commands/session_work.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/initiatives.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "util/text.h"

namespace calvorine_lib::fix_task {

namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;
namespace sc = calvorine_lib::session_commands;
using Conn = calvorine_core::store::sqlite::Connection;
using calvorine_core::util::trim;
using domain::Task;

namespace {

// Notes without a finding have no say here. A list that is empty or holds no finding gives false,
// so the task is then titled as a fix and not as questions.
bool question_only(const std::vector<Note>& notes) {
  bool any = false;
  for (const auto& n : notes) {
    if (!n.finding) continue;
    if (!n.question) return false;
    any = true;
  }
  return any;
}

std::string interrupted(std::string_view why) { return "sending the findings was interrupted: " + std::string(why); }

// The Fix Task a person already has for these Changes: a sub-task of the reviewed task carrying a
// hand-off on exactly this subject, the latest filed first.
std::optional<Task> existing_fix_task(Conn& c, const std::string& parent_id, const domain::ChangesSubject& subject) {
  auto children = events::list_subtasks(c, parent_id);
  if (!children) return std::nullopt;
  std::optional<Task> found;
  for (auto& t : *children) {
    const bool ours = std::any_of(t.handoffs.begin(), t.handoffs.end(),
                                  [&](const domain::Handoff& h) { return h.subject == subject; });
    // A later match overwrites an earlier one, so the last open match in the order of
    // list_subtasks wins. Finished and canceled tasks are passed over, and the next send files a
    // new task instead of waking an old one.
    if (ours && t.state != domain::TaskState::Canceled && t.state != domain::TaskState::Done) found = std::move(t);
  }
  return found;
}

}  // namespace

void fix_findings(const std::vector<Note>& slice_notes, std::vector<Note>& gathered) {
  for (const auto& n : slice_notes) {
    if (n.finding) gathered.push_back(n);
  }
}

// Counts findings per task, then takes the greatest pair of count and position. With slices A, B
// and findings on A, B, B, A, both have two; A sits at position 1 and B at 2, so B is chosen.
// Three findings on A against two on B would choose A, as the count is compared first.
std::optional<std::string> fork_choice(const std::vector<Note>& notes, const std::vector<std::string>& slice_task_ids) {
  struct Group {
    std::string task_id;
    std::size_t count = 0;
    std::size_t position = 0;
  };
  std::vector<Group> groups;
  for (const auto& n : notes) {
    if (!n.finding) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.task_id == n.finding->task_id; });
    if (it == groups.end()) {
      const auto at = std::find(slice_task_ids.begin(), slice_task_ids.end(), n.finding->task_id);
      // Position 0 is for a task outside the slices, so it loses a tie on the count to a slice.
      const std::size_t position = at == slice_task_ids.end() ? 0 : static_cast<std::size_t>(at - slice_task_ids.begin()) + 1;
      groups.push_back({n.finding->task_id, 0, position});
      // push_back may move the vector's storage, so the iterator is taken anew before the count is
      // raised through it.
      it = groups.end() - 1;
    }
    ++it->count;
  }
  const Group* best = nullptr;
  for (const auto& g : groups) {
    // With `>=` the later group takes over on an equal pair. The pointer stays good because the
    // vector no longer grows.
    if (best == nullptr || std::pair(g.count, g.position) >= std::pair(best->count, best->position)) best = &g;
  }
  if (best == nullptr) return std::nullopt;
  return best->task_id;
}

std::string fix_task_brief(const std::string& project_key, const std::vector<Task>& related) {
  std::string out;
  for (const auto& t : related) {
    const auto* c = t.current_case();
    if (c == nullptr) continue;
    out += "\n### " + project_key + "-" + std::to_string(t.number) + " " + t.title + "\n\n- **Need.** " + trim(c->need) +
           "\n- **Approach.** " + trim(c->approach) + "\n- **Implications.** " + trim(c->implications) + "\n";
  }
  if (out.empty()) return out;
  return "\n\n## Why the work was done this way\n\nEach task the findings are about argued for its changes in a Case. "
         "Read them before changing what they argued for; `get_task` has each one in full.\n" +
         out;
}

// Reads the subject and the related tasks first and writes afterwards: the task, its description,
// its place in an initiative, then the hand-off. A failed write returns at once and the later ones
// don't run. Starting the agent is left to the caller.
Result<std::string> file_fix_task(Conn& ledger, const FixTaskRequest& r) {
  const auto* subject_task = std::get_if<domain::ChangesSubject::Task>(&r.subject.v);
  std::string label;
  // An initiative's Fix Task joins it by name, so its branch is cut from the initiative's.
  std::optional<std::string> initiative_name;
  std::vector<std::string> candidates;
  if (subject_task != nullptr) {
    auto reviewed = events::get_task(ledger, subject_task->id);
    if (!reviewed) return std::unexpected(std::move(reviewed).error());
    label = r.project_key + "-" + std::to_string(reviewed->number) + " \"" + reviewed->title + "\"";
    candidates.push_back(subject_task->id);
  } else {
    const auto& initiative_id = std::get<domain::ChangesSubject::Initiative>(r.subject.v).id;
    auto initiative = calvorine_core::store::initiatives::get_initiative_by_id(ledger, initiative_id);
    if (!initiative) return std::unexpected(std::move(initiative).error());
    initiative_name = initiative->name;
    label = "\"" + initiative->name + "\"";
  }
  candidates.insert(candidates.end(), r.slice_task_ids.begin(), r.slice_task_ids.end());
  std::vector<Task> related;
  for (const auto& id : candidates) {
    // Cases are fetched for tasks that a finding names, so the description doesn't carry the
    // reasoning of slices nobody commented on. A task that can't be read is left out of the brief
    // without failing the filing.
    const bool named = std::any_of(r.notes.begin(), r.notes.end(),
                                   [&](const Note& n) { return n.finding && n.finding->task_id == id; });
    if (!named) continue;
    if (auto t = events::get_task(ledger, id)) related.push_back(std::move(*t));
  }

  const bool questions = question_only(r.notes);
  const std::string title = (questions ? "Answer review questions on " : "Fix review findings on ") + label;
  const auto count = r.notes.size();
  std::string description =
      "A reviewer read the Changes of " + label + " and handed back " + std::to_string(count) + " finding" +
      (count == 1 ? "" : "s") +
      ". This task is their **Fix Task**: your branch is cut from the branch those Changes collect into, so you see "
      "the code exactly as it was reviewed, and your work lands back on it like any other task's.\n\n" +
      sc::answer_instructions(r.notes) + "\n\n## Findings\n\n" + sc::handoff_list(r.notes) +
      commands::held_back_line(r.held_back, r.scope == FeedbackScope::Blockers);
  description += fix_task_brief(r.project_key, related);

  const auto actor = domain::Actor::user();
  // The parent link is how existing_fix_task finds this task on the next send. An initiative's Fix
  // Task has no parent and is found by the latest hand-off instead.
  const std::optional<std::string> parent =
      subject_task != nullptr ? std::optional<std::string>(subject_task->id) : std::nullopt;
  auto created = r.cloud ? events::create_cloud_task(ledger, actor, title, parent, std::nullopt, r.now_ms)
                         : events::create_task(ledger, actor, title, parent, std::nullopt, r.now_ms);
  if (!created) return std::unexpected(std::move(created).error());
  const std::string id = created->task.id;
  auto described = events::append_event(ledger, id, actor, domain::payload::DescriptionChanged{description}, r.now_ms);
  if (!described) return std::unexpected(std::move(described).error());
  if (initiative_name) CV_TRY(initiative::join_initiative(ledger, actor, id, initiative_name, r.now_ms));
  CV_TRY_VOID(sc::record_handoff_in(ledger, id, r.subject, r.notes, r.tips, {}, fork_choice(r.notes, r.slice_task_ids),
                                    r.now_ms));
  return id;
}

Result<Task> send_to_fix_task_inner(App& app, commands::AppState& state, const std::string& project_id,
                                    const domain::ChangesSubject& subject, FeedbackScope scope) {
  const auto* subject_task = std::get_if<domain::ChangesSubject::Task>(&subject.v);
  const auto* subject_initiative = std::get_if<domain::ChangesSubject::Initiative>(&subject.v);

  auto facts = git_commands::read_changes_facts(state, project_id, subject);
  if (!facts) return std::unexpected(std::move(facts).error());
  auto slices = calvorine_machine::changes::slice_tasks_of(facts->view, git_commands::scope_of(*facts));
  if (!slices) return std::unexpected(std::move(slices).error());
  // An empty slice list means the Changes are the task's own work, which its own session answers
  // for. An initiative without slices passes, since its own review notes may still hold findings.
  if (subject_task != nullptr && slices->empty()) return std::unexpected(StoreError::other(std::string(kOneTasksChanges)));
  const auto& project = facts->project;

  // The reviewed task's own comments (an initiative's, from the project stream) first, then each
  // slice's, in the order of the Changes.
  std::vector<std::string> streams;
  if (subject_task != nullptr) streams.push_back(subject_task->id);
  for (const auto& s : *slices) {
    if (std::find(streams.begin(), streams.end(), s) == streams.end()) streams.push_back(s);
  }
  // Labels serve to name tasks in the notes. If they can't be read, an empty map stands in and the
  // send goes on, whereas a failed read of events below ends it.
  const auto labels = state.with_ledger(project_id, [&](Conn& c) -> Result<std::map<std::string, std::string>> {
    return commands::labels_in(c, project.key, *slices);
  });
  std::vector<Note> gathered;
  std::uint64_t left_out = 0;
  if (subject_initiative != nullptr) {
    auto own = state.with_ledger(project_id, [&](Conn& c) -> Result<std::vector<domain::Event>> {
      auto history = CV_TRY(circuit::initiatives::initiative_history(c, subject_initiative->id));
      return domain::initiative_review_events(history, subject_initiative->id);
    });
    if (!own) return std::unexpected(std::move(own).error());
    auto notes = sc::review_notes(*own, scope, labels ? *labels : std::map<std::string, std::string>{});
    left_out += notes.left_out;
    fix_findings(notes.notes, gathered);
  }
  for (const auto& stream : streams) {
    auto evs = state.with_ledger(project_id, [&](Conn& c) { return events::list_events(c, stream); });
    if (!evs) return std::unexpected(std::move(evs).error());
    auto notes = sc::review_notes(*evs, scope, labels ? *labels : std::map<std::string, std::string>{});
    left_out += notes.left_out;
    fix_findings(notes.notes, gathered);
  }
  // The streams were sorted one by one, so the joined list needs sorting again: ranks 0, 2 from
  // one stream and 0, 1 from the next become 0, 0, 1, 2. A stable sort keeps the earlier stream's
  // blocker ahead of the later one's.
  std::stable_sort(gathered.begin(), gathered.end(),
                   [](const Note& a, const Note& b) { return sc::note_rank(a) < sc::note_rank(b); });
  const bool blockers_only = scope == FeedbackScope::Blockers;
  if (gathered.empty()) return std::unexpected(commands::nothing_to_send(blockers_only, left_out, "these Changes"));

  auto fix = state.with_ledger(project_id, [&](Conn& c) -> Result<std::optional<Task>> {
    if (subject_task != nullptr) return existing_fix_task(c, subject_task->id, subject);
    // An initiative's Fix Task is one of its members: the one holding the newest hand-off, while open.
    auto latest = CV_TRY(calvorine_machine::mcp::fix_report::latest_handoff_for(c, subject));
    if (!latest || !latest->first.is_open()) return std::optional<Task>();
    return std::optional<Task>(std::move(latest->first));
  });
  if (!fix) return std::unexpected(std::move(fix).error());
  // Checked before anything is written, so a refused send leaves no hand-off behind that the agent
  // was not told of.
  if (*fix && state.task_sessions().is_running((*fix)->id)) {
    return std::unexpected(StoreError::other(std::string(kFixTaskWorking)));
  }
  // Holds one task or none. Without a Fix Task there are no earlier hand-offs to weigh the
  // findings against.
  std::vector<Task> answered_on;
  if (*fix) answered_on.push_back(**fix);
  const auto gathered_count = gathered.size();
  sc::drop_awaiting(gathered, answered_on);
  if (gathered.empty()) return std::unexpected(commands::all_awaiting(gathered_count));
  // Runs parallel to `gathered`: an entry is added even for a note without a finding, so index i
  // means the same note in both when the reopen data is copied back.
  std::vector<commands::Note> reopens;
  for (const auto& n : gathered) {
    reopens.push_back({n.finding ? std::optional<std::string>(n.finding->comment_id) : std::nullopt, std::nullopt});
  }
  commands::attach_reopens(reopens, answered_on);
  for (std::size_t i = 0; i < gathered.size(); ++i) {
    if (reopens[i].reopen) gathered[i].reopen = reopens[i].reopen;
  }

  // Built after the reopens are copied in, so the prompt and the recorded hand-off describe the
  // same notes.
  const std::string prompt = sc::handoff_prompt(gathered, left_out, blockers_only);
  const auto tips = git_commands::changes_tips(state, project_id, subject);
  std::string fix_id;
  if (*fix) {
    fix_id = (*fix)->id;
    CV_TRY_VOID(sc::record_handoff(state, project_id, fix_id, subject, gathered, tips, {},
                                   fork_choice(gathered, *slices)));
  } else {
    // Filled by position, so the values must follow the order of FixTaskRequest's members;
    // `left_out` goes into `held_back`.
    FixTaskRequest request{project.key, subject, *slices, tips, gathered, left_out, scope, project.is_cloud,
                           commands::now_millis()};
    auto filed = state.with_ledger(project_id, [&](Conn& c) { return file_fix_task(c, request); });
    if (!filed) return std::unexpected(std::move(filed).error());
    fix_id = *filed;
    // Needed here as well as at the end, because the Steward path below returns without reaching
    // the later call.
    replica::of(app)->local_change(project_id);
    if (subject_initiative != nullptr) {
      auto initiative = state.with_ledger(project_id, [&](Conn& c) {
        return calvorine_core::store::initiatives::get_initiative_by_id(c, subject_initiative->id);
      });
      if (!initiative) return std::unexpected(std::move(initiative).error());
      // The four conditions must hold together. If one fails, the code falls through and starts
      // the session itself, as it does for a reviewed task.
      const bool stewarded = initiative->state == domain::InitiativeState::Active && initiative->steward &&
                             !initiative->parked && initiative->driver;
      if (stewarded) {
        // The Steward starts its initiative's tasks: asked here when this machine drives it, left to
        // the driving machine otherwise.
        auto here = state.with_ledger(project_id, [&](Conn& c) { return events::ensure_replica_id(c); });
        if (!here) return std::unexpected(std::move(here).error());
        if (initiative->is_driven_by(*here)) initiative::drive_initiative(app, project_id, initiative->id);
        return state.with_ledger(project_id, [&](Conn& c) { return events::get_task(c, fix_id); });
      }
    }
  }
  {
    // Held through the resume, so two starts of this task that take the lock run one after the
    // other. The inner block ends the hold before the replica is told and the task is read again.
    const auto lock = state.start_lock(fix_id);
    std::lock_guard<std::mutex> held(*lock);
    sc::ResumeOptions options;
    options.prompt = prompt;
    options.move_to = domain::TaskState::InProgress;
    auto resumed = sc::resume_session_with_prompt(state, project_id, fix_id, std::move(options));
    if (!resumed) return std::unexpected(std::move(resumed).error());
  }
  replica::of(app)->local_change(project_id);
  // Read afresh, since the resume was asked to move the task to InProgress and the copy found
  // earlier would be out of date.
  return state.with_ledger(project_id, [&](Conn& c) { return events::get_task(c, fix_id); });
}

Result<Task> send_to_fix_task(App& app, std::string project_id, domain::ChangesSubject subject,
                              std::optional<FeedbackScope> scope) {
  return bindings::blocking(&interrupted, [&]() -> Result<Task> {
    return send_to_fix_task_inner(app, app.state(), project_id, subject, scope.value_or(FeedbackScope::Unresolved));
  });
}

}  // namespace calvorine_lib::fix_task
