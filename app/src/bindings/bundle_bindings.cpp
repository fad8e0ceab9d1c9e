/*
 * Hands a bundle's text, or the task to copy, to the bundle commands with the application state
 * and returns their result unchanged.
 */
#include "bindings/bundle_bindings.h"

namespace calvorine_lib::bundle_bindings {

commands::CmdResult<commands::PasteTaskResult> paste_task_bundle(App& app, std::string project_id, std::string text) {
  return commands::paste_task_bundle(app.state(), project_id, text);
}
commands::CmdResult<std::string> copy_task_bundle(App& app, std::string project_id, std::string task_id) {
  return commands::copy_task_bundle(app.state(), project_id, task_id);
}

}  // namespace calvorine_lib::bundle_bindings
