// The live Review sessions by id: what each is bound to, what its reader looks at, the reader's
// turns and probes, the verdict and overlay its agent left, and the agent's identity. One registry
// per tool-server state; `ReviewSessions::mutex_` guards the map for each whole operation and is
// never held while another lock is taken or a store is touched; the table of registries has its
// own mutex, taken alone. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/review_binding.h"
#include "mcp/review_context.h"
#include "harness/harness_id.h"
#include "json/codec.h"
#include "mcp/handler.h"
#include "store/error.h"

namespace calvorine_machine::mcp {
class McpState;
}

namespace calvorine_machine::mcp::review {


// The refusal of every reader tool of a session that is gone.
inline constexpr std::string_view kSessionEnded = "this Review Session has ended — its Changes are no longer bound to it";
// The token text of a Review session: this prefix, then the session's id.
inline constexpr std::string_view kTokenPrefix = "review:";

// A verdict kept with the session (an initiative's Changes have no task to file it on).
struct SessionVerdict {
  std::string verdict;
  std::string summary;
  std::optional<std::string> not_checked;
  bool operator==(const SessionVerdict&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SessionVerdict)

// One prompt of the reader, with where the reader was looking when it was submitted.
struct ReviewTurn {
  ReviewContext context;
  std::int64_t at = 0;
  bool operator==(const ReviewTurn&) const = default;
};

struct ReviewEntry {
  ReviewContext context;
  std::vector<ReviewTurn> turns;
  // One per probe key, the most recently opened last.
  std::vector<ContextProbe> probes;
  std::string conversation;
  std::string token;
  std::optional<SessionVerdict> verdict;
  std::optional<SessionOverlay> overlay;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> config;
  std::shared_ptr<const ReviewBinding> binding;
  std::int64_t started_at = 0;
  calvorine_machine::harness::HarnessId harness = calvorine_machine::harness::HarnessId::Claude;
};

class ReviewSessions {
 public:
  // An entry already under the id is dropped.
  void insert(const std::string& id, ReviewEntry entry);
  std::optional<ReviewEntry> take(const std::string& id);
  // A copy that shares the binding.
  std::optional<ReviewEntry> get(const std::string& id) const;
  std::vector<std::string> ids() const;
  // The sessions of the project on exactly this subject, oldest first, equal times by id.
  std::vector<std::string> on_subject(const std::string& project_id,
                                      const calvorine_core::domain::ChangesSubject& subject) const;
  // Appends a turn with a copy of the current context; the binding and that context.
  std::optional<std::pair<std::shared_ptr<const ReviewBinding>, ReviewContext>> begin_turn(const std::string& id,
                                                                                          std::int64_t at_ms);
  // Remembers the context's probe, if any, then replaces the context; false when no such session.
  bool set_context(const std::string& id, ReviewContext context);
  void ask(const std::string& id, ContextProbe probe);
  void set_overlay(const std::string& id, SessionOverlay overlay);
  void set_verdict(const std::string& id, SessionVerdict verdict);
  void name_conversation(const std::string& id, std::string conversation);

 private:
  mutable std::mutex mutex_;  // guards entries_
  std::map<std::string, ReviewEntry, std::less<>> entries_;
};

// The session id of a Review scope ("review:" and a non-empty id); none for any other scope.
std::optional<std::string> session_of(const calvorine_machine::mcp::TaskScope& scope);
// The calling session's entry, or the refusal `kSessionEnded`.
std::expected<ReviewEntry, calvorine_core::store::StoreError> bound(const ReviewSessions& sessions,
                                                                    const calvorine_machine::mcp::TaskScope& scope);
// The registry of this tool-server state, made on first use; it lives as long as the state.
std::shared_ptr<ReviewSessions> sessions_of(const std::shared_ptr<McpState>& state);

}  // namespace calvorine_machine::mcp::review
