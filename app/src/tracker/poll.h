// The background tracker poll: sweeping auto-synced connections and announcing changed tasks and offers.
// poll_once from one thread at a time (it holds no lock of its own); the loop's start and stop from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "state/common.h"
#include "lib/app.h"
#include "tracker/service.h"

namespace calvorine_lib::commands {

// Measured from the end of one pass to the start of the next.
inline constexpr std::chrono::milliseconds kTrackerPollPeriod = std::chrono::seconds(120);

// The fingerprint of the offers list last announced per (project, connection); keyed by
// offers_memory_key. Lives for one run of the loop and is never pruned.
using OffersMemory = std::map<std::string, std::uint64_t>;

// The project id, one NUL character and the tracker reference.
std::string offers_memory_key(std::string_view project_id, std::string_view tracker_ref);

// What the blocking job of one project answers: the sweep of its auto-synced connections and,
// per reference asked for and in that order, the offers of that connection.
struct ProjectPoll {
  CmdResult<tracker::service::SyncReport> sweep;
  std::vector<std::pair<std::string, CmdResult<std::vector<tracker::service::TrackerOffer>>>> offers;
};

// The blocking job: reads the connections again, sweeps those with "autoSync", then fetches the
// offers of every reference given (a failing one does not stop the others).
ProjectPoll poll_project(AppState& state, const std::string& project_id, const std::vector<std::string>& references);

// One pass over every project that is not archived and has an auto-synced connection, one project
// at a time, each on one job of the application's pool. Emits "task://updated" per updated task (and
// wakes the project's sync once), and "tracker://offers" when a connection's offers fingerprint is
// new or differs from `memory`. Every failure is dropped silently. A stop request ends the pass
// before the next project and stops waiting for a running job.
void poll_once(App& app, OffersMemory& memory, std::stop_token stop = {});

// The loop on a thread of its own: waits `period`, runs a pass, and again, until stopped. The wait
// and a pass's wait for its job end as soon as a stop is asked; destroying the loop stops and joins it.
class TrackerPollLoop {
 public:
  explicit TrackerPollLoop(App& app, std::chrono::milliseconds period = kTrackerPollPeriod);
  ~TrackerPollLoop();
  TrackerPollLoop(const TrackerPollLoop&) = delete;
  TrackerPollLoop& operator=(const TrackerPollLoop&) = delete;

  // Asks the loop to end and waits for its thread.
  void stop();

 private:
  std::jthread thread_;
};

// Starts the application's one poll loop (a second call while it runs does nothing).
void spawn_tracker_poll_loop(App& app);
// Ends that loop and waits for its thread; the exit path calls it before the job pool shuts down.
void stop_tracker_poll_loop();

}  // namespace calvorine_lib::commands
