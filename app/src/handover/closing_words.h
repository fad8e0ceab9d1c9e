// The closing words of a task's last agent: the last readable thing an assistant said in the most
// recent session that said anything. Reads the ledger (under the state's lock) and then transcripts
// on disk without a lock; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state.h"
#include "domain/event.h"

namespace calvorine_lib::handover {

using commands::AppState;

// The session ids of session_started, session_id_assigned and session_resumed, each once, in order
// of first appearance; empty ids are left out.
std::vector<std::string> session_ids_in_order(const std::vector<calvorine_core::domain::Event>& events);
// A transcript message without the tool marks its reader leaves ("[tool: …]", "[tool result]"), trimmed.
std::string readable(std::string_view text);
// Whole when at most `limit` bytes; else cut at a character boundary and marked "… [truncated]".
std::string cut_text(std::string_view text, std::size_t limit);
// None when no session of the task has a readable assistant message. Each session is read through
// the transcript reader of the program that ran it (claude, Codex or pi).
std::optional<std::string> closing_words(AppState& state, const std::string& project_id, const std::string& task_id);
// The closing words once the turn in which the agent handed its work in has ended. An agent that
// hands in through its status tool writes its summary after that call, while its work is already
// being handed on; read at once, the words would miss it. Waits at most `bound`, and not at all
// once the task has no program left to end the turn. Blocks its caller; any thread but a hook's.
std::optional<std::string> closing_words_after_turn(AppState& state, const std::string& project_id,
                                                    const std::string& task_id, std::chrono::milliseconds bound);

}  // namespace calvorine_lib::handover
