// The reader tools that record something: a verdict on a Case's Evidence, Evidence found, a Tour,
// a Verify of a Probe, and the reading of an Overlay (stored by the tool server, not the ledger).
#include <algorithm>
#include <set>

#include "case_tools/reader_tools.h"
#include "case_tools/tool_texts.h"
#include "domain/actor.h"
#include "domain/payloads/plans_reviews.h"
#include "mcp/tool_host.h"
#include "store/events.h"
#include "task_tools/targets.h"
#include "util/text.h"

namespace calvorine_machine::mcp::review {

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Evidence;
using calvorine_core::domain::EvidenceOrigin;
using calvorine_core::domain::EvidencePointer;
using calvorine_core::domain::EvidenceVerdict;
using calvorine_core::domain::Task;

namespace {

// A longer list is refused whole, not cut: 40 stops pass, 41 are refused before a single stop is
// read.
constexpr std::size_t kTourStops = 40;
// Counts the anchors of every role, `context` included.
constexpr std::size_t kOverlayAnchors = 24;
// Counts `place` and `ghost` anchors but not `context`, so an Overlay with all 24 anchors needs at
// least 17 of them to be context.
constexpr std::size_t kOverlayNumbered = 7;
// Shared by `verify_probe` and `parse_overlay`, which compare the trimmed argument exactly. Their
// refusals spell the four words out, so a change here must be made in both texts too.
constexpr std::string_view kProbeKeys[] = {"forgotten", "breaks", "asked", "arch"};

// A missing key and arguments that are not an object both give null, so callers have one case to
// test.
const json::Value* arg(const json::Value& arguments, std::string_view key) {
  return arguments.is_object() ? arguments.find(key) : nullptr;
}

// The trimmed text of a string argument, empty for anything else.
std::string trimmed_arg(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arg(arguments, key);
  return v != nullptr && v->is_string() ? calvorine_core::util::trim(v->as_string()) : std::string();
}

// A JSON integer from 0 up; none for a negative, fractional or non-number value.
std::optional<std::uint64_t> count_arg(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Kind::U64) return v->as_u64();
  // The sign is tested before the cast: -1 would otherwise turn into the largest 64-bit number and
  // pass as a count.
  if (v->kind() == json::Kind::I64 && v->as_i64() >= 0) return static_cast<std::uint64_t>(v->as_i64());
  return std::nullopt;
}

// Matches the exact words only, untrimmed and case-sensitive: `Holds` gives none, as does a
// missing value, and each caller turns none into its own refusal.
std::optional<EvidenceVerdict> verdict_arg(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string& w = v->as_string();
  if (w == "holds") return EvidenceVerdict::Holds;
  if (w == "does_not_hold") return EvidenceVerdict::DoesNotHold;
  if (w == "could_not_check") return EvidenceVerdict::CouldNotCheck;
  return std::nullopt;
}

// The search goes on after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty one matches at every position and the loop would not
// end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// The refusal's text with the row's own names replaced by `label`.
StoreError relabelled(const StoreError& e, const std::vector<std::string>& phrases, const std::string& label) {
  // Only the error's display text is carried over; the result is a new refusal. A phrase that does
  // not occur in the text exactly changes nothing.
  std::string text = e.display();
  for (const auto& p : phrases) replace_all(text, p, label);
  return refuse(std::move(text));
}

// Builds a phrase for `relabelled` to look for: 3 and `stop 3` give `evidence 3 ("stop 3")`. It is
// matched character by character, so it has to keep to the wording of the refusals it is meant to
// find.
std::string quoted(std::size_t n, const std::string& claim) {
  return "evidence " + std::to_string(n) + " (\"" + claim + "\")";
}

// A clock reading below 0 is recorded as 0, so event times are not negative.
std::int64_t now() { return std::max<std::int64_t>(0, tools::now_millis()); }

}  // namespace

// The verdict is appended as an event that points at a row by revision and index; the Evidence
// itself is not edited. All arguments are checked before the append, so a refused call records
// nothing.
Refusable<std::string> check_evidence(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                      const json::Value& arguments) {
  const Task task = CV_TRY(case_task(host, scope, binding, arguments));
  const auto rev = CV_TRY(revision(task, arguments));
  const auto index = count_arg(arg(arguments, "evidence_index"));
  if (!index) return std::unexpected(refuse("`evidence_index` is required: the 0-based row of the Case's Evidence"));
  const std::size_t rows = rev.evidence.size();
  // With 3 rows, 0 to 2 pass and 3 is refused; with no rows every index is refused. The narrowing
  // cast and the lookup of the claim below both rely on this bound.
  if (*index >= rows) {
    return std::unexpected(refuse("evidence_index " + std::to_string(*index) + " is past the end of " +
                                  task_label(task) + "'s Case (revision " + std::to_string(rev.number) +
                                  "), which has " + std::to_string(rows) + " piece" + (rows == 1 ? "" : "s") +
                                  " of Evidence, numbered from 0"));
  }
  const auto verdict = verdict_arg(arg(arguments, "verdict"));
  if (!verdict) return std::unexpected(refuse("`verdict` must be holds, does_not_hold or could_not_check"));
  std::string note = trimmed_arg(arguments, "note");
  // A note is optional for `holds` only. It was trimmed first, so a note of blanks counts as
  // missing.
  if (note.empty() && *verdict != EvidenceVerdict::Holds) {
    return std::unexpected(refuse("say why in `note`: a row that does not hold, or could not be checked, is only "
                                  "useful to the reader with the reason"));
  }
  auto conn = CV_TRY(host.open_ledger(scope.project_id));
  // The event carries the id of the revision that was read, because the index only has meaning
  // within it: `case_revision` may have picked one that is not current.
  CV_TRY_VOID(events::append_event(
      conn, task.id, calvorine_core::domain::review_session_actor(binding.session),
      payload::EvidenceChecked{rev.id, static_cast<std::uint32_t>(*index), *verdict, std::move(note)}, now()));
  // Sent only after the append succeeded; a failed append returns before this line.
  host.task_updated(scope.project_id, task.id);
  return "Recorded on " + task_label(task) + "'s Case, Evidence " + std::to_string(*index) + " (\"" +
         calvorine_core::util::trim(rev.evidence[*index].claim) + "\"): " + std::string(to_string(*verdict)) +
         ". It is drawn on that row of the Case on the reader's page.";
}

// Reads and checks the row as the shared Evidence code does, then appends it to the chosen
// revision as found by the session.
Refusable<std::string> add_evidence(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                    const json::Value& arguments) {
  const Task task = CV_TRY(case_task(host, scope, binding, arguments));
  const auto rev = CV_TRY(revision(task, arguments));
  // Caught before the shared reader runs, so the agent gets an answer that fits a finding: with
  // nothing to point at, it should tell the reader instead.
  if (const json::Value* kind = arg(arguments, "kind"); kind != nullptr && kind->is_string() && kind->as_string() == "none") {
    return std::unexpected(refuse("Evidence you found has something to point at \u2014 a test, a range of code, or "
                                  "something you ran. If you found nothing, tell the reader so instead."));
  }
  // The 1 is the number given to the shared code for a lone row. It is not the place in the Case,
  // which is worked out below.
  Evidence row = CV_TRY(case_::read_evidence_row(arguments, 1));
  row = CV_TRY(case_::check_evidence(workspace_repos(binding), 1, std::move(row)));
  // Set after the checks, so it replaces whatever origin the row had, and before the search, so
  // the row compared is the row recorded.
  row.origin = EvidenceOrigin::Found;
  // The Case keeps an equal row once, so the same Evidence found again keeps the place it took.
  const auto same = std::find(rev.evidence.begin(), rev.evidence.end(), row);
  // Without an equal row the search ends at the end, so a Case of 3 rows gives 3, the index the
  // new row takes. A match with the second row gives 1. It is computed before `row` is moved into
  // the event.
  const auto place = static_cast<std::size_t>(same - rev.evidence.begin());
  auto conn = CV_TRY(host.open_ledger(scope.project_id));
  CV_TRY_VOID(events::append_event(conn, task.id, calvorine_core::domain::review_session_actor(binding.session),
                                   payload::EvidenceFound{rev.id, std::move(row)}, now()));
  host.task_updated(scope.project_id, task.id);
  return "Added to " + task_label(task) + "'s Case as Evidence " + std::to_string(place) +
         ", marked as found by the Review Session. Check it like any other row with `check_evidence` if you ran it.";
}

// All stops are read and checked before the ledger is opened, so one bad stop refuses the whole
// Tour and no partial one is stored.
Refusable<std::string> record_tour(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                   const json::Value& arguments) {
  const json::Value* stops = arg(arguments, "stops");
  if (stops == nullptr || !stops->is_array() || stops->as_array().empty()) {
    return std::unexpected(refuse("`stops` must be a non-empty array: the reading path, in order"));
  }
  const auto& items = stops->as_array();
  if (items.size() > kTourStops) {
    return std::unexpected(refuse("a Tour has at most " + std::to_string(kTourStops) + " stops; this has " +
                                  std::to_string(items.size()) + ". Keep the substantive ones."));
  }
  const auto repos = workspace_repos(binding);
  std::vector<calvorine_core::domain::TourStop> kept;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t n = i + 1;
    const std::string stop = "stop " + std::to_string(n);
    // An item that is not an object yields an empty note and is refused on the next line, so the
    // `set` calls below always work on an object.
    const std::string note = items[i].is_object() ? trimmed_arg(items[i], "note") : std::string();
    if (note.empty()) return std::unexpected(refuse(stop + " has no `note`: say why it is worth the reader's time"));
    // A copy, since the arguments are const. The keys set here overwrite any the agent sent: the
    // stop's label stands in as the claim the row format has, and the kind is fixed.
    json::Value item = items[i];
    item.set("claim", json::Value(stop));
    item.set("kind", json::Value("code"));
    item.set("note", json::Value(note));
    auto row = case_::read_evidence_row(item, 1);
    // The reader was given number 1 whatever the stop's position, so its refusals are searched for
    // `evidence 1`. The check below is given `n`, so there the phrase holds the real number.
    if (!row) return std::unexpected(relabelled(row.error(), {"evidence 1"}, stop));
    auto checked = case_::check_evidence(repos, n, std::move(*row));
    if (!checked) return std::unexpected(relabelled(checked.error(), {quoted(n, stop)}, stop));
    // `std::get` throws on any other alternative; the kind `code` forced above is what this line
    // depends on.
    const auto& code = std::get<EvidencePointer::Code>(checked->pointer.v);
    kept.push_back(calvorine_core::domain::TourStop{code.repo, code.path, code.range, note});
  }
  auto conn = CV_TRY(host.open_ledger(scope.project_id));
  // Taken now because `kept` is moved into the event before the answer is built.
  const std::size_t count = kept.size();
  // A project event and not a task event: the subject may be an Initiative, which has no task to
  // append to. The tips are stored beside the stops to tie the reading to the state it was made
  // on.
  CV_TRY_VOID(events::append_project_event(conn, calvorine_core::domain::review_session_actor(binding.session),
                                           payload::TourRecorded{binding.subject, std::move(kept), binding.tips()},
                                           now()));
  host.project_config_updated(scope.project_id);
  return "Recorded a Tour of " + std::to_string(count) + " stop" + (count == 1 ? "" : "s") +
         ". It is open on the reader's page as the Review Session's reading, stepped with `t` / `\u21e7T`, and goes "
         "stale if the Changes move.";
}

// Takes one answer for each numbered place of a Probe the reader has asked about, and stores them
// together. Extra, repeated and missing numbers are each refused, so a recorded Verify covers the
// Probe exactly.
Refusable<std::string> verify_probe(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                    const std::vector<ContextProbe>& probes, const json::Value& arguments) {
  const std::string key = trimmed_arg(arguments, "probe");
  // A missing or blank `probe` arrives as an empty string, which is not in the list, so it is
  // refused here too.
  if (std::find(std::begin(kProbeKeys), std::end(kProbeKeys), key) == std::end(kProbeKeys)) {
    return std::unexpected(refuse("`probe` must be forgotten, breaks, asked or arch"));
  }
  // Searched from the back, so when the same Probe occurs more than once in the list the last
  // entry is the one verified.
  const auto found = std::find_if(probes.rbegin(), probes.rend(), [&](const ContextProbe& p) { return p.key == key; });
  if (found == probes.rend()) {
    return std::unexpected(refuse("the reader has not asked you about the " + key +
                                  " Probe, so there are no places to verify: Verify runs on the Probe the reader has "
                                  "open, which `get_review_context` shows"));
  }
  const ContextProbe& probe = *found;
  std::string summary = trimmed_arg(arguments, "summary");
  if (summary.empty()) return std::unexpected(refuse("`summary` is the one line the Probe's card leads with; say what held"));
  const json::Value* places = arg(arguments, "places");
  if (places == nullptr || !places->is_array()) {
    return std::unexpected(refuse("`places` must be an array: one entry per numbered place"));
  }
  std::vector<calvorine_core::domain::ProbePlace> answers;
  std::set<std::uint64_t> answered;
  for (const json::Value& item : places->as_array()) {
    const auto n = count_arg(item.is_object() ? item.find("n") : nullptr);
    if (!n) return std::unexpected(refuse("every place needs its number `n`"));
    // Answers are matched by number, not position, so the agent may give them in any order.
    const auto place = std::find_if(probe.places.begin(), probe.places.end(),
                                    [&](const ContextPlace& p) { return p.n == *n; });
    const std::string number = std::to_string(*n);
    if (place == probe.places.end()) {
      return std::unexpected(refuse("the " + probe.name + " Probe has no place " + number + "; it numbers " +
                                    std::to_string(probe.places.size())));
    }
    // `insert` reports false in `second` for a number already in the set.
    if (!answered.insert(*n).second) return std::unexpected(refuse("place " + number + " is answered twice; answer each once"));
    const auto verdict = verdict_arg(item.find("verdict"));
    if (!verdict) {
      return std::unexpected(refuse("place " + number + ": `verdict` must be holds, does_not_hold or could_not_check"));
    }
    std::string why = trimmed_arg(item, "why");
    if (why.empty()) {
      return std::unexpected(refuse("place " + number + " (`" + place->name +
                                    "`) has no `why`: one sentence of what you read or ran is what makes the verdict "
                                    "checkable"));
    }
    // Anchor and name are copied from the Probe, not from the arguments, so the agent can supply
    // only the verdict and the reason.
    answers.push_back(calvorine_core::domain::ProbePlace{place->n, place->anchor, place->name, *verdict, std::move(why)});
  }
  // Gathers all gaps in one refusal: for places 1, 2 and 3 with answers to 3 and 1, it lists 2
  // with its name. An empty `places` array gets this far as well and is caught here if the Probe
  // has places.
  std::string missing;
  for (const auto& p : probe.places) {
    if (answered.contains(p.n)) continue;
    missing += (missing.empty() ? "" : ", ") + std::to_string(p.n) + " (`" + p.name + "`)";
  }
  if (!missing.empty()) {
    return std::unexpected(refuse("a Verify answers every numbered place; these have no answer: " + missing));
  }
  // Puts the answers in number order, whatever order they came in: 3, 1, 2 is stored as 1, 2, 3.
  std::stable_sort(answers.begin(), answers.end(), [](const auto& a, const auto& b) { return a.n < b.n; });
  // `could_not_check` counts as not holding: two that hold and one unchecked give "2 of 3 hold".
  // Both counts are taken before `answers` is moved.
  const auto holding = std::count_if(answers.begin(), answers.end(),
                                     [](const auto& a) { return a.verdict == EvidenceVerdict::Holds; });
  const std::size_t total = answers.size();
  auto conn = CV_TRY(host.open_ledger(scope.project_id));
  CV_TRY_VOID(events::append_project_event(
      conn, calvorine_core::domain::review_session_actor(binding.session),
      payload::ProbeVerified{binding.subject, probe.key, probe.reading, std::move(summary), std::move(answers),
                             binding.tips()},
      now()));
  host.project_config_updated(scope.project_id);
  return "Recorded your Verify of the " + probe.name + " Probe: " + std::to_string(holding) + " of " +
         std::to_string(total) +
         " hold. It is drawn on the reader's map as your reading, and goes stale if the Changes move. Tell the reader "
         "in a line or two what held.";
}

// Only checks the arguments and builds the Overlay; it neither opens the ledger nor tells the
// host. The first problem found refuses the whole drawing.
Refusable<SessionOverlay> parse_overlay(const ReviewBinding& binding, const json::Value& arguments) {
  SessionOverlay overlay;
  overlay.caption = trimmed_arg(arguments, "caption");
  if (overlay.caption.empty()) return std::unexpected(refuse("`caption` is the one line saying what the Overlay shows"));
  // Optional: a missing or blank `probe` leaves the field unset, while an unknown word is refused.
  if (std::string probe = trimmed_arg(arguments, "probe"); !probe.empty()) {
    if (std::find(std::begin(kProbeKeys), std::end(kProbeKeys), probe) == std::end(kProbeKeys)) {
      return std::unexpected(refuse("`probe` must be forgotten, breaks, asked or arch"));
    }
    overlay.probe = std::move(probe);
  }
  const json::Value* anchors = arg(arguments, "anchors");
  if (anchors == nullptr || !anchors->is_array() || anchors->as_array().empty()) {
    return std::unexpected(refuse("`anchors` must be a non-empty array: the places that answer it"));
  }
  const auto& items = anchors->as_array();
  if (items.size() > kOverlayAnchors) {
    return std::unexpected(refuse("an Overlay lights at most " + std::to_string(kOverlayAnchors) + " places; this has " +
                                  std::to_string(items.size()) + ". Keep the ones that answer it."));
  }
  const auto repos = workspace_repos(binding);
  std::size_t numbered = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t n = i + 1;
    const std::string label = "anchor " + std::to_string(n);
    // Keys can be set only on an object; null reads as an empty one.
    if (!items[i].is_object() && !items[i].is_null()) {
      return std::unexpected(refuse(label + " must be an object naming a `path`"));
    }
    std::string role = trimmed_arg(items[i], "role");
    // A role that is missing, blank or not a string becomes `place`, and so counts towards the
    // numbered limit.
    if (role.empty()) role = "place";
    if (role != "place" && role != "ghost" && role != "context") {
      return std::unexpected(refuse(label + " has role `" + role + "`; use place, ghost or context"));
    }
    // A null item becomes an empty object here, so it goes through the same row checks as an
    // object without a `path`.
    json::Value item = items[i].is_object() ? items[i] : json::Value(json::Object{});
    item.set("claim", json::Value(label));
    // Each anchor is read as a `test` row so that the shared checks apply to its repo, path and
    // range. The kind is overwritten whatever the agent sent.
    item.set("kind", json::Value("test"));
    auto row = case_::read_evidence_row(item, 1);
    // The longer phrase comes first because it begins with the shorter one. For anchor 3,
    // replacing `evidence 1` first would leave `anchor 3 ("anchor 3")` instead of `anchor 3`.
    if (!row) return std::unexpected(relabelled(row.error(), {quoted(1, label), "evidence 1"}, label));
    auto checked = case_::check_evidence(repos, n, std::move(*row));
    if (!checked) return std::unexpected(relabelled(checked.error(), {quoted(n, label)}, label));
    const auto* test = std::get_if<EvidencePointer::Test>(&checked->pointer.v);
    // The path is tested here because an anchor without one has no place to light.
    if (test == nullptr || test->path.empty()) return std::unexpected(refuse(label + " needs a `path`"));
    if (role != "context") ++numbered;
    overlay.anchors.push_back(OverlayAnchor{test->repo, test->path, test->range, role, trimmed_arg(items[i], "note")});
  }
  // Tested after the loop so the refusal can give the full count: 10 places and 2 context anchors
  // report 10. Seven places with 17 context anchors pass both limits.
  if (numbered > kOverlayNumbered) {
    return std::unexpected(refuse("an Overlay numbers at most " + std::to_string(kOverlayNumbered) +
                                  " places; this numbers " + std::to_string(numbered) +
                                  ". Make the rest `context`, or keep the ones that answer it."));
  }
  // Stamped last, once the Overlay has passed every check.
  overlay.drawn_at = now();
  return overlay;
}

// Numbered means not `context`, the same rule `parse_overlay` counts by: 9 anchors with 3 context
// read as "6 numbered places, 3 more lit as context".
std::string overlay_answer(const SessionOverlay& overlay) {
  const auto context = static_cast<std::size_t>(std::count_if(
      overlay.anchors.begin(), overlay.anchors.end(), [](const OverlayAnchor& a) { return a.role == "context"; }));
  const std::size_t numbered = overlay.anchors.size() - context;
  return "Drawn on the reader's Code Map as your reading: " + std::to_string(numbered) + " numbered place" +
         (numbered == 1 ? "" : "s") + (context > 0 ? ", " + std::to_string(context) + " more lit as context" : "") +
         ". Drawing again replaces it. Say in a line what it shows.";
}

}  // namespace calvorine_machine::mcp::review
