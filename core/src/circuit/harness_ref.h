// A step's choice of model for its coding agent: one model name, or a model per coding agent.
// Plain value; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/codec.h"

namespace calvorine_core::circuit::harness_ref {

struct ModelChoice {
  // One model for whichever agent runs the step, or models by coding-agent id (ordered by id).
  std::variant<std::string, std::map<std::string, std::string>> v{};
  bool operator==(const ModelChoice&) const = default;

  // The model for that agent, trimmed; none when blank or not given for it.
  std::optional<std::string> for_harness(std::string_view harness) const;
};
CALVORINE_JSON_CODEC(ModelChoice)

}  // namespace calvorine_core::circuit::harness_ref
