/*
 * Screens model names before they reach a command line. One function gives the reason for a
 * refusal, and the other uses it to drop a refused name.
 */
#include "harness/model_name.h"

#include "util/text.h"

namespace calvorine_machine::harness {

namespace {

bool holds_unsafe_char(std::string_view model) {
  for (std::size_t i = 0; i < model.size(); ++i) {
    // Unsigned, since a negative char would pass for a control character and refuse non-ASCII
    // names.
    const auto c = static_cast<unsigned char>(model[i]);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '`' || c == '\\') return true;
    if (calvorine_core::util::hidden_char_at(model, i) != 0) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> model_refusal(std::string_view model) {
  if (model.starts_with('-')) return "`" + std::string(model) + "` is not a model name: it would read as an option";
  // Not repeated back: the very characters refused would garble the sentence that names them.
  if (holds_unsafe_char(model)) {
    return std::string("that is not a model name: it holds a quote, a control character or a hidden character");
  }
  return std::nullopt;
}

// No model and a refused model look alike in the result; `model_refusal` tells them apart.
std::optional<std::string> passable_model(const std::optional<std::string>& model) {
  if (model && model_refusal(*model)) return std::nullopt;
  return model;
}

}  // namespace calvorine_machine::harness
