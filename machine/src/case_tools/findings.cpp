/*
 * Turns recorded review comments into JSON, both for a list of findings with counts and for
 * filling in the findings a task already lists. Both paths build an entry through `detail`, so the
 * keys and values come out alike, except that the list shortens long bodies. Status is not part of
 * the added comment: the report works it out from the status events of the same group. No state is
 * kept between calls.
 */
#include "case_tools/findings.h"

#include <unordered_map>

#include "case_tools/evidence.h"
#include "domain/payloads/plans_reviews.h"
#include "util/text.h"

namespace calvorine_machine::mcp::findings {

namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Event;
using calvorine_core::domain::ReviewCommentKind;
using calvorine_core::domain::ReviewCommentStatus;
using calvorine_core::json::Array;
using calvorine_core::json::Value;

namespace {

// Measured with `char_count`, not in bytes, and applied only where the caller asks for a cut.
constexpr std::size_t kBodyLimit = 600;

// Users and trackers both count as a person. Agents are told apart by id prefix, colon included:
// "review-run:7" does not begin with "review:", so it falls through to "review_run".
std::string filed_by(const Actor& actor) {
  switch (actor.kind()) {
    case Actor::Kind::User:
    case Actor::Kind::Tracker: return "person";
    case Actor::Kind::System: return "calvorine";
    case Actor::Kind::Agent: break;
  }
  const std::string& id = actor.id();
  if (id.size() >= 7 && id.starts_with("review:")) return "review_session";
  if (id.size() >= 11 && id.starts_with("review-run:")) return "review_run";
  return "agent";
}

template <class T>
Value or_null(const std::optional<T>& v) {
  if (!v) return Value(nullptr);
  return Value(*v);
}

// Sets each key even when there is no value, writing null; `fill_task_findings` relies on that to
// tell what it should leave out.
Value detail(const Event& e, const payload::ReviewCommentAdded& c, bool cut) {
  using calvorine_core::json::to_value;
  std::string body = c.body;
  // The ellipsis comes on top of the limit, and a body of exactly 600 characters stays whole.
  if (cut && case_::char_count(body) > kBodyLimit) body = calvorine_core::util::cut_chars(body, kBodyLimit) + "\u2026";
  Value out = Value::object({});
  Array ranges;
  for (const auto& r : c.ranges) ranges.push_back(to_value(r));
  out.set("commentId", Value(c.comment_id));
  out.set("kind", Value(std::string(to_string(c.kind))));
  // A question carries no severity, whatever was recorded with it.
  out.set("severity", c.kind == ReviewCommentKind::Change && c.severity ? Value(std::string(to_string(*c.severity)))
                                                                        : Value(nullptr));
  out.set("aspect", or_null(c.aspect));
  out.set("reviewer", c.reviewer ? Value(c.reviewer->name) : Value(nullptr));
  out.set("by", Value(filed_by(e.actor)));
  out.set("file", or_null(c.file));
  out.set("line", c.line ? Value(static_cast<std::uint64_t>(*c.line)) : Value(nullptr));
  out.set("endLine", c.end_line ? Value(static_cast<std::uint64_t>(*c.end_line)) : Value(nullptr));
  out.set("ranges", Value(std::move(ranges)));
  out.set("caseClaim", c.case_claim ? to_value(*c.case_claim) : Value(nullptr));
  out.set("sliceTaskId", c.slice ? Value(c.slice->task_id) : Value(nullptr));
  out.set("title", or_null(c.title));
  out.set("body", Value(std::move(body)));
  out.set("at", Value(e.timestamp));
  return out;
}

}  // namespace

Value findings_report(const std::vector<TaskGroup>& groups, const std::optional<std::string>& status) {
  std::optional<std::string> filter;
  if (status) {
    std::string f = calvorine_core::util::trim(*status);
    // Blank and "all" both mean no filter. A word that names no status matches nothing, so the
    // list is empty while the counts stay full.
    if (!f.empty() && f != "all") filter = std::move(f);
  }
  std::uint64_t counts[3] = {0, 0, 0};
  Array listed;
  for (const TaskGroup& g : groups) {
    // Built afresh for each group, so a status change in one task never touches an equal comment
    // id in another.
    std::unordered_map<std::string, ReviewCommentStatus> statuses;
    // This pass must finish before the next, since a status change follows the finding it is
    // about. The last change in replay order wins.
    for (const Event& e : g.events) {
      if (const auto* s = e.payload.get_if<payload::ReviewCommentStatusChanged>()) statuses[s->comment_id] = s->status;
    }
    for (const Event& e : g.events) {
      const auto* c = e.payload.get_if<payload::ReviewCommentAdded>();
      if (c == nullptr) continue;
      const auto it = statuses.find(c->comment_id);
      const ReviewCommentStatus st = it == statuses.end() ? ReviewCommentStatus::Open : it->second;
      // The enum value is the index, so its order must match the three keys written below, and a
      // further status needs a larger array. Counting comes before the filter so that the totals
      // cover everything.
      ++counts[static_cast<std::size_t>(st)];
      const std::string name(to_string(st));
      if (filter && *filter != name) continue;
      Value d = detail(e, *c, true);
      d.set("taskId", Value(g.task_id));
      d.set("status", Value(name));
      listed.push_back(std::move(d));
    }
  }
  Value count = Value::object({});
  count.set("open", Value(counts[0]));
  count.set("addressed", Value(counts[1]));
  count.set("dismissed", Value(counts[2]));
  Value out = Value::object({});
  out.set("findings", Value(std::move(listed)));
  out.set("counts", std::move(count));
  return out;
}

void fill_task_findings(Value& task, const std::vector<Event>& events) {
  if (!task.is_object()) return;
  // Points into the task itself, so the entries are edited in place.
  Value* entries = nullptr;
  for (auto& [key, value] : task.as_object()) {
    if (key == "reviewFindings") entries = &value;
  }
  if (entries == nullptr || !entries->is_array()) return;
  // Borrows from `events`, which outlives the map. If a comment id was added twice, the later
  // event is used.
  std::unordered_map<std::string, const Event*> by_comment;
  for (const Event& e : events) {
    if (const auto* c = e.payload.get_if<payload::ReviewCommentAdded>()) by_comment[c->comment_id] = &e;
  }
  for (Value& entry : entries->as_array()) {
    if (!entry.is_object()) continue;
    const Value* id = entry.find("commentId");
    if (id == nullptr || !id->is_string()) continue;
    const auto it = by_comment.find(id->as_string());
    if (it == by_comment.end()) continue;
    // The `get_if` result is not null here, as only events with this payload went into the map.
    const Value d = detail(*it->second, *it->second->payload.get_if<payload::ReviewCommentAdded>(), false);
    for (const auto& [key, value] : d.as_object()) {
      if (value.is_null() || entry.find(key) != nullptr) continue;
      entry.set(key, value);
    }
  }
}

}  // namespace calvorine_machine::mcp::findings
