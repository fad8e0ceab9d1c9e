/*
 * Tracks review findings handed to a task's agent until each has an answer. `answer_finding`
 * checks the arguments, records the answer as an event, moves the finding's status on its host,
 * then reads the task again to say what is left. A finding's host may be the task, another task or
 * an initiative, so status is looked up there and not on the handed copy. `gate` and the tool's
 * reply share `owed`, so they agree on what is outstanding. State lives in the ledger; the
 * functions keep none between calls.
 */
#include "case_tools/fix_report.h"

#include <algorithm>

#include "case_tools/agent_events.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/plans_reviews.h"
#include "mcp/tool_host.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/initiatives.h"
#include "task_tools/targets.h"
#include "util/text.h"

namespace calvorine_machine::mcp::fix_report {

namespace events = calvorine_core::store::events;
namespace initiatives = calvorine_core::store::initiatives;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::FindingAnswer;
using calvorine_core::domain::FixAnswer;
using calvorine_core::domain::ReviewCommentKind;
using calvorine_core::domain::ReviewFinding;
using calvorine_core::domain::TaskState;
using calvorine_core::json::Value;

namespace {

// Refusals for the agent travel in the same error type as store failures, so callers pass both on
// alike.
StoreError refuse(std::string text) { return StoreError::other(std::move(text)); }

// None means the finding is not in this list, which differs from Open: `owed` still counts it,
// while `answer_finding` leaves its status alone.
std::optional<ReviewCommentStatus> status_in(const std::vector<ReviewFinding>& findings, const std::string& comment_id) {
  for (const ReviewFinding& f : findings) {
    if (f.comment_id == comment_id) return f.status;
  }
  return std::nullopt;
}

// The review findings of a finding's host: the task itself, another task, an initiative, or
// (when neither reads) the task's own.
std::vector<ReviewFinding> host_findings(Connection& conn, const Task& task, const std::string& host_id) {
  // The task in hand is used as given, without another read, so the result is as fresh as the
  // caller's copy.
  if (host_id == task.id) return task.review_findings;
  if (auto other = events::get_task(conn, host_id)) return other->review_findings;
  if (auto initiative = initiatives::get_initiative_by_id(conn, host_id)) return initiative->review_findings;
  // Read errors are dropped here. If the id is not among the task's own findings either,
  // `status_in` gives none and the finding stays owed.
  return task.review_findings;
}

std::string severity_label(calvorine_core::domain::ReviewSeverity s) {
  switch (s) {
    case calvorine_core::domain::ReviewSeverity::Blocker: return "blocker";
    case calvorine_core::domain::ReviewSeverity::ShouldFix: return "should fix";
    case calvorine_core::domain::ReviewSeverity::Nit: return "nit";
  }
  return "";
}

bool same_subject(const ChangesSubject& a, const ChangesSubject& b) { return a == b; }

// The newest hand-off on `subject` in one task: greatest handedAt, the later one on a tie.
const Handoff* newest_on(const Task& task, const ChangesSubject& subject) {
  const Handoff* best = nullptr;
  for (const Handoff& h : task.handoffs) {
    if (!same_subject(h.subject, subject)) continue;
    if (best == nullptr || h.handed_at >= best->handed_at) best = &h;
  }
  return best;
}

}  // namespace

// Narrows the task's unanswered findings by their present status on the host, so one that was
// settled there no longer holds the task back. The result borrows from `task`, which must outlive
// it.
std::vector<const HandedFinding*> owed(Connection& conn, const Task& task) {
  std::vector<const HandedFinding*> out;
  for (const auto& pair : task.owed_answers()) {
    const auto status = status_in(host_findings(conn, task, pair.finding->task_id), pair.finding->comment_id);
    // Only these two statuses release a finding; Open and unknown both keep it owed.
    if (status == ReviewCommentStatus::Addressed || status == ReviewCommentStatus::Dismissed) continue;
    out.push_back(pair.finding);
  }
  return out;
}

std::string owed_list(const std::vector<const HandedFinding*>& findings) {
  std::string out;
  for (const HandedFinding* f : findings) {
    std::string body;
    // Joining the words with single spaces flattens line breaks and runs of blanks, so a body of
    // several paragraphs fits in one sentence.
    for (std::string_view w : calvorine_core::util::words(f->body)) body += (body.empty() ? "" : " ") + std::string(w);
    // Measured after joining, so dropped blanks do not use up the 60 characters. The ellipsis is
    // extra.
    if (case_::char_count(body) > 60) body = calvorine_core::util::cut_chars(body, 60) + "\u2026";
    out += (out.empty() ? "" : ", ") + ("`" + f->comment_id + "` (\"" + body + "\")");
  }
  return out;
}

// None lets the caller go on; a text is the refusal to show. The wording follows the count: "1
// still has no answer", "2 still have no answer".
std::optional<std::string> gate(Connection& conn, const Task& task) {
  const auto findings = owed(conn, task);
  if (findings.empty()) return std::nullopt;
  return "Not yet: you were handed review findings, and " + std::to_string(findings.size()) + " still " +
         (findings.size() == 1 ? "has" : "have") + " no answer: " + owed_list(findings) +
         ". Answer each with `answer_finding` \u2014 `changed` (what you did, with evidence on your committed branch), "
         "`answered` (words; what a Question asks for) or `pushed_back` (why it is wrong) \u2014 then call "
         "`update_status('in_review')` again. The task's status was not changed.";
}

bool unchanged_since_handoff(const Task& task, const std::vector<case_::WorkspaceRepo>& repos) {
  if (task.handoffs.empty()) return false;
  // The result can also be unknown, so it is compared with false and not negated: only a definite
  // "has not moved" returns true.
  return task.moved_since(task.handoffs.back(), case_::tips_of(repos)) == false;
}

// Gathers the tasks that could hold a hand-off on the subject, then keeps the newest across them.
// Having none is a success with an empty value; an error means that a read failed.
Refusable<std::optional<std::pair<Task, Handoff>>> latest_handoff_for(Connection& conn, const ChangesSubject& subject) {
  std::vector<Task> candidates;
  if (const auto* t = std::get_if<ChangesSubject::Task>(&subject.v)) {
    auto task = events::get_task(conn, t->id);
    if (!task) return std::unexpected(task.error());
    candidates.push_back(std::move(*task));
    auto subs = events::list_subtasks(conn, t->id);
    if (!subs) return std::unexpected(subs.error());
    for (Task& s : *subs) candidates.push_back(std::move(s));
  } else {
    const auto& i = std::get<ChangesSubject::Initiative>(subject.v);
    auto initiative = initiatives::get_initiative_by_id(conn, i.id);
    if (!initiative) return std::unexpected(initiative.error());
    auto members = initiatives::initiative_members(conn, *initiative);
    if (!members) return std::unexpected(members.error());
    candidates = std::move(*members);
  }
  // Both pointers reach into `candidates`, so the vector must not change from here on.
  const Task* best_task = nullptr;
  const Handoff* best = nullptr;
  for (const Task& t : candidates) {
    const Handoff* h = newest_on(t, subject);
    if (h == nullptr) continue;
    // On a tie the later candidate wins, as within one task. If a task and its sub-task both have
    // a hand-off at time 1000, the sub-task's is taken, because the parent was put in first.
    if (best == nullptr || h->handed_at >= best->handed_at) {
      best = h;
      best_task = &t;
    }
  }
  if (best == nullptr) return std::optional<std::pair<Task, Handoff>>();
  // Copies both out, since `candidates` ends with this function.
  return std::optional<std::pair<Task, Handoff>>(std::pair<Task, Handoff>(*best_task, *best));
}

// Goes through the findings in hand-off order and looks up each answer by comment id, so a finding
// without one still gets its heading and text.
std::string render(const Task& task, const Handoff& handoff, const std::optional<std::string>& branch) {
  using calvorine_core::util::trim;
  const std::size_t count = handoff.findings.size();
  std::string out = "# Fix Report of task #" + std::to_string(task.number) + " \"" + task.title + "\" \u2014 " +
                    std::to_string(count) + " finding" + (count == 1 ? "" : "s") + " handed back\n";
  // Puts a blank line before each block, which Markdown needs to keep paragraphs and headings
  // apart.
  auto block = [&](const std::string& text) { out += "\n" + text + "\n"; };
  if (branch) {
    // The branch name is shown only while the task is not Done; after that the reader is sent to
    // the collecting branch.
    block(task.state == TaskState::Done ? "The fix has landed: read the branch the Changes collect into, as it is now."
                                        : "The fix was made on branch `" + *branch +
                                              "` and has not landed yet. Read the code there.");
  }
  if (handoff.questions_only()) {
    block("Every finding was a Question: the agent was asked to answer in words and commit nothing.");
  }
  for (const HandedFinding& f : handoff.findings) {
    const bool question = f.kind == ReviewCommentKind::Question;
    // Gives "question", "change, should fix" or plain "change". A Question never shows a severity,
    // even if one was recorded.
    const std::string label = question ? "question" : f.severity ? "change, " + severity_label(*f.severity) : "change";
    block("## Finding `" + f.comment_id + "` (" + label + ")" + (f.location ? " at " + *f.location : ""));
    block(trim(f.body));
    const FixAnswer* a = handoff.answer_to(f.comment_id);
    if (a == nullptr) {
      block("**Answer:** none yet.");
      continue;
    }
    // Stays null for a pushed-back answer, which carries no evidence. Otherwise it borrows from
    // the answer inside `handoff`.
    const std::vector<calvorine_core::domain::Evidence>* evidence = nullptr;
    std::string kind;
    std::string said;
    if (const auto* c = std::get_if<FindingAnswer::Changed>(&a->answer.v)) {
      kind = "Changed", said = c->summary, evidence = &c->evidence;
    } else if (const auto* w = std::get_if<FindingAnswer::Answered>(&a->answer.v)) {
      kind = "Answered", said = w->text, evidence = &w->evidence;
    } else {
      kind = "Pushed back", said = std::get<FindingAnswer::PushedBack>(a->answer.v).why;
    }
    block("**Answer \u2014 " + kind + ".** " + trim(said));
    if (evidence != nullptr && !evidence->empty()) {
      std::string lines;
      for (std::size_t i = 0; i < evidence->size(); ++i) {
        lines += (i == 0 ? "" : "\n") + ("- Evidence " + std::to_string(i) + ": " + trim((*evidence)[i].claim) +
                                         " \u2014 " + case_::pointer_words((*evidence)[i].pointer));
      }
      block(lines);
    }
    // Compares against the tips stored with the answer, not the present ones, so commits made
    // later do not bring up this note. An unknown result prints nothing.
    if (question && task.moved_since(handoff, a->tips) == true) {
      block("The branch had moved when this Question was answered: a commit was made in reply to it.");
    }
    if (a->check) {
      block("Last checked: " + std::string(calvorine_core::domain::to_string(a->check->verdict)) +
            (a->check->note.empty() ? "" : " (" + a->check->note + ")"));
    }
    if (a->reopened) block("Reopened by the reviewer: " + trim(a->reopened->reply));
  }
  return out;
}

// Tries the id as a task first and as an initiative second, since the id alone does not tell which
// it is.
Refusable<std::optional<ReviewCommentStatus>> host_status(Connection& conn, const std::string& host_id,
                                                          const std::string& comment_id) {
  auto task = events::get_task(conn, host_id);
  if (task) return status_in(task->review_findings, comment_id);
  // Only "not found" leads on to the initiative. Another error says nothing about what the id is,
  // so it is returned.
  if (task.error().kind() != StoreError::Kind::TaskNotFound) return std::unexpected(task.error());
  auto initiative = initiatives::get_initiative_by_id(conn, host_id);
  // A failed initiative read is reported as no status, not as an error.
  if (!initiative) return std::optional<ReviewCommentStatus>();
  return status_in(initiative->review_findings, comment_id);
}

// Writes the status where the finding lives. For a task that is an agent event; for an initiative
// it is a project event, followed by a notice to the host.
Refusable<void> set_host_status(ToolHost& host, const TaskScope& scope, Connection& conn, const std::string& host_id,
                                const std::string& comment_id, ReviewCommentStatus status) {
  auto task = events::get_task(conn, host_id);
  if (task) {
    auto written = case_::write_agent_event(host, scope, conn, host_id,
                                            EventPayload(payload::ReviewCommentStatusChanged{comment_id, status}));
    if (!written) return std::unexpected(written.error());
    return {};
  }
  if (task.error().kind() != StoreError::Kind::TaskNotFound) return std::unexpected(task.error());
  auto initiative = initiatives::get_initiative_by_id(conn, host_id);
  if (!initiative) return std::unexpected(initiative.error());
  // Checked before the append, so no event is written for a finding the initiative does not hold.
  if (!status_in(initiative->review_findings, comment_id)) {
    return std::unexpected(refuse("no finding " + comment_id + " on this Initiative"));
  }
  auto appended = events::append_project_event(
      conn, case_::scope_actor(scope), EventPayload(payload::InitiativeReviewCommentStatusChanged{host_id, comment_id, status}),
      tools::now_millis());
  if (!appended) return std::unexpected(appended.error());
  // Sent only once the event is appended.
  host.project_config_updated(scope.project_id);
  return {};
}

// Works in three stages: check the arguments, write the answer, bring the host's status into line.
// Argument refusals belong in the first stage, so that a refused call records nothing.
Refusable<std::string> answer_finding(ToolHost& host, const TaskScope& scope, const Value& arguments) {
  // Arguments that are not an object are read as an empty one, so the caller gets the ordinary
  // refusal for a missing `comment_id`.
  static const Value kEmpty = Value::object({});
  const Value& args = arguments.is_object() ? arguments : kEmpty;
  auto conn = host.open_ledger(scope.project_id);
  if (!conn) return std::unexpected(conn.error());
  auto task = events::get_task(*conn, scope.task_id);
  if (!task) return std::unexpected(task.error());
  const auto comment_id = case_::text_arg(args.find("comment_id"));
  if (!comment_id) {
    return std::unexpected(refuse("`comment_id` is required: the finding's `commentId`, as `get_task` lists it under `handoffs`"));
  }
  const Handoff* carrying = task->handoff_carrying(*comment_id);
  if (carrying == nullptr) {
    if (task->handoffs.empty()) {
      return std::unexpected(refuse("no findings have been handed to this task, so there is nothing to answer. A "
                                    "reviewer's finding reaches you through Send to Agent."));
    }
    // Lists the latest hand-off's findings, so that the agent can correct a mistyped id.
    std::vector<const HandedFinding*> last;
    for (const HandedFinding& f : task->handoffs.back().findings) last.push_back(&f);
    return std::unexpected(refuse("no finding `" + *comment_id +
                                  "` was handed to this task. The ones you were handed are under `handoffs` in "
                                  "`get_task`: " + owed_list(last)));
  }
  const Handoff handoff = *carrying;  // the task is read again below
  // Points into the local copy, so it stays usable after the write.
  const HandedFinding* finding = nullptr;
  for (const HandedFinding& f : handoff.findings) {
    if (f.comment_id == *comment_id) {
      finding = &f;
      break;
    }
  }
  auto repos = case_::workspace_repos(host, scope);
  if (!repos) return std::unexpected(repos.error());
  // A missing `kind` becomes an empty string and is refused below like an unknown one.
  const std::string kind = case_::text_arg(args.find("kind")).value_or("");
  if (kind != "changed" && kind != "answered" && kind != "pushed_back") {
    return std::unexpected(refuse("`kind` is `" + kind + "`; use one of changed, answered, pushed_back"));
  }
  FindingAnswer answer;
  // Called only by the two kinds that take evidence, and only after their text was found. No
  // `evidence` gives an empty list; the first row that fails its check refuses the whole call.
  auto read_evidence = [&]() -> Refusable<std::vector<calvorine_core::domain::Evidence>> {
    const Value* given = args.find("evidence");
    if (given == nullptr) return std::vector<calvorine_core::domain::Evidence>{};
    auto rows = case_::parse_evidence(*given);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t i = 0; i < rows->size(); ++i) {
      auto checked = case_::check_evidence(*repos, i + 1, std::move((*rows)[i]));
      if (!checked) return std::unexpected(checked.error());
      (*rows)[i] = std::move(*checked);
    }
    return rows;
  };
  if (kind == "pushed_back") {
    auto why = case_::text_arg(args.find("why"));
    if (!why) return std::unexpected(refuse("`pushed_back` needs `why`: what makes the finding wrong"));
    answer.v = FindingAnswer::PushedBack{*why};
  } else if (kind == "answered") {
    auto text = case_::text_arg(args.find("text"));
    if (!text) return std::unexpected(refuse("`answered` needs the answer in `text`"));
    auto evidence = read_evidence();
    if (!evidence) return std::unexpected(evidence.error());
    answer.v = FindingAnswer::Answered{*text, std::move(*evidence)};
  } else {
    // Comes before the summary and evidence are read, so the agent learns that the kind is wrong
    // before anything else.
    if (finding->kind == ReviewCommentKind::Question) {
      return std::unexpected(refuse("finding `" + *comment_id +
                                    "` is a Question: it asks for an answer in words, not a change. Answer it with "
                                    "kind `answered` (or `pushed_back` if you think it is wrong), and make no code "
                                    "changes for it. Nothing was recorded."));
    }
    auto summary = case_::text_arg(args.find("summary"));
    if (!summary) return std::unexpected(refuse("`changed` needs a `summary`: what you did about the finding"));
    auto evidence = read_evidence();
    if (!evidence) return std::unexpected(evidence.error());
    answer.v = FindingAnswer::Changed{*summary, std::move(*evidence)};
  }
  // One set of tips serves both the recorded answer and the test for movement, so the reply and
  // the later report judge the same commits.
  const auto tips = case_::tips_of(*repos);
  const FixAnswer* earlier = handoff.answer_to(*comment_id);
  // True when the previous answer was `changed` or `answered` and the reviewer has not reopened
  // it. Needed below to tell a resolution made by answering from one that came about otherwise.
  const bool resolved_before = earlier != nullptr && !earlier->reopened &&
                               !std::holds_alternative<FindingAnswer::PushedBack>(earlier->answer.v);
  const bool questions_only = handoff.questions_only();
  const bool moved = task->moved_since(handoff, tips) == true;
  const bool resolving = kind != "pushed_back";
  // `answer` is moved away here, so later code goes by `kind`.
  auto written = case_::write_agent_event(
      host, scope, *conn, scope.task_id,
      EventPayload(payload::FindingAnswered{handoff.id, *comment_id, std::move(answer), tips}));
  if (!written) return std::unexpected(written.error());
  // Looks at the finding's host, which need not be the task that answers.
  auto status = host_status(*conn, finding->task_id, *comment_id);
  if (!status) return std::unexpected(status.error());
  bool marked = false;
  // Only an Open finding is marked. Addressed needs no second event, and Dismissed or unknown is
  // left as it is.
  if (resolving && *status == ReviewCommentStatus::Open) {
    auto set = set_host_status(host, scope, *conn, finding->task_id, *comment_id, ReviewCommentStatus::Addressed);
    if (!set) return std::unexpected(set.error());
    marked = true;
  } else if (!resolving && *status == ReviewCommentStatus::Addressed && resolved_before) {
    auto set = set_host_status(host, scope, *conn, finding->task_id, *comment_id, ReviewCommentStatus::Open);
    if (!set) return std::unexpected(set.error());
  }
  // Read again because the first copy lacks the answer just written and would still list this
  // finding as owed.
  auto again = events::get_task(*conn, scope.task_id);
  if (!again) return std::unexpected(again.error());
  const auto still = owed(*conn, *again);
  std::string out = "Recorded your answer to finding `" + *comment_id + "` (" + kind + ").";
  if (marked) out += " The finding is marked resolved; the reviewer can reopen it with a reply.";
  // Both are needed: with at least one requested change in the hand-off, commits are expected.
  if (questions_only && moved) {
    out += " Your branch has moved since these findings were handed to you, and every one of them was a Question: "
           "the reviewer will see that a commit was made in reply to a Question.";
  }
  if (!still.empty()) {
    out += " Still to answer: " + owed_list(still) + ".";
  } else {
    out += " Every finding you were handed is answered. If you committed anything, file your Case again with "
           "`submit_case`, then `update_status('in_review')`. The Case argues for the whole branch, not these fixes "
           "\u2014 those are in your Fix Report \u2014 so pass only the fields the fixes change (usually `evidence`) "
           "and leave `need` and `approach` to carry over.";
  }
  return out;
}

}  // namespace calvorine_machine::mcp::fix_report
