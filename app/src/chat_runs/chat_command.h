// The project chat's command runner: where a command runs, the approved shell line run with its output streamed and kept, stopping, the agent's account.
// Any thread; the table of running commands is guarded by `running_mutex` (chat_command.cpp); a run holds its calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "state/common.h"
#include "json/value.h"
#include "mcp/handler.h"
#include "registry/projects.h"

namespace calvorine_lib::commands {
class AppState;
}

namespace calvorine_lib::chat_command {

using calvorine_core::store::StoreError;
namespace json = calvorine_core::json;

// Where a command runs: a task's worktree of a repository, or the project's own checkout.
struct Target {
  std::filesystem::path dir;
  std::string label;
  bool checkout = false;
};

// How a run ended. No exit code when the process did not end with an exit status.
struct CommandOutcome {
  std::optional<int> exit_code;
  bool timed_out = false;
  bool stopped = false;
  std::int64_t duration_ms = 0;
  std::string output_tail;
};

// The run as the chat keeps it.
struct CommandRun {
  std::string run_id;
  std::string command;
  std::string cwd;
  std::string label;
  std::optional<int> exit_code;
  bool timed_out = false;
  bool stopped = false;
  std::int64_t duration_ms = 0;
  std::string output;
  bool truncated = false;
};
// {"runId","command","cwd","label","exitCode","timedOut","stopped","durationMs","output","truncated"}
json::Value to_value(const CommandRun& run);

// The bytes of a command's output the chat keeps.
inline constexpr std::size_t kKeptOutput = 131'072;

// The tail buffer: appends, and past the limit drops the beginning at a character boundary.
struct OutputTail {
  std::string text;
  bool truncated = false;
  void append(std::string_view chunk, std::size_t limit = kKeptOutput);
};

// The project's repository named by `repo` (exact path, else unique name), then the task's worktree
// of it or the project's checkout.
// `task` is the task and its workspace folder, when one was named.
struct TaskPlace {
  std::int64_t number = 0;
  std::filesystem::path workspace;
};
commands::CmdResult<Target> resolve_target(const store::registry::Project& project,
                                           const std::optional<TaskPlace>& task,
                                           const std::optional<std::string>& repo);
// The same, reading the project from the registry and the task from its ledger.
commands::CmdResult<Target> resolve_target(commands::AppState& state, const std::string& project_id,
                                           const std::optional<std::string>& task_id,
                                           const std::optional<std::string>& repo);

// Sends one "chat://command" payload to the windows.
using Emit = std::function<void(const json::Value&)>;
// Keeps the finished run in the chat's history.
using Record = std::function<std::expected<void, StoreError>(const std::string& project_id,
                                                             const std::string& session_id, const CommandRun& run)>;

struct RunResult {
  CommandOutcome outcome;
  std::optional<std::string> record_error;  // the chat could not keep the run
};

// Runs `/bin/sh -c command` in the target, streaming output, stoppable by run id, then records it.
RunResult run_with(const Emit& emit, const Record& record, const std::string& project_id,
                   const std::string& session_id, const std::string& run_id, const std::string& command,
                   const Target& target, std::chrono::seconds timeout);

// The text the agent receives about a run.
std::string describe(const CommandOutcome& outcome, const Target& target);

void stop(const std::string& run_id);
void stop_session(const std::string& session_id);
// How many commands run now (for tests and the Agents page).
std::size_t running_count();

// Asks the person about exactly this command text: true when allowed.
using Approve = std::function<bool(const std::string& command, const Target& target)>;
using Resolve = std::function<commands::CmdResult<Target>(const std::optional<std::string>& task_id,
                                                          const std::optional<std::string>& repo)>;
// The run_command tool of chat sessions: what was approved is what runs.
std::expected<std::string, StoreError> run_command(const calvorine_machine::mcp::TaskScope& scope,
                                                   const json::Value& arguments, const Resolve& resolve,
                                                   const Approve& approve, const Emit& emit, const Record& record);

}  // namespace calvorine_lib::chat_command
