// What the git and workspace commands share: the facts read under the lock before any git runs
// (project, task, each repository's configured base), base resolution on those facts, the task's
// workspace and worktree names, the run-driver and live-session checks, system appends, and the
// bounded parallel map. Any thread; the state's locks are taken only inside the reads and appends.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "state/common.h"
#include "domain/event.h"
#include "registry/projects.h"

namespace calvorine_lib::git_commands {

using calvorine_core::domain::Task;
using commands::AppState;
using commands::CmdResult;
using commands::StoreError;
using store::registry::Project;
namespace sqlite = calvorine_core::store::sqlite;

// Read under the lock, then used with no lock held while git runs.
struct Facts {
  Project project;
  Task task;
  std::map<std::string, std::optional<std::string>> configured_base;  // repository path → base
};

CmdResult<Project> read_project(AppState& state, const std::string& project_id);
CmdResult<Task> read_task(AppState& state, const std::string& project_id, const std::string& task_id);
// The project, the task and every repository's configured base, in three short lock passes.
CmdResult<Facts> read_facts(AppState& state, const std::string& project_id, const std::string& task_id);

// The task's base in `repo` on facts already read: its own base, the configured one, the default.
std::string base_of(const Facts& facts, const std::string& repo);
// A repository's worktree name: the last component of its path, or "repo".
std::string repo_name(const std::string& repo_path);
// The first repository of the project whose worktree name is `name`.
std::optional<std::string> repo_named(const Project& project, const std::string& name);
// "<data dir>/workspaces/<task id>".
CmdResult<std::filesystem::path> workspace_of(const std::string& task_id);
// Anything at the path (its metadata can be read).
bool present(const std::filesystem::path& path);
// Nothing when every repository's worktree present in `workspace` is the one git made for the
// task; otherwise the sentence that refuses to change or remove anything in any of them.
CmdResult<void> own_worktrees(const Project& project, const std::filesystem::path& workspace);

// Whether this machine may act on the task: refuses another machine's claim or running circuit.
CmdResult<void> ensure_run_driver(AppState& state, const std::string& project_id, const Task& task);
// A live interactive agent session of this machine under the task's id.
bool session_live(const std::string& task_id);

// Appends one event as the system at `time`; the stored event.
CmdResult<calvorine_core::domain::Event> append_as(AppState& state, const std::string& project_id,
                                                   const std::string& stream, const calvorine_core::domain::Actor& actor,
                                                   const calvorine_core::domain::EventPayload& payload, std::int64_t time);
// A system comment (fresh id, no kind) on the task's stream.
CmdResult<calvorine_core::domain::Event> system_comment(AppState& state, const std::string& project_id,
                                                        const std::string& task_id, const std::string& body,
                                                        std::int64_t time);

// Runs `fn` over `items` on at most `bound` scoped threads (one when 0, never more than items); one
// slot per item in item order, empty where `fn` threw. Every worker has ended when it returns.
template <class T, class F>
auto par_map(const std::vector<T>& items, std::size_t bound, F&& fn)
    -> std::vector<std::optional<std::invoke_result_t<F&, const T&>>> {
  using R = std::invoke_result_t<F&, const T&>;
  std::vector<std::optional<R>> slots(items.size());
  if (items.empty()) return slots;
  std::size_t workers = bound == 0 ? 1 : std::min(bound, items.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < items.size(); i = next.fetch_add(1)) {
      try {
        slots[i].emplace(fn(items[i]));
      } catch (...) {
        // The slot stays empty; the worker goes on with the next item.
      }
    }
  };
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(work);
    } catch (const std::exception&) {
      break;  // the threads that did start, and this one, take every item
    }
  }
  work();
  return slots;
}

}  // namespace calvorine_lib::git_commands
