/*
 * Passes the shaping commands on to initiative_shaping and returns its results unchanged. The
 * draft for an initiative that is not stored yet gathers its many inputs into one argument struct,
 * while the one for a stored initiative names it by id and passes its inputs singly. Both carry a
 * run id supplied by the caller, and stopping takes that same kind of id.
 */
#include "bindings/shaping_bindings.h"

namespace calvorine_lib::shaping_bindings {

CmdResult<InitiativeShape> shape_initiative_draft(App& app, std::string project_id, std::string run_id,
                                                  std::string name, std::optional<std::string> goal,
                                                  std::vector<calvorine_core::domain::SuccessCriterion> criteria,
                                                  std::optional<std::string> intent, ShapeParts parts,
                                                  std::optional<InitiativeShape> previous,
                                                  std::optional<std::string> feedback,
                                                  std::optional<std::string> from_task_id,
                                                  std::optional<std::string> agents) {
  // Filled field by field because several inputs share the type std::optional<std::string>; by
  // position, a swapped goal and intent would compile unnoticed. A new input has to be assigned
  // here as well, or the pass sees the field's default.
  initiative_shaping::DraftArgs args;
  args.project_id = std::move(project_id);
  args.run_id = std::move(run_id);
  args.name = std::move(name);
  args.goal = std::move(goal);
  args.criteria = std::move(criteria);
  args.intent = std::move(intent);
  args.parts = parts;
  args.previous = std::move(previous);
  args.feedback = std::move(feedback);
  args.from_task_id = std::move(from_task_id);
  args.agents = std::move(agents);
  // The struct lives in this frame, so it is valid only until the pass returns.
  return initiative_shaping::shape_initiative_draft(app, args);
}

CmdResult<InitiativeShape> shape_initiative(App& app, std::string project_id, std::string initiative_id,
                                            std::string run_id, std::optional<std::string> intent, ShapeParts parts,
                                            std::optional<InitiativeShape> previous,
                                            std::optional<std::string> feedback, std::optional<std::string> agents) {
  return initiative_shaping::shape_initiative(app, project_id, initiative_id, run_id, intent, parts, previous, feedback,
                                              agents);
}

// The run id is all that identifies the pass here, so a caller who wants to stop one must keep the
// id it started it with.
CmdResult<bool> stop_initiative_shaping(App& app, std::string run_id) {
  return initiative_shaping::stop_initiative_shaping(app, run_id);
}

}  // namespace calvorine_lib::shaping_bindings
