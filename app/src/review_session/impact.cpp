#include "review_session/impact.h"

#include <future>
#include <stdexcept>
#include <system_error>

#include "git/impact_range.h"
#include "review_session/background.h"
#include "util/log.h"

namespace calvorine_lib::review_session {

using calvorine_machine::git::RepoImpact;

namespace {

RepoImpact read_worktree(const ImpactJob& job) {
  return calvorine_machine::git::impact_worktree(job.worktree, job.repo, job.base);
}

}  // namespace

std::vector<ImpactJob> impact_jobs(const std::vector<calvorine_machine::mcp::review::BoundRepo>& repos) {
  std::vector<ImpactJob> jobs;
  for (const auto& r : repos) jobs.push_back(ImpactJob{r.worktree, r.repo, r.base});
  return jobs;
}

std::vector<RepoImpact> read_impacts(const std::vector<ImpactJob>& jobs, ImpactReader read) {
  std::vector<std::future<RepoImpact>> running;
  running.reserve(jobs.size());
  // One thread each, all started before the first is awaited, so the repositories are read at once.
  for (const auto& job : jobs) {
    try {
      running.push_back(std::async(std::launch::async, read, job));
    } catch (const std::system_error&) {
      running.emplace_back();  // no thread: this repository's record says it failed
    }
  }
  std::vector<RepoImpact> out;
  for (std::size_t i = 0; i < running.size(); ++i) {
    try {
      if (!running[i].valid()) throw std::runtime_error("no thread");
      out.push_back(running[i].get());
    } catch (...) {
      RepoImpact failed;
      failed.repo = jobs[i].repo;
      failed.error = "reading the Impact failed";
      out.push_back(std::move(failed));
    }
  }
  return out;
}

void read_impact_in_background(const std::string& session,
                               const std::vector<calvorine_machine::mcp::review::BoundRepo>& repos,
                               std::shared_ptr<calvorine_machine::mcp::review::ImpactSlot> slot) {
  if (!slot) return;
  const bool started = run_for_session(session, [jobs = impact_jobs(repos), slot] {
    slot->fill(read_impacts(jobs, &read_worktree));
  });
  // Without a thread the slot stays empty: readers wait out their own bound and go on without it.
  if (!started) calvorine_core::util::warn("could not start reading the Review Session's Impact");
}

}  // namespace calvorine_lib::review_session
