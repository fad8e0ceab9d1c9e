/*
 * Holds each shaping run's entry from its start to its end and turns what is known about an
 * initiative into the text the agent reads. A run goes through begin, then any number of submit
 * calls, then take, and the key made by subject ties the three together. Submit hands the agent's
 * JSON to shape_from with the parts and checks stored at begin, so a draft is judged by what that
 * run asked for. The prompt functions touch no shared state: they append sections to one string,
 * from background to the closing list of parts to draft.
 */
#include "initiative_shaping/pending.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "harness/harness.h"
#include "house_rules/rules.h"
#include "json/source.h"
#include "json/write.h"
#include "util/text.h"

namespace calvorine_lib::initiative_shaping {

namespace util = calvorine_core::util;
namespace harness = calvorine_machine::harness;
using calvorine_core::domain::SuccessCriterion;

namespace {

std::mutex pending_mutex;
// Allocated once and deliberately not destroyed, so a thread that still submits while the process
// exits does not meet a map whose static destructor has run. The function takes no lock itself;
// callers hold pending_mutex for as long as they use the reference or an iterator from it.
std::map<std::string, Pending>& pending() {  // guarded by pending_mutex
  static auto* table = new std::map<std::string, Pending>();
  return *table;
}

// The enum's value is the index into its table of JSON names, so the prompt shows a state under
// the same name as the JSON does. This needs the table and the enumerators to stay in the same
// order.
std::string state_name(calvorine_core::domain::TaskState s) {
  return std::string(json_names(s)[static_cast<std::size_t>(s)]);
}


// The separator goes in front of an item once something has been written, so there is none at
// either end and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view with) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : std::string(with)) + item;
  return out;
}

// Quotes the parts under the JSON keys the agent has to send, for the refusal text. The name is
// not among them, because a name alone does not make a draft acceptable.
std::string asked_parts(const ShapeParts& parts) {
  std::vector<std::string> items;
  if (parts.goal) items.emplace_back("\"goal\"");
  if (parts.criteria) items.emplace_back("\"criteria\"");
  if (parts.tasks) items.emplace_back("\"tasks\"");
  return joined(items, ", ");
}

// Command and Check are tried with get_if and whatever remains is read as Judged. A fourth kind of
// criterion would make that last std::get throw, so it needs its own branch here.
std::string criterion_line(const SuccessCriterion& c) {
  if (const auto* command = std::get_if<SuccessCriterion::Command>(&c.v)) return "- command: `" + command->command + "`\n";
  if (const auto* check = std::get_if<SuccessCriterion::Check>(&c.v)) return "- check: " + check->check + "\n";
  return "- judged: " + std::get<SuccessCriterion::Judged>(c.v).sentence + "\n";
}

std::string program_name(HarnessId id) { return std::string(json_names(id)[static_cast<std::size_t>(id)]); }

// Tells the agent where the earlier work can be read, since its own checkouts lack those changes.
// The file list is a map for get_diff, not the diff itself.
void write_source(std::string& out, const SourceTask& source) {
  out += "## The task it is turned from\n\n";
  out += source.reference + " \"" + util::trim(source.task.title) + "\" [" + state_name(source.task.state) + "]\n";
  if (const std::string d = util::trim(source.task.description); !d.empty()) out += house_rules::head_chars(d, 3000) + "\n";
  out += "\n";
  // Files are counted over all repositories before anything is listed. The total decides between
  // the two texts, so repositories with empty change lists count as no changes, and it later gives
  // the number left out.
  std::size_t files = 0;
  for (const auto& [repo, changed] : source.changes) files += changed.size();
  if (files == 0) {
    out += "It has no code changes yet, so the shaping starts from its description alone.\n\n";
    return;
  }
  out += std::string("It already has code changes") + (source.landed ? " that have already landed" : " on its branch") +
         ". A task like this has often done part of the work, or the research, before it. Read those changes before "
         "you draft, with the `get_diff` MCP tool and `task_id` \"" + source.reference +
         "\" (pass `file` for one file's diff in full): they are not in the checkouts you run in. Build on what is "
         "there — do not draft a task for work the changes already do — and carry what you find into the Goal, the "
         "criteria and the tasks.\n";
  // The limit of 40 is shared by all repositories, not given to each. With 30 files in the first
  // and 25 in the second, 30 and then 10 are listed and the last line says 15 more.
  std::size_t written = 0;
  for (const auto& [repo, changed] : source.changes) {
    if (changed.empty()) continue;
    out += "\n" + repo + ":\n";
    for (const ChangedFile& f : changed) {
      if (written >= 40) break;
      out += "- " + f.status + " " + f.path + "\n";
      ++written;
    }
  }
  if (written < files) out += "…and " + std::to_string(files - written) + " more.\n";
  out += "\n";
}

// Writes the person's wording first and then what can be chosen here, so the agent can turn a
// loose wish into ids that read_choice will keep. The models and efforts come from each harness's
// driver, which is also where the submitted effort is checked.
void write_agents(std::string& out, const Harnesses& agents) {
  out += "## What the work should run on\n\nThe person said:\n\n";
  std::string words = util::trim(agents.words);
  // Each line break in the words is followed by a new quote mark, so a text of several lines stays
  // one Markdown quote and cannot pass for a section of the prompt. "a\nb" becomes "> a\n> b".
  std::string quoted = "> ";
  for (char c : words) {
    quoted += c;
    if (c == '\n') quoted += "> ";
  }
  out += quoted + "\n\n";
  out += "Give every task you draft a \"model\", an \"effort\" and a one-sentence \"reason\" for the pair, and a "
         "\"harness\" where it is not the project's (" + program_name(agents.project) +
         "). Match each to the work: the most capable models at high effort for the subtle, risky or design-setting "
         "tasks, cheaper ones for the routine, unless the person said otherwise. A mix the person asked for (\"half "
         "on Codex\") is a share of the tasks, not of every task.\n\n";
  // Walks a fixed list instead of agents.here, so the order in the prompt does not depend on how
  // that list was filled. A new harness has to be added both here and in the loop for the missing
  // ones.
  for (HarnessId id : {HarnessId::Claude, HarnessId::Codex, HarnessId::Pi}) {
    if (std::ranges::find(agents.here, id) == agents.here.end()) continue;
    const harness::Harness& h = harness::driver(id);
    std::vector<std::string> models;
    for (const auto& alias : h.model_aliases()) models.push_back("`" + alias.id + "` (" + alias.description + ")");
    // A harness with no aliases still gets a usable instruction, to give a concrete id. Where
    // aliases exist, a full id is offered beside them, which fits read_choice: it does not demand
    // a listed alias.
    const std::string model = models.empty() ? std::string("a concrete model id") : joined(models, ", ") + ", or a full id";
    std::vector<std::string> efforts;
    for (const auto& level : h.effort_levels()) efforts.push_back("`" + level.id + "`");
    const std::string effort = efforts.empty() ? std::string("none — leave it out") : joined(efforts, ", ");
    out += "- `" + program_name(id) + "`" + (id == agents.project ? " (the project's)" : "") + ": model " + model +
           "; effort " + effort + "\n";
  }
  std::vector<std::string> missing;
  for (HarnessId id : {HarnessId::Claude, HarnessId::Codex, HarnessId::Pi}) {
    if (std::ranges::find(agents.here, id) == agents.here.end()) missing.push_back(program_name(id));
  }
  if (!missing.empty()) {
    // Chooses between singular and plural wording. The last name is joined with "and" and the ones
    // before it with commas, so two missing names read "A and B" and three read "A, B and C".
    const bool one = missing.size() == 1;
    std::string names = missing.back();
    if (!one) {
      std::vector<std::string> head(missing.begin(), missing.end() - 1);
      names = joined(head, ", ") + " and " + missing.back();
    }
    out += "\n" + names + (one ? " is" : " are") + " not set up on this machine, so no task can run on " +
           (one ? "it" : "them") + "; say so in \"notes\" if the person asked for " + (one ? "it" : "them") + ".\n";
  }
  out += "\n";
}

}  // namespace

// Checks the id before it becomes part of a key. The character ranges are spelled out so that the
// result does not depend on the locale, as isalnum would. An empty id or one of 65 characters is
// refused, and "a-1" gives "shape:a-1".
std::expected<std::string, std::string> subject(std::string_view run_id) {
  const bool ok = !run_id.empty() && run_id.size() <= 64 && std::ranges::all_of(run_id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!ok) return std::unexpected(std::string("a shaping run id is letters, digits, '-' and '_'"));
  return "shape:" + std::string(run_id);
}

// Assignment replaces the whole entry, so a draft already accepted under the same key is dropped
// with it and the new run starts from the slot it was given.
void begin(const std::string& key, Pending entry) {
  std::lock_guard lock(pending_mutex);
  pending()[key] = std::move(entry);
}

// Looks up, moves out and erases under one lock, so one caller gets the entry and a submit that
// comes later is told to stop. No value means there was no entry; an entry with an empty slot
// means the run was there but no draft was accepted.
std::optional<Pending> take(const std::string& key) {
  std::lock_guard lock(pending_mutex);
  auto it = pending().find(key);
  if (it == pending().end()) return std::nullopt;
  Pending out = std::move(it->second);
  pending().erase(it);
  return out;
}

// The lock is held while the draft is read, because entry refers into the map and a concurrent
// take would erase it. Accepting does not end the run: the agent may submit again and the later
// draft wins, while a refused call leaves an earlier accepted one in the slot.
std::expected<std::string, std::string> submit(const std::string& key, const json::Value& arguments) {
  std::lock_guard lock(pending_mutex);
  auto it = pending().find(key);
  if (it == pending().end()) {
    return std::unexpected(
        std::string("nobody is waiting for this draft any more — the person stopped it or it finished. Stop now."));
  }
  Pending& entry = it->second;
  auto draft = shape_from(arguments, entry.parts, entry.checks, entry.wants_name, entry.harnesses);
  if (!draft) {
    return std::unexpected("Refused: the draft had nothing usable in it. You were asked for " + asked_parts(entry.parts) +
                           "; send at least one of them, non-empty. A \"check\" criterion has to name one of the "
                           "project's declared Checks verbatim.");
  }
  // Sums up what survived the reading, not what was sent, so the agent can notice dropped items:
  // seven tasks of which two had no title are answered with "5 tasks". The list cannot be empty
  // here, because shape_from refuses a draft without goal, criteria and tasks.
  std::vector<std::string> got;
  if (draft->name) got.emplace_back("a name");
  if (draft->goal) got.emplace_back("the Goal");
  if (!draft->criteria.empty()) got.push_back(std::to_string(draft->criteria.size()) + " criteria");
  if (!draft->tasks.empty()) got.push_back(std::to_string(draft->tasks.size()) + " tasks");
  // Comes after the summary is built, since the move leaves nothing in draft to count.
  entry.slot = std::move(draft);
  return "Accepted: " + joined(got, ", ") + ". The person sees it as soon as you finish. You are done — end your turn now.";
}

// The description's line breaks are collapsed before the limit of 400 applies, so it stays on one
// indented line under its task and Markdown in it cannot open a heading or list of its own. A
// blank description adds no line.
std::string task_line(const Task& task, bool with_description) {
  std::string out = "- #" + std::to_string(task.number) + " [" + state_name(task.state) + "] " + util::trim(task.title) + "\n";
  if (!with_description) return out;
  const std::string d = util::trim(task.description);
  if (!d.empty()) out += "  " + house_rules::head_chars(collapse_spaces(d), 400) + "\n";
  return out;
}

// The three kinds named here are the ones read_criteria tells apart by "kind", so a change to
// either belongs in both.
std::string shaping_introduction() {
  return "You help a software team shape an Initiative in Calvorine, their task tracker for work done by coding "
         "agents.\n\n"
         "An Initiative is a goal within a project. It has a Goal: a few sentences of prose that name the outcome, "
         "not the activity, and say what is out of scope where that is the likely confusion. It has Success "
         "Criteria, of three kinds:\n"
         "- \"command\": a shell command run at the repository root that exits 0 exactly when the criterion holds; "
         "only when the command exists, or a proposed task creates it.\n"
         "- \"check\": the name of one of the project's declared Checks, verbatim. Never invent a Check name.\n"
         "- \"judged\": one sentence an agent can answer yes or no to against the finished work; not a restatement "
         "of the Goal.\n"
         "Two to five criteria are best. And it has member Tasks: each is done by one coding agent in one session "
         "on its own branch, with a short imperative title and a description of what to change, where, and how the "
         "agent knows it is done. Give a task dependencies only where it genuinely has to land after another. Cut "
         "the work along the code's seams, so that tasks running side by side do not touch the same code, and make "
         "one depend on the other where they must.\n\n"
         "Ground everything in what you are told. Do not duplicate an existing task, inside the Initiative or "
         "outside it. When the request is too vague, shape the most reasonable reading and say what you assumed in "
         "\"notes\".";
}

// The rule that dependencies are zero-based and point to earlier tasks is the one read_tasks
// applies; entries that break it are dropped there without a refusal, so this text is where the
// agent learns it.
std::string shaping_how_you_work() {
  return "## How you work\n\n"
         "You run in the project's own checkouts: read the code where it grounds the draft. You may read tasks with "
         "`get_task` and `search_tasks`, and a task's branch changes with `get_diff`. Do not change any file, commit "
         "anything or file any task: this session only drafts, and the person decides what is kept. A person is "
         "watching and waiting, so a few minutes of reading is plenty; say in a sentence what you are looking at as "
         "you go.\n\n"
         "When the draft is ready, call the `submit_shape` MCP tool with it, then end your turn. Leave out any part "
         "you were not asked for. \"dependsOn\" lists the zero-based indices of earlier tasks in your own list. Task "
         "descriptions may use Markdown; nothing else may. If the call is refused it says why: fix that and call it "
         "again.";
}

// Builds the body top down: project, initiative, source task, checks, other tasks, the person's
// wish, agents, previous draft, and last what to draft. Absent material is mostly stated in words,
// such as "none yet", so the agent does not take silence for an oversight.
std::string build_shaping_prompt(const PromptInput& in) {
  std::string out;
  if (!in.readmes.empty()) {
    out += "## The project\n\n";
    for (const auto& [repo, text] : in.readmes) {
      out += "### " + repo + " (README, first part)\n\n" + house_rules::head_chars(util::trim(text), 3000) + "\n\n";
    }
  }
  const Initiative& initiative = in.initiative;
  out += "## The Initiative\n\n";
  if (in.creating) {
    out += "It is not created yet: the person is writing it now, in the New Initiative wizard, and nothing about it "
           "is saved.\n";
  }
  const std::string name = util::trim(initiative.name);
  out += name.empty() ? std::string("Name: not chosen yet\n") : "Name: " + name + "\n";
  if (!in.creating) {
    out += "State: " + std::string(json_names(initiative.state)[static_cast<std::size_t>(initiative.state)]) + "\n";
  }
  const std::string goal = initiative.goal ? util::trim(*initiative.goal) : std::string();
  out += goal.empty() ? std::string("Current Goal: none written yet\n") : "Current Goal:\n" + goal + "\n";
  if (initiative.success_criteria.empty()) {
    out += "Current Success Criteria: none yet\n";
  } else {
    out += "Current Success Criteria:\n";
    for (const auto& c : initiative.success_criteria) out += criterion_line(c);
  }
  out += "\n";
  if (in.members.empty()) {
    out += "It has no member tasks yet.\n\n";
  } else {
    out += "### Its member tasks\n\n";
    for (const Task& t : in.members) out += task_line(t, true);
    out += "\n";
  }
  if (in.source) write_source(out, *in.source);
  out += "## The project's declared Checks\n\n";
  if (in.checks.empty()) {
    out += "None — do not propose any \"check\" criteria.\n\n";
  } else {
    for (const auto& c : in.checks) out += "- `" + c.name + "` in " + c.repo + ": runs `" + c.command + "`\n";
    out += "\n";
  }
  // These lines exist to prevent duplicates, so they carry titles without descriptions. At most 60
  // are shown: of 75 tasks the first 60 appear, followed by "…and 15 more."
  if (!in.others.empty()) {
    out += "## Other open tasks in the project (not in this Initiative)\n\n";
    const std::size_t shown = std::min<std::size_t>(in.others.size(), 60);
    for (std::size_t i = 0; i < shown; ++i) out += task_line(in.others[i], false);
    if (in.others.size() > shown) out += "…and " + std::to_string(in.others.size() - shown) + " more.\n";
    out += "\n";
  }
  out += "## What the person is after\n\n";
  const std::string intent = in.intent ? util::trim(*in.intent) : std::string();
  out += intent.empty() ? std::string("They did not say beyond the Initiative itself. Work from its name, its Goal and "
                                      "its tasks.\n\n")
                        : intent + "\n\n";
  // Models and efforts belong to tasks, so this section is left out when no tasks are asked for,
  // even if the person said something about agents.
  if (in.agents && in.parts.tasks) write_agents(out, *in.agents);
  if (in.previous) {
    out += "## Your previous draft\n\n";
    // Pretty-printed in the draft's own field order, which the sorted in-memory form would lose.
    if (auto held = calvorine_core::json::parse_held(calvorine_core::json::to_text(*in.previous))) {
      out += calvorine_core::json::to_string_pretty(*held) + "\n\n";
    }
    // A repeated pass without feedback still needs an instruction, or the agent could send the
    // same draft again; blank feedback counts as none.
    const std::string feedback = in.feedback ? util::trim(*in.feedback) : std::string();
    out += feedback.empty() ? std::string("They asked for a different take on it.\n\n")
                            : "What they said about it:\n" + feedback + "\n\n";
  }
  // The closing list adapts to what exists already. For a new, unnamed initiative with tasks as
  // the one part, it asks for "name" and "tasks" and adds that the Goal stays as written. Existing
  // criteria or member tasks turn the request into one for additions, while an existing goal is to
  // be rewritten.
  std::vector<std::string> items;
  if (in.creating && name.empty()) {
    items.emplace_back("\"name\" (a short name for it, two to five words, naming the outcome; its tasks carry the name)");
  }
  if (in.parts.goal) items.emplace_back(goal.empty() ? "\"goal\"" : "\"goal\" (a sharper rewrite of the current Goal)");
  if (in.parts.criteria) {
    items.emplace_back(initiative.success_criteria.empty()
                           ? "\"criteria\""
                           : "\"criteria\" (only ones that add to the current criteria; never repeat one)");
  }
  if (in.parts.tasks) {
    items.emplace_back(in.members.empty() ? "\"tasks\"" : "\"tasks\" (only work its current member tasks do not already cover)");
  }
  out += "Draft: " + joined(items, ", ") + ".";
  if (!in.parts.goal) out += " Work toward the Goal as written; do not rewrite it.";
  return out;
}

}  // namespace calvorine_lib::initiative_shaping
