/*
 * Settles the target of a tool call from two inputs, the `task_id` argument and the kind of
 * session in its scope. The pure rules come first: given_task_id reads the argument, and
 * target_task lets a board-wide kind name another task while holding the rest to their own. The
 * checked variants then look the id up in the ledger, and a Coding session writing elsewhere goes
 * on to cross_task, which puts the question to the user. Refusals travel as the error side of
 * std::expected, so a caller must stop on one before it writes. The later functions resolve
 * numbers and references to tasks, and decide whether a task number may be shown as final.
 */
#include "task_tools/targets.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "domain/payloads/task_fields.h"
#include "domain/task_refs.h"
#include "store/dependencies.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/staged.h"
#include "task_tools/refusal.h"
#include "util/clock.h"
#include "util/text.h"

namespace calvorine_machine::mcp::tools {

namespace events = calvorine_core::store::events;
namespace staged = calvorine_core::store::staged;
using calvorine_core::domain::Task;

namespace {

std::string own_task_refusal(const std::string& id) {
  return "this session may only act on its own task, not '" + id + "'";
}

}  // namespace

// Overlaps with unattached rather than excluding it: Chat, Global and Steward are in both lists,
// so they may name another task but have no default. Planning and Full are only here, so they have
// both. A kind added to the enum falls to false and is thereby task-bound, the stricter side.
bool board_wide(SessionKind kind) {
  switch (kind) {
    case SessionKind::Planning:
    case SessionKind::Full:
    case SessionKind::Chat:
    case SessionKind::Global:
    case SessionKind::Steward:
      return true;
    default:
      return false;
  }
}

// CircuitDesign, Shape and Review are unattached yet not board-wide: target_task refuses them when
// no id is given, and also when the id differs from the one in their scope.
bool unattached(SessionKind kind) {
  switch (kind) {
    case SessionKind::Chat:
    case SessionKind::Global:
    case SessionKind::CircuitDesign:
    case SessionKind::Steward:
    case SessionKind::Shape:
    case SessionKind::Review:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> given_task_id(const json::Value& arguments) {
  const json::Value* v = arguments.find("task_id");
  // A wrong type counts as absent, not as an error: a JSON number 42 gives none, and target_task
  // then falls back to the session's own task or, for an unattached kind, to the refusal.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string trimmed = calvorine_core::util::trim(v->as_string());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Clamped at zero, so a clock set before the epoch can't yield a negative time.
std::int64_t now_millis() { return std::max<std::int64_t>(calvorine_core::util::now_ms(), 0); }

// Applies only the rule of the session kind and reads no ledger, so the id returned may belong to
// no task. Callers that need an existing task use target_task_checked.
std::expected<std::string, StoreError> target_task(const TaskScope& scope, const json::Value& arguments) {
  if (auto given = given_task_id(arguments)) {
    if (board_wide(scope.kind)) return *given;
    if (*given == scope.task_id) return scope.task_id;
    return std::unexpected(refuse(own_task_refusal(*given)));
  }
  // Reached only when no id was given, so an unattached session that is also board-wide has
  // already passed with the id it named.
  if (unattached(scope.kind)) {
    return std::unexpected(refuse(
        "this session is not attached to a task, so there is no \"your task\" to act on — pass `task_id` to say "
        "which task you mean (the task_id from the user's current view, or one from `search_tasks`)"));
  }
  return scope.task_id;
}

// Doesn't consult the session kind, so even a board-wide session is refused when it names another
// task. Leaving the id out passes, for unattached kinds too.
std::expected<void, StoreError> own_task_only(const TaskScope& scope, const json::Value& arguments) {
  auto given = given_task_id(arguments);
  if (given && *given != scope.task_id) return std::unexpected(refuse(own_task_refusal(*given)));
  return {};
}

// Reading is wider than acting: a task-bound session may read another task of the project once
// scoped_task finds it, where target_task would refuse it. The other cases go to target_task and
// are not looked up here.
std::expected<std::string, StoreError> readable_task(Connection& conn, const TaskScope& scope,
                                                     const json::Value& arguments) {
  auto given = given_task_id(arguments);
  if (!given || *given == scope.task_id || !task_bound(scope.kind)) return target_task(scope, arguments);
  auto task = scoped_task(conn, scope, *given);
  if (!task) return std::unexpected(task.error());
  // Two layers: the outer test caught a failed read, this one an id that no task has.
  if (!*task) {
    return std::unexpected(refuse(
        "no task with id '" + *given +
        "' in this project — `task_id` is a task's id, not the number shown in the UI, though `VOQ-42` and the "
        "like are accepted and resolved. Omit `task_id` to read your own task, or use `list_subtasks` (on your own "
        "task for its sub-tasks, on the task yours is filed under for the ones filed alongside it)."));
  }
  return *given;
}

std::expected<void, StoreError> check_target_exists(ToolHost& host, const TaskScope& scope, const std::string& id) {
  auto conn = CV_TRY(ledger(host, scope));
  // CV_TRY has already returned a failed read to the caller, so the test below sees only whether
  // the task was found.
  auto task = CV_TRY(scoped_task(conn, scope, id));
  if (!task) {
    return std::unexpected(refuse("no task with id '" + id +
                                  "' in this project — `task_id` is a task's id, not the number shown in the UI; "
                                  "read it from the user's current view or `list_tasks`"));
  }
  return {};
}

std::expected<std::string, StoreError> target_task_checked(ToolHost& host, const TaskScope& scope,
                                                           const json::Value& arguments) {
  // The session rule runs before the lookup, so a call it refuses opens no ledger and learns
  // nothing about whether the id exists.
  auto id = CV_TRY(target_task(scope, arguments));
  CV_TRY_VOID(check_target_exists(host, scope, id));
  return id;
}

std::optional<std::string> foreign_target(const TaskScope& scope, const json::Value& arguments) {
  // None for the other kinds means only that the user is not to be asked; target_task still
  // decides whether they may act on the id.
  if (scope.kind != SessionKind::Coding) return std::nullopt;
  auto given = given_task_id(arguments);
  if (!given || *given == scope.task_id) return std::nullopt;
  return given;
}

std::expected<std::string, StoreError> write_target_checked(ToolHost& host, const TaskScope& scope,
                                                            const json::Value& arguments, const std::string& tool,
                                                            const std::string& intent) {
  auto foreign = foreign_target(scope, arguments);
  if (!foreign) return target_task_checked(host, scope, arguments);
  // Existence is checked before the question, so the user is never asked about a change to a task
  // that can't be found.
  CV_TRY_VOID(check_target_exists(host, scope, *foreign));
  CV_TRY_VOID(cross_task(host, scope, tool, intent, *foreign, own_task_refusal(*foreign)));
  return *foreign;
}

std::expected<void, StoreError> cross_task(ToolHost& host, const TaskScope& scope, const std::string& tool,
                                           const std::string& intent, const std::string& target,
                                           const std::string& refusal) {
  // Denied and Unanswered end differently: a denial tells the agent not to ask again, while no
  // answer gives the caller's own refusal, as if the question had not been put.
  switch (host.ask_cross_task_write(scope, tool, intent, target)) {
    case CrossTaskAnswer::Allowed:
      return {};
    case CrossTaskAnswer::Denied:
      return std::unexpected(refuse("the user was asked whether this session could " + intent + " '" + target +
                                    "', and said no. Do not ask again for the same change — say what you would "
                                    "have changed, and why, in a comment on your own task instead."));
    case CrossTaskAnswer::Unanswered:
      break;
  }
  return std::unexpected(refuse(refusal));
}

namespace {

// Whether `ancestor` lies above `task` on the parent chain; unreadable links and repeats end the walk.
bool is_above(Connection& conn, const TaskScope& scope, const std::string& ancestor, const std::string& task) {
  // Starts with the task itself so that a loop ends the walk. With A under B and B under A, a
  // search for X from A adds B, then meets A again and returns false.
  std::set<std::string> seen{task};
  std::string current = task;
  while (true) {
    auto t = scoped_task(conn, scope, current);
    if (!t || !*t || !(*t)->parent_id) return false;
    const std::string parent = *(*t)->parent_id;
    // Compares ids before the parent is read, so an ancestor is recognised even when its own
    // record can't be loaded.
    if (parent == ancestor) return true;
    if (!seen.insert(parent).second) return false;
    current = parent;
  }
}

}  // namespace

std::expected<bool, StoreError> related_to_own(Connection& conn, const TaskScope& scope, const std::string& target) {
  const std::string& own = scope.task_id;
  // Both directions are tried, at any depth: the target above the session's task, then below it.
  if (is_above(conn, scope, target, own) || is_above(conn, scope, own, target)) return true;
  auto own_task = CV_TRY(scoped_task(conn, scope, own));
  if (!own_task) return std::unexpected(StoreError::task_not_found(own));
  // Without this guard two top-level tasks would match, since two empty parent ids compare equal,
  // and each would count as filed alongside the other.
  if (own_task->parent_id) {
    auto x = scoped_task(conn, scope, target);
    // A failed read of the target is not an error here; the remaining tests may still find a
    // relation.
    if (x && *x && (*x)->parent_id == own_task->parent_id) return true;
  }
  if (filed_by(conn, scope, target)) return true;
  // Dependencies count in both directions: first the tasks the own task waits for, then, from the
  // ledger, those that wait for it.
  if (std::ranges::find(own_task->depends_on, target) != own_task->depends_on.end()) return true;
  auto dependents = CV_TRY(calvorine_core::store::dependencies::dependents_of(conn, own));
  return std::ranges::find(dependents, target) != dependents.end();
}

std::expected<void, StoreError> reparent_destination(ToolHost& host, Connection& conn, const TaskScope& scope,
                                                     const std::string& tool, const std::string& destination) {
  // A board-wide session passes before the lookup, so for it the destination has not been shown to
  // exist.
  if (board_wide(scope.kind)) return {};
  auto d = CV_TRY(scoped_task(conn, scope, destination));
  if (!d) {
    return std::unexpected(refuse("no task with id '" + destination +
                                  "' in this project — `parent_id` is a task's id, not the number shown in the UI; "
                                  "read it from `get_task`, `list_subtasks`, or the receipt of the call that filed "
                                  "it"));
  }
  // Needed as its own case because is_above does not count a task as lying above itself.
  if (destination == scope.task_id) return {};
  auto related = related_to_own(conn, scope, destination);
  // An error while working out the relation is treated like no relation: the user is asked instead
  // of the call failing.
  if (related && *related) return {};
  return cross_task(host, scope, tool, "file work under", destination,
                    "this session may only file work under the tasks its own work belongs to — its own, the tasks "
                    "above and below it in the hierarchy, the ones filed alongside it under the same parent, and "
                    "the ones it filed itself — not '" +
                        destination + "'. To group work under a new heading, create the parent with `create_task` "
                                      "first.");
}

std::optional<std::int64_t> parse_bare_number(std::string_view text) {
  std::string trimmed = calvorine_core::util::trim(text);
  std::string_view digits = trimmed;
  // Removes one "#" only: "#42" gives 42, while "##42" fails the digit test.
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  // The empty test matters because all_of is true for no characters, as with a lone "#". The digit
  // test also keeps out "-5", which from_chars would accept.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Digits beyond the 64-bit range end here: 9223372036854775808 is one too many and gives none
  // instead of a wrapped number.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::expected<Referenced, StoreError> bare_number_here(ToolHost& host, const std::string& project_id,
                                                       const std::string& text, std::int64_t number) {
  auto conn = CV_TRY(host.open_ledger(project_id));
  // A task whose id is literally the text wins over the one carrying that number. Any failure of
  // this read, not just a missing task, moves on to the search by number.
  if (auto exact = events::get_task(conn, text); exact) return Referenced{NoReference{}};
  auto found = CV_TRY(events::find_task_by_number(conn, number));
  if (found) return Referenced{found->id};
  auto project = host.project(project_id);
  return std::unexpected(refuse("there is no " + (project ? project->key : std::string()) + "-" +
                                std::to_string(number) + " in this project"));
}

// Has three outcomes: a string is the id of a task in this project, a ProjectTaskRef points into
// another project, and NoReference means the argument is absent or not resolved as a reference. It
// applies no session rule, so a resolved id still has to pass one.
std::expected<Referenced, StoreError> referenced_task(ToolHost& host, const TaskScope& scope,
                                                      const json::Value& arguments) {
  auto given = given_task_id(arguments);
  if (!given) return Referenced{NoReference{}};
  // Bare numbers are taken first and end the matter: one that matches no task is refused, whereas
  // a reference that resolves to nothing gives NoReference.
  if (auto n = parse_bare_number(*given)) return bare_number_here(host, scope.project_id, *given, *n);
  if (!calvorine_core::domain::parse_reference(*given)) return Referenced{NoReference{}};
  auto named = CV_TRY(host.resolve_reference(scope.project_id, *given));
  if (!named) return Referenced{NoReference{}};
  if (named->local) return Referenced{named->task.id};
  return Referenced{named->ref};
}

// ---- Task numbers in replies --------------------------------------------------------------------

bool project_is_cloud(ToolHost& host, const TaskScope& scope) {
  auto project = host.project(scope.project_id);
  // An unknown project counts as not cloud, so create_task_scoped then takes the ordinary path and
  // its numbers are not held provisional on that ground.
  return project && project->is_cloud;
}

std::expected<std::string, StoreError> create_task_scoped(ToolHost& host, Connection& conn, const TaskScope& scope,
                                                          const calvorine_core::domain::Actor& actor,
                                                          const std::string& title,
                                                          const std::optional<std::string>& parent_id,
                                                          const std::optional<std::string>& base_branch,
                                                          std::int64_t now) {
  auto created = project_is_cloud(host, scope)
                     ? events::create_cloud_task(conn, actor, title, parent_id, base_branch, now)
                     : events::create_task(conn, actor, title, parent_id, base_branch, now);
  if (!created) return std::unexpected(created.error());
  return created->task.id;
}

// Cheap tests come first: the task's own flag, then the kind, and only for a chat the ledger. A
// chat may show a task the ledger doesn't hold yet, and in a cloud project the server assigns the
// final number at sync.
bool number_is_provisional(ToolHost& host, const TaskScope& scope, Connection& conn, const Task& task) {
  if (task.number_pending) return true;
  if (scope.kind != SessionKind::Chat) return false;
  auto stored = events::get_task(conn, task.id);
  if (stored) return false;
  // Only a definite "not found" shows the task is unsaved; another read error proves nothing, so
  // the number is left as it is.
  if (stored.error().kind() != StoreError::Kind::TaskNotFound) return false;
  return project_is_cloud(host, scope);
}

void mark_provisional_numbers(ToolHost& host, const TaskScope& scope, Connection& conn, std::vector<Task>& tasks) {
  // For other kinds number_is_provisional depends on the flag alone, so there would be nothing to
  // add. For a chat, each unflagged task costs a ledger read.
  if (scope.kind != SessionKind::Chat) return;
  for (Task& t : tasks) {
    if (!t.number_pending && number_is_provisional(host, scope, conn, t)) t.number_pending = true;
  }
}

// Adds the id when the number may change, so the agent has something lasting to refer to: 57
// becomes "57 (provisional number; ID ...)".
std::string receipt_number(ToolHost& host, const TaskScope& scope, Connection& conn, const Task& task) {
  std::string n = std::to_string(task.number);
  if (!number_is_provisional(host, scope, conn, task)) return n;
  return n + " (provisional number; ID " + task.id + ")";
}

std::string provisional_number_note(std::int64_t number) {
  const std::string n = std::to_string(number);
  return "\n\nNumber " + n +
         " is PROVISIONAL: this project's task numbers are assigned by the server when the task syncs, so this task "
         "will end up with a different number, and " +
         n + " may by then belong to another task. Refer to it by its ID in every later call, and when telling the "
             "user about it, name it by its title rather than by " +
         n + ".";
}

}  // namespace calvorine_machine::mcp::tools
