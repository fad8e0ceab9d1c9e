/*
 * Generates one binding per command from a work function and the list of its JSON keys. The macro
 * defines a function with the signature the header declares, and that function calls the shared
 * template, which learns the parameter types from the function pointer, decodes the keys into
 * them, runs the work and answers the invocation. Adding a command takes a declaration in the
 * header and a line here whose keys follow the work's parameter order.
 */
#include "bindings/task_bindings.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include "attachments/attachments.h"
#include "task_notes/labels.h"
#include "task_notes/notes.h"
#include "tasks/search.h"
#include "task_templates/task_templates.h"
#include "tasks/tasks.h"
#include "refusal_texts/texts.h"
#include "bindings/dispatch.h"

namespace calvorine_lib::task_bindings {

namespace {

using commands::AppState;
using dispatch::Key;

// Takes a function pointer type apart into its parameter types. The primary template has no body,
// so anything other than a plain function pointer fails to compile.
template <class F>
struct work_signature;
// A work function over the shared state.
template <class R, class... A>
struct work_signature<R (*)(AppState&, A...)> {
  // A function whose first parameter is AppState& fits both specializations; this one is chosen
  // because it is the more specialized. The state is left out of args, and references and const
  // are stripped so that the tuple owns its values: (AppState&, const std::string&, bool) gives
  // std::tuple<std::string, bool>.
  static constexpr bool takes_state = true;
  using args = std::tuple<std::remove_cvref_t<A>...>;
};
// A work function that touches no state.
template <class R, class... A>
struct work_signature<R (*)(A...)> {
  // Here args covers every parameter, since there is no leading state to leave out.
  static constexpr bool takes_state = false;
  using args = std::tuple<std::remove_cvref_t<A>...>;
};

// Tells work that can fail from work that returns a plain value, which decides how the result is
// wrapped before it is answered.
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// The frame of every binding here: the state first (its absence answered before any key is
// read), then each key in parameter order, the first refusal being the whole answer; then the
// work, and its value as JSON or its error as a JSON string.
template <auto Fn, Key... Keys>
void bound(App& app, shell::Invocation&& inv) {
  using Sig = work_signature<decltype(Fn)>;
  using Args = typename Sig::args;
  // Checks the count only. Two keys of the same type in the wrong order still compile and would
  // feed each value to the other's parameter. For change_state the four keys match the four
  // parameters after the state.
  static_assert(std::tuple_size_v<Args> == sizeof...(Keys), "one key per parameter");
  AppState* state = app.try_state();
  // Decided at compile time, so work that needs no state is still carried out and answered while
  // the state is absent.
  if constexpr (Sig::takes_state) {
    if (state == nullptr) {
      inv.reject(commands::texts::state_not_managed("state", inv.command()));
      return;
    }
  }
  // The invocation is lent, not moved, because it is needed again for the answer below.
  auto decoded = dispatch::decode_args<Args, Keys...>(inv, &dispatch::bytes_payload_refusal);
  // The refusal has been answered during decoding, so this path must not answer again.
  if (!decoded) return;
  // Unpacks the tuple into one call. Each element is a wrapper around its decoded value, hence the
  // dereference, and is moved out because it is used once. The values stay alive in the tuple
  // until the work returns, so parameters taken by reference are valid throughout.
  auto result = std::apply(
      [&](auto&&... a) {
        if constexpr (Sig::takes_state) return Fn(*state, std::move(*a)...);
        else return Fn(std::move(*a)...);
      },
      std::move(*decoded));
  // The answer takes an expected, so a plain value is wrapped as a success: a bool becomes
  // std::expected<bool, std::string>. Work with nothing to report must return an expected of void,
  // as a bare void could not be stored in result.
  if constexpr (is_expected<decltype(result)>::value) {
    dispatch::answer(inv, std::move(result));
  } else {
    dispatch::answer(inv, std::expected<decltype(result), std::string>(std::move(result)));
  }
}

}  // namespace

// The __VA_OPT__ drops the comma when no keys follow, so task_template_starters expands to bound
// with the function alone. The binding's name and the work's may differ, as with get_task and
// show_task. The work function must not be overloaded, since its type is deduced from its address.
#define CALVORINE_BIND(name, fn, ...) \
  void name(App& app, shell::Invocation&& inv) { bound<fn __VA_OPT__(, ) __VA_ARGS__>(app, std::move(inv)); }

// ---- Tasks and their fields ----
CALVORINE_BIND(create_task, &commands::create_task, "projectId", "title", "parentId", "baseBranch")
CALVORINE_BIND(set_title, &commands::set_title, "projectId", "taskId", "title")
CALVORINE_BIND(set_description, &commands::set_description, "projectId", "taskId", "description")
CALVORINE_BIND(set_priority, &commands::set_priority, "projectId", "taskId", "priority")
CALVORINE_BIND(set_due_date, &commands::set_due_date, "projectId", "taskId", "dueDate")
CALVORINE_BIND(set_start_date, &commands::set_start_date, "projectId", "taskId", "startDate")
CALVORINE_BIND(set_task_reminder, &commands::set_task_reminder, "projectId", "taskId", "remindDaysBefore")
CALVORINE_BIND(set_assignee, &commands::set_assignee, "projectId", "taskId", "assignee")
CALVORINE_BIND(set_task_subtask_base, &commands::set_task_subtask_base, "projectId", "taskId", "subtaskBase")
CALVORINE_BIND(change_state, &commands::change_state, "projectId", "taskId", "newState", "stopWork")
CALVORINE_BIND(set_parent, &commands::set_parent, "projectId", "taskId", "parentId")
CALVORINE_BIND(undo_edit, &commands::undo_edit, "projectId", "taskId")
CALVORINE_BIND(redo_edit, &commands::redo_edit, "projectId", "taskId")

// ---- Reading ----
CALVORINE_BIND(list_events, &commands::list_events, "projectId", "taskId")
CALVORINE_BIND(list_all_subtasks, &commands::list_all_subtasks, "projectId")
CALVORINE_BIND(list_subtasks, &commands::list_subtasks, "projectId", "parentId")
CALVORINE_BIND(get_task, &commands::show_task, "projectId", "taskId")
CALVORINE_BIND(list_tasks, &commands::show_tasks, "projectId")

// ---- Templates ----
CALVORINE_BIND(create_template_from_task, &commands::create_template_from_task, "projectId", "taskId")
CALVORINE_BIND(preview_task_template, &commands::preview_task_template, "template", "arguments")
CALVORINE_BIND(delete_task_template, &commands::delete_task_template, "templateId")
CALVORINE_BIND(save_task_template, &commands::save_task_template, "template")
CALVORINE_BIND(get_task_template, &commands::get_task_template, "templateId")
CALVORINE_BIND(list_task_templates, &commands::list_task_templates, "projectId")
CALVORINE_BIND(create_task_from_template, &commands::create_task_from_template, "projectId", "templateId", "arguments",
               "titleOverride")
CALVORINE_BIND(validate_task_template, &commands::validate_task_template, "template")
CALVORINE_BIND(task_template_starters, &commands::task_template_starters)

// ---- Search ----
CALVORINE_BIND(search_tasks, &commands::search_tasks, "projectId", "query", "states", "limit")

// ---- Comments, code references, attachments ----
CALVORINE_BIND(read_attachment, &commands::read_attachment, "projectId", "taskId", "attachmentId")
CALVORINE_BIND(detach_file, &commands::detach_file, "projectId", "taskId", "attachmentId")
CALVORINE_BIND(attach_file_bytes, &commands::attach_file_bytes, "projectId", "taskId", "filename", "contents")
CALVORINE_BIND(attach_file, &commands::attach_file, "projectId", "taskId", "sourcePath")
CALVORINE_BIND(remove_code_ref, &commands::remove_code_ref, "projectId", "taskId", "repo", "path", "symbol")
CALVORINE_BIND(add_code_ref, &commands::add_code_ref, "projectId", "taskId", "codeRef")
CALVORINE_BIND(resolve_code_refs, &commands::resolve_code_refs, "projectId", "taskId")
CALVORINE_BIND(flag_comment, &commands::flag_comment, "projectId", "taskId", "commentId")
CALVORINE_BIND(unretract_comment, &commands::unretract_comment, "projectId", "taskId", "retractionEventId")
CALVORINE_BIND(retract_comment, &commands::retract_comment, "projectId", "taskId", "commentEventId")
CALVORINE_BIND(delete_comment, &commands::delete_comment, "projectId", "taskId", "commentId")
CALVORINE_BIND(add_comment, &commands::add_comment, "projectId", "taskId", "body", "flag")

// ---- Labels and the pending-push count ----
CALVORINE_BIND(pending_push_count, &commands::pending_push_count, "projectId")
CALVORINE_BIND(delete_label, &commands::delete_label, "projectId", "labelId")
CALVORINE_BIND(describe_label, &commands::describe_label, "projectId", "labelId", "description")
CALVORINE_BIND(rename_label, &commands::rename_label, "projectId", "labelId", "name")
CALVORINE_BIND(recolor_label, &commands::recolor_label, "projectId", "labelId", "color")
CALVORINE_BIND(create_label, &commands::create_label, "projectId", "name", "color")
CALVORINE_BIND(list_labels, &commands::list_labels, "projectId")
CALVORINE_BIND(remove_label, &commands::remove_label, "projectId", "taskId", "label")
CALVORINE_BIND(add_label, &commands::add_label, "projectId", "taskId", "label")

#undef CALVORINE_BIND

}  // namespace calvorine_lib::task_bindings
