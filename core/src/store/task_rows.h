// The lean rows the cross-machine queries read from a task's cached JSON: only the few fields each
// query decides on, every other key skipped unbuilt, and the one-row fetch they share. Reads over
// the caller's ledger connection, on its thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/task.h"
#include "json/codec.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::events {

namespace claims_lost_by_rows {
struct Run {
  circuit::RunStatus status = circuit::RunStatus::Running;
  std::string started_by;  // "" when the JSON has none
  bool operator==(const Run&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Run)
struct Row {
  std::optional<Run> run;
  std::optional<domain::SessionInfo> session;
  std::optional<domain::TaskClaim> claim;
};
CALVORINE_JSON_RECORD_CODEC(Row)
}  // namespace claims_lost_by_rows

namespace runs_driven_by_rows {
using Run = claims_lost_by_rows::Run;
struct Row {
  std::optional<Run> run;
};
CALVORINE_JSON_RECORD_CODEC(Row)
}  // namespace runs_driven_by_rows

namespace start_requests_actionable_rows {
struct Run {
  circuit::RunStatus status = circuit::RunStatus::Running;
};
CALVORINE_JSON_RECORD_CODEC(Run)
struct Row {
  domain::TaskState state{};
  std::optional<domain::StartRequest> start_request;
  std::optional<Run> run;
};
CALVORINE_JSON_RECORD_CODEC(Row)
}  // namespace start_requests_actionable_rows

namespace list_open_start_suggestions_rows {
struct Row {
  std::string id;
  std::string state;  // as stored, not checked against the state names
  std::vector<domain::StartSuggestion> start_suggestions;
  std::vector<domain::MergeRecord> merge_commits;
};
CALVORINE_JSON_RECORD_CODEC(Row)
// Every task's row, by task number.
Result<std::vector<Row>> all_rows(sqlite::Connection& conn);
}  // namespace list_open_start_suggestions_rows

namespace session_requests_actionable_rows {
struct Row {
  domain::TaskState state{};
  std::optional<domain::SessionInfo> session;
  std::optional<domain::SessionRequest> session_request;
};
CALVORINE_JSON_RECORD_CODEC(Row)
}  // namespace session_requests_actionable_rows

// The cached JSON of each task in `ids`, in order, through one prepared statement; an id without a
// row is skipped. The first failure of the database or of `read` ends the whole walk.
Result<void> each_task_data(sqlite::Connection& conn, std::span<const std::string> ids,
                            const std::function<Result<void>(const std::string& id, std::string_view data)>& read);

// The rows of the tasks in `ids` that have one, each read whole or the walk fails.
template <class Row>
Result<std::vector<std::pair<std::string, Row>>> task_rows(sqlite::Connection& conn, std::span<const std::string> ids) {
  std::vector<std::pair<std::string, Row>> out;
  CV_TRY_VOID(each_task_data(conn, ids, [&](const std::string& id, std::string_view data) -> Result<void> {
    out.emplace_back(id, CV_TRY(json::from_text<Row>(data)));
    return {};
  }));
  return out;
}

}  // namespace calvorine_core::store::events
