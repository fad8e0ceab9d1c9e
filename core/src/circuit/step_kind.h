// The nineteen kinds of circuit step with their settings, their JSON form (an object tagged by
// "kind"), their ports and what finishing on a port means. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "circuit/edge.h"
#include "circuit/expr.h"
#include "circuit/harness_ref.h"
#include "circuit/outcome.h"
#include "circuit/run_outcome.h"
#include "json/codec.h"
#include "task_values/workflow.h"

namespace calvorine_core::json {
struct ForeignKeys;
}

namespace calvorine_core::circuit {

using harness_ref::ModelChoice;

struct StepKind {
  struct Start {
    bool operator==(const Start&) const = default;
  };
  struct PrepareWorkspace {
    bool operator==(const PrepareWorkspace&) const = default;
  };
  struct AgentSession {
    std::optional<ModelChoice> model{};
    std::optional<std::string> harness{};
    bool plan = false;
    std::optional<std::string> prompt{};
    bool resume = false;
    SessionGoal goal = SessionGoal::Work;
    bool operator==(const AgentSession&) const = default;
  };
  struct AgentEval {
    std::optional<ModelChoice> model{};
    std::optional<std::string> harness{};
    std::string prompt{};
    std::optional<std::string> effort{};  // left out when none
    std::optional<std::string> aspect{};  // left out when none
    bool operator==(const AgentEval&) const = default;
  };
  struct Check {
    std::vector<std::string> checks{};
    bool operator==(const Check&) const = default;
  };
  struct Action {
    std::vector<std::string> actions{};
    bool operator==(const Action&) const = default;
  };
  struct RunSubtasks {
    std::optional<std::string> circuit{};
    std::uint32_t width = 1;
    std::uint32_t max_subtasks = 20;
    bool operator==(const RunSubtasks&) const = default;
  };
  struct CreateTask {
    std::optional<std::string> template_id{};
    std::string title{};
    std::string description{};
    json::StringMap arguments{};
    bool subtask = false;
    bool fill = false;
    std::string prompt{};
    std::optional<ModelChoice> model{};
    std::optional<std::string> harness{};
    bool operator==(const CreateTask&) const = default;
  };
  struct AskAgent {
    std::string prompt{};
    std::vector<std::string> choices{};
    bool web = false;
    bool comment = false;
    std::optional<ModelChoice> model{};
    std::optional<std::string> harness{};
    bool operator==(const AskAgent&) const = default;
  };
  struct ProposeTasks {
    std::string prompt{};
    std::string label{};
    bool web = false;
    std::optional<ModelChoice> model{};
    std::optional<std::string> harness{};
    bool operator==(const ProposeTasks&) const = default;
  };
  struct FileProposal {
    std::string from{};
    bool subtask = false;
    bool operator==(const FileProposal&) const = default;
  };
  struct StartTask {
    std::string task{};
    std::optional<std::string> circuit{};
    bool operator==(const StartTask&) const = default;
  };
  struct Gate {
    Expr expr{};
    bool operator==(const Gate&) const = default;
  };
  struct SetState {
    domain::TaskState state = domain::TaskState::Backlog;
    std::optional<std::string> reason{};
    bool operator==(const SetState&) const = default;
  };
  struct WaitForUser {
    std::string title{};
    std::optional<std::string> body{};
    std::optional<std::string> proposal{};  // left out when none
    bool operator==(const WaitForUser&) const = default;
  };
  struct Merge {
    bool operator==(const Merge&) const = default;
  };
  struct Cleanup {
    bool delete_branch = false;
    bool operator==(const Cleanup&) const = default;
  };
  struct Notify {
    std::string message{};
    bool operator==(const Notify&) const = default;
  };
  struct End {
    RunOutcome outcome = RunOutcome::Success;
    bool operator==(const End&) const = default;
  };

  std::variant<Start, PrepareWorkspace, AgentSession, AgentEval, Check, Action, RunSubtasks, CreateTask, AskAgent,
               ProposeTasks, FileProposal, StartTask, Gate, SetState, WaitForUser, Merge, Cleanup, Notify, End>
      v{};

  StepKind() = default;
  template <class K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, StepKind>)
  StepKind(K kind) : v(std::move(kind)) {}

  // "start", "gate"...: the tag of the kind.
  std::string_view tag() const;
  template <class K>
  bool is() const { return std::holds_alternative<K>(v); }
  template <class K>
  const K* get_if() const { return std::get_if<K>(&v); }
  template <class K>
  K* get_if() { return std::get_if<K>(&v); }

  // The outputs a step of this kind may finish on, in order; none for an end step.
  std::span<const std::string_view> ports() const;
  // What finishing on `port` means: success on the kind's success port (any port for an end
  // step), else a failure with the port as code and the kind's sentence for it.
  Outcome outcome(std::string_view port) const;

  bool operator==(const StepKind&) const = default;
};
CALVORINE_JSON_CODEC(StepKind)
// Straight from a strict text whose "kind" tag `tag` was just read: the kind's members up to the
// end of the object, keys it does not know offered to `foreign` first. False on any failure (the
// caller then reads the object the general way).
bool read_kind_members_straight(json::Source& src, StepKind& out, std::string_view tag,
                                const json::ForeignKeys& foreign);

// The nineteen tags in union order.
std::span<const std::string_view> step_kind_tags();

CALVORINE_JSON_RECORD_CODEC(StepKind::Start)
CALVORINE_JSON_RECORD_CODEC(StepKind::PrepareWorkspace)
CALVORINE_JSON_RECORD_CODEC(StepKind::AgentSession)
CALVORINE_JSON_RECORD_CODEC(StepKind::AgentEval)
CALVORINE_JSON_RECORD_CODEC(StepKind::Check)
CALVORINE_JSON_RECORD_CODEC(StepKind::Action)
CALVORINE_JSON_RECORD_CODEC(StepKind::RunSubtasks)
CALVORINE_JSON_RECORD_CODEC(StepKind::CreateTask)
CALVORINE_JSON_RECORD_CODEC(StepKind::AskAgent)
CALVORINE_JSON_RECORD_CODEC(StepKind::ProposeTasks)
CALVORINE_JSON_RECORD_CODEC(StepKind::FileProposal)
CALVORINE_JSON_RECORD_CODEC(StepKind::StartTask)
CALVORINE_JSON_RECORD_CODEC(StepKind::Gate)
CALVORINE_JSON_RECORD_CODEC(StepKind::SetState)
CALVORINE_JSON_RECORD_CODEC(StepKind::WaitForUser)
CALVORINE_JSON_RECORD_CODEC(StepKind::Merge)
CALVORINE_JSON_RECORD_CODEC(StepKind::Cleanup)
CALVORINE_JSON_RECORD_CODEC(StepKind::Notify)
CALVORINE_JSON_RECORD_CODEC(StepKind::End)

}  // namespace calvorine_core::circuit
