// Shaping runs waiting for their draft (one process-wide table under one mutex: the shaping
// commands begin and take an entry, the tool server's threads submit into it), and the body of the
// shaping agent's prompt. The table may be used from any thread.
//
// The room `app/src/initiative_shaping` as a whole owns what a shaping agent drafts for an
// initiative: the parts asked for, the draft with its tasks and their JSON, the lenient reading of
// what the agent submitted (`initiative_shaping/shape.h`), the table of shaping runs waiting for
// their draft with the agent's submission into it, and the body of the shaping prompt
// (`initiative_shaping/pending.h`), one shaping pass with its headless agent and the three shaping
// commands (`initiative_shaping/pass.h`).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/initiative_records.h"
#include "domain/task.h"
#include "initiative_shaping/shape.h"

namespace calvorine_lib::initiative_shaping {

using calvorine_core::domain::Initiative;
using calvorine_core::domain::Task;

// One run waiting for a draft.
struct Pending {
  std::vector<DeclaredCheck> checks;
  std::optional<Harnesses> harnesses;
  std::optional<InitiativeShape> slot;  // the last accepted draft
  ShapeParts parts;
  bool wants_name = false;
};

// The key of a run: "shape:" and the run id the page chose (1 to 64 ASCII letters, digits, '-', '_').
std::expected<std::string, std::string> subject(std::string_view run_id);

// An entry already under `key` is replaced.
void begin(const std::string& key, Pending pending);
std::optional<Pending> take(const std::string& key);
// The agent's `submit_shape` call: the text it is answered, accepted or refused.
std::expected<std::string, std::string> submit(const std::string& key, const json::Value& arguments);

struct ChangedFile {
  std::string status;
  std::string path;
};
// The task an initiative is turned from, with its changes per repository.
struct SourceTask {
  std::string reference;  // "VOQ-42"
  Task task;
  std::vector<std::pair<std::string, std::vector<ChangedFile>>> changes;
  bool landed = false;
};

struct PromptInput {
  std::optional<std::string> intent;
  std::optional<std::string> feedback;
  std::vector<Task> members;
  std::vector<Task> others;
  std::vector<DeclaredCheck> checks;
  std::vector<std::pair<std::string, std::string>> readmes;  // repository name, README text
  std::optional<InitiativeShape> previous;
  std::optional<SourceTask> source;
  std::optional<Harnesses> agents;  // with the person's words
  Initiative initiative;
  ShapeParts parts;
  bool creating = false;
};

// "- #{number} [{state}] {title}", with the description on an indented second line when asked.
std::string task_line(const Task& task, bool with_description);
// The introduction and the "## How you work" section that come before the body.
std::string shaping_introduction();
std::string shaping_how_you_work();
std::string build_shaping_prompt(const PromptInput& input);

}  // namespace calvorine_lib::initiative_shaping
