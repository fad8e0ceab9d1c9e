// The wording and collecting helpers the review commands use when they send findings on: closing
// notes of a findings list, the refusals when nothing is to be sent, reopen texts, the slices
// findings name and their tasks' labels, and the shortening of chat texts. Pure functions except
// labels_in, which reads through a ledger connection its caller holds; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/event.h"
#include "domain/task.h"
#include "store/error.h"
#include "session/handoff.h"
#include "store/sqlite.h"

namespace calvorine_lib::commands {

// One review note as these helpers see it: the finding's comment id and the reopen text its
// rendering adds after the note's body.
struct Note {
  std::optional<std::string> comment_id;
  std::optional<std::string> reopen;
};

// The closing note after a findings list (the machine's hand-off writes it, session/handoff.h).
using calvorine_machine::session::held_back_line;
calvorine_core::store::StoreError nothing_to_send(bool blockers_only, std::uint64_t review_comments,
                                                  std::string_view subject);
calvorine_core::store::StoreError all_awaiting(std::uint64_t findings);
// Sets each note's reopen text from the hand-off (last handed wins) whose answer was reopened.
void attach_reopens(std::vector<Note>& notes, const std::vector<calvorine_core::domain::Task>& tasks);
// The slice task ids the review comments among the events name, sorted, without repeats.
std::vector<std::string_view> slices_named(const std::vector<calvorine_core::domain::Event>& events);
// Task id → "KEY-42" for the tasks that can be read and whose number is final.
std::map<std::string, std::string> labels_in(calvorine_core::store::sqlite::Connection& ledger,
                                             std::string_view project_key, const std::vector<std::string>& task_ids);
// The first 40 characters and "…" for a longer text; otherwise the text.
std::string truncate_chars(std::string_view text);

}  // namespace calvorine_lib::commands
