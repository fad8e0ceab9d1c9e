// Runs a program from an argument list (never through a shell) and captures what it prints, with a
// time-out. Any thread; each call owns its child process and pipes.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace calvorine_core::process {

struct Command {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no slash
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) this process's environment; a later pair wins
  std::vector<std::string> unset;  // names taken out of this process's environment for the child
  std::string cwd;                                        // empty: this process's directory
  std::chrono::milliseconds timeout{30'000};
  std::size_t max_output = 16 * 1024 * 1024;  // per stream; what comes after is dropped
};

struct Output {
  std::optional<int> exit_code;  // absent when the program was ended by a signal
  std::optional<int> signal;
  bool timed_out = false;  // killed (with its process group) when the time-out passed
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0 && !timed_out; }
};

// The program could not be started or watched ("could not start git: No such file or directory").
class RunError {
 public:
  explicit RunError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string display() const { return message_; }

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, RunError>;

Result<Output> run(const Command& command);

}  // namespace calvorine_core::process
