// The desktop's replica as the application's commands hand it to machine-layer work: a new,
// cheap handle over the application. Declared down here so that commands need not see how the
// desktop answers each operation (replica/desktop.cpp does). Any thread, once the state is registered.
#pragma once

#include <memory>

#include "lib/app.h"
#include "replica/replica.h"

namespace calvorine_lib::replica {

// A shared replica handle over a new desktop replica of the application.
std::shared_ptr<calvorine_machine::replica::Replica> of(App& app);

}  // namespace calvorine_lib::replica
