// The writing tools: new tasks and sub-tasks, comments and code references, dependencies, parents,
// titles, descriptions and base branches. Chat sessions stage their task writes.
#include <algorithm>
#include <iostream>

#include "domain/event.h"
#include "domain/task_refs.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "domain/project_config.h"
#include "git/runner.h"
#include "git/worktree.h"
#include "project/move_onto_base.h"
#include "project/task_branch.h"
#include "project/workspace.h"
#include "store/dependencies.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/initiatives.h"
#include "store/staged.h"
#include "task_tools/refusal.h"
#include "task_tools/targets.h"
#include "task_tools/task_tools.h"
#include "util/text.h"

namespace calvorine_machine::mcp::tools {

namespace events = calvorine_core::store::events;
namespace staged = calvorine_core::store::staged;
namespace deps = calvorine_core::store::dependencies;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::ProjectTaskRef;
using calvorine_core::domain::TaskState;
using calvorine_core::util::trim;

namespace {

// Both paths of create_task use this, so a staged task and a filed one read the same to the agent.
// When the number may still change, the caller appends its own note after this text.
std::string created_reply(const std::string& title, const std::string& id, std::int64_t number) {
  return "Task created: " + title + " (ID: " + id + ", Number: " + std::to_string(number) + ")";
}

// Whether the task's state no longer holds its dependents up.
bool finished(const Task& t) { return t.state == TaskState::Done || t.state == TaskState::Canceled; }

// Reads the task as it looks with the set's staged changes laid over the ledger. An empty result
// becomes a task_not_found error, so callers can use the returned Task without a second check.
std::expected<Task, StoreError> read_overlaid(Connection& conn, const std::string& set_id, const std::string& id) {
  auto t = CV_TRY(staged::task_overlaid(conn, set_id, id));
  if (!t) return std::unexpected(StoreError::task_not_found(id));
  return *t;
}

}  // namespace

// ---- create_task ------------------------------------------------------------------------------------

ToolResult create_task(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto title = CV_TRY(arg_str(arguments, "title"));
  // A missing description becomes an empty string, and an empty string later means that no
  // DescriptionChanged event is written.
  const std::string description = opt_str(arguments, "description").value_or("");
  // A project made only of spaces counts as not given, and the task is then filed on this
  // project's board.
  if (auto project = opt_str(arguments, "project"); project && !trim(*project).empty()) {
    // This check runs before the ledger is opened, so a refused request leaves no staged set
    // behind.
    if (scope.kind == SessionKind::Chat) {
      return std::unexpected(refuse(
          "the chat cannot put a task on another project's board: its changes are staged here for the user to "
          "approve, and a task in another project's tracker has no card to stage on. Ask the user to file it from "
          "that project."));
    }
    const json::Value* w = arguments.find("wait");
    // Waiting is the default, and only a JSON boolean false turns it off. An absent wait, a null
    // or the string "false" all leave wait true.
    const bool wait = !(w != nullptr && w->kind() == calvorine_core::json::Kind::Bool && !w->as_bool());
    if (wait && unattached(scope.kind)) {
      return std::unexpected(refuse(
          "requesting work from another project needs a task of your own to wait on it, and this session has none. "
          "Pass wait: false to file the task on their board without waiting on it, or ask the user to raise the "
          "request from a task's Dependencies section."));
    }
    // Another project's task is wholly the host's work: this function returns here without opening
    // this project's ledger. The trimmed project name is passed on, while title and description go
    // as given.
    return host.create_in_upstream(scope, trim(*project), title, description, wait);
  }

  auto conn = CV_TRY(ledger(host, scope));
  const Actor actor = agent_actor(scope);
  if (scope.kind == SessionKind::Chat) {
    // The set is looked up by the session's own scope.task_id, and every change staged below
    // carries set.id, so the creation and its description end up in the same set.
    auto set = CV_TRY(staged::ensure_open_set(conn, scope.task_id, now_millis()));
    const bool cloud = project_is_cloud(host, scope);
    // The first nullopt is the parent, which create_subtask fills in at the same place, so this
    // task is staged at the top level.
    auto created = CV_TRY(staged::stage_created_task(conn, set.id, actor, title, std::nullopt, std::nullopt, cloud,
                                                     now_millis()));
    // The description is a separate change addressed to the id that stage_created_task has just
    // returned, so it cannot be staged before the creation.
    if (!description.empty()) {
      CV_TRY_VOID(staged::stage(conn, set.id, created.task_id, actor, payload::DescriptionChanged{description},
                                now_millis()));
    }
    // A chat signals that its staged changes moved. It does not call task_updated, because the
    // board's own task has not been written yet.
    host.chat_changes(scope.project_id, scope.task_id);
    std::string reply = created_reply(title, created.task_id, created.number);
    // No stored task is read back on this path, so the project being a cloud one decides whether
    // the number is provisional. The direct path below asks the task's own number_pending flag.
    if (cloud) reply += provisional_number_note(created.number);
    return reply;
  }

  // From here on the task is really written, not staged. The creation has to come first because
  // the description, the initiative step and the reply all need its id.
  auto id = CV_TRY(create_task_scoped(host, conn, scope, actor, title, std::nullopt, std::nullopt, now_millis()));
  if (!description.empty()) {
    CV_TRY_VOID(events::append_event(conn, id, actor, payload::DescriptionChanged{description}, now_millis()));
  }
  std::optional<std::string> initiative;
  if (!unattached(scope.kind)) {
    // A session attached to a task passes its own task and the new one to the file_spin_off hook.
    // The optional stays empty when the session is unattached, when no hook is set or when the
    // hook names no initiative; an error from the hook ends the call.
    if (auto spin = neighbours().file_spin_off) initiative = CV_TRY(spin(conn, actor, scope.task_id, id, now_millis()));
  }
  // Read again after the writes above, so the reply shows the stored title and number and whether
  // that number is still pending.
  auto task = CV_TRY(events::get_task(conn, id));
  host.task_updated(scope.project_id, id);
  std::string reply = created_reply(task.title, task.id, task.number);
  if (task.number_pending) reply += provisional_number_note(task.number);
  if (initiative) {
    reply += "\nYour task is in the \"" + *initiative +
             "\" initiative, so this one joined it too. Its Steward triages it: it may keep it, close it as a "
             "duplicate of work another task already did, or send it back to the board.";
  }
  return reply;
}

// ---- add_comment, add_code_reference ----------------------------------------------------------------

ToolResult add_comment(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto body = CV_TRY(arg_str(arguments, "body"));
  std::string target;
  // The approval case is tested first, so that a comment on another task goes through
  // write_target_checked whenever the host asks for approval. Without that rule a foreign task
  // only has to exist, and anything else goes through the normal target check.
  if (host.cross_task_comments_need_approval()) {
    target = CV_TRY(write_target_checked(host, scope, arguments, "add_comment", "comment on"));
  } else if (auto foreign = foreign_target(scope, arguments)) {
    CV_TRY_VOID(check_target_exists(host, scope, *foreign));
    target = *foreign;
  } else {
    target = CV_TRY(target_task_checked(host, scope, arguments));
  }
  std::optional<calvorine_core::domain::CommentKind> kind;
  // Only the exact word "answer" sets a kind. Any other value is not rejected; the comment is
  // simply stored without one.
  if (auto k = opt_str(arguments, "kind"); k && *k == "answer") kind = calvorine_core::domain::CommentKind::Answer;
  auto conn = CV_TRY(ledger(host, scope));
  if (const json::Value* shots = arguments.find("screenshots")) {
    // The hook needs the resolved target and the open ledger, which is why it runs this late. The
    // body it returns replaces the original, and if it fails no comment is written. With no hook
    // set, the body is stored as it came.
    if (auto attach = neighbours().attach_screenshots) body = CV_TRY(attach(host, scope, conn, target, body, *shots));
  }
  // The same call serves chat and direct sessions, with the scope passed along to tell them apart.
  // Each comment gets a fresh event id.
  CV_TRY_VOID(write_agent_event(host, scope, conn, target,
                                payload::CommentAdded{calvorine_core::domain::Event::new_id(), body, kind}));
  return std::string("Comment added.");
}

ToolResult add_code_reference(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto repo = CV_TRY(arg_str(arguments, "repo"));
  auto path = CV_TRY(arg_str(arguments, "path"));
  // The tool takes a repo, a path and an optional symbol; the last two fields of the reference
  // have no argument and stay empty.
  calvorine_core::domain::CodeRef ref{repo, path, opt_str(arguments, "symbol"), std::nullopt, std::nullopt};
  // This helper finds and checks the target from the arguments itself, so nothing is resolved
  // here. The two strings are the tool's name and the action as worded for a refusal.
  CV_TRY_VOID(append_agent_event(host, scope, arguments, "add_code_reference", "add a code reference to",
                                 payload::CodeRefAdded{ref}));
  return std::string("Code reference added.");
}

// ---- create_subtask ---------------------------------------------------------------------------------

ToolResult create_subtask(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto title = CV_TRY(arg_str(arguments, "title"));
  const std::string description = opt_str(arguments, "description").value_or("");
  auto conn = CV_TRY(ledger(host, scope));
  std::string parent_id;
  // Filing under a foreign task changes that task's place in the tree, so it must also pass
  // reparent_destination, the same check set_parent uses. The session's normal target only has to
  // exist.
  if (auto foreign = foreign_target(scope, arguments)) {
    CV_TRY_VOID(check_target_exists(host, scope, *foreign));
    CV_TRY_VOID(reparent_destination(host, conn, scope, "create_subtask", *foreign));
    parent_id = *foreign;
  } else {
    parent_id = CV_TRY(target_task(scope, arguments));
    CV_TRY_VOID(check_target_exists(host, scope, parent_id));
  }
  // The parent is loaded in full because its title and number go into the label. The lookup can
  // succeed and still find nothing, so the empty case is turned into an error before the
  // dereference below.
  auto parent = CV_TRY(scoped_task(conn, scope, parent_id));
  if (!parent) return std::unexpected(StoreError::task_not_found(parent_id));
  // Built before any write and shared by both paths, so the chat and direct replies name the
  // parent in the same way.
  const std::string label =
      "under task " + receipt_number(host, scope, conn, *parent) + " ('" + parent->title + "')";
  const Actor actor = agent_actor(scope);
  // Text of the comment left on the parent. A provisional number is left out, because the comment
  // would keep it after the number changed. Title "Add tests" with number 14 gives "Created
  // sub-task: Add tests (14)", and while provisional just "Created sub-task: Add tests".
  auto filing_note = [&](bool provisional, std::int64_t number) {
    return provisional ? "Created sub-task: " + title
                       : "Created sub-task: " + title + " (" + std::to_string(number) + ")";
  };
  // Unlike the comment on the parent, the reply does show a provisional number, followed by the
  // note that explains it. The lambda takes plain values because the chat path has no stored Task
  // to pass.
  auto reply = [&](const std::string& id, std::int64_t number, bool provisional) {
    std::string out = "Sub-task created " + label + ": " + title + " (ID: " + id +
                      ", Number: " + std::to_string(number) + ")";
    if (provisional) out += provisional_number_note(number);
    return out;
  };

  if (scope.kind == SessionKind::Chat) {
    auto set = CV_TRY(staged::ensure_open_set(conn, scope.task_id, now_millis()));
    const bool cloud = project_is_cloud(host, scope);
    // Same staging call as in create_task, but with parent_id in the parent slot, so the new task
    // is staged already in its place and needs no ParentChanged event.
    auto created =
        CV_TRY(staged::stage_created_task(conn, set.id, actor, title, parent_id, std::nullopt, cloud, now_millis()));
    if (!description.empty()) {
      CV_TRY_VOID(staged::stage(conn, set.id, created.task_id, actor, payload::DescriptionChanged{description},
                                now_millis()));
    }
    // The note on the parent joins the same set as the new task, so the parent's real history is
    // untouched while the sub-task is only a proposal.
    CV_TRY_VOID(staged::stage(conn, set.id, parent_id, actor,
                              payload::CommentAdded{calvorine_core::domain::Event::new_id(),
                                                    filing_note(cloud, created.number), std::nullopt},
                              now_millis()));
    host.chat_changes(scope.project_id, scope.task_id);
    return reply(created.task_id, created.number, cloud);
  }

  auto id = CV_TRY(create_task_scoped(host, conn, scope, actor, title, parent_id, std::nullopt, now_millis()));
  if (!description.empty()) {
    CV_TRY_VOID(events::append_event(conn, id, actor, payload::DescriptionChanged{description}, now_millis()));
  }
  // This read must come before the parent's comment, which needs the final number and the pending
  // flag. The reply then uses the same values, so the two cannot disagree.
  auto task = CV_TRY(events::get_task(conn, id));
  CV_TRY_VOID(events::append_event(
      conn, parent_id, actor,
      payload::CommentAdded{calvorine_core::domain::Event::new_id(), filing_note(task.number_pending, task.number),
                            std::nullopt},
      now_millis()));
  // The parent is the task announced here, since it gained both a child and a comment.
  host.task_updated(scope.project_id, parent_id);
  return reply(task.id, task.number, task.number_pending);
}

// ---- add_dependency, remove_dependency --------------------------------------------------------------

namespace {

using End = std::variant<std::string, ProjectTaskRef>;

// Turns what the agent typed into a local task id or a reference to another project's task. It
// tries a bare number, then a reference, then takes the text as an id. It does not prove that the
// id exists; dependency_ends does that.
std::expected<End, StoreError> dependency_end(ToolHost& host, const std::string& project_id, const std::string& text) {
  if (auto n = parse_bare_number(text)) {
    auto found = CV_TRY(bare_number_here(host, project_id, text, *n));
    if (auto* id = std::get_if<std::string>(&found)) return End{*id};
    // A number that leads to no task id here goes back unchanged as if it were an id. The
    // existence check in dependency_ends then refuses it with a message saying which argument was
    // wrong.
    return End{text};
  }
  if (calvorine_core::domain::parse_reference(text)) {
    auto named = CV_TRY(host.resolve_reference(project_id, text));
    // A local reference is reduced to the plain task id, so the rest of the code treats it like
    // any other task of this project. Only a reference to another project stays a ProjectTaskRef.
    // One that resolves to nothing falls through and is tried as an id.
    if (named) return named->local ? End{named->task.id} : End{named->ref};
  }
  return End{text};
}

// Decides whether this session may order work around one task. Board-wide sessions and the
// session's own task pass at once, then tasks related to its own; whatever is left goes to
// cross_task, which gets the refusal text for a session that may not.
std::expected<void, StoreError> dependency_endpoint(ToolHost& host, Connection& conn, const TaskScope& scope,
                                                    const std::string& tool, const std::string& id) {
  if (board_wide(scope.kind) || id == scope.task_id) return {};
  auto related = related_to_own(conn, scope, id);
  // A failed lookup is handled like "not related": the error is not returned, and the request goes
  // on to the stricter cross_task route.
  if (related && *related) return {};
  return cross_task(host, scope, tool, "change the order of work around", id,
                    "this session may only order the work its own task belongs to — its own, the tasks above and "
                    "below it in the hierarchy, the ones filed alongside it under the same parent, the ones it filed "
                    "itself, and the ones it is already ordered against — not '" +
                        id + "'. It may *read* any task in the project; ordering one is narrower, so say what the "
                             "order should be in a comment instead.");
}

// The two ends of one dependency after checking. The waiting side is an id in this project; only
// the prerequisite may be a task in another one.
struct Ends {
  std::string waiting;
  End prerequisite;
};

// Shared by add_dependency and remove_dependency, so both accept the same spellings and apply the
// same limits. It writes nothing to the ledger itself.
std::expected<Ends, StoreError> dependency_ends(ToolHost& host, Connection& conn, const TaskScope& scope,
                                                const std::string& tool, const json::Value& arguments) {
  std::string waiting;
  if (auto given = given_task_id(arguments)) {
    auto end = CV_TRY(dependency_end(host, scope.project_id, *given));
    // A dependency is recorded on the board of the task that waits, so a foreign task cannot be
    // the waiting end here. A foreign prerequisite is fine and is handled by the callers.
    if (auto* ref = std::get_if<ProjectTaskRef>(&end)) {
      return std::unexpected(refuse(ref->project_key + "-" + std::to_string(ref->number) + " is in project " +
                                    ref->project_name +
                                    ", so its order is recorded on their board rather than here — `task_id` has to "
                                    "be a task in this project. If it is this project's work that has to come "
                                    "second, name that task instead."));
    }
    // The reference case has returned above, so the variant can only hold a string and std::get
    // cannot throw.
    waiting = std::get<std::string>(end);
  } else {
    waiting = CV_TRY(target_task(scope, arguments));
  }
  const std::string depends_on = trim(CV_TRY(arg_str(arguments, "depends_on")));
  // arg_str only covers a missing argument; a value of nothing but spaces is caught here, after
  // trimming, before it could be looked up as an id.
  if (depends_on.empty()) {
    return std::unexpected(refuse("`depends_on` is required — pass the id of the task that has to land first"));
  }
  auto prerequisite = CV_TRY(dependency_end(host, scope.project_id, depends_on));
  // Existence is tested before permission, so a mistyped id gets the hint about ids and UI
  // numbers, not a refusal about scope. The arg parameter names the argument that was wrong.
  auto check = [&](const std::string& id, const char* arg) -> std::expected<void, StoreError> {
    auto t = CV_TRY(scoped_task(conn, scope, id));
    if (!t) {
      return std::unexpected(refuse("no task with id '" + id + "' in this project — `" + arg +
                                    "` is a task's id, not the number shown in the UI; read it from `list_subtasks` "
                                    "or `list_tasks`"));
    }
    return dependency_endpoint(host, conn, scope, tool, id);
  };
  CV_TRY_VOID(check(waiting, "task_id"));
  // A prerequisite in another project is not looked up in this ledger. The caller hands it to the
  // host.
  if (auto* id = std::get_if<std::string>(&prerequisite)) CV_TRY_VOID(check(*id, "depends_on"));
  return Ends{waiting, prerequisite};
}

// The text starts with a space because it is appended straight after a full sentence. For an
// unfinished task it is empty, so callers can add it without a test.
std::string finished_note(const Task& t) {
  return finished(t) ? " That work is already finished, so nothing is holding this task up." : "";
}

}  // namespace

ToolResult add_dependency(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto conn = CV_TRY(ledger(host, scope));
  auto ends = CV_TRY(dependency_ends(host, conn, scope, "add_dependency", arguments));
  // A prerequisite in another project goes to the host for every kind of session, chat included,
  // before any staged set is opened.
  if (std::holds_alternative<ProjectTaskRef>(ends.prerequisite)) {
    return host.add_upstream_dependency(scope, conn, ends.waiting, std::get<ProjectTaskRef>(ends.prerequisite));
  }
  const std::string& pre_id = std::get<std::string>(ends.prerequisite);

  if (scope.kind == SessionKind::Chat) {
    // The chat path never calls deps::add, so it has to test for self-dependency, duplicates and
    // cycles itself before staging.
    if (ends.waiting == pre_id) return std::unexpected(refuse(std::string(deps::kSelfDependency)));
    auto set = CV_TRY(staged::ensure_open_set(conn, scope.task_id, now_millis()));
    // Both tasks are read with the staged changes laid over them, so a dependency added or removed
    // earlier in the same chat already counts.
    auto waiting = CV_TRY(read_overlaid(conn, set.id, ends.waiting));
    auto pre = CV_TRY(read_overlaid(conn, set.id, pre_id));
    const std::string w = receipt_number(host, scope, conn, waiting);
    const std::string p = receipt_number(host, scope, conn, pre);
    // A duplicate is answered as a normal reply, not an error, and nothing is staged for it.
    if (std::ranges::find(waiting.depends_on, pre_id) != waiting.depends_on.end()) {
      return "Task " + w + " already depends on task " + p + " ('" + pre.title + "').";
    }
    // Asks whether the prerequisite already waits on the waiting task, at any distance. If A waits
    // on B and B waits on C, then making C wait on A gives pre_id A and waiting C; A reaches C, so
    // the request is refused.
    if (CV_TRY(staged::depends_transitively_overlaid(conn, set.id, pre_id, ends.waiting))) {
      return std::unexpected(refuse("task " + p + " already waits on task " + w +
                                    " (directly or through other tasks), so this would make a cycle with no first "
                                    "step"));
    }
    CV_TRY_VOID(staged::stage(conn, set.id, ends.waiting, agent_actor(scope), payload::DependencyAdded{pre_id},
                              now_millis()));
    host.chat_changes(scope.project_id, scope.task_id);
    return "Task " + w + " now depends on task " + p + " ('" + pre.title + "'), which has to land first." +
           finished_note(pre);
  }

  // The result is true when the dependency was already there, which only changes the wording of
  // the reply below.
  const bool present = CV_TRY(deps::add(conn, agent_actor(scope), ends.waiting, pre_id, now_millis()));
  auto waiting = CV_TRY(events::get_task(conn, ends.waiting));
  auto pre = CV_TRY(events::get_task(conn, pre_id));
  const std::string w = receipt_number(host, scope, conn, waiting);
  const std::string p = receipt_number(host, scope, conn, pre);
  // Both ends are announced, because the change matters to the task that waits and to the one it
  // waits on. This also happens when the dependency was already present.
  host.task_updated(scope.project_id, ends.waiting);
  host.task_updated(scope.project_id, pre_id);
  if (present) return "Task " + w + " already depends on task " + p + " ('" + pre.title + "').";
  return "Task " + w + " now depends on task " + p + " ('" + pre.title + "'), which has to land first." +
         finished_note(pre);
}

ToolResult remove_dependency(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto conn = CV_TRY(ledger(host, scope));
  auto ends = CV_TRY(dependency_ends(host, conn, scope, "remove_dependency", arguments));
  if (std::holds_alternative<ProjectTaskRef>(ends.prerequisite)) {
    // The mirror of add_dependency: a link to another project's task is undone by the host that
    // set it up.
    return host.remove_upstream_dependency(scope, conn, ends.waiting, std::get<ProjectTaskRef>(ends.prerequisite));
  }
  const std::string& pre_id = std::get<std::string>(ends.prerequisite);

  if (scope.kind == SessionKind::Chat) {
    auto set = CV_TRY(staged::ensure_open_set(conn, scope.task_id, now_millis()));
    // Read through the staged set, so a dependency that was only staged earlier in this chat can
    // be found and taken back.
    auto waiting = CV_TRY(read_overlaid(conn, set.id, ends.waiting));
    auto pre = CV_TRY(read_overlaid(conn, set.id, pre_id));
    const std::string w = receipt_number(host, scope, conn, waiting);
    const std::string p = receipt_number(host, scope, conn, pre);
    // Nothing is staged for a dependency that is not there. No cycle test is needed in this
    // function, since taking a link away cannot create a cycle.
    if (std::ranges::find(waiting.depends_on, pre_id) == waiting.depends_on.end()) {
      return "Task " + w + " did not depend on task " + p + ", so nothing changed.";
    }
    CV_TRY_VOID(staged::stage(conn, set.id, ends.waiting, agent_actor(scope), payload::DependencyRemoved{pre_id},
                              now_millis()));
    host.chat_changes(scope.project_id, scope.task_id);
    return "Task " + w + " no longer depends on task " + p + ".";
  }

  // Here true means that something was removed, the opposite sense of the flag deps::add returns.
  const bool removed = CV_TRY(deps::remove(conn, agent_actor(scope), ends.waiting, pre_id, now_millis()));
  auto waiting = CV_TRY(events::get_task(conn, ends.waiting));
  auto pre = CV_TRY(events::get_task(conn, pre_id));
  const std::string w = receipt_number(host, scope, conn, waiting);
  const std::string p = receipt_number(host, scope, conn, pre);
  // Returning here skips the update signals, as neither task has changed.
  if (!removed) return "Task " + w + " did not depend on task " + p + ", so nothing changed.";
  host.task_updated(scope.project_id, ends.waiting);
  host.task_updated(scope.project_id, pre_id);
  return "Task " + w + " no longer depends on task " + p + ".";
}

// ---- set_parent ---------------------------------------------------------------------------------------

namespace {

// The branch a task moved under `parent` will start from: the parent's pinned or derived branch,
// none once the parent is finished.
std::optional<std::string> derived_base_branch(const calvorine_machine::project::Project& project,
                                               const Task& parent) {
  if (finished(parent)) return std::nullopt;
  return calvorine_machine::project::task_branch_name(project, parent);
}

// Both paths of set_parent use this, so an unknown parent reads the same whether the move was
// staged or direct.
std::string parent_id_missing(const std::string& id) {
  return "no task with id '" + id +
         "' in this project — `parent_id` is a task's id, not the number shown in the UI; read it from `list_tasks` "
         "or `get_task`";
}

// The parent pair holds the number as shown and the title. The branch is looked at only when there
// is a parent. Child 8 under 5 "Login" with no branch gives "Task 8 is now a sub-task of task 5
// ('Login')."
std::string now_reply(const std::string& child, const std::optional<std::pair<std::string, std::string>>& parent,
                      const std::optional<std::string>& branch) {
  if (!parent) return "Task " + child + " is now a top-level task.";
  std::string out = "Task " + child + " is now a sub-task of task " + parent->first + " ('" + parent->second + "')";
  if (branch) return out + "; when started it will branch from '" + *branch + "', that task's branch.";
  return out + ".";
}

std::string already_reply(const std::string& child, const std::optional<std::string>& parent) {
  if (!parent) return "Task " + child + " is already top-level.";
  return "Task " + child + " is already a sub-task of task " + *parent + ".";
}

}  // namespace

ToolResult set_parent(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto conn = CV_TRY(ledger(host, scope));
  std::string child_id;
  // A task-bound session's id is taken as given, without target_task, so that the filed_by test
  // further down can judge it and answer with this tool's own refusal.
  if (auto given = given_task_id(arguments); given && task_bound(scope.kind)) {
    child_id = *given;
  } else {
    child_id = CV_TRY(target_task(scope, arguments));
  }
  // This copy is taken before the move. The direct path later reads base_branch from it to decide
  // whether to mention a branch.
  auto child = CV_TRY(scoped_task(conn, scope, child_id));
  if (!child) {
    return std::unexpected(refuse("no task with id '" + child_id +
                                  "' in this project — `task_id` is a task's id, not the number shown in the UI; "
                                  "read it from the user's current view, `list_subtasks`, or the receipt of the call "
                                  "that filed it"));
  }
  // A task-bound session may move a task it filed itself. Its own task goes to cross_task whoever
  // filed it, and so does any task it did not file.
  if (task_bound(scope.kind) && (child_id == scope.task_id || !filed_by(conn, scope, child_id))) {
    CV_TRY_VOID(cross_task(host, scope, "set_parent", "re-file", child_id,
                           "this session may only re-file the tasks it filed itself with `create_task` or "
                           "`create_subtask` — not '" +
                               child_id + "'. Where the rest of the work sits in the tree is the user's filing of "
                                          "their own board, its own task included; say where you think it belongs in "
                                          "a comment instead."));
  }
  // The argument is required but may be blank, so moving to the top level has to be asked for
  // openly. "" leaves parent_id empty and means top level, while " abc " becomes "abc".
  const std::string raw_parent = CV_TRY(arg_str(arguments, "parent_id"));
  const std::string trimmed = trim(raw_parent);
  std::optional<std::string> parent_id;
  if (!trimmed.empty()) {
    parent_id = trimmed;
    // Only a real new parent has a destination to check; moving to the top level skips this.
    CV_TRY_VOID(reparent_destination(host, conn, scope, "set_parent", trimmed));
  }

  if (scope.kind == SessionKind::Chat) {
    auto set = CV_TRY(staged::ensure_open_set(conn, scope.task_id, now_millis()));
    auto over = CV_TRY(read_overlaid(conn, set.id, child_id));
    std::optional<Task> parent;
    if (parent_id) {
      if (*parent_id == child_id) return std::unexpected(refuse("a task cannot be its own parent"));
      auto p = CV_TRY(staged::task_overlaid(conn, set.id, *parent_id));
      if (!p) return std::unexpected(refuse(parent_id_missing(*parent_id)));
      // Asks whether the child already stands above the proposed parent, staged moves included.
      // With 3 above 4 and 4 above 9, moving 3 under 9 is refused, because 9 is a descendant of 3.
      if (CV_TRY(staged::is_ancestor_overlaid(conn, set.id, child_id, *parent_id))) {
        return std::unexpected(refuse("task " + std::to_string(p->number) + " is a descendant of task " +
                                      std::to_string(over.number) + ", so making it the parent would create a cycle"));
      }
      parent = std::move(*p);
    }
    const std::string child_receipt = receipt_number(host, scope, conn, over);
    std::optional<std::string> parent_receipt;
    if (parent) parent_receipt = receipt_number(host, scope, conn, *parent);
    // Two empty optionals compare equal, so asking for the top level when the task is already
    // there also ends here. Nothing is staged in either case.
    if (over.parent_id == parent_id) return already_reply(child_receipt, parent_receipt);
    CV_TRY_VOID(staged::stage(conn, set.id, child_id, agent_actor(scope), payload::ParentChanged{parent_id},
                              now_millis()));
    std::optional<std::string> branch;
    // The branch is mentioned only when it will really come from the parent: the child has no base
    // of its own and no worktree yet. If the project cannot be loaded, the reply just leaves that
    // part out.
    if (parent && !over.base_branch && !calvorine_machine::project::has_any_worktree(child_id)) {
      if (auto project = host.project(scope.project_id)) branch = derived_base_branch(*project, *parent);
    }
    host.chat_changes(scope.project_id, scope.task_id);
    std::optional<std::pair<std::string, std::string>> named;
    if (parent) named = std::pair{*parent_receipt, parent->title};
    return now_reply(child_receipt, named, branch);
  }

  // The result is kept unwrapped on purpose: a project that cannot be loaded must not stop the
  // move, it only drops the branch from the reply.
  auto project = host.project(scope.project_id);
  auto moved = events::reparent(conn, child_id, agent_actor(scope), parent_id, now_millis());
  if (!moved) {
    // A not-found error is reworded only when the id in it is the requested parent. The same error
    // about another id, and every other error, is passed on as it is.
    if (parent_id && moved.error().kind() == StoreError::Kind::TaskNotFound && moved.error().text() == *parent_id) {
      return std::unexpected(refuse(parent_id_missing(*parent_id)));
    }
    return std::unexpected(moved.error());
  }
  const std::string child_receipt = receipt_number(host, scope, conn, moved->task);
  std::optional<std::string> parent_receipt;
  if (moved->parent) parent_receipt = receipt_number(host, scope, conn, *moved->parent);
  // An unchanged parent returns before any update signal is sent.
  if (!moved->changed) return already_reply(child_receipt, parent_receipt);
  std::optional<std::string> branch;
  if (project && moved->parent && !child->base_branch && !calvorine_machine::project::has_any_worktree(child_id)) {
    branch = derived_base_branch(*project, *moved->parent);
  }
  // Up to three tasks are announced: the moved one, the parent it left and the parent it joined.
  // Either parent may be absent when the move starts or ends at the top level.
  host.task_updated(scope.project_id, child_id);
  if (moved->previous_parent) host.task_updated(scope.project_id, *moved->previous_parent);
  if (parent_id) host.task_updated(scope.project_id, *parent_id);
  std::optional<std::pair<std::string, std::string>> named;
  if (moved->parent) named = std::pair{*parent_receipt, moved->parent->title};
  return now_reply(child_receipt, named, branch);
}

// ---- set_title, set_description ---------------------------------------------------------------------

void pin_branch_for_rename(ToolHost& host, Connection& conn, const TaskScope& scope, const std::string& task_id,
                           const std::string& title) {
  // Failures are only logged. The function returns nothing, so a pin that fails never blocks the
  // rename that called it.
  auto fail = [&](const std::string& why) {
    std::cerr << "branch pin: could not freeze the branch of task " << task_id << " before its rename: " << why
              << "\n";
  };
  auto project = host.project(scope.project_id);
  if (!project) return fail(project.error().display());
  auto task = events::get_task(conn, task_id);
  if (!task) return fail(task.error().display());
  // Gets the task still under its old title together with the new one, and returns a branch only
  // if one has to be pinned. This is why the function must run before the title event is written.
  auto branch = calvorine_machine::project::branch_to_pin(*project, *task, title);
  if (!branch) return;
  // Recorded as the system's action, not the agent's, because the agent only asked for a new
  // title.
  auto pinned = events::append_event(conn, task_id, Actor::system(), payload::BranchChanged{*branch}, now_millis());
  if (!pinned) fail(pinned.error().display());
}

ToolResult set_title(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto title = CV_TRY(arg_str(arguments, "title"));
  // Trimming is used only for this test. The title is stored as given, so " Fix " keeps its spaces
  // while a title of spaces alone is refused.
  if (trim(title).empty()) return std::unexpected(refuse("a task's title can't be empty"));
  auto target = CV_TRY(target_task(scope, arguments));
  CV_TRY_VOID(check_target_exists(host, scope, target));
  auto conn = CV_TRY(ledger(host, scope));
  // The pin must come before TitleChanged, because a branch name that is derived from the task
  // could otherwise change with the title. A chat only stages the rename, so it pins nothing here.
  if (scope.kind != SessionKind::Chat) pin_branch_for_rename(host, conn, scope, target, title);
  CV_TRY_VOID(write_agent_event(host, scope, conn, target, payload::TitleChanged{title}));
  return "Title of task " + target + " updated.";
}

ToolResult set_description(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto description = CV_TRY(arg_str(arguments, "description"));
  // The helper returns the id of the task it wrote to, which the reply needs when the arguments
  // left the target out.
  auto target = CV_TRY(append_agent_event(host, scope, arguments, "set_description", "rewrite the description of",
                                          payload::DescriptionChanged{description}));
  return "Description of task " + target + " updated.";
}

// ---- set_base_branch --------------------------------------------------------------------------------

ToolResult set_base_branch(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  // A blank value is a valid request here: it clears the task's own base.
  const std::string wanted = trim(CV_TRY(arg_str(arguments, "base_branch")));
  auto target = CV_TRY(write_target_checked(host, scope, arguments, "set_base_branch", "change the base branch of"));
  // Unlike in set_parent, a project that cannot be loaded ends the call, because its repos are
  // needed to check the branch and move the worktrees.
  auto project = CV_TRY(host.project(scope.project_id));
  if (!wanted.empty()) {
    bool found = false;
    // The branch has to exist in one repo only; the loop stops at the first match. With no repos,
    // or a name that is not a plain word, found stays false and the request is refused below.
    for (const std::string& repo : project.repo_paths) {
      // A name that reads as an option never reaches git.
      if (!git::plain_word(wanted, "branch")) break;
      // Must run before resolve_rev, to give the ref a chance to be there locally. Its own result
      // is not used; resolve_rev alone decides whether the branch exists.
      git::ensure_base_ref(repo, wanted);
      if (git::resolve_rev(repo, wanted)) {
        found = true;
        break;
      }
    }
    if (!found) {
      return std::unexpected(refuse("there is no branch `" + wanted +
                                    "` in any of this project's repos — name a branch that exists (check with `git "
                                    "branch -a`), or pass an empty string to clear the base"));
    }
  }
  auto conn = CV_TRY(ledger(host, scope));
  auto task = CV_TRY(scoped_task(conn, scope, target));
  if (!task) return std::unexpected(StoreError::task_not_found(target));
  const std::optional<std::string> next = wanted.empty() ? std::nullopt : std::optional(wanted);
  // This test and the next catch requests that change nothing, before a worktree is touched or an
  // event is written.
  if (!task->base_branch && !next) return "Task " + target + " has no base of its own; nothing changed.";
  if (task->base_branch && next && *task->base_branch == *next) {
    return "Task " + target + " is already based on `" + wanted + "`; nothing changed.";
  }
  bool moved = false;
  // Only a direct session with an existing worktree has a branch to move now. A chat stages the
  // new base and leaves the files alone.
  if (scope.kind != SessionKind::Chat && calvorine_machine::project::has_any_worktree(target)) {
    // A coding session may move the branch of its own task although it is running, since it is the
    // one making this call. For any other target, a running session is a reason to refuse, as its
    // files would change under it.
    const bool own_coding = scope.kind == SessionKind::Coding && target == scope.task_id;
    if (!own_coding && task->session && task->session->running) {
      return std::unexpected(refuse("task " + target +
                                    "'s agent session is running — its branch can't be moved under it. Ask the user "
                                    "to stop or pause it first, or say in a comment which base it should be on."));
    }
    // A copy with the new base set lets the same resolver give both answers for each repo: the old
    // base from task and the new one from after. With the base cleared, after resolves as a task
    // with none of its own.
    Task after = *task;
    after.base_branch = next;
    auto workspace = CV_TRY(calvorine_machine::project::workspace_dir(target));
    auto result = calvorine_machine::project::move_worktrees_onto_base(
        project.repo_paths, workspace, next,
        [&](const std::string& repo) { return host.resolve_base_branch(*task, repo, scope.project_id); },
        [&](const std::string& repo) { return host.resolve_base_branch(after, repo, scope.project_id); });
    // The move comes before the event, so if it fails the call ends here and the task's recorded
    // base stays as it was.
    if (!result) {
      return std::unexpected(refuse("the base was not changed, because the task's branch could not be moved onto "
                                    "it: " + result.error().display()));
    }
    moved = true;
  }
  // Both kinds of session reach this write, and an empty next records that the base was cleared.
  CV_TRY_VOID(write_agent_event(host, scope, conn, target, payload::BaseBranchChanged{next}));
  const std::string first = next ? "Task " + target + " is now based on `" + wanted + "`."
                                 : "Task " + target + "'s own base was cleared; it now follows the repo's base.";
  if (!moved) return first;
  return first + " Its branch was moved onto the new base in every repo where it has a worktree, keeping only its "
                 "own commits — the worktree's files are now the new base's plus those commits.";
}

// ---- set_initiative ---------------------------------------------------------------------------------

namespace {

// Formats task numbers for a sentence: 12 and 15 become "#12, #15", and an empty list gives an
// empty string.
std::string numbers(const std::vector<std::int64_t>& list) {
  std::string out;
  for (std::int64_t n : list) out += (out.empty() ? "#" : ", #") + std::to_string(n);
  return out;
}

}  // namespace

ToolResult set_initiative(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  const std::string name = trim(CV_TRY(arg_str(arguments, "initiative")));
  // A blank name means taking the task out of its initiative, so the rest of the function tests
  // wanted and not the text.
  const std::optional<std::string> wanted = name.empty() ? std::nullopt : std::optional(name);
  auto target = CV_TRY(write_target_checked(host, scope, arguments, "set_initiative", "change the initiative of"));
  auto conn = CV_TRY(ledger(host, scope));
  const std::string done = wanted ? "Initiative of task " + target + " updated." : "Task " + target + " is in no initiative now.";

  if (scope.kind == SessionKind::Chat) {
    auto task = CV_TRY(scoped_task(conn, scope, target));
    if (!task) return std::unexpected(StoreError::task_not_found(target));
    // A sub-task follows its parent's initiative when the parent has a non-blank one. Names are
    // compared by label_key, so it is the keys that must match, not the raw text. Clearing is
    // refused too, as it would also part the two.
    if (task->parent_id) {
      auto parent = CV_TRY(scoped_task(conn, scope, *task->parent_id));
      if (parent && parent->initiative && !trim(*parent->initiative).empty()) {
        const std::string theirs = calvorine_core::domain::label_key(*parent->initiative);
        if (!wanted || calvorine_core::domain::label_key(*wanted) != theirs) {
          return std::unexpected(refuse("task " + std::to_string(task->number) + " is a sub-task of task " +
                                        std::to_string(parent->number) + ", which is in the \"" +
                                        trim(*parent->initiative) + "\" initiative — a sub-task's initiative is its parent's"));
        }
      }
    }
    if (wanted) {
      auto existing = CV_TRY(calvorine_core::store::initiatives::get_initiative(conn, *wanted));
      using calvorine_core::domain::InitiativeState;
      // Lets a task that is already in an ended initiative name it again; only a task that would
      // newly join is refused. A name with no existing record passes this test as well.
      const bool already = task->initiative && calvorine_core::domain::label_key(*task->initiative) ==
                                                   calvorine_core::domain::label_key(*wanted);
      if (existing && (existing->state == InitiativeState::Reached || existing->state == InitiativeState::Abandoned) &&
          !already) {
        return std::unexpected(refuse("\"" + existing->name + "\" is " +
                                      std::string(calvorine_core::domain::to_string(existing->state)) +
                                      " — an initiative that has ended takes no new tasks"));
      }
    }
    CV_TRY_VOID(write_agent_event(host, scope, conn, target, payload::InitiativeChanged{wanted}));
    return done;
  }

  auto record = neighbours().set_task_initiative;
  // Without the hook the call is refused before anything is written.
  if (!record) return std::unexpected(refuse("changing a task's initiative is not available here"));
  CV_TRY_VOID(record(conn, agent_actor(scope), target, wanted, now_millis()));
  CV_TRY_VOID(host.project(scope.project_id));
  // Stays empty when there is no root_joined hook, and then none of the additions below apply and
  // the reply is the plain sentence.
  Neighbours::Rooted rooted;
  // Runs after the initiative has been recorded, since it acts on the task as a member of what it
  // has just joined.
  if (auto root = neighbours().root_joined) rooted = CV_TRY(root(host, conn, scope, target));
  host.task_updated(scope.project_id, target);
  std::string reply = done;
  // The two lists differ in time: the moved tasks have had their branches changed already, while
  // the cleared ones get theirs when they start.
  if (!rooted.moved.empty()) {
    reply += " Moved onto the initiative's branch, keeping only their own commits: " + numbers(rooted.moved) + ".";
  }
  if (!rooted.cleared.empty()) {
    reply += " Their own base was cleared, so they are cut from the initiative's branch when they start: " +
             numbers(rooted.cleared) + ".";
  }
  for (const auto& note : rooted.notes) reply += " " + note + ".";
  return reply;
}

}  // namespace calvorine_machine::mcp::tools
