// Tasks of other projects as this machine sees them (the upstream-task service: reading task
// references such as "VOQ-42", views of referenced tasks, candidates while typing, the reference a
// task is known by elsewhere) and the reference commands built on it. Any thread; the functions
// over a registry connection run under the caller's hold of the application state's lock, and
// other projects' ledgers are opened read-only with connections of their own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "project_commands/projects.h"
#include "domain/task.h"
#include "domain/task_refs.h"
#include "json/codec.h"
#include "mcp/named_task.h"

namespace calvorine_lib::upstream {

using calvorine_core::domain::ProjectTaskRef;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using calvorine_core::store::StoreError;
using calvorine_lib::store::registry::Project;
namespace sqlite = calvorine_core::store::sqlite;
template <class T>
using Result = std::expected<T, StoreError>;

// A task of another project: its reference flattened, then its live state and the id under which
// its project is known here (both always written, null when unknown).
struct UpstreamTaskView {
  std::string project;
  std::string project_key;
  std::string project_name;
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  std::optional<TaskState> state;
  std::optional<std::string> local_project_id;

  ProjectTaskRef as_ref() const { return {project, project_key, project_name, task_id, number, title}; }
  // The reference completed with what the registry and that project's ledger know now; never fails.
  static UpstreamTaskView resolve(sqlite::Connection& reg, const ProjectTaskRef& ref);
  bool operator==(const UpstreamTaskView&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(UpstreamTaskView)

// Reference text → view, written as one JSON object.
void write_json(std::string& out, const std::map<std::string, UpstreamTaskView>& views);

// Where a moved task went and where it came from.
struct TaskMove {
  std::optional<UpstreamTaskView> moved_to;
  std::optional<UpstreamTaskView> moved_from;
  bool operator==(const TaskMove&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TaskMove)

// One task offered while a reference is typed.
struct ReferenceCandidate {
  std::string label;
  std::string project_key;
  std::string project_name;
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  TaskState state = TaskState::Backlog;
  std::int64_t updated_at = 0;
  bool operator==(const ReferenceCandidate&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReferenceCandidate)

// "KEY-123" with white space around it: the key as written (2 to 10 ASCII letters) and the number.
using calvorine_core::domain::parse_reference;

// The project's ledger opened read-only with a connection of its own; none when this machine has
// no ledger file for it (or the id is not a project id).
std::optional<sqlite::Connection> open_ledger_read_only(const std::string& project_id);

// The task's reference as other projects record it.
Result<ProjectTaskRef> reference_to(sqlite::Connection& reg, const Project& project, const Task& task);

// What a reference text names: a task of this project, or one of a declared upstream project.
using calvorine_machine::mcp::NamedTask;
// None when the text is no reference; an error for an undeclared key, an upstream project not on
// this machine, or a number no task has.
Result<std::optional<NamedTask>> resolve_reference(sqlite::Connection& reg, const std::string& project_id,
                                                   std::string_view text);
// A view for a task of a declared upstream project; none for no reference or a local task.
Result<std::optional<UpstreamTaskView>> reference_view(sqlite::Connection& reg, const std::string& project_id,
                                                       std::string_view text);
// The 100 most recently updated tasks of each upstream project on this machine, newest first.
std::vector<ReferenceCandidate> reference_candidates(sqlite::Connection& reg, const std::string& project_id);

}  // namespace calvorine_lib::upstream

namespace calvorine_lib::commands {

// Reference text → view, for the texts that name tasks of declared upstream projects.
LinkResult<std::map<std::string, upstream::UpstreamTaskView>> resolve_task_references(
    AppState& state, const std::string& project_id, const std::vector<std::string>& references);
LinkResult<std::vector<upstream::ReferenceCandidate>> list_reference_candidates(AppState& state,
                                                                               const std::string& project_id);

// A reference the project chat found in a message.
struct ChatReference {
  struct TaskNumber {
    std::int64_t number = 0;
  };
  struct Code {
    std::string repo;
    std::string path;
    std::optional<std::string> symbol;
  };
  std::variant<TaskNumber, Code> v;
};

// One resolved chat reference.
struct ResolvedReference {
  enum class Kind : std::uint8_t { Task, File, Directory, Missing };
  Kind kind = Kind::Missing;
  std::string label;
  std::string title;      // task
  std::string state;      // task
  std::string id;         // task
  std::string full_path;  // file, directory
  std::optional<std::string> symbol;  // file
};

// Resolves in order and drops references to nothing; reads no database.
std::vector<ResolvedReference> resolve_references(const std::vector<ChatReference>& references,
                                                  const std::vector<std::string>& repositories,
                                                  const std::vector<calvorine_core::domain::Task>& tasks,
                                                  std::string_view project_key);

}  // namespace calvorine_lib::commands
