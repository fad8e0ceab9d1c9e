// The bindings of the copy and paste commands of portable task bundles; both asynchronous, their
// work called inside the job.
#pragma once

#include <string>

#include "attachments/bundles.h"
#include "lib/app.h"

namespace calvorine_lib::bundle_bindings {

commands::CmdResult<commands::PasteTaskResult> paste_task_bundle(App& app, std::string project_id, std::string text);
commands::CmdResult<std::string> copy_task_bundle(App& app, std::string project_id, std::string task_id);

}  // namespace calvorine_lib::bundle_bindings
