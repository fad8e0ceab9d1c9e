/*
 * Turns what the tracker service returns for a project into text for an agent: one issue in full,
 * the open issues, or the remote half of a duplicate search. Each public function tells apart a
 * failed call, a project with nothing configured (an empty optional inside a successful result)
 * and a real answer. Issues go through `row_of` in all three, so their shared keys match. The two
 * fetching functions check that the App has its state before calling the service, while the search
 * text is built from an outcome the caller already holds.
 */
#include "tool_handlers/remote_issue_tools.h"

#include "state/state.h"
#include "json/codec.h"
#include "json/source.h"
#include "json/write.h"
#include "lib/app.h"
#include "task_tools/dispatch.h"
#include "tool_handlers/tool_refusal.h"

namespace calvorine_lib::mcp::tools {

namespace json = calvorine_core::json;
namespace service = calvorine_lib::tracker::service;

namespace {

// Going through the JSON writer escapes quotes, backslashes and line breaks, so a query such as
// a"b appears in a sentence as "a\"b" and its end stays clear.
std::string json_quoted(std::string_view text) { return json::to_string(json::Value(text)); }

json::Value string_array(const std::vector<std::string>& texts) {
  json::Array out;
  for (const auto& t : texts) out.push_back(json::Value(t));
  return json::Value(std::move(out));
}

// The row's keys in their fixed order; optional ones only when known.
json::Value row_of(const service::RemoteHit& hit) {
  json::Value row(json::Object{});
  row.set("key", json::Value(hit.key));
  row.set("title", json::Value(hit.title));
  row.set("state", json::Value(hit.open ? "open" : "closed"));
  // Each part of the link is optional by itself, so a row may carry a task number without an id or
  // a state.
  if (hit.linked) {
    if (hit.linked->number) row.set("linked_task_number", json::Value(*hit.linked->number));
    if (hit.linked->id) row.set("linked_task_id", json::Value(*hit.linked->id));
    if (hit.linked->state) {
      // The state's name as the ledger writes it.
      auto value = json::parse(json::to_text(*hit.linked->state));
      // `to_text` gives JSON text, so it is parsed back before being set; setting the text itself
      // would put a quoted string inside a string. If the parse fails, the row just lacks this
      // key.
      if (value) row.set("linked_task_state", std::move(*value));
    }
  }
  row.set("summary", json::Value(hit.summary));
  if (!hit.labels.empty()) row.set("labels", string_array(hit.labels));
  row.set("url", json::Value(hit.url));
  if (hit.updated_at) row.set("updated_at", json::Value(*hit.updated_at));
  return row;
}

json::Value rows_of(const std::vector<service::RemoteHit>& hits) {
  json::Array rows;
  for (const auto& h : hits) rows.push_back(row_of(h));
  return json::Value(std::move(rows));
}

std::string could_not_list(const std::string& why) {
  return "could not list the tracker's issues (" + why +
         "). This is a sign-in or a network problem, not an empty tracker \u2014 do not report that there are no open "
         "issues.";
}

// An absent, negative, fractional or non-numeric `limit` is not refused but becomes 50. Integers
// are held to 1 through 200: 0 gives 1 and 500 gives 200.
std::uint32_t limit_of(const json::Value& arguments) {
  const json::Value* v = arguments.find("limit");
  std::optional<std::uint64_t> n;
  if (v != nullptr && v->kind() == json::Kind::U64) n = v->as_u64();
  if (v != nullptr && v->kind() == json::Kind::I64 && v->as_i64() >= 0) n = static_cast<std::uint64_t>(v->as_i64());
  if (!n) return 50;
  // The clamp runs on the 64-bit value before narrowing; cast first, 4294967297 would wrap to 1
  // instead of giving 200.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*n, 1, 200));
}

}  // namespace

std::expected<std::string, StoreError> get_remote_issue(App* app, const std::string& project_id,
                                                        const json::Value& arguments) {
  const std::string key = CV_TRY(calvorine_machine::mcp::tools::arg_str(arguments, "key"));
  // The null test must come first, since `try_state` is called through the pointer. `state()` is
  // used only once this line has passed.
  if (app == nullptr || app->try_state() == nullptr) return std::unexpected(refuse("the app is not ready to reach the tracker"));
  const auto detail = CV_TRY(service::get_remote(app->state(), project_id, key));
  // The service call succeeded but had nowhere to look. Here that is a refusal, because a named
  // issue was asked for; `list_remote_issues` gives an ordinary answer in the same case.
  if (!detail) {
    return std::unexpected(refuse(
        "this project has no tracker connected and no GitHub repository configured, so there is no issue to read"));
  }
  // Starts from the same row a listing shows, then adds the parts only a full read has: assignees
  // if there are any, the body, and a comments array that is present even when empty.
  json::Value out = row_of(detail->hit);
  if (!detail->assignees.empty()) out.set("assignees", string_array(detail->assignees));
  out.set("body", json::Value(detail->body));
  json::Array comments;
  for (const auto& c : detail->comments) {
    json::Value comment(json::Object{});
    comment.set("author", json::Value(c.author));
    if (c.created_at) comment.set("created_at", json::Value(*c.created_at));
    comment.set("body", json::Value(c.body));
    comments.push_back(std::move(comment));
  }
  out.set("comments", json::Value(std::move(comments)));
  return "Issue " + detail->hit.key + " on " + detail->label + ":\n" + json::to_string_pretty(out);
}

std::expected<std::string, StoreError> list_remote_issues(App* app, const std::string& project_id,
                                                          const json::Value& arguments) {
  const json::Value* q = arguments.find("query");
  // A `query` that is missing or not a string counts as empty, so the call goes on without a
  // filter instead of being refused.
  const std::string query = q != nullptr && q->is_string() ? q->as_string() : std::string();
  const std::uint32_t limit = limit_of(arguments);
  if (app == nullptr || app->try_state() == nullptr) return std::unexpected(refuse(could_not_list("the app is not ready")));
  auto listed = service::list_open_remote(app->state(), project_id, query, limit);
  // The error is unwrapped by hand so the reason can be placed inside `could_not_list`, whose
  // wording tells the agent not to read a failure as zero open issues.
  if (!listed) return std::unexpected(refuse(could_not_list(listed.error().display())));
  if (!*listed) {
    return std::string(
        "No remote issues to list: this project has no tracker connected and no GitHub repository configured. The "
        "user can set one under Project settings; until then there are no issues for this board to close.");
  }
  const auto& listing = **listed;
  // Quotes the query held in the listing, not the raw argument, so the sentence describes the
  // search the service reports.
  const std::string matching = listing.query.empty() ? std::string() : " matching " + json_quoted(listing.query);
  if (listing.issues.empty()) return listing.label + ": no open issues" + matching + ".";
  // A full page is the only sign that more may exist. With a limit of 50, 50 rows add the note
  // even if those are all there are, and 49 rows do not.
  const std::string more = listing.issues.size() >= limit
                               ? " This is the first " + std::to_string(limit) +
                                     ", newest first \u2014 there may be more; raise `limit` or narrow with `query` to "
                                     "see the rest."
                               : std::string();
  return "Open issues on " + listing.label + matching + " \u2014 issues on the tracker, not tasks on this board." + more +
         " A row with `linked_task_number` is that task here, and `linked_task_state` says where it stands: `done` on "
         "an open issue means the work landed and the issue was left open. A row without one was never worked from "
         "this board, so whether it is finished is a question for `search_tasks` (on the issue's own words, `state` "
         "done or in_review) and `get_diff` on what that finds. Read one in full with `get_remote_issue`.\n" +
         json::to_string_pretty(rows_of(listing.issues));
}

// Returns plain text for every outcome, failure included, so a tracker that cannot be reached does
// not turn the local task results it accompanies into a refusal.
std::string remote_search_text(const std::expected<std::optional<service::RemoteSearch>, StoreError>& outcome) {
  if (!outcome) {
    return "Remote issues: the search failed (" + outcome.error().display() +
           "). The tasks above are unaffected; this only means the tracker could not be asked \u2014 do not report "
           "that there is no remote duplicate.";
  }
  if (!*outcome) {
    return "Remote issues: not searched \u2014 this project has no tracker connected and no GitHub repository "
           "configured, so the tasks above are all there is to check against.";
  }
  const auto& search = **outcome;
  // Says "open or closed" because this search, unlike the listing, covers closed issues too; row
  // `state` tells them apart.
  if (search.hits.empty()) return "Remote issues (" + search.label + "): none matched " + json_quoted(search.query) + ", open or closed.";
  // Set only when the service reports a loosened search, so that the agent does not take a hit
  // sharing one word for a duplicate.
  const std::string loose =
      search.loosened ? " Nothing matched every word of the query, so this is a looser search \u2014 issues matching "
                        "any of: " + search.query +
                            ". Weigh each one on its title and summary; sharing a word is not being the same work."
                      : std::string();
  return "Remote issues (" + search.label +
         ") \u2014 issues on the tracker, not tasks on this board, best match first. A row with `linked_task_number` is "
         "already that task here, seen from the tracker, and so is not a duplicate of it; a row without one is work "
         "filed over there that this board has never seen." + loose + "\n" + json::to_string_pretty(rows_of(search.hits));
}

}  // namespace calvorine_lib::mcp::tools
