// One shaping pass: a headless agent in the project's checkouts drafts an initiative and hands the
// draft back through its `submit_shape` tool; and the three shaping commands the page calls.
// The pass and the two shaping commands block for minutes on a job worker; stopping is quick.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "initiative_shaping/pending.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::initiative_shaping {

using commands::CmdResult;

struct PassInput {
  std::optional<std::string> intent;
  std::optional<InitiativeShape> previous;
  std::optional<std::string> feedback;
  std::optional<std::string> agents;
  std::string project_id;
  std::string run_id;
  Initiative initiative;
  std::vector<Task> members;
  std::vector<Task> others;
  std::optional<SourceTask> source;
  ShapeParts parts;
  bool creating = false;
};

CmdResult<InitiativeShape> run_shaping_pass(App& app, const PassInput& input);

// The task an initiative is turned from, with the files its work changed per repository.
CmdResult<SourceTask> shaping_source(App& app, const std::string& project_id, const Task& task);

struct DraftArgs {
  std::string project_id;
  std::string run_id;
  std::string name;
  std::optional<std::string> goal;
  std::vector<calvorine_core::domain::SuccessCriterion> criteria;
  std::optional<std::string> intent;
  ShapeParts parts;
  std::optional<InitiativeShape> previous;
  std::optional<std::string> feedback;
  std::optional<std::string> from_task_id;
  std::optional<std::string> agents;
};
CmdResult<InitiativeShape> shape_initiative_draft(App& app, const DraftArgs& args);
CmdResult<InitiativeShape> shape_initiative(App& app, const std::string& project_id, const std::string& initiative_id,
                                            const std::string& run_id, const std::optional<std::string>& intent,
                                            const ShapeParts& parts, const std::optional<InitiativeShape>& previous,
                                            const std::optional<std::string>& feedback,
                                            const std::optional<std::string>& agents);
// True when a run under that id was running and has been stopped.
CmdResult<bool> stop_initiative_shaping(App& app, const std::string& run_id);

}  // namespace calvorine_lib::initiative_shaping
