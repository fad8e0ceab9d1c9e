// What a state change means for the work in progress: pausing an initiative pauses its members
// whose agents run on this machine, telling each why; making a paused initiative active again
// resumes exactly the members that the pause stopped. Any thread that holds no lock of the state.
#pragma once

#include <string>

#include "domain/initiative_fold.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::initiative {

// Never fails: a member that cannot be paused or resumed is one line on the error output, and the
// next member is tried.
void hold_initiative_work(App& app, const std::string& project_id, calvorine_core::domain::InitiativeState before,
                          const calvorine_core::domain::Initiative& after);

}  // namespace calvorine_lib::initiative
