// This machine's trigger board of one project: one summary per stored trigger, with its wording,
// next fire and newest fire. Runs on the caller's registry connection, under the registry lock.
#pragma once

#include <vector>

#include "domain/trigger_summary.h"
#include "registry/projects.h"
#include "registry/triggers.h"

namespace calvorine_lib::triggers {

using calvorine_core::domain::TriggerSummary;

// One summary per trigger, in the given order. A registry failure (a template or the fire history)
// is the error; a standing task that cannot be read is named without its label.
store::Result<std::vector<TriggerSummary>> board(store::sqlite::Connection& db, const store::registry::Project& project,
                                                 const std::vector<store::triggers::StoredTrigger>& triggers);

}  // namespace calvorine_lib::triggers
