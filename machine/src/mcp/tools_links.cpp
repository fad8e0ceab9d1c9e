// Dependency, label, code-reference, start-offer and attachment tools.
#include "mcp/tool_families.h"
#include "mcp/tool_schema.h"

namespace calvorine_machine::mcp::tools {

using calvorine_core::json::Array;
using calvorine_core::json::Value;

namespace {
// The waiting end of an edge, shared by both dependency tools. Because it falls back to the
// session's own task, neither tool lists `task_id` as required; a session without a task must
// still pass it, which the schema can't express. Naming a task outside the family makes the call
// wait for the user, so it may take long or fail.
Value waiting_task_prop() {
  return string_prop(
      "The task that waits; left out, your session's own task. The edge usually worth recording joins two other "
      "tasks, though: pass the id of one of your sub-tasks (from `list_subtasks`) to say it waits for a second "
      "one. Without asking, a coding session may order any task of the family its own work belongs to: its own "
      "task, the tasks above and below it, the tasks filed alongside it, the tasks it filed itself with "
      "`create_task` or `create_subtask`, and the tasks it is already ordered against. Naming a task outside that "
      "family asks the user: the call waits while they accept or reject it, and fails on a rejection. An "
      "authoring session may name any task of the project. A session without a task of its own (the chat panel) "
      "must pass it.");
}
}  // namespace

namespace {
// The direction is easy to reverse: `{"task_id":"B","depends_on":"A"}` means that A lands first
// and B waits. If A already waits for B, the new edge would close a loop and is refused. A
// sub-task can't depend on its parent for the same reason, since the parent already waits for it
// without an edge being recorded.
Value add_dependency_def() {
  return tool(
      "add_dependency",
      "Record that one task depends on another: the task depended on has to land before the dependent one can "
      "be worked. Use it to put a set of tasks in the order they have to happen, so the chain reads as a graph "
      "that can be followed. A parent already depends on its sub-tasks, so that edge is never needed; what is "
      "worth adding is the order between siblings.\n\nBoth ends are named by id, `task_id` being the task that "
      "waits and `depends_on` the one that lands first, so two sub-tasks can be ordered against each other "
      "without either being the task you work on. `depends_on` also takes a task of a project this one relies "
      "on, written as a person writes it: `MID-123`. The call is refused if the edge would make a cycle "
      "(depending on your own parent included), since a cycle has no first step.",
      {{"depends_on",
        string_prop("The task that must land first, as a rule by its id as `list_subtasks`, `list_tasks` or "
                    "`get_task` give it. The identifier a person writes is accepted too: `VOQ-42` names a task on "
                    "this board, and `MID-123` a task in a project this one relies on; that written form is the "
                    "only way to name a task of another project, whose id means nothing here. An upstream task "
                    "waited on like this can be read with `get_task`, shows in the dependency graph, and stops "
                    "blocking once it lands in its own project; nothing is written to the other project's board.")},
       {"task_id", waiting_task_prop()}},
      {"depends_on"});
}

// Takes the ends the same way round as `add_dependency`, so the same arguments undo an edge. A
// missing edge counts as success, which makes repeating the call harmless, but it also means that
// swapped ends raise no error and leave the real edge in place.
Value remove_dependency_def() {
  return tool(
      "remove_dependency",
      "Drop a dependency edge, so the dependent task no longer waits for the other one. Name both ends as "
      "`add_dependency` does: `task_id` is the task that was waiting and `depends_on` the one it waited for "
      "(`MID-123` for a task of a project this one relies on). Removing an edge that isn't there is not an error.",
      {{"depends_on", string_prop("The task to stop waiting for: its id, or `MID-123` for one in a project this one "
                                  "relies on.")},
       {"task_id", waiting_task_prop()}},
      {"depends_on"});
}

// Uses `target_task_prop`, not `waiting_task_prop`, because a label concerns one task and no order
// between two. Only `label` is required.
Value add_label_def() {
  return tool("add_label", "Add a label to a task.",
                     {{"label", string_prop("")}, {"task_id", target_task_prop()}}, {"label"});
}

Value remove_label_def() {
  return tool("remove_label", "Remove a label from a task.",
                     {{"label", string_prop("")}, {"task_id", target_task_prop()}}, {"label"});
}

constexpr Builder kDependencyLabelTools[] = {
    {"add_dependency", add_dependency_def},
    {"remove_dependency", remove_dependency_def},
    {"add_label", add_label_def},
    {"remove_label", remove_label_def},
};
}  // namespace

std::span<const Builder> dependency_label_tools() { return kDependencyLabelTools; }

namespace {
// Leaving `symbol` out is not a wildcard: it matches the file-level reference. To remove a
// reference to one function in that file, the call has to name the function's symbol as well as
// the repo and path.
Value remove_code_reference_def() {
  return tool("remove_code_reference",
                     "Remove a code reference from a task (identified by repo + path, and optional symbol).",
                     {{"path", string_prop("Repo-relative file path.")},
                      {"repo", string_prop("")},
                      {"symbol", string_prop("Optional symbol; omit to match a file-level reference.")},
                      {"task_id", target_task_prop()}},
                     {"repo", "path"});
}

// `when` decides whether the call blocks. Omitted, it counts as `after_merge`: the call returns at
// once and the prompt is held until the merge. With `now` the caller waits for the answer, and a
// task started that way begins from a base branch without the caller's changes.
Value request_start_def() {
  return tool(
      "request_start",
      "Offer a task for the user to start: the next piece of work, once you have created that task or found an "
      "existing one. By default the offer is held until your own task's work is merged, and the user is "
      "prompted then: a task that builds on your changes cannot be worked before they are on the base branch. "
      "Such a call returns at once, so record the suggestion and finish your work.\n\n`when` = \"now\" is only "
      "for work that does not depend on your changes at all: that call blocks until the user accepts or "
      "rejects, and returns which it was.",
      {{"reason", string_prop("Briefly, why this is the task to start. It is shown to the user in the prompt, which "
                              "they may read long after your session has ended.")},
       {"task_id", string_prop("The id of the task to start.")},
       {"when", string_enum("\"after_merge\" (the default): record the suggestion and let the prompt fire once this "
                            "task's work is merged, the right choice whenever the task builds on what you just did. "
                            "\"now\": ask at once and block for the answer, only for work independent of your "
                            "changes.",
                            {"after_merge", "now"})}},
      {"task_id"});
}

// Two uses in one tool, told apart by `attachment_id`: absent, the call lists what is available;
// present, it copies that file. Nothing is required, so that the empty call stays valid.
Value copy_attachment_def() {
  return tool(
      "copy_attachment",
      "Copy a file attached to the task into your workspace so you can read or use it. Call it with no "
      "arguments to list the available attachments and their ids.",
      {{"attachment_id", string_prop("The id of the attachment to copy (from the task's attachments list in get_task). "
                                     "Omit to list available attachments.")},
       {"destination", string_prop("Optional path, relative to your workspace, to copy the file to. By default it goes "
                                   "to the workspace root under the name it was attached with.")}});
}

constexpr Builder kReferenceStartTools[] = {
    {"remove_code_reference", remove_code_reference_def},
    {"request_start", request_start_def},
    {"copy_attachment", copy_attachment_def},
};
}  // namespace

std::span<const Builder> reference_start_tools() { return kReferenceStartTools; }

}  // namespace calvorine_machine::mcp::tools
