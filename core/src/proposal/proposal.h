// An agent's proposal of one parent task with sub-tasks: the record, reading a submission with its
// refusals, the rules it must keep, filing what a person kept, and the tasks earlier proposals filed.
// Pure values except `file` and `labelled`, which use the caller's ledger connection on its thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/task.h"
#include "json/codec.h"
#include "json/value.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::proposal {

// One item: the parent (key "parent") or a sub-task (key "1", "2", ... by position).
struct ProposedTask {
  std::string key;
  std::string title;
  std::string description;
  std::vector<std::string> labels;
  std::vector<std::string> depends_on;  // keys of sub-tasks, each once
  bool discarded = false;
  bool edited = false;
  bool operator==(const ProposedTask&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProposedTask)

inline constexpr std::size_t kMaxSubtasks = 20;

// A person's changes to one item while reviewing a proposal; what is absent stays as it was.
struct ItemReview {
  bool discard = false;  // false also takes back an earlier discard
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> labels;  // the whole new list
  bool operator==(const ItemReview&) const = default;
};

// The review of a proposal, item key to its changes; only ever read, from a command's argument.
struct Review {
  std::map<std::string, ItemReview> items;
  bool operator==(const Review&) const = default;
  // Unknown members are skipped, one given twice refuses the record, and a record may come as the
  // array of its fields in order.
  static std::expected<Review, std::string> from_value(const json::Value& value);
};

struct Proposal {
  std::string summary;
  ProposedTask parent;
  std::vector<ProposedTask> subtasks;
  bool operator==(const Proposal&) const = default;

  // A `submit_proposal` call's arguments with the step's label put on every item, checked; or the
  // refusal the agent is told.
  static std::expected<Proposal, std::string> from_submission(const json::Value& args, const std::string& label);
  // The proposal under a step output's "proposal" key; none when absent or unreadable.
  static std::optional<Proposal> from_output(const json::Value& output);
  std::optional<std::string> validate() const;
  // The first sub-task, in order, that waits on itself through its dependencies.
  static std::optional<std::string> cycle(const std::vector<ProposedTask>& subtasks);
  // (kept, discarded) over every item, the parent counted as one.
  std::pair<std::uint64_t, std::uint64_t> counts() const;
  // The review applied to a copy: every key checked first, trimmed texts that differ replace the
  // item's and mark it edited; the result checked again.
  std::expected<Proposal, std::string> reviewed(const Review& review) const;
};
CALVORINE_JSON_RECORD_CODEC(Proposal)

// The output a waiting step records for a person's answer: "approved" alone, or with a proposal
// shown and approved, the reviewed proposal with its kept and discarded counts.
std::expected<json::Value, std::string> answer_output(bool approved, const std::optional<Proposal>& proposal,
                                                      const std::optional<Review>& review);

// What filing made: the parent's new id when it was filed, and (item key, new task id) in filing order.
struct Filed {
  std::optional<std::string> parent_id;
  std::vector<std::pair<std::string, std::string>> items;
};

// Files the kept items: the parent under `under` at `now`, the k-th sub-task (from 1, discarded ones
// counted) at now + k under the filed parent (else `under`), then the dependencies among kept
// sub-tasks at now + n + 1. Refuses an invalid proposal before anything is written.
store::Result<Filed> file(store::sqlite::Connection& conn, const Proposal& proposal,
                          const std::optional<std::string>& under, bool provisional, std::int64_t now);

// The project's tasks that carry the label (trimmed, ASCII case ignored), sorted by number.
store::Result<std::vector<domain::Task>> labelled(store::sqlite::Connection& conn, const std::string& label);
// The open tasks among `tasks` with the label, each whose parent is not among them followed by those
// among them whose parent it is.
std::vector<domain::Task> already_filed(const std::vector<domain::Task>& tasks, const std::string& label);
// One line per listed task, "- KEY-N: title" (indented two spaces under a listed parent); "" for none.
std::string already_filed_section(const std::vector<domain::Task>& tasks, const std::string& label,
                                  const std::string& project_key);

}  // namespace calvorine_core::proposal
