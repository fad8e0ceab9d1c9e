// Task notes of the authorship views: how a view names a task (id or number), what a task says of itself.
// Values: any thread; task_note: the thread holding the ledger connection, under the ledger lock.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/case_records.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_machine::authorship {

using calvorine_core::store::Result;

// A task named by its id or by its number. Equal only when both the form and the value match:
// the id "7" and the number 7 are different references.
struct TaskRef {
  std::variant<std::string, std::int64_t> v;

  static TaskRef id(std::string task_id) { return TaskRef{std::move(task_id)}; }
  static TaskRef number(std::int64_t n) { return TaskRef{n}; }
  const std::string* as_id() const { return std::get_if<std::string>(&v); }
  const std::int64_t* as_number() const { return std::get_if<std::int64_t>(&v); }

  auto operator<=>(const TaskRef&) const = default;
  bool operator==(const TaskRef&) const = default;
};

// What a task shows beside the lines it wrote.
struct TaskNote {
  std::string task_id;
  std::string title;
  std::int64_t number = 0;
  // The opening sentences of the current case's need, or of the description without one.
  std::optional<std::string> need;
  // The current case's rejected alternatives; empty without a case.
  std::vector<calvorine_core::domain::RejectedAlternative> rejected;
  bool operator==(const TaskNote&) const = default;
};

// The first `n` sentences of the first paragraph that is neither blank nor a heading, on one line,
// without bold markers and backticks; the whole paragraph when it has fewer sentence ends. Absent
// when no such paragraph exists.
std::optional<std::string> first_sentences(std::string_view text, std::size_t n);

// The note of the task `ref` names; none when no task has that id or number. Database errors pass on.
Result<std::optional<TaskNote>> task_note(calvorine_core::store::sqlite::Connection& conn, const TaskRef& ref);

}  // namespace calvorine_machine::authorship

template <>
struct std::hash<calvorine_machine::authorship::TaskRef> {
  std::size_t operator()(const calvorine_machine::authorship::TaskRef& r) const noexcept {
    return std::hash<std::variant<std::string, std::int64_t>>{}(r.v);
  }
};
