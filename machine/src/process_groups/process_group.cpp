/*
 * Maps a signal word to its signal and sends it to a process group; the full stop is two such
 * sends around a blocking wait.
 */
#include "process_groups/process_group.h"

#include <signal.h>

#include <string>
#include <thread>

namespace calvorine_machine::process {

calvorine_core::process::Result<void> signal_group(std::string_view word, std::uint32_t group) {
  int sig = 0;
  if (word == "-TERM") sig = SIGTERM;
  else if (word == "-KILL") sig = SIGKILL;
  else return std::unexpected(calvorine_core::process::RunError("not a signal word: " + std::string(word)));
  return calvorine_core::process::kill_group(static_cast<pid_t>(group), sig);
}

void kill_group(std::uint32_t group) {
  (void)signal_group("-TERM", group);
  // The whole grace is slept even if the group exits at once, since nothing here polls for it.
  std::this_thread::sleep_for(kGroupGrace);
  (void)signal_group("-KILL", group);
}

}  // namespace calvorine_machine::process
