// The runner's fixed texts: refusals, reasons, comments and the wording shared by several steps.
// Constants and pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/commit_records.h"

namespace calvorine_machine::circuit::runner::texts {

inline constexpr std::string_view kLedgerNeverRan = "the ledger closure never ran";
// The tick cancels a lane's run with this reason once its allowance is spent.
inline constexpr std::string_view kNoProgress = "this run made no progress and was stopped to avoid looping";
// Goes with the release of the task's claim when a main run ends, whether it succeeded or not.
inline constexpr std::string_view kRunEnded = "the run ended";
// A fallback: a run that needs attention shows its own reason if it has one, and this sentence
// otherwise.
inline constexpr std::string_view kNoEndStep = "this task's circuit stopped without reaching an end step";
// Given as the reason when the tick stops the session behind a stopped agent step.
inline constexpr std::string_view kInterruptedStep = "the circuit interrupted this step";
inline constexpr std::string_view kDecisionBody = "Calvorine needs a decision.";
inline constexpr std::string_view kGatedActionBody = "A gated action is waiting for your approval before it runs.";
inline constexpr std::string_view kSessionStillRunning = "an agent session is still running";
inline constexpr std::string_view kSessionAlreadyRunning = "an agent session is already running for this task";
inline constexpr std::string_view kRetryNoRun = "this task has no run to retry";
inline constexpr std::string_view kRetryStillRunning = "this task's circuit is still running, so there is nothing to retry yet";
// Used when the run names a starter other than this replica. A run with no recorded starter is not
// refused on this ground.
inline constexpr std::string_view kRetryOtherMachine =
    "this run was driven by another machine, and its workspace is there. Retry it from that machine, or Run again to "
    "start over here.";
// Either sign is enough for this refusal: the session manager reports the task as running, or the
// task's own session record does.
inline constexpr std::string_view kRetrySessionRunning =
    "this task's agent session is still running — retrying would start the circuit over the top of it. Stop it first.";
inline constexpr std::string_view kAgentFinished = "agent finished";
inline constexpr std::string_view kConversationNotFound = "conversation not found";
inline constexpr std::string_view kNoClosingWords = "The agent left no closing message saying why.";
inline constexpr std::string_view kNoThread = "the system could not start a thread for this step";
// Becomes the "error" output of a background step that the start-up sweep ends. A merge also gets
// the block code "interrupted", so that it is run again and not treated as a conflict.
inline constexpr std::string_view kStoppedMidStep =
    "Calvorine stopped while this step was running, so its work was cut short. Retry the run to do it again.";
// Used twice for one cut-off agent step: as the step's error output, and as the reason the task
// asks for attention, both stored in the same commit.
inline constexpr std::string_view kAgentNeverRecorded =
    "Calvorine stopped, or could not save this step's progress, before an agent session was recorded for it, so no "
    "agent works on it. Retry the run to start the agent again.";
// "{}" is the store's own sentence for the failed write.
inline constexpr std::string_view kStepEndNotSaved =
    "Calvorine could not save the end of this step when it came. {} It is saved now as failed. Retry the run to do "
    "the step again.";
// Host operations this program cannot carry out yet.
inline constexpr std::string_view kNoStartPrompt = "the start prompt of an agent session is not part of this program yet";
inline constexpr std::string_view kNoActionRuns = "project actions cannot run from a circuit on this machine yet";
inline constexpr std::string_view kNoSessionManager = "agent sessions cannot start on this machine yet";

// "{}" placeholders filled in order.
std::string fill(std::string_view pattern, const std::vector<std::string>& values);

// The host's summary of a landing: which repositories moved, by short commit.
std::string merge_summary(const std::vector<calvorine_core::domain::MergeRecord>& merges);

}  // namespace calvorine_machine::circuit::runner::texts
