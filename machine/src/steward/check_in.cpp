/*
 * Looks in on each initiative driven here at set intervals, puts its state into a short text and
 * records it. CheckInLoop runs check_in_pass on its own thread; a pass goes through the projects,
 * and check_in_project checks in on the initiatives that are due, advances each driven one and
 * finally calls wake_all. Every step works through the ledger from replica->steward() and does
 * nothing when that is null. The loop's stop flag and pass counter are shared with other threads
 * and guarded by one mutex.
 */
#include "steward/check_in.h"

#include <algorithm>
#include <cstdio>
#include "steward/fill.h"

#include "steward/clash.h"
#include "steward/driver.h"
#include "store/events_tasks.h"
#include "util/clock.h"

namespace calvorine_machine::steward {

namespace {

using calvorine_core::store::events::format_cents;
using replica::Standing;

// In milliseconds, the unit of now_ms, so the times compared in check_in_due must use it too.
constexpr std::int64_t kMinute = 60000;

std::string_view word(Standing s) {
  // With no default case a compiler can warn when an enumerator is added; the return after the
  // switch covers values outside the named ones.
  switch (s) {
    case Standing::Landed: return "landed";
    case Standing::Working: return "working";
    case Standing::Ready: return "ready";
    case Standing::Waiting: return "waiting";
    case Standing::Stuck: return "stuck";
  }
  return "stuck";
}

}  // namespace

std::int64_t check_in_period(const Initiative& initiative, bool key_set) {
  if (initiative.steward && initiative.steward->check_in_minutes) {
    const std::int64_t minutes = *initiative.steward->check_in_minutes;
    // Five minutes is the floor: 3, 0 or a negative setting gives 300,000 ms, while 6 and above
    // are taken as they are. A set value wins whether or not there is a key.
    return (minutes < 6 ? 5 : minutes) * kMinute;
  }
  return key_set ? 20 * kMinute : 60 * kMinute;
}

bool check_in_due(const Initiative& initiative, bool key_set, std::int64_t now) {
  std::int64_t since = 0;
  if (initiative.driver) since = initiative.driver->claimed_at;
  // The later of the two times counts. If a driver claimed at minute 100 and the last check-in was
  // at minute 90, a 20-minute period ends at minute 120, not 110. With neither time, since stays 0
  // and the check-in is due at once.
  if (initiative.last_check_in) since = std::max(since, initiative.last_check_in->at);
  return now - since >= check_in_period(initiative, key_set);
}

// Take four members under the key CAL: 1 landed, 2 and 3 working, 4 waiting, with 3 asking. The
// text reads "1 of 4 landed. 1 working (CAL-2). 1 waiting (CAL-4). 1 waiting on a person (CAL-3)."
// and then the spending.
std::string summarize(const std::vector<MemberStanding>& standings, const std::vector<std::string>& asking,
                      const std::string& project_key, std::uint64_t spent_cents,
                      std::optional<std::uint64_t> budget_cents) {
  std::vector<std::string> lines;
  if (standings.empty()) {
    lines.emplace_back("No members yet.");
  } else {
    const auto landed = std::ranges::count(standings, Standing::Landed, &MemberStanding::standing);
    lines.push_back(fill("{} of {} landed.", landed, standings.size()));
    auto is_asking = [&](const MemberStanding& s) { return std::ranges::find(asking, s.task_id) != asking.end(); };
    auto group = [&](std::string_view name, auto&& pick) {
      std::vector<std::string> names;
      for (const auto& s : standings) {
        if (pick(s)) names.push_back(fill("{}-{}", project_key, s.number));
      }
      // A group without members adds no sentence, so no "0 stuck" appears.
      if (names.empty()) return;
      std::string joined;
      for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
      lines.push_back(fill("{} {} ({}).", names.size(), name, joined));
    };
    for (Standing s : {Standing::Working, Standing::Stuck, Standing::Ready, Standing::Waiting}) {
      // Asking members are held back from these groups, because the last group names them.
      group(word(s), [&](const MemberStanding& m) { return m.standing == s && !is_asking(m); });
    }
    group("waiting on a person", is_asking);
  }
  // Tests whether a budget is set, not its size, so a budget of zero is still shown.
  if (budget_cents) {
    lines.push_back(fill("Spent about {} of {}.", format_cents(spent_cents), format_cents(*budget_cents)));
  } else {
    lines.push_back(fill("Spent about {}, with no budget set.", format_cents(spent_cents)));
  }
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " ") + l;
  return out;
}

void check_in(const std::shared_ptr<replica::Replica>& replica, const std::string& project_id,
              const Initiative& initiative, const std::string& project_key, const std::optional<std::string>& key,
              std::int64_t now) {
  auto* ledger = replica->steward();
  if (!ledger) return;
  auto read = ledger->standings(project_id, initiative);
  std::vector<MemberStanding> standings = read ? std::move(*read) : std::vector<MemberStanding>{};
  // Sorting comes before the summary because the names in each group follow the order of this
  // list.
  sort_by_start_order(initiative, standings);
  // Held members show as waiting; a check-in never asks about clashes itself.
  if (auto held = clashes_held(*ledger, project_id, initiative, standings, project_key, key.has_value(), now)) {
    standings = std::move(held->standings);
  }
  const std::uint64_t spent = ledger->spent_cents(project_id, initiative);
  auto asking = ledger->asking_members(project_id, standings);
  std::string sentence = summarize(standings, asking ? *asking : std::vector<std::string>{}, project_key, spent,
                                   initiative.steward ? initiative.steward->budget_cents : std::nullopt);
  // Stays false unless a judgement says the Steward is not needed, so a missing key or a failed
  // judgement never silences a check-in.
  bool quiet = false;
  std::optional<std::uint8_t> percent;
  if (key) {
    auto judged = ledger->needs_steward(project_id, initiative, standings, sentence, now, *key);
    if (judged) {
      quiet = !judged->needs_steward;
      percent = judged->percent;
    } else {
      // Added after the judgement was asked for, so it appears only in the recorded text.
      sentence += fill(" Vaz could not be asked ({}), so this wakes the Steward.", judged.error());
    }
  }
  if (auto r = ledger->record_check_in(project_id, initiative.id, sentence, spent, quiet, percent, now); !r) {
    std::fprintf(stderr, "steward: could not check in on %s: %s\n", initiative.id.c_str(),
                 r.error().display().c_str());
    // Nothing was recorded, so the change is not announced.
    return;
  }
  ledger->changed(project_id);
}

void check_in_project(const std::shared_ptr<replica::Replica>& replica, const std::string& project_id) {
  auto* ledger = replica->steward();
  if (!ledger) return;
  // Time and key are read once, so all initiatives of the project are measured against the same
  // moment.
  const std::int64_t now = calvorine_core::util::now_ms();
  const std::optional<std::string> key = ledger->judgement_key();
  const std::string project_key = ledger->project_key(project_id);
  auto driven = ledger->driven_here(project_id);
  if (driven) {
    for (const auto& initiative : *driven) {
      if (initiative.steward && check_in_due(initiative, key.has_value(), now)) {
        check_in(replica, project_id, initiative, project_key, key, now);
      }
      // Runs for each driven initiative, due or not and with or without a steward, and after the
      // check-in. A failure is logged and the next initiative still gets its turn.
      if (auto r = advance(replica, project_id, initiative.id); !r) {
        std::fprintf(stderr, "steward: could not advance %s: %s\n", initiative.id.c_str(),
                     r.error().display().c_str());
      }
    }
  }
  ledger->wake_all(project_id);
}

void check_in_pass(const std::shared_ptr<replica::Replica>& replica) {
  auto* ledger = replica->steward();
  if (!ledger) return;
  for (const auto& project_id : ledger->projects()) check_in_project(replica, project_id);
}

CheckInLoop::CheckInLoop(std::shared_ptr<replica::Replica> replica, std::chrono::milliseconds every)
    : replica_(std::move(replica)), every_(every) {
  // Started in the body, when all members are already constructed, because run uses the mutex and
  // the condition variable at once.
  thread_ = std::thread([this] { run(); });
}

CheckInLoop::~CheckInLoop() {
  stop();
  // Destroying a joinable thread ends the program, so the join is required. It can block until a
  // running pass finishes, since the stop flag is looked at only between passes.
  if (thread_.joinable()) thread_.join();
}

void CheckInLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the loop cannot test the flag, miss the notification and then
    // sleep a full interval.
    stopping_ = true;
  }
  wake_.notify_all();
}

std::uint64_t CheckInLoop::passes() const {
  std::lock_guard lock(mutex_);
  return passes_;
}

void CheckInLoop::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Waiting comes first, so the first pass starts one interval after construction. The wait
      // answers true only when stopping; a timeout gives false and lets the pass run. The lock is
      // released before the pass, so stop and passes do not wait for it.
      if (wake_.wait_for(lock, every_, [this] { return stopping_; })) return;
    }
    try {
      check_in_pass(replica_);
    } catch (const std::exception& e) {
      // A pass that fails abnormally is dropped; the next one tries again.
      std::fprintf(stderr, "steward: a check-in pass failed: %s\n", e.what());
    }
    std::lock_guard lock(mutex_);
    // Failed passes count as well, since the exception has been handled by this point.
    ++passes_;
  }
}

}  // namespace calvorine_machine::steward
