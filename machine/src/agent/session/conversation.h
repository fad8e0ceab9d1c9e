// Conversation turns: one headless start of an agent program per prompt on a conversation the
// program keeps itself, streamed to the caller's events, with the process-wide map of live turns
// (guarded by its own mutex, always taken before a turn's child mutex), their stops and their end
// at exit. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/session/driver.h"
#include "agent/session/headless.h"
#include "agent/session/live_run.h"
#include "harness/run_config.h"
#include "host/services.h"
#include "store/error.h"

namespace calvorine_machine::agent::session {

struct TurnReply {
  std::string text;
  bool stopped = false;
  bool operator==(const TurnReply&) const = default;
};

struct TurnChannel {
  std::string id;
  std::string id_key;
  std::string output_event;
  std::string status_event;
  std::string done_event;
  // Keeps the reply; answers a text when it could not be kept, which the done notice carries as
  // "error" so the page does not show a reply that is gone once it reloads.
  std::function<std::optional<std::string>(TurnReply)> on_reply;
  std::function<void(std::string)> on_session_id;
};

struct LiveTurn {
  std::optional<std::string> token;
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint64_t turn = 0;
  std::uint64_t started_at = 0;
  std::shared_ptr<SharedChild> child;
};

// The process-wide source of turn numbers, 0 at start.
std::atomic<std::uint64_t>& next_turn();

calvorine_core::store::Result<void> run_conversation_turn(std::shared_ptr<host::Host> host, const AgentDriver& harness,
                                                          const std::string& dir, ConversationSpec spec,
                                                          const harness::RunConfig& run_config, TurnChannel channel);

// Takes the conversation's live turn out and ends its program on a thread of its own; gives the
// turn's token and whether there was one.
std::pair<std::optional<std::string>, bool> stop_conversation_turn(const std::string& id_key, const std::string& id);

std::vector<LiveRun> live_conversation_turns();

// For the application's exit: takes every live turn out and returns once their programs have
// ended (terminate, up to `grace`, then kill); gives the turns' tokens.
std::vector<std::string> end_all_conversation_turns(std::chrono::milliseconds grace);

// Removes the conversation's entry only while it still belongs to `turn`.
void forget_live_turn(const std::string& id_key, const std::string& id, std::uint64_t turn);

// Appends `block` to the reply, after a blank line unless the reply is empty; gives what was added.
std::string append_block(std::string& reply, std::string block);

}  // namespace calvorine_machine::agent::session
