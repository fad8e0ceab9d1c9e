// Handing a review's findings back to the author agent: the review notes as the agent reads them,
// the prompt and its parts, recording the hand-off on the task, and the reviewer reopening an
// answer. The text builders are pure, any thread; `record_handoff` and `reopen_finding` take the
// ledger through the session host for their ledger work, and `record_handoff_in` runs on a ledger
// connection its caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/task.h"
#include "domain/case_records.h"
#include "domain/handoff.h"
#include "domain/review.h"
#include "runner/driver.h"
#include "session/host.h"
#include "store/sqlite.h"

namespace calvorine_machine::session {

// One review note handed to the author. A note without a finding is context, not a finding.
struct Note {
  std::string body;
  std::optional<std::string> title;
  std::optional<calvorine_core::domain::HandedFinding> finding;
  // Attached when the author's earlier answer to the finding was reopened.
  std::optional<std::string> reopen;
  bool question = false;
  std::optional<calvorine_core::domain::ReviewSeverity> severity;

  // The note's numbered block in the list (`number` counts from 1).
  std::string render(std::size_t number) const;
};

// Appends `findings_handed_off` (actor user, at `at_ms`) unless no note carries a finding.
Result<void> record_handoff_in(calvorine_core::store::sqlite::Connection& ledger, const std::string& task_id,
                               const calvorine_core::domain::ChangesSubject& subject, const std::vector<Note>& notes,
                               const std::vector<calvorine_core::domain::CaseTip>& tips,
                               const std::vector<calvorine_core::domain::CaseTip>& answering_tips,
                               const std::optional<std::string>& fork_from, std::int64_t at_ms);
Result<void> record_handoff(SessionHost& host, const std::string& project_id,
                            const std::string& task_id, const calvorine_core::domain::ChangesSubject& subject,
                            const std::vector<Note>& notes, const std::vector<calvorine_core::domain::CaseTip>& tips,
                            const std::vector<calvorine_core::domain::CaseTip>& answering_tips,
                            const std::optional<std::string>& fork_from);

// How the agent is to answer: the questions-only paragraph when every finding is a question.
std::string answer_instructions(const std::vector<Note>& notes);
// The numbered notes, after a preface when some but not all of them are questions.
std::string handoff_list(const std::vector<Note>& notes);
// The closing note after a findings list that leaves `others` comments out; empty for none.
std::string held_back_line(std::uint64_t others, bool blockers_only);
// The agent's whole prompt; `held_back` comments were left out of this hand-off.
std::string handoff_prompt(const std::vector<Note>& notes, std::uint64_t held_back, bool blockers_only);

// Reopens the author's answer to a handed finding with the reviewer's trimmed reply, and marks
// the review comment behind it open again on the task or initiative that holds it.
Result<calvorine_core::domain::Task> reopen_finding(const circuit::runner::ReplicaHandle& replica, SessionHost& host,
                                                    const std::string& project_id, const std::string& task_id,
                                                    const std::string& handoff_id, const std::string& comment_id,
                                                    const std::string& reply);

}  // namespace calvorine_machine::session
