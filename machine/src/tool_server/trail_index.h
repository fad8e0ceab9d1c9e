// The code index as the trail's mapper reads it: each repository of a workspace opened once with
// the program's own index, a file's text on disk parsed there. Made and used by the trail worker's
// thread only.
#pragma once

#include "agent/trail_mapper.h"

namespace calvorine_machine::mcp::trail_worker {

// Opens a repository folder's code index; nullptr when it cannot be opened.
agent::trail::IndexOpener index_opener();

}  // namespace calvorine_machine::mcp::trail_worker
