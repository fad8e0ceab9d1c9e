// The code impact of a Review session's Changes, read in the background when the session starts:
// one thread per bound repository under one thread, owned by the session, that fills the session's
// impact slot once all have ended. Called from the session's start (any thread); holds nothing of the
// application state, only the slot (which locks itself) and copies of the jobs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mcp/review_binding.h"

namespace calvorine_lib::review_session {

// What one repository's impact is read from.
struct ImpactJob {
  std::string worktree;
  std::string repo;
  std::string base;
};

std::vector<ImpactJob> impact_jobs(const std::vector<calvorine_machine::mcp::review::BoundRepo>& repos);
// Runs every job at once and answers their records in job order; a job that throws answers its
// repository with "reading the Impact failed". Blocks until all are done.
using ImpactReader = calvorine_machine::git::RepoImpact (*)(const ImpactJob&);
std::vector<calvorine_machine::git::RepoImpact> read_impacts(const std::vector<ImpactJob>& jobs, ImpactReader read);
// Starts the pass on a thread session `session` owns and returns at once; the slot is filled when
// it ends, and ending the session waits for it.
void read_impact_in_background(const std::string& session, const std::vector<calvorine_machine::mcp::review::BoundRepo>& repos,
                               std::shared_ptr<calvorine_machine::mcp::review::ImpactSlot> slot);

}  // namespace calvorine_lib::review_session
