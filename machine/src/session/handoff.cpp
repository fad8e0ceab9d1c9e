/*
 * Words the prompt that hands review comments to an agent, records the hand-off on the task, and
 * reopens a finding whose answer did not hold. Notes feed both of the first two: the prompt
 * renders every note, while the record keeps only those that carry a finding. Reopening depends on
 * that record, since it looks up the hand-off, the finding and its answer there before appending
 * anything. The text functions touch no shared state; the ledger is reached through
 * `replica::with_ledger` or a connection passed in.
 */
#include "session/handoff.h"

#include <string_view>

#include "domain/actor.h"
#include "domain/event.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/initiative_definition.h"
#include "replica/replica.h"
#include "session/task_reads.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_machine::session {

namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;
using Conn = calvorine_core::store::sqlite::Connection;

namespace {

constexpr std::string_view kIndent = "   ";

constexpr std::string_view kQuestionsOnly =
    "Every item is a Question: the reviewer asked, and did not ask for a change. Answer each one in words with "
    "`answer_finding` (kind `answered`, or `pushed_back` if you think the question rests on something wrong), "
    "naming it by its finding id. Make no code changes and no commits \u2014 a commit made in reply to a Question "
    "is flagged to the reviewer. Then use `update_status` to set 'in_review'.";

constexpr std::string_view kWorkThrough =
    "Work through them, then commit your work and answer every finding with `answer_finding`, naming it by its "
    "finding id: `changed` (what you did, with evidence pinned to your committed branch), `answered` (in words "
    "\u2014 what a Question asks for) or `pushed_back` (you think the finding is wrong; say why rather than making "
    "a change you don't believe in). Those answers are your Fix Report, which the reviewer reads first; a "
    "`changed` or `answered` answer marks its finding resolved, and the reviewer reopens it if it does not hold. "
    "`update_status('in_review')` is refused until every finding has one. If you committed, file your Case again "
    "with `submit_case`. The Case still argues for the whole task, not for these fixes \u2014 the Fix Report says "
    "what you fixed \u2014 so leave `need` and `approach` out to carry them over, and pass only the fields the "
    "fixes change (usually `evidence`, sometimes `implications`). Then use `update_status` to set 'in_review'.";

// Without a default case, a compiler that checks enum switches can point out a new severity. The
// empty text is for a value outside the three, which would render as "[]".
std::string_view severity_label(domain::ReviewSeverity s) {
  switch (s) {
    case domain::ReviewSeverity::Blocker: return "blocker";
    case domain::ReviewSeverity::ShouldFix: return "should fix";
    case domain::ReviewSeverity::Nit: return "nit";
  }
  return "";
}

// Each line indented, blank lines left empty.
void indent_lines(std::string& out, std::string_view text) {
  // Appends to `out` with exactly the newlines the text has and none added at the end: "a\n\nb"
  // becomes "   a\n\n   b", and an empty text adds nothing.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (!line.empty()) {
      out += kIndent;
      out += line;
    }
    if (end == std::string_view::npos) return;
    out += '\n';
    start = end + 1;
  }
}

}  // namespace

// Builds a head line and an indented body separately, then joins them behind the number. Number 2
// for a question titled "Why" with finding c1 and body "x" gives "2. [question] Why (finding
// `c1`)", then "   Answer in words, no code changes.", then "   x".
std::string Note::render(std::size_t number) const {
  std::string head;
  auto add = [&head](std::string_view part) {
    if (!head.empty()) head += ' ';
    head += part;
  };
  // The question mark takes precedence, so a question that also has a severity does not show it.
  if (question) add("[question]");
  else if (severity) add("[" + std::string(severity_label(*severity)) + "]");
  if (title) add(*title);
  if (finding) add("(finding `" + finding->comment_id + "`)");

  std::string body;
  if (question) {
    body += kIndent;
    body += "Answer in words, no code changes.\n";
  }
  indent_lines(body, this->body);
  // `indent_lines` ends without a newline of its own, so this one puts the reopen text on a fresh
  // line.
  if (reopen) {
    body += '\n';
    indent_lines(body, *reopen);
  }

  std::string out = std::to_string(number) + ". ";
  // With no head the body starts right after the number, so its first indent is stripped while
  // later lines keep theirs: "fix\nthis" as number 1 gives "1. fix", then "   this". A blank body
  // leaves just "1. ".
  if (head.empty()) {
    const std::size_t first = body.find_first_not_of(" \t\n");
    out += first == std::string::npos ? std::string() : body.substr(first);
    return out;
  }
  out += head;
  out += '\n';
  out += body;
  return out;
}

// Works on the caller's connection and time, so a hand-off can be written in the same ledger
// access as other events; `record_handoff` opens an access just for it.
Result<void> record_handoff_in(Conn& ledger, const std::string& task_id, const domain::ChangesSubject& subject,
                               const std::vector<Note>& notes, const std::vector<domain::CaseTip>& tips,
                               const std::vector<domain::CaseTip>& answering_tips,
                               const std::optional<std::string>& fork_from, std::int64_t at_ms) {
  domain::payload::FindingsHandedOff handed;
  for (const auto& n : notes) {
    if (n.finding) handed.findings.push_back(*n.finding);
  }
  // Notes without a finding leave nothing to answer by id, so no event is appended and the call
  // still succeeds. Success therefore does not prove that a hand-off was recorded.
  if (handed.findings.empty()) return {};
  handed.handoff_id = domain::Event::new_id();
  handed.subject = subject;
  handed.tips = tips;
  handed.answering_tips = answering_tips;
  handed.fork_from = fork_from;
  auto appended = events::append_event(ledger, task_id, domain::Actor::user(), std::move(handed), at_ms);
  if (!appended) return std::unexpected(std::move(appended).error());
  return {};
}

Result<void> record_handoff(SessionHost& host, const std::string& project_id,
                            const std::string& task_id, const domain::ChangesSubject& subject,
                            const std::vector<Note>& notes, const std::vector<domain::CaseTip>& tips,
                            const std::vector<domain::CaseTip>& answering_tips,
                            const std::optional<std::string>& fork_from) {
  return replica::with_ledger<void>(host, project_id, [&](Conn& c) {
    return record_handoff_in(c, task_id, subject, notes, tips, answering_tips, fork_from, wall_millis());
  });
}

// Weighs only notes that carry a finding, and a single one that is not a question selects the
// work-through text. `any` is needed because `all_questions` starts out true: without it, a list
// with no findings would be told to make no code changes.
std::string answer_instructions(const std::vector<Note>& notes) {
  bool any = false;
  bool all_questions = true;
  for (const auto& n : notes) {
    if (!n.finding) continue;
    any = true;
    all_questions = all_questions && n.question;
  }
  return std::string(any && all_questions ? kQuestionsOnly : kWorkThrough);
}

std::string handoff_list(const std::vector<Note>& notes) {
  std::size_t questions = 0;
  for (const auto& n : notes) questions += n.question ? 1 : 0;
  std::string out;
  // The introduction is for mixed lists only, where questions must be told apart from changes. One
  // question among three notes reads "One item below is marked [question]. It asks"; two read
  // "Some items below are marked [question]. They ask". With none or all three it is left out.
  if (questions != 0 && questions != notes.size()) {
    const bool one = questions == 1;
    out += one ? "One item" : "Some items";
    out += " below ";
    out += one ? "is" : "are";
    out += " marked [question]. ";
    out += one ? "It" : "They";
    out += " ask";
    out += one ? "s" : "";
    out += " for an answer in words, not a change: answer with `answer_finding` (kind `answered`), and make no "
           "code changes for ";
    out += one ? "it" : "them";
    out += ". Everything else in the list is a change to make.\n\n";
  }
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i != 0) out += "\n\n";
    out += notes[i].render(i + 1);
  }
  return out;
}

// Brings its own leading blank line and is empty for zero, so the caller can append it
// unconditionally. With `blockers_only` false, 1 gives "1 other comment has already been addressed
// or dismissed" and 3 gives "3 other comments have".
std::string held_back_line(std::uint64_t others, bool blockers_only) {
  if (others == 0) return {};
  const bool one = others == 1;
  const std::string n = std::to_string(others);
  if (blockers_only) {
    return "\n\nOnly the blockers are in this list; " + n + " other comment" + (one ? "" : "s") + " " +
           (one ? "was" : "were") + " deliberately held back for now.";
  }
  return "\n\n" + n + " other comment" + (one ? " has" : "s have") +
         " already been addressed or dismissed \u2014 do not revisit " + (one ? "it" : "them") + ".";
}

// The opening count covers the listed notes only; comments left out are counted separately in the
// closing line.
std::string handoff_prompt(const std::vector<Note>& notes, std::uint64_t held_back, bool blockers_only) {
  std::string out = "A review of your changes came back with ";
  out += std::to_string(notes.size());
  out += " comment";
  if (notes.size() != 1) out += 's';
  out += " to address. The list below is the whole review, and nothing else on this task's timeline is part of it.\n\n";
  out += answer_instructions(notes);
  out += "\n\nA comment that names a file and line is anchored there: read that code before deciding what to do "
         "about it.\n\n";
  out += handoff_list(notes);
  out += held_back_line(held_back, blockers_only);
  return out;
}

Result<domain::Task> reopen_finding(const circuit::runner::ReplicaHandle& replica, SessionHost& host,
                                    const std::string& project_id,
                                    const std::string& task_id, const std::string& handoff_id,
                                    const std::string& comment_id, const std::string& reply) {
  const std::string said = calvorine_core::util::trim(reply);
  if (said.empty()) return std::unexpected(StoreError::other("say what is still wrong: a reopen carries a reply"));
  // Read once, so both events of a reopen carry the same time.
  const auto now = wall_millis();
  auto done = replica::with_ledger<void>(host, project_id, [&](Conn& c) -> Result<void> {
    auto task = events::get_task(c, task_id);
    if (!task) return std::unexpected(std::move(task).error());
    // Points into `task->handoffs`, as `handed` does into its findings, so both are valid only
    // while `task` lives unchanged.
    const domain::Handoff* handoff = nullptr;
    for (const auto& h : task->handoffs) {
      if (h.id == handoff_id) handoff = &h;
    }
    if (handoff == nullptr) return std::unexpected(StoreError::other("that hand-off is not on this task"));
    const domain::HandedFinding* handed = nullptr;
    for (const auto& f : handoff->findings) {
      if (f.comment_id == comment_id) handed = &f;
    }
    if (handed == nullptr) return std::unexpected(StoreError::other("that finding was not handed off here"));
    if (handoff->answer_to(comment_id) == nullptr) {
      return std::unexpected(StoreError::other("there is no answer to reopen yet"));
    }
    // The task a finding was made on can differ from the one it was handed to. For a comment made
    // on B and handed to A, the reopen event goes on A and the comment's status change on B.
    const std::string host_id = handed->task_id;
    auto reopened = events::append_event(c, task_id, domain::Actor::user(),
                                         domain::payload::FindingReopened{handoff_id, comment_id, said}, now);
    if (!reopened) return std::unexpected(std::move(reopened).error());
    // The comment lives on the task it was made on, or on its initiative.
    auto holder = events::get_task(c, host_id);
    if (holder) {
      auto opened = events::append_event(
          c, host_id, domain::Actor::user(),
          domain::payload::ReviewCommentStatusChanged{comment_id, domain::ReviewCommentStatus::Open}, now);
      if (!opened) return std::unexpected(std::move(opened).error());
      return {};
    }
    // Only "not found" suggests that the id belongs to an initiative. Any other error is a failed
    // read and is returned, so that it is not mistaken for that case.
    if (holder.error().kind() != StoreError::Kind::TaskNotFound) return std::unexpected(std::move(holder).error());
    auto initiative = host.find_initiative(c, host_id);
    // The initiative itself is not used further; the lookup makes sure it can be found before a
    // project event names it.
    if (!initiative) return std::unexpected(std::move(initiative).error());
    auto opened = events::append_project_event(
        c, domain::Actor::user(),
        domain::payload::InitiativeReviewCommentStatusChanged{host_id, comment_id, domain::ReviewCommentStatus::Open},
        now);
    if (!opened) return std::unexpected(std::move(opened).error());
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  // Runs once the ledger access has ended, and only if it succeeded. The task is then read afresh,
  // because the copy inside the lambda predates the new events.
  replica->local_change(project_id);
  return read_task(host, project_id, task_id);
}

}  // namespace calvorine_machine::session
