// The last-seen state of a linked issue that two-way sync compares both sides with (`Snapshot`), and
// the deterministic ids of events taken in from a tracker ("trk-" and 32 hex digits), so a repeated
// pull adds nothing. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "json/value.h"
#include "tracker_records/feedback_records.h"
#include "tracker_records/fields.h"

namespace calvorine_lib::tracker::snapshot {

namespace json = calvorine_core::json;

// Remote comment ids and web addresses already known on a link, in byte order.
struct CommentIds : std::set<std::string> {
  using std::set<std::string>::set;
};
void write_json(std::string& out, const CommentIds& v);
json::Value to_value(const CommentIds& v);
json::Result<void> read_json(json::Source& src, CommentIds& out);

// Local comment id → the id the tracker answered when it was posted. Also read from the older list
// of local ids, each then with an empty remote id.
struct PushedComments : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
};
void write_json(std::string& out, const PushedComments& v);
json::Value to_value(const PushedComments& v);
json::Result<void> read_json(json::Source& src, PushedComments& out);

struct Snapshot {
  std::string title;
  std::string body;
  bool open = false;
  std::vector<std::string> labels;     // folded, blanks dropped, sorted, each once
  std::vector<std::string> assignees;  // the same form
  fields::RemoteFields fields;
  std::optional<std::string> local_assignee;  // the task's assignee the issue last reflected
  std::int64_t updated_at = 0;                // 0 when never known
  CommentIds seen_comments;
  PushedComments pushed_comments;

  // The issue as seen now; what the issue does not tell (an unread field, its update time, the
  // link's bookkeeping) comes from `previous`.
  static Snapshot of(const RemoteIssue& issue, const Snapshot* previous);
  // A stored snapshot; none when it does not read.
  static std::optional<Snapshot> from_stored(const json::Value& stored);

  bool operator==(const Snapshot&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Snapshot)

// Trimmed, blanks dropped, ASCII lowered, sorted by bytes, each once.
std::vector<std::string> folded_set(const std::vector<std::string>& items);

// "trk-" and the 128-bit FNV-1a of "tracker|key|change|time" as 32 lower-case hex digits.
std::string tracker_event_id(std::string_view tracker, std::string_view key, std::string_view change,
                             std::int64_t time);

}  // namespace calvorine_lib::tracker::snapshot
