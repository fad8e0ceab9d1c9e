// The Steward's Model Choices, Initiative Plans and proposed changes, and the ordering of a task
// it filed (steward_tools.h).
#include <algorithm>
#include <limits>

#include "ai/catalog.h"
#include "harness/harness.h"
#include "harness/lookups.h"
#include "initiative_commands/proposal_ops.h"
#include "mcp/model_choice.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "task_tools/dispatch.h"
#include "tool_handlers/initiative_tools.h"
#include "tool_server/notices.h"
#include "tool_handlers/steward_tools.h"
#include "tool_handlers/steward_words.h"
#include "util/text.h"

namespace calvorine_lib::mcp::steward {

namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;
namespace json = calvorine_core::json;
namespace harness = calvorine_machine::harness;
namespace machine_tools = calvorine_machine::mcp::tools;
using calvorine_core::util::trim;
using domain::ProposedChange;
using domain::SuccessCriterion;

namespace {

// Shifts ASCII capitals only ('A' 65 becomes 'a' 97) and leaves other bytes alone, so UTF-8 text
// survives. Model and agent names are compared in this form, whatever the locale.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return s;
}

// The order here is the order of the sentences in `models_menu` and of the ownership search in
// `model_choice_for`. An agent added here also needs its case in `agent_named`,
// `catalogue_setting` and `owns`.
constexpr HarnessId kAgents[] = {HarnessId::Claude, HarnessId::Codex, HarnessId::Pi};

// Matches exact lowercase spellings, so typed input has to go through `lower` and `trim` first, as
// `model_choice_for` does. Anything else gives none rather than a default agent.
std::optional<HarnessId> agent_named(std::string_view name) {
  if (name == "claude") return HarnessId::Claude;
  if (name == "codex") return HarnessId::Codex;
  if (name == "pi") return HarnessId::Pi;
  return std::nullopt;
}

// This spelling is what a choice stores as its harness, and `choice_line` reads it back with
// `agent_named`; the two have to agree or the agent drops out of the line.
std::string agent_name(HarnessId id) { return std::string(to_string(id)); }
std::string display(HarnessId id) { return std::string(harness::driver(id).display_name()); }

// The registry key under which `known_models` looks up the agent's stored model list. The empty
// return after the switch is reached only by a value outside the three cases.
std::string catalogue_setting(HarnessId id) {
  switch (id) {
    case HarnessId::Claude: return "anthropic_model_catalog";
    case HarnessId::Codex: return "codex_model_catalog";
    case HarnessId::Pi: return "pi_model_catalog";
  }
  return {};
}

// Tells whether a model id belongs to an agent; `lowered` must already be lowercase. The shape of
// the id is tried first, which spares the registry read in `known_models`. "claude-x" is Claude's
// by its prefix, and "vendor/gpt-x" is Pi's by its slash, since Codex's prefixes must stand at the
// start. A bare alias matches no shape and is found through the list.
bool owns(const std::string& lowered, HarnessId agent) {
  switch (agent) {
    case HarnessId::Claude:
      if (lowered.starts_with("claude")) return true;
      break;
    case HarnessId::Codex:
      if (lowered.starts_with("gpt-") || lowered.starts_with("codex")) return true;
      break;
    case HarnessId::Pi:
      if (lowered.find('/') != std::string::npos) return true;
      break;
  }
  for (const auto& m : known_models(agent)) {
    if (lower(m) == lowered) return true;
  }
  return false;
}

// Gives an empty string for an agent with no effort levels, so callers test for that first and
// word it differently.
std::string efforts_of(HarnessId id) {
  const auto& levels = harness::driver(id).effort_levels();
  std::string out;
  for (const auto& l : levels) out += (out.empty() ? "" : ", ") + ("`" + l.id + "`");
  return out;
}

// Builds one agent's sentence: the aliases with their descriptions, then the other known models as
// bare ids, both filtered by `steward_may_choose`. With alias `a` described as "fast" and
// catalogue model `b`, the models read "`a` (fast), `b`, or a full model id".
std::string menu_sentence(HarnessId id) {
  const auto& driver = harness::driver(id);
  std::vector<std::string> parts;
  std::vector<std::string> alias_ids;
  for (const auto& a : driver.model_aliases()) {
    alias_ids.push_back(a.id);
    if (machine_tools::steward_may_choose(a.id)) parts.push_back("`" + a.id + "` (" + a.description + ")");
  }
  for (const auto& m : known_models(id)) {
    if (!machine_tools::steward_may_choose(m)) continue;
    // `known_models` starts with the aliases, so without this skip each permitted alias would be
    // listed a second time, without its description.
    if (std::find(alias_ids.begin(), alias_ids.end(), m) != alias_ids.end()) continue;
    parts.push_back("`" + m + "`");
  }
  std::string models;
  if (parts.empty()) {
    models = "a concrete model id (its model list has not been read on this machine)";
  } else {
    for (const auto& p : parts) models += (models.empty() ? "" : ", ") + p;
    models += ", or a full model id";
  }
  const std::string efforts = driver.effort_levels().empty() ? "no effort setting" : "effort " + efforts_of(id);
  return display(id) + " (`agent` `" + agent_name(id) + "`) takes " + models + "; " + efforts + ".";
}

// A JSON integer that fits a signed 64-bit integer; none for anything else.
std::optional<std::int64_t> integer_of(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Kind::I64) return v->as_i64();
  // The bound is compared as unsigned before the cast, so the cast cannot turn a large number
  // negative: 9223372036854775808 gives none.
  if (v->kind() == json::Kind::U64 && v->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v->as_u64());
  }
  return std::nullopt;
}

// Turns the arguments into one of three changes: a picked criterion with a new one replaces it, a
// new one alone adds, and a picked one with `remove` drops it. Other combinations are refused with
// words that say what to pass.
std::expected<ProposedChange, StoreError> criterion_change(const Initiative& initiative, const json::Value& arguments) {
  std::optional<SuccessCriterion> picked;
  if (auto n = integer_of(arguments.find("criterion"))) {
    // With 3 criteria, 1 to 3 pass and become indexes 0 to 2, while 4 is refused. The test for
    // less than 1 is needed for 0, which would pass the size test and then index far outside the
    // list.
    if (*n < 1 || static_cast<std::uint64_t>(*n) > initiative.success_criteria.size()) {
      return refuse(in_quotes(initiative.name) + " has " + std::to_string(initiative.success_criteria.size()) +
                    " criteria; there is no " + std::to_string(*n));
    }
    // The proposal carries a copy of the criterion itself, not its number, so it still says which
    // one was meant if the numbering shifts before a person answers.
    picked = initiative.success_criteria[static_cast<std::size_t>(*n - 1)];
  }
  const json::Value* remove_value = arguments.find("remove");
  // Only the JSON boolean true counts as a removal; the string "true" or the number 1 does not.
  // The kind is tested before `as_bool` reads the value.
  const bool remove = remove_value != nullptr && remove_value->kind() == json::Kind::Bool && remove_value->as_bool();
  if (const json::Value* made = arguments.find("new_criterion")) {
    if (remove) return refuse("give `new_criterion` or `remove`, not both");
    const std::string text = trim(string_of(made->find("text")).value_or(""));
    if (text.empty()) return refuse("`new_criterion` needs its `text`");
    const std::string kind = string_of(made->find("kind")).value_or("");
    SuccessCriterion to;
    if (kind == "check") {
      to = SuccessCriterion{SuccessCriterion::Check{text}};
    } else if (kind == "judged") {
      to = SuccessCriterion{SuccessCriterion::Judged{text}};
    } else if (kind == "command") {
      // The shared criterion reader owns the time-out's rules; the text is the trimmed one.
      const SuccessCriterion read = CV_TRY(calvorine_lib::mcp::initiatives::parse_criterion(*made));
      // The time-out is taken only if the reader gave back a command; otherwise the new criterion
      // has none.
      const auto* command = std::get_if<SuccessCriterion::Command>(&read.v);
      to = SuccessCriterion{SuccessCriterion::Command{text, command != nullptr ? command->timeout_secs : std::nullopt}};
    } else {
      return refuse("a criterion's kind is `command`, `check` or `judged`, not '" + kind + "'");
    }
    return ProposedChange{ProposedChange::Criterion{picked, to}};
  }
  if (remove && picked) return ProposedChange{ProposedChange::Criterion{picked, std::nullopt}};
  if (remove) return refuse("`remove` needs the `criterion` to remove");
  return refuse("say what the criterion becomes with `new_criterion`, or pass `remove: true` to drop it");
}

}  // namespace

// ---- Model Choices ----

std::vector<std::string> known_models(HarnessId agent) {
  // The agent's aliases first, then the models of its stored catalogue that are not among them.
  // Every failure on the way (registry not opened, setting unread or unset, catalogue unreadable)
  // returns the list so far, so callers get at least the aliases and no error. Each call opens the
  // registry anew.
  std::vector<std::string> out;
  for (const auto& a : harness::driver(agent).model_aliases()) out.push_back(a.id);
  auto reg = calvorine_lib::store::registry::open();
  if (!reg) return out;
  auto stored = calvorine_lib::store::registry::get_app_setting(reg->connection(), catalogue_setting(agent));
  if (!stored || !*stored) return out;
  const auto catalogue = calvorine_lib::ai::catalog::read_catalog(**stored);
  if (!catalogue) return out;
  for (const auto& m : catalogue->models) {
    if (std::find(out.begin(), out.end(), m.id) == out.end()) out.push_back(m.id);
  }
  return out;
}

// One sentence per agent, separated by spaces. It is also appended to some refusals in
// `model_choice_for`, so the Steward can correct its call from the message alone.
std::string models_menu() {
  std::string out;
  for (HarnessId id : kAgents) out += (out.empty() ? "" : " ") + menu_sentence(id);
  return out;
}

// The project's agent goes in the first place of `resolve`, where `model_choice_for` puts the
// task's own; an agent comes back even when the project names none. The text brings its own
// leading and closing line breaks, so it can be set between other sections.
std::string models_section(const std::optional<std::string>& project_agent) {
  const HarnessId agent = harness::resolve(project_agent, std::nullopt, std::nullopt);
  return "\n## Models\n\nMembers run the project's agent, " + display(agent) +
         ", unless their line names another. A model runs only on its own agent: to put a member on another agent's "
         "model, give `agent` with `set_model` or `create_task` (it is inferred for a model listed here). " +
         models_menu() + " Never a Haiku-class model.\n";
}

// Words a choice for each of the four combinations of model and effort, naming the project's model
// or the default effort where one is unset. `set_model` and `change_line` share it, so an answer
// and a proposal describe a choice alike.
std::string choice_line(const ModelChoice& choice) {
  std::string line;
  if (choice.model && choice.effort) {
    line = "`" + *choice.model + "` \u00b7 `" + *choice.effort + "`";
  } else if (choice.model) {
    line = "`" + *choice.model + "` at the default effort";
  } else if (choice.effort) {
    line = "the project's model at `" + *choice.effort + "` effort";
  } else {
    line = "the project's model at the default effort (inherited)";
  }
  // An agent is named only when the choice carries one, which in a choice made by
  // `model_choice_for` means a move to another agent. An unrecognised name adds nothing.
  if (choice.harness) {
    if (auto id = agent_named(*choice.harness)) line += " with " + display(*id);
  }
  return line;
}

// The values are given by position: model, effort, reason, agent, the same order as in
// `model_choice_for`.
ModelChoice current_choice(const Task& task) { return ModelChoice{task.model, task.effort, task.model_reason, task.harness}; }

// None stands both for a project with no agent set and for a registry that could not be read;
// `resolve` then settles the agent without it.
std::optional<std::string> project_harness(const std::string& project_id) {
  auto reg = calvorine_lib::store::registry::open();
  if (!reg) return std::nullopt;
  auto agent = calvorine_lib::store::registry::get_agent_harness(reg->connection(), project_id);
  if (!agent || !*agent) return std::nullopt;
  return **agent;
}

// Checks the arguments in the order model, agent, effort, reason and stops at the first fault. It
// writes nothing: the error is bare text that `set_model` and `propose` wrap in their own
// refusals, and storing the choice is left to them.
std::expected<ModelChoice, std::string> model_choice_for(const std::optional<std::string>& task_agent,
                                                         const std::optional<std::string>& project_agent,
                                                         const json::Value& arguments) {
  const std::string model = trim(string_of(arguments.find("model")).value_or(""));
  if (model.empty()) return std::unexpected("name the `model` it runs on. " + models_menu());
  // The agent the task runs on today, from its own setting and the project's. Whether the new
  // choice counts as a move is measured against this.
  const HarnessId now_on = harness::resolve(task_agent, project_agent, std::nullopt);
  const std::string lowered = lower(model);
  HarnessId agent = now_on;
  // A named agent wins without any test of who owns the model. A blank `agent` counts as absent,
  // which leaves the agent to be inferred from the model.
  if (auto asked = string_of(arguments.find("agent")); asked && !trim(*asked).empty()) {
    const std::string name = lower(trim(*asked));
    auto id = agent_named(name);
    if (!id) return std::unexpected("there is no agent `" + name + "` \u2014 `agent` is `claude`, `codex` or `pi`");
    agent = *id;
  } else if (!owns(lowered, now_on)) {
    // Reached only when today's agent does not own the model, so a model that several agents list
    // causes no move. On Claude, "gpt-x" has one other owner by its prefix, Codex, and the task
    // moves there.
    std::vector<HarnessId> owners;
    for (HarnessId other : kAgents) {
      if (other != now_on && owns(lowered, other)) owners.push_back(other);
    }
    // With no owner or more than one, the guess would be arbitrary, so the agent stays as it is
    // and the checks below judge the model against it.
    if (owners.size() == 1) agent = owners.front();
  }
  const auto& aliases = harness::driver(agent).model_aliases();
  // An id the agent lists as its own alias is exempt from the next refusal, even if another agent
  // uses the same word. The comparison is on `model` as typed, so case counts here.
  const bool own_alias =
      std::any_of(aliases.begin(), aliases.end(), [&](const harness::ModelAlias& a) { return a.id == model; });
  if (!own_alias && agent != HarnessId::Claude && harness::aliases_another_harness(model, agent)) {
    return std::unexpected("its agent runs on " + display(agent) + ", which has no model `" + model + "`. " +
                           models_menu());
  }
  if (!machine_tools::steward_may_choose(model)) {
    return std::unexpected("`" + model +
                           "` is a Haiku-class model, which you never choose for a task \u2014 the cheapest you may "
                           "choose is `sonnet`, at a low effort for routine work");
  }
  std::optional<std::string> effort;
  // A blank effort is left unset and reads as the default. A given one is checked against the
  // levels of the agent just settled, not today's, because a move can change which levels exist;
  // case counts.
  if (auto e = string_of(arguments.find("effort")); e && !trim(*e).empty()) {
    effort = trim(*e);
    const auto& levels = harness::driver(agent).effort_levels();
    if (levels.empty()) {
      return std::unexpected("its agent runs on " + display(agent) + ", which has no effort setting \u2014 leave `effort` out");
    }
    const bool known =
        std::any_of(levels.begin(), levels.end(), [&](const harness::EffortLevel& l) { return l.id == *effort; });
    if (!known) return std::unexpected("its agent runs on " + display(agent) + ", whose `effort` is one of " + efforts_of(agent));
  }
  const std::string reason = trim(string_of(arguments.find("reason")).value_or(""));
  if (reason.empty()) {
    return std::unexpected(std::string("say why in `reason` \u2014 a person reads it beside the choice to see where you spend more"));
  }
  ModelChoice choice{model, effort, reason, std::nullopt};
  // Set only on a real move; naming today's agent leaves it empty. `set_model` and `propose` take
  // a filled harness as the sign that the agent changes, and ask only then whether a person had
  // chosen it.
  if (agent != now_on) choice.harness = agent_name(agent);
  return choice;
}

// Validates the choice, stops if it would override a person's choice of agent, then records it as
// events on the task and announces the update. A refusal comes before the first event, so the task
// keeps what it had.
Answer set_model(McpState& state, const std::string& project_id, Connection& conn, const Actor& actor,
                 const json::Value& arguments) {
  const Task task = CV_TRY(task_arg(conn, arguments, "task_id"));
  const std::string number = std::to_string(task.number);
  auto choice = model_choice_for(task.harness, project_harness(project_id), arguments);
  if (!choice) return refuse("task " + number + " keeps its Model Choice: " + choice.error());
  // Only a move is held back here; a new model on the same agent passes. The same move sent
  // through `propose` with kind `model` is accepted there.
  if (choice->harness && events::harness_chosen_by_person(conn, task)) {
    return refuse("a person chose the agent task " + number +
                  " runs, and moving it to another is theirs to say \u2014 propose it with `propose_change` (kind "
                  "`model`, with `agent`), saying why");
  }
  // The choice becomes events relative to the task as it was read above. The first append that
  // fails ends the call, so the notice below goes out only after all of them succeeded.
  for (const auto& p : choice->events_for(task)) CV_TRY(events::append_event(conn, task.id, actor, p, now_millis()));
  calvorine_machine::mcp::notify_task_id_updated(state, project_id, task.id);
  // `task` was read before the events were appended, so this reflects the session at that moment.
  // The wording matters because a running session is not switched over.
  if (task.session && task.session->running) {
    return "Task " + number + " runs on " + choice_line(*choice) +
           " from its next session; the one running now keeps what it started with.";
  }
  return "Task " + number + " runs on " + choice_line(*choice) + ".";
}

// ---- plans and proposals ----

Answer submit_plan(Connection& conn, const Actor& actor, const Initiative& initiative, const json::Value& arguments) {
  const std::string plan = CV_TRY(machine_tools::arg_str(arguments, "plan"));
  const auto proposed =
      CV_TRY(calvorine_lib::initiative::propose_initiative_plan(conn, actor, initiative.id, plan, now_millis()));
  const auto* current = proposed.initiative.current_plan();
  // The number comes from the initiative as returned after the proposal; 1 is the fallback when it
  // shows no current plan.
  const std::uint32_t version = current != nullptr ? static_cast<std::uint32_t>(current->number) : 1;
  return "Initiative Plan v" + std::to_string(version) + " submitted. " + in_quotes(initiative.name) +
         " waits in Draft until a person approves it; you are woken when they decide. Log this Wake and end.";
}

// Builds the change for the given kind, refuses what the Steward can do itself, and stores the
// rest for a person to decide. `task` stays empty only for `criterion`, and the closing answer is
// chosen by that.
Answer propose(Connection& conn, const Actor& actor, const Initiative& initiative,
               const std::optional<std::string>& project_agent, const json::Value& arguments) {
  const std::string kind = CV_TRY(machine_tools::arg_str(arguments, "kind"));
  ProposedChange change;
  std::optional<Task> task;
  if (kind == "criterion") {
    change = CV_TRY(criterion_change(initiative, arguments));
  } else {
    task = CV_TRY(task_arg(conn, arguments, "task_id"));
    const std::string number = std::to_string(task->number);
    if (kind == "rewrite") {
      change = ProposedChange{ProposedChange::Rewrite{task->id, string_of(arguments.find("title")),
                                                      string_of(arguments.find("description"))}};
    } else if (kind == "cancel") {
      change = ProposedChange{ProposedChange::Cancel{task->id}};
    } else if (kind == "add_task") {
      change = ProposedChange{ProposedChange::AddTask{task->id}};
    } else if (kind == "merge") {
      change = ProposedChange{ProposedChange::Merge{task->id}};
    } else if (kind == "move") {
      // An absent or blank `parent_id` leaves the parent empty in the proposal; a given one has to
      // name an existing task or the call ends with that error.
      std::optional<std::string> parent;
      if (auto p = string_of(arguments.find("parent_id")); p && !trim(*p).empty()) parent = CV_TRY(named_task(conn, *p)).id;
      change = ProposedChange{ProposedChange::Move{task->id, parent}};
    } else if (kind == "duplicate") {
      const Task of = CV_TRY(task_arg(conn, arguments, "of"));
      change = ProposedChange{ProposedChange::Duplicate{task->id, of.id}};
    } else if (kind == "model") {
      auto choice = model_choice_for(task->harness, project_agent, arguments);
      if (!choice) return refuse(choice.error());
      const bool person_model = events::model_chosen_by_person(conn, *task);
      const bool person_agent = choice->harness && events::harness_chosen_by_person(conn, *task);
      // The counterpart of the check in `set_model`. If a person chose only the agent, a move to
      // another agent is proposed here, while a new model on the same agent is refused and sent
      // back to `set_model`, because `person_agent` is false without a move.
      if (!person_model && !person_agent) {
        return refuse("no person chose what task " + number + " runs on, so the choice is yours \u2014 make it with `set_model`");
      }
      change = ProposedChange{ProposedChange::Model{task->id, choice->model, choice->effort, choice->harness}};
    } else {
      return refuse("unknown kind '" + kind +
                    "' \u2014 a proposal is `rewrite`, `cancel`, `add_task`, `move`, `merge`, `criterion`, "
                    "`duplicate` or `model`");
    }
    // These three kinds have a direct tool, so for a task within the Steward's reach they are
    // turned away instead of waiting on a person. The other kinds skip the reach test.
    const bool direct = kind == "rewrite" || kind == "cancel" || kind == "duplicate";
    if (direct && calvorine_lib::initiative::within_reach(conn, initiative, *task)) {
      return refuse("task " + number +
                    " is yours to change \u2014 a task you filed, or a Spin-off \u2014 so change it directly "
                    "(`update_task`, `cancel_task` with `duplicate_of`)");
    }
  }
  // Read last, so a faulty change is reported before a missing reason, and nothing is proposed
  // without one.
  const std::string reason = CV_TRY(machine_tools::arg_str(arguments, "reason"));
  CV_TRY(calvorine_lib::initiative::propose_change(conn, actor, initiative.id, change, reason, now_millis()));
  if (!task) {
    return std::string(
        "Proposed. The criteria stay as they are until a person accepts it on the Initiative page; you read the "
        "answer on a later Wake. Carry on with what does not depend on it.");
  }
  return "Proposed. It waits on the Initiative page for a person to accept or reject it; you read the answer on a "
         "later Wake. Carry on with what does not depend on it (task " +
         std::to_string(task->number) + ").";
}

// Words a proposed change for display. Model changes are worded here to share `choice_line`; the
// others go to the initiative tools' function of the same name.
std::string change_line(Connection& conn, std::string_view key, const ProposedChange& change) {
  const auto* model = std::get_if<ProposedChange::Model>(&change.v);
  if (model == nullptr) return calvorine_lib::mcp::initiatives::change_line(conn, key, change);
  auto t = events::get_task(conn, model->task_id);
  // A task that can be read appears with key, number and title, as in KEY-12 followed by the
  // quoted title. If the read fails, the bare id keeps the line usable.
  const std::string task = t ? std::string(key) + "-" + std::to_string(t->number) + " " + in_quotes(t->title)
                             : "task " + model->task_id;
  // The reason is left empty because `choice_line` does not show it.
  return "run " + task + " on " + choice_line(ModelChoice{model->model, model->effort, std::nullopt, model->harness});
}

// Adds the requested dependencies to a task that is already filed, one `add_dependency` call per
// entry. A failure therefore does not fail the filing: it is written into the answer and the
// remaining entries are still tried. Without `depends_on` the answer comes back unchanged.
std::string order_filing(const std::string& task_id, const json::Value& arguments, const PassThrough& pass_through,
                         std::string answer) {
  std::vector<std::string> entries;
  if (const json::Value* d = arguments.find("depends_on")) {
    // Accepts a single string or an array, of which only the strings are kept: ["K-4", "", 7,
    // "K-9"] loses the 7 here and the blank below, leaving two calls. Repeated entries are sent as
    // often as they appear.
    if (d->is_string()) {
      entries.push_back(d->as_string());
    } else if (d->is_array()) {
      for (const auto& e : d->as_array()) {
        if (e.is_string()) entries.push_back(e.as_string());
      }
    }
  }
  for (const auto& raw : entries) {
    const std::string entry = trim(raw);
    if (entry.empty()) continue;
    const json::Value params = json::Value::object(
        {{"arguments", json::Value::object({{"depends_on", json::Value(entry)}, {"task_id", json::Value(task_id)}})},
         {"name", json::Value("add_dependency")}});
    if (auto done = pass_through(params)) {
      answer += " It waits on " + entry + ".";
    } else {
      // The Steward has to see this, since the task exists but lacks the order it asked for; the
      // text names the tool that repairs it and the error that stopped it.
      answer += " It could not be ordered after " + entry + " (" + done.error().display() +
                ") \u2014 order it with `add_dependency` now, before it starts.";
    }
  }
  return answer;
}

}  // namespace calvorine_lib::mcp::steward
