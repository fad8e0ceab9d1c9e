// The bindings of the initiative shaping commands: a draft for a new or a stored initiative (each
// a pass of minutes on a job worker) and stopping one (on the dispatching thread).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "initiative_shaping/pass.h"

namespace calvorine_lib::shaping_bindings {

using commands::CmdResult;
using initiative_shaping::InitiativeShape;
using initiative_shaping::ShapeParts;

CmdResult<InitiativeShape> shape_initiative_draft(App& app, std::string project_id, std::string run_id,
                                                  std::string name, std::optional<std::string> goal,
                                                  std::vector<calvorine_core::domain::SuccessCriterion> criteria,
                                                  std::optional<std::string> intent, ShapeParts parts,
                                                  std::optional<InitiativeShape> previous,
                                                  std::optional<std::string> feedback,
                                                  std::optional<std::string> from_task_id,
                                                  std::optional<std::string> agents);
CmdResult<InitiativeShape> shape_initiative(App& app, std::string project_id, std::string initiative_id,
                                            std::string run_id, std::optional<std::string> intent, ShapeParts parts,
                                            std::optional<InitiativeShape> previous,
                                            std::optional<std::string> feedback, std::optional<std::string> agents);
CmdResult<bool> stop_initiative_shaping(App& app, std::string run_id);

}  // namespace calvorine_lib::shaping_bindings
