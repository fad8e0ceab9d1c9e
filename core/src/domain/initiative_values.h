// Initiative values: success criteria, states and verdict outcomes, Steward settings and the
// changes a Steward proposes. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/task_refs.h"
#include "json/codec.h"

namespace calvorine_core::domain {

// Union alternatives carry no member initializers (std::variant must find the first one
// default-constructible inside the enclosing struct): give every member, or start from {}.
// Tagged by "kind": command / check / judged.
struct SuccessCriterion {
  struct Command {
    std::string command;
    std::optional<std::uint64_t> timeout_secs;
    bool operator==(const Command&) const = default;
  };
  struct Check {
    std::string check;
    bool operator==(const Check&) const = default;
  };
  struct Judged {
    std::string sentence;
    bool operator==(const Judged&) const = default;
  };
  std::variant<Command, Check, Judged> v;

  // The criterion's one text: the command, the check's name or the sentence.
  const std::string& text() const;
  // Command and check criteria are run; judged ones are assessed.
  bool objective() const { return !std::holds_alternative<Judged>(v); }
  // The criterion with its text trimmed (a command keeps its time-out); none when that leaves it blank.
  std::optional<SuccessCriterion> cleaned() const;

  // Same kind, same text byte for byte and, for commands, the same time-out.
  bool operator==(const SuccessCriterion&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SuccessCriterion::Command)
CALVORINE_JSON_RECORD_CODEC(SuccessCriterion::Check)
CALVORINE_JSON_RECORD_CODEC(SuccessCriterion::Judged)
CALVORINE_JSON_CODEC(SuccessCriterion)

enum class InitiativeState : std::uint8_t { Draft, Active, Paused, Claimed, Reached, Abandoned };
CALVORINE_JSON_ENUM(InitiativeState, "draft", "active", "paused", "claimed", "reached", "abandoned")

// A state typed by a person or an agent: trimmed, ASCII capitals folded; none for blank or unknown text.
std::optional<InitiativeState> parse_initiative_state(std::string_view text);

// `criteria` cleaned one by one, the blank ones dropped, order kept.
std::vector<SuccessCriterion> cleaned_criteria(const std::vector<SuccessCriterion>& criteria);
// Whether some criterion of `criteria` equals `criterion`.
bool contains_criterion(const std::vector<SuccessCriterion>& criteria, const SuccessCriterion& criterion);

// Passing and Failing are the outcomes of run (objective) criteria; Claimed and Unmet of judged ones.
enum class VerdictOutcome : std::uint8_t { Passing, Failing, Claimed, Unmet };
CALVORINE_JSON_ENUM(VerdictOutcome, "passing", "failing", "claimed", "unmet")

// The defaults are those of a missing key: width 1, maxOpenFiled 5, nothing else set.
struct StewardSettings {
  std::uint32_t width = 1;
  std::optional<std::uint64_t> budget_cents{};
  std::uint32_t max_open_filed = 5;
  std::optional<std::uint32_t> check_in_minutes{};
  std::string instructions{};
  bool review_members = false;
  std::optional<std::string> model{};
  std::string agents{};

  // The settings as an initiative keeps them: texts trimmed and cut (instructions to 2000
  // characters, agents to 600), a blank model dropped, width and maxOpenFiled at least 1,
  // checkInMinutes at least 5.
  StewardSettings normalized() const;

  bool operator==(const StewardSettings&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StewardSettings)

// Tagged by "kind", in this order: rewrite, cancel, add_task, file, criterion, move, merge,
// duplicate, model.
struct ProposedChange {
  struct Rewrite {
    std::string task_id;
    std::optional<std::string> title;
    std::optional<std::string> description;
    bool operator==(const Rewrite&) const = default;
  };
  struct Cancel {
    std::string task_id;
    bool operator==(const Cancel&) const = default;
  };
  struct AddTask {
    std::string task_id;
    bool operator==(const AddTask&) const = default;
  };
  struct File {
    std::string task_id;
    std::string title;
    std::optional<std::string> description;
    std::uint8_t likelihood_percent;
    std::optional<ModelChoice> model_choice;
    bool operator==(const File&) const = default;
  };
  struct Criterion {
    std::optional<SuccessCriterion> from;
    std::optional<SuccessCriterion> to;
    bool operator==(const Criterion&) const = default;
  };
  struct Move {
    std::string task_id;
    std::optional<std::string> parent_id;
    bool operator==(const Move&) const = default;
  };
  struct Merge {
    std::string task_id;
    bool operator==(const Merge&) const = default;
  };
  struct Duplicate {
    std::string task_id;
    std::string of;
    bool operator==(const Duplicate&) const = default;
  };
  struct Model {
    std::string task_id;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::string> harness;
    bool operator==(const Model&) const = default;
  };
  std::variant<Rewrite, Cancel, AddTask, File, Criterion, Move, Merge, Duplicate, Model> v;
  bool operator==(const ProposedChange&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProposedChange::Rewrite)
CALVORINE_JSON_RECORD_CODEC(ProposedChange::Cancel)
CALVORINE_JSON_RECORD_CODEC(ProposedChange::AddTask)
CALVORINE_JSON_RECORD_CODEC(ProposedChange::File)
CALVORINE_JSON_RECORD_CODEC(ProposedChange::Criterion)
CALVORINE_JSON_RECORD_CODEC(ProposedChange::Move)
CALVORINE_JSON_RECORD_CODEC(ProposedChange::Merge)
CALVORINE_JSON_RECORD_CODEC(ProposedChange::Duplicate)
CALVORINE_JSON_RECORD_CODEC(ProposedChange::Model)
CALVORINE_JSON_CODEC(ProposedChange)

}  // namespace calvorine_core::domain
