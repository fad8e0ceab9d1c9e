/*
 * Turns the last-seen state of an issue into stored JSON and back, and builds the values a sync
 * pass compares. Labels and assignees are reduced to one folded, sorted form, so that comparing
 * two snapshots ignores order, case and repeats. A new snapshot is built from the fetched issue
 * plus the previous snapshot, which supplies whatever the issue left out. Event ids are a plain
 * hash of their inputs, with no clock or random part, so planning the same remote change twice
 * gives the same id.
 */
#include "tracker/snapshot.h"

#include <algorithm>

#include "json/record.h"
#include "json/write.h"
#include "tracker_records/mapping.h"

namespace calvorine_core::json {
using calvorine_lib::tracker::snapshot::Snapshot;
// The strings are the stored keys, so renaming one cuts off snapshots already saved. Members
// marked or_default may be missing from the stored object and then keep their default value.
template <>
constexpr auto record<Snapshot> = record_def(
    "Snapshot", field("title", &Snapshot::title), field("body", &Snapshot::body), field("open", &Snapshot::open),
    field("labels", &Snapshot::labels).or_default(), field("assignees", &Snapshot::assignees).or_default(),
    field("fields", &Snapshot::fields).or_default(), field("localAssignee", &Snapshot::local_assignee).or_default(),
    field("updatedAt", &Snapshot::updated_at).or_default(),
    field("seenComments", &Snapshot::seen_comments).or_default(),
    field("pushedComments", &Snapshot::pushed_comments).or_default());
}  // namespace calvorine_core::json

namespace calvorine_lib::tracker::snapshot {

CALVORINE_JSON_RECORD_IMPL(Snapshot)

void write_json(std::string& out, const CommentIds& v) {
  out += '[';
  bool first = true;
  for (const auto& id : v) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, id);
  }
  out += ']';
}

json::Value to_value(const CommentIds& v) {
  json::Array items;
  for (const auto& id : v) items.emplace_back(id);
  return json::Value(std::move(items));
}

json::Result<void> read_json(json::Source& src, CommentIds& out) {
  std::vector<std::string> items;
  CV_TRY_VOID(json::read_json(src, items));
  // Going through a set sorts the ids and drops repeats from the stored list.
  out = CommentIds(items.begin(), items.end());
  return {};
}

void write_json(std::string& out, const PushedComments& v) {
  json::write_json(out, static_cast<const json::StringMap&>(v));
}

json::Value to_value(const PushedComments& v) { return json::to_value(static_cast<const json::StringMap&>(v)); }

// The next token picks the format: an object is read as the map itself, an array as the older
// list. The cast to the base map selects the plain map reader; without it this overload would call
// itself.
json::Result<void> read_json(json::Source& src, PushedComments& out) {
  const json::Next next = CV_TRY(src.peek());
  out.clear();
  if (next == json::Next::Object) return json::read_json(src, static_cast<json::StringMap&>(out));
  if (next != json::Next::Array) {
    return std::unexpected(json::invalid_type(
        src, next, "a map of local comment id to remote name, or a list of local comment ids"));
  }
  std::vector<std::string> ids;
  CV_TRY_VOID(json::read_json(src, ids));
  for (auto& id : ids) out.insert_or_assign(std::move(id), std::string());
  return {};
}

std::vector<std::string> folded_set(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    std::string f = mapping::fold_label(item);
    if (!f.empty()) out.push_back(std::move(f));
  }
  // Sorting must come first, because unique only removes neighbouring repeats: "bug", "ui", "bug"
  // becomes "bug", "bug", "ui" and then "bug", "ui".
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Snapshot Snapshot::of(const RemoteIssue& issue, const Snapshot* previous) {
  Snapshot s;
  s.title = issue.title;
  s.body = issue.body;
  s.open = issue.open;
  s.labels = folded_set(issue.labels);
  s.assignees = folded_set(issue.assignees);
  s.fields = issue.fields;
  // Absent means the issue did not tell the field, which differs from a field told to be empty.
  // Only the absent ones are carried over, so an emptied priority or due date replaces the old
  // one.
  if (previous != nullptr) {
    if (issue.fields.priority.is_absent()) s.fields.priority = previous->fields.priority;
    if (issue.fields.due_date.is_absent()) s.fields.due_date = previous->fields.due_date;
    s.local_assignee = previous->local_assignee;
    s.seen_comments = previous->seen_comments;
    s.pushed_comments = previous->pushed_comments;
  }
  if (issue.updated_at) s.updated_at = *issue.updated_at;
  else if (previous != nullptr) s.updated_at = previous->updated_at;
  return s;
}

std::optional<Snapshot> Snapshot::from_stored(const json::Value& stored) {
  auto read = json::from_value<Snapshot>(stored);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::string tracker_event_id(std::string_view tracker, std::string_view key, std::string_view change,
                             std::int64_t time) {
  std::string text;
  // The 24 spare bytes cover three separators and the longest 64-bit time, 20 characters with its
  // sign.
  text.reserve(tracker.size() + key.size() + change.size() + 24);
  text.append(tracker).append("|").append(key).append("|").append(change).append("|").append(std::to_string(time));
  // The published 128-bit FNV offset basis and prime (2^88 + 2^8 + 0x3b).
  using u128 = unsigned __int128;
  u128 hash = (static_cast<u128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  const u128 prime = (static_cast<u128>(1) << 88) | 0x13bULL;
  // Each byte is mixed in before the multiplication, and the product wraps at 128 bits. Any change
  // here changes every id, and events already taken in would no longer be recognised.
  for (const unsigned char byte : text) {
    hash ^= byte;
    hash *= prime;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "trk-";
  id.resize(4 + 32);
  // Digits are filled from the right, lowest four bits first, from index 35 down to 4. Leading
  // zeros are therefore kept and the id is always 36 characters long.
  for (int i = 35; i >= 4; --i) {
    id[static_cast<std::size_t>(i)] = kHex[static_cast<unsigned>(hash & 0xF)];
    hash >>= 4;
  }
  return id;
}

}  // namespace calvorine_lib::tracker::snapshot
