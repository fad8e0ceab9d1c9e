/*
 * Turns an initiative's record and event history into the sentences that wake its Steward.
 * wake_triggers walks the events after the last wake start and asks event_sentence for each one's
 * text; a criterion verdict goes on to broken_criterion_trigger, which searches its evidence
 * through broken_command_sign. Once every member has landed, criteria_run_trigger may add a tally.
 * Sentences depend on the initiative as it stands now, so an event can yield nothing because the
 * record has moved on since. criteria_with_change stands apart and works out the list a proposed
 * change would leave.
 */
#include "domain/wake_triggers.h"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "domain/actor.h"
#include "domain/payloads/initiative_steering.h"
#include "util/text.h"

namespace calvorine_core::domain {

using util::cut_chars;
using util::trim;

namespace {

// Patterns have to be lower case, since they are sought in a lower-cased line. The views own
// nothing, so the texts must outlive the table, as string literals do.
struct Sign {
  std::string_view pattern;
  std::string_view cause;
};

constexpr std::string_view kNotOnPath = "a program it calls is not installed or not on the PATH";
constexpr std::string_view kNoDependency = "a dependency is not installed";
constexpr std::string_view kNoScript = "the script it runs does not exist";

// Sought in the lower-cased line, in this order; the first found wins.
constexpr std::array<Sign, 14> kOutputSigns{{
    {"command not found", kNotOnPath},
    {"is not recognized as an internal or external command", kNotOnPath},
    {"could not determine executable to run", "a program it calls is not installed"},
    {"cannot find module", kNoDependency},
    {"err_module_not_found", kNoDependency},
    {"cannot find package", kNoDependency},
    {"modulenotfounderror", kNoDependency},
    {"no module named", kNoDependency},
    {"missing script", kNoScript},
    {"script not found", kNoScript},
    {"err_pnpm_no_script", kNoScript},
    {"error: no such command", "the subcommand it runs does not exist"},
    {"could not find `cargo.toml`", "it runs outside the crate"},
    {"no repo declares a check named", "no repo declares that Check"},
}};

// The trimmed, non-empty lines of `text`, split at line feeds.
std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  // `end` is the text's size when no line feed is left, and `start` then becomes size + 1, which
  // ends the loop. Inside the loop `start` is at most the size, so substr stays in range, for
  // empty text too.
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = trim(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The cause a run summary gives, compared as written: the part after the last ": ".
std::optional<std::string_view> summary_cause(std::string_view line) {
  // `lint: exit 127 in 3s` is judged by its tail `exit 127 in 3s`, and a line without ": " is
  // judged whole. The tail has to begin with the phrase, so the same words in mid-sentence do not
  // count.
  const std::size_t colon = line.rfind(": ");
  const std::string_view tail = colon == std::string_view::npos ? line : line.substr(colon + 2);
  if (tail.starts_with("exit 127 in ")) return "the program it calls was not found (exit 127)";
  if (tail.starts_with("exit 126 in ")) return "the program it calls could not be executed (exit 126)";
  if (tail == "could not be run") return "it could not be started";
  return std::nullopt;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The first `n` characters, with "…" when the text was longer.
std::string excerpt(std::string_view text, std::size_t n) {
  std::string cut = cut_chars(text, n);
  // The limit counts characters but the sizes are in bytes; comparing the two byte sizes still
  // shows whether something was cut. The mark comes on top of the `n` characters.
  if (cut.size() < text.size()) cut += "…";
  return cut;
}

std::string criterion_name(const SuccessCriterion& c) {
  if (const auto* cmd = std::get_if<SuccessCriterion::Command>(&c.v)) return "the command `" + cmd->command + "`";
  if (const auto* check = std::get_if<SuccessCriterion::Check>(&c.v)) return "the Check " + quoted(check->check);
  // Whatever is neither a command nor a Check is taken as Judged. std::get throws if it is not, so
  // a new kind of criterion needs a branch above.
  return quoted(std::get<SuccessCriterion::Judged>(c.v).sentence);
}

// The Steward said it waits on something at the end of its last wake, or its plan waits on a person.
bool waiting(const Initiative& ini) {
  // All three parts are needed: while a wake has no end time, what it waits on does not count yet.
  if (ini.last_wake && ini.last_wake->ended_at && ini.last_wake->waiting_on) return true;
  const PlanRevision* plan = ini.current_plan();
  return plan != nullptr && plan->status == PlanRevisionStatus::Proposed;
}

std::string join_numbers(const std::vector<std::size_t>& numbers) {
  std::string out;
  for (std::size_t n : numbers) {
    if (!out.empty()) out += ", ";
    out += std::to_string(n);
  }
  return out;
}

// The sentence one counted event gives, when it gives one.
std::optional<std::string> event_sentence(const Initiative& ini, const Event& e) {
  const auto& p = e.payload;
  if (p.get_if<payload::InitiativeGoalSet>()) return "The Goal was edited.";
  if (const auto* k = p.get_if<payload::InitiativeTargetDateSet>()) {
    if (!k->target_date) return "The Target Date was cleared.";
    return "The Target Date was set to " + *k->target_date + ".";
  }
  if (p.get_if<payload::InitiativeCriteriaSet>()) return "The Success Criteria were edited.";
  if (const auto* k = p.get_if<payload::InitiativeCommented>()) {
    return "A person commented in the Initiative's thread: " + quoted(excerpt(trim(k->body), 160));
  }
  if (const auto* k = p.get_if<payload::InitiativeCriterionVerdict>()) return broken_criterion_trigger(ini, *k);
  if (const auto* k = p.get_if<payload::InitiativeClaimRejected>()) {
    return "The Goal Claim was rejected: " + quoted(trim(k->missing));
  }
  if (p.get_if<payload::InitiativeDriverClaimed>()) {
    if (ini.current_plan() != nullptr) return std::nullopt;
    return "There is no Initiative Plan yet — propose one.";
  }
  if (const auto* k = p.get_if<payload::InitiativeParked>()) {
    if (k->cause != ParkCause::Member) return std::nullopt;
    return "The driver stopped: " + trim(k->reason);
  }
  if (p.get_if<payload::InitiativeSpinOffFiled>()) {
    return "A member's session filed a Spin-off, which joined the Initiative: triage it — keep it, release it, or "
           "close it as a duplicate (see Spin-offs in your brief).";
  }
  if (p.get_if<payload::InitiativeWakeRequested>()) {
    return "A person asked you to wake now: look over where it stands and act on what needs it.";
  }
  if (const auto* k = p.get_if<payload::InitiativeCheckedIn>()) {
    // A check-in gives no sentence while the Steward or its plan is already waiting, even when it
    // is not quiet.
    if (k->quiet || waiting(ini)) return std::nullopt;
    if (!k->vaz_percent) return "A regular Check-in.";
    return "A Check-in Vaz judged needs you (" + std::to_string(*k->vaz_percent) + "% likely): " + trim(k->summary);
  }
  if (const auto* k = p.get_if<payload::InitiativePlanSuperseded>()) {
    return "The Initiative Plan was sent back: " + quoted(trim(k->feedback));
  }
  if (p.get_if<payload::InitiativePlanApproved>()) return "The Initiative Plan was approved — act on it.";
  if (const auto* k = p.get_if<payload::InitiativeProposalAnswered>()) {
    return k->accepted ? "A Proposal was accepted." : "A Proposal was rejected.";
  }
  return std::nullopt;
}

}  // namespace

std::optional<BrokenSign> broken_command_sign(std::string_view evidence) {
  // Two passes let a message in any line beat a run summary in an earlier one: `lint: exit 127 in
  // 2s` followed by `sh: foo: command not found` gives the second line. Within the first pass the
  // earliest line wins, and the order of kOutputSigns decides only between patterns found in the
  // same line.
  const std::vector<std::string> lines = trimmed_lines(evidence);
  for (const std::string& line : lines) {
    const std::string lower = util::lower_full(line);
    for (const Sign& s : kOutputSigns) {
      if (lower.find(s.pattern) != std::string::npos) return BrokenSign{line, std::string(s.cause)};
    }
  }
  for (const std::string& line : lines) {
    if (auto cause = summary_cause(line)) return BrokenSign{line, std::string(*cause)};
  }
  return std::nullopt;
}

std::optional<std::string> broken_criterion_trigger(const Initiative& ini,
                                                    const payload::InitiativeCriterionVerdict& verdict) {
  if (verdict.outcome != VerdictOutcome::Failing || !verdict.evidence) return std::nullopt;
  const auto& criteria = ini.success_criteria;
  // The first equal criterion is taken. Its position serves twice: as the index into `verdicts`,
  // which runs parallel to the criteria, and, plus one, as the number shown to the reader.
  const auto found = std::find(criteria.begin(), criteria.end(), verdict.criterion);
  if (found == criteria.end()) return std::nullopt;
  const auto i = static_cast<std::size_t>(found - criteria.begin());
  // Only the verdict still in force counts: a later run may have passed or failed differently.
  if (i >= ini.verdicts.size() || !ini.verdicts[i]) return std::nullopt;
  const auto& held = *ini.verdicts[i];
  // The evidence tells whether this verdict is the one held. Two runs that failed with identical
  // evidence both get past this, and wake_triggers then drops the repeated sentence.
  if (held.outcome != VerdictOutcome::Failing || held.evidence != verdict.evidence) return std::nullopt;
  if (ini.awaits_criterion_correction(verdict.criterion)) return std::nullopt;
  const auto sign = broken_command_sign(*verdict.evidence);
  if (!sign) return std::nullopt;
  return "Criterion " + std::to_string(i + 1) + " (" + criterion_name(*found) +
         ") failed in a way that says the criterion itself may be wrong, not the work — " + sign->cause + ": " +
         quoted(excerpt(sign->line, 200)) +
         ". If so (a missing install step, the wrong directory, a misspelt name), propose the corrected criterion "
         "with `propose_change` (kind `criterion`).";
}

std::string criteria_run_trigger(const Initiative& ini) {
  std::size_t objective_count = 0;
  std::size_t passing = 0;
  std::vector<std::size_t> failing;
  std::vector<std::size_t> not_run;
  // Numbers are positions in the whole list, judged criteria included: with a judged one first,
  // then one passing and one failing, the text says 1 of 2 pass and names 3 as failing. `verdicts`
  // may be shorter than the list; a missing or empty entry counts as not run.
  for (std::size_t i = 0; i < ini.success_criteria.size(); ++i) {
    if (!ini.success_criteria[i].objective()) continue;
    ++objective_count;
    const bool has = i < ini.verdicts.size() && ini.verdicts[i].has_value();
    if (!has) {
      not_run.push_back(i + 1);
    } else if (ini.verdicts[i]->outcome == VerdictOutcome::Passing) {
      ++passing;
    } else {
      failing.push_back(i + 1);
    }
  }
  // That every member has landed is stated here without a check, so the caller has to make sure of
  // it, as wake_triggers does.
  std::string s = "The objective criteria were run with every member landed: " + std::to_string(passing) + " of " +
                  std::to_string(objective_count) + " pass as last run.";
  // The Goal Claim is suggested only when nothing fails and nothing is left to run. That also
  // holds without a single objective criterion, where the tally reads 0 of 0.
  if (failing.empty() && not_run.empty()) {
    return s + " Judge the judged ones and make the Goal Claim if everything is met.";
  }
  if (failing.empty()) return s + " Not yet run: " + join_numbers(not_run) + ". Run the rest with `run_criteria`.";
  s += " Failing: " + join_numbers(failing) + ".";
  if (!not_run.empty()) s += " Not yet run: " + join_numbers(not_run) + ".";
  return s + " Read what failed and decide what it needs.";
}

std::vector<std::string> wake_triggers(const Initiative& ini, std::span<const Event> history, std::uint32_t landed,
                                       std::uint32_t members) {
  std::vector<std::string> out;
  auto add = [&](std::string s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };

  // Only what came after the last wake began counts; that wake saw the rest.
  auto from = history.begin();
  // The scan goes on to the end so that the last wake start wins. Without one, `from` stays at the
  // beginning and the whole history counts.
  for (auto it = history.begin(); it != history.end(); ++it) {
    if (it->payload.get_if<payload::InitiativeWakeStarted>()) from = it + 1;
  }
  const Actor steward = steward_actor(ini.id);
  bool objective_verdict = false;
  for (auto it = from; it != history.end(); ++it) {
    // This comes before the verdict check, so verdicts the Steward appended itself do not set
    // `objective_verdict` and do not bring the tally back to it.
    if (it->actor == steward) continue;
    if (const auto* v = it->payload.get_if<payload::InitiativeCriterionVerdict>()) {
      objective_verdict = objective_verdict || v->criterion.objective();
    }
    if (auto s = event_sentence(ini, *it)) add(std::move(*s));
  }

  // Without `members >= 1` an initiative with no members would count as fully landed, since 0
  // equals 0.
  const bool all_landed = ini.state == InitiativeState::Active && members >= 1 && landed == members;
  if (!all_landed) return out;
  const auto& last = ini.last_wake;
  // Said again only when the counts differ from those of the last wake: after a wake at 3 of 3, a
  // fourth member that lands makes 4 of 4 and gives the sentence anew.
  if (!last || last->landed != landed || last->members != members) add("Every member has landed.");
  if (objective_verdict) add(criteria_run_trigger(ini));
  return out;
}

std::optional<std::vector<SuccessCriterion>> criteria_with_change(const std::vector<SuccessCriterion>& criteria,
                                                                 const std::optional<SuccessCriterion>& from,
                                                                 const std::optional<SuccessCriterion>& to) {
  // The change is made on a copy. With neither side given the list comes back as it was, and an
  // addition is not compared with the criteria already there.
  std::vector<SuccessCriterion> out = criteria;
  if (!from) {
    if (to) out.push_back(*to);
    return out;
  }
  const auto found = std::find(out.begin(), out.end(), *from);
  if (found == out.end()) return std::nullopt;
  if (to) *found = *to;
  else out.erase(found);
  return out;
}

}  // namespace calvorine_core::domain
