// The project chat agent's standing instructions (the opening of the first turn of each of its
// conversations) and the block that tells it what a message points at: files and folders of the
// project's repositories and the project's tasks. Any thread; `chat_references_block` takes the
// application state's database lock for its one task read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_store.h"
#include "cross_project/references.h"
#include "state/state.h"

namespace calvorine_lib::chat {

// The header naming the project, the board, Initiatives and terminal sections, the git section
// that fits the harness (its own `Bash` git when `chat_git`, else git through `run_command`), then
// the notes and the message, each as given.
std::string global_chat_prompt(std::string_view project_key, std::string_view message, std::string_view notes,
                               bool chat_git);

// The code references ("@repo/path#symbol", each once, in message order) and then the task numbers
// (the project key, "-", digits) the message writes.
std::vector<commands::ChatReference> chat_references(std::string_view project_key, std::string_view message);

// "<referenced>" … "</referenced>" with one line per reference and an empty line after it; the
// empty text for none.
std::string references_block(const std::vector<commands::ResolvedReference>& resolved);

// What the person is looking at, as the agent's prompt tells it ("<current-view>" … "</current-view>"
// and an empty line) and as the message keeps it (`label`).
struct ViewNote {
  std::string note;
  std::string label;
};
// Never fails: a task or Initiative that cannot be read, or an empty selection, gives none. Takes
// the database lock for the one ledger read of a task or an Initiative view.
std::optional<ViewNote> current_view_note(commands::AppState& state, const std::string& project_id,
                                          std::string_view project_key, const ViewContext& context);

// The block for what the message references that resolves against the project's repositories and
// its numbered tasks. Never fails: a ledger that cannot be read leaves out every task reference.
std::string chat_references_block(commands::AppState& state, const std::string& project_id,
                                  std::string_view project_key, const std::vector<std::string>& repo_paths,
                                  std::string_view message);

}  // namespace calvorine_lib::chat
