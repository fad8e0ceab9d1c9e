// Programs the shell starts (the opener, notifications): run from an argument list, never a
// shell, each reaped as soon as it ends, and all ended at exit. Any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace calvorine_lib::shell {

// The path of an executable named `name` on PATH, or none.
std::optional<std::string> find_program(const std::string& name);

class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children();

  // Starts argv[0] (searched on PATH) with the rest as its arguments, standard input and output
  // on /dev/null and no descriptor of ours but standard error. The pid, or the reason it failed.
  std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv);
  // Pids of the children still running.
  std::vector<pid_t> running() const;
  // Asks every running child to end, waits up to `grace`, then kills the rest; returns when
  // every child has been reaped.
  void stop_all(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  struct Child {
    pid_t pid = 0;
    bool done = false;
    std::thread reaper;
  };
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Child>> children_;
};

}  // namespace calvorine_lib::shell
