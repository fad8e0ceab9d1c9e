// A step's choice of coding agent as written (the task's, a named one, the other one, or one
// relative to another step) and of model: one name, or a model per coding agent. Plain values;
// any thread.
#pragma once

#include <cstdint>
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

// The text of a step's "harness" field, read.
struct HarnessChoice {
  enum class Kind : std::uint8_t { Task, Named, Other, SameAs, OtherThan, Malformed };
  Kind kind = Kind::Task;
  // Named: the name; SameAs and OtherThan: the step id; Malformed: the whole trimmed text.
  std::string text{};
  bool operator==(const HarnessChoice&) const = default;

  static HarnessChoice parse(const std::optional<std::string>& field);
  // "other", "same_as:" and "other_than:" pick the agent relative to something else.
  bool is_relative() const { return kind == Kind::Other || kind == Kind::SameAs || kind == Kind::OtherThan; }
};

}  // namespace calvorine_core::circuit::harness_ref
