// The bindings of the task, template, comment, code-reference, attachment and label commands:
// each decodes its camelCase keys in order and answers its work's JSON or error text once.
// Synchronous ones run on the dispatching thread, asynchronous ones on a job worker.
#pragma once

#include "lib/app.h"
#include "shell/invocation.h"

namespace calvorine_lib::task_bindings {

using Binding = void(App&, shell::Invocation&&);

// Tasks and their fields
Binding create_task, set_title, set_description, set_priority, set_due_date, set_start_date, set_task_reminder,
    set_assignee, set_task_subtask_base, change_state, set_parent, undo_edit, redo_edit;
// Reading
Binding list_events, list_all_subtasks, list_subtasks, get_task, list_tasks;
// Templates
Binding create_template_from_task, preview_task_template, delete_task_template, save_task_template,
    get_task_template, list_task_templates, create_task_from_template, validate_task_template, task_template_starters;
// Search
Binding search_tasks;
// Comments, code references, attachments
Binding read_attachment, detach_file, attach_file_bytes, attach_file, remove_code_ref, add_code_ref,
    resolve_code_refs, flag_comment, unretract_comment, retract_comment, delete_comment, add_comment;
// Labels and the pending-push count
Binding pending_push_count, delete_label, describe_label, rename_label, recolor_label, create_label, list_labels,
    remove_label, add_label;

}  // namespace calvorine_lib::task_bindings
