// The runner's state in one record for the runner page: configuration, service, status file and
// whether it is current, the sessions with the local tasks they work on, and the log's tail.
// Any thread; the cache of task matches is guarded by its own mutex (`kFoundMutex` in the .cpp),
// taken before the application state's locks, never after them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/task_sessions.h"
#include "json/codec.h"
#include "self_hosted/service.h"
#include "self_hosted/status.h"
#include "state/state.h"
#include "task_values/workflow.h"

namespace calvorine_lib::local_runner {

struct MachineView {
  std::string machineId;
  std::string name;
  std::string controlPlaneUrl;
  calvorine_machine::self_hosted::Mode mode = calvorine_machine::self_hosted::Mode::Process;
  bool modeChosen = false;
  std::uint32_t concurrency = 1;
  std::optional<std::string> image;
  std::optional<std::string> runtime;
  bool operator==(const MachineView&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MachineView)

struct CommentView {
  std::string body;
  std::int64_t at = 0;
  bool operator==(const CommentView&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CommentView)

// One runner session (its ten keys as the status file gives them) with this program's task.
struct SessionView {
  std::string sandboxId;
  std::string taskId;
  std::string projectId;
  std::string projectKey;
  std::string projectName;
  std::string harness;
  std::string branch;
  std::uint64_t startedAt = 0;
  std::optional<std::string> step;
  std::optional<std::uint64_t> stepAt;
  std::optional<std::string> localProjectId;
  std::optional<std::string> taskRef;
  std::optional<std::string> taskTitle;
  std::optional<calvorine_core::domain::TaskState> taskState;
  std::optional<std::string> attentionReason;
  std::optional<std::string> runStep;
  std::optional<calvorine_core::domain::TaskProgress> progress;
  std::optional<CommentView> lastComment;

  static SessionView of(const calvorine_machine::self_hosted::StatusSession& s);
  // "APP-42  Title", else "{projectKey} task {first 8 characters of the task id}".
  std::string label() const;
  // Needs attention, progress, run step or the runner's step, the first that says something.
  std::optional<std::string> doing() const;
  bool operator==(const SessionView&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SessionView)

struct Snapshot {
  std::string configPath;
  bool paired = false;
  std::optional<MachineView> machine;
  bool claudeSignedIn = false;
  std::string claudeTokenPath;
  std::optional<std::string> binary;
  bool cloudMachine = false;
  std::optional<std::string> claudeCli;
  std::string computerName;
  calvorine_machine::self_hosted::ServiceView service;
  std::optional<calvorine_machine::self_hosted::Status> status;
  bool live = false;
  bool outdated = false;
  std::vector<SessionView> sessions;
  std::optional<std::string> logPath;
  bool operator==(const Snapshot&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Snapshot)

// From files and programs alone, as of `now` (ms since the epoch); never fails.
Snapshot read(const std::filesystem::path& config_path, std::uint64_t now);
// `read` of the default configuration, then each session's local task. Never fails.
Snapshot snapshot(commands::AppState& state);
// Forgets the task matches (tests).
void forget_matches_for_tests();

}  // namespace calvorine_lib::local_runner
