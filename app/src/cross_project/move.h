// Handing a task over to an upstream project, and filing tasks and requests into one: choosing the
// destination among the declared upstream projects, writing the new task into its ledger, and the
// commands around it. Any thread; the ledger work runs under the application state's lock with
// ledger connections of its own, and the sync nudges after it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cross_project/references.h"
#include "domain/actor.h"
#include "json/codec.h"
#include "task_values/workflow.h"

namespace calvorine_lib::upstream {

// The local project id of the declared upstream project the text names; `verb` completes the
// refusal for an upstream project that is not on this machine.
Result<std::string> destination(sqlite::Connection& reg, const std::string& project_id, std::string_view text,
                                std::string_view verb);

// Where a task written into another project came from.
struct Origin {
  struct Moved {
    ProjectTaskRef from;
    std::optional<std::string> reporter;
  };
  struct Filed {
    calvorine_core::domain::ProjectRef from;
  };
  struct Requested {
    ProjectTaskRef by;
  };
  std::variant<Moved, Filed, Requested> v;
};

// Creates the task in the destination's ledger (a provisional number when it is bound to the
// cloud) with its description, priority and origin; the new task's reference.
Result<ProjectTaskRef> write_upstream_task(sqlite::Connection& reg, const calvorine_core::domain::Actor& actor,
                                           const std::string& destination_id, const std::string& title,
                                           const std::string& description, calvorine_core::domain::Priority priority,
                                           const Origin& origin, std::int64_t now);

// Files the task anew in the destination and cancels it here with a link to its successor.
Result<ProjectTaskRef> move_task(sqlite::Connection& reg, const calvorine_core::domain::Actor& actor,
                                 const std::string& project_id, const std::string& task_id,
                                 std::string_view destination_text, std::int64_t now);

}  // namespace calvorine_lib::upstream

namespace calvorine_lib::commands {

struct MoveTaskResult {
  calvorine_core::domain::Task task;
  calvorine_core::domain::ProjectTaskRef destination;
};
CALVORINE_JSON_RECORD_CODEC(MoveTaskResult)

LinkResult<MoveTaskResult> move_task_to_project(AppState& state, const std::string& project_id,
                                                const std::string& task_id, const std::string& destination,
                                                std::optional<bool> stop_work);
LinkResult<calvorine_core::domain::ProjectTaskRef> create_task_in_upstream(AppState& state,
                                                                          const std::string& project_id,
                                                                          const std::string& upstream,
                                                                          const std::string& title,
                                                                          const std::optional<std::string>& description);
LinkResult<calvorine_core::domain::Task> create_upstream_request(AppState& state, const std::string& project_id,
                                                                 const std::string& task_id,
                                                                 const std::string& upstream, const std::string& title,
                                                                 const std::optional<std::string>& description);

}  // namespace calvorine_lib::commands
