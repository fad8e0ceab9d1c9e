// Writing into upstream projects on behalf of a task: filing a task or a request in a declared
// upstream project and making a task wait, or stop waiting, on a task there. Any thread; each call
// opens the ledgers it writes with connections of its own (the registry connection is the caller's).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cross_project/move.h"
#include "cross_project/references.h"
#include "domain/actor.h"

namespace calvorine_lib::upstream {

inline constexpr std::string_view kTaskNeedsTitle = "a task needs a title";
inline constexpr std::string_view kRequestNeedsTitle = "a request needs a title";

// Files a task in the upstream project the text names, recording the project it came from; the
// new task's reference.
Result<ProjectTaskRef> create_task_in(sqlite::Connection& reg, const calvorine_core::domain::Actor& actor,
                                      const std::string& project_id, std::string_view upstream,
                                      const std::string& title, const std::string& description, std::int64_t now);

// Files a request for the requesting task in the upstream project and makes the requesting task
// wait on it; the new task's reference. The two ledgers are not written in one transaction: a
// failure after the request was written leaves the request without the edge on it.
Result<ProjectTaskRef> create_request(sqlite::Connection& reg, const calvorine_core::domain::Actor& actor,
                                      const std::string& project_id, const std::string& task_id,
                                      std::string_view upstream, const std::string& title,
                                      const std::string& description, std::int64_t now);

// Refuses when the upstream task already waits on this task (one step back only). `read` is the
// upstream task when the caller has it already; otherwise it is read here, and a task that cannot
// be read is accepted.
Result<void> refuse_cross_project_cycle(sqlite::Connection& reg, const std::string& project_id,
                                        const std::string& task_id, const ProjectTaskRef& upstream,
                                        const Task* read = nullptr);

// Makes the task wait on the upstream task; true when it already did (nothing written).
Result<bool> record_dependency(sqlite::Connection& reg, const calvorine_core::domain::Actor& actor,
                               const std::string& project_id, const std::string& task_id,
                               const ProjectTaskRef& upstream, std::int64_t now, const Task* read = nullptr);

struct AddedDependency {
  ProjectTaskRef upstream;
  bool already = false;
};
// The same from a reference typed as a person writes it ("MID-123").
Result<AddedDependency> add_dependency(sqlite::Connection& reg, const calvorine_core::domain::Actor& actor,
                                       const std::string& project_id, const std::string& task_id,
                                       std::string_view reference, std::int64_t now);

// Stops the task waiting on the upstream task named by (scope key, task id); nothing is written
// when it did not wait on it, which is no error.
Result<void> remove_dependency(const calvorine_core::domain::Actor& actor, const std::string& project_id,
                               const std::string& task_id, const std::string& upstream_scope_key,
                               const std::string& upstream_task_id, std::int64_t now);

}  // namespace calvorine_lib::upstream
