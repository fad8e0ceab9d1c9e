/*
 * Turns a create_task step into a task in the running task's project. Spec::of reads the step,
 * Filled::from_args reads an agent's submission, and new_task merges the two, after which problem
 * vets the result before create writes anything. The template is looked up apart, by template_of,
 * and handed to create, which makes a plain task when it gets none. All events go through one
 * ledger closure, and the host hears of the change only after it returns, because task_updated
 * asserts that no ledger scope is open.
 */
#include "runner/create_task.h"

#include "templates/fill.h"
#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "util/text.h"

namespace calvorine_machine::circuit::create_task {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace json = calvorine_core::json;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Task;
using calvorine_core::util::trim;

namespace {

constexpr std::string_view kTemplateGone =
    "the task template this step makes tasks from no longer exists, or belongs to another project";

bool blank(std::string_view s) { return trim(s).empty(); }

// Falls back to the parameter's name when the label is missing, not a string or only whitespace,
// so that the refusal in problem never lists an empty entry for a named parameter.
std::string display_label(const calvorine_core::templates::Parameter& p) {
  const auto label = param_text(p, "label");
  return blank(label) ? p.name : label;
}

// Adds a sub-task with its description under `parent`.
Result<void> add_subtask(Connection& c, const std::string& parent, const SubTask& sub, bool cloud, std::int64_t at) {
  // A title that trims to nothing counts as success with no task made, so such an entry does not
  // stop the ones after it.
  const std::string title(trim(sub.title));
  if (title.empty()) return {};
  auto child = events::create_task_inner(c, Actor::system(), title, parent, std::nullopt, at, cloud);
  if (!child) return std::unexpected(std::move(child).error());
  if (blank(sub.description)) return {};
  return append(c, child->task.id, payload::DescriptionChanged{sub.description}, at);
}

}  // namespace

std::optional<Spec> Spec::of(const calvorine_core::circuit::Step& step) {
  const auto* k = step.kind.get_if<calvorine_core::circuit::StepKind::CreateTask>();
  if (k == nullptr) return std::nullopt;
  Spec spec{k->title, k->description, std::nullopt, k->arguments, k->subtask};
  // Surrounding whitespace is dropped and a blank id stays unset: " t1 " becomes "t1", while "  "
  // means the step names no template and template_of looks nothing up.
  if (k->template_id && !blank(*k->template_id)) spec.template_id = std::string(trim(*k->template_id));
  return spec;
}

// Strict about containers, lenient about texts: a wrongly typed `arguments` or `subtasks` is
// refused, but a title or description of another type reads as empty. Arguments that are not an
// object at all give an empty Filled, not an error.
std::expected<Filled, std::string> Filled::from_args(const json::Value& args) {
  Filled out;
  const auto* arguments = args.is_object() ? args.find("arguments") : nullptr;
  if (arguments != nullptr && !arguments->is_null()) {
    if (!arguments->is_object()) return std::unexpected("`arguments` must be an object of parameter name to value");
    for (const auto& [name, value] : arguments->as_object()) {
      // A null leaves the parameter unset; storing it would turn it into text and hide that
      // nothing was given.
      if (value.is_null()) continue;
      // Strings are kept unquoted and other values become their JSON text, so 3 is stored as "3"
      // and true as "true".
      out.arguments[name] = value.is_string() ? value.as_string() : json::to_text(value);
    }
  }
  const auto* subtasks = args.is_object() ? args.find("subtasks") : nullptr;
  if (subtasks != nullptr && !subtasks->is_null()) {
    if (!subtasks->is_array()) return std::unexpected("`subtasks` must be a list of { title, description }");
    for (const auto& item : subtasks->as_array()) {
      const auto* title = item.is_object() ? item.find("title") : nullptr;
      if (title == nullptr || !title->is_string() || blank(title->as_string())) {
        return std::unexpected("every sub-task needs a `title`");
      }
      // The title check above has already returned for anything but an object, so this lookup
      // needs no test of its own.
      const auto* description = item.find("description");
      out.subtasks.push_back(
          {std::string(trim(title->as_string())),
           description != nullptr && description->is_string() ? description->as_string() : std::string()});
    }
  }
  auto text = [&](const char* key) {
    const auto* v = args.is_object() ? args.find(key) : nullptr;
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  out.title = text("title");
  out.description = text("description");
  return out;
}

std::optional<std::string> NewTask::problem() const {
  if (!tmpl) {
    if (blank(title)) return std::string("the task needs a title");
    return std::nullopt;
  }
  // Issues that do not block are passed over; the first blocking one ends the check before any
  // parameter is looked at.
  for (const auto& issue : calvorine_core::templates::validate(*tmpl)) {
    if (issue.blocking) {
      return runner::texts::fill("the template \"{}\" can't be used: {}", {tmpl->name, issue.message});
    }
  }
  const auto values = calvorine_core::templates::resolve(*tmpl, arguments);
  std::string missing;
  // Collects every missing parameter into one refusal. With "owner" labelled "Owner" and "due"
  // unlabelled, the text is "fill in Owner, due to create this task".
  for (const auto& name : calvorine_core::templates::missing_required(*tmpl, values)) {
    for (const auto& p : tmpl->parameters) {
      if (p.name != name) continue;
      if (!missing.empty()) missing += ", ";
      missing += display_label(p);
    }
  }
  if (!missing.empty()) return "fill in " + missing + " to create this task";
  return std::nullopt;
}

NewTask new_task(const Spec& spec, const std::optional<TaskTemplate>& tmpl, const std::optional<Filled>& filled,
                 const std::optional<std::string>& parent) {
  NewTask out;
  out.tmpl = tmpl;
  out.parent = parent;
  if (filled) out.arguments = filled->arguments;
  // Runs after the agent's arguments are copied so that the circuit's values overwrite them, while
  // blank ones leave the agent's in place. An agent's {env: dev, region: eu} under a spec of {env:
  // prod, region: ""} gives {env: prod, region: eu}.
  for (const auto& [name, value] : spec.arguments) {
    if (!blank(value)) out.arguments[name] = value;
  }
  out.title = !blank(spec.title) ? spec.title : (filled ? filled->title : std::string());
  out.description = !blank(spec.description) ? spec.description : (filled ? filled->description : std::string());
  if (filled) out.subtasks = filled->subtasks;
  return out;
}

Result<std::optional<TaskTemplate>> template_of(Replica& replica, const std::string& project_id, const Spec& spec) {
  if (!spec.template_id) return std::optional<TaskTemplate>();
  auto found = replica.task_template(project_id, *spec.template_id);
  if (!found) return std::unexpected(std::move(found).error());
  // A lookup that succeeds but finds nothing becomes a refusal here, so an empty success from this
  // function means only that the step names no template.
  if (!*found) return std::unexpected(refusal(std::string(kTemplateGone)));
  return found;
}

Result<steps::Finish> create(Replica& replica, const std::string& project_id, const std::string& task_id,
                             const std::string& step_name, const Spec& spec, const std::optional<TaskTemplate>& tmpl,
                             const std::optional<Filled>& filled) {
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  const auto made = new_task(spec, tmpl, filled, spec.subtask ? std::optional(task_id) : std::nullopt);
  // Checked before the ledger is opened, so a refused task leaves no events behind.
  if (auto problem = made.problem()) return std::unexpected(refusal(*problem));
  const auto at = now_millis(replica);
  struct Made {
    Task task;
    std::uint64_t subtasks = 0;
  };
  auto done = ledger<Made>(replica, project_id, [&](Connection& c) -> Result<Made> {
    std::string id;
    if (made.tmpl) {
      // A blank title is legal with a template, so it is passed as none, not as an empty title.
      const std::optional<std::string> title = blank(made.title) ? std::nullopt : std::optional(made.title);
      auto from = calvorine_core::templates::create_task_from(c, *made.tmpl, made.arguments, title, std::nullopt,
                                                            project->is_cloud, at);
      if (!from) return std::unexpected(std::move(from).error());
      id = *from;
      // The template call is not given the parent, so the link is made in a second step; the plain
      // path below passes it at creation.
      if (made.parent) {
        auto moved = events::reparent(c, id, Actor::system(), made.parent, at);
        if (!moved) return std::unexpected(std::move(moved).error());
      }
    } else {
      auto plain = events::create_task_inner(c, Actor::system(), std::string(trim(made.title)), made.parent,
                                             std::nullopt, at, project->is_cloud);
      if (!plain) return std::unexpected(std::move(plain).error());
      id = plain->task.id;
    }
    if (!blank(made.description)) CV_TRY_VOID(append(c, id, payload::DescriptionChanged{made.description}, at));
    for (std::size_t i = 0; i < made.subtasks.size(); ++i) {
      // Sub-tasks get rising times in the order submitted: with `at` 1000, three of them are
      // stamped 1001, 1002 and 1003, all later than the task's own events.
      CV_TRY_VOID(add_subtask(c, id, made.subtasks[i], project->is_cloud, at + 1 + static_cast<std::int64_t>(i)));
    }
    auto running = events::get_task(c, task_id);
    if (!running) return std::unexpected(std::move(running).error());
    const std::string body = runner::texts::fill(
        "Made by the step \"{}\" of {}-{}'s circuit run{}.",
        {step_name, project->key, std::to_string(running->number), filled ? ", filled in by an agent" : ""});
    CV_TRY_VOID(append(c, id, payload::CommentAdded{calvorine_core::domain::Event::new_id(), body, std::nullopt}, at));
    // Counts the sub-tasks the ledger holds, not the submitted list, and rereads the task below so
    // that the result reflects the events just appended.
    auto subs = events::list_subtasks(c, id);
    if (!subs) return std::unexpected(std::move(subs).error());
    auto task = events::get_task(c, id);
    if (!task) return std::unexpected(std::move(task).error());
    return Made{std::move(*task), static_cast<std::uint64_t>(subs->size())};
  });
  if (!done) return std::unexpected(std::move(done).error());
  replica.local_change(project_id);
  task_updated(replica, project_id, done->task.id);
  // The running task is announced too, since its own view may now show a new sub-task.
  task_updated(replica, project_id, task_id);
  json::Object o;
  o.emplace_back("taskId", json::Value(done->task.id));
  o.emplace_back("task", json::Value(project->key + "-" + std::to_string(done->task.number)));
  o.emplace_back("title", json::Value(done->task.title));
  o.emplace_back("subtasks", json::Value(done->subtasks));
  o.emplace_back("fill", json::Value(filled.has_value()));
  return steps::Finish{"created", json::Value::object(std::move(o))};
}

}  // namespace calvorine_machine::circuit::create_task
