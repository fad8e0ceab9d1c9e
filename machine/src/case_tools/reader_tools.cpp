/*
 * Answers what a Review session asks to read: what it is bound to, the diff of a Scope, and a task
 * with its plan and Case. It also holds the lookups the recording tools share. Calls about a task
 * go through `case_task`, which refuses an id outside the binding before handing the task back,
 * and `revision` then picks the Case revision. `get_review_context` reads its tasks from the
 * ledger first and waits for the impact last. `get_scope_diff` uses no ledger: it fills gaps in
 * the arguments from what the reader is looking at, then runs git in each chosen worktree.
 */
#include "case_tools/reader_tools.h"

#include <algorithm>

#include "case_tools/impact_section.h"
#include "case_tools/tool_texts.h"
#include "git/runner.h"
#include "json/codec.h"
#include "json/write.h"
#include "mcp/tool_host.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "task_tools/targets.h"
#include "task_values/workflow.h"
#include "util/text.h"

namespace calvorine_machine::mcp::review {

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
using calvorine_core::domain::CaseRevision;
using calvorine_core::domain::ChangesSubject;
using calvorine_core::domain::EvidenceOrigin;
using calvorine_core::domain::Task;

namespace {

std::string trimmed(std::string_view text) { return calvorine_core::util::trim(text); }

// The text of a string argument that is not blank, trimmed; none for anything else.
std::optional<std::string> text_of(const json::Value& arguments, std::string_view key) {
  return case_::text_arg(arguments.is_object() ? arguments.find(key) : nullptr);
}

// A context field that holds a value.
std::optional<std::string> held(const std::optional<std::string>& v) {
  // An empty string counts as not chosen, so callers go on to their next default.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Null when the subject is not a task, which callers take to mean an Initiative. The pointer
// reaches into `binding` and is valid only as long as that is.
const std::string* subject_task(const ReviewBinding& binding) {
  const auto* t = std::get_if<ChangesSubject::Task>(&binding.subject.v);
  return t != nullptr ? &t->id : nullptr;
}

// True for the subject's own task and for the task of any Slice in any bound repo. `case_task`
// uses it as the gate for every id.
bool part_of_changes(const ReviewBinding& binding, const std::string& id) {
  if (const std::string* own = subject_task(binding); own != nullptr && *own == id) return true;
  for (const auto& repo : binding.repos) {
    for (const auto& slice : repo.slices) {
      if (slice.task_id == id) return true;
    }
  }
  return false;
}

// The largest prefix of at most `max` bytes that ends on a character boundary.
std::size_t boundary_at_or_below(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  // UTF-8 continuation bytes have the form 10xxxxxx, so the loop steps back while the first byte
  // to be dropped is one. With four letters followed by a three-byte character and a `max` of 5,
  // byte 5 is a continuation and byte 4 is not, so the prefix is 4 bytes.
  std::size_t at = max;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Forty characters is a full SHA-1 hash, shown as its first 10. Text of any other length, such as
// a short hash or one ending in `^`, is shown whole.
std::string shown_end(const std::string& end) { return end.size() == 40 ? end.substr(0, 10) : end; }

json::Value task_object(calvorine_core::store::sqlite::Connection& conn, const std::string& id) {
  auto task = events::get_task(conn, id);
  // A task that cannot be read still yields an object with its id, so one such task does not fail
  // the whole context.
  if (!task) return json::Value::object({{"taskId", json::Value(id)}});
  return json::Value::object({{"hasCase", json::Value(task->has_case)},
                              {"number", json::Value(task->number)},
                              {"taskId", json::Value(task->id)},
                              {"title", json::Value(task->title)}});
}

}  // namespace

std::vector<case_::WorkspaceRepo> workspace_repos(const ReviewBinding& binding) {
  std::vector<case_::WorkspaceRepo> out;
  for (const auto& repo : binding.repos) {
    // An empty tip is passed on as none, so the Evidence checks see a missing tip and not an empty
    // revision name.
    out.push_back(case_::WorkspaceRepo{repo.repo, repo.worktree,
                                       repo.tip.empty() ? std::nullopt : std::optional<std::string>(repo.tip)});
  }
  return out;
}

// Settles on one id first, from `task_id` or the subject, then tests it against the binding and
// only then loads the task. An id from either source passes the same gate.
Refusable<Task> case_task(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                          const json::Value& arguments) {
  std::string id;
  // `given` tells whether the agent named a task at all; `referenced_task` reads the arguments
  // again itself to resolve the name.
  if (auto given = text_of(arguments, "task_id")) {
    auto named = CV_TRY(tools::referenced_task(host, scope, arguments));
    if (const auto* local = std::get_if<std::string>(&named)) {
      id = *local;
    } else if (const auto* other = std::get_if<calvorine_core::domain::ProjectTaskRef>(&named)) {
      return std::unexpected(refuse(other->project_key + "-" + std::to_string(other->number) +
                                    " is in another project; a Review Session reads only the Changes it is bound to"));
    } else {
      // Neither a local task nor one of another project: the text is kept as the id, and the
      // membership test below decides whether it names anything here.
      id = *given;
    }
  } else if (const std::string* own = subject_task(binding); own != nullptr) {
    id = *own;
  } else {
    return std::unexpected(refuse("these Changes are an Initiative's, which has no Case of its own \u2014 pass "
                                  "`task_id`, one of the Slices' tasks `get_review_context` lists"));
  }
  // Must stay ahead of the read below. A task that exists in the project but is not part of these
  // Changes is refused here, without its contents being returned.
  if (!part_of_changes(binding, id)) {
    return std::unexpected(refuse("task " + id + " is not part of the Changes this session reviews \u2014 "
                                  "`get_review_context` lists its own task and its Slices"));
  }
  auto conn = CV_TRY(host.open_ledger(scope.project_id));
  auto task = events::get_task(conn, id);
  if (!task) return std::unexpected(refuse("there is no task " + id + " in this project"));
  return std::move(*task);
}

// Returns a copy, so the result can be kept without the task. A `case_revision` that does not
// match is refused and does not fall back to the current one, because a verdict would then land on
// rows the agent did not mean.
Refusable<CaseRevision> revision(const Task& task, const json::Value& arguments) {
  if (auto wanted = text_of(arguments, "case_revision")) {
    for (const auto& r : task.case_revisions) {
      if (r.id == *wanted) return r;
    }
    return std::unexpected(
        refuse(task_label(task) + " has no Case revision " + *wanted + " \u2014 `get_slice` names its current one"));
  }
  // Null for a task without a Case. This is refused here, so `check_evidence` and `add_evidence`
  // always have a revision to work on.
  const CaseRevision* current = task.current_case();
  if (current == nullptr) {
    return std::unexpected(refuse(task_label(task) +
                                  " has no Case: its coding agent never argued for its changes, so there is nothing to "
                                  "check or add Evidence to. Say so to the reader instead."));
  }
  return *current;
}

// Writes a revision as Markdown. The id in the heading is what `case_revision` accepts.
std::string render_case(const CaseRevision& r) {
  std::string out = "\n## Case (revision " + std::to_string(r.number) + ", id `" + r.id + "`)\n\n**Need.** " +
                    trimmed(r.need) + "\n\n**Approach.** " + trimmed(r.approach) + "\n";
  for (const auto& alt : r.rejected) out += "\n- Rejected: " + trimmed(alt.alternative) + " \u2014 " + trimmed(alt.why);
  out += "\n\n**Implications.** " + trimmed(r.implications) + "\n\n**Evidence.**\n";
  if (r.evidence.empty()) out += "\nNone offered.\n";
  for (std::size_t i = 0; i < r.evidence.size(); ++i) {
    const auto& row = r.evidence[i];
    // The printed number is the row's index from 0, the same number `check_evidence` takes as
    // `evidence_index`; counting from 1 here would put verdicts on the wrong row.
    out += "\n" + std::to_string(i) + ". " + trimmed(row.claim) + " \u2014 " + case_::pointer_words(row.pointer);
    if (row.origin == EvidenceOrigin::Found) out += " [found by a Review Session]";
    // Checks are looked up by the row's index within this revision; null means the row has none.
    if (const auto* check = r.check_of(static_cast<std::uint32_t>(i))) {
      out += " \u2014 last checked: " + std::string(to_string(check->verdict));
      if (!check->note.empty()) out += " \u2014 " + check->note;
    } else {
      out += " \u2014 not checked";
    }
  }
  out += "\n";
  if (!r.screenshots.empty()) {
    out += "\n**Screenshots** (attachments on the task):\n";
    for (const auto& s : r.screenshots) {
      // A caption of blanks is treated as absent, which avoids an empty pair of brackets.
      out += "\n- " + s.filename + (trimmed(s.caption).empty() ? "" : " (" + trimmed(s.caption) + ")") + " (attachment `" +
             s.attachment_id + "`)";
    }
    out += "\n";
  }
  return out;
}

// Gathers the binding, the reader's current view and the impact into one JSON text. Everything
// that needs the ledger is done before the wait for the impact.
Refusable<std::string> get_review_context(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                          const ReviewContext& context, std::chrono::milliseconds wait) {
  auto conn = CV_TRY(host.open_ledger(scope.project_id));
  json::Value reviewing;
  if (const std::string* own = subject_task(binding); own != nullptr) {
    reviewing = json::Value::object({{"kind", json::Value("task")}, {"task", task_object(conn, *own)}});
  } else {
    // `subject_task` returned null, so the subject is read as an Initiative; it is titled from the
    // binding, not from a ledger read.
    const auto& initiative = std::get<ChangesSubject::Initiative>(binding.subject.v);
    reviewing = json::Value::object({{"id", json::Value(initiative.id)},
                                     {"kind", json::Value("initiative")},
                                     {"name", json::Value(binding.title)}});
  }
  json::Array repos;
  for (const auto& repo : binding.repos) {
    json::Array slices;
    for (const auto& slice : repo.slices) {
      // The task's fields and the Slice's merge share one object, so the agent can match a task id
      // to the merge that brought it in.
      json::Value s = task_object(conn, slice.task_id);
      s.set("merge", json::Value(slice.merge));
      slices.push_back(std::move(s));
    }
    repos.push_back(json::Value::object({{"base", json::Value(repo.base)},
                                         {"branch", json::Value(repo.branch)},
                                         {"leftBase", json::Value(repo.left_base)},
                                         {"repo", json::Value(repo.repo)},
                                         {"slices", json::Value(std::move(slices))},
                                         {"tip", json::Value(repo.tip)},
                                         {"worktree", json::Value(repo.worktree)}}));
  }
  // Captures `conn` by reference, so it may be called only while this function's connection is
  // alive. A task that cannot be read is shown by its bare id.
  const TaskLabeller label = [&conn](const std::string& id) {
    auto task = events::get_task(conn, id);
    if (!task) return id;
    return "#" + std::to_string(task->number) + " \"" + task->title + "\"";
  };
  const std::string filing =
      subject_task(binding) != nullptr
          ? "Findings and the verdict are filed on the Changes' own task; name `slice_task_id` on a finding about one "
            "Slice, and it is filed on that Slice's task when it is about its Case."
          : "These are an Initiative's Changes: every finding names `slice_task_id` and is filed on that Slice's task. "
            "The verdict is kept with this session and shown to the reader.";
  // Uses the labeller, and through it the ledger, so it has to be finished before the wait below.
  const std::string words = looking_at(context, label);
  // Every task is read before the wait, so the ledger is not held waiting on a read.
  const auto section = binding.impact ? impact_section(binding.impact->wait(wait)) : std::nullopt;
  // `impact` is present in every answer and is null when no impact was started or when there is
  // nothing to show.
  json::Value answer = json::Value::object({{"filing", json::Value(filing)},
                                            {"impact", section ? json::Value(*section) : json::Value()},
                                            {"lookingAt", to_value(context)},
                                            {"lookingAtInWords", json::Value(words)},
                                            {"repos", json::Value(std::move(repos))},
                                            {"reviewing", std::move(reviewing)},
                                            {"title", json::Value(binding.title)}});
  return json::to_string_pretty(answer);
}

std::string cap_diff(std::string answer) {
  // Text of exactly the cap is returned unchanged. The notice below is added after the cut, so a
  // cut answer can run a little past the cap.
  if (answer.size() <= kDiffCap) return answer;
  answer.resize(boundary_at_or_below(answer, kDiffCap));
  answer += "\n\u2026 cut here: the diff is longer. Read it a file at a time with `path` (the --stat summary at the top "
            "lists the files).";
  return answer;
}

// Each choice is taken from the arguments first and from the reader's view second. The diffs of
// the chosen repos are joined into one text, each under its own header line.
Refusable<std::string> get_scope_diff(const ReviewBinding& binding, const ReviewContext& context,
                                      const json::Value& arguments) {
  // Without a scope in either place the whole range is read. `task` and `commit` are the two words
  // that select something narrower below.
  const std::string scope = text_of(arguments, "scope").value_or(held(context.scope).value_or("whole"));
  const auto path = text_of(arguments, "path");
  auto repo_name = text_of(arguments, "repo");
  // The reader's open repo narrows the read too, so all repos are read only when neither the
  // arguments nor the view name one.
  if (!repo_name) repo_name = held(context.repo);
  std::vector<const BoundRepo*> read;
  if (repo_name) {
    for (const auto& r : binding.repos) {
      if (r.repo == *repo_name) {
        read.push_back(&r);
        break;
      }
    }
    if (read.empty()) {
      std::string names;
      for (const auto& r : binding.repos) names += (names.empty() ? "" : ", ") + r.repo;
      return std::unexpected(refuse("these Changes have no repo `" + *repo_name + "` (they have: " + names + ")"));
    }
  } else {
    // Answered as a normal result and not a refusal: the session may well be bound to Changes that
    // have no branch here.
    if (binding.repos.empty()) {
      return std::string("These Changes have no branch in any repo on this machine, so there is no diff to read.");
    }
    for (const auto& r : binding.repos) read.push_back(&r);
  }
  std::optional<std::string> slice_task, commit;
  if (scope == "task") {
    slice_task = text_of(arguments, "slice_task_id");
    if (!slice_task) slice_task = held(context.slice_task_id);
    if (!slice_task) return std::unexpected(refuse("the Task Scope reads one Slice \u2014 pass `slice_task_id`"));
  } else if (scope == "commit") {
    commit = text_of(arguments, "commit");
    if (!commit) commit = held(context.commit);
    if (!commit) return std::unexpected(refuse("the Commit Scope reads one commit \u2014 pass `commit`"));
  }
  std::string answer;
  for (const BoundRepo* r : read) {
    std::string start, end, label;
    if (slice_task) {
      const auto slice = std::find_if(r->slices.begin(), r->slices.end(),
                                      [&](const BoundSlice& s) { return s.task_id == *slice_task; });
      // The Slice may be in some of the repos only; a repo without it is passed over and adds no
      // header.
      if (slice == r->slices.end()) continue;
      // From the merge's first parent to the merge itself, which is what the merge brought into
      // the branch.
      start = slice->first_parent;
      end = slice->merge;
      label = "Slice of task " + *slice_task;
    } else if (commit) {
      // A commit that could read as an option never reaches git: it names nothing here.
      if (calvorine_machine::git::option_like(*commit)) continue;
      // `cat-file -e` fails when the object is absent and `^{commit}` when it is not a commit.
      // Each repo is asked in turn, so a commit found in one of three repos yields one section.
      if (!calvorine_machine::git::git_indexed(r->worktree, {"cat-file", "-e", *commit + "^{commit}"})) continue;
      // `^` names the commit's first parent, so a merge commit is compared with its first parent
      // only.
      start = *commit + "^";
      end = *commit;
      label = "commit " + *commit;
    } else {
      start = r->left_base;
      end = r->tip;
      label = "Whole";
    }
    // The worktree is the session's: no diff program or text conversion its configuration names.
    std::vector<std::string> args{"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--stat", "--patch", start, end};
    if (path) {
      // After `--` git reads what follows as a path, even when it starts with a dash or is also
      // the name of a branch.
      args.push_back("--");
      args.push_back(*path);
    }
    // A git failure in one repo ends the call with that error, and the sections gathered so far
    // are dropped.
    auto out = CV_TRY(calvorine_machine::git::git_indexed(r->worktree, args));
    answer += "=== " + r->repo + " \u00b7 " + label + " \u00b7 " + shown_end(start) + ".." + shown_end(end) + " ===\n";
    const std::string body = trimmed(out);
    // A repo that was read but has no changes still gets its header and this remark, which sets it
    // apart from a repo that was passed over.
    answer += (body.empty() ? std::string("(no changes)") : body) + "\n";
  }
  // Each repo that was read adds a header, so an empty answer means that every one was passed
  // over.
  if (answer.empty()) return "Nothing in the " + scope + " Scope matches that in any repo of these Changes.";
  // The cap applies to the joined text: with several repos, a long first diff can push the later
  // ones out.
  return cap_diff(std::move(answer));
}

// Without a `task_id` this reads the subject's own task; for an Initiative `case_task` refuses and
// asks for one.
Refusable<std::string> get_slice(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                 const json::Value& arguments) {
  const Task task = CV_TRY(case_task(host, scope, binding, arguments));
  std::string out = "# Task #" + std::to_string(task.number) + " \u2014 " + task.title + "\n\nState: " +
                    std::string(calvorine_core::domain::display_name(task.state)) + "\n\n## Brief\n\n" +
                    trimmed(task.description) + "\n";
  // A missing plan or Case is stated in words under its heading, so the agent can tell that none
  // exists from a section left out.
  if (const auto* plan = task.current_plan()) {
    out += "\n## Plan (revision " + std::to_string(plan->number) + ")\n\n" + trimmed(plan->text) + "\n";
  } else {
    out += "\n## Plan\n\nNone was written.\n";
  }
  if (const auto* c = task.current_case()) out += render_case(*c);
  else out += "\n## Case\n\nNone: its coding agent never argued for its changes.\n";
  return out;
}

}  // namespace calvorine_machine::mcp::review
