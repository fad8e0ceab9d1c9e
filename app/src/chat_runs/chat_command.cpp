/*
 * Takes a chat command from the agent's arguments to a finished, recorded run and a text account
 * of it. The arguments are checked, the target is resolved, the person is asked, and only then
 * does the command run, with its output going both to the windows and into a bounded tail. Runs in
 * progress sit in one mutex-guarded table keyed by run id. Stopping only raises a flag found
 * through that table; the thread that runs the command sees it and finishes the bookkeeping.
 */
#include "chat_runs/chat_command.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include "checks/shell.h"
#include "tasks/branches.h"
#include "state/state.h"
#include "domain/event.h"
#include "store/events_tasks.h"
#include "registry/registry.h"
#include "util/clock.h"
#include "util/text.h"

namespace calvorine_lib::chat_command {

namespace {

// The flag is shared between this entry and the run itself, so it outlives the entry's removal
// from the table. The session is kept so that stop_session can find its runs.
struct Running {
  std::string session;
  std::shared_ptr<std::atomic<bool>> stop;
};

std::mutex running_mutex;
// Hold running_mutex for as long as the returned reference is used; the function itself does not
// lock.
std::map<std::string, Running>& running() {
  static std::map<std::string, Running> table;
  return table;
}

// A clock set before 1970 gives 0 rather than a negative time.
std::int64_t now_ms() { return std::max<std::int64_t>(calvorine_core::util::now_ms(), 0); }

// The last path component: "/srv/web" gives "web". A path that ends in a slash has an empty last
// component and gives "repo".
std::string repo_name_of(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  return name.empty() ? "repo" : name;
}

json::Value object() { return json::Value(json::Object{}); }

// Runs the approved line through the one shell runner (its own process group, ended whole on a stop
// or the time-out); what it printed streams to `on_output` in whole characters.
CommandOutcome run_watched(const Target& target, const std::string& command, std::chrono::seconds timeout,
                           const std::shared_ptr<std::atomic<bool>>& stop_flag,
                           const std::function<void(std::string_view)>& on_output) {
  bool printed = false;
  const auto ran = calvorine_machine::checks::run_shell_command_watched(
      target.dir, command, timeout,
      [&](std::string_view chunk) {
        // Stays true after the first non-empty chunk. It decides below whether the runner's own
        // tail is taken, which would otherwise repeat text already passed to on_output.
        printed = printed || !chunk.empty();
        on_output(chunk);
      },
      stop_flag);
  CommandOutcome outcome;
  outcome.exit_code = ran.exit_code;
  outcome.timed_out = ran.timed_out;
  outcome.stopped = ran.stopped;
  outcome.duration_ms = static_cast<std::int64_t>(ran.duration_ms);
  // A command that never started has only the runner's note to say why.
  if (!printed && !ran.exit_code && !ran.timed_out && !ran.stopped) outcome.output_tail = ran.output_tail;
  return outcome;
}

// One decimal, rounded: 3456 ms gives "3.5".
std::string seconds_one_decimal(std::int64_t ms) {
  const double s = static_cast<double>(ms) / 1000.0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", s);
  return buffer;
}

}  // namespace

void OutputTail::append(std::string_view chunk, std::size_t limit) {
  // Only ever set, never cleared, so one overflow marks the whole run as truncated.
  if (calvorine_core::util::append_tail(text, chunk, limit)) truncated = true;
}

json::Value to_value(const CommandRun& run) {
  json::Value v = object();
  v.set("runId", json::Value(run.run_id));
  v.set("command", json::Value(run.command));
  v.set("cwd", json::Value(run.cwd));
  v.set("label", json::Value(run.label));
  // A missing exit code is written as an explicit null, so the key is present in every payload.
  v.set("exitCode", run.exit_code ? json::Value(*run.exit_code) : json::Value(nullptr));
  v.set("timedOut", json::Value(run.timed_out));
  v.set("stopped", json::Value(run.stopped));
  v.set("durationMs", json::Value(run.duration_ms));
  v.set("output", json::Value(run.output));
  v.set("truncated", json::Value(run.truncated));
  return v;
}

// Without `repo` the first repository is taken. With /a/web, /b/web and /c/api, "api" picks /c/api
// and "/b/web" picks that path, but "web" fits two and is refused.
commands::CmdResult<Target> resolve_target(const store::registry::Project& project, const std::optional<TaskPlace>& task,
                                           const std::optional<std::string>& repo) {
  if (project.repo_paths.empty()) {
    return std::unexpected(StoreError::other("this project has no repositories, so there is nowhere to run a command"));
  }
  std::string chosen = project.repo_paths.front();
  if (repo) {
    const std::string wanted = calvorine_core::util::trim(*repo);
    auto exact = std::ranges::find(project.repo_paths, wanted);
    if (exact != project.repo_paths.end()) {
      chosen = *exact;
    } else {
      std::vector<std::string> named;
      for (const auto& p : project.repo_paths) {
        if (repo_name_of(p) == wanted) named.push_back(p);
      }
      // No match and several matches are refused alike. The message lists full paths, and a full
      // path resolves even when names clash.
      if (named.size() != 1) {
        std::string all;
        for (const auto& p : project.repo_paths) all += (all.empty() ? "" : ", ") + p;
        return std::unexpected(StoreError::other("no repository here is called \"" + wanted +
                                                 "\". This project's repositories are: " + all));
      }
      chosen = named.front();
    }
  }
  const std::string name = repo_name_of(chosen);
  if (!task) return Target{chosen, name + " (your checkout)", true};
  const std::filesystem::path worktree = task->workspace / name;
  // Key "AB" and task number 12 give "AB-12", which starts the label and the error text.
  const std::string ref = project.key + "-" + std::to_string(task->number);
  std::error_code ec;
  // Tests for existence only, because in a linked git worktree ".git" is a file, not a directory.
  // With the error code overload, a path that cannot be examined counts as no workspace instead of
  // throwing.
  if (!std::filesystem::exists(worktree / ".git", ec)) {
    return std::unexpected(StoreError::other(
        ref + " has no workspace for " + name +
        " — nothing has been started on it yet, so there is no worktree to run a command in. Run it in the "
        "project's own checkout (omit task_id) or tell the user the task has to be started first."));
  }
  return Target{worktree, ref + " · " + name, false};
}

// Looks up the task only when an id is given, in the ledger of the same project. The first lookup
// that fails ends the call with its error.
commands::CmdResult<Target> resolve_target(commands::AppState& state, const std::string& project_id,
                                           const std::optional<std::string>& task_id,
                                           const std::optional<std::string>& repo) {
  auto project = CV_TRY(state.with_registry([&](store::Registry& reg) { return store::registry::get_project(reg, project_id); }));
  std::optional<TaskPlace> place;
  if (task_id) {
    auto task = CV_TRY(state.with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& conn) {
      return calvorine_core::store::events::get_task(conn, *task_id);
    }));
    auto workspace = CV_TRY(commands::workspace_dir(task.id));
    place = TaskPlace{task.number, workspace};
  }
  return resolve_target(project, place, repo);
}

RunResult run_with(const Emit& emit, const Record& record, const std::string& project_id,
                   const std::string& session_id, const std::string& run_id, const std::string& command,
                   const Target& target, std::chrono::seconds timeout) {
  const std::string cwd = target.dir.string();
  // Listed before the windows hear of it: a stop sent as soon as "started" arrives must find it.
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  {
    // The lock covers only the insertion. Emitting happens outside it, so a receiver that calls
    // stop from within emit does not deadlock.
    std::lock_guard lock(running_mutex);
    running()[run_id] = Running{session_id, stop_flag};
  }
  {
    json::Value started = object();
    started.set("phase", json::Value("started"));
    started.set("projectId", json::Value(project_id));
    started.set("sessionId", json::Value(session_id));
    started.set("runId", json::Value(run_id));
    started.set("command", json::Value(command));
    started.set("cwd", json::Value(cwd));
    started.set("label", json::Value(target.label));
    started.set("at", json::Value(now_ms()));
    emit(started);
  }
  OutputTail tail;
  CommandOutcome outcome = run_watched(target, command, timeout, stop_flag, [&](std::string_view chunk) {
    // The event carries the whole chunk while the tail keeps only the last kKeptOutput bytes, so
    // the windows can receive more than the history holds.
    tail.append(chunk);
    json::Value output = object();
    output.set("phase", json::Value("output"));
    output.set("projectId", json::Value(project_id));
    output.set("sessionId", json::Value(session_id));
    output.set("runId", json::Value(run_id));
    output.set("chunk", json::Value(std::string(chunk)));
    emit(output);
  });
  {
    // From here a stop for this run id finds nothing and does nothing, though the run is still to
    // be recorded and announced as finished.
    std::lock_guard lock(running_mutex);
    running().erase(run_id);
  }
  // A command that could not start has only the runner's note; otherwise the kept tail is what was printed.
  if (!outcome.output_tail.empty()) tail.append(outcome.output_tail);
  // The outcome now carries the kept tail, which describe later quotes to the agent.
  outcome.output_tail = tail.text;
  const CommandRun run{run_id,           command,         cwd,           target.label,
                       outcome.exit_code, outcome.timed_out, outcome.stopped, outcome.duration_ms,
                       tail.text,        tail.truncated};
  RunResult result{outcome, std::nullopt};
  // An empty Record function is treated as a failed recording, not as a crash. The failure is
  // logged and returned beside the outcome, since the command itself has already run.
  auto kept = record ? record(project_id, session_id, run)
                     : std::expected<void, StoreError>(std::unexpected(StoreError::other("the chat history is not available")));
  if (!kept) {
    std::cerr << "[chat] could not record command run " << run_id << ": " << kept.error().display() << "\n";
    result.record_error = kept.error().display();
  }
  // Sent after the attempt to record, so a window that reads the history on "finished" finds the
  // run there if it could be kept. It is sent even when recording failed.
  json::Value finished = object();
  finished.set("phase", json::Value("finished"));
  finished.set("projectId", json::Value(project_id));
  finished.set("sessionId", json::Value(session_id));
  finished.set("runId", json::Value(run_id));
  finished.set("run", to_value(run));
  emit(finished);
  return result;
}

// The order of the cases matters: a stop wins over a time-out, and both win over an exit code that
// may also be set. The time-out is told in whole seconds, so 119600 ms reads "120s".
std::string describe(const CommandOutcome& outcome, const Target& target) {
  std::string head;
  if (outcome.stopped) {
    head = "The user stopped the command before it finished.";
  } else if (outcome.timed_out) {
    head = "The command was still running after " +
           std::to_string(static_cast<std::int64_t>(std::llround(static_cast<double>(outcome.duration_ms) / 1000.0))) +
           "s and was killed on its timeout.";
  } else if (outcome.exit_code) {
    head = "Exit " + std::to_string(*outcome.exit_code) + " in " + seconds_one_decimal(outcome.duration_ms) + "s, in " +
           target.label + ".";
  } else {
    // Reached with no exit code, stop or time-out, which includes a command that never started;
    // the body then holds the runner's note.
    head = "The command never exited on its own (" + seconds_one_decimal(outcome.duration_ms) + "s).";
  }
  // Trimming is only for the test: output of nothing but whitespace counts as none, while other
  // output is quoted untrimmed.
  const std::string body = calvorine_core::util::trim(outcome.output_tail).empty()
                               ? "It printed nothing."
                               : "--- output (tail) ---\n" + outcome.output_tail;
  return head + "\n\n" + body +
         "\n\nThe user watched this run in the chat as it happened and can scroll its output there, so say what it "
         "*means* rather than repeating it back.";
}

// Returns without waiting for the command to end. An unknown or already finished run id is
// ignored.
void stop(const std::string& run_id) {
  std::lock_guard lock(running_mutex);
  auto it = running().find(run_id);
  if (it != running().end()) it->second.stop->store(true);
}

void stop_session(const std::string& session_id) {
  std::lock_guard lock(running_mutex);
  // Goes through the whole table, because one session can have several runs at once.
  for (auto& [id, run] : running()) {
    if (run.session == session_id) run.stop->store(true);
  }
}

std::size_t running_count() {
  std::lock_guard lock(running_mutex);
  return running().size();
}

std::expected<std::string, StoreError> run_command(const calvorine_machine::mcp::TaskScope& scope,
                                                   const json::Value& arguments, const Resolve& resolve,
                                                   const Approve& approve, const Emit& emit, const Record& record) {
  const json::Value* c = arguments.find("command");
  if (c == nullptr || !c->is_string()) return std::unexpected(StoreError::other("missing required argument: command"));
  // The one text the person is shown and the one text that runs.
  const std::string command = calvorine_core::util::trim(c->as_string());
  if (command.empty()) return std::unexpected(StoreError::other("`command` is empty — there is nothing to run"));
  // A missing argument and one that is not a string both count as not given, so a wrong type is no
  // error here.
  auto optional_trimmed = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = arguments.find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return calvorine_core::util::trim(v->as_string());
  };
  auto task_id = optional_trimmed("task_id");
  // A blank task id means no task, which resolves like an omitted one.
  if (task_id && task_id->empty()) task_id.reset();
  // Resolved before the person is asked, so the question can name the place, and a target that
  // does not resolve raises no question.
  auto target = CV_TRY(resolve(task_id, optional_trimmed("repo")));
  std::int64_t secs = 120;
  if (const json::Value* t = arguments.find("timeout_secs"); t != nullptr) {
    // The cap is applied while the number is still unsigned, so a huge value cannot turn negative
    // in the cast. 3600 becomes 1800; zero, negative, fractional or non-numeric values leave the
    // 120 seconds.
    if (t->kind() == json::Kind::U64 && t->as_u64() > 0) secs = static_cast<std::int64_t>(std::min<std::uint64_t>(t->as_u64(), 1800));
    if (t->kind() == json::Kind::I64 && t->as_i64() > 0) secs = std::min<std::int64_t>(t->as_i64(), 1800);
  }
  // A refusal ends the call before a run id exists: nothing is listed, emitted or recorded.
  if (!approve(command, target)) {
    return std::unexpected(StoreError::other(
        "the user was asked whether to run `" + command + "` in " + target.label +
        " and did not approve it, so it did not run. Do not run it again in another shape — say what you wanted it "
        "for, and let them decide what to do next."));
  }
  const std::string run_id = calvorine_core::domain::Event::new_id();
  // The scope's task_id is passed as the session id, so that is the value stop_session has to be
  // given to stop this run.
  auto result = run_with(emit, record, scope.project_id, scope.task_id, run_id, command, target, std::chrono::seconds(secs));
  std::string text = describe(result.outcome, target);
  // Still a success for the agent, because the command did run; only the note about the history is
  // added.
  if (result.record_error) {
    text += "\n\nThis run could not be kept in the chat's history (" + *result.record_error +
            "), so it will not be there when the chat is reopened.";
  }
  return text;
}

}  // namespace calvorine_lib::chat_command
