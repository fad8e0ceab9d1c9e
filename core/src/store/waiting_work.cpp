/*
 * Answers which tasks have work waiting, by decoding cached task documents and testing them in
 * memory. The questions about given ids go through over_ids, each supplying a row type to decode
 * and a test that returns a result or nothing; list_open_start_suggestions walks the whole table
 * instead. The small predicates running, finished_state and here hold the rules that the tests
 * share. Nothing is written, and the time comes in as an argument, so an answer follows from the
 * stored rows and the arguments alone.
 */
#include "store/waiting_work.h"

#include <optional>

#include "domain/task.h"
#include "json/record.h"
#include "task_values/workflow.h"

namespace calvorine_core::store::events {

// Each question decodes only the members of the task's cached JSON it looks at.
namespace waiting_rows {

using circuit::RunStatus;
using domain::TaskState;

struct RunRow {
  RunStatus status = RunStatus::Running;
  std::string started_by;
};
// Both keys may be missing: the session then has an empty replica id, which here() accepts on any
// machine, and counts as not running.
struct SessionRow {
  std::string replica_id;
  bool running = false;
};
struct DrivenRow {
  std::optional<RunRow> run;
};
struct StartRow {
  TaskState state = TaskState::Backlog;
  std::optional<domain::StartRequest> start_request;
  std::optional<RunRow> run;
};
struct SessionRequestRow {
  TaskState state = TaskState::Backlog;
  std::optional<SessionRow> session;
  std::optional<domain::SessionRequest> session_request;
};
struct ClaimRow {
  std::optional<domain::TaskClaim> claim;
  std::optional<RunRow> run;
  std::optional<SessionRow> session;
};
// The state stays text because it is only compared with "done", and the merge commits stay raw
// values because only their presence matters, so neither can fail on its finer content.
struct SuggestionsRow {
  std::string id;
  std::string state;
  std::vector<domain::StartSuggestion> start_suggestions;
  std::vector<json::Value> merge_commits;
};

// Declared here beside the rows, and implemented further down once the record definitions exist,
// because a specialization must be declared before any use that would instantiate the primary
// template.
CALVORINE_JSON_RECORD_CODEC(RunRow)
CALVORINE_JSON_RECORD_CODEC(SessionRow)
CALVORINE_JSON_RECORD_CODEC(DrivenRow)
CALVORINE_JSON_RECORD_CODEC(StartRow)
CALVORINE_JSON_RECORD_CODEC(SessionRequestRow)
CALVORINE_JSON_RECORD_CODEC(ClaimRow)
CALVORINE_JSON_RECORD_CODEC(SuggestionsRow)

}  // namespace waiting_rows
}  // namespace calvorine_core::store::events

namespace calvorine_core::json {
namespace w = store::events::waiting_rows;
// A run without a starter reads as started by "", a case that runs_driven_by and claims_lost_by
// treat differently. The status has no fallback.
template <>
constexpr auto record<w::RunRow> =
    record_def("Run", field("status", &w::RunRow::status), field("startedBy", &w::RunRow::started_by).or_default());
template <>
constexpr auto record<w::SessionRow> = record_def("Session", field("replicaId", &w::SessionRow::replica_id).or_default(),
                                                  field("running", &w::SessionRow::running).or_default());
template <>
constexpr auto record<w::DrivenRow> = record_def("Row", field("run", &w::DrivenRow::run).or_default());
template <>
constexpr auto record<w::StartRow> =
    record_def("Row", field("state", &w::StartRow::state).or_default(),
               field("startRequest", &w::StartRow::start_request).or_default(),
               field("run", &w::StartRow::run).or_default());
template <>
constexpr auto record<w::SessionRequestRow> =
    record_def("Row", field("state", &w::SessionRequestRow::state).or_default(),
               field("session", &w::SessionRequestRow::session).or_default(),
               field("sessionRequest", &w::SessionRequestRow::session_request).or_default());
template <>
constexpr auto record<w::ClaimRow> =
    record_def("Row", field("claim", &w::ClaimRow::claim).or_default(), field("run", &w::ClaimRow::run).or_default(),
               field("session", &w::ClaimRow::session).or_default());
template <>
constexpr auto record<w::SuggestionsRow> =
    record_def("Row", field("id", &w::SuggestionsRow::id), field("state", &w::SuggestionsRow::state),
               field("startSuggestions", &w::SuggestionsRow::start_suggestions).or_default(),
               field("mergeCommits", &w::SuggestionsRow::merge_commits).or_default());
}  // namespace calvorine_core::json

namespace calvorine_core::store::events {

namespace waiting_rows {
CALVORINE_JSON_RECORD_IMPL(RunRow)
CALVORINE_JSON_RECORD_IMPL(SessionRow)
CALVORINE_JSON_RECORD_IMPL(DrivenRow)
CALVORINE_JSON_RECORD_IMPL(StartRow)
CALVORINE_JSON_RECORD_IMPL(SessionRequestRow)
CALVORINE_JSON_RECORD_IMPL(ClaimRow)
CALVORINE_JSON_RECORD_IMPL(SuggestionsRow)
}  // namespace waiting_rows

namespace {

using namespace waiting_rows;

bool running(const std::optional<RunRow>& run) { return run && run->status == RunStatus::Running; }
bool finished_state(TaskState s) { return s == TaskState::Done || s == TaskState::Canceled; }
// An empty id means no machine was recorded, and every machine then takes the work as its own. For
// replica "b", both "" and "b" match, and "a" does not.
bool here(const std::string& session_replica, const std::string& replica_id) {
  return session_replica.empty() || session_replica == replica_id;
}

// The loop every question over ids shares: one prepared read, ids without a row skipped, the
// first database or decoding error returned, results in the order of the ids.
template <class Row, class Out, class Test>
Result<std::vector<Out>> over_ids(sqlite::Connection& conn, const std::vector<std::string>& task_ids, Test&& test) {
  // Holds just what the test accepted, so it may be shorter than the ids; an id given twice is
  // read and reported twice.
  std::vector<Out> out;
  if (task_ids.empty()) return out;
  auto stmt = CV_TRY(conn.prepare("SELECT data FROM task_state WHERE id = ?1"));
  for (const auto& id : task_ids) {
    // Must come before the bind, which SQLite refuses on a statement still in the middle of a row,
    // as it is after every id that was found.
    stmt.reset();
    CV_TRY_VOID(stmt.bind(1, id));
    if (!CV_TRY(stmt.step())) continue;
    const Row row = CV_TRY(json::from_text<Row>(CV_TRY(stmt.column_text(0))));
    if (auto found = test(id, row)) out.push_back(std::move(*found));
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> runs_driven_by(sqlite::Connection& conn, const std::string& replica_id,
                                                const std::vector<std::string>& task_ids) {
  return over_ids<DrivenRow, std::string>(conn, task_ids, [&](const std::string& id, const DrivenRow& row) {
    // The order matters: running() is false without a run, and that keeps the access to started_by
    // from reaching an empty optional.
    const bool driven = running(row.run) && here(row.run->started_by, replica_id);
    return driven ? std::optional<std::string>(id) : std::nullopt;
  });
}

Result<std::vector<std::string>> start_requests_actionable(sqlite::Connection& conn,
                                                           const std::vector<std::string>& task_ids, std::int64_t now) {
  return over_ids<StartRow, std::string>(conn, task_ids, [&](const std::string& id, const StartRow& row) {
    const auto& r = row.start_request;
    // The expiry instant itself is already too late: with expires_at 1000, a request is actionable
    // at 999 and not at 1000. A run that is present but no longer running does not stand in the
    // way.
    const bool ok = r && !finished_state(row.state) && !running(row.run) && !r->honored_run_id && !r->canceled &&
                    now < r->expires_at;
    return ok ? std::optional<std::string>(id) : std::nullopt;
  });
}

Result<std::vector<std::pair<std::string, domain::SessionRequestAction>>> session_requests_actionable(
    sqlite::Connection& conn, const std::vector<std::string>& task_ids, const std::string& replica_id,
    std::int64_t now) {
  using Found = std::pair<std::string, domain::SessionRequestAction>;
  return over_ids<SessionRequestRow, Found>(
      conn, task_ids, [&](const std::string& id, const SessionRequestRow& row) -> std::optional<Found> {
        // A request is for the machine that holds the session, so a task without a session has
        // nobody to act on it.
        if (!row.session || !here(row.session->replica_id, replica_id)) return std::nullopt;
        const auto& r = row.session_request;
        if (!r || r->honored_at || r->canceled || now >= r->expires_at) return std::nullopt;
        // A pause needs a running session and ignores the task's state, so it still applies to a
        // done task whose session runs on. Any other action needs the opposite, a stopped session
        // on an unfinished task.
        if (r->action == domain::SessionRequestAction::Pause) {
          if (!row.session->running) return std::nullopt;
        } else if (row.session->running || finished_state(row.state)) {
          return std::nullopt;
        }
        return Found{id, r->action};
      });
}

Result<std::vector<std::string>> plan_decision_requests_actionable(sqlite::Connection& conn,
                                                                   const std::vector<std::string>& task_ids,
                                                                   const std::string& replica_id, std::int64_t now) {
  // Decodes the whole task rather than a lean row, because the decision belongs to a method of
  // domain::Task. A fault in any part of the document can therefore fail this question where the
  // lean ones would pass.
  return over_ids<domain::Task, std::string>(conn, task_ids, [&](const std::string& id, const domain::Task& task) {
    const bool ok = task.session && here(task.session->replica_id, replica_id) &&
                    task.plan_decision_request_is_actionable(now) != nullptr;
    return ok ? std::optional<std::string>(id) : std::nullopt;
  });
}

Result<std::vector<std::string>> claims_lost_by(sqlite::Connection& conn, const std::string& replica_id,
                                                const std::vector<std::string>& task_ids) {
  return over_ids<ClaimRow, std::string>(conn, task_ids, [&](const std::string& id, const ClaimRow& row) {
    // Without a claim, or with the claim held by this machine, nothing has been lost.
    if (!row.claim || row.claim->replica_id == replica_id) return std::optional<std::string>();
    // An empty starter does not count here: only a run this machine is known to have started.
    const bool run_here = running(row.run) && row.run->started_by == replica_id;
    // Here an empty replica id does count. For replica "b" and a claim held by "a", a running run
    // started by "" is not enough to report the task, but a running session with replica "" is.
    const bool session_here = row.session && row.session->running && here(row.session->replica_id, replica_id);
    return run_here || session_here ? std::optional<std::string>(id) : std::nullopt;
  });
}

Result<std::vector<OpenSuggestions>> list_open_start_suggestions(sqlite::Connection& conn) {
  std::vector<OpenSuggestions> out;
  // Every task is decoded on each call, so the cost grows with the ledger, and a single unreadable
  // document fails the whole answer.
  auto stmt = CV_TRY(conn.prepare("SELECT data FROM task_state ORDER BY number ASC"));
  while (CV_TRY(stmt.step())) {
    SuggestionsRow row = CV_TRY(json::from_text<SuggestionsRow>(CV_TRY(stmt.column_text(0))));
    // Accepted suggestions go first, so that a task whose suggestions were all accepted is left
    // out just like one that never had any.
    std::erase_if(row.start_suggestions, [](const domain::StartSuggestion& s) { return s.accepted.has_value(); });
    if (row.start_suggestions.empty()) continue;
    // The last value is true once the task is done or has any merge commit: state "review" with
    // one merge gives true, with none false. It reads state and merge_commits, which the moves
    // before it leave untouched.
    out.push_back(OpenSuggestions{std::move(row.id), std::move(row.start_suggestions),
                                  row.state == "done" || !row.merge_commits.empty()});
  }
  return out;
}

}  // namespace calvorine_core::store::events
