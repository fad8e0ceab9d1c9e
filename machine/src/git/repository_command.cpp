#include "git/repository_command.h"

namespace calvorine_machine::git {

calvorine_core::process::Command repository_command(const std::string& program) {
  calvorine_core::process::Command cmd;
  cmd.argv = {program};
  // What a tool reads from its input is the end of input, never this program's terminal.
  cmd.stdin_mode = calvorine_core::process::Stdin::null;
  return cmd;
}

}  // namespace calvorine_machine::git
