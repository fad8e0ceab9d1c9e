/*
 * Stopping is cooperative here: a stopper only sets the flag it shares with the run, and the table
 * entry goes when the run's own thread calls `remove`. The two waiting functions therefore watch
 * the table, not the flags. They take the mutex afresh for each look and sleep without it, because
 * `remove` needs the same mutex and could not get through if a waiter kept it.
 */
#include "actions/running_runs.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace calvorine_lib::actions {

namespace {

std::mutex running_mu;  // guards running()
std::map<std::string, RunHandle>& running() {
  // Allocated once and never freed, so a detached run thread that ends during process exit still
  // finds a live table.
  static auto* table = new std::map<std::string, RunHandle>();
  return *table;
}

// Whether `path` is `folder` or inside it, component by component, after lexical clean-up.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto p = path.lexically_normal();
  const auto f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi) {
    // A trailing separator leaves an empty last component; it names the same folder.
    if (fi->empty() && std::next(fi) == f.end()) break;
    if (pi == p.end() || *pi != *fi) return false;
    ++pi;
  }
  // All of the folder's components matched. The path may have more left, or none: a folder counts
  // as lying under itself.
  return true;
}

}  // namespace

namespace running_runs {

void add(const std::string& run_id, RunHandle handle) {
  std::lock_guard lock(running_mu);
  running()[run_id] = std::move(handle);
}

void remove(const std::string& run_id) {
  std::lock_guard lock(running_mu);
  running().erase(run_id);
}

bool contains(const std::string& run_id) {
  std::lock_guard lock(running_mu);
  return running().contains(run_id);
}

}  // namespace running_runs

bool stop_run(const std::string& run_id) {
  std::lock_guard lock(running_mu);
  auto it = running().find(run_id);
  if (it == running().end()) return false;
  it->second.stop->store(true);
  return true;
}

std::size_t stop_runs_under(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
  std::vector<std::string> asked;
  {
    std::lock_guard lock(running_mu);
    for (auto& [id, handle] : running()) {
      if (!lies_under(handle.ground, folder)) continue;
      handle.stop->store(true);
      asked.push_back(id);
    }
  }
  if (asked.empty()) return 0;
  // The runs take themselves off the table as their commands end; the lock is free between looks.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    bool any = false;
    {
      std::lock_guard lock(running_mu);
      for (const auto& [id, handle] : running()) any = any || lies_under(handle.ground, folder);
    }
    // The look comes before the clock, so even a `wait` of zero checks the table once.
    if (!any || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Counts the runs asked, not the runs gone: with three asked and one still listed at the
  // deadline, the answer is 3.
  return asked.size();
}

void stop_all_runs(std::chrono::milliseconds wait) {
  {
    std::lock_guard lock(running_mu);
    if (running().empty()) return;
    for (auto& [id, handle] : running()) handle.stop->store(true);
  }
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    {
      std::lock_guard lock(running_mu);
      if (running().empty()) return;
    }
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace calvorine_lib::actions
