// The process table as /proc shows it: each process with its parent and session, read in one pass.
// Any thread may call it; it reads only, and a process that ends while it reads is left out.
#pragma once

#include <sys/types.h>

#include <vector>

namespace calvorine_machine::agent::session {

struct ProcEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t session = 0;
  // Ended and not yet reaped (a zombie): nothing of it runs any more.
  bool ended = false;
};

// Every process but 0 and 1, in no particular order.
std::vector<ProcEntry> read_process_table();

}  // namespace calvorine_machine::agent::session
