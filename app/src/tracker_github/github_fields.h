// GitHub issue fields through gh's GraphQL passthrough: a repository's single-select and date field
// catalogue (one process-wide cache, 600 s per repository), one issue's values, setting and clearing
// them, and a connection's priority and due date read from and written to them. Every call but the
// pure node readers blocks on gh: any thread, never while holding the application state's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.h"
#include "tracker_records/fields.h"
#include "tracker_github/github.h"

namespace calvorine_lib::github::fields {

enum class IssueFieldKind : std::uint8_t { SingleSelect, Date };

struct FieldOption {
  std::string id;
  std::string name;
  bool operator==(const FieldOption&) const = default;
};

struct IssueField {
  std::string id;    // GraphQL node id
  std::string name;  // as GitHub returns it, untrimmed
  IssueFieldKind kind = IssueFieldKind::SingleSelect;
  std::vector<FieldOption> options;  // GitHub's order; none for date fields

  std::vector<std::string> option_names() const;
  bool operator==(const IssueField&) const = default;
};

// One value of an issue: the field's name and the chosen option's name or the date, both trimmed.
struct FieldValue {
  std::string field;
  std::string value;
  IssueFieldKind kind = IssueFieldKind::SingleSelect;
  bool operator==(const FieldValue&) const = default;
};

struct IssueFieldValues {
  std::string issue_id;  // empty when the answer carries none
  std::vector<FieldValue> values;
  bool operator==(const IssueFieldValues&) const = default;
};

struct FieldWrite {
  struct SetOption {
    std::string option_id;
    bool operator==(const SetOption&) const = default;
  };
  struct SetDate {
    std::string date;  // passed on unchanged
    bool operator==(const SetDate&) const = default;
  };
  struct Clear {
    bool operator==(const Clear&) const = default;
  };
  std::string field_id;
  std::variant<SetOption, SetDate, Clear> action;
  bool operator==(const FieldWrite&) const = default;
};

// " owner/repo " → (owner, repo); "o/r/x" → (o, r/x). "`{}` is not an owner/repo" (the text as
// given) without a "/" or with either side empty.
GhResult<std::pair<std::string, std::string>> split_repo(std::string_view repo);

// One node of a GraphQL answer; none for nodes of other types or without id or name.
std::optional<IssueField> field_from_node(const json::Value& node);
std::optional<FieldValue> value_from_node(const json::Value& node);

// The repository's single-select and date fields. Never fails: trouble is logged and gives an
// empty catalogue, cached like any other.
std::vector<IssueField> catalog(const GithubClient& client);
// The same, with the cache's age judged at `now`.
std::vector<IssueField> catalog(const GithubClient& client, std::chrono::steady_clock::time_point now);
// One issue's values, always read fresh.
GhResult<IssueFieldValues> values(const GithubClient& client, std::int64_t number);
// One mutation per write, in order; the first failure ends it, earlier writes stay made.
GhResult<void> set(const GithubClient& client, std::string_view issue_id, const std::vector<FieldWrite>& writes);

// ---- A connection's priority and due date in those fields ----

namespace tf = tracker::fields;

// The first single-select field named like the mapping's priority field and the first date field
// named like its due-date field; the catalogue is not read when both names are blank.
struct BoundFields {
  std::optional<IssueField> priority;
  std::optional<IssueField> due_date;
};
BoundFields bound(const GithubClient& client, const tf::FieldMapping& mapping);

struct IssueFields {
  tf::RemoteFields fields;
  std::string issue_id;  // empty when the values were not read
};
// Never fails: unreadable values are logged and read as absent.
IssueFields read_fields(const GithubClient& client, const tf::FieldMapping& mapping, std::int64_t number);

// What a write changes; none leaves the field alone. A due date of none clears it.
struct FieldChanges {
  std::optional<tf::Priority> priority;
  std::optional<std::optional<std::string>> due_date;
};
GhResult<void> write_fields(const GithubClient& client, const tf::FieldMapping& mapping, std::int64_t number,
                            const FieldChanges& changes);

}  // namespace calvorine_lib::github::fields
