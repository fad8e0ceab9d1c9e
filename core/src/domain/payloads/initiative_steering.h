// Event payload kinds of the Steward: settings, driver, parking, check-ins, plans, proposals and Wakes.
// Plain values; built by whoever records the change, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "domain/initiative_values.h"
#include "task_values/workflow.h"

namespace calvorine_core::domain::payload {

// `initiative_steward_set`: gives the initiative its Steward with these settings, or, when the
// settings are none, leaves it without a Steward;
struct InitiativeStewardSet {
  static constexpr std::size_t kIndex = 130;
  std::string initiative_id;
  std::optional<StewardSettings> steward;
  bool operator==(const InitiativeStewardSet&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeStewardSet)

// `initiative_driver_claimed`: the machine that appends it takes over the driving of the
// initiative;
struct InitiativeDriverClaimed {
  static constexpr std::size_t kIndex = 131;
  std::string initiative_id;
  std::optional<std::string> replica_label;
  bool operator==(const InitiativeDriverClaimed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeDriverClaimed)

// `initiative_parked`: the initiative is parked for the cause `cause`, with the explanation
// `reason`;
struct InitiativeParked {
  static constexpr std::size_t kIndex = 132;
  std::string initiative_id;
  ParkCause cause{};
  std::string reason;
  std::optional<std::uint64_t> spent_cents;
  bool operator==(const InitiativeParked&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeParked)

// `initiative_unparked`: the initiative is no longer parked;
struct InitiativeUnparked {
  static constexpr std::size_t kIndex = 133;
  std::string initiative_id;
  bool operator==(const InitiativeUnparked&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeUnparked)

// `initiative_spin_off_filed`: task `taskId` was filed for the initiative as a spin-off, from
// task `fromTaskId`;
struct InitiativeSpinOffFiled {
  static constexpr std::size_t kIndex = 134;
  std::string initiative_id;
  std::string task_id;
  std::string from_task_id;
  bool operator==(const InitiativeSpinOffFiled&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeSpinOffFiled)

// `initiative_start_order_set`: the order in which the initiative's tasks are to start, as task
// ids, with an optional reason;
struct InitiativeStartOrderSet {
  static constexpr std::size_t kIndex = 135;
  std::string initiative_id;
  std::vector<std::string> task_ids;
  std::optional<std::string> reason;
  bool operator==(const InitiativeStartOrderSet&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeStartOrderSet)

// `initiative_kept_apart_set`: the groups of the initiative's tasks that it keeps apart, each
// group a list of task ids, with an optional reason;
struct InitiativeKeptApartSet {
  static constexpr std::size_t kIndex = 136;
  std::string initiative_id;
  std::vector<std::vector<std::string>> groups;
  std::optional<std::string> reason;
  bool operator==(const InitiativeKeptApartSet&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeKeptApartSet)

// `initiative_wake_requested`: a request to wake the initiative's Steward;
struct InitiativeWakeRequested {
  static constexpr std::size_t kIndex = 137;
  std::string initiative_id;
  bool operator==(const InitiativeWakeRequested&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeWakeRequested)

// `initiative_checked_in`: a check-in on the initiative: a summary, the cents spent so far when
// known, whether the check-in was a quiet one, and `vazPercent`, the judged likelihood in percent
// that the initiative needs its Steward, when there is one;
struct InitiativeCheckedIn {
  static constexpr std::size_t kIndex = 138;
  std::string initiative_id;
  std::string summary;
  std::optional<std::uint64_t> spent_cents;
  bool quiet = false;
  std::optional<std::uint8_t> vaz_percent;
  bool operator==(const InitiativeCheckedIn&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeCheckedIn)

// `initiative_budget_noticed`: the initiative's spending was noticed against its budget,
// `spentCents` spent of a budget of `budgetCents`;
struct InitiativeBudgetNoticed {
  static constexpr std::size_t kIndex = 139;
  std::string initiative_id;
  std::uint64_t spent_cents = 0;
  std::uint64_t budget_cents = 0;
  bool operator==(const InitiativeBudgetNoticed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeBudgetNoticed)

// `initiative_filing_limit_noticed`: the number of the initiative's open filed tasks, `open`, was
// noticed against its limit `limit`;
struct InitiativeFilingLimitNoticed {
  static constexpr std::size_t kIndex = 140;
  std::string initiative_id;
  std::uint32_t open = 0;
  std::uint32_t limit = 0;
  bool operator==(const InitiativeFilingLimitNoticed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeFilingLimitNoticed)

// `initiative_plan_proposed`: revision `revisionId` of the initiative's plan, with its text;
struct InitiativePlanProposed {
  static constexpr std::size_t kIndex = 141;
  std::string initiative_id;
  std::string revision_id;
  std::string text;
  bool operator==(const InitiativePlanProposed&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativePlanProposed)

// `initiative_plan_superseded`: plan revision `revisionId` is superseded, with feedback on it;
struct InitiativePlanSuperseded {
  static constexpr std::size_t kIndex = 142;
  std::string initiative_id;
  std::string revision_id;
  std::string feedback;
  bool operator==(const InitiativePlanSuperseded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativePlanSuperseded)

// `initiative_plan_approved`: plan revision `revisionId` is approved;
struct InitiativePlanApproved {
  static constexpr std::size_t kIndex = 143;
  std::string initiative_id;
  std::string revision_id;
  bool operator==(const InitiativePlanApproved&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativePlanApproved)

// `initiative_proposal_made`: proposal `proposalId` of a change to the initiative's work,
// `change`, with the reason for it, for a person to answer;
struct InitiativeProposalMade {
  static constexpr std::size_t kIndex = 144;
  std::string initiative_id;
  std::string proposal_id;
  ProposedChange change{};
  std::string reason;
  bool operator==(const InitiativeProposalMade&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeProposalMade)

// `initiative_proposal_answered`: the answer to proposal `proposalId`, accepted or not, with an
// optional reason;
struct InitiativeProposalAnswered {
  static constexpr std::size_t kIndex = 145;
  std::string initiative_id;
  std::string proposal_id;
  bool accepted = false;
  std::optional<std::string> reason;
  bool operator==(const InitiativeProposalAnswered&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeProposalAnswered)

// `initiative_wake_started`: Wake `wakeId` of the initiative's Steward begins, with what
// triggered it, and with `landed`, the number of the initiative's tasks that had landed, of
// `members`, the number of its tasks;
struct InitiativeWakeStarted {
  static constexpr std::size_t kIndex = 146;
  std::string initiative_id;
  std::string wake_id;
  std::string trigger;
  std::uint32_t landed = 0;
  std::uint32_t members = 0;
  bool operator==(const InitiativeWakeStarted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeWakeStarted)

// `initiative_wake_logged`: the log that ends Wake `wakeId`: what the Steward saw, what it
// decided, what the Wake cost in cents when known, and what the initiative is waiting on, if
// anything;
struct InitiativeWakeLogged {
  static constexpr std::size_t kIndex = 147;
  std::string initiative_id;
  std::string wake_id;
  std::string saw;
  std::string decided;
  std::optional<std::uint64_t> cost_cents;
  std::optional<std::string> waiting_on;
  bool operator==(const InitiativeWakeLogged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(InitiativeWakeLogged)

}  // namespace calvorine_core::domain::payload
