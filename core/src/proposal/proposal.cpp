/*
 * Takes a proposed parent task with sub-tasks from raw JSON to stored tasks, with a person's
 * review in between. `from_submission` builds and checks a proposal, `from_output` reads a
 * recorded one back, `answer_output` applies the review to a copy and records the result, and
 * `file` writes the kept items as events. Items are tied together by string keys: "parent" for the
 * parent and "1", "2" and so on for sub-tasks, and dependencies and reviews refer to those keys.
 * `validate` runs after building, after a review and again before filing. The label given to a
 * submission is what the lookups at the end use to find tasks already filed.
 */
#include "proposal/proposal.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "domain/actor.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "json/record.h"
#include "json/source.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_core::json {

// Used where a whole proposal is converted to or from JSON, as in `from_output`. A submission is
// read member by member in `from_submission` instead, so the defaults here do not apply to it.
template <>
constexpr auto record<proposal::ProposedTask> = record_def(
    "ProposedTask", field("key", &proposal::ProposedTask::key), field("title", &proposal::ProposedTask::title),
    field("description", &proposal::ProposedTask::description).or_default(),
    field("labels", &proposal::ProposedTask::labels).or_default(),
    field("dependsOn", &proposal::ProposedTask::depends_on).omit_empty().or_default(),
    field("discarded", &proposal::ProposedTask::discarded).omit_false().or_default(),
    field("edited", &proposal::ProposedTask::edited).omit_false().or_default());

template <>
constexpr auto record<proposal::Proposal> =
    record_def("Proposal", field("summary", &proposal::Proposal::summary).or_default(),
               field("parent", &proposal::Proposal::parent),
               field("subtasks", &proposal::Proposal::subtasks).or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::proposal {

CALVORINE_JSON_RECORD_IMPL(ProposedTask)
CALVORINE_JSON_RECORD_IMPL(Proposal)

namespace {

using json::Kind;
using json::Value;
using util::trim;

// Answers null for a value that is not an object, so callers may pass any list entry without
// checking it first.
const Value* member(const Value& v, const char* key) { return v.is_object() ? v.find(key) : nullptr; }

// A missing member and one of the wrong type both give empty text. A title given as a number is
// therefore reported later by `validate` as a missing title, while such a description is simply
// left empty.
std::string text_of(const Value& v, const char* key) {
  const auto* m = member(v, key);
  return m != nullptr && m->is_string() ? trim(m->as_string()) : std::string();
}

// Absent or null labels mean none, and any other value that is not a list is an error. Inside the
// list the reading is lenient: entries that are not strings and blank names are dropped.
std::expected<std::vector<std::string>, std::string> labels_of(const Value& item) {
  std::vector<std::string> out;
  const auto* m = member(item, "labels");
  if (m == nullptr || m->is_null()) return out;
  if (!m->is_array()) return std::unexpected(std::string("`labels` must be a list of label names"));
  for (const auto& e : m->as_array()) {
    if (!e.is_string()) continue;
    auto t = trim(e.as_string());
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// True only when the whole text parses as an unsigned 64-bit number. "12a" fails because parsing
// stops before the end, and a number too large for 64 bits fails through the error code, so
// `resolve_ref` then treats it as a title.
bool plain_decimal(std::string_view s) {
  if (s.empty()) return false;
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// One dependency reference of sub-task `i` among `subs`: the key it names, or none.
std::optional<std::string> resolve_ref(const Value& entry, const std::vector<ProposedTask>& subs) {
  const auto n = subs.size();
  // A number is a 1-based position, and sub-task keys are those same positions as text, so a
  // number in range converts straight to a key. With three sub-tasks, 3 gives "3", while 0 and 4
  // give none.
  auto in_range = [&](std::uint64_t k) -> std::optional<std::string> {
    if (k < 1 || k > n) return std::nullopt;
    return std::to_string(k);
  };
  if (entry.kind() == Kind::U64) return in_range(entry.as_u64());
  if (!entry.is_string()) return std::nullopt;
  const auto t = trim(entry.as_string());
  // "+2" and "02" are not keys as written, and not titles either unless a title reads so.
  std::string_view digits = t;
  // The plus sign is dropped only for the digit test; the key comparison below still uses the text
  // as written. "2" finds key "2", while "+2" and "02" pass the digit test but equal no key and so
  // name nothing.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (plain_decimal(digits)) {
    for (const auto& s : subs) {
      if (s.key == t) return s.key;
    }
    return std::nullopt;
  }
  // Both sides were trimmed when read, so only letter case may differ. When two sub-tasks share a
  // title, the earlier one is taken.
  for (const auto& s : subs) {
    if (s.title.size() == t.size() && util::ascii_equal_ignore_case(s.title, t)) return s.key;
  }
  return std::nullopt;
}

// Compares without regard to ASCII case, so a label already present as "Plan" is not added a
// second time as "plan".
bool has_label(const std::vector<std::string>& labels, const std::string& label) {
  return std::any_of(labels.begin(), labels.end(), [&](const std::string& l) {
    return l.size() == label.size() && util::ascii_equal_ignore_case(l, label);
  });
}

// Depth-first search along dependencies for a path of at least one step from `from` to `target`.
// Each key enters `seen` before it is followed, so the search ends even in a loop that does not
// contain the target: with 1→2, 2→3 and 3→2, looking for "1" from "1" visits 2 and 3, then stops
// with false. The target test comes before the `seen` test, so a path back to the start is noticed
// at once.
bool reaches(const std::string& from, const std::string& target,
             const std::map<std::string, std::vector<std::string>>& deps, std::set<std::string>& seen) {
  auto it = deps.find(from);
  if (it == deps.end()) return false;
  for (const auto& d : it->second) {
    if (d == target) return true;
    if (seen.insert(d).second && reaches(d, target, deps, seen)) return true;
  }
  return false;
}

}  // namespace

// Builds the proposal in order: parent, sub-tasks, dependencies, label, then `validate`. The first
// problem ends it with a message and no partial proposal. Problems of shape are reported here,
// while empty titles, too many sub-tasks, self-dependencies and cycles are left to `validate`.
std::expected<Proposal, std::string> Proposal::from_submission(const json::Value& args, const std::string& label) {
  const auto* parent = member(args, "parent");
  if (parent == nullptr || !parent->is_object()) {
    return std::unexpected(std::string("`parent` is required: the one task the work goes under, as { title, description }"));
  }
  Proposal p;
  p.summary = text_of(args, "summary");
  p.parent.key = "parent";
  p.parent.title = text_of(*parent, "title");
  p.parent.description = text_of(*parent, "description");
  auto parent_labels = labels_of(*parent);
  if (!parent_labels) return std::unexpected(parent_labels.error());
  p.parent.labels = std::move(*parent_labels);
  const auto* subs = member(args, "subtasks");
  if (subs != nullptr && !subs->is_null()) {
    if (!subs->is_array()) {
      return std::unexpected(std::string("`subtasks` must be a list of { title, description, labels, dependsOn }"));
    }
    const auto& items = subs->as_array();
    // All sub-tasks are built before any dependency is read, because a reference may point forward
    // and `resolve_ref` needs the full list of keys and titles. An entry that is not an object
    // becomes an item with an empty title, which `validate` refuses.
    for (std::size_t i = 0; i < items.size(); ++i) {
      ProposedTask t;
      t.key = std::to_string(i + 1);
      t.title = text_of(items[i], "title");
      t.description = text_of(items[i], "description");
      auto labels = labels_of(items[i]);
      if (!labels) return std::unexpected(labels.error());
      t.labels = std::move(*labels);
      p.subtasks.push_back(std::move(t));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto* deps = member(items[i], "dependsOn");
      // The second spelling is looked up only when the first is absent. A `dependsOn` that is
      // present but null means no dependencies, even if `depends_on` is there too.
      if (deps == nullptr) deps = member(items[i], "depends_on");
      if (deps == nullptr || deps->is_null()) continue;
      const auto key = std::to_string(i + 1);
      if (!deps->is_array()) {
        return std::unexpected("sub-task " + key + " — `dependsOn` must be a list of sub-task numbers or titles");
      }
      for (const auto& entry : deps->as_array()) {
        auto named = resolve_ref(entry, p.subtasks);
        if (!named) {
          // The entry is shown as JSON, so the message can quote a value of any kind, not only
          // text.
          std::string shown;
          json::write_json(shown, entry);
          return std::unexpected("sub-task " + key + " depends on " + shown +
                                 ", which is not one of the proposed sub-tasks — name them by number (1 to " +
                                 std::to_string(items.size()) + ") or exact title");
        }
        // References are compared after they are resolved, so 2, "2" and the title of sub-task 2
        // in one list give a single dependency.
        auto& list = p.subtasks[i].depends_on;
        if (std::find(list.begin(), list.end(), *named) == list.end()) list.push_back(*named);
      }
    }
  }
  // Puts the label on the parent and each sub-task, which is how `labelled` and `already_filed`
  // can find them once filed. An item that already has it in another letter case keeps its own
  // spelling, and a blank label adds nothing.
  const auto step_label = trim(label);
  if (!step_label.empty()) {
    if (!has_label(p.parent.labels, step_label)) p.parent.labels.push_back(step_label);
    for (auto& s : p.subtasks) {
      if (!has_label(s.labels, step_label)) s.labels.push_back(step_label);
    }
  }
  if (auto problem = p.validate()) return std::unexpected(*problem);
  return p;
}

// An absent proposal and one that cannot be read both answer none. The result is not validated
// here; `reviewed` and `file` do that before they use it.
std::optional<Proposal> Proposal::from_output(const json::Value& output) {
  const auto* p = member(output, "proposal");
  if (p == nullptr) return std::nullopt;
  auto read = json::from_value<Proposal>(*p);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Answers the first problem found, or none when the proposal may be used. Keys and references are
// checked before cycles, since `cycle` builds a map by key and needs the keys to be unique.
std::optional<std::string> Proposal::validate() const {
  if (parent.key != "parent") return std::string("the parent's key must be \"parent\"");
  // Discarded sub-tasks count towards this limit too.
  if (subtasks.size() > kMaxSubtasks) {
    return std::to_string(subtasks.size()) + " sub-tasks is more than one proposal should hold — keep the best " +
           std::to_string(kMaxSubtasks) + " at most";
  }
  std::set<std::string> keys;
  auto check_item = [&](const ProposedTask& item) -> std::optional<std::string> {
    // The parent is checked first, so a sub-task with the key "parent" is caught as a duplicate.
    // Reviews and filing look items up by key, so a shared key would make them ambiguous.
    if (!keys.insert(item.key).second) return "two items share the key \"" + item.key + "\"";
    // A discarded item is not filed, so it may have an empty title.
    if (!item.discarded && trim(item.title).empty()) {
      return item.key == "parent" ? std::string("the parent task needs a title") : "sub-task " + item.key + " needs a title";
    }
    return std::nullopt;
  };
  if (auto problem = check_item(parent)) return problem;
  for (const auto& s : subtasks) {
    if (auto problem = check_item(s)) return problem;
  }
  for (const auto& s : subtasks) {
    for (const auto& d : s.depends_on) {
      if (d == s.key) return "sub-task " + s.key + " cannot depend on itself";
      // Discarded sub-tasks still count as known, so discarding one does not invalidate those that
      // depend on it; `file` leaves out that dependency. The parent is not searched, so no
      // sub-task can depend on it.
      const bool known = std::any_of(subtasks.begin(), subtasks.end(), [&](const ProposedTask& o) { return o.key == d; });
      if (!known) return "sub-task " + s.key + " depends on \"" + d + "\", which is not a sub-task";
    }
  }
  if (auto key = cycle(subtasks)) {
    return "sub-task " + *key + " ends up waiting on itself through its dependencies — a chain needs a first step";
  }
  return std::nullopt;
}

// Answers the first sub-task, in list order, that can reach itself. With 1→2, 2→3 and 3→2 the
// answer is "2": sub-task 1 leads into the loop but is not part of it. `seen` starts empty for
// each sub-task because what one search visited says nothing about a path back to another start.
// Discarded sub-tasks are included, so a loop through one is still refused.
std::optional<std::string> Proposal::cycle(const std::vector<ProposedTask>& subtasks) {
  std::map<std::string, std::vector<std::string>> deps;
  for (const auto& s : subtasks) deps[s.key] = s.depends_on;
  for (const auto& s : subtasks) {
    std::set<std::string> seen;
    if (reaches(s.key, s.key, deps, seen)) return s.key;
  }
  return std::nullopt;
}

// Kept first, discarded second, with the parent counted as an item. A kept parent with three
// sub-tasks, one of them discarded, gives 3 and 1.
std::pair<std::uint64_t, std::uint64_t> Proposal::counts() const {
  std::uint64_t kept = parent.discarded ? 0 : 1;
  for (const auto& s : subtasks) kept += s.discarded ? 0 : 1;
  return {kept, subtasks.size() + 1 - kept};
}

// ---- a person's review and answer ----

namespace {

using Fields = std::vector<std::pair<std::string_view, const Value*>>;

// The members of a record given as an object (unknown ones skipped, a repeated one refused) or as
// the array of its fields in order; absent ones are null pointers.
std::expected<std::vector<const Value*>, std::string> fields_of(const Value& v, std::string_view record,
                                                                std::initializer_list<std::string_view> names) {
  // The slots follow the order of `names`, and callers index them by that position, so a change to
  // a caller's name list must change its indices too. The pointers refer into `v`, which must
  // outlive the result. An array shorter than `names` leaves its last slots null.
  std::vector<const Value*> out(names.size(), nullptr);
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.size() > names.size()) {
      return std::unexpected("invalid length " + std::to_string(items.size()) + ", expected " + std::string(record));
    }
    for (std::size_t i = 0; i < items.size(); ++i) out[i] = &items[i];
    return out;
  }
  if (!v.is_object()) return std::unexpected("invalid type: expected " + std::string(record));
  for (const auto& [key, value] : v.as_object()) {
    std::size_t i = 0;
    for (const auto name : names) {
      if (key == name) {
        if (out[i] != nullptr) return std::unexpected("duplicate field `" + key + "`");
        out[i] = &value;
      }
      ++i;
    }
  }
  return out;
}

// Tells apart an error, no text given and text given. An empty string counts as given, so a review
// can clear a description with it, while null leaves the description as it is.
std::expected<std::optional<std::string>, std::string> optional_text(const Value* v, std::string_view key) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected("invalid type for `" + std::string(key) + "`: expected a string");
  return std::optional<std::string>(v->as_string());
}

std::expected<ItemReview, std::string> item_review(const Value& v) {
  auto f = fields_of(v, "struct ItemReview", {"discard", "title", "description", "labels"});
  if (!f) return std::unexpected(std::move(f).error());
  ItemReview out;
  // Null is refused here, unlike for the other three fields, where it means the same as absent.
  if (const Value* d = (*f)[0]; d != nullptr) {
    if (d->kind() != json::Kind::Bool) return std::unexpected(std::string("invalid type for `discard`: expected a boolean"));
    out.discard = d->as_bool();
  }
  auto title = optional_text((*f)[1], "title");
  if (!title) return std::unexpected(std::move(title).error());
  out.title = std::move(*title);
  auto description = optional_text((*f)[2], "description");
  if (!description) return std::unexpected(std::move(description).error());
  out.description = std::move(*description);
  // Absent labels leave the item's labels alone, while an empty list replaces them with none. An
  // entry that is not a string is an error here, where `labels_of` would skip it.
  if (const Value* l = (*f)[3]; l != nullptr && !l->is_null()) {
    if (!l->is_array()) return std::unexpected(std::string("invalid type for `labels`: expected a list of strings"));
    std::vector<std::string> labels;
    for (const auto& e : l->as_array()) {
      if (!e.is_string()) return std::unexpected(std::string("invalid type for `labels`: expected a list of strings"));
      labels.push_back(e.as_string());
    }
    out.labels = std::move(labels);
  }
  return out;
}

}  // namespace

// No items, or null, gives an empty review that changes nothing. Whether each key names an item of
// the proposal is checked later, in `reviewed`, which has the proposal at hand.
std::expected<Review, std::string> Review::from_value(const json::Value& value) {
  auto f = fields_of(value, "struct Review", {"items"});
  if (!f) return std::unexpected(std::move(f).error());
  Review out;
  const Value* items = (*f)[0];
  if (items == nullptr || items->is_null()) return out;
  if (!items->is_object()) return std::unexpected(std::string("invalid type for `items`: expected a map"));
  for (const auto& [key, entry] : items->as_object()) {
    auto item = item_review(entry);
    if (!item) return std::unexpected(std::move(item).error());
    if (!out.items.emplace(key, std::move(*item)).second) return std::unexpected("duplicate field `" + key + "`");
  }
  return out;
}

// Leaves this proposal untouched and answers a changed copy. Unknown keys are refused before
// anything is applied, so a mistyped key is reported instead of being ignored.
std::expected<Proposal, std::string> Proposal::reviewed(const Review& review) const {
  for (const auto& [key, _] : review.items) {
    const bool known = key == "parent" || std::any_of(subtasks.begin(), subtasks.end(),
                                                      [&](const ProposedTask& s) { return s.key == key; });
    if (!known) return std::unexpected("the proposal has no item \"" + key + "\"");
  }
  Proposal copy = *this;
  auto apply = [&](ProposedTask& item) {
    const auto it = review.items.find(item.key);
    if (it == review.items.end()) return;
    const ItemReview& r = it->second;
    // Assigned rather than combined with the old value, so a review can also bring back an item
    // that was discarded before.
    item.discarded = r.discard;
    if (r.title) {
      std::string t = trim(*r.title);
      // `edited` is set only when the trimmed text really differs, so sending back the same title
      // with extra spaces is no edit. It is never cleared here, and an earlier edit stays marked.
      if (t != item.title) item.title = std::move(t), item.edited = true;
    }
    if (r.description) {
      std::string d = trim(*r.description);
      if (d != item.description) item.description = std::move(d), item.edited = true;
    }
    if (r.labels) {
      std::vector<std::string> labels;
      for (const auto& l : *r.labels) {
        if (std::string t = trim(l); !t.empty()) labels.push_back(std::move(t));
      }
      // The lists are compared in order, so the same labels in another order count as an edit.
      if (labels != item.labels) item.labels = std::move(labels), item.edited = true;
    }
  };
  apply(copy.parent);
  for (auto& s : copy.subtasks) apply(s);
  // The edits may have broken a rule, for example by emptying the title of a kept item, so the
  // copy is checked again as a whole.
  if (auto problem = copy.validate()) return std::unexpected(std::move(*problem));
  return copy;
}

std::expected<json::Value, std::string> answer_output(bool approved, const std::optional<Proposal>& proposal,
                                                      const std::optional<Review>& review) {
  // Without approval or without a proposal the answer holds `approved` alone, and the review is
  // not looked at, so a mistake in it raises no error.
  if (!approved || !proposal) return Value(json::Object{{"approved", Value(approved)}});
  // A missing review is taken as an empty one, so the proposal passes through unchanged but is
  // still validated.
  auto kept = proposal->reviewed(review.value_or(Review{}));
  if (!kept) return std::unexpected(std::move(kept).error());
  const auto [k, d] = kept->counts();
  // Members in alphabetical order, as every value the steps record.
  return Value(json::Object{{"approved", Value(true)},
                            {"discarded", Value(d)},
                            {"kept", Value(k)},
                            {"proposal", to_value(*kept)}});
}

// ---- filing ----

namespace {

namespace events = store::events;
namespace payload = domain::payload;

// Records the event as the user's own act and drops the stored event, because callers here need
// only success or the error.
store::Result<void> append_user(store::sqlite::Connection& conn, const std::string& task_id,
                                const domain::EventPayload& p, std::int64_t at) {
  auto stored = events::append_event(conn, task_id, domain::Actor::user(), p, at);
  if (!stored) return std::unexpected(std::move(stored).error());
  return {};
}

// Creates the task first, since its id is needed for the description and label events, and gives
// all of them the same time. No transaction is begun here, so undoing what was written before an
// error is up to the caller.
store::Result<std::string> create_item(store::sqlite::Connection& conn, const ProposedTask& item,
                                       const std::optional<std::string>& parent, bool provisional, std::int64_t at) {
  auto made = events::create_task_inner(conn, domain::Actor::user(), trim(item.title), parent, std::nullopt, at,
                                        provisional);
  if (!made) return std::unexpected(std::move(made).error());
  const auto id = made->task.id;
  // Trimming serves only to test for a blank description; the text is stored as it stands in the
  // item.
  if (!trim(item.description).empty()) CV_TRY_VOID(append_user(conn, id, payload::DescriptionChanged{item.description}, at));
  for (const auto& l : item.labels) CV_TRY_VOID(append_user(conn, id, payload::LabelAdded{l}, at));
  return id;
}

}  // namespace

// Validates before the first write, then creates the parent, the sub-tasks and last the
// dependencies. Times rise in that order: with `now` at 100 and three sub-tasks, the parent gets
// 100, the sub-tasks 101 to 103 and the dependencies 104. `items` in the result pairs each filed
// key with its new task id.
store::Result<Filed> file(store::sqlite::Connection& conn, const Proposal& proposal,
                          const std::optional<std::string>& under, bool provisional, std::int64_t now) {
  if (auto problem = proposal.validate()) return std::unexpected(store::StoreError::other(*problem));
  Filed out;
  if (!proposal.parent.discarded) {
    auto id = create_item(conn, proposal.parent, under, provisional, now);
    if (!id) return std::unexpected(std::move(id).error());
    out.parent_id = *id;
    out.items.emplace_back("parent", *id);
  }
  // When the parent was discarded, the kept sub-tasks go directly under `under`, or have no parent
  // when that is absent too.
  const auto sub_parent = out.parent_id ? out.parent_id : under;
  std::map<std::string, std::string> ids;
  for (std::size_t k = 0; k < proposal.subtasks.size(); ++k) {
    const auto& s = proposal.subtasks[k];
    if (s.discarded) continue;
    // The time comes from the position in the full list, so a discarded sub-task leaves a gap and
    // the others keep their times.
    auto id = create_item(conn, s, sub_parent, provisional, now + 1 + static_cast<std::int64_t>(k));
    if (!id) return std::unexpected(std::move(id).error());
    ids[s.key] = *id;
    out.items.emplace_back(s.key, *id);
  }
  const auto edges_at = now + static_cast<std::int64_t>(proposal.subtasks.size()) + 1;
  // A second pass, because a sub-task may depend on one that comes later in the list and has no
  // task id until the first pass is done. The first pass gave each kept sub-task an entry in
  // `ids`, so looking up `s.key` below finds a real id.
  for (const auto& s : proposal.subtasks) {
    if (s.discarded) continue;
    for (const auto& d : s.depends_on) {
      auto on = ids.find(d);
      if (on == ids.end()) continue;  // the review dropped what it waited on
      CV_TRY_VOID(append_user(conn, ids[s.key], payload::DependencyAdded{on->second}, edges_at));
    }
  }
  return out;
}

// Finds stored tasks of any state that carry the label, in order of task number. A blank label
// answers an empty list without a query.
store::Result<std::vector<domain::Task>> labelled(store::sqlite::Connection& conn, const std::string& label) {
  std::vector<domain::Task> out;
  const auto wanted = trim(label);
  if (wanted.empty()) return out;
  // Ids are collected first and the tasks loaded afterwards; the inner block ends the statement
  // before `get_task` uses the same connection.
  std::vector<std::string> ids;
  {
    auto stmt = conn.prepare("SELECT data FROM task_state ORDER BY id");
    if (!stmt) return std::unexpected(std::move(stmt).error());
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(std::move(row).error());
      if (!*row) break;
      auto data = stmt->column_text(0);
      if (!data) return std::unexpected(std::move(data).error());
      auto parsed = json::parse(*data);
      // A row that does not parse, or lacks an id or a label list, is passed over, so one such row
      // does not fail the whole search. Errors from the database itself do end it.
      if (!parsed || !parsed->is_object()) continue;
      const auto* id = parsed->find("id");
      if (id == nullptr || !id->is_string()) continue;
      const auto* labels = parsed->find("labels");
      if (labels == nullptr || !labels->is_array()) continue;
      const bool carries = std::any_of(labels->as_array().begin(), labels->as_array().end(), [&](const Value& l) {
        return l.is_string() && l.as_string().size() == wanted.size() && util::ascii_equal_ignore_case(l.as_string(), wanted);
      });
      if (carries) ids.push_back(id->as_string());
    }
  }
  for (const auto& id : ids) {
    auto task = events::get_task(conn, id);
    if (!task) return std::unexpected(std::move(task).error());
    out.push_back(std::move(*task));
  }
  // The sort is stable, so tasks with equal numbers stay in the id order of the query.
  std::stable_sort(out.begin(), out.end(), [](const domain::Task& a, const domain::Task& b) { return a.number < b.number; });
  return out;
}

// Picks the tasks with the label that are neither done nor canceled, and puts each top task
// directly before its matching children. `matched` points into `tasks`, which stays unchanged
// throughout.
std::vector<domain::Task> already_filed(const std::vector<domain::Task>& tasks, const std::string& label) {
  std::vector<domain::Task> out;
  const auto wanted = trim(label);
  if (wanted.empty()) return out;
  std::vector<const domain::Task*> matched;
  std::set<std::string> ids;
  for (const auto& t : tasks) {
    if (t.state == domain::TaskState::Done || t.state == domain::TaskState::Canceled) continue;
    if (!has_label(t.labels, wanted)) continue;
    matched.push_back(&t);
    ids.insert(t.id);
  }
  for (const auto* t : matched) {
    // A task whose parent also matched is listed below that parent, not on its own. If the parent
    // is done or lacks the label, it is not in `ids`, and the child is listed as a top task.
    if (t->parent_id && ids.contains(*t->parent_id)) continue;
    out.push_back(*t);
    for (const auto* c : matched) {
      if (c->parent_id && *c->parent_id == t->id) out.push_back(*c);
    }
  }
  return out;
}

// Writes one line per task from `already_filed`, such as "- KEY-12: Title" for project key "KEY"
// and number 12, with two spaces in front when its parent is in the list as well. The order from
// `already_filed` puts such a line below its parent's. With nothing to list the text is empty.
std::string already_filed_section(const std::vector<domain::Task>& tasks, const std::string& label,
                                  const std::string& project_key) {
  const auto listed = already_filed(tasks, label);
  std::set<std::string> ids;
  for (const auto& t : listed) ids.insert(t.id);
  std::string out;
  for (const auto& t : listed) {
    const bool indent = t.parent_id && ids.contains(*t.parent_id);
    out += std::string(indent ? "  " : "") + "- " + project_key + "-" + std::to_string(t.number) + ": " + trim(t.title) +
           "\n";
  }
  return out;
}

}  // namespace calvorine_core::proposal
