/*
 * Gathers a task's review findings from its event list, orders them by urgency and hands them to
 * the agent as a prompt in a resumed session. review_notes picks what the scope allows,
 * drop_awaiting removes findings already answered and not reopened, and the rest are recorded as a
 * hand-off before the session resumes. Changes built from sub-tasks' slices take another route and
 * go to a Fix Task. The checks that can refuse the request come before the hand-off is recorded,
 * so a refusal leaves no hand-off behind.
 */
#include "fix_task/fix_requests.h"

#include <algorithm>
#include <set>

#include "fix_task/findings.h"
#include "changes/slices.h"
#include "domain/actor.h"
#include "fix_task/fix_task.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/task_fields.h"
#include "git_commands/changes.h"
#include "lib/replica.h"
#include "session_commands/session_work.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "util/text.h"

namespace calvorine_lib::session_commands {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
using calvorine_core::util::trim;
using domain::ReviewCommentKind;
using domain::ReviewSeverity;
using domain::Task;
using Conn = calvorine_core::store::sqlite::Connection;

namespace {

// The return after the switch covers a value outside the listed sections; the cases have no
// default, so a compiler can warn when a section is added.
std::string section_title(domain::CaseSection s) {
  switch (s) {
    case domain::CaseSection::Need:
      return "Need";
    case domain::CaseSection::Approach:
      return "Approach";
    case domain::CaseSection::Rejected:
      return "Rejected alternatives";
    case domain::CaseSection::Implications:
      return "Implications";
  }
  return "";
}

std::string place(const std::string& file, std::uint32_t line, std::optional<std::uint32_t> end) {
  if (end && *end > line) return "`" + file + ":" + std::to_string(line) + "-" + std::to_string(*end) + "`";
  return "`" + file + ":" + std::to_string(line) + "`";
}

// Joins up to three parts in a fixed order, slice, case and places, as in "Slice KEY-42 · Case
// revision 2, Evidence 3 · `a.cpp:12-15`". A comment tied to nothing yields null rather than an
// empty text.
std::optional<std::string> anchor_of(const payload::ReviewCommentAdded& c, const std::map<std::string, std::string>& labels,
                                     const std::map<std::string, std::size_t>& case_numbers) {
  std::vector<std::string> parts;
  if (c.slice) {
    auto it = labels.find(c.slice->task_id);
    // Without a label the first eight characters of the task id stand in, so a failed label lookup
    // still leaves the slice recognisable.
    parts.push_back("Slice " + (it != labels.end() ? it->second : c.slice->task_id.substr(0, 8)));
  }
  if (c.case_claim) {
    auto it = case_numbers.find(c.case_claim->case_revision);
    std::string claim = it != case_numbers.end() ? "Case revision " + std::to_string(it->second) : "Case";
    // An evidence index wins over a section when both are set.
    if (c.case_claim->evidence_index) claim += ", Evidence " + std::to_string(*c.case_claim->evidence_index);
    else if (c.case_claim->section) claim += ", " + section_title(*c.case_claim->section);
    parts.push_back(std::move(claim));
  }
  std::vector<std::string> places;
  if (c.file) places.push_back(c.line ? place(*c.file, *c.line, c.end_line) : "`" + *c.file + "`");
  for (const auto& r : c.ranges) places.push_back(place(r.file, r.line, r.end_line));
  if (!places.empty()) {
    std::string joined;
    for (const auto& p : places) joined += (joined.empty() ? "" : ", ") + p;
    parts.push_back(std::move(joined));
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " \u00b7 ") + p;
  return out;
}

}  // namespace

// Lower ranks come first: blocker 0, should-fix 1, nit 2, no severity 3, question 4. The question
// test precedes the severity test, so a question is last even if it had a severity.
int note_rank(const Note& note) {
  if (note.question) return 4;
  if (!note.severity) return 3;
  switch (*note.severity) {
    case ReviewSeverity::Blocker:
      return 0;
    case ReviewSeverity::ShouldFix:
      return 1;
    case ReviewSeverity::Nit:
      return 2;
  }
  return 3;
}

// Two passes are needed because a status change or a deletion follows the comment it concerns. The
// first pass collects the final facts, the second builds the notes from them, relying on the
// events being in order.
ReviewNotes review_notes(const std::vector<domain::Event>& evs, FeedbackScope scope,
                         const std::map<std::string, std::string>& labels) {
  std::map<std::string, domain::ReviewCommentStatus> statuses;
  std::set<std::string> deleted;
  std::optional<std::size_t> last_review;
  std::map<std::string, std::size_t> case_numbers;
  std::size_t cases = 0;
  for (std::size_t i = 0; i < evs.size(); ++i) {
    const auto& p = evs[i].payload;
    // Later events overwrite earlier ones, so a comment resolved and then opened again ends up
    // open.
    if (const auto* s = p.get_if<payload::ReviewCommentStatusChanged>()) statuses[s->comment_id] = s->status;
    if (const auto* d = p.get_if<payload::CommentDeleted>()) deleted.insert(d->comment_id);
    if (const auto* s = p.get_if<payload::StateChanged>(); s && s->state == domain::TaskState::InReview) last_review = i;
    // Cases are numbered from 1 in the order they were submitted, and anchor_of prints that
    // number.
    if (const auto* c = p.get_if<payload::CaseSubmitted>()) case_numbers[c->revision_id] = ++cases;
  }
  ReviewNotes out;
  for (std::size_t i = 0; i < evs.size(); ++i) {
    const auto& e = evs[i];
    if (const auto* c = e.payload.get_if<payload::CommentAdded>()) {
      // A plain comment counts only when it follows the latest move into review, was not written
      // by an agent and has no kind. If the task never entered review, none count.
      if (!last_review || i <= *last_review || e.actor.kind() != domain::Actor::Kind::Agent || c->kind) continue;
      if (deleted.contains(c->comment_id)) continue;
      // Plain comments carry no severity, so they cannot be blockers; they are counted as left
      // out.
      if (scope == FeedbackScope::Blockers) {
        ++out.left_out;
        continue;
      }
      Note n;
      n.body = trim(c->body);
      out.notes.push_back(std::move(n));
      continue;
    }
    const auto* r = e.payload.get_if<payload::ReviewCommentAdded>();
    if (r == nullptr) continue;
    auto status = statuses.find(r->comment_id);
    // A comment with no status event has never been changed and counts as open.
    const bool open = status == statuses.end() || status->second == domain::ReviewCommentStatus::Open;
    const bool question = r->kind == ReviewCommentKind::Question;
    bool send = false;
    switch (scope) {
      case FeedbackScope::Unresolved:
        send = open;
        break;
      case FeedbackScope::Blockers:
        send = !question && open && r->severity == ReviewSeverity::Blocker;
        break;
      case FeedbackScope::All:
        send = true;
        break;
    }
    if (!send) {
      ++out.left_out;
      continue;
    }
    Note n;
    n.title = anchor_of(*r, labels, case_numbers);
    const std::string body = trim(r->body);
    // A title "Leak" with body "close it" gives "**Leak** — close it". The outer trim removes the
    // blank left after the dash when the body is empty.
    n.body = r->title ? trim("**" + *r->title + "** \u2014 " + body) : body;
    // The finding keeps title and body apart and retains the severity even for a question, whereas
    // the note built around it merges the texts and drops a question's severity.
    domain::HandedFinding f;
    f.comment_id = r->comment_id;
    f.task_id = e.task_id;
    f.kind = r->kind;
    f.severity = r->severity;
    f.title = r->title;
    f.body = body;
    f.location = n.title;
    n.finding = std::move(f);
    n.question = question;
    if (!question) n.severity = r->severity;
    out.notes.push_back(std::move(n));
  }
  // The sort is stable so that notes of equal rank keep their event order: a question, a nit and a
  // blocker become blocker, nit, question.
  std::stable_sort(out.notes.begin(), out.notes.end(),
                   [](const Note& a, const Note& b) { return note_rank(a) < note_rank(b); });
  return out;
}

// Removes a finding only when its latest hand-off has an answer that was not reopened. Plain
// comments, findings never handed over and those handed over but unanswered all stay.
void drop_awaiting(std::vector<Note>& notes, const std::vector<Task>& tasks) {
  std::erase_if(notes, [&](const Note& n) {
    if (!n.finding) return false;
    const domain::Handoff* latest = nullptr;
    for (const auto& t : tasks) {
      const auto* h = t.handoff_carrying(n.finding->comment_id);
      // Ties on time go to the later task, the same rule attach_reopens uses, so both look at the
      // same hand-off.
      if (h != nullptr && (latest == nullptr || h->handed_at >= latest->handed_at)) latest = h;
    }
    if (latest == nullptr) return false;
    const auto* answer = latest->answer_to(n.finding->comment_id);
    return answer != nullptr && !answer->reopened;
  });
}

Result<Task> request_ai_fix(App& app, calvorine_lib::commands::AppState& state, const std::string& project_id,
                            const std::string& task_id, std::optional<FeedbackScope> asked) {
  const FeedbackScope scope = asked.value_or(FeedbackScope::Unresolved);
  const domain::ChangesSubject own{domain::ChangesSubject::Task{task_id}};
  // Changes made of sub-tasks' slices go to their Fix Task; a failed lookup counts as no slices.
  if (auto facts = calvorine_lib::git_commands::read_changes_facts(state, project_id, own)) {
    auto slices = calvorine_machine::changes::slice_tasks_of(facts->view, calvorine_lib::git_commands::scope_of(*facts));
    if (slices && !slices->empty()) {
      auto sent = calvorine_lib::fix_task::send_to_fix_task_inner(app, state, project_id, own, scope);
      // Once slices are found, a failure here ends the request; it does not fall back to the
      // task's own session.
      if (!sent) return std::unexpected(std::move(sent).error());
      return read_task(state, project_id, task_id);
    }
  }
  auto evs = state.with_ledger(project_id, [&](Conn& c) { return events::list_events(c, task_id); });
  if (!evs) return std::unexpected(std::move(evs).error());

  // Labels of the slices findings name; a failed read only leaves them unlabelled.
  std::map<std::string, std::string> labels;
  const auto named = calvorine_lib::commands::slices_named(*evs);
  if (!named.empty()) {
    auto project = state.with_registry([&](calvorine_lib::store::Registry& reg) {
      return calvorine_lib::store::registry::get_project(reg, project_id);
    });
    if (project) {
      const std::vector<std::string> ids(named.begin(), named.end());
      auto got = state.with_ledger(project_id, [&](Conn& c) -> Result<std::map<std::string, std::string>> {
        return calvorine_lib::commands::labels_in(c, project->key, ids);
      });
      if (got) labels = std::move(*got);
    }
  }

  auto gathered = review_notes(*evs, scope, labels);
  const bool blockers_only = scope == FeedbackScope::Blockers;
  if (gathered.notes.empty()) {
    // The left-out count tells "everything is resolved" from "there are no comments".
    return std::unexpected(calvorine_lib::commands::nothing_to_send(blockers_only, gathered.left_out, "this task"));
  }
  if (state.task_sessions().is_running(task_id)) {
    return std::unexpected(StoreError::other("the agent is still working on this task \u2014 send the findings once it stops"));
  }
  auto task = read_task(state, project_id, task_id);
  if (!task) return task;
  // Taken before the removal, for the refusal text. Only findings can be dropped, so when nothing
  // remains this count is exactly the number of findings awaiting an answer.
  const std::size_t gathered_count = gathered.notes.size();
  drop_awaiting(gathered.notes, {*task});
  if (gathered.notes.empty()) return std::unexpected(calvorine_lib::commands::all_awaiting(gathered_count));

  // The reader's reopenings travel under the notes they reopen.
  std::vector<calvorine_lib::commands::Note> reopens;
  for (const auto& n : gathered.notes) {
    // One entry goes in for each note, with a null id for plain comments, so that both lists share
    // their indexes when the texts are copied back.
    reopens.push_back({n.finding ? std::optional<std::string>(n.finding->comment_id) : std::nullopt, std::nullopt});
  }
  calvorine_lib::commands::attach_reopens(reopens, {*task});
  for (std::size_t i = 0; i < gathered.notes.size(); ++i) {
    if (reopens[i].reopen) gathered.notes[i].reopen = reopens[i].reopen;
  }

  // Must follow the copying of the reopen texts, since the prompt is made from the notes as they
  // stand now.
  const std::string prompt = handoff_prompt(gathered.notes, gathered.left_out, blockers_only);
  const domain::ChangesSubject subject{domain::ChangesSubject::Task{task_id}};
  const auto tips = calvorine_lib::git_commands::changes_tips(state, project_id, subject);
  auto recorded = record_handoff(state, project_id, task_id, subject, gathered.notes, tips, {}, std::nullopt);
  // A hand-off that could not be recorded stops here, before the agent is started on it.
  if (!recorded) return std::unexpected(std::move(recorded).error());

  ResumeOptions options;
  options.prompt = prompt;
  options.move_to = domain::TaskState::InProgress;
  auto resumed = resume_session_with_prompt(state, project_id, task_id, std::move(options));
  if (!resumed) return resumed;
  // Read again so the caller gets the task as it stands after the resume; the replica is told of
  // the change only once this read succeeds.
  auto after = read_task(state, project_id, task_id);
  if (!after) return after;
  replica::of(app)->local_change(project_id);
  return after;
}

}  // namespace calvorine_lib::session_commands
