/*
 * Keeps a project's issue tracker connections in the registry: the settings for each tracker
 * reference, the last issue snapshot of a task, and the issues dismissed from offers. Settings
 * begin with TrackerSettings::new_for, are stored by set_settings and come back through
 * settings_from_row, which puts defaults in place of unusable JSON and works out the capabilities
 * from the reference. offer_searches turns the chosen offer filter into search texts. migrate
 * carries rows of the older `project_trackers` table into `tracker_connections`, which must exist
 * by then for the copy to succeed.
 */
#include "registry/tracker.h"

#include <algorithm>

#include "json/record.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::store::tracker::Capabilities> = [] {
  using C = calvorine_lib::store::tracker::Capabilities;
  return record_def("Capabilities", field("workflowStates", &C::workflow_states).or_default(),
                    field("labels", &C::labels).or_default(), field("assignees", &C::assignees).or_default(),
                    field("bulkChangesSince", &C::bulk_changes_since).or_default(),
                    field("issueFields", &C::issue_fields).or_default(), field("create", &C::create).or_default(),
                    field("comments", &C::comments).or_default(), field("pushFields", &C::push_fields).or_default());
}();

// trackerRef, mapping and offerFilter have no default here, unlike the rest. A missing autoSync
// reads as true and missing people as an empty "entries" object, the same values a reader of the
// table falls back on for people.
template <>
constexpr auto record<calvorine_lib::store::tracker::TrackerSettings> = [] {
  using S = calvorine_lib::store::tracker::TrackerSettings;
  return record_def("TrackerSettings", field("trackerRef", &S::tracker_ref),
                    field("capabilities", &S::capabilities).or_default(), field("mapping", &S::mapping),
                    field("people", &S::people).or_default(+[] { return calvorine_lib::store::tracker::empty_people(); }),
                    field("offerFilter", &S::offer_filter), field("offerQuery", &S::offer_query).or_default(),
                    field("pushAgentComments", &S::push_agent_comments).or_default(),
                    field("autoSync", &S::auto_sync).or_default(+[] { return true; }),
                    field("lastSweptAt", &S::last_swept_at).or_default());
}();
}  // namespace calvorine_core::json

namespace calvorine_lib::store::tracker {

CALVORINE_JSON_RECORD_IMPL(Capabilities)
CALVORINE_JSON_RECORD_IMPL(TrackerSettings)

namespace util = calvorine_core::util;

namespace {

// settings_from_row reads these by position, 0 to 7, so both must change together. The text ends
// in a space because callers append their WHERE clause directly. Capabilities are not among the
// columns, as they follow from tracker_ref.
constexpr const char* kSettingsColumns =
    "SELECT tracker_ref, mapping_json, offer_filter, offer_query, push_agent_comments, auto_sync, last_swept_at, "
    "people_json FROM tracker_connections ";

enum class Kind { GitHub, Feedback };

// The kind of a "kind:reference" text whose reference is not blank.
std::optional<Kind> kind_of(std::string_view tracker_ref) {
  // Only the first colon divides, so the reference may hold more of them. Case and outer spaces of
  // the kind do not matter: " GitHub :owner/repo" is GitHub, while "github: " has a blank
  // reference and so no kind.
  const std::size_t colon = tracker_ref.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string kind = util::ascii_lower(util::trim(tracker_ref.substr(0, colon)));
  if (util::trim(tracker_ref.substr(colon + 1)).empty()) return std::nullopt;
  if (kind == "github") return Kind::GitHub;
  if (kind == "feedback") return Kind::Feedback;
  return std::nullopt;
}

// Stored JSON read back only when it is an object.
std::optional<json::Value> object_from(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Broken JSON, an array and a missing text all come out as absent, so callers can put their own
  // default in place with value_or.
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// For statements with exactly the two text parameters ?1 and ?2, bound in that order. Any row the
// statement returns is ignored.
Result<void> run(sqlite::Connection& db, const char* sql, const std::string& a, const std::string& b) {
  auto st = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(st.bind(1, a));
  CV_TRY_VOID(st.bind(2, b));
  CV_TRY(st.step());
  return {};
}

// A value between double quotes with its own quotes and backslashes escaped, so that no text of a
// label can close the quote early and add qualifiers of its own to the search.
std::string quoted_term(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    // The backslash needs escaping as well: a value ending in one would otherwise escape the
    // closing quote. The text say "hi" becomes "say \"hi\"".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A login as it stands when it is a plain word (letters, digits, "-", "_", "."), else quoted: a space
// or a quote in it must not read as the start of another qualifier.
std::string login_value(std::string_view login) {
  // The ranges are ASCII only, so a name with an accented letter is quoted. An empty login would
  // count as plain and give empty text; offer_searches returns before that can happen.
  const bool plain = std::all_of(login.begin(), login.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
  return plain ? std::string(login) : quoted_term(login);
}

}  // namespace

// The match is exact, so "All" or an unknown word reads as Assigned. set_settings writes the
// column through to_string, which has to use these same words for a filter to survive a round
// trip.
OfferFilter parse_offer_filter(std::string_view text) {
  if (text == "all") return OfferFilter::All;
  if (text == "label") return OfferFilter::Label;
  if (text == "none") return OfferFilter::None;
  return OfferFilter::Assigned;
}

json::Value default_mapping() {
  // Eight states: planning and changes_requested leave an issue alone and are never read from one.
  static const json::Value mapping = *json::parse(
      R"({"entries":{"backlog":{"open":true,"labels":[]},"canceled":{"open":false,"labels":["wontfix"]},)"
      R"("done":{"open":false,"labels":[]},"in_progress":{"open":true,"labels":["in progress"]},)"
      R"("in_review":{"open":true,"labels":["in review"]},"needs_attention":{"open":true,"labels":["blocked"]},)"
      R"("on_hold":{"open":true,"labels":["on hold"]},"todo":{"open":true,"labels":[]}},)"
      R"("fields":{"priorityField":"Priority","priorityOptions":{"high":"High","low":"Low","medium":"Medium",)"
      R"("urgent":"Urgent"},"dueDateField":"Due date"}})");
  return mapping;
}

// The shape is {"entries":{}}, the same outer key as in the default mapping.
json::Value empty_people() { return json::Value::object({{"entries", json::Value(json::Object{})}}); }

// Labels are on for both known kinds and the other flags set here for GitHub alone. An unknown
// kind keeps the plain defaults, and workflow_states keeps its default for every kind.
Capabilities capabilities_of(std::string_view tracker_ref) {
  Capabilities c;
  const auto kind = kind_of(tracker_ref);
  if (!kind) return c;
  const bool github = *kind == Kind::GitHub;
  c.labels = true;
  c.assignees = c.bulk_changes_since = c.issue_fields = c.create = c.comments = c.push_fields = github;
  return c;
}

// Builds the settings in memory only; nothing is stored until set_settings. A feedback tracker
// starts by offering everything, as capabilities_of gives it no assignees. A reference of unknown
// kind compares unequal to Feedback and so starts with Assigned.
TrackerSettings TrackerSettings::new_for(std::string_view tracker_ref) {
  TrackerSettings s;
  s.tracker_ref = std::string(tracker_ref);
  s.capabilities = capabilities_of(tracker_ref);
  s.mapping = default_mapping();
  s.people = empty_people();
  s.offer_filter = kind_of(tracker_ref) == Kind::Feedback ? OfferFilter::All : OfferFilter::Assigned;
  return s;
}

// Gives pairs of the reason for an offer and the text to search for. An empty list means there is
// nothing to search for, which is not the same as one pair with empty text: that one, from All,
// puts no condition on the search.
std::vector<std::pair<OfferReason, std::string>> TrackerSettings::offer_searches(std::string_view login) const {
  switch (offer_filter) {
    case OfferFilter::All:
      return {{OfferReason::Matched, ""}};
    case OfferFilter::Label: {
      const std::string query = util::trim(offer_query);
      // A blank label would make the term label:"", so no search is given instead. With "needs
      // triage" the term is label:"needs triage".
      if (query.empty()) return {};
      return {{OfferReason::Matched, "label:" + quoted_term(query)}};
    }
    case OfferFilter::Assigned: {
      const std::string who = util::trim(login);
      // Without a login there is nobody to look for.
      if (who.empty()) return {};
      const std::string value = login_value(who);
      // Two searches, so an issue that both assigns and mentions the person can turn up in each;
      // the assigned one comes first. For " octo-dev " the texts are assignee:octo-dev and
      // mentions:octo-dev.
      return {{OfferReason::Assigned, "assignee:" + value}, {OfferReason::Mentioned, "mentions:" + value}};
    }
    case OfferFilter::None:
      return {};
  }
  // Reached only by a value outside the four named filters, which the switch does not catch.
  return {};
}

// Expects a row selected with kSettingsColumns. A column that cannot be read is an error, while
// JSON that is not an object is replaced by a default, so a damaged mapping does not make the
// connection unreadable.
Result<TrackerSettings> settings_from_row(const sqlite::Statement& row) {
  TrackerSettings s;
  s.tracker_ref = CV_TRY(row.column_text(0));
  const std::string mapping = CV_TRY(row.column_text(1));
  const std::string filter = CV_TRY(row.column_text(2));
  const std::optional<std::string> query = CV_TRY(row.column_optional_text(3));
  const std::int64_t push = CV_TRY(row.column_i64(4));
  const std::int64_t sync = CV_TRY(row.column_i64(5));
  s.last_swept_at = CV_TRY(row.column_i64(6));
  const std::optional<std::string> people = CV_TRY(row.column_optional_text(7));
  // Worked out on every read, so a change in capabilities_of reaches rows that are already stored.
  s.capabilities = capabilities_of(s.tracker_ref);
  s.mapping = object_from(mapping).value_or(default_mapping());
  s.people = object_from(people).value_or(empty_people());
  s.offer_filter = parse_offer_filter(filter);
  s.offer_query = query.value_or("");
  s.push_agent_comments = push != 0;
  s.auto_sync = sync != 0;
  return s;
}

// The reference is compared as passed in, without the trimming and lowercasing kind_of does, so
// callers must use the text the row was stored with.
Result<std::optional<TrackerSettings>> get_settings(sqlite::Connection& db, const std::string& project_id,
                                                    const std::string& tracker_ref) {
  auto st = CV_TRY(db.prepare(std::string(kSettingsColumns) + "WHERE project_id = ?1 AND tracker_ref = ?2"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, tracker_ref));
  if (!CV_TRY(st.step())) return std::optional<TrackerSettings>{};
  return std::optional<TrackerSettings>(CV_TRY(settings_from_row(st)));
}

// Saving existing settings again updates the row in place and keeps its rowid, so the order does
// not shift. One row that cannot be read fails the whole list.
Result<std::vector<TrackerSettings>> list_settings(sqlite::Connection& db, const std::string& project_id) {
  auto st = CV_TRY(db.prepare(std::string(kSettingsColumns) + "WHERE project_id = ?1 ORDER BY rowid"));
  CV_TRY_VOID(st.bind(1, project_id));
  std::vector<TrackerSettings> out;
  while (CV_TRY(st.step())) out.push_back(CV_TRY(settings_from_row(st)));
  return out;
}

// Replaces the whole row for the project and reference, last_swept_at included. To change one
// setting, start from what get_settings returned; a fresh TrackerSettings would also overwrite the
// sweep time, the mapping and the people.
Result<void> set_settings(sqlite::Connection& db, const std::string& project_id, const TrackerSettings& s) {
  auto st = CV_TRY(db.prepare(
      "INSERT INTO tracker_connections (project_id, tracker_ref, mapping_json, offer_filter, offer_query, "
      "push_agent_comments, auto_sync, last_swept_at, people_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT(project_id, tracker_ref) DO UPDATE SET mapping_json = excluded.mapping_json, "
      "offer_filter = excluded.offer_filter, offer_query = excluded.offer_query, "
      "push_agent_comments = excluded.push_agent_comments, auto_sync = excluded.auto_sync, "
      "last_swept_at = excluded.last_swept_at, people_json = excluded.people_json"));
  CV_TRY_VOID(st.bind_all(project_id, s.tracker_ref, json::to_text(s.mapping), to_string(s.offer_filter), s.offer_query,
                          s.push_agent_comments, s.auto_sync, s.last_swept_at, json::to_text(s.people)));
  CV_TRY(st.step());
  return {};
}

// Removes the connection together with its snapshots and dismissals, so connecting the same
// tracker again starts without them. The three deletes share no transaction here; a caller that
// needs all or nothing must hold one.
Result<void> clear_settings(sqlite::Connection& db, const std::string& project_id, const std::string& tracker_ref) {
  CV_TRY_VOID(run(db, "DELETE FROM tracker_connections WHERE project_id = ?1 AND tracker_ref = ?2", project_id, tracker_ref));
  CV_TRY_VOID(run(db, "DELETE FROM tracker_snapshots WHERE project_id = ?1 AND tracker_ref = ?2", project_id, tracker_ref));
  return run(db, "DELETE FROM tracker_dismissals WHERE project_id = ?1 AND tracker_ref = ?2", project_id, tracker_ref);
}

// Looks across all projects. The result of step is itself the answer: true when there is a row.
Result<bool> connected_anywhere(sqlite::Connection& db, const std::string& tracker_ref) {
  auto st = CV_TRY(db.prepare("SELECT 1 FROM tracker_connections WHERE tracker_ref = ?1 LIMIT 1"));
  CV_TRY_VOID(st.bind(1, tracker_ref));
  return CV_TRY(st.step());
}

// A missing row and a stored text that is not a JSON object both read as absent, so the caller
// cannot tell them apart; only a database failure is an error.
Result<std::optional<json::Value>> get_snapshot(sqlite::Connection& db, const std::string& project_id,
                                                const std::string& task_id) {
  auto st = CV_TRY(db.prepare("SELECT snapshot_json FROM tracker_snapshots WHERE project_id = ?1 AND task_id = ?2"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, task_id));
  if (!CV_TRY(st.step())) return std::optional<json::Value>{};
  return object_from(CV_TRY(st.column_text(0)));
}

// The conflict key is project and task, so a task has one snapshot at a time. Storing one for
// another issue replaces the reference, the key and the content together.
Result<void> set_snapshot(sqlite::Connection& db, const std::string& project_id, const std::string& task_id,
                          const std::string& tracker_ref, const std::string& issue_key, const json::Value& snapshot,
                          std::int64_t synced_at) {
  auto st = CV_TRY(db.prepare(
      "INSERT INTO tracker_snapshots (project_id, task_id, tracker_ref, issue_key, snapshot_json, synced_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(project_id, task_id) DO UPDATE SET "
      "tracker_ref = excluded.tracker_ref, issue_key = excluded.issue_key, "
      "snapshot_json = excluded.snapshot_json, synced_at = excluded.synced_at"));
  CV_TRY_VOID(st.bind_all(project_id, task_id, tracker_ref, issue_key, json::to_text(snapshot), synced_at));
  CV_TRY(st.step());
  return {};
}

// The issue keys come in no promised order.
Result<std::vector<std::string>> dismissed(sqlite::Connection& db, const std::string& project_id,
                                           const std::string& tracker_ref) {
  auto st = CV_TRY(db.prepare("SELECT issue_key FROM tracker_dismissals WHERE project_id = ?1 AND tracker_ref = ?2"));
  CV_TRY_VOID(st.bind(1, project_id));
  CV_TRY_VOID(st.bind(2, tracker_ref));
  std::vector<std::string> out;
  while (CV_TRY(st.step())) out.push_back(CV_TRY(st.column_text(0)));
  return out;
}

// Removes dismissals alone: the connection and its snapshots stay, unlike in clear_settings.
Result<void> undismiss_all(sqlite::Connection& db, const std::string& project_id, const std::string& tracker_ref) {
  return run(db, "DELETE FROM tracker_dismissals WHERE project_id = ?1 AND tracker_ref = ?2", project_id, tracker_ref);
}

// Can be run again: once the old table is gone, the lookup finds nothing and the function returns.
// The column is added first because the copy below names people_json, which a table without it
// would make fail. Failures are not reported to the caller; a failed copy is logged.
void migrate(sqlite::Connection& db) {
  (void)db.exec("ALTER TABLE project_trackers ADD COLUMN people_json TEXT");  // harmless when missing or present
  bool legacy = false;
  {
    // Scoped: a live statement on the catalogue would keep the table from being dropped.
    auto look = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'project_trackers'");
    if (!look) return;
    auto found = look->step();
    legacy = found && *found;
  }
  if (!legacy) return;
  // OR IGNORE lets a connection already in the new table win over an old row with the same project
  // and reference.
  auto copied = db.exec(
      "INSERT OR IGNORE INTO tracker_connections (project_id, tracker_ref, mapping_json, offer_filter, offer_query, "
      "push_agent_comments, auto_sync, last_swept_at, people_json) SELECT project_id, tracker_ref, mapping_json, "
      "offer_filter, offer_query, push_agent_comments, auto_sync, last_swept_at, people_json FROM project_trackers");
  // The old table is dropped only after a successful copy, so after a failure its rows remain for
  // the next run.
  if (!copied) {
    calvorine_core::util::log_line("tracker: could not move the tracker bindings across: " + copied.error().display());
    return;
  }
  (void)db.exec("DROP TABLE project_trackers");
}

}  // namespace calvorine_lib::store::tracker
