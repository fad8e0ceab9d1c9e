// An initiative draft a shaping agent hands back: what was asked for, the draft with its tasks,
// their JSON, and the lenient reader that keeps only what is usable. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/initiative_values.h"
#include "harness/harness_id.h"
#include "json/codec.h"
#include "json/value.h"

namespace calvorine_lib::initiative_shaping {

namespace json = calvorine_core::json;
using calvorine_core::domain::SuccessCriterion;
using calvorine_machine::harness::HarnessId;

// Which parts of the initiative the person asks to have drafted.
struct ShapeParts {
  bool goal = false;
  bool criteria = false;
  bool tasks = false;
  bool any() const { return goal || criteria || tasks; }
  bool operator==(const ShapeParts&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ShapeParts)

struct ShapedTask {
  std::string title;
  std::string description;
  std::vector<std::uint64_t> depends_on;  // positions of earlier tasks of the same draft
  std::optional<std::string> harness;     // only when it is not the project's program
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> reason;
  bool operator==(const ShapedTask&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ShapedTask)

struct InitiativeShape {
  std::optional<std::string> name;
  std::optional<std::string> goal;
  std::vector<SuccessCriterion> criteria;
  std::vector<ShapedTask> tasks;
  std::optional<std::string> notes;
  bool operator==(const InitiativeShape&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(InitiativeShape)

// A check a repository's provisioning declares.
struct DeclaredCheck {
  std::string repo;
  std::string name;
  std::string command;
  bool operator==(const DeclaredCheck&) const = default;
};

// The agent programs a drafted task may name: those installed here (claude, codex, pi order) and the
// project's own; `words` is what the person said the work should run on (for the prompt only).
struct Harnesses {
  std::vector<HarnessId> here;
  HarnessId project = HarnessId::Claude;
  std::string words;
};

// Every run of white space inside `text` as one space, none at the ends.
std::string collapse_spaces(std::string_view text);

inline constexpr std::size_t kMaxCriteria = 8;
inline constexpr std::size_t kMaxTasks = 12;

// What the agent submitted, cleaned; none when neither a goal, a criterion nor a task is left.
std::optional<InitiativeShape> shape_from(const json::Value& submitted, const ShapeParts& parts,
                                          const std::vector<DeclaredCheck>& checks, bool wants_name,
                                          const std::optional<Harnesses>& harnesses);

}  // namespace calvorine_lib::initiative_shaping
