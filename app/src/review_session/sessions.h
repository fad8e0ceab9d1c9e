// The live Review sessions as the interface sees them (their info, listed by subject), and ending
// one: out of the registry, token revoked, agent and terminal ended, worktrees removed, windows
// told. Any thread; `end` blocks on process ends and git, so the interface runs it on the blocking
// pool. The registry, the review-session manager and the token table each lock themselves; no
// ledger lock is held here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/state.h"
#include "domain/review.h"
#include "json/codec.h"
#include "lib/app.h"
#include "tool_server/review_sessions.h"

namespace calvorine_lib::review_session {

using calvorine_core::store::StoreError;
template <class T>
using Result = std::expected<T, StoreError>;

// The refusal for an id no live session has.
inline constexpr std::string_view kEnded = "this Review Session has ended";

struct SessionRepo {
  std::string name;
  std::string branch;
  std::string base;
  std::string tip;
  bool operator==(const SessionRepo&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SessionRepo)

struct ReviewSessionInfo {
  std::string id;
  std::string project_id;
  calvorine_core::domain::ChangesSubject subject;
  std::string title;
  calvorine_machine::harness::HarnessId harness = calvorine_machine::harness::HarnessId::Claude;
  std::string harness_name;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> config;
  std::int64_t started_at = 0;
  std::vector<SessionRepo> repos;
  std::optional<mcp::review::SessionVerdict> verdict;
  bool operator==(const ReviewSessionInfo&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReviewSessionInfo)

ReviewSessionInfo info_of(const std::string& id, const mcp::review::ReviewEntry& entry);
// The live sessions of the project on the subject, oldest first, equal times by id; a session that
// ends meanwhile is left out. Never fails.
std::vector<ReviewSessionInfo> review_sessions_for(commands::AppState& state, const std::string& project_id,
                                                   const calvorine_core::domain::ChangesSubject& subject);
// False, changing nothing, when no live session has the id; true once it has been ended and
// "review-session://ended" {id, projectId, subject, reason} sent.
bool end(App& app, commands::AppState& state, const std::string& id, const std::string& reason);
// Every live session ended with the reason "app closed"; each one's teardown runs once (an id
// another caller ended first is passed over).
void end_all(App& app);
// `end` with the reason "stopped".
Result<bool> stop_review_session(App& app, const std::string& id);
Result<void> review_session_resize(commands::AppState& state, const std::string& id, std::uint16_t rows,
                                   std::uint16_t cols);
// Under the registry's lock: remembers the context's probe and replaces the session's context.
bool set_review_session_context(commands::AppState& state, const std::string& id,
                                calvorine_machine::mcp::review::ReviewContext context);

}  // namespace calvorine_lib::review_session
