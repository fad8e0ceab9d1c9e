/*
 * Maps the review page's context and overlay structs to JSON records, and turns a context into one
 * paragraph of English. The record tables name each struct's keys and how absent or empty ones are
 * treated; the macro lines after them tie the tables to the structs. The paragraph is assembled by
 * `looking_at` from small helpers that each return a fragment without a closing full stop. Nothing
 * here keeps state between calls, and task ids reach the text only through the labeller the caller
 * passes in.
 */
#include "mcp/review_context.h"

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {

namespace r = calvorine_machine::mcp::review;

// `or_default` marks plain members whose key may be absent, leaving the member's own default. The
// `std::optional` members go without it.
template <>
constexpr auto record<r::ContextPlace> = record_def(
    "ContextPlace", field("n", &r::ContextPlace::n), field("anchor", &r::ContextPlace::anchor),
    field("name", &r::ContextPlace::name), field("role", &r::ContextPlace::role).or_default(),
    field("note", &r::ContextPlace::note).or_default(), field("path", &r::ContextPlace::path),
    field("line", &r::ContextPlace::line), field("endLine", &r::ContextPlace::end_line));

template <>
constexpr auto record<r::ContextProbe> = record_def(
    "ContextProbe", field("key", &r::ContextProbe::key), field("name", &r::ContextProbe::name),
    field("line", &r::ContextProbe::line).or_default(), field("checked", &r::ContextProbe::checked).or_default(),
    field("reading", &r::ContextProbe::reading).or_default(), field("places", &r::ContextProbe::places).or_default());

template <>
constexpr auto record<r::ContextClaim> = record_def(
    "ContextClaim", field("taskId", &r::ContextClaim::task_id), field("caseRevision", &r::ContextClaim::case_revision),
    field("evidenceIndex", &r::ContextClaim::evidence_index), field("section", &r::ContextClaim::section),
    field("text", &r::ContextClaim::text).or_default());

template <>
constexpr auto record<r::ContextRange> =
    record_def("ContextRange", field("file", &r::ContextRange::file), field("line", &r::ContextRange::line),
               field("endLine", &r::ContextRange::end_line));

// `via` is plain text, so an unfamiliar value still decodes and `how_of` simply adds nothing for
// it. An absent `seconds` becomes 0, which `time_of` takes as no time to report.
template <>
constexpr auto record<r::ContextVisit> = record_def(
    "ContextVisit", field("path", &r::ContextVisit::path), field("repo", &r::ContextVisit::repo),
    field("name", &r::ContextVisit::name), field("line", &r::ContextVisit::line),
    field("via", &r::ContextVisit::via).or_default(), field("seconds", &r::ContextVisit::seconds).or_default());

// The page reads the first seven keys always; the trail and the probe only when there is one.
template <>
constexpr auto record<r::ReviewContext> = record_def(
    "ReviewContext", field("scope", &r::ReviewContext::scope), field("repo", &r::ReviewContext::repo),
    field("sliceTaskId", &r::ReviewContext::slice_task_id), field("commit", &r::ReviewContext::commit),
    field("file", &r::ReviewContext::file), field("ranges", &r::ReviewContext::ranges).or_default(),
    field("trail", &r::ReviewContext::trail).or_default().omit_empty(), field("claim", &r::ReviewContext::claim),
    field("probe", &r::ReviewContext::probe).omit_none());

template <>
constexpr auto record<r::OverlayAnchor> =
    record_def("OverlayAnchor", field("repo", &r::OverlayAnchor::repo), field("path", &r::OverlayAnchor::path),
               field("range", &r::OverlayAnchor::range), field("role", &r::OverlayAnchor::role).or_default(),
               field("note", &r::OverlayAnchor::note).or_default());

template <>
constexpr auto record<r::SessionOverlay> =
    record_def("SessionOverlay", field("caption", &r::SessionOverlay::caption),
               field("probe", &r::SessionOverlay::probe), field("anchors", &r::SessionOverlay::anchors).or_default(),
               field("drawnAt", &r::SessionOverlay::drawn_at));

}  // namespace calvorine_core::json

namespace calvorine_machine::mcp::review {

// Each line pairs with the header's CALVORINE_JSON_RECORD_CODEC for the same struct. A new struct
// needs both, plus a record table above.
CALVORINE_JSON_RECORD_IMPL(ContextPlace)
CALVORINE_JSON_RECORD_IMPL(ContextProbe)
CALVORINE_JSON_RECORD_IMPL(ContextClaim)
CALVORINE_JSON_RECORD_IMPL(ContextRange)
CALVORINE_JSON_RECORD_IMPL(ContextVisit)
CALVORINE_JSON_RECORD_IMPL(ReviewContext)
CALVORINE_JSON_RECORD_IMPL(OverlayAnchor)
CALVORINE_JSON_RECORD_IMPL(SessionOverlay)

}  // namespace calvorine_machine::mcp::review

namespace calvorine_machine::mcp::review {

namespace {

std::string trimmed(const std::string& text) { return std::string(calvorine_core::util::trim(text)); }

// An absent or unrecognised scope falls through to the Whole Scope, which is what makes an empty
// context readable.
std::string scope_words(const ReviewContext& c, const TaskLabeller& label) {
  const std::string scope = c.scope.value_or("");
  if (scope == "task") return c.slice_task_id ? "the Task Scope, on " + label(*c.slice_task_id) + "'s Slice" : "the Task Scope";
  if (scope == "since") return "the Since review Scope (what changed since the last hand-back)";
  // Ten characters of the commit are shown; a shorter one is kept whole.
  if (scope == "commit") return c.commit ? "the Commit Scope, on commit " + c.commit->substr(0, 10) : "the Commit Scope";
  return "the Whole Scope (what will land)";
}

std::string range_words(const ContextRange& r) {
  if (r.end_line && *r.end_line > r.line) {
    return "`" + r.file + "` lines " + std::to_string(r.line) + "\u2013" + std::to_string(*r.end_line);
  }
  return "`" + r.file + "` line " + std::to_string(r.line);
}

// The evidence index wins when a section is set too; with neither, the reader is said to follow
// the Case itself.
std::string claim_words(const ContextClaim& claim, const TaskLabeller& label) {
  std::string followed = "it";
  if (claim.evidence_index) {
    followed = "Evidence " + std::to_string(*claim.evidence_index) + " (0-based)";
  } else if (claim.section) {
    // Indexed by the enumerator's value, so the names must stay in `CaseSection` order and a new
    // section needs its name added here.
    static constexpr const char* kNames[] = {"need", "approach", "rejected", "implications"};
    followed = std::string("its ") + kNames[static_cast<int>(*claim.section)];
  }
  const std::string text = trimmed(claim.text);
  return "following " + label(claim.task_id) + "'s Case, " + followed + (text.empty() ? "" : ": \"" + text + "\"");
}

// Gives only the number of places and points to the tool for the rest, which keeps the paragraph
// short however many there are.
std::string probe_words(const ContextProbe& probe) {
  const std::string line = trimmed(probe.line);
  const std::size_t n = probe.places.size();
  return "the " + probe.name + " Probe open on the Code Map" + (line.empty() ? "" : " (\"" + line + "\")") +
         ", numbering " + std::to_string(n) + " place" + (n == 1 ? "" : "s") + " \u2014 `get_review_context` lists them";
}

std::string place_of(const ContextVisit& v) {
  const std::string line = v.line ? " line " + std::to_string(*v.line) : "";
  if (v.name) return "`" + *v.name + "` in `" + v.path + "`" + line;
  return "`" + v.path + "`" + line;
}

// Each phrase brings its own leading space, so it can be appended straight after `place_of`.
std::string how_of(const ContextVisit& v) {
  if (v.via == "map") return " (picked on the Code Map)";
  if (v.via == "model") return " (picked on the Data model, which shows the changed data structures and how they relate)";
  if (v.via == "way") return " (stepping along a way into the change)";
  if (v.via == "evidence") return " (following a claim of the Case)";
  if (v.via == "back") return " (went back to it)";
  if (v.via == "definition") return " (went to its definition from the place before)";
  return "";
}

std::string time_of(const ContextVisit& v) {
  if (v.seconds == 0) return "";
  if (v.seconds < 60) return ", " + std::to_string(v.seconds) + "s";
  // Rounds to the nearest minute: 89 seconds gives 1m, 90 gives 2m. Widening to 64 bits first
  // keeps the added 30 from wrapping near the 32-bit limit.
  return ", " + std::to_string((static_cast<std::uint64_t>(v.seconds) + 30) / 60) + "m";
}

}  // namespace

std::string looking_at(const ReviewContext& context, const TaskLabeller& label) {
  // The scope is always present, so the joined sentence never has an empty list.
  std::vector<std::string> parts{scope_words(context, label)};
  if (context.repo) parts.push_back("repo `" + *context.repo + "`");
  // Selected ranges replace the open file, since each range names its own file.
  if (!context.ranges.empty()) {
    std::string selected = "selected ";
    for (std::size_t i = 0; i < context.ranges.size(); ++i) selected += (i ? ", " : "") + range_words(context.ranges[i]);
    parts.push_back(std::move(selected));
  } else if (context.file) {
    parts.push_back("in `" + *context.file + "`");
  }
  if (context.claim) parts.push_back(claim_words(*context.claim, label));
  if (context.probe) parts.push_back(probe_words(*context.probe));
  std::string sentence = "[Review page] The reader is looking at ";
  // Semicolons separate the parts because the parts contain commas themselves.
  for (std::size_t i = 0; i < parts.size(); ++i) sentence += (i ? "; " : "") + parts[i];
  sentence += ".";
  // Past this point the trail has at least one visit, which the `back()` calls below rely on.
  if (context.trail.empty()) return sentence;

  const auto& trail = context.trail;
  std::string words = "Their reading trail ends at " + place_of(trail.back()) + how_of(trail.back());
  if (trail.size() > 1) {
    words += "; before that, most recent first: ";
    // The test compares before it decrements, so the body starts at the visit before the last and
    // stops at 0 without the unsigned index wrapping inside it. With three visits it takes 1, then
    // 0.
    for (std::size_t i = trail.size() - 1; i-- > 0;) {
      words += place_of(trail[i]) + how_of(trail[i]) + time_of(trail[i]);
      if (i > 0) words += " \u2190 ";
    }
  }
  // Tells the agent how to resolve words such as "this" in a question. The closing full stop is
  // added at the return.
  words +=
      ". Read a question against this trail: \"this\", \"here\" and \"why does it\" mean the place it ends at unless the "
      "question says otherwise, and what they read on the way is what they already know";
  return sentence + " " + words + ".";
}

}  // namespace calvorine_machine::mcp::review
