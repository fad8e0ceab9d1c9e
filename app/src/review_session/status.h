// What a live Review Session has said and cost so far: its agent's answers read from the
// conversation's transcript, each with where the reader was looking at the turn it answers, and
// the cost of the conversation's usage. Reads the registry under its own lock for one lookup and
// the transcript files outside every lock; any worker thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/review_context.h"
#include "state/state.h"
#include "json/codec.h"
#include "tool_server/review_sessions.h"
#include "review_session/sessions.h"
#include "data_dir/transcripts.h"

namespace calvorine_lib::review_session {

struct ReviewAnswer {
  std::string id;
  std::string text;
  std::optional<std::int64_t> at;
  calvorine_machine::mcp::review::ReviewContext context;
  bool operator==(const ReviewAnswer&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReviewAnswer)

struct ReviewSessionStatus {
  double cost_usd = 0;
  std::vector<ReviewAnswer> answers;
  std::optional<mcp::review::SessionVerdict> verdict;
  std::optional<calvorine_machine::mcp::review::SessionOverlay> overlay;
  // Whether the session's impact pass has finished, and the impact section its agent reads then
  // (none while pending, or when the index finds nothing the Changes reach).
  bool impact_ready = false;
  std::optional<std::string> impact;
};
CALVORINE_JSON_RECORD_CODEC(ReviewSessionStatus)

// The text without its tool-call lines ("[tool: …]", "[tool result]"), trimmed.
std::string prose_of(const std::string& text);
// "YYYY-MM-DDTHH:MM:SS[.fff]Z" as milliseconds since the epoch; none when it does not read so.
std::optional<std::int64_t> iso_millis(const std::string& text);
// The assistant messages with prose, each with the context of the reader's turn it belongs to.
std::vector<ReviewAnswer> answers_of(const std::vector<calvorine_machine::store::transcripts::TranscriptMessage>& messages,
                                     const std::vector<mcp::review::ReviewTurn>& turns);
Result<ReviewSessionStatus> review_session_status(commands::AppState& state, const std::string& id);

}  // namespace calvorine_lib::review_session
