/*
 * Turns a task reference into a short note: the task is looked up by number or id, its text is
 * taken from the current case or the description, and that text is cut to two sentences. A task
 * that does not exist comes back as an empty optional inside a successful result, so callers can
 * tell it from a failed read. The text helpers touch no database.
 */
#include "authorship/task_note.h"

#include <utility>

#include "domain/task.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_machine::authorship {

namespace {

namespace events = calvorine_core::store::events;
using calvorine_core::domain::Task;
using calvorine_core::store::StoreError;

// The words of `text` (split at Unicode white space) joined by single spaces.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (const auto word : calvorine_core::util::words(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

// `text` with every non-overlapping `what` removed, scanning left to right.
std::string remove_all(std::string_view text, std::string_view what) {
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
    out.append(text.substr(from, at - from));
    from = at + what.size();
  }
  out.append(text.substr(from));
  return out;
}

// The first paragraph (split at blank-line pairs "\n\n") that is neither empty nor a heading, trimmed.
std::optional<std::string> first_paragraph(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    const auto end = text.find("\n\n", start);
    const auto chunk = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string trimmed = calvorine_core::util::trim(chunk);
    // A heading takes its whole chunk with it: "# Goal\nShip it.\n\nThen rest." gives "Then
    // rest.", because only one newline parts "Ship it." from the heading.
    if (!trimmed.empty() && trimmed.front() != '#') return trimmed;
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 2;
  }
}

// A need that is only white space says nothing: the description speaks for the task then.
const std::string& need_text(const Task& task) {
  const auto* current = task.current_case();
  if (current && !calvorine_core::util::trim(current->need).empty()) return current->need;
  return task.description;
}

}  // namespace

std::optional<std::string> first_sentences(std::string_view text, std::size_t n) {
  auto paragraph = first_paragraph(text);
  if (!paragraph) return std::nullopt;
  // Markers go before sentences are counted: in "**Done.** Next" the full stop is followed by a
  // space only once the asterisks are gone.
  const std::string line = remove_all(remove_all(collapse_white_space(*paragraph), "**"), "`");
  std::size_t ends = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c != '.' && c != '!' && c != '?') continue;
    // Only a mark before a space or at the end of the line ends a sentence, so the dot in "v1.2"
    // does not count.
    if (i + 1 != line.size() && line[i + 1] != ' ') continue;
    if (++ends == n) return line.substr(0, i + 1);
  }
  return line;
}

Result<std::optional<TaskNote>> task_note(calvorine_core::store::sqlite::Connection& conn, const TaskRef& ref) {
  std::optional<Task> task;
  if (const auto* number = ref.as_number()) {
    task = CV_TRY(events::find_task_by_number(conn, *number));
  } else {
    // A missing id arrives here as a TaskNotFound error, while a missing number is already an
    // empty optional; both end as none.
    auto found = events::get_task(conn, *ref.as_id());
    if (!found && found.error().kind() != StoreError::Kind::TaskNotFound) return std::unexpected(std::move(found.error()));
    if (found) task = std::move(*found);
  }
  if (!task) return std::optional<TaskNote>();

  TaskNote note;
  note.task_id = task->id;
  note.title = task->title;
  note.number = task->number;
  note.need = first_sentences(need_text(*task), 2);
  if (const auto* current = task->current_case()) note.rejected = current->rejected;
  return std::optional<TaskNote>(std::move(note));
}

}  // namespace calvorine_machine::authorship
