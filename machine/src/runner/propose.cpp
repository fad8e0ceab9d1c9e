// The propose_tasks step's framing, submit tool and end, and the file_proposal step.
#include "runner/propose.h"

#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "util/text.h"

namespace calvorine_machine::circuit::propose {

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Task;
using calvorine_core::proposal::Proposal;
using calvorine_core::util::trim;

// Carries a proposal from the agent's instructions to filed tasks. already_filed turns the tasks
// that bear the label into text, which framing can place in the prompt so the agent doesn't repeat
// them. submit parses what the agent sends and keeps it in the step's Pending, and finish turns
// that into the step's end and output. file comes later: it reads a proposal back from a named
// step's output and creates the tasks in one ledger call. Until then the proposal lives only in
// the pending data and in step output.
Result<std::string> already_filed(Replica& replica, const std::string& project_id, const std::string& label) {
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto tasks = ledger<std::vector<Task>>(replica, project_id,
                                         [&](Connection& c) { return calvorine_core::proposal::labelled(c, label); });
  if (!tasks) return std::unexpected(std::move(tasks).error());
  return calvorine_core::proposal::already_filed_section(*tasks, label, project->key);
}

// Joins fixed instructions with the step's own text. The web sentence and the list of earlier work
// appear only when they apply, so the agent isn't told of a permission or a list it doesn't have.
std::string framing(const std::string& prompt, const std::string& label, const std::string& already, bool web,
                    const std::string& task_label) {
  std::string out = "A circuit working task " + task_label +
                    " asks you to propose work. You propose it; you do not file it, and you change nothing — no code, "
                    "no files, no tasks. A person reviews what you propose item by item, and only what they keep is "
                    "filed. Read " +
                    task_label + " with `get_task` if you need its context.";
  if (web) out += " You may search and read the web.";
  out += "\n\nWhat to propose work for:\n" + trim(prompt) + "\n\n";
  // Blank text counts as no earlier work and drops the whole section, heading included. The test
  // trims, but the text itself goes in as it was given.
  if (!trim(already).empty()) {
    out += "Already filed by earlier proposals and still open (they carry the `" + trim(label) +
           "` label). Do not propose any of these again, nor anything they already cover — propose only what is "
           "new:\n" +
           already + "\n";
  }
  // The limit in this text comes from kMaxSubtasks, so changing the constant changes what the
  // agent is told. The closing lines match finish, which fails the step when no proposal was
  // accepted.
  out +=
      "Propose with `submit_proposal`:\n- `summary`: two or three sentences a person reads first — why these.\n- "
      "`parent`: the one task the work goes under, as { title, description }.\n- `subtasks`: one per piece of work "
      "worth doing, each { title, description, labels, dependsOn }. A description says what to do, why, and what done "
      "looks like. `dependsOn` lists the sub-tasks (by number, from 1, or exact title) that must land first — only "
      "where that is really so.\nAt most " +
      std::to_string(calvorine_core::proposal::kMaxSubtasks) +
      " sub-tasks; fewer, better ones beat many.\n\nYour accepted `submit_proposal` is what finishes this step: if you "
      "exit without one, the step fails. If it is refused it says why — fix that and call it again.";
  return out;
}

// The work happens inside the callback, which has the pending request at hand, and its result
// comes out through refused and reply. Nothing is filed here. A second accepted call replaces the
// first proposal, while a refused one leaves the earlier proposal in place.
Result<std::string> submit(Replica& replica, const calvorine_machine::mcp::TaskScope& scope, const json::Value& args) {
  if (!scope.step) return std::unexpected(refusal("this session is not proposing tasks for a circuit step"));
  std::optional<std::string> refused;
  std::string reply;
  const bool waiting =
      replica.runner().with_pending(runner::PendingKind::Propose, *scope.step, [&](runner::PendingRequest& r) {
        // The request's data is held through a base type, so the cast confirms that it belongs to
        // a propose step before label and proposal are used.
        auto* pending = dynamic_cast<Pending*>(r.data.get());
        if (pending == nullptr) {
          refused = "this session is not proposing tasks for a circuit step";
          return;
        }
        // The label comes from the pending step and not from the agent's arguments, so the agent
        // has no say in which label is applied through this parameter.
        auto proposal = Proposal::from_submission(args, pending->label);
        if (!proposal) {
          refused = "Not accepted: " + proposal.error() + ". Call submit_proposal again.";
          return;
        }
        // The count and the reply are taken before the proposal is moved into pending below;
        // afterwards its title and sub-tasks could no longer be relied on. One sub-task reads
        // "with 1 sub-task." and three read "with 3 sub-tasks."
        const auto n = proposal->subtasks.size();
        reply = "Accepted: \"" + proposal->parent.title + "\" with " + std::to_string(n) + " sub-task" +
                (n == 1 ? "" : "s") + ". A person reviews it before anything is filed. You are done — end your turn now.";
        pending->proposal = std::move(*proposal);
      });
  // Checked before refused, because without a waiting step both refused and reply are empty, and
  // the agent would get an empty text as if it had succeeded.
  if (!waiting) {
    return std::unexpected(refusal(
        "the step that asked for a proposal is no longer waiting for one — it finished or was stopped. Stop now."));
  }
  if (refused) return std::unexpected(refusal(*refused));
  return reply;
}

// Here subtasks is only the number of sub-tasks; the sub-tasks themselves are inside proposal. The
// short fields let later steps use them without unpacking it.
json::Value output(const Proposal& proposal) {
  json::Object o;
  o.emplace_back("proposal", calvorine_core::proposal::to_value(proposal));
  o.emplace_back("title", json::Value(proposal.parent.title));
  o.emplace_back("subtasks", json::Value(static_cast<std::uint64_t>(proposal.subtasks.size())));
  o.emplace_back("summary", json::Value(proposal.summary));
  return json::Value::object(std::move(o));
}

// Judges by the stored proposal alone, not by how the agent ended. An agent that had one accepted
// and then stopped still ends the step as "proposed".
steps::Finish finish(const Pending& pending) {
  if (!pending.proposal) {
    json::Object o;
    o.emplace_back("error", json::Value("the agent ended without proposing anything (it never called submit_proposal)"));
    return steps::Finish{"failed", json::Value::object(std::move(o))};
  }
  return steps::Finish{"proposed", output(*pending.proposal)};
}

// Creates the tasks a person kept and ends as "filed". With subtask set, the running task's id is
// handed on for the new tasks to go under; otherwise none is given.
Result<steps::Finish> file(Replica& replica, const std::string& project_id, const std::string& task_id,
                           const std::string& step_name, const std::string& from, bool subtask) {
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto running = read_task(replica, project_id, task_id);
  if (!running) return std::unexpected(std::move(running).error());
  // Stays a default value when there is no run or the step isn't found. from_output then yields no
  // proposal, so these cases share the refusal below with a step that holds none.
  json::Value held;
  if (running->run) {
    if (const auto* s = running->run->current(from)) held = s->output;
  }
  auto proposal = Proposal::from_output(held);
  if (!proposal) {
    return std::unexpected(refusal("there is no proposal to file: the step \"" + from +
                                   "\" holds none — it did not run, or its question was answered no"));
  }
  const auto [kept, discarded] = proposal->counts();
  const auto at = now_millis(replica);
  struct Made {
    std::vector<Task> tasks;
    bool parent_filed = false;
  };
  // Filing, reading the tasks back and commenting share one ledger call, and a failure in any of
  // them returns an error before the notifications below are sent.
  auto made = ledger<Made>(replica, project_id, [&](Connection& c) -> Result<Made> {
    auto filed = calvorine_core::proposal::file(c, *proposal, subtask ? std::optional(task_id) : std::nullopt,
                                                project->is_cloud, at);
    if (!filed) return std::unexpected(std::move(filed).error());
    Made out;
    out.parent_filed = filed->parent_id.has_value();
    // The order of items is kept, and later code depends on it: when a parent was filed, it has to
    // be the first task in the list.
    for (const auto& [key, id] : filed->items) {
      auto t = events::get_task(c, id);
      if (!t) return std::unexpected(std::move(t).error());
      out.tasks.push_back(std::move(*t));
    }
    const std::string body = "Proposed by the circuit run of " + project->key + "-" + std::to_string(running->number) +
                             " and filed by its step \"" + step_name + "\".";
    // A filed parent with three sub-tasks gets one comment, on the parent. If only three sub-tasks
    // were filed, each gets its own, since no parent is there to say where they came from.
    for (std::size_t i = 0; i < out.tasks.size(); ++i) {
      if (out.parent_filed && i > 0) break;  // the parent alone carries it when it was filed
      // Stamped 100 milliseconds after the time given to the filing, so the comment is dated later
      // than that.
      CV_TRY_VOID(append(c, out.tasks[i].id,
                         payload::CommentAdded{calvorine_core::domain::Event::new_id(), body, std::nullopt}, at + 100));
    }
    return out;
  });
  if (!made) return std::unexpected(std::move(made).error());
  // Sent only after the ledger call has succeeded, so listeners aren't told of tasks that were not
  // filed. The running task is announced along with the new ones.
  replica.local_change(project_id);
  for (const auto& t : made->tasks) task_updated(replica, project_id, t.id);
  task_updated(replica, project_id, task_id);
  auto label_of = [&](const Task& t) { return project->key + "-" + std::to_string(t.number); };
  json::Object o;
  // Points into made->tasks, so that list must not change while the output is built. Without a
  // filed parent it is null, and taskId, task and title become empty strings, which keeps the keys
  // present.
  const Task* parent = made->parent_filed ? &made->tasks.front() : nullptr;
  o.emplace_back("taskId", json::Value(parent != nullptr ? parent->id : std::string()));
  o.emplace_back("task", json::Value(parent != nullptr ? label_of(*parent) : std::string()));
  o.emplace_back("title", json::Value(parent != nullptr ? parent->title : std::string()));
  o.emplace_back("parentFiled", json::Value(made->parent_filed));
  // Both numbers come from the proposal's own counts, taken before filing, and not from the length
  // of the task list.
  o.emplace_back("filed", json::Value(kept));
  o.emplace_back("discarded", json::Value(discarded));
  json::Array labels;
  for (const auto& t : made->tasks) labels.emplace_back(label_of(t));
  o.emplace_back("tasks", json::Value(std::move(labels)));
  return steps::Finish{"filed", json::Value::object(std::move(o))};
}

}  // namespace calvorine_machine::circuit::propose
