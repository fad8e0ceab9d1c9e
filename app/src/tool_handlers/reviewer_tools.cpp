/*
 * Records what reviewing agents report, findings and verdicts, as events on a task's ledger. Both
 * tools check their arguments, ask `filing` for the signer, the task and the reviewer's tag, and
 * then append one event and announce the changed task. A verdict takes two further paths: for an
 * initiative's Changes it is kept in the review session and no event is written, and for a caller
 * running as a circuit step it also completes that step. Arguments that merely grade a finding are
 * forgiven and explained in the answer, while those that anchor it to a range, claim or slice are
 * refused when wrong.
 */
#include "tool_handlers/reviewer_tools.h"

#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "case_tools/reviewer_tools.h"
#include "circuit/harness_ref.h"
#include "circuit/step_kind.h"
#include "domain/event.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/review_words.h"
#include "lib/app.h"
#include "lib/replica.h"
#include "runner/circuit_runner.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "task_tools/dispatch.h"
#include "task_tools/targets.h"
#include "tool_server/review_sessions.h"
#include "tool_handlers/tool_refusal.h"
#include "tool_server/tool_state.h"
#include "tool_handlers/tool_wiring.h"
#include "util/text.h"

namespace calvorine_lib::mcp::tools {

namespace json = calvorine_core::json;
namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace machine_tools = calvorine_machine::mcp::tools;
namespace review = calvorine_machine::mcp::review;
using calvorine_machine::mcp::SessionKind;

namespace {

constexpr std::string_view kStaleReview =
    "the review you were started for is no longer this task's review, so there is nothing to file this on. Stop here.";
// Wording for the answer alone; the accepted aspects are decided by `domain::parse_aspect`, so a
// change there has to be repeated here.
constexpr std::string_view kAspectWords = "correctness/intent/security/performance/tests/design/compat";

// A non-negative whole JSON number that fits a line number; anything else counts as not given.
std::optional<std::uint32_t> whole(const json::Value* v) {
  // A negative, fractional or textual number fails the kind test, and 4294967296 fails the range
  // test, so the cast cannot cut off bits.
  if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
  if (v->as_u64() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v->as_u64());
}

// Treats an explicit null like a missing key, for callers that send every argument and null the
// unused ones.
const json::Value* given(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.find(key);
  return v != nullptr && !v->is_null() ? v : nullptr;
}

// A value of another type counts as not given, with no refusal; a tool that needs the argument has
// to refuse by itself.
std::optional<std::string> string_arg(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// The review session's id of a Review scope ("review:" then the id, possibly empty).
std::optional<std::string> review_session_of(const TaskScope& scope) {
  if (scope.kind != SessionKind::Review || !scope.task_id.starts_with(review::kTokenPrefix)) return std::nullopt;
  return scope.task_id.substr(review::kTokenPrefix.size());
}

// The sessions live in the tool server's own state, so a host of another type has none and yields
// a null pointer that callers must test.
std::shared_ptr<review::ReviewSessions> sessions_of(ToolHost& host) {
  auto* state = dynamic_cast<calvorine_machine::mcp::McpState*>(&host);
  return state != nullptr ? state->services().review_sessions : nullptr;
}

// Looks the entry up afresh on each call, so a session that has ended meanwhile is noticed. A host
// without sessions gets the same refusal as an ended session.
std::expected<review::ReviewEntry, StoreError> bound_entry(ToolHost& host, const TaskScope& scope) {
  auto sessions = sessions_of(host);
  if (!sessions) return std::unexpected(refuse(std::string(review::kSessionEnded)));
  return review::bound(*sessions, scope);
}

// The tag of the reviewer a step run of `run` is: its step's name, agent program, model and aspect.
domain::ReviewerTag reviewer_of(const calvorine_core::circuit::RunState& run,
                                const calvorine_core::circuit::StepRun& step_run,
                                const calvorine_core::circuit::Step& step, bool of_review_run) {
  namespace cc = calvorine_core::circuit;
  domain::ReviewerTag tag;
  tag.name = step.name;
  const auto* eval = step.kind.get_if<cc::StepKind::AgentEval>();
  // The agent program the step run recorded takes precedence over the one its step declares, since
  // the tag describes who really did the review.
  if (step_run.harness) tag.harness = step_run.harness;
  else if (eval != nullptr) tag.harness = eval->harness;
  // The model depends on the agent program, so the program is settled first. Without one, a model
  // is taken when the step gives it as a single text; a choice by program cannot be resolved and
  // leaves the tag without a model.
  if (eval != nullptr && eval->model) {
    if (tag.harness) {
      tag.model = eval->model->for_harness(*tag.harness);
    } else if (const auto* one = std::get_if<std::string>(&eval->model->v)) {
      tag.model = *one;
    }
  }
  // The aspect is written back in the domain's own spelling, and a word the domain does not know
  // leaves the tag without one.
  if (eval != nullptr && eval->aspect) {
    if (auto aspect = domain::parse_aspect(*eval->aspect)) tag.aspect = std::string(domain::as_str(*aspect));
  }
  // The run's id is set for a review run alone; an evaluator in the task's own run is identified
  // by its step run.
  if (of_review_run) tag.run_id = run.run_id;
  tag.step_run_id = step_run.id;
  return tag;
}

// The title's words joined by single blanks; none when it has none.
std::optional<std::string> title_of(const json::Value& arguments) {
  auto raw = string_arg(arguments, "title");
  if (!raw) return std::nullopt;
  std::string joined;
  // Splitting into words also removes line breaks and outer blanks, which keeps a title on one
  // line. A title of blanks alone ends up as none and earns the same advice as a missing one.
  for (std::string_view word : calvorine_core::util::words(*raw)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

// An absent list gives no ranges, but one bad item refuses the whole call, so a finding is not
// stored with part of its places missing. The refusal names the item's position counted from 0.
std::expected<std::vector<domain::ReviewRange>, StoreError> ranges_of(const json::Value& arguments) {
  std::vector<domain::ReviewRange> out;
  const json::Value* ranges = arguments.find("ranges");
  if (ranges == nullptr) return out;
  if (!ranges->is_array()) return std::unexpected(refuse("`ranges` must be a list of {file, line, end_line} objects"));
  for (std::size_t i = 0; i < ranges->as_array().size(); ++i) {
    const json::Value& item = ranges->as_array()[i];
    const auto refused = [i] {
      return std::unexpected(refuse("ranges[" + std::to_string(i) +
                                    "] needs a `file` and a `line` (and `end_line` for a span)"));
    };
    if (!item.is_object()) return refused();
    const auto line = whole(item.find("line"));
    if (!line) return refused();
    // A missing `file` goes on as an empty text and is left to `domain::normalized` to judge,
    // whose refusal gets the same wording. An unusable `end_line` counts as not given, while an
    // unusable `line` was refused above.
    domain::ReviewRange range{string_arg(item, "file").value_or(""), *line, whole(item.find("end_line"))};
    auto normal = domain::normalized(range);
    if (!normal) return refused();
    out.push_back(std::move(*normal));
  }
  return out;
}

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// The claim a finding names on the filing task's Case, checked against that task.
std::expected<domain::CaseClaim, StoreError> checked_claim(const domain::Task& task, const json::Value& arguments) {
  const domain::CaseRevision* revision = nullptr;
  // A named revision must belong to this task, and the id is compared as given, untrimmed. Without
  // a name the claim is tied to the task's current Case, so its id is stored and the claim keeps
  // pointing at that revision when a newer one follows.
  if (auto wanted = string_arg(arguments, "case_revision")) {
    for (const auto& r : task.case_revisions) {
      if (r.id == *wanted) revision = &r;
    }
    if (revision == nullptr) {
      return std::unexpected(refuse("this task has no Case revision " + *wanted + " — `get_task` lists its revisions"));
    }
  } else {
    revision = task.current_case();
    if (revision == nullptr) {
      return std::unexpected(
          refuse("this task has no Case to anchor a finding to — drop `evidence_index` / `case_section`"));
    }
  }
  domain::CaseClaim claim;
  claim.case_revision = revision->id;
  // An index that is not a non-negative whole number is passed over without a refusal, leaving a
  // claim on the revision or on the section.
  if (const json::Value* index = arguments.find("evidence_index"); index != nullptr && index->kind() == json::Kind::U64) {
    const std::size_t count = revision->evidence.size();
    // The index counts from 0: with 3 pieces of Evidence 0 to 2 are accepted and 3 is refused. The
    // count is put in the refusal so the caller can correct itself.
    if (index->as_u64() >= count) {
      return std::unexpected(refuse("evidence_index " + std::to_string(index->as_u64()) +
                                    " is past the end of that Case revision, which has " + std::to_string(count) +
                                    " piece" + plural(count) + " of Evidence (0-based)"));
    }
    claim.evidence_index = static_cast<std::uint32_t>(index->as_u64());
  }
  if (auto section = string_arg(arguments, "case_section")) {
    const std::string word = calvorine_core::util::trim(*section);
    using domain::CaseSection;
    // Blanks around the word are forgiven, but its case is not: "Need" is refused.
    if (word == "need") claim.section = CaseSection::Need;
    else if (word == "approach") claim.section = CaseSection::Approach;
    else if (word == "rejected") claim.section = CaseSection::Rejected;
    else if (word == "implications") claim.section = CaseSection::Implications;
    else {
      return std::unexpected(
          refuse("case_section must be need, approach, rejected or implications, not \"" + *section + "\""));
    }
  }
  // Tested last, after both values have been found valid, so a wrong index or section is reported
  // before the clash. A claim with neither is allowed and stands for the revision as a whole.
  if (claim.evidence_index && claim.section) {
    return std::unexpected(refuse("pass `evidence_index` or `case_section`, not both — a finding is about one claim"));
  }
  return claim;
}

}  // namespace

// Picks the signer in three ways: a Review session signs as that session on the task its Changes
// lead to, an evaluator of a review run signs as that run, and every other caller signs as the
// agent on its own task. A tag is added when the caller's step run can still be found.
std::expected<Filing, StoreError> filing(ToolHost& host, const TaskScope& scope,
                                         const std::optional<std::string>& slice_task, bool names_claim) {
  if (auto session = review_session_of(scope)) {
    auto entry = bound_entry(host, scope);
    if (!entry) return std::unexpected(std::move(entry).error());
    auto task = review::filing_task(entry->binding->changes(), slice_task, names_claim);
    if (!task) return std::unexpected(std::move(task).error());
    return Filing{domain::review_session_actor(*session), std::move(*task), std::nullopt};
  }
  Filing out{machine_tools::agent_actor(scope), scope.task_id, std::nullopt};
  const bool of_review_run = scope.kind == SessionKind::ReviewEval;
  // Callers that are not evaluators, or that carry no step, need no tag and return before the
  // ledger is opened.
  if (!scope.step || (!of_review_run && scope.kind != SessionKind::Eval)) return out;
  auto conn = machine_tools::ledger(host, scope);
  if (!conn) return std::unexpected(std::move(conn).error());
  auto task = events::get_task(*conn, scope.task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // The two kinds of evaluator belong to different runs of the same task; looking in the wrong one
  // would not find the step run and would treat the caller as stale.
  const auto& run = of_review_run ? task->review_run : task->run;
  // Run before the tag is set, so for an evaluator of the task's own run `out` still holds the
  // plain agent signature. A review run's evaluator is refused because its finding would otherwise
  // land on a review it was not started for.
  const auto stale = [&]() -> std::expected<Filing, StoreError> {
    if (of_review_run) return std::unexpected(refuse(std::string(kStaleReview)));
    return out;
  };
  if (!run) return stale();
  const calvorine_core::circuit::StepRun* step_run = nullptr;
  for (const auto& s : run->steps) {
    if (s.id == *scope.step) step_run = &s;
  }
  // A step run whose step is not in the run's circuit is treated like a missing one, since the tag
  // takes its name from the step.
  const calvorine_core::circuit::Step* step = step_run != nullptr ? run->circuit.step(step_run->step_id) : nullptr;
  if (step == nullptr) return stale();
  out.reviewer = reviewer_of(*run, *step_run, *step, of_review_run);
  if (of_review_run) out.actor = domain::review_run_actor(run->run_id);
  return out;
}

// Everything that can be refused is checked before the event is appended near the end, so a
// refused call leaves no half-recorded finding. What was ignored or defaulted on the way is told
// in the answer, which the agent can use for its next finding.
std::expected<std::string, StoreError> add_review_comment(ToolHost& host, const TaskScope& scope,
                                                          const json::Value& arguments) {
  auto body = machine_tools::arg_str(arguments, "body");
  if (!body) return std::unexpected(std::move(body).error());
  const auto title = title_of(arguments);
  const auto file = string_arg(arguments, "file");
  const auto line = whole(arguments.find("line"));
  const auto end_line = whole(arguments.find("end_line"));
  const auto kind_text = string_arg(arguments, "kind");
  const auto severity_text = string_arg(arguments, "severity");
  const auto aspect_text = string_arg(arguments, "aspect");
  const auto kind_word = kind_text ? domain::parse_comment_kind(*kind_text) : std::nullopt;
  const auto severity_word = severity_text ? domain::parse_severity(*severity_text) : std::nullopt;
  // A blank aspect counts as not given and brings no complaint; a word that is filled in but
  // unknown is mentioned in the answer.
  const bool aspect_blank = !aspect_text || calvorine_core::util::trim(*aspect_text).empty();
  const auto aspect_word = aspect_blank ? std::nullopt : domain::parse_aspect(*aspect_text);
  const bool kind_unknown = kind_text && !kind_word;
  const bool severity_unknown = severity_text && !severity_word;
  const bool aspect_unknown = !aspect_blank && !aspect_word;

  payload::ReviewCommentAdded added;
  // An unknown or missing kind becomes a Change. The kind has to be settled before the severity,
  // because a Question is stored without one even when a valid severity was passed.
  added.kind = kind_word.value_or(domain::ReviewCommentKind::Change);
  const bool question = added.kind == domain::ReviewCommentKind::Question;
  if (!question) added.severity = severity_word;
  added.title = title;
  added.body = std::move(*body);
  added.file = file;
  added.line = line;
  if (line && end_line && *end_line > *line) added.end_line = end_line;
  auto ranges = ranges_of(arguments);
  if (!ranges) return std::unexpected(std::move(ranges).error());
  added.ranges = std::move(*ranges);

  // Naming any one of the three is enough to make the finding a claim, and `filing` needs to know
  // this to choose the task in a Review session.
  const bool names_claim = given(arguments, "case_revision") || given(arguments, "evidence_index") ||
                           given(arguments, "case_section");
  std::optional<std::string> slice;
  if (auto raw = string_arg(arguments, "slice_task_id")) {
    std::string trimmed = calvorine_core::util::trim(*raw);
    if (!trimmed.empty()) slice = std::move(trimmed);
  }
  auto filed = filing(host, scope, slice, names_claim);
  if (!filed) return std::unexpected(std::move(filed).error());
  // The finding's own aspect goes first, then the one of the reviewer's step, so a specialised
  // evaluator need not repeat it. This has to wait for `filing`, which supplies the tag.
  if (aspect_word) added.aspect = std::string(domain::as_str(*aspect_word));
  else if (filed->reviewer && filed->reviewer->aspect) added.aspect = filed->reviewer->aspect;
  added.reviewer = filed->reviewer;

  if (names_claim || slice) {
    auto conn = machine_tools::ledger(host, scope);
    if (!conn) return std::unexpected(std::move(conn).error());
    if (names_claim) {
      // The claim is checked against the task the finding is filed on, which in a Review session
      // need not be the caller's scope, hence the lookup after `filing`.
      auto task = events::get_task(*conn, filed->task_id);
      if (!task) return std::unexpected(std::move(task).error());
      auto claim = checked_claim(*task, arguments);
      if (!claim) return std::unexpected(std::move(claim).error());
      added.case_claim = std::move(*claim);
    }
    if (slice) {
      auto named = events::get_task(*conn, *slice);
      // Just a missing task is reworded to name the argument at fault; other store errors pass
      // through unchanged so their cause is not hidden.
      if (!named && named.error().kind() != StoreError::Kind::TaskNotFound) return std::unexpected(named.error());
      if (!named) return std::unexpected(refuse("slice_task_id " + *slice + " is not a task in this project"));
      added.slice = domain::SliceAnchor{*slice};
    }
  }

  std::string answer;
  // The branches run from the most visible place to the least, so a finding with both a file and a
  // Case claim is answered for the file.
  if (file && !line) {
    answer = "Finding recorded on that file as a whole — it appears under the file's header in the diff. Pass `line` "
             "too if it is really about one place in the code.";
  } else if (file) {
    answer = added.ranges.empty() ? "Finding recorded on that line."
                                  : "Finding recorded on every range you named — it renders on each of them.";
  } else if (added.case_claim || added.slice) {
    answer = "Finding recorded on that Case claim or Slice — it appears there on the Review page.";
  } else {
    answer = "Finding recorded, but anchored to nothing — it will not appear on the diff. Pass `file` (and `line`, "
             "unless it is about the whole file) so the reader meets it in the code.";
  }
  if (question) {
    // Tests the parsed severity, so a Question with an unknown word gets the plain sentence and
    // not one about an ignored severity.
    answer += severity_word ? " It is a Question, which carries no severity — the `severity` you passed was ignored. A "
                              "Question asks for an answer in words, and the coding agent is told so."
                            : " It is a Question: it asks for an answer in words and carries no severity.";
  } else if (severity_unknown) {
    answer += " That `severity` is not one of blocker/should_fix/nit, so it was ignored and this finding is unrated — "
              "it sorts after every rated one.";
  } else if (!severity_text) {
    answer += " It is unrated, so it sorts after every rated finding: pass `severity` to place it.";
  }
  if (kind_unknown) answer += " That `kind` is not change/question, so this was recorded as a Change.";
  if (aspect_unknown) {
    answer += " That `aspect` is not one of " + std::string(kAspectWords);
    // Reads the aspect stored above: with an unknown word it can have come from the reviewer's
    // step alone, otherwise the finding has none.
    answer += added.aspect ? ", so it was filed under this Step's aspect, `" + *added.aspect + "`." : ", so it was left off.";
  }
  if (!title) {
    answer += " It has no `title`, so the reader has to open its body to learn what it is about: pass a few-word "
              "`title` on the next one.";
  }

  auto conn = machine_tools::ledger(host, scope);
  if (!conn) return std::unexpected(std::move(conn).error());
  added.comment_id = domain::Event::new_id();
  auto stored = events::append_event(*conn, filed->task_id, filed->actor, added, machine_tools::now_millis());
  if (!stored) return std::unexpected(std::move(stored).error());
  // Announced after the append, and for the task the finding was filed on, so a reader who reloads
  // it finds the new comment.
  host.task_updated(scope.project_id, filed->task_id);
  return answer;
}

std::expected<std::string, StoreError> submit_verdict(App* app, ToolHost& host, const TaskScope& scope,
                                                      const json::Value& arguments) {
  const std::string verdict = string_arg(arguments, "verdict").value_or("");
  // The two words are matched exactly, so "Pass" or " pass" is refused, as is a missing verdict,
  // which arrives here as an empty text. The check matters further down, where whatever is not
  // "pass" is stored as a fail.
  if (verdict != "pass" && verdict != "fail") {
    return std::unexpected(refuse("verdict must be \"pass\" or \"fail\", not \"" + verdict + "\""));
  }
  const std::string summary = string_arg(arguments, "summary").value_or("");
  std::optional<std::string> not_checked;
  // A blank `not_checked` is stored as none, so the record does not claim an omission without
  // saying what it was.
  if (auto raw = string_arg(arguments, "not_checked")) {
    std::string trimmed = calvorine_core::util::trim(*raw);
    if (!trimmed.empty()) not_checked = std::move(trimmed);
  }
  if (auto session = review_session_of(scope)) {
    auto entry = bound_entry(host, scope);
    if (!entry) return std::unexpected(std::move(entry).error());
    if (std::holds_alternative<domain::ChangesSubject::Initiative>(entry->binding->subject.v)) {
      // An initiative's Whole has no task to carry it: the session keeps it for the reader.
      sessions_of(host)->set_verdict(*session, review::SessionVerdict{verdict, summary, not_checked});
      if (auto* state = dynamic_cast<calvorine_machine::mcp::McpState*>(&host)) {
        state->emit("review-session://changed", json::Value::object({{"id", json::Value(*session)}}));
      }
      return "Verdict recorded: " + verdict +
             ". These are an Initiative's Changes, so it is kept with this session and shown to the reader in its "
             "column, above your findings on each Slice. The reader decides what happens next.";
    }
  }
  // A verdict is about the whole review, so no slice or claim takes part in choosing its task. A
  // Review session on other Changes passes through here as well and is looked up again.
  auto filed = filing(host, scope, std::nullopt, false);
  if (!filed) return std::unexpected(std::move(filed).error());
  {
    // The inner block ends the connection's life before the step is completed, which opens the way
    // for the runner to do its own work on the task.
    auto conn = machine_tools::ledger(host, scope);
    if (!conn) return std::unexpected(std::move(conn).error());
    payload::ReviewVerdictSubmitted submitted{domain::Event::new_id(),
                                              verdict == "pass" ? domain::ReviewVerdict::Pass : domain::ReviewVerdict::Fail,
                                              summary, not_checked, filed->reviewer};
    auto stored = events::append_event(*conn, filed->task_id, filed->actor, submitted, machine_tools::now_millis());
    if (!stored) return std::unexpected(std::move(stored).error());
  }
  // The runner is given the caller's own task and step, with the verdict word as the step's
  // outcome. An evaluator whose step run was not found in `filing` still gets this far when it
  // belongs to the task's own run, and completing the step is then for the runner to judge.
  if (scope.step) {
    // The event stays even when the step cannot be finished: the verdict was given.
    if (app == nullptr || app->try_state() == nullptr) {
      return std::unexpected(refuse("the app is not ready to advance this circuit"));
    }
    auto done = calvorine_machine::circuit::runner::complete_step(
        replica::of(*app), scope.project_id, scope.task_id, *scope.step, verdict,
        json::Value::object({{"verdict", json::Value(verdict)}, {"summary", json::Value(summary)}}));
    if (!done) return std::unexpected(std::move(done).error());
    host.task_updated(scope.project_id, scope.task_id);
    return "Verdict recorded: " + verdict + ".";
  }
  host.task_updated(scope.project_id, filed->task_id);
  return "Verdict recorded: " + verdict +
         ". It is now the headline on the task's Changes tab, above your findings. The human decides what happens "
         "next — you are done.";
}

}  // namespace calvorine_lib::mcp::tools

namespace calvorine_lib::mcp {

// The handler holds a reference to `app`, so the application has to outlive the route. The
// application may still be starting when a call comes in, which is why `submit_verdict` tests its
// state before advancing a step.
void install_verdict_route(calvorine_lib::App& app) {
  // Every reviewer's verdict: kept with a Review session on an initiative's Changes, else filed on
  // the task, and an evaluator's step finished by it.
  calvorine_machine::mcp::tools::set_route(
      "submit_verdict", [&app](calvorine_machine::mcp::ToolHost& host, const calvorine_machine::mcp::TaskScope& scope,
                               const calvorine_core::json::Value& arguments) {
        return tools::submit_verdict(&app, host, scope, arguments);
      });
}

}  // namespace calvorine_lib::mcp
