/*
 * Runs the circuit steps that wait for a headless agent's result: answering a question, filling in
 * a new task, or proposing tasks. A spawn function checks the step, prepares the agent and prompt,
 * and hands a pending record to launch, which files it under the step run's id. While the agent
 * works, its submissions find that record by the id in their session scope and store an accepted
 * result in it. When the agent ends, the record is taken back, turned into a port and output, and
 * the step is completed. The submitting and finishing sides share nothing but this record, so
 * registration must come before the run starts and removal before the result is read.
 */
#include "runner/asking.h"

#include <iostream>

#include "agent/session/harness_driver.h"
#include "templates/fill.h"
#include "agent/session/headless.h"
#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "harness/harness.h"
#include "harness/lookups.h"
#include "harness/preflight.h"
#include "json/codec.h"
#include "runner/circuit_runner.h"
#include "runner/propose.h"
#include "runner/replica_events.h"
#include "runner/spend.h"
#include "store/paths.h"
#include "util/text.h"

namespace calvorine_machine::circuit {

namespace cc = calvorine_core::circuit;
namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Task;
using calvorine_core::util::trim;
using runner::PendingKind;

namespace {

// Closes the accepted replies, because acceptance completes nothing by itself: the step ends when
// the agent's run ends, so an agent that lingers holds up the circuit.
constexpr std::string_view kDone = "You are done — end your turn now.";

// Whitespace alone counts as blank, so "  " is treated like an empty string wherever a choice,
// title, description or parameter is tested.
bool blank(std::string_view s) { return trim(s).empty(); }

// What differs between the kinds that wait for a headless agent.
struct Kind {
  // Submissions look the request up under this same kind, so it must match the PendingKind used by
  // the matching submit function; otherwise a running agent would be told its step is no longer
  // waiting.
  PendingKind table;
  calvorine_machine::mcp::SessionKind session;
  const char* run_kind;  // the headless registry's kind
  const char* role;      // in log lines
};
constexpr Kind kAsk{PendingKind::Ask, calvorine_machine::mcp::SessionKind::Ask, "ask_agent", "asker"};
constexpr Kind kFill{PendingKind::CreateTask, calvorine_machine::mcp::SessionKind::Fill, "fill", "filler"};
constexpr Kind kPropose{PendingKind::Propose, calvorine_machine::mcp::SessionKind::Propose, "propose_tasks", "proposer"};

// The agent program with the settings resolved for this run. The harness pointer is borrowed from
// the reference resolve_harness returns; model and effort stay empty when nothing was chosen for
// them.
struct AgentChoice {
  const harness::Harness* harness = nullptr;
  harness::RunConfig run;
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

// Settles the program first, since the run configuration, model and effort all depend on it. The
// step's harness, the task's and the project default are all offered to the resolver. Any failed
// read or preflight returns its error before a token or pending request exists, so there is
// nothing to undo.
Result<AgentChoice> choose_agent(Replica& replica, const std::string& project_id, const Task& task,
                                 const std::optional<std::string>& step_harness,
                                 const std::optional<cc::ModelChoice>& step_model_choice) {
  auto defaults = replica.agent_defaults(project_id);
  if (!defaults) return std::unexpected(std::move(defaults).error());
  AgentChoice out;
  out.harness = &harness::resolve_harness(step_harness, task.harness, defaults->harness);
  auto run = replica.run_config(project_id, *out.harness, &task);
  if (!run) return std::unexpected(std::move(run).error());
  auto ready = harness::preflight(*out.harness, *run);
  if (!ready) return std::unexpected(std::move(ready).error());
  out.run = std::move(*run);
  const auto name = std::string(harness::to_string(out.harness->id()));
  // A step's model choice is looked up by the resolved program's name. If it has no entry for that
  // program, step_model is empty and the model comes from the task and the defaults.
  const auto step_model = step_model_choice ? step_model_choice->for_harness(name) : std::nullopt;
  out.model = steps::resolve_step_model(step_model, name, task.model, task.harness, defaults->model, defaults->harness);
  // The task's effort carries over when the step sets no model for this program and the task
  // itself would run on the same program. For example, a task set to program A with a step that
  // forces program B gets no effort, because the setting was chosen with A in mind.
  if (!step_model && harness::resolve(task.harness, defaults->harness, std::nullopt) == out.harness->id()) {
    out.effort = harness::effort_for(task.effort, out.harness->id());
  }
  return out;
}

// The shared launch: token, pending request, headless run. `finish` turns a kept result into the
// step's port and output once the agent has ended; it runs on the headless run's thread.
using FinishWork = std::function<steps::Finish(Replica&, std::shared_ptr<runner::PendingData>)>;

// Returns once the run has started, not when it has finished; the result arrives later through
// on_done. An error means the step has no agent and the token and pending request have been
// withdrawn.
Result<void> launch(const ReplicaHandle& handle, const Kind& kind, const std::string& project_id, const Task& task,
                    const std::string& step_run_id, const AgentChoice& agent, const std::string& first_root,
                    const std::vector<std::string>& other_roots, const std::string& prompt, bool web,
                    std::shared_ptr<runner::PendingData> data, FinishWork finish) {
  Replica& replica = *handle;
  const auto token = calvorine_core::domain::Event::new_id();
  // The token ties the agent's calls to this project, task and step run. It and the pending
  // request are both in place before the run starts, since the agent may submit, or end, before
  // run_headless has returned here.
  replica.register_token(token, calvorine_machine::mcp::TaskScope{project_id, task.id, step_run_id, kind.session});
  replica.runner().put_pending(kind.table, runner::PendingRequest{task.id, step_run_id, token, std::move(data)});
  auto* registry = replica.headless();
  const auto harness_id = agent.harness->id();
  // The callbacks can outlive this call, so they capture copies of the ids and the handle instead
  // of the reference parameters. Kind can be copied freely because its strings are literals.
  const std::string task_id = task.id;
  // Records which session the step run uses, for spend attribution. A failure here is logged and
  // the run goes on, because the answer does not depend on it.
  auto on_session = [handle, project_id, step_run_id, harness_id, role = kind.role](std::string session_id) {
    auto done = spend::attribute(project_id, step_run_id, harness_id, session_id);
    if (!done) {
      std::cerr << "circuit: could not record the session " << role << " " << step_run_id
                << " runs under: " << done.error().display() << "\n";
    }
  };
  auto on_done = [handle, project_id, task_id, step_run_id, token, kind, finish](agent::session::HeadlessOutcome) {
    // Revoked first: from now on no submission can be accepted, so what is kept is final.
    handle->revoke_token(token);
    // Taking the request out decides who ends the step. If it is already gone, the step was ended
    // by another path, and returning here keeps a late agent exit from posting a comment, creating
    // a task or completing the step again.
    auto request = handle->runner().take_pending(kind.table, step_run_id);
    if (!request) return;
    // The side effects, such as posting the answer or creating the task, happen before the step is
    // recorded as complete, so whatever follows the step finds them in place.
    const auto result = finish(*handle, request->data);
    auto done = runner::complete_step(handle, project_id, task_id, step_run_id, result.port, result.output);
    if (!done) {
      std::cerr << "circuit: could not record the " << kind.role << "'s end for " << task_id << ": "
                << done.error().display() << "\n";
    }
  };
  // Starts out as the refusal, which stands unless a registry exists and run_headless replaces it.
  // Both kinds of failure then share the cleanup below.
  Result<void> started = std::unexpected(refusal("headless agents cannot start on this machine yet"));
  if (registry != nullptr) {
    // The registry lives as long as the host; the run only borrows it.
    std::shared_ptr<agent::session::HeadlessRegistry> borrowed(std::shared_ptr<void>(), registry);
    started = agent::session::run_headless(std::make_shared<ReplicaEvents>(handle),
                                           agent::session::driver_for(harness_id), borrowed, task_id, first_root,
                                           other_roots, prompt, replica.mcp_url(), token, kind.run_kind, agent.model,
                                           agent.effort, agent.run, web, on_done, on_session);
  }
  // With no run there may be no on_done to clean up, so both registrations are undone here.
  // Otherwise a stale request would keep the step looking as if it were still waiting.
  if (!started) {
    (void)replica.runner().take_pending(kind.table, step_run_id);
    replica.revoke_token(token);
    return started;
  }
  return {};
}

// Yields the first root, which the agent starts in, and the other roots it may use. The first is
// created if missing; the others are passed on as workspace_roots gave them.
Result<std::pair<std::string, std::vector<std::string>>> agent_folders(Replica& replica, const std::string& project_id,
                                                                       const std::string& task_id) {
  auto roots = steps::workspace_roots(replica, project_id, task_id);
  if (!roots) return std::unexpected(std::move(roots).error());
  auto made = calvorine_core::store::paths::ensure_dir(roots->first);
  if (!made) return std::unexpected(std::move(made).error());
  return roots;
}

// What every asking launch reads before its own part: the project, the task, the agent program,
// the folders the agent works in and the task's label.
struct Launchpad {
  steps::Project project;
  Task task;
  AgentChoice agent;
  // Decides whether the asker's prompt mentions a checkout. A folder that exists merely because
  // this launch made it should not be described as holding the task's code.
  bool had_worktree = false;  // the task had worktrees before the folders were made
  std::pair<std::string, std::vector<std::string>> folders;
  std::string label;
};

// The steps run from plain reads to the one that touches the disk, so a missing project, an
// unreadable task or an agent program that is not ready fails before folders are made.
Result<Launchpad> prepare_launch(Replica& replica, const std::string& project_id, const std::string& task_id,
                                 const std::optional<std::string>& step_harness,
                                 const std::optional<cc::ModelChoice>& step_model) {
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  auto agent = choose_agent(replica, project_id, *task, step_harness, step_model);
  if (!agent) return std::unexpected(std::move(agent).error());
  // Looked at before the folders are made, which may add the missing worktrees.
  const bool had_worktree = !steps::task_worktrees(*project, task_id).empty();
  auto folders = agent_folders(replica, project_id, task_id);
  if (!folders) return std::unexpected(std::move(folders).error());
  Launchpad out;
  // Built before the moves below, which leave project and task empty. Key "VOQ" and number 12 give
  // "VOQ-12".
  out.label = project->key + "-" + std::to_string(task->number);
  out.project = std::move(*project);
  out.task = std::move(*task);
  out.agent = std::move(*agent);
  out.had_worktree = had_worktree;
  out.folders = std::move(*folders);
  return out;
}

// Output of a failed step: an object with the single member "error", so later steps can read the
// reason by name.
json::Value error_output(std::string_view text) {
  json::Object o;
  o.emplace_back("error", json::Value(text));
  return json::Value::object(std::move(o));
}

// Drops blank choices and keeps the order of the rest: {" yes ", "", "no"} becomes {"yes", "no"}.
// A list with nothing but blanks comes out empty, which turns the step into an open question.
std::vector<std::string> trimmed_choices(const std::vector<std::string>& choices) {
  std::vector<std::string> out;
  for (const auto& c : choices) {
    if (!blank(c)) out.emplace_back(trim(c));
  }
  return out;
}

}  // namespace

// ---- ask_agent ----

namespace ask {

// Checks a submission against the step's choices, which must already be trimmed. With choices,
// `choice` is required and an empty `answer` is filled from it; without them, `answer` is required
// and `choice` is optional. The error text goes back to the agent, so it says what to send
// instead.
std::expected<Answer, std::string> Answer::from_args(const json::Value& args, const std::vector<std::string>& choices) {
  // A missing member and one that is not a string both read as absent, so a number sent as
  // `choice` gets the "required" message, not a type error.
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto* v = args.is_object() ? args.find(key) : nullptr;
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(trim(v->as_string()));
  };
  Answer out;
  out.answer = text("answer").value_or("");
  auto choice = text("choice");
  // A choice of spaces is trimmed to nothing and then treated as not given.
  if (choice && choice->empty()) choice.reset();
  if (!choices.empty()) {
    std::string listed;
    for (const auto& c : choices) listed += (listed.empty() ? "" : ", ") + ("\"" + c + "\"");
    if (!choice) return std::unexpected("Not accepted: `choice` is required — pick exactly one of " + listed + ".");
    const std::string* match = nullptr;
    for (const auto& c : choices) {
      // Case is ignored for ASCII letters, and the first match wins. The step's own spelling is
      // stored, not the agent's: for choices "Yes" and "No", " yes " is kept as "Yes", so routing
      // can compare exact text.
      if (calvorine_core::util::ascii_equal_ignore_case(c, *choice)) {
        match = &c;
        break;
      }
    }
    if (match == nullptr) {
      return std::unexpected("Not accepted: \"" + *choice + "\" is not one of the choices. Pick exactly one of " +
                             listed + ".");
    }
    out.choice = *match;
    if (out.answer.empty()) out.answer = *match;
  } else {
    if (out.answer.empty()) return std::unexpected("Not accepted: `answer` is empty — say what you found.");
    out.choice = choice;
  }
  const auto* data = args.is_object() ? args.find("data") : nullptr;
  // A JSON null counts as no data, so the output then has no `data` member at all.
  if (data != nullptr && !data->is_null()) out.data = *data;
  return out;
}

// `answer` is present even when it merely repeats the choice; `choice` and `data` appear when they
// were given.
json::Value Answer::output() const {
  json::Object o;
  o.emplace_back("answer", json::Value(answer));
  if (choice) o.emplace_back("choice", json::Value(*choice));
  if (data) o.emplace_back("data", *data);
  return json::Value::object(std::move(o));
}

// The prompt must agree with what from_args accepts: it asks for `choice` exactly when some choice
// is left after trimming, and otherwise asks for `answer`. The checkout and web sentences appear
// only when the caller grants them.
std::string framing(const std::string& question, const std::vector<std::string>& choices, bool web,
                    const std::string& label, const std::optional<std::string>& checkout) {
  std::string out = "A circuit working task " + label +
                    " has a question for you. You answer it; you change nothing — no code, no files, no tasks. Read " +
                    label + " with `get_task` if the question needs its context.";
  if (checkout) out += " The task's code is checked out at " + *checkout + ", to read.";
  if (web) out += " You may search and read the web.";
  out += "\n\nThe question:\n" + std::string(trim(question)) + "\n\n";
  const auto picked = trimmed_choices(choices);
  if (!picked.empty()) {
    out += "Pick exactly one of these, and pass it as `choice` to `submit_answer`:\n";
    for (const auto& c : picked) out += "- " + c + "\n";
    out +=
        "Say why in `answer`, briefly. The circuit routes on your choice, so pick the one that fits best even when "
        "none fits perfectly.";
  } else {
    out +=
        "Answer with `submit_answer`: put what you found in `answer`, in Markdown — it is read by a person and quoted "
        "by later steps, so lead with the conclusion. If you produced something structured (a list, figures, fields), "
        "put it in `data` as JSON as well.";
  }
  out +=
      "\n\nYour accepted `submit_answer` call is what finishes this step: if you exit without one, the step fails. If "
      "it is refused it says why — fix that and call it again.";
  return out;
}

// Validates and stores an answer while the agent is still running, so a refusal can be corrected.
// Until the request is taken, a later accepted call replaces the earlier answer, and a refused one
// leaves it as it was.
Result<std::string> submit(Replica& replica, const calvorine_machine::mcp::TaskScope& scope, const json::Value& args) {
  if (!scope.step) return std::unexpected(refusal("this session is not answering a circuit step"));
  std::optional<std::string> refused;
  std::string reply;
  const bool waiting = replica.runner().with_pending(PendingKind::Ask, *scope.step, [&](runner::PendingRequest& r) {
    // Gives null both for missing data and for data of another kind, so either is refused instead
    // of being read as an answer.
    auto* pending = dynamic_cast<Pending*>(r.data.get());
    if (pending == nullptr) {
      refused = "this session is not answering a circuit step";
      return;
    }
    auto answer = Answer::from_args(args, pending->choices);
    if (!answer) {
      refused = answer.error();
      return;
    }
    // The reply is built first because the move below empties the answer it quotes.
    reply = "Accepted" + (answer->choice ? " (\"" + *answer->choice + "\")" : std::string()) +
            ". Your answer is kept when you finish. " + std::string(kDone);
    pending->answer = std::move(*answer);
  });
  // Tested before `refused`: when no request was found the callback did not run, so both `refused`
  // and `reply` are still empty.
  if (!waiting) {
    return std::unexpected(
        refusal("the step that asked is no longer waiting for an answer — it finished or was stopped. Stop now."));
  }
  if (refused) return std::unexpected(refusal(*refused));
  return reply;
}

namespace {

// Adds the answer to the task as a comment from the task's agent. The step's result does not
// depend on it: a failed write is logged and the step still ends as answered. Sync and the windows
// are told only after the comment is stored.
void post(Replica& replica, const std::string& task_id, const Pending& pending, const Answer& answer) {
  std::string body = "**" + pending.step_name + "**";
  if (answer.choice) body += ": " + *answer.choice;
  // Avoids saying the same thing twice. If the agent sent just the choice "Yes", from_args copied
  // it into the answer and the comment is the step name with "Yes"; a separate reason follows as
  // its own paragraph.
  if (!answer.choice || answer.answer != *answer.choice) body += "\n\n" + answer.answer;
  auto posted = ledger<void>(replica, pending.project_id, [&](Connection& c) -> Result<void> {
    auto stored = calvorine_core::store::events::append_event(
        c, task_id, calvorine_core::domain::Actor::agent(task_id),
        payload::CommentAdded{calvorine_core::domain::Event::new_id(), body, std::nullopt}, now_millis(replica));
    if (!stored) return std::unexpected(std::move(stored).error());
    return {};
  });
  if (!posted) {
    std::cerr << "circuit: could not post the answer of \"" << pending.step_name << "\": " << posted.error().display()
              << "\n";
    return;
  }
  replica.local_change(pending.project_id);
  task_updated(replica, pending.project_id, task_id);
}

}  // namespace

}  // namespace ask

// ---- create_task with fill ----

namespace create_task {

namespace {

// Only a JSON true makes a parameter required; a missing member, or the string "true", leaves it
// optional.
bool param_required(const calvorine_core::templates::Parameter& p) {
  const auto* v = p.rest.is_object() ? p.rest.find("required") : nullptr;
  return v != nullptr && v->kind() == json::Kind::Bool && v->as_bool();
}

// Nothing comes back for a missing or non-text member, so a template without a title or
// description simply loses that line in the prompt.
std::optional<std::string> member_text(const json::Value& v, const char* key) {
  const auto* m = v.is_object() ? v.find(key) : nullptr;
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->as_string();
}

}  // namespace

// Splits the task into what the circuit has fixed and what the agent must supply. Both halves use
// the same blank test, so a title, description or template parameter is not listed as fixed and
// open at once. A template also makes the title optional, since it can provide one.
std::string framing(const Spec& spec, const std::optional<TaskTemplate>& tmpl, const std::string& prompt,
                    const std::string& label) {
  std::string out = "A circuit working task " + label +
                    " is about to create a new task, and you are filling it in. You do not create it and you change "
                    "no code: you decide what it says and report that with `submit_task`. Read " +
                    label + " with `get_task` first — it is the context this new task comes from.";
  if (spec.subtask) {
    out += " The new task is filed as a sub-task of " + label +
           "; `list_subtasks` shows what is already filed there, so do not propose one that is already there.";
  }
  out += "\n\nWhat the new task is for:\n";
  if (blank(prompt)) out += "(The circuit gives no instructions — decide from " + label + ".)\n";
  else out += std::string(trim(prompt)) + "\n";
  out += "\nAlready decided by the circuit, and kept exactly as written:\n";
  std::string decided;
  if (!blank(spec.title)) decided += "- title: " + std::string(trim(spec.title)) + "\n";
  if (!blank(spec.description)) decided += "- description:\n" + std::string(trim(spec.description)) + "\n";
  for (const auto& [name, value] : spec.arguments) {
    if (!blank(value)) decided += "- parameter `" + name + "`: " + std::string(trim(value)) + "\n";
  }
  out += decided.empty() ? "- nothing\n" : decided;
  out += "\nYours to fill in with `submit_task`:\n";
  if (tmpl) {
    out += "The task is made from the template \"" + tmpl->name + "\"";
    if (!blank(tmpl->description)) out += " (" + std::string(trim(tmpl->description)) + ")";
    out += ", which lays it out as:\n";
    if (auto t = member_text(tmpl->task, "title"); t && !blank(*t)) out += "  title: " + *t + "\n";
    if (auto d = member_text(tmpl->task, "description"); d && !blank(*d)) out += "  description:\n" + *d + "\n";
    for (const auto& sub : tmpl->subtasks) {
      if (auto t = member_text(sub, "title")) out += "  sub-task: " + *t + "\n";
    }
    out += "The `{{name}}` holes in it are its parameters. Give each one that is yours a value in `arguments`:\n";
    std::string open;
    for (const auto& p : tmpl->parameters) {
      // An argument the circuit set to blank text still counts as open, so the agent is asked for
      // it.
      auto fixed = spec.arguments.find(p.name);
      if (fixed != spec.arguments.end() && !blank(fixed->second)) continue;
      open += "- `" + p.name + "`";
      const auto label_text = param_text(p, "label");
      if (!blank(label_text) && label_text != p.name) open += " (" + label_text + ")";
      if (const auto d = param_text(p, "description"); !blank(d)) open += ": " + std::string(trim(d));
      // Required is tested before the default, so a required parameter's default is not mentioned.
      // An optional `area` labelled "Area" with default "ui" reads: `area` (Area), optional,
      // defaults to "ui".
      if (param_required(p)) {
        open += " — required";
      } else if (const auto def = param_text(p, "default"); !blank(def)) {
        open += " — optional, defaults to \"" + std::string(trim(def)) + "\"";
      } else {
        open += " — optional";
      }
      open += "\n";
    }
    out += open.empty() ? "- (none — the circuit set every parameter)\n" : open;
    if (blank(spec.title)) out += "- `title`, only if the template's title would not say what this task is\n";
    if (blank(spec.description)) out += "- `description`, only to replace the template's with something better\n";
  } else {
    if (blank(spec.title)) out += "- `title` — required\n";
    if (blank(spec.description)) out += "- `description`: what the work is, why, and what done looks like\n";
  }
  out +=
      "- `subtasks`, optionally, when the work is really several tasks\n\nCall `submit_task` once you know. If it is "
      "refused it says what is missing — answer that and call it again. Your accepted `submit_task` is what finishes "
      "this step: if you exit without one, the step fails and no task is made.";
  return out;
}

// Accepts or refuses the agent's part of the new task without creating anything. The values wait
// in the pending record, and creation follows when the agent ends.
Result<std::string> submit(Replica& replica, const calvorine_machine::mcp::TaskScope& scope, const json::Value& args) {
  if (!scope.step) return std::unexpected(refusal("this session is not filling in a task"));
  auto filled = Filled::from_args(args);
  if (!filled) return std::unexpected(refusal(filled.error()));
  std::optional<std::string> refused;
  std::string reply;
  const bool waiting =
      replica.runner().with_pending(PendingKind::CreateTask, *scope.step, [&](runner::PendingRequest& r) {
        auto* pending = dynamic_cast<Pending*>(r.data.get());
        if (pending == nullptr) {
          refused = "this session is not filling in a task";
          return;
        }
        // A trial build from the circuit's values, the template and the submission, made to find
        // problems while the agent can still fix them. It is dropped afterwards; the finish step
        // builds the real task from the kept parts.
        const auto made = new_task(pending->spec, pending->tmpl, *filled, std::nullopt);
        if (auto problem = made.problem()) {
          refused = "Not accepted: " + *problem + ". Call submit_task again.";
          return;
        }
        std::string title = std::string(trim(made.title));
        // Finds a title to show in the reply: the one just built, else the template's title with
        // its parameters filled in, else the template's name. It does not alter what is kept.
        if (title.empty() && pending->tmpl) {
          const auto rendered = calvorine_core::templates::render(*pending->tmpl, calvorine_core::templates::resolve(
                                                                                    *pending->tmpl, made.arguments));
          title = std::string(trim(member_text(rendered.task, "title").value_or("")));
          if (title.empty()) title = pending->tmpl->name;
        }
        reply = "Accepted. The task \"" + title + "\" is created when you finish. " + std::string(kDone);
        // Stored last, after the problem check, so a refused submission leaves an earlier accepted
        // one in place.
        pending->filled = std::move(*filled);
      });
  if (!waiting) {
    return std::unexpected(refusal(
        "the step that asked for this task is no longer waiting for it — it finished or was stopped. Stop now."));
  }
  if (refused) return std::unexpected(refusal(*refused));
  return reply;
}

}  // namespace create_task

// ---- the launches ----

namespace steps {

// Starts an agent on an ask_agent step. It ends on port "answered" with the answer as output, or
// on "failed" when no accepted answer was kept.
Result<void> spawn_asker(const ReplicaHandle& handle, const std::string& project_id, const std::string& task_id,
                         const Step& step, const std::string& step_run_id) {
  Replica& replica = *handle;
  const auto* kind = step.kind.get_if<cc::StepKind::AskAgent>();
  if (kind == nullptr) return std::unexpected(refusal("step kind " + std::string(step.kind.tag()) + " is not ask_agent"));
  auto pad = prepare_launch(replica, project_id, task_id, kind->harness, kind->model);
  if (!pad) return std::unexpected(std::move(pad).error());
  auto pending = std::make_shared<ask::Pending>();
  pending->project_id = project_id;
  pending->step_name = step.name;
  // Trimmed by the same function the prompt uses, so the agent is checked against exactly the
  // choices it was shown.
  pending->choices = trimmed_choices(kind->choices);
  pending->comment = kind->comment;
  const auto prompt = ask::framing(kind->prompt, kind->choices, kind->web, pad->label,
                                   pad->had_worktree ? std::optional(pad->folders.first) : std::nullopt);
  auto finish = [task_id](Replica& r, std::shared_ptr<runner::PendingData> data) -> Finish {
    auto* kept = dynamic_cast<ask::Pending*>(data.get());
    // The agent's own outcome is not consulted: a normal exit without an accepted answer fails the
    // step, and an answer accepted before a crash still counts.
    if (kept == nullptr || !kept->answer) {
      return Finish{"failed", error_output("the agent ended without answering (it never called submit_answer)")};
    }
    if (kept->comment) ask::post(r, task_id, *kept, *kept->answer);
    return Finish{"answered", kept->answer->output()};
  };
  return launch(handle, kAsk, project_id, pad->task, step_run_id, pad->agent, pad->folders.first, pad->folders.second,
                prompt, kind->web, std::move(pending), finish);
}

// Starts an agent that fills in a create_task step. The task is created on the headless run's
// thread after the agent ends, so one that exits without an accepted submission leaves no task
// behind.
Result<void> spawn_task_filler(const ReplicaHandle& handle, const std::string& project_id, const std::string& task_id,
                               const Step& step, const std::string& step_run_id) {
  Replica& replica = *handle;
  const auto* kind = step.kind.get_if<cc::StepKind::CreateTask>();
  auto spec = create_task::Spec::of(step);
  if (kind == nullptr || !spec) {
    return std::unexpected(refusal("step kind " + std::string(step.kind.tag()) + " is not create_task"));
  }
  // Looked up before the launch is prepared, so a template that cannot be read fails the step
  // before any folders are made.
  auto tmpl = create_task::template_of(replica, project_id, *spec);
  if (!tmpl) return std::unexpected(std::move(tmpl).error());
  auto pad = prepare_launch(replica, project_id, task_id, kind->harness, kind->model);
  if (!pad) return std::unexpected(std::move(pad).error());
  auto pending = std::make_shared<create_task::Pending>();
  pending->project_id = project_id;
  pending->step_name = step.name;
  pending->spec = *spec;
  // Kept with the request so that the prompt, the submission check and the final creation work
  // from one template, even if the project's template changes while the agent runs.
  pending->tmpl = *tmpl;
  const auto prompt = create_task::framing(*spec, *tmpl, kind->prompt, pad->label);
  auto finish = [task_id](Replica& r, std::shared_ptr<runner::PendingData> data) -> Finish {
    auto* kept = dynamic_cast<create_task::Pending*>(data.get());
    if (kept == nullptr || !kept->filled) {
      return Finish{"failed",
                    error_output("the agent ended without filling in the task (it never called submit_task)")};
    }
    // An accepted submission can still fail here, for instance when the ledger cannot be written.
    // The error then becomes the step's "failed" output, since the agent is gone and cannot be
    // asked again.
    auto made = create_task::create(r, kept->project_id, task_id, kept->step_name, kept->spec, kept->tmpl, kept->filled);
    if (!made) return Finish{"failed", error_output(made.error().display())};
    return *made;
  };
  // The false is the web flag: unlike the other two launches, this one has no setting for it and
  // runs without web access.
  return launch(handle, kFill, project_id, pad->task, step_run_id, pad->agent, pad->folders.first, pad->folders.second,
                prompt, false, std::move(pending), finish);
}

// Starts an agent that proposes tasks under the step's label. What is already filed under that
// label is read first and put in the prompt; if it cannot be read, the launch stops, since the
// agent could not tell new proposals from old ones.
Result<void> spawn_proposer(const ReplicaHandle& handle, const std::string& project_id, const std::string& task_id,
                            const Step& step, const std::string& step_run_id) {
  Replica& replica = *handle;
  const auto* kind = step.kind.get_if<cc::StepKind::ProposeTasks>();
  if (kind == nullptr) {
    return std::unexpected(refusal("step kind " + std::string(step.kind.tag()) + " is not propose_tasks"));
  }
  auto pad = prepare_launch(replica, project_id, task_id, kind->harness, kind->model);
  if (!pad) return std::unexpected(std::move(pad).error());
  auto already = propose::already_filed(replica, project_id, kind->label);
  if (!already) return std::unexpected(std::move(already).error());
  auto pending = std::make_shared<propose::Pending>();
  pending->project_id = project_id;
  pending->step_name = step.name;
  pending->label = kind->label;
  const auto prompt = propose::framing(kind->prompt, kind->label, *already, kind->web, pad->label);
  auto finish = [](Replica&, std::shared_ptr<runner::PendingData> data) -> Finish {
    auto* kept = dynamic_cast<propose::Pending*>(data.get());
    // Missing data is handed on as an empty record, so propose::finish chooses the port and output
    // in this case too.
    if (kept == nullptr) return propose::finish(propose::Pending{});
    return propose::finish(*kept);
  };
  return launch(handle, kPropose, project_id, pad->task, step_run_id, pad->agent, pad->folders.first,
                pad->folders.second, prompt, kind->web, std::move(pending), finish);
}

}  // namespace steps

}  // namespace calvorine_machine::circuit
