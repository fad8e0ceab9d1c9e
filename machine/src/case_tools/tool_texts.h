// The wording the Case tools and the review tools share: a refusal made of free text, and how a
// task is named in their answers. Only this folder's .cpp files include it. Pure; any thread.
#pragma once

#include <string>
#include <utility>

#include "domain/task.h"
#include "store/error.h"

namespace calvorine_machine::mcp::case_ {

inline calvorine_core::store::StoreError refuse(std::string text) {
  return calvorine_core::store::StoreError::other(std::move(text));
}

}  // namespace calvorine_machine::mcp::case_

namespace calvorine_machine::mcp::review {

using case_::refuse;

// "task #42 \"Title\"".
inline std::string task_label(const calvorine_core::domain::Task& task) {
  return "task #" + std::to_string(task.number) + " \"" + task.title + "\"";
}

}  // namespace calvorine_machine::mcp::review
