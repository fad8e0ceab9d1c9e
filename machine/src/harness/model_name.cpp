#include "harness/model_name.h"

namespace calvorine_machine::harness {

std::optional<std::string> model_refusal(std::string_view model) {
  if (!model.starts_with('-')) return std::nullopt;
  return "`" + std::string(model) + "` is not a model name: it would read as an option";
}

std::optional<std::string> passable_model(const std::optional<std::string>& model) {
  if (model && model_refusal(*model)) return std::nullopt;
  return model;
}

}  // namespace calvorine_machine::harness
