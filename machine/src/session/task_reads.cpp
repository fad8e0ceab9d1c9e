/*
 * Decides whether this machine may act on a task and builds the texts used when it may not. The
 * run check compares the replica id from the project's ledger with the holder of the task's claim,
 * then with the replica that started its run. The id check for file paths and the ledger reads
 * that those decisions need sit beside it.
 */
#include "session/task_reads.h"

#include <cctype>
#include <chrono>

#include "replica/replica.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "util/clock.h"

namespace calvorine_machine::session {

namespace events = calvorine_core::store::events;
using Conn = calvorine_core::store::sqlite::Connection;

std::int64_t wall_millis() { return calvorine_core::util::wall_ms(); }

Result<void> check_path_id(std::string_view what, std::string_view id) {
  if (calvorine_core::store::paths::is_uuid_text(id)) return {};
  // Short-circuiting keeps front() from being called on an empty id. A leading dot is refused, so
  // "." and ".git" both fail.
  bool ok = !id.empty() && id.size() <= 128 && id.front() != '.';
  for (const char c : id) {
    if (!ok) break;
    ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  }
  // Inner dots pass the loop one at a time, so "a..b" gets this far and is refused here, while
  // "a.b" is accepted.
  if (ok && id.find("..") == std::string_view::npos) return {};
  return std::unexpected(
      StoreError::other("invalid " + std::string(what) + " id for a file path: " + std::string(id)));
}

std::string claim_refusal(const calvorine_core::domain::TaskClaim& claim, std::int64_t now_ms) {
  std::string holder = claim.holder_phrase();
  if (!holder.empty() && holder.front() >= 'a' && holder.front() <= 'z') holder.front() = static_cast<char>(holder.front() - 'a' + 'A');
  // A claim stamped later than now_ms, as can happen when two clocks disagree, counts as age 0 and
  // reads "moments ago".
  const std::int64_t age = now_ms > claim.claimed_at ? now_ms - claim.claimed_at : 0;
  // Both are whole units rounded down: 90 minutes gives minutes 90 and hours 1, so "an hour ago";
  // 47 hours gives "yesterday" and 48 hours "2 days ago".
  const std::int64_t minutes = age / 60000;
  const std::int64_t hours = age / 3600000;
  std::string since;
  if (minutes < 1) since = "moments ago";
  else if (minutes < 2) since = "a minute ago";
  else if (minutes < 60) since = std::to_string(minutes) + " minutes ago";
  else if (hours < 2) since = "an hour ago";
  else if (hours <= 23) since = std::to_string(hours) + " hours ago";
  else if (hours < 48) since = "yesterday";
  else since = std::to_string(age / 86400000) + " days ago";
  const char* tail = claim.is_cloud()
                         ? " Take it over to work it here — that stops the cloud session, and anything it committed stays on the mirror."
                         : " Take it over to work it here — that machine pauses rather than losing anything.";
  return holder + " has been working this task since " + since + "." + tail;
}

std::string claim_refusal(const calvorine_core::domain::TaskClaim& claim) {
  return claim_refusal(claim, wall_millis());
}

Result<std::string> replica_id(SessionHost& host, const std::string& project_id) {
  return replica::with_ledger<std::string>(host, project_id, [](Conn& c) { return events::ensure_replica_id(c); });
}

Result<Task> read_task(SessionHost& host, const std::string& project_id, const std::string& task_id) {
  return replica::with_ledger<Task>(host, project_id, [&](Conn& c) { return events::get_task(c, task_id); });
}

Result<void> ensure_run_driver(SessionHost& host, const std::string& project_id, const Task& task) {
  auto me = replica_id(host, project_id);
  if (!me) return std::unexpected(std::move(me).error());
  // The claim is checked before the run, so a task held elsewhere is refused even when nothing is
  // running.
  if (const auto* claim = task.claimed_elsewhere(*me)) return std::unexpected(StoreError::other(claim_refusal(*claim)));
  if (!task.run || !task.run->is_running()) return {};
  // A running circuit with an empty started_by is let through as if it were this machine's own.
  if (task.run->started_by.empty() || task.run->started_by == *me) return {};
  return std::unexpected(StoreError::other(
      "another machine is running this task's circuit (replica " + task.run->started_by +
      "), so this machine can't act on it — its steps would run with no workspace here, and the events would reroute "
      "the task under that machine's feet. Calvorine can't take a run over yet: stop it on that machine, or wait for "
      "it to finish."));
}

Result<void> ensure_run_driver_by_id(SessionHost& host, const std::string& project_id, const std::string& task_id) {
  auto task = read_task(host, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  return ensure_run_driver(host, project_id, *task);
}

}  // namespace calvorine_machine::session
