// The trigger board of a project, folded again on every read from its four event kinds on the
// project stream: each machine's published triggers and the "Run now" requests with their answers.
// Plain functions over the caller's ledger connection, on the caller's thread; no state kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/event.h"
#include "domain/trigger_summary.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::trigger_board {

// One machine's board, named by the replica id that published it.
struct MachineTriggers {
  std::string replica_id;
  std::string machine;
  std::vector<domain::TriggerSummary> triggers;
  std::int64_t published_at = 0;
  bool paused = false;
  bool operator==(const MachineTriggers&) const = default;
};

// The owner's first answer to a request.
struct RequestAnswer {
  std::string status;
  std::optional<std::string> task_id;
  std::optional<std::string> reason;
  std::int64_t answered_at = 0;
  bool operator==(const RequestAnswer&) const = default;
};

struct TriggerRunRequest {
  std::string request_id;
  std::string trigger_id;
  std::string trigger_name;
  std::string owner;
  std::int64_t requested_at = 0;
  std::int64_t expires_at = 0;
  std::optional<std::string> requested_by;
  std::optional<RequestAnswer> answer;
  bool canceled = false;
  bool operator==(const TriggerRunRequest&) const = default;
};

struct TriggerBoards {
  std::vector<MachineTriggers> machines;   // by machine name, lower-cased
  std::vector<TriggerRunRequest> requests;  // in the order of their first request event
  // The requests still waiting for `replica_id`: unanswered, not canceled, not expired at `now`.
  std::vector<const TriggerRunRequest*> waiting_for(std::string_view replica_id, std::int64_t now) const;
};

inline constexpr std::string_view kPublished = "triggers_published";
inline constexpr std::string_view kRequested = "trigger_run_requested";
inline constexpr std::string_view kCanceled = "trigger_run_request_canceled";
inline constexpr std::string_view kAnswered = "trigger_run_request_answered";

TriggerBoards fold(const std::vector<domain::Event>& events);
// The project stream's events of the given kinds, in replay order, folded; an unreadable one is
// skipped with a warning line.
store::Result<TriggerBoards> load_types(store::sqlite::Connection& conn, const std::vector<std::string_view>& kinds);
// The three request kinds only: no machines.
store::Result<TriggerBoards> load_requests(store::sqlite::Connection& conn);
// Appends this ledger's board unless it equals the one it last published (or it would be the first,
// and empty); the event appended, else none.
store::Result<std::optional<domain::Event>> publish(store::sqlite::Connection& conn, const std::string& machine,
                                                    bool paused, std::vector<domain::TriggerSummary> triggers,
                                                    std::int64_t now);
store::Result<domain::Event> answer_request(store::sqlite::Connection& conn, const std::string& request_id,
                                            const std::string& status, const std::optional<std::string>& task_id,
                                            const std::optional<std::string>& reason, std::int64_t now);

}  // namespace calvorine_core::trigger_board
