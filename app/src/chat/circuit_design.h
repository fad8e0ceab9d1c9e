// The circuit designer's chat: one message starts one headless turn of the design agent on the
// circuit as the designer shows it (the agent edits the tool server's draft of it), the transcript
// and a fresh start. Any thread; the chat file's own lock is held per step, never across the turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat_store.h"
#include "circuit/circuit.h"
#include "state/state.h"
#include "json/codec.h"
#include "lib/app.h"

namespace calvorine_lib::chat {

// Answers once the turn has started; its output, status and end reach the page as "circuit://…"
// events and its reply is appended to the chat. `review` builds a review circuit.
ChatResult<void> circuit_design_message(App& app, commands::AppState& state,
                                        const calvorine_core::circuit::Circuit& circuit, const std::string& message,
                                        bool review);
// Oldest first; empty for a circuit never discussed.
ChatResult<std::vector<ChatMessage>> circuit_design_transcript(const std::string& circuit_id);

namespace cmd {
// What the designer designs: a review circuit, or (absent) an ordinary one. Any other word is
// refused as the arguments are read, before anything is stored.
enum class DesignPurpose : std::uint8_t { Review };
CALVORINE_JSON_ENUM(DesignPurpose, "review")

ChatResult<void> circuit_design_message(App& app, calvorine_core::circuit::Circuit circuit, std::string message,
                                        std::optional<DesignPurpose> purpose);
ChatResult<std::vector<ChatMessage>> circuit_design_transcript(App& app, std::string circuit_id);
// The next message starts a new conversation, with the full prompt.
ChatResult<void> circuit_design_clear(App& app, std::string circuit_id);
}  // namespace cmd

}  // namespace calvorine_lib::chat
