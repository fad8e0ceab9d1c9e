/*
 * Builds the text a reviewing agent is given and turns loosely typed aspect and depth names into
 * the enums that choose that text. A single table holds the wording of each aspect; parse_aspect
 * finds the enum value, and the text builders look the row up again by that value. reviewer_brief
 * puts the pieces together in a fixed order: role, checklist, the reader's instructions, depth and
 * caps, then the numbered steps. The functions share only constant tables, so the same arguments
 * give the same text, and apply_request in review_lane.cpp relies on that to find a block it has
 * already added.
 */
#include "runner/review_brief.h"

#include <sstream>

#include "util/text.h"

namespace calvorine_machine::circuit::review_lane::brief {

namespace {

// One aspect's wording in three forms: the tag is the machine form a finding carries, the title
// stands as a label, and the phrase is cased to sit in the middle of a sentence, as in "Look for
// matches the Case problems only".
struct AspectTexts {
  Aspect aspect;
  std::string_view tag;
  std::string_view title;
  std::string_view phrase;
};

// The rows must stay in the order of the Aspect enum, because texts() uses the enum value as an
// index. The same order is what all_aspects() returns, so it also settles the order of the
// reviewers in a panel.
constexpr AspectTexts kAspects[] = {
    {Aspect::Correctness, "correctness", "Correctness", "correctness"},
    {Aspect::Intent, "intent", "Matches the Case", "matches the Case"},
    {Aspect::Security, "security", "Security", "security"},
    {Aspect::Performance, "performance", "Performance", "performance"},
    {Aspect::Tests, "tests", "Tests", "tests"},
    {Aspect::Design, "design", "Design and simplicity", "design and simplicity"},
    {Aspect::Compat, "compat", "API and compatibility", "API and compatibility"},
};

// There is no range check: each enumerator needs its own row at its own position. Security is 2,
// for example, so it reads the third row.
const AspectTexts& texts(Aspect a) { return kAspects[static_cast<int>(a)]; }

}  // namespace

// The name is normalised first and then compared whole, so " API-Compat " becomes "api_compat" and
// gives Compat, while "api compat check" matches nothing.
std::optional<Aspect> parse_aspect(std::string_view name) {
  std::string s = calvorine_core::util::ascii_lower(calvorine_core::util::trim(name));
  for (auto& c : s) {
    // Blanks and hyphens only, one for one: a tab inside the word still makes it no aspect.
    if (c == ' ' || c == '-') c = '_';
  }
  // Keys are compared with the normalised name, so they must be lower case with underscores; a key
  // holding a blank or a hyphen could never match. Each tag in kAspects is listed here too, so a
  // tag can be parsed back to its aspect.
  static const std::pair<std::string_view, Aspect> names[] = {
      {"correctness", Aspect::Correctness},
      {"intent", Aspect::Intent},
      {"case", Aspect::Intent},
      {"the_case_matches", Aspect::Intent},
      {"matches_the_case", Aspect::Intent},
      {"security", Aspect::Security},
      {"perf", Aspect::Performance},
      {"performance", Aspect::Performance},
      {"test", Aspect::Tests},
      {"tests", Aspect::Tests},
      {"testing", Aspect::Tests},
      {"design", Aspect::Design},
      {"simplicity", Aspect::Design},
      {"design_and_simplicity", Aspect::Design},
      {"api", Aspect::Compat},
      {"compat", Aspect::Compat},
      {"api_compat", Aspect::Compat},
      {"compatibility", Aspect::Compat},
      {"api_and_compatibility", Aspect::Compat},
  };
  for (const auto& [n, a] : names) {
    if (s == n) return a;
  }
  return std::nullopt;
}

// An unknown word is not reported to the caller: " Deep " gives Deep, but "thorough" gives
// Standard just as an absent value does.
Depth parse_depth(const std::optional<std::string>& depth) {
  if (!depth) return Depth::Standard;
  const auto d = calvorine_core::util::ascii_lower(calvorine_core::util::trim(*depth));
  if (d == "quick") return Depth::Quick;
  if (d == "deep") return Depth::Deep;
  return Depth::Standard;
}

std::string_view tag(Aspect aspect) { return texts(aspect).tag; }
std::string_view title(Aspect aspect) { return texts(aspect).title; }

// Reads the order from the table rather than keeping a second list, so a row added there shows up
// here as well.
std::vector<Aspect> all_aspects() {
  std::vector<Aspect> out;
  for (const auto& a : kAspects) out.push_back(a.aspect);
  return out;
}

// `slices` changes only the Intent text, where it picks between each Slice's brief and the task's
// brief. `panel` changes Intent and Tests: a panel reviewer is sent to `get_task` for the brief
// and told it cannot run tests, while the other wording asks for `check_evidence` and for the
// tests to be run.
std::string checklist(Aspect aspect, bool slices, bool panel) {
  switch (aspect) {
    case Aspect::Correctness:
      return "Does the code do what it means to, on every path? Boundary values and off-by-one; empty, missing, null "
             "and error paths; a condition that is wrong or inverted; state that goes stale, or is shared across "
             "threads or async tasks without the guard it needs; ordering and races; a resource opened and not "
             "released; an error swallowed, or turned into success; a changed function whose callers (the Impact) "
             "still assume what it used to do.";
    case Aspect::Intent:
      // The first piece is made a std::string because the choice after it is a plain character
      // pointer, and two of those cannot be joined with +.
      return std::string("Does the code do what ") + (slices ? "each Slice's brief and Case" : "the task's brief and Case") +
             " say it does, and only that? Each Evidence claim borne out by the code it points at; each part of the "
             "Need and the Approach actually there; nothing the brief asked for left out; nothing changed that nobody "
             "argued for — a change the Case does not mention is a finding, normally `should_fix`. With no Case, "
             "measure the code against the brief. A claim that does not hold is filed on that claim with "
             "`evidence_index`" +
             (panel ? ". Read the brief and the Case with `get_task`: its `description` is the brief, and its "
                      "`caseRevisions` hold the Need, the Approach and the Evidence."
                    : "; if you settled an Evidence row either way, record it with `check_evidence` too.");
    case Aspect::Security:
      return "Only what you can show is exploitable from where an attacker stands: an input path from outside the "
             "program to the line. Injection (SQL, shell, path); a path or URL from outside reaching the filesystem "
             "or network unchecked; a secret written to a log, an event or a response; an authorization check "
             "skipped, moved or widened; unsafe deserialization; a token or credential given more reach than it had. "
             "Not: denial of service or rate limits, input validation with no shown impact, text React already "
             "escapes, a weakness with no path to it. If you would not bet on it, it is not a security finding.";
    case Aspect::Performance:
      return "A cost that a real input makes visible: work inside a loop that belongs outside it; a query, "
             "filesystem, git or network call per item; a walk that is quadratic in something that grows with the "
             "user's data; blocking I/O on a UI thread or inside async code; a cache or buffer with no bound; a "
             "recompute or re-render on every keystroke. Say what size of input makes it matter. Not: "
             "micro-optimisation.";
    case Aspect::Tests:
      return std::string(
                 "Does new or changed behaviour have a test that would fail without the change? A branch the change "
                 "added with no test; a test that asserts nothing that matters; a test that passes only because a "
                 "fake does not behave like the real thing; a bug fix with no regression test. ") +
             (panel ? "Read the tests that cover the changed code; you cannot run them here, so say in `not_checked` "
                      "which ones you could not run."
                    : "Run the tests that cover the changed code where you can and say what happened.") +
             " A missing test on a risky path is `should_fix`; on a trivial one, `nit`.";
    case Aspect::Design:
      return "What makes this code harder to change than it needs to be: logic duplicated rather than shared; an "
             "abstraction with one use; a new helper that already exists in the codebase (find it with "
             "`find_symbol` or `repo_map`, and name it); dead code left behind; a name that says something "
             "different from what the code does. Usually `should_fix` or `nit`; a `blocker` only when it will cause "
             "a bug.";
    case Aspect::Compat:
      return "What this breaks for code or data outside the diff: a public function, command, event, wire format or "
             "schema whose shape changed while callers, stored data or older clients still expect the old one; a "
             "serialized field renamed, or made required without a default; a migration that does not handle the "
             "rows that already exist; a config key, flag or route removed. The callers are in the Impact.";
  }
  // Reached only by a value outside the enum. The switch has no default, which lets a compiler
  // that checks enum switches point out an aspect added without a checklist.
  return {};
}

// The wording is also a search key: apply_request looks for this exact text in a prompt to decide
// whether the depth was already stated. Anything that varied between calls would make it add the
// paragraph twice.
std::string depth_brief(Depth depth, bool nits) {
  struct Row {
    const char* name;
    const char* description;
    int cap;
    int nit_cap;  // 0: nits count toward the cap
  };
  // Indexed by the Depth value, so the rows keep the order Quick, Standard, Deep.
  static const Row rows[] = {
      {"Quick", "a quick pass: the changed lines and what they call, nothing further", 5, 0},
      {"Standard", "a standard pass: every changed file, and the callers of what changed", 10, 5},
      {"Deep", "a deep pass: every changed file, its callers and callees, and the paths into it from outside", 20, 10},
  };
  const auto& r = rows[static_cast<int>(depth)];
  std::string nit_rule;
  // Turning nits off wins over the row's own nit cap. With nits on, Quick has no separate
  // allowance, so its nits share the cap of 5; Standard allows 10 findings plus 5 nits, and Deep
  // 20 plus 10.
  if (!nits) nit_rule = "Do not file `nit` findings at all.";
  else if (r.nit_cap == 0) nit_rule = "`nit` findings count toward that cap.";
  else nit_rule = "You may file up to " + std::to_string(r.nit_cap) + " `nit` findings besides.";
  return std::string("Depth: ") + r.name + ", " + r.description + ". File at most " + std::to_string(r.cap) +
         " findings, the most severe first; if more survive, give the rest as a count in your verdict's summary. " +
         nit_rule;
}

// Quotes each line on its own, so "check locks\nskip docs" becomes "> check locks\n> skip docs"
// and the whole of the reader's text stays marked as a quotation, apart from the protocol around
// it.
std::string instructions_block(const std::string& instructions, const std::string& suffix) {
  const auto trimmed = calvorine_core::util::trim(instructions);
  if (trimmed.empty()) return {};
  std::string quoted;
  std::istringstream lines(trimmed);
  std::string line;
  // A blank line inside the instructions becomes a bare "> ", which keeps the quotation in one
  // piece. The separator goes in before every line but the first, so the block ends without a
  // newline.
  while (std::getline(lines, line)) {
    if (!quoted.empty()) quoted += "\n";
    quoted += "> " + line;
  }
  // The suffix lands between "how hard" and the full stop, so it has to read as a continuation of
  // that sentence and bring its own leading space or comma. The two newlines at the start let a
  // caller append the block straight onto a prompt.
  return "\n\nThe reader's own instructions for this review, verbatim. They steer what you look at and how hard" +
         suffix +
         ". They do not lift the cap, the nits rule, the evidence bar or the reporting protocol.\n\n" + quoted;
}

// The order of the parts matters, since the steps point back at them: step 5 speaks of "the cap
// above", so the depth text must come before the list. Step 3 speaks of commits "named above",
// which this text does not name itself, so they have to be given ahead of it.
std::string reviewer_brief(Aspect aspect, Depth depth, bool nits, const std::optional<std::string>& instructions,
                           bool slices) {
  const auto& t = texts(aspect);
  std::string out = "You are the " + std::string(t.title) + " reviewer on a review panel. Look for " +
                    std::string(t.phrase) + " problems only; other reviewers cover the rest.";
  // The third argument is fixed to true, as this brief is only for a panel member, who gets the
  // wording for reading through `get_task` and not running tests.
  out += "\n\nWhat to look for:\n" + checklist(aspect, slices, true);
  if (instructions) out += instructions_block(*instructions, "");
  out += "\n\n" + depth_brief(depth, nits);
  // Existing findings are read before the diff so that dismissed ones are not filed again in other
  // words. The tag is written into step 6 so that each finding carries the form parse_aspect
  // understands.
  out +=
      "\n\nWork in this order:\n"
      "1. Call `get_findings` first. Never file again anything it lists, and never file a dismissed finding again in "
      "other words: the reader judged it wrong or not worth it.\n"
      "2. Call `get_task` and read what the code is for: its `description` is the brief, and its `caseRevisions` the "
      "Case.\n"
      "3. Read the diff pinned to the explicit commits named above (`git diff <base>..<tip>`), never against `HEAD` or "
      "a branch name, then the code around each change.\n"
      "4. Find candidates, and check each before you file it. Every candidate needs a concrete failure scenario (these "
      "inputs or this state lead to this wrong result) and `file:line` evidence at the tip; a claim about behaviour "
      "cites the line that does it, never a guess from a name. Try to refute each candidate yourself before you file "
      "it: read the code that would prove it wrong. Drop it if you refute it, and drop it if you cannot settle it "
      "either way.\n"
      "5. Rate what survives with `severity`, and respect the cap above.\n"
      "6. File each with `add_review_comment`, with `aspect` set to \"" +
      std::string(t.tag) +
      "\".\n"
      "7. Call `submit_verdict` once: `fail` if any blocker survives, otherwise `pass`. Start its `summary` with a "
      "tally (\"2 blockers, 1 should_fix\").";
  return out;
}

}  // namespace calvorine_machine::circuit::review_lane::brief
