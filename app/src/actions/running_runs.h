// The action runs running in this process, by run id, with the folder each works in and its stop
// flag; stopping one run, or every run under a folder that is about to be removed.
// Any thread: the table is guarded by its own mutex (`running_runs` in the .cpp); a run's flag is read by its runner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace calvorine_lib::actions {

// One running run: the folder its command works in and the flag that stops it. The runner of the
// command looks at the flag and ends the command when it is set.
struct RunHandle {
  std::filesystem::path ground;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

namespace running_runs {
// A run starts: its handle is listed until `remove` (a second add of one id replaces the first).
void add(const std::string& run_id, RunHandle handle);
// The run ended, stopped or not.
void remove(const std::string& run_id);
bool contains(const std::string& run_id);
}  // namespace running_runs

// Raises the stop flag of the run; false when no running run has that id. Does not wait.
bool stop_run(const std::string& run_id);

// Raises the stop flag of every run whose folder is `folder` or lies inside it (whole path
// components: "/a/bc" is not inside "/a/b"), then waits, looking every 50 ms for at most `wait`,
// until none of them is listed any more. The number of runs asked to stop; 0 returns at once.
std::size_t stop_runs_under(const std::filesystem::path& folder,
                            std::chrono::milliseconds wait = std::chrono::milliseconds(4000));

// Raises every running run's stop flag, then waits the same way until none is listed; returns at
// once when none was running.
void stop_all_runs(std::chrono::milliseconds wait = std::chrono::milliseconds(4000));

}  // namespace calvorine_lib::actions
