/*
 * Proposes house rules for a project from its recorded review findings and failed checks.
 * derive_house_rules replays ledger events into two lists, puts them with the existing rules into
 * a size-limited prompt, asks the model, then filters and stores what it proposes. Both lists
 * depend on events arriving in clock order, since later events overwrite the state left by earlier
 * ones. Repeats are kept out twice: the prompt lists existing rules for the model, and each
 * candidate is compared with the stored texts before it is written. Unlike a failed model call,
 * which ends the whole run, a rule that cannot be stored is skipped.
 */
#include "ai/house_rules.h"

#include <algorithm>
#include <cstdio>

#include "ai/assists.h"
#include "ai/types.h"
#include "domain/event_payload.h"
#include "house_rules/rules.h"
#include "json/write.h"
#include "store/events.h"
#include "registry/projects.h"
#include "util/clock.h"
#include "util/text.h"
#include "util/uuid.h"

namespace calvorine_lib::ai::house_rules {

namespace json = calvorine_core::json;
namespace util = calvorine_core::util;
namespace payload = calvorine_core::domain::payload;
using commands::StoreError;

// The reply's shape is a contract with parse_rule_candidates, which reads "rules", "text",
// "repos", "paths" and "evidence" by these names. The 500-character limit is enforced there by a
// cut at 499, and the number of rules by kMaxCandidates, which the user turn states.
const char* const kDerivationPreamble =
    "You distill a software project's accumulated review experience into candidate house rules: short standing "
    "instructions for the coding agents that work in this repository. You are given every review finding ever "
    "recorded in the project \u2014 each with a severity, the file it was anchored to, and how it ended \u2014 plus the "
    "project's checks that have failed and what they printed. A human will accept, edit or dismiss every rule you "
    "propose; nothing you write reaches an agent without that review, so propose only what is worth a human's time.\n"
    "\n"
    "What makes a rule:\n"
    "- It must be supported by REPEATED evidence \u2014 the same mistake found more than once, or the same check "
    "failing the same way. One finding is an anecdote, not a rule.\n"
    "- A finding a human ADDRESSED is evidence for a rule. A finding a human DISMISSED is evidence AGAINST one: the "
    "reviewer was overruled. A cluster that is mostly dismissed findings must not become a rule, whatever its "
    "severity. Open findings are weak support \u2014 nobody has agreed with them yet.\n"
    "- Weight by severity: a repeated blocker is exactly what this exists for; a pile of nits usually is not.\n"
    "- It must be SPECIFIC to this project. Never propose generic craft advice (\"write tests\", \"handle errors\", "
    "\"add comments\") \u2014 the agents already know it, and a human reading it as a candidate learns nothing. A good "
    "rule names the project's own modules, conventions or traps.\n"
    "- Scope it. Use `repos` (repo directory names from the list you are given) and `paths` (repo-relative path "
    "prefixes) to say where it applies, so a rule about one layer does not fire on another. Leave both empty only "
    "for a rule that is genuinely project-wide.\n"
    "- Write it as one or two imperative sentences an agent can follow, under 500 characters. Include the why only "
    "when it fits in the same breath.\n"
    "- `evidence` is one sentence for the human curator: how many findings support it, how they resolved, or which "
    "check keeps failing.\n"
    "\n"
    "Do not re-propose anything on the list of existing rules \u2014 a DISMISSED one especially: that is a rule a human "
    "has already refused.\n"
    "\n"
    "Reply with ONLY a JSON object (no markdown fences, no prose) of the form "
    "{\"rules\": [{\"text\": \"<the rule>\", \"repos\": [\"<repo>\"], \"paths\": [\"<prefix>\"], \"evidence\": "
    "\"<one sentence>\"}]}. Propose at most the number of rules the user turn allows. An empty list is a valid and "
    "respectable answer \u2014 proposing nothing beats proposing something generic.";

namespace {

std::string clip(std::string_view text, std::size_t n) { return calvorine_lib::house_rules::head_chars(text, n); }

// The last `n` characters.
std::string tail_chars(std::string_view text, std::size_t n) {
  // Holds the byte offset at which each character starts, so the cut never lands inside a
  // multi-byte one. With five characters and n = 2, starts[3] is the offset of the fourth, and the
  // last two are returned.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    util::next_code_point(text, i);
  }
  if (starts.size() <= n) return std::string(text);
  return std::string(text.substr(starts[starts.size() - n]));
}

std::string one_line(std::string_view text) {
  std::string out(text);
  // Keeps a finding or a check's output on its own bullet line; a line feed left in could read as
  // a new entry or heading in the prompt.
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// A finding without a severity is shown as "unrated" rather than given a grade, because the
// preamble tells the model to weigh findings by severity.
std::string_view severity_word(const std::optional<ReviewSeverity>& s) {
  if (!s) return "unrated";
  switch (*s) {
    case ReviewSeverity::Blocker: return "blocker";
    case ReviewSeverity::ShouldFix: return "should_fix";
    case ReviewSeverity::Nit: return "nit";
  }
  return "unrated";
}

std::string_view status_word(ReviewCommentStatus s) {
  switch (s) {
    case ReviewCommentStatus::Open: return "open";
    case ReviewCommentStatus::Addressed: return "addressed";
    case ReviewCommentStatus::Dismissed: return "dismissed";
  }
  return "open";
}

// The events of these types over the whole ledger, in clock order.
template <class F>
CmdResult<void> each_event(commands::sqlite::Connection& conn, std::string_view types, F&& f) {
  // The list goes into the SQL as it stands, so it must be quoted literals written in this code
  // and never text from outside. The replica and event ids break ties between equal clock values,
  // so every read replays the events in the same order.
  const std::string sql = "SELECT " + std::string(calvorine_core::store::events::kEventColumns) + " FROM events WHERE type IN (" +
                          std::string(types) + ") ORDER BY hlc_wall, hlc_counter, replica_id, id";
  auto stmt = CV_TRY(conn.prepare(sql));
  while (CV_TRY(stmt.step())) {
    auto event = calvorine_core::store::events::row_to_event(stmt);
    if (!event) {
      // A failure to read the row ends the walk with that error; a row that was read but does not
      // make a valid event is skipped, so one odd event does not hide the rest.
      if (event.error().row_error) return std::unexpected(std::move(event.error().error));
      continue;
    }
    f(*event);
  }
  return {};
}

std::vector<std::string> strings_of(const json::Value* list) {
  std::vector<std::string> out;
  // A missing member and one of the wrong type both count as an empty list, so callers can pass
  // the result of find directly.
  if (list == nullptr || !list->is_array()) return out;
  for (const json::Value& v : list->as_array()) {
    if (!v.is_string()) continue;
    std::string t = util::trim(v.as_string());
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

void write_json(std::string& out, const DeriveOutcome& o) {
  out += "{\"candidates\":[";
  for (std::size_t i = 0; i < o.candidates.size(); ++i) {
    if (i > 0) out += ',';
    store::house_rules::write_json(out, o.candidates[i]);
  }
  out += "],\"findings\":";
  json::write_u64(out, o.findings);
  out += ",\"checkFailures\":";
  json::write_u64(out, o.check_failures);
  out += "}";
}

std::vector<std::string> repo_names(const std::vector<std::string>& repo_paths) {
  calvorine_machine::project::Project project;
  // repo_roots takes a project, so a temporary one with only its paths filled in is enough to get
  // the names from the shared helpers instead of working them out again here.
  project.repo_paths = repo_paths;
  return calvorine_lib::house_rules::root_names(calvorine_lib::house_rules::repo_roots(project));
}

CmdResult<std::vector<FindingRecord>> review_corpus(commands::sqlite::Connection& conn) {
  std::vector<FindingRecord> out;
  // Runs parallel to `out`: ids[i] is the comment id of out[i]. An entry has to be added to both
  // at once, and neither may be reordered, or a status would land on another finding.
  std::vector<std::string> ids;
  CV_TRY_VOID(each_event(conn, "'review_comment_added', 'review_comment_status_changed'", [&](const auto& event) {
    if (const auto* added = event.payload.template get_if<payload::ReviewCommentAdded>()) {
      // Comments of other kinds get no entry, so their later status changes match no id and fall
      // away below.
      if (added->kind != calvorine_core::domain::ReviewCommentKind::Change) return;
      // Starts as open even when it replaces an earlier record of the same id; only a status
      // change later in clock order moves it on.
      FindingRecord record{added->body, added->file, added->severity, ReviewCommentStatus::Open};
      // Added again under the same id: the new content, in the first one's place.
      const auto at = std::find(ids.begin(), ids.end(), added->comment_id);
      if (at != ids.end()) {
        out[static_cast<std::size_t>(at - ids.begin())] = std::move(record);
        return;
      }
      ids.push_back(added->comment_id);
      out.push_back(std::move(record));
    } else if (const auto* changed = event.payload.template get_if<payload::ReviewCommentStatusChanged>()) {
      const auto at = std::find(ids.begin(), ids.end(), changed->comment_id);
      if (at != ids.end()) out[static_cast<std::size_t>(at - ids.begin())].status = changed->status;
    }
  }));
  return out;
}

CmdResult<std::vector<CheckFailureRecord>> check_failure_corpus(commands::sqlite::Connection& conn) {
  std::vector<CheckFailureRecord> out;
  CV_TRY_VOID(each_event(conn, "'check_recorded'", [&](const auto& event) {
    const auto* check = event.payload.template get_if<payload::CheckRecorded>();
    if (check == nullptr) return;
    // A run counts as failed when it has no exit code, timed out, or ended with a code other than
    // 0; a timed-out run with code 0 is therefore a failure. The missing code is tested first
    // because the last test dereferences it.
    const bool failed = !check->exit_code || check->timed_out || *check->exit_code != 0;
    if (!failed) return;
    // One record per pair of repo and check name, so the same check name in two repos is counted
    // separately. Records stay in the order of each check's first failure.
    auto at = std::find_if(out.begin(), out.end(),
                           [&](const CheckFailureRecord& r) { return r.repo == check->repo && r.name == check->name; });
    if (at == out.end()) {
      out.push_back({check->repo, check->name, 0, "", ""});
      // push_back may move the vector's storage and does invalidate the old end iterator, so the
      // position is taken afresh.
      at = out.end() - 1;
    }
    at->failed_runs += 1;
    // Overwritten on each failure; as events come in clock order, the record ends with the newest
    // failed run's command and output. The tail of the output is kept, where a tool usually prints
    // its summary.
    at->last_command = check->command;
    at->last_output = tail_chars(util::trim(check->output_tail), 400);
  }));
  return out;
}

std::string build_derivation_prompt(const std::vector<FindingRecord>& findings,
                                    const std::vector<CheckFailureRecord>& failures,
                                    const std::vector<HouseRule>& existing, const std::vector<std::string>& repos) {
  std::string out = "Repos in this project (the only valid `repos` values): ";
  for (std::size_t i = 0; i < repos.size(); ++i) out += (i > 0 ? ", " : "") + repos[i];
  out += ".\n\n";

  std::vector<std::string> lines;
  std::size_t used = 0;
  // Walks from the newest finding back, so that the oldest are the ones left out when the budget
  // runs out.
  for (auto it = findings.rbegin(); it != findings.rend(); ++it) {
    std::string line = "- [" + std::string(severity_word(it->severity)) + "] [" + std::string(status_word(it->status)) +
                       "] " + it->file.value_or("unanchored") + ": " + one_line(clip(util::trim(it->text), 320));
    // The newest line is taken whatever its size, so findings never vanish altogether. With a
    // budget of 100 and lines of 60, 30 and 20 bytes, the first two are kept (90) and the third
    // would make 110. Stopping, rather than trying shorter lines further back, keeps the shown
    // findings an unbroken recent run.
    if (!lines.empty() && used + line.size() > kFindingsBudget) break;
    used += line.size();
    lines.push_back(std::move(line));
  }
  // Back to oldest first, the order the heading announces and in which the model can follow how
  // the findings developed.
  std::reverse(lines.begin(), lines.end());
  if (lines.size() == findings.size()) {
    out += "## Review findings (" + std::to_string(findings.size()) + ", oldest first)\n\n";
  } else {
    // Tells the model that it sees a part, for example "12 of 40", so that it does not take the
    // shown findings for the whole record.
    out += "## Review findings (" + std::to_string(lines.size()) + " of " + std::to_string(findings.size()) +
           ", the most recent — older ones did not fit)\n\n";
  }
  // Reached only when there are no findings at all, since the loop keeps at least one line if any
  // exist; a project with failed checks alone gets here.
  if (lines.empty()) out += "(none recorded yet)\n";
  for (const std::string& line : lines) out += line + "\n";

  out += "\n## Checks that have failed\n\n";
  if (failures.empty()) out += "(none recorded)\n";
  for (const CheckFailureRecord& f : failures) {
    out += "- `" + f.name + "` (" + f.repo + ") failed " + std::to_string(f.failed_runs) + " time" +
           (f.failed_runs == 1 ? "" : "s") + "; command `" + f.last_command + "`; last failure ended with: " +
           one_line(f.last_output) + "\n";
  }

  out += "\n## Existing rules — do not re-propose any of these\n\n";
  bool listed = false;
  for (const HouseRule& rule : existing) {
    // Rules for another audience are not shown to the model. Each one shown carries its status,
    // because the preamble gives dismissed rules special weight. derive_house_rules still compares
    // candidates with all the rules listed for the project.
    if (rule.audience != store::house_rules::HouseRuleAudience::Agents) continue;
    out += "- (" + std::string(to_string(rule.status)) + ") " + rule.text + "\n";
    listed = true;
  }
  if (!listed) out += "(none yet)\n";
  out += "\nPropose at most " + std::to_string(kMaxCandidates) + " rules. Fewer, well-supported, is better.";
  return out;
}

std::vector<HouseRule> parse_rule_candidates(std::string_view reply, const std::vector<std::string>& repos) {
  std::optional<json::Value> list;
  if (auto object = types::extract_json_object(reply)) {
    // Copied out, because the parsed object ends with this block. Once "rules" is present the
    // bare-array fallback is not tried, so a "rules" that is not an array gives no candidates.
    if (const json::Value* rules = object->find("rules")) list = *rules;
  }
  // Accepts a reply that is just the array, without the object the preamble asks for.
  if (!list) list = types::extract_json_array(reply);
  std::vector<HouseRule> out;
  if (!list || !list->is_array()) return out;
  for (const json::Value& entry : list->as_array()) {
    // Counts accepted rules, not entries read: an entry skipped for a missing or blank text does
    // not use up a place.
    if (out.size() == kMaxCandidates) break;
    if (!entry.is_object()) continue;
    const json::Value* text = entry.find("text");
    if (text == nullptr || !text->is_string() || util::trim(text->as_string()).empty()) continue;
    HouseRule rule;
    // The id is made here and not taken from the reply, so the model cannot name an existing
    // rule's id.
    rule.id = util::new_uuid_v4();
    rule.text = clip(util::trim(text->as_string()), 499);
    for (std::string& repo : strings_of(entry.find("repos"))) {
      // The model may invent a repo, so a name is kept only if it matches one from the prompt,
      // ignoring ASCII case. It keeps the reply's spelling, so "Core" stays "Core" even where the
      // project has "core".
      const bool known = std::any_of(repos.begin(), repos.end(),
                                     [&](const std::string& r) { return util::ascii_equal_ignore_case(r, repo); });
      if (known) rule.repos.push_back(std::move(repo));
    }
    // Prefixes are taken as the reply gives them, trimmed and without blanks; they are not
    // compared with the files in the repos.
    rule.paths = strings_of(entry.find("paths"));
    if (const json::Value* evidence = entry.find("evidence"); evidence != nullptr && evidence->is_string()) {
      rule.evidence = clip(util::trim(evidence->as_string()), 300);
    }
    out.push_back(std::move(rule));
  }
  return out;
}

CmdResult<DeriveOutcome> derive_house_rules(AppState& state, const std::string& project_id) {
  const auto project =
      CV_TRY(state.with_registry([&](store::Registry& reg) -> CmdResult<calvorine_machine::project::Project> {
    return CV_TRY(store::registry::get_project(reg, project_id));
  }));
  const std::vector<std::string> repos = repo_names(project.repo_paths);
  std::vector<FindingRecord> findings;
  std::vector<CheckFailureRecord> failures;
  // Both lists are filled within one ledger callback and kept in locals, so the model call later
  // runs outside it.
  CV_TRY_VOID(state.with_ledger(project_id, [&](commands::sqlite::Connection& conn) -> CmdResult<void> {
    findings = CV_TRY(review_corpus(conn));
    failures = CV_TRY(check_failure_corpus(conn));
    return {};
  }));
  // Stops before a client is made, so a project without evidence costs no request. Either list
  // alone is enough to go on.
  if (findings.empty() && failures.empty()) {
    return std::unexpected(StoreError::other(
        "nothing to derive from yet — this project has no review comments or check runs recorded"));
  }
  const std::vector<HouseRule> existing = CV_TRY(state.with_registry([&](store::Registry& reg) -> CmdResult<std::vector<HouseRule>> {
    return CV_TRY(store::house_rules::list(reg, project_id));
  }));
  // No plain substitute exists for derived rules, so a missing client ends the command with its
  // error.
  const client::AiClient client = CV_TRY(assists::ai_client(state));
  const std::string prompt = build_derivation_prompt(findings, failures, existing, repos);
  const bool openai = client.provider() == client::AiProvider::OpenAI;
  auto reply = client.complete_with_limit(openai ? "gpt-5.5" : "claude-sonnet-5", kDerivationPreamble, prompt,
                                          openai ? 16000 : 8000);
  if (!reply) return std::unexpected(StoreError::other(std::move(reply).error()));
  // Taken once, after the reply, so all rules of this run are stored with the same time.
  const std::int64_t now = util::now_ms();

  DeriveOutcome outcome;
  // The full number read from the ledger, which can be larger than the number of findings that
  // fitted into the prompt.
  outcome.findings = findings.size();
  outcome.check_failures = failures.size();
  std::vector<std::string> taken;
  // Takes every listed rule whatever its status or audience, so a candidate that repeats a
  // dismissed rule is dropped even if the model ignored the instruction.
  for (const HouseRule& rule : existing) taken.push_back(util::trim(rule.text));
  for (HouseRule& candidate : parse_rule_candidates(*reply, repos)) {
    const std::string text = util::trim(candidate.text);
    // Only trimmed text that is equal apart from ASCII case counts as a repeat; a reworded rule
    // passes and is left to the human curator.
    const bool repeat = std::any_of(taken.begin(), taken.end(),
                                    [&](const std::string& t) { return util::ascii_equal_ignore_case(t, text); });
    if (repeat) continue;
    // Each rule is written in its own registry call, so a failure costs that rule alone and the
    // ones stored before it remain.
    auto stored = state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
      CV_TRY_VOID(store::house_rules::write(reg, project_id, candidate, now, false));
      return {};
    });
    if (!stored) {
      std::fprintf(stderr, "skipping a derived rule: %s\n", stored.error().display().c_str());
      continue;
    }
    // Added only after the write succeeded: a later candidate with the same text is then dropped
    // as a repeat, while the twin of one that failed to store still gets its try.
    taken.push_back(text);
    outcome.candidates.push_back(std::move(candidate));
  }
  // An empty candidate list is still a success, as when the model proposes nothing or repeats
  // known rules; the two counts show what was considered.
  return outcome;
}

}  // namespace calvorine_lib::ai::house_rules
