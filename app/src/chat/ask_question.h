// Questions a person asks about one task: the question kept on the task as a comment of kind
// "question", and a one-off headless agent run that answers it with a comment of kind "answer".
// Any thread; the database lock is taken per read or write, never across the agent's start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_store.h"
#include "state/state.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::chat {

// What the question run is told: the task by reference and title, the question between markers,
// and to read the task first, ground the answer in the code and post it without changing code.
std::string question_prompt(std::string_view project_key, std::int64_t number, std::string_view title,
                            std::string_view question);

// The run's folders, the first its working directory: the task's worktrees under `workspace`, in
// the order of the project's repositories; the repositories themselves when the task has none.
std::vector<std::string> question_folders(const std::filesystem::path& workspace,
                                          const std::vector<std::string>& repo_paths);

// Records the question and starts the run; answers once the run has started. The question stays
// recorded when the run cannot start.
ChatResult<void> ask_question(App& app, commands::AppState& state, const std::string& project_id,
                              const std::string& task_id, const std::string& question);

namespace cmd {
ChatResult<void> ask_question(App& app, std::string project_id, std::string task_id, std::string question);
}  // namespace cmd

}  // namespace calvorine_lib::chat
