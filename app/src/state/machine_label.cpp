#include "state/machine_label.h"

#include <chrono>
#include <cstdlib>

#include "git/names.h"
#include "lib/process.h"
#include "util/text.h"

namespace calvorine_lib::commands {

std::optional<std::string> machine_label() {
  // A value that is not valid UTF-8 counts as unset.
  if (const char* name = std::getenv("COMPUTERNAME"); name && calvorine_machine::git::lossy_utf8(name) == name) {
    std::string label = calvorine_core::util::trim(name);
    if (!label.empty()) return label;
  }
  // The host's name is asked once per process: every start of a run records it, and running
  // `hostname` each time sat on the way to the agent's first output.
  static const std::optional<std::string> host = []() -> std::optional<std::string> {
    process::Command cmd;
    cmd.argv = {"hostname"};
    cmd.timeout = std::chrono::seconds(5);
    auto ran = process::run(cmd);
    if (!ran) return std::nullopt;
    // Whatever it printed counts, whatever its exit status.
    std::string label = calvorine_core::util::trim(calvorine_machine::git::lossy_utf8(ran->out));
    while (label.ends_with(".local")) label.resize(label.size() - 6);
    if (label.empty()) return std::nullopt;
    return label;
  }();
  return host;
}

}  // namespace calvorine_lib::commands
