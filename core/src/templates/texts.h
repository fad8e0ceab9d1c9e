// The words of task templates: what validation finds and why a task cannot be made from one.
// Constants and pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace calvorine_core::templates::texts {

// Validation findings; names and labels are inserted as written.
inline constexpr std::string_view kTemplateNeedsName = "Give the template a name \u2014 it's how you'll pick it.";
inline constexpr std::string_view kParameterNeedsName = "A parameter needs a name to be referred to by.";
inline std::string bad_parameter_name(std::string_view name) {
  return "\"" + std::string(name) +
         "\" can't be a parameter name \u2014 use letters, digits and underscores, starting with a letter.";
}
inline std::string duplicate_parameter(std::string_view name) {
  return "Two parameters are both called \"" + std::string(name) + "\".";
}
inline std::string trigger_placeholder(std::string_view name) {
  return "{{" + std::string(name) + "}} is filled in when a Trigger makes this task; made by hand, it stays as written.";
}
inline std::string unknown_placeholder(std::string_view name) {
  return "{{" + std::string(name) + "}} isn't a parameter of this template.";
}
inline std::string unused_parameter(std::string_view label, std::string_view name) {
  return "\"" + std::string(label) + "\" is never used \u2014 put {{" + std::string(name) + "}} somewhere to fill it in.";
}
inline constexpr std::string_view kUntitledSubtask = "A sub-task with no title is skipped.";
inline constexpr std::string_view kSpecifiesNothing = "This template doesn't specify anything yet, so it makes a plain task.";

// Making a task.
inline std::string fill_in(std::string_view names) { return "fill in " + std::string(names) + " to create this task"; }
inline std::string not_a_branch_name(std::string_view name) {
  return "\u201c" + std::string(name) + "\u201d is not a branch name git accepts";
}

}  // namespace calvorine_core::templates::texts
