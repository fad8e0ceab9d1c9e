/*
 * Moves one driven initiative forward by a step: it starts members that are ready, or parks the
 * initiative with a reason a person can act on. `advance` reads the state afresh under the
 * initiative's step lock, sorts the standings, holds back clashes, lets `decide` choose, sends
 * notices and then acts. `start_named` begins one chosen member under the same lock, lets the lock
 * go and calls `advance`. What must last between steps lives in the ledger and the verdict cache.
 */
#include "steward/driver.h"

#include <algorithm>
#include <cstdio>
#include "steward/fill.h"
#include <memory>

#include "circuit/builtin.h"
#include "domain/actor.h"
#include "steward/clash.h"
#include "steward/decide.h"
#include "store/events_tasks.h"
#include "util/clock.h"

namespace calvorine_machine::steward {

namespace {

using calvorine_core::domain::ParkCause;
using calvorine_core::store::events::format_cents;
using calvorine_core::store::StoreError;

constexpr std::string_view kUnattended = "builtin:unattended";
constexpr std::string_view kReviewed = "builtin:unattended-reviewed";

void notify(replica::Replica& replica, const std::string& title, const std::string& body) {
  if (auto host = replica.host()) host->notify(title, body);
}

std::string landed_text(const std::vector<MemberStanding>& standings) {
  const auto landed = std::ranges::count(standings, replica::Standing::Landed, &MemberStanding::standing);
  if (landed == 0) return "Nothing has landed yet.";
  return fill("{} of {} members have landed.", landed, standings.size());
}

}  // namespace

std::string landing_note(bool land_as_it_goes, bool reviewed) {
  // Both settings together must be tested first, because each of the later tests would match that
  // case too and give half the story.
  if (land_as_it_goes && reviewed) {
    return "Once its checks pass it waits for you to review the diff, and lands on the base branch when you "
           "approve, as the initiative is set to.";
  }
  if (land_as_it_goes) return "Its work lands on the base branch as it goes, as the initiative is set to.";
  if (reviewed) {
    return "Once its checks pass it waits for you to review the diff, and merges into the initiative's branch "
           "when you approve.";
  }
  return "Its work merges into the initiative's branch, not the base branch.";
}

// Members missing from the order get the key `order.size()`, so they follow the listed ones, and
// the stable sort keeps them as the ledger gave them. With order c, a and standings a, b, c, d the
// keys are 1, 2, 0, 2 and the result is c, a, b, d. The clash scan and `decide` both work from the
// front, so this settles who starts first.
void sort_by_start_order(const Initiative& initiative, std::vector<MemberStanding>& standings) {
  const auto& order = initiative.start_order;
  if (order.empty() || standings.size() < 2) return;
  auto key = [&](const MemberStanding& s) {
    return static_cast<std::size_t>(std::ranges::find(order, s.task_id) - order.begin());
  };
  std::ranges::stable_sort(standings, {}, key);
}

StoreResult start_member(replica::StewardLedger& ledger, const std::string& project_id,
                         const Initiative& initiative, const MemberStanding& member) {
  auto circuit = ledger.member_circuit(project_id, member.task_id, member.has_subtasks);
  if (!circuit) return std::unexpected(std::move(circuit).error());
  // Only the plain unattended circuit is swapped for the reviewed one; another circuit chosen for
  // the member is kept even when `review_members` is set.
  if (initiative.steward && initiative.steward->review_members && circuit->id == kUnattended) {
    circuit = calvorine_core::circuit::builtin::reviewed_unattended_circuit();
  }
  // Returns before the comment below, so a run that could not begin leaves no note saying it was
  // started.
  if (auto begun = ledger.begin_unattended_run(project_id, member.task_id, *circuit); !begun) return begun;
  ledger.comment_as_system(project_id, member.task_id,
                           fill("Started automatically by the Steward of \"{}\", on the \"{}\" circuit. {}",
                                       initiative.name, circuit->name,
                                       landing_note(initiative.land_as_it_goes, circuit->id == kReviewed)),
                           calvorine_core::util::now_ms());
  return {};
}

// The cause chosen by `member` matters later: `start_named` lifts a Member park but leaves a
// Budget one. The notice goes out only once the park is recorded, and a failure to record is
// logged rather than returned.
void park(replica::Replica& replica, const std::string& project_id, const Initiative& initiative, bool member,
          const std::string& reason, std::uint64_t spent_cents) {
  auto* ledger = replica.steward();
  if (!ledger) return;
  auto parked = ledger->park_initiative(project_id, initiative.id, member ? ParkCause::Member : ParkCause::Budget,
                                        reason, spent_cents, calvorine_core::util::now_ms());
  if (!parked) {
    std::fprintf(stderr, "steward: could not park %s: %s\n", initiative.id.c_str(), parked.error().display().c_str());
    return;
  }
  notify(replica, fill("\"{}\" needs attention", initiative.name), fill("The Steward stopped: {}", reason));
  ledger->changed(project_id);
}

// Replaces the reason when a person asked for changes on the first Stuck member. If there is none,
// or its task cannot be read or is in another state, the caller's reason stands, so a failed read
// does not prevent the park.
std::string member_park_reason(replica::StewardLedger& ledger, const std::string& project_id,
                               const std::vector<MemberStanding>& standings, const std::string& reason,
                               const std::string& project_key) {
  const auto stuck = std::ranges::find(standings, replica::Standing::Stuck, &MemberStanding::standing);
  if (stuck == standings.end()) return reason;
  auto task = ledger.member_task(project_id, stuck->task_id);
  if (!task || task->state != calvorine_core::domain::TaskState::ChangesRequested) return reason;
  return fill("A person requested changes on {}-{} (\"{}\"), so nothing further was started. Rework it, or "
                     "answer it in the initiative's thread, then carry on.",
                     project_key, stuck->number, stuck->title);
}

StoreResult advance(const std::shared_ptr<replica::Replica>& replica, const std::string& project_id,
                    const std::string& initiative_id) {
  auto* ledger = replica->steward();
  if (!ledger) return {};
  // Two steps at once could both see the same Ready member and start it, so the lock covers the
  // reads as well as the starts. The handle is declared before the guard and so outlives it.
  auto lock_handle = ledger->step_lock("initiative:" + initiative_id);
  std::lock_guard step(*lock_handle);

  auto read = ledger->initiative(project_id, initiative_id);
  if (!read) return std::unexpected(std::move(read).error());
  const Initiative& initiative = read->initiative;
  // Not an error: a judging thread may call this after a long network call, when the initiative is
  // no longer driven here.
  if (!initiative.is_driven_by(read->replica_id)) return {};

  auto standings = ledger->standings(project_id, initiative);
  if (!standings) return std::unexpected(std::move(standings).error());
  sort_by_start_order(initiative, *standings);

  const std::uint64_t spent = ledger->spent_cents(project_id, initiative);
  const std::string project_key = ledger->project_key(project_id);
  const std::int64_t now = calvorine_core::util::now_ms();
  const std::optional<std::string> key = ledger->judgement_key();

  // `*standings` is moved from here, so later steps must read `members`. Without a judgement key,
  // only kept-apart groups hold members back.
  auto held = clashes_held(*ledger, project_id, initiative, std::move(*standings), project_key, key.has_value(), now);
  if (!held) return std::unexpected(std::move(held).error());
  if (key && !held->ask.empty()) {
    // Does not wait for verdicts. The judging thread runs `advance` itself, which has to wait for
    // the step lock until this step ends.
    ask_about_clashes(replica, project_id, initiative, *key, held->briefs, held->ask);
  }
  const std::vector<MemberStanding>& members = held->standings;

  enum class Act { None, Start, ParkMember, ParkBudget } act = Act::None;
  std::vector<std::size_t> to_start;
  std::string reason;
  bool budget_notice = false;
  const auto& budget = initiative.steward->budget_cents;
  if (budget && spent >= *budget) {
    act = Act::ParkBudget;
    reason = fill(
        "it has spent about {} of its {} budget, so nothing new was started. Members already running finish. "
        "Raise the budget to carry on.",
        format_cents(spent), format_cents(*budget));
  } else {
    // Whole-cent integers: 80 % without rounding.
    budget_notice = budget && spent * 100 >= *budget * 80 && initiative.budget_noticed != *budget;
    if (!members.empty()) {
      // The 0 leaves the number of members unlimited, and the budget is what stops new starts.
      // Passing true for `lands_here` below rules out the base-branch refusal, even for an
      // initiative that lands as it goes.
      const Pending pending{std::max<std::uint32_t>(initiative.steward->width, 1), 0};
      const Decision decision = decide(pending, members, true, project_key);
      if (const auto* start = std::get_if<Start>(&decision)) {
        act = Act::Start;
        to_start = start->positions;
      } else if (std::holds_alternative<Stuck>(decision)) {
        // Only a stuck member parks; waiting on outside work just waits.
        const auto stuck = std::ranges::find(members, replica::Standing::Stuck, &MemberStanding::standing);
        // Members held over a clash are Waiting, so `decide` can answer Stuck although none has
        // stopped. `act` then stays None and a later step tries again.
        if (stuck != members.end()) {
          act = Act::ParkMember;
          reason = fill("{}-{} (\"{}\") stopped and could not be finished, so nothing further was started. {}",
                               project_key, stuck->number, stuck->title, landed_text(members));
        }
      }
    }
  }

  // With a budget of 1000 cents, 799 spent gives 79900 against 80000 and no notice; 800 gives one.
  // `budget_noticed` is compared with the present budget, so raising it to 2000 allows another at
  // 1600. Recording comes first, and a failed write ends the step before anyone is notified or
  // anything is started.
  if (budget_notice) {
    if (auto r = ledger->record_budget_notice(project_id, initiative.id, spent, *budget, now); !r) return r;
    notify(*replica, fill("\"{}\" has used most of its budget", initiative.name),
           fill("About {} of {} spent. At the budget the Steward starts nothing new.", format_cents(spent),
                       format_cents(*budget)));
    ledger->changed(project_id);
  }

  auto overrun = ledger->filings_past_limit(project_id, initiative);
  if (!overrun) return std::unexpected(std::move(overrun).error());
  // The outer result is the read, the inner one whether the limit was passed. This only informs:
  // `act` is unchanged, so members still start.
  if (*overrun && initiative.filing_limit_noticed != (*overrun)->limit) {
    const auto& o = **overrun;
    if (auto r = ledger->record_filing_limit_notice(project_id, initiative.id, static_cast<std::uint32_t>(o.open),
                                                    o.limit, now);
        !r) {
      return r;
    }
    notify(*replica, fill("The Steward of \"{}\" has filed past its limit", initiative.name),
           fill("{} tasks it filed are open, past the limit of {}. It keeps filing; look over what it filed, "
                       "and cancel some or raise the limit.",
                       o.open, o.limit));
    ledger->changed(project_id);
  }

  switch (act) {
    case Act::None:
      break;
    case Act::Start: {
      std::size_t started = 0;
      std::vector<std::string> failures;
      // A failed start parks that task alone and the loop goes on. If two of three begin, the
      // initiative keeps running; it is parked only when none does, with the errors joined in the
      // reason.
      for (std::size_t pos : to_start) {
        const MemberStanding& m = members[pos];
        auto r = start_member(*ledger, project_id, initiative, m);
        if (r) {
          ++started;
          continue;
        }
        const std::string error = r.error().display();
        std::fprintf(stderr, "steward: could not start task %s for %s: %s\n", m.task_id.c_str(), initiative.id.c_str(),
                     error.c_str());
        ledger->park_task(project_id, m.task_id,
                          fill("The Steward of \"{}\" could not start this: {}", initiative.name, error));
        failures.push_back(fill("{}-{}: {}", project_key, m.number, error));
      }
      if (started == 0 && !failures.empty()) {
        std::string joined;
        for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
        park(*replica, project_id, initiative, true, "nothing could be started: " + joined, spent);
      }
      break;
    }
    case Act::ParkMember:
      park(*replica, project_id, initiative, true,
           member_park_reason(*ledger, project_id, members, reason, project_key), spent);
      break;
    case Act::ParkBudget:
      park(*replica, project_id, initiative, false, reason, spent);
      break;
  }
  return {};
}

void start_named(const std::shared_ptr<replica::Replica>& replica, const std::string& project_id, const std::string& initiative_id,
                 const std::string& task_id) {
  auto* ledger = replica->steward();
  if (!ledger) return;
  std::optional<std::string> failed;
  {
    // This scope must close before `advance` is called below, because that takes the same step
    // lock.
    auto lock_handle = ledger->step_lock("initiative:" + initiative_id);
    std::lock_guard step(*lock_handle);
    auto read = ledger->initiative(project_id, initiative_id);
    if (!read) {
      failed = read.error().display();
    } else {
      Initiative initiative = read->initiative;
      // The copy returned by the ledger replaces the parked one, so the driven check below sees
      // the initiative after the park was lifted.
      if (initiative.parked && initiative.parked->cause == ParkCause::Member) {
        auto lifted = ledger->unpark_initiative(project_id, initiative.id);
        if (lifted) {
          initiative = std::move(*lifted);
        } else {
          failed = lifted.error().display();
        }
      }
      if (!failed && !initiative.is_driven_by(read->replica_id)) {
        std::fprintf(stderr, "steward: %s is not driven here any more, so %s was not started\n",
                     initiative_id.c_str(), task_id.c_str());
      } else if (!failed) {
        auto standings = ledger->standings(project_id, initiative);
        if (!standings) {
          failed = standings.error().display();
        } else {
          // Looked up under the lock because another step may have started the member since it was
          // named. Width, budget and clashes are not consulted for it.
          auto it = std::ranges::find_if(*standings, [&](const MemberStanding& s) {
            return s.task_id == task_id && s.standing == replica::Standing::Ready;
          });
          if (it == standings->end()) {
            std::fprintf(stderr, "steward: %s is no longer Ready, so it was not started\n", task_id.c_str());
          } else if (auto r = start_member(*ledger, project_id, initiative, *it); !r) {
            failed = r.error().display();
            ledger->park_task(project_id, task_id,
                              fill("The Steward of \"{}\" could not start this: {}", initiative.name, *failed));
          }
        }
      }
    }
  }
  if (failed) {
    std::fprintf(stderr, "steward: could not start %s for %s: %s\n", task_id.c_str(), initiative_id.c_str(),
                 failed->c_str());
  }
  ledger->changed(project_id);
  // Runs even when the named start failed or was skipped, so that a lifted park or a free place is
  // still acted on.
  if (auto r = advance(replica, project_id, initiative_id); !r) {
    std::fprintf(stderr, "steward: could not advance %s after starting %s: %s\n", initiative_id.c_str(),
                 task_id.c_str(), r.error().display().c_str());
  }
}

}  // namespace calvorine_machine::steward
