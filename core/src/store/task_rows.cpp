/*
 * Ties the lean row types to the JSON keys they are read from, and runs the two reads over the
 * cached task documents. The record definitions come first; the codec implementations follow in
 * each row's own namespace. all_rows walks the whole table and decodes as it goes, while
 * each_task_data hands raw text to its callback, so that task_rows in the header can decode it
 * into whichever row type it was asked for.
 */
#include "store/task_rows.h"

#include "json/record.h"

namespace calvorine_core::json {

namespace ev = store::events;

template <>
constexpr auto record<ev::claims_lost_by_rows::Run> =
    record_def("Run", field("status", &ev::claims_lost_by_rows::Run::status),
               field("startedBy", &ev::claims_lost_by_rows::Run::started_by).or_default());
template <>
constexpr auto record<ev::claims_lost_by_rows::Row> =
    record_def("Row", field("run", &ev::claims_lost_by_rows::Row::run),
               field("session", &ev::claims_lost_by_rows::Row::session),
               field("claim", &ev::claims_lost_by_rows::Row::claim));
// Run in this namespace is an alias of the claims_lost_by_rows one, so the record above already
// serves it and a second would redefine the same specialization.
template <>
constexpr auto record<ev::runs_driven_by_rows::Row> =
    record_def("Row", field("run", &ev::runs_driven_by_rows::Row::run));
template <>
constexpr auto record<ev::start_requests_actionable_rows::Run> =
    record_def("Run", field("status", &ev::start_requests_actionable_rows::Run::status));
template <>
constexpr auto record<ev::start_requests_actionable_rows::Row> =
    record_def("Row", field("state", &ev::start_requests_actionable_rows::Row::state),
               field("startRequest", &ev::start_requests_actionable_rows::Row::start_request),
               field("run", &ev::start_requests_actionable_rows::Row::run));
// A document without either list reads as having empty ones; id and state have no such fallback.
template <>
constexpr auto record<ev::list_open_start_suggestions_rows::Row> =
    record_def("Row", field("id", &ev::list_open_start_suggestions_rows::Row::id),
               field("state", &ev::list_open_start_suggestions_rows::Row::state),
               field("startSuggestions", &ev::list_open_start_suggestions_rows::Row::start_suggestions).or_default(),
               field("mergeCommits", &ev::list_open_start_suggestions_rows::Row::merge_commits).or_default());
template <>
constexpr auto record<ev::session_requests_actionable_rows::Row> =
    record_def("Row", field("state", &ev::session_requests_actionable_rows::Row::state),
               field("session", &ev::session_requests_actionable_rows::Row::session),
               field("sessionRequest", &ev::session_requests_actionable_rows::Row::session_request));

}  // namespace calvorine_core::json

namespace calvorine_core::store::events {

namespace claims_lost_by_rows {
CALVORINE_JSON_RECORD_IMPL(Run)
CALVORINE_JSON_RECORD_IMPL(Row)
}  // namespace claims_lost_by_rows
namespace runs_driven_by_rows {
CALVORINE_JSON_RECORD_IMPL(Row)
}  // namespace runs_driven_by_rows
namespace start_requests_actionable_rows {
CALVORINE_JSON_RECORD_IMPL(Run)
CALVORINE_JSON_RECORD_IMPL(Row)
}  // namespace start_requests_actionable_rows
namespace session_requests_actionable_rows {
CALVORINE_JSON_RECORD_IMPL(Row)
}  // namespace session_requests_actionable_rows

namespace list_open_start_suggestions_rows {
CALVORINE_JSON_RECORD_IMPL(Row)

Result<std::vector<Row>> all_rows(sqlite::Connection& conn) {
  // One document that does not decode fails the whole list, so a caller never gets a partial one.
  auto stmt = CV_TRY(conn.prepare("SELECT data FROM task_state ORDER BY number ASC"));
  std::vector<Row> out;
  while (CV_TRY(stmt.step())) out.push_back(CV_TRY(json::from_text<Row>(CV_TRY(stmt.column_text(0)))));
  return out;
}
}  // namespace list_open_start_suggestions_rows

Result<void> each_task_data(sqlite::Connection& conn, std::span<const std::string> ids,
                            const std::function<Result<void>(const std::string& id, std::string_view data)>& read) {
  auto stmt = CV_TRY(conn.prepare("SELECT data FROM task_state WHERE id = ?1"));
  for (const auto& id : ids) {
    // SQLite refuses a bind on a statement that has been stepped and not reset. Resetting at the
    // top also covers the turn after a skipped id.
    stmt.reset();
    CV_TRY_VOID(stmt.bind(1, std::string_view(id)));
    if (!CV_TRY(stmt.step())) continue;
    // The callback's view points into this string, which ends with the turn; a callback that keeps
    // the text must copy it.
    const std::string data = CV_TRY(stmt.column_text(0));
    CV_TRY_VOID(read(id, data));
  }
  return {};
}

}  // namespace calvorine_core::store::events
