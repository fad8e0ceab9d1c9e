#include "review_session/prompts.h"

#include <algorithm>

#include "runner/review_brief.h"
#include "util/text.h"

namespace calvorine_lib::review_session::prompts {

namespace brief = calvorine_machine::circuit::review_lane::brief;
using calvorine_core::util::trim;

namespace {

std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : sep) + items[i];
  return out;
}

std::string with_impact(const std::string& impact) { return impact.empty() ? std::string() : "\n\n" + impact; }

// The phrase a prompt names an aspect by; the title in lower case but for the Case and the API.
std::string phrase(brief::Aspect aspect) {
  switch (aspect) {
    case brief::Aspect::Intent:
      return "matches the Case";
    case brief::Aspect::Compat:
      return "API and compatibility";
    default:
      break;
  }
  return calvorine_core::util::lower_full(std::string(brief::title(aspect)));
}

}  // namespace

std::string english_list(const std::vector<std::string>& words) {
  if (words.empty()) return {};
  if (words.size() == 1) return words.front();
  const std::vector<std::string> head(words.begin(), words.end() - 1);
  return joined(head, ", ") + " and " + words.back();
}

std::string probe_in_words(const ContextProbe& probe) {
  std::string out = "The " + probe.name + " Probe";
  if (const auto line = trim(probe.line); !line.empty()) out += " found: \"" + line + "\"";
  if (const auto checked = trim(probe.checked); !checked.empty()) out += " (it read: " + checked + ")";
  if (probe.places.empty()) return out + ". It numbers no places.";
  const auto count = probe.places.size();
  out += ". It numbers " + std::to_string(count) + " place" + (count == 1 ? "" : "s") + ":\n";
  for (const auto& p : probe.places) {
    out += std::to_string(p.n) + ". `" + p.name + "`";
    if (!p.role.empty()) out += " [" + p.role + "]";
    if (const auto note = trim(p.note); !note.empty()) out += ": " + note;
    if (p.path) {
      if (!p.line) out += " \u2014 `" + *p.path + "`";
      else if (p.end_line && *p.end_line > *p.line)
        out += " \u2014 `" + *p.path + ":" + std::to_string(*p.line) + "-" + std::to_string(*p.end_line) + "`";
      else out += " \u2014 `" + *p.path + ":" + std::to_string(*p.line) + "`";
    }
    out += "\n";
  }
  return out;
}

std::string review_session_briefing(const ReviewBinding& binding, const Labeller& label, bool page_context_hook,
                                    const std::string& impact) {
  std::string repo_lines;
  for (const auto& r : binding.repos) {
    repo_lines += "- `" + r.repo + "`: branch `" + r.branch + "` against `" + r.base + "`, checked out (detached) at " +
                  r.tip.substr(0, 10) + " in `" + r.worktree + "`";
    if (!r.slices.empty()) {
      std::vector<std::string> labels;
      for (const auto& s : r.slices) labels.push_back(label(s.task_id));
      repo_lines += " \u2014 Slices merged into it: " + joined(labels, ", ");
    }
    repo_lines += "\n";
  }
  if (binding.repos.empty()) repo_lines = "- (no repo of these Changes has a branch on this machine)\n";
  const std::string reading =
      page_context_hook
          ? "Every message the reader sends you starts with a `[Review page]` line saying where they were looking when "
            "they wrote it \u2014 the Scope, the file, the lines they selected, the Case claim they followed. \"This\" "
            "and \"here\" mean that place. `get_review_context` reads it again."
          : "Before you answer each message, call `get_review_context`: it says where the reader was looking when they "
            "wrote it \u2014 the Scope, the file, the lines they selected, the Case claim they followed. \"This\" and "
            "\"here\" mean that place.";
  return "You are the Review Session for " + binding.title +
         ": an independent reviewer the reader started on their Review page. You did not write these changes, and "
         "you are not the coding agent \u2014 the reader is reviewing its work and you are helping them read it.\n"
         "\n"
         "What you are reviewing (the Changes):\n" +
         repo_lines +
         "Your working directory is your own worktree of these Changes at the tip above, so you can read the code, "
         "run the tests and run the build. It is thrown away when this session ends: change nothing that matters, "
         "and never commit, push or touch the coding agent's worktree. A bare worktree may be missing dependencies; "
         "if something cannot run, say so rather than guessing at its result.\n"
         "\n" +
         reading +
         "\n"
         "\n"
         "Your tools: `get_review_context`; `get_scope_diff` for the diff the reader sees in each Scope; `get_slice` "
         "for each Slice's task, Plan and Case (the author's argument: Need, Approach, Implications, Evidence); "
         "`get_slice_transcript` for the coding agent's own conversation; `get_fix_report` for the coding agent's "
         "answers to findings the reader handed back; `get_findings` for every finding already filed on these "
         "Changes, and whether it is open, addressed or dismissed. `repo_map`, `find_symbol`, `references` and "
         "`impact` read the code index of your worktree (committed code at the tip above): where a symbol is "
         "defined, who refers to it, and what a change reaches \u2014 use them to follow callers yourself, as far as "
         "the question needs. One `impact` call with no arguments answers for every changed definition at once; keep "
         "`references` for a single symbol. `check_evidence` and `add_evidence` record what you find about a Case's "
         "Evidence, `check_answer` what you find about an answer of the Fix Report, `record_tour` saves a reading "
         "path, `verify_probe` records a Verify of a Code Map Probe, and `add_review_comment` / `submit_verdict` "
         "file findings and a verdict \u2014 use those seven only when the reader asks you to (\"Check the Case\", "
         "\"Find Evidence\", \"Check the Fix Report\", \"Record a Tour\", \"Verify\", \"Review the Changes\", \"file "
         "that\"), because in conversation you answer and the reader decides what is filed. Everything you file is "
         "labelled as yours. `draw_overlay` is an answer, not a filing: when the reader asks where something is, "
         "light those places on their Code Map rather than listing them.\n"
         "\n"
         "Answer what the reader asks, plainly and briefly, pointing at files and lines (`path:line`) so they can "
         "follow you into the code. Point at what is worth looking at rather than handing down conclusions: the "
         "reader files the review, not you.\n"
         "\n"
         "Now read `get_review_context`, then say in one or two sentences what you are bound to and wait for the "
         "reader." +
         with_impact(impact);
}

std::string reporting_protocol() {
  return "How to report \u2014 this part is not optional, and it is what makes your review usable:\n"
         "\n"
         "1. Call `add_review_comment` ONCE PER FINDING, anchored: `file` as the diff names it (repo-relative), "
         "`line` as the line reads *after* the change, and `end_line` when the finding covers a range. An anchored "
         "finding appears on that line of the diff the reviewer is reading; one that only names a location in prose "
         "makes them go hunting for it. For a finding about a file as a whole \u2014 it should not exist, it is in the "
         "wrong place, it is missing something \u2014 pass `file` and omit `line`: it renders under that file's "
         "header. Never bundle several findings into one call \u2014 each one needs its own identity so it can be "
         "ordered, resolved and sent back on its own. When one problem is in several places \u2014 duplicated logic, a "
         "call site that must change with a definition \u2014 pass the others in `ranges` rather than filing it once "
         "per place. If you cannot tell from the diff whether something is right and want an answer rather than a "
         "change, set `kind` to `question`: it asks for words, carries no severity, and is never a way to soften a "
         "problem you are sure of. Give each a `title`: a few words saying what it is about (\"Retry loop never "
         "gives up\"), shown above its body so the human can tell your findings apart before reading any of them.\n"
         "2. Rate every change with `severity`: `blocker` for what must not merge as it stands, `should_fix` for what "
         "is wrong but not a reason to stop, `nit` for the rest. The human reads your findings in that order and can "
         "send the blockers back to the agent on their own, so the rating is what decides where they start. Be "
         "honest with `blocker`: a review where everything is a blocker orders nothing.\n"
         "3. Then call `submit_verdict` EXACTLY ONCE, and finish. `pass` means the work is good to proceed; `fail` "
         "means it needs another pass. Its `summary` is one paragraph: what you examined, and what the reader should "
         "look at first.\n"
         "4. Put in `not_checked` everything you could not verify, plainly \u2014 tests you did not run, a migration "
         "you did not apply, a build you could not do. What this workspace can and cannot run is described above; do "
         "not report an environment limitation as a finding \u2014 say in `not_checked` what went unverified because "
         "of it. A review that admits its blind spots tells the human where to spend their own attention; one that "
         "hides them reads as exhaustive when it is not.\n"
         "5. Point at the places worth looking at rather than handing down conclusions. A human reads this before "
         "deciding, and a confident judgement makes it harder for them to notice what they would have caught "
         "themselves.\n"
         "6. Change nothing: do not edit files, do not commit, do not change the task's status. Reviewing is your "
         "entire effect.";
}

std::string check_the_case_prompt(const std::vector<std::string>& case_tasks, bool slices, const std::string& impact) {
  const std::string body =
      case_tasks.empty()
          ? "No task of these Changes filed a Case, so there is no Evidence to check: say so in one line, then review "
            "the Whole diff (`get_scope_diff`) against each task's brief."
          : "Check the Case of: " + joined(case_tasks, ", ") +
                ". For each, read it with `get_slice`, then take every Evidence row in turn: read the code it points "
                "at, run the test or command where you can, and call `check_evidence` with `holds`, `does_not_hold` "
                "(say why) or `could_not_check` (say what stopped you). A row with nothing to point at is "
                "`could_not_check` unless you found something that settles it \u2014 then add it with `add_evidence` "
                "first and check the new row. Then read the diff for what the Case does not mention: a change nobody "
                "argued for is worth a finding.";
  const std::string initiative =
      slices ? "\n\nThese are an Initiative's Changes: name `slice_task_id` on every finding \u2014 the Slice whose work "
               "it is about. Your verdict is kept with this session."
             : "";
  return "Check the Case.\n\n" + body + initiative + with_impact(impact) + "\n\n" + reporting_protocol() +
         "\n\nA claim of the Case that does not hold is a finding too: file it with `evidence_index` (and "
         "`slice_task_id` for a Slice's Case) so it sits on that claim. When you have submitted the verdict, tell the "
         "reader in a few lines what held, what did not, and where to look first.";
}

std::string find_evidence_prompt(const std::optional<ContextClaim>& claim, const Labeller& label) {
  std::string what =
      "every claim of the Cases of these Changes that has nothing to point at, or a pointer that does not bear it "
      "out (`get_slice` shows each Case's Evidence)";
  if (claim) {
    const std::string task = label(claim->task_id);
    const std::string where = claim->evidence_index
                                  ? "Evidence " + std::to_string(*claim->evidence_index) + " (0-based) of " + task + "'s Case"
                                  : task + "'s Case";
    const auto text = trim(claim->text);
    const std::string quote = text.empty() ? "" : " \u2014 \"" + text + "\"";
    what = "the claim the reader is following: " + where + quote + " (revision `" + claim->case_revision + "`)";
  }
  return "Find Evidence for " + what +
         ".\n\nLook for what would settle it: an existing test that exercises it, the range of code that does it, or "
         "a command you can run whose output shows it. Run things in your worktree where that is the only way to "
         "know. Add what you find with `add_evidence` \u2014 one call per piece, pointing at real lines at the tip "
         "\u2014 and it is marked as found by the Review Session, never as the author's: a claim its author could not "
         "support and one they did are different things to read. If you ran it, mark the new row with "
         "`check_evidence`. If you find nothing, add nothing and tell the reader so, with where you looked.";
}

std::string check_fix_report_prompt() {
  return "Check the Fix Report.\n"
         "\n"
         "Read it with `get_fix_report`: every finding the reader handed back, as it was handed, beside the coding "
         "agent's answer. Your worktree was checked out when this session started, before the fix: in each repo, run "
         "`git checkout --detach <branch>` with the branch `get_fix_report` says to read (the fix's own branch until "
         "it lands, then the one `get_review_context` names), so you read the code as it is now. Then take each "
         "answer in turn and check it against the files the finding and the answer name:\n"
         "\n"
         "- **Changed**: is the finding actually dealt with at those lines, and does the Evidence bear the answer "
         "out? Run the test or command where you can.\n"
         "- **Answered**: is the answer true of the code, and does it answer what was asked?\n"
         "- **Pushed back**: is the agent's reason sound? Say so either way; the reader decides.\n"
         "\n"
         "Call `check_answer` once per answer with `holds`, `does_not_hold` (say what is still wrong) or "
         "`could_not_check` (say what stopped you). An unanswered finding gets no check: name it to the reader. A "
         "commit made in reply to a Question is worth saying out loud. Do not file new findings for what you check "
         "\u2014 the reader reopens a finding with a reply if it needs another round. When you are done, tell the "
         "reader in a few lines which answers held, which did not, and which finding to read first.";
}

std::string record_tour_prompt(const std::string& impact) {
  return "Record a Tour.\n"
         "\n"
         "Write a reading path through the substantive part of these Changes, for a reviewer who has not read them. "
         "Start where the Case's Evidence points (`get_slice` shows each Case; with no Case, start at the change the "
         "brief is about), then follow the code outward: what calls it, what it calls, what it replaces, what "
         "depends on its behaviour. Read the code you stop at, and open the diff (`get_scope_diff`) to see what "
         "changed there.\n"
         "\n"
         "Keep it to the stops that matter, usually 5 to 15, in the order a person should read them. Skip the "
         "mechanical: renames, generated files, lockfiles, formatting. Each stop is a range of lines in a file "
         "(`path`, `start_line`, `end_line`, and `repo` when the Changes span several) and a `note` of one or two "
         "sentences saying why it is worth the reader's time and what to check there \u2014 not a restatement of the "
         "code. Prefer ranges of a screen or less.\n"
         "\n"
         "Record the whole path with ONE call to `record_tour`; paths and lines are checked against your worktree, "
         "so fix and retry if it refuses one. Recording again replaces the Tour. It is shown as your reading, not the "
         "author's, so say what you actually read. Do not file findings for it. When it is recorded, tell the reader "
         "in a line or two where it starts and that they can step through it with `t` / `Shift+T`." +
         with_impact(impact);
}

std::string verify_probe_prompt(const ContextProbe& probe) {
  const auto places = probe.places.size();
  return "Verify the " + probe.name + " Probe.\n\n" + probe_in_words(probe) +
         "\nThe Probe is read from the code index and git, which can be wrong: a name-only match, a test the index "
         "did not see, a partner that moved with this code by chance. For each numbered place, read the code it "
         "points at (and the diff, `get_scope_diff`, where it changed), follow callers and tests as far as it takes "
         "(one `impact` call naming all the places in `symbols` or `files` covers them together, and `references` is "
         "for a single symbol you need more on), run a test where that settles it, and decide whether what the Probe "
         "says of it is true of these Changes: `holds` (it is \u2014 really untested, really should have changed, "
         "really not argued for in the Case, really a new dependency that matters), `does_not_hold` (it is not, or it "
         "does not matter here), or `could_not_check` (say what stopped you).\n"
         "\n"
         "Record ALL " +
         std::to_string(places) + " place" + (places == 1 ? "" : "s") + " with ONE call to `verify_probe` (`probe`: `" +
         probe.key +
         "`), each with one sentence of why that a reader can check, and a one-line `summary` that leads with how many "
         "hold (\"2 of 5 hold: \u2026\"). Do not file findings for it. Then tell the reader in a line or two what held "
         "and which place to read first.";
}

std::string explain_probe_prompt(const ContextProbe& probe) {
  return "Explain the " + probe.name + " Probe.\n\n" + probe_in_words(probe) +
         "\nSay in three or four sentences what this answer means for these Changes \u2014 what is real, what is the "
         "index's noise \u2014 and which one place to read first, by its number and `path:line`. Read the code before "
         "you say it. Record nothing and file nothing; if the answer is better shown than said, light the places with "
         "`draw_overlay` (`probe`: `" +
         probe.key + "`).";
}

std::string ask_probe_prompt(const ContextProbe& probe, const std::string& question) {
  return "About the " + probe.name + " Probe on the Code Map: " + trim(question) + "\n\n" + probe_in_words(probe) +
         "\nAnswer briefly, pointing at `path:line`. Where the answer is places on the map, draw them with "
         "`draw_overlay` (`probe`: `" +
         probe.key + "`) as well as saying it. Record and file nothing.";
}

std::string ask_map_prompt(const std::string& about, const std::string& context, const std::string& question,
                           const std::optional<std::string>& probe_key) {
  const auto ctx = trim(context);
  const std::string opening =
      !ctx.empty() ? "From the Code Map, about " + about + ": " + trim(question) + "\n\n" + ctx + "\n"
                   : "A follow-up from the Code Map, still about " + about + ": " + trim(question);
  const std::string overlay = probe_key ? "`draw_overlay` (`probe`: `" + *probe_key + "`)" : "`draw_overlay`";
  return opening +
         "\nIt is answered in a small popover where the reader is looking: at most three short sentences, pointing at "
         "`path:line`, no headings or lists. Read the code before you say it. Where the answer is places on the map, "
         "draw them with " +
         overlay + " as well as saying it. Record and file nothing.";
}

std::string full_review_prompt(const FullReview& options, const std::vector<std::string>& case_tasks, bool slices,
                               bool subagents, const std::string& impact) {
  std::vector<brief::Aspect> chosen;
  for (const auto& tag : options.aspects) {
    if (auto a = brief::parse_aspect(tag)) chosen.push_back(*a);
  }
  if (chosen.empty()) chosen.push_back(brief::Aspect::Correctness);
  const auto has = [&](brief::Aspect a) { return std::find(chosen.begin(), chosen.end(), a) != chosen.end(); };

  std::vector<std::string> asked_phrases;
  std::string aspect_lines;
  for (const auto a : chosen) {
    asked_phrases.push_back(phrase(a));
    if (!aspect_lines.empty()) aspect_lines += "\n";
    aspect_lines += "- **" + std::string(brief::title(a)) + "** (`aspect: \"" + std::string(brief::tag(a)) + "\"`). " +
                    brief::checklist(a, slices, false);
  }
  const bool quick = options.depth == "quick";
  const bool deep = options.depth == "deep";
  const bool subagent_mode = !quick && subagents;
  const int cap = quick ? 5 : deep ? 20 : 10;
  std::string nits_clause;
  if (options.nits) nits_clause = quick ? " (nits count against it)" : ", plus at most " + std::to_string(deep ? 10 : 5) + " nits";
  const std::string file_at_most = "File at most " + std::to_string(cap) + nits_clause + ".";

  std::string depth_paragraph;
  if (quick) {
    depth_paragraph =
        "**Quick.** One finder for everything above at once: read the Whole once, with every checklist in mind, and "
        "write the candidates down. Then check each one yourself (step 4). " +
        file_at_most;
  } else if (!deep && subagent_mode) {
    depth_paragraph =
        "**Standard.** One finder per aspect, each a subagent, all started in one turn so they run side by side; then "
        "checkers for their candidates (step 4). " +
        file_at_most;
  } else if (!deep) {
    depth_paragraph =
        "**Standard.** One finder per aspect, run by you one after another: read the Whole through that aspect's "
        "checklist alone and write its candidates down before you start the next \u2014 keeping the passes apart is "
        "what stops the first aspect you think of from crowding out the rest. Then check every candidate (step 4). " +
        file_at_most;
  } else {
    const std::string how = subagent_mode ? ", each a subagent, all started in one turn" : ", run by you one after another";
    const std::string callers =
        has(brief::Aspect::Correctness)
            ? "plus a second correctness finder that starts from the callers rather than the diff: one `impact` call "
              "with no arguments first \u2014 it lists the callers of every changed function in one reply \u2014 then "
              "the change read from the caller's side, the files in the reverse of the diff's order. A candidate both "
              "correctness finders reached is stronger; one only one of them reached still has to survive its check."
            : "and each finder reads the change from the callers' side as well as the diff's: one `impact` call with "
              "no arguments for the callers of every changed function, then the change as a caller meets it, through "
              "that finder's own checklist.";
    depth_paragraph = "**Deep.** One finder per aspect" + how + ", " + callers +
                      " Follow callers two levels out, and run the tests that cover the changed code (and the build, "
                      "if the tests need it) \u2014 say what happened. " +
                      file_at_most;
  }
  const std::string nits_sentence =
      options.nits ? "Nits are on: something right but worth a mention if someone is already in there is filed as "
                     "`nit`, within its cap, after everything rated higher."
                   : "Nits are off: do not file a `nit` at all. A candidate that is only a nit is dropped and counted "
                     "in the summary (\"3 nits not filed\").";
  const std::string instructions =
      options.instructions
          ? brief::instructions_block(*options.instructions,
                                      ", in every pass and every check \u2014 hand them to every subagent word for word")
          : "";
  const std::string brief_sentence =
      case_tasks.empty() ? "No task of these Changes filed a Case: read each task's brief with `get_slice` and measure "
                           "the code against that."
                         : "Read the brief, the Plan and the Case of " + joined(case_tasks, ", ") + " with `get_slice`.";
  std::string finder;
  if (subagent_mode) {
    finder =
        "Run each finder as a subagent with your Agent tool, all of them in one turn so they run in parallel. A "
        "subagent starts with none of what you know, so its prompt carries all of it: your worktree's path and the "
        "repos, that it reads the Whole with `get_scope_diff` (`scope: \"whole\"`) and the code around each change in "
        "the worktree, the briefs and Cases exactly as you read them in step 2 (pasted, not summarised), the reader's "
        "instructions word for word, its aspect's checklist from above, the exclusions and the evidence bar below, and "
        "the list from `get_findings`. Tell every subagent plainly that it must not call `add_review_comment`, "
        "`submit_verdict`, `check_evidence`, `add_evidence` or `record_tour`, must not edit, commit or push anything, "
        "and must return its candidates as a list in the shape below. You alone file.";
  } else if (quick) {
    finder = "Run the one finder yourself: a single read of the Whole with every checklist above in mind.";
  } else {
    finder = "Run the finders yourself, one aspect at a time, in the order listed.";
  }
  const std::string checker =
      subagent_mode
          ? "Hand the candidates to fresh subagents to refute \u2014 one per aspect's candidates, all in one turn \u2014 "
            "with exactly the context the finders had: the briefs and Cases, the reader's instructions, the aspect's "
            "checklist, the evidence bar and the list from `get_findings`. A checker that has not seen the brief "
            "throws out findings that only make sense against it. Ask each to try to show every candidate it is "
            "given is wrong, and to answer per candidate `confirmed` (with the lines that show it), `refuted` (with "
            "the lines that show it) or `unsure`. Read their answers against the code yourself before you file."
          : "Take each candidate again as its sceptic, with the same brief, Case, instructions and checklist in front "
            "of you, and try to show it is wrong.";
  const std::string initiative =
      slices ? "\n\nThese are an Initiative's Changes: name `slice_task_id` on every finding \u2014 the Slice whose work "
               "it is about \u2014 or the call is refused. Your verdict is kept with this session."
             : "";
  std::vector<std::string> not_asked;
  for (const auto a : brief::all_aspects()) {
    if (!has(a)) not_asked.push_back(phrase(a));
  }
  const std::string not_asked_sentence =
      not_asked.empty() ? ""
                        : " Name the aspects you were not asked to review \u2014 " + english_list(not_asked) +
                              " \u2014 as not reviewed.";

  const std::vector<std::string> paragraphs = {
      "Review the Changes.",
      "The reader asked for a full review of these Changes, for " + english_list(asked_phrases) +
          ". This request is what lets you file: what you file now is labelled as yours, and the reader resolves or "
          "dismisses each finding.",
      "What to look for:",
      aspect_lines,
      "How hard: " + depth_paragraph + " " + nits_sentence + instructions,
      "1. **What is already filed.** Call `get_review_context`, then `get_findings`. Never file again anything it "
      "lists. A dismissed finding is the reader telling you it is wrong or not worth it \u2014 do not file it again in "
      "other words. An addressed one was dealt with: file it again only if you can show at a line, at the tip, that "
      "it was not, and say so in its body. An open one is already in front of the reader; leave it.",
      "2. **What the code is for.** " + brief_sentence + " This is what every pass measures the code against.",
      "3. **Find.** " + finder +
          " A finder reads the Whole file by file, reads the code around each change in the worktree, and follows "
          "callers and callees as far as the question needs. One `impact` call with no arguments lists the callers and "
          "tests of every changed definition at once \u2014 start there, not with a `references` call per function; "
          "`references` is for one symbol whose callees, or callers the Impact cut off, a candidate turns on, and "
          "`find_symbol` for where a name is defined. It produces candidates, not findings. Each candidate has: the "
          "place (`file:line` as the line reads after the change, and any other places it is about); its aspect; the "
          "claim in one sentence; the concrete failure \u2014 the input or state, and the wrong output, crash, leak or "
          "broken contract it leads to; and the lines that show it. A claim about behaviour cites the line that does "
          "it, never a guess from a name. A candidate with no concrete failure is not a candidate.",
      "Not a finding, in any aspect: what a compiler, linter, formatter or type checker in this repo already enforces; "
      "style the repo does not ask for; generated, vendored and lock files; a problem in code these Changes neither "
      "touch nor make reachable (if they make an old problem reachable, it is a finding \u2014 say \"pre-existing\" in "
      "its body); a guess about what future code might do.",
      "4. **Check every candidate before you file it.** " + checker +
          " Read the code it cites and the code around it; follow the input it names to see whether it can arrive; "
          "look for the guard, the caller or the test that makes it impossible; run the test or a small command in "
          "your worktree where that settles it. Keep a candidate only if the check confirms it. Drop it if the check "
          "refutes it, and drop it too if the check cannot settle it \u2014 an unsettled candidate goes in "
          "`not_checked`, or is asked as a `question` only when an answer in words from the author would settle it. A "
          "check that did not run is not a pass: its candidate is dropped. Merge candidates that are the same problem "
          "into one finding, the other places in `ranges`, and drop any that `get_findings` already lists.",
      "5. **Rate and cap.** `blocker`: it will not work, loses or corrupts data, opens a hole, or misses what the task "
      "asked for \u2014 it must not merge as it stands. `should_fix`: wrong, but not a reason to stop \u2014 an edge "
      "case that fails, a missing test for new behaviour, a contract a caller will trip on. `nit`: right, and worth a "
      "mention only if someone is already in there. If more survive than the cap allows, file the most severe first "
      "and give the rest as a count in the summary.",
      "6. **File** each surviving finding by the protocol below, with `aspect` set to the aspect it was found under. "
      "Its body: the claim in one sentence, then the concrete failure, then what would fix it \u2014 two to four "
      "sentences in all. A claim of the Case that does not hold is filed on that claim with `evidence_index` (and "
      "`slice_task_id` for a Slice's Case)." +
          initiative,
      "7. **The verdict.** Call `submit_verdict` once: `fail` if you filed a blocker, or if an open blocker from "
      "`get_findings` still holds at the tip; otherwise `pass`. Start `summary` with the tally, in this shape: "
      "\"Reviewed for correctness and security (Standard): 1 blocker, 2 should-fix, no nits filed; 4 candidates "
      "dropped in checking; 1 already filed.\" Then say in a sentence or two where the reader should look first. In "
      "`not_checked`, one line each: the checks you could not run, and the candidates you could not settle." +
          not_asked_sentence + with_impact(impact),
      reporting_protocol(),
      "When you have submitted the verdict, tell the reader in a few lines what you filed and where to start.",
  };
  return joined(paragraphs, "\n\n");
}

}  // namespace calvorine_lib::review_session::prompts
