/*
 * Turns one chat message into a started design turn, and serves the stored transcript and its
 * reset. A message passes through the harness choice and its preflight, the choice between
 * resuming and starting a conversation, the saving of the message, and the hand-over of the draft
 * to the tool server, before the turn starts. The circuit id is the key throughout: it names the
 * chat file, the draft and the scope of the turn's token.
 */
#include "chat/circuit_design.h"

#include <iostream>

#include "chat/chat_commands.h"
#include "chat/circuit_chat.h"
#include "circuit_ledger/design_prompt.h"
#include "circuit_builtin/library.h"
#include "agent_programs/agent_configs.h"
#include "domain/event.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "desktop_host/host.h"
#include "data_dir/data_paths.h"
#include "store/paths.h"
#include "util/clock.h"

namespace calvorine_lib::chat {

namespace harness = calvorine_machine::harness;
namespace mcp = calvorine_machine::mcp;

namespace {

// A circuit without a project has no harness setting to look up, so it gets Claude. The result is
// a pointer because an expected value cannot hold a reference; the caller does not own it.
ChatResult<const harness::Harness*> design_harness(commands::AppState& state,
                                                  const calvorine_core::circuit::Circuit& circuit) {
  if (!circuit.project_id) return &harness::driver(harness::HarnessId::Claude);
  auto name = CV_TRY(commands::get_agent_harness(state, *circuit.project_id));
  return &harness::named(name);
}

}  // namespace

ChatResult<void> circuit_design_message(App& app, commands::AppState& state,
                                        const calvorine_core::circuit::Circuit& circuit, const std::string& message,
                                        bool review) {
  const std::string key = circuit.id;
  auto tools = state.mcp();
  if (review) tools->mark_review_draft(key);
  const harness::Harness& h = *CV_TRY(design_harness(state, circuit));
  // Comes before the chat file is touched, so a failed preflight stores neither a session nor the
  // message.
  CV_TRY_VOID(harness::preflight_for(h));
  auto chat = CV_TRY(circuit_chat::load(key));
  // A stored id is not enough: the harness chosen now must still know that session, otherwise a
  // new conversation starts.
  const bool resume = !chat.claude_session_id.empty() && h.session_exists(chat.claude_session_id);
  if (!resume) {
    // A program that names its own conversation reports it once the turn is under way.
    chat.claude_session_id = h.capabilities().caller_chosen_session_id ? calvorine_core::domain::Event::new_id() : "";
    // Written even when the id is empty, so a stale id does not survive in the file.
    CV_TRY_VOID(circuit_chat::set_session(key, chat.claude_session_id));
  }
  ChatMessage mine;
  mine.role = "user";
  mine.text = message;
  mine.at = std::max<std::int64_t>(0, calvorine_core::util::now_ms());
  CV_TRY_VOID(circuit_chat::append_message(key, mine));
  // Set on resumed turns too, where the prompt is the bare message and does not carry the circuit.
  tools->set_circuit_draft(key, circuit);

  std::string prompt = message;
  if (!resume) {
    // A circuit already marked as a review draft keeps the review prompt even when this message
    // did not ask for one.
    prompt = review || tools->is_review_draft(key)
                 ? circuit::design::review_circuit_design_prompt(circuit, message)
                 : circuit::design::circuit_design_prompt(circuit, message,
                                                          circuit_builtin::usable_trees(state, circuit));
  }
  const std::string token = calvorine_core::domain::Event::new_id();
  tools->register_token(token, mcp::TaskScope{"", key, std::nullopt, mcp::SessionKind::CircuitDesign});
  auto dir = calvorine_machine::store::paths::data_dir();
  if (!dir) return std::unexpected(std::move(dir).error());
  CV_TRY_VOID(calvorine_core::store::paths::ensure_dir(*dir));
  std::optional<std::string> quick;
  if (auto q = h.quick_model()) quick = std::string(*q);
  return run_circuit_design_turn(
      host::of(app), h, key, chat.claude_session_id, dir->string(), prompt, resume, tools->url(), token, quick,
      [key](std::string conversation) {
        // The key is captured by value because this can run after the function has returned; by
        // then no caller can take the error, so it is only logged.
        auto recorded = circuit_chat::set_session(key, conversation);
        if (!recorded) {
          std::cerr << "[circuit] could not record session " << conversation << ": " << recorded.error().display()
                    << "\n";
        }
      });
}

ChatResult<std::vector<ChatMessage>> circuit_design_transcript(const std::string& circuit_id) {
  auto chat = CV_TRY(circuit_chat::load(circuit_id));
  return std::move(chat.messages);
}

namespace cmd {

ChatResult<void> circuit_design_message(App& app, calvorine_core::circuit::Circuit circuit, std::string message,
                                        std::optional<DesignPurpose> purpose) {
  // An absent purpose compares unequal to Review, so it means an ordinary circuit.
  return chat::circuit_design_message(app, app.state(), circuit, message, purpose == DesignPurpose::Review);
}

ChatResult<std::vector<ChatMessage>> circuit_design_transcript(App&, std::string circuit_id) {
  return chat::circuit_design_transcript(circuit_id);
}

ChatResult<void> circuit_design_clear(App&, std::string circuit_id) { return circuit_chat::reset(circuit_id); }

}  // namespace cmd

}  // namespace calvorine_lib::chat
