/*
 * Turns Ready members to Waiting when they clash with one that is working or already picked in the
 * same scan, or while that is still being judged. Clashes come from the initiative's kept-apart
 * groups and from verdicts in one process-wide table. Pairs without a usable verdict go back in
 * `Held::ask` for `ask_about_clashes`, which marks them Pending and starts a detached thread. That
 * thread calls the service without holding the table's lock, writes the verdicts and runs
 * `advance`, whose next scan uses them.
 */
#include "steward/clash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include "steward/fill.h"
#include <thread>

#include "steward/driver.h"
#include "util/clock.h"

namespace calvorine_machine::steward {

std::optional<Verdict> Verdicts::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = table_.find(key);
  if (it == table_.end()) return std::nullopt;
  return it->second;
}

void Verdicts::put(const std::string& key, Verdict verdict) {
  std::lock_guard lock(mutex_);
  table_[key] = verdict;
}

Verdicts& verdicts() {
  static Verdicts cache;
  return cache;
}

std::string clash_key(std::string_view initiative_id, const MemberBrief& a, const MemberBrief& b) {
  // Sorting by name gives one key whichever of the two is starting: "api" beside "web" and "web"
  // beside "api" both put "api" first.
  const bool a_first = a.name <= b.name;
  const MemberBrief& lo = a_first ? a : b;
  const MemberBrief& hi = a_first ? b : a;
  // Each text ends with 0xFF, a byte no UTF-8 text holds, so moving words between fields changes it.
  std::string fed;
  // The texts are part of the key, so editing a title or description leads to a new key and the
  // pair is judged afresh.
  for (const std::string* t : {&lo.title, &lo.description, &hi.title, &hi.description}) {
    fed += *t;
    fed.push_back(static_cast<char>(0xFF));
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(siphash13(fed)));
  return fill("{}:{}:{}:{}", initiative_id, lo.name, hi.name, std::string_view(hex));
}

Held hold_back_clashes(const Initiative& initiative, std::vector<MemberStanding> standings,
                       std::map<std::string, MemberBrief> briefs, bool ask, std::int64_t now) {
  Held out;
  std::vector<std::size_t> running;
  for (std::size_t i = 0; i < standings.size(); ++i) {
    if (standings[i].standing == replica::Standing::Working) running.push_back(i);
  }
  const std::size_t width = initiative.steward ? std::max<std::uint32_t>(initiative.steward->width, 1) : 1;
  // Tested before subtracting because the sizes are unsigned: with width 2 and three running, 2 -
  // 3 would wrap to a huge number.
  const std::size_t free = width > running.size() ? width - running.size() : 0;

  std::vector<std::size_t> starting;
  // A held member takes no free place. With width 3, one running and three Ready, holding the
  // second Ready one still lets the third be compared and started. Once the places are filled,
  // later Ready members stay Ready.
  for (std::size_t i = 0; i < standings.size() && starting.size() < free; ++i) {
    MemberStanding& m = standings[i];
    if (m.standing != replica::Standing::Ready) continue;
    std::vector<std::string> clashes;
    std::vector<std::string> to_ask;
    auto compare = [&](const MemberStanding& o) {
      // Kept-apart groups are tested first, so they hold even without briefs or a judgement key,
      // and such a pair is never sent to the service.
      if (initiative.keeps_apart(m.task_id, o.task_id)) {
        clashes.push_back(o.task_id);
        return;
      }
      if (!ask || briefs.empty()) return;
      auto mb = briefs.find(m.task_id);
      auto ob = briefs.find(o.task_id);
      if (mb == briefs.end() || ob == briefs.end()) return;
      const auto verdict = verdicts().get(clash_key(initiative.id, mb->second, ob->second));
      if (verdict) {
        if (const auto* j = std::get_if<VerdictJudged>(&*verdict)) {
          if (j->percent >= kClashPercent) clashes.push_back(o.task_id);
          return;
        }
        // A failure 599,999 ms old still counts as no clash; at 600,000 ms the pair falls through
        // and is asked again. Pending falls through too, which keeps the member held until its
        // answer arrives.
        if (const auto* f = std::get_if<VerdictFailed>(&*verdict)) {
          if (now - f->at < kFailedFor) return;
        }
      }
      to_ask.push_back(o.task_id);
    };
    for (std::size_t r : running) compare(standings[r]);
    // Members picked earlier in this scan count as well, or two Ready members that clash would
    // start together.
    for (std::size_t s : starting) compare(standings[s]);
    if (clashes.empty() && to_ask.empty()) {
      starting.push_back(i);
      continue;
    }
    // Open questions go out even when a known clash already holds the member. `waiting_on` then
    // names just the known clashes; without any, it names the pairs still being judged.
    for (const auto& o : to_ask) out.ask.emplace_back(m.task_id, o);
    m.standing = replica::Standing::Waiting;
    m.waiting_on = clashes.empty() ? to_ask : clashes;
  }
  out.standings = std::move(standings);
  out.briefs = std::move(briefs);
  return out;
}

replica::StewardLedger::Result<Held> clashes_held(replica::StewardLedger& ledger, const std::string& project_id,
                                                  const Initiative& initiative,
                                                  std::vector<MemberStanding> standings,
                                                  const std::string& project_key, bool ask, std::int64_t now) {
  std::map<std::string, MemberBrief> briefs;
  if (ask) {
    auto read = ledger.member_briefs(project_id, standings, project_key);
    if (!read) return std::unexpected(std::move(read).error());
    briefs = std::move(*read);
  }
  return hold_back_clashes(initiative, std::move(standings), std::move(briefs), ask, now);
}

namespace {

struct Asked {
  std::string starting_id;
  replica::ClashPair pair;
  std::string key;
};

// Takes its arguments by value because it outlives the call that started it, and the shared
// pointer keeps the replica alive to the end.
void judge(std::shared_ptr<replica::Replica> replica, std::string project_id, std::string initiative_id,
           std::string name, std::string goal, std::string key, std::vector<Asked> batch) {
  auto* ledger = replica->steward();
  if (!ledger) return;
  std::vector<replica::ClashPair> pairs;
  pairs.reserve(batch.size());
  for (const auto& a : batch) pairs.push_back(a.pair);
  const auto answer = ledger->clash_percents(key, name, goal, pairs);
  const std::int64_t now = calvorine_core::util::now_ms();
  verdicts().with_lock([&](std::map<std::string, Verdict>& table) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // Percents match the batch by position. Three pairs with two percents give two Judged and
      // one Failed; no answer at all makes the whole batch Failed.
      if (answer && i < answer->size()) {
        table[batch[i].key] = VerdictJudged{(*answer)[i]};
      } else {
        table[batch[i].key] = VerdictFailed{now};
      }
    }
    return 0;
  });
  if (!answer) {
    std::fprintf(stderr, "steward: Vaz could not judge clashes for %s: %s\n", initiative_id.c_str(),
                 answer.error().c_str());
  } else {
    for (std::size_t i = 0; i < batch.size() && i < answer->size(); ++i) {
      const std::uint8_t p = (*answer)[i];
      if (p < kClashPercent) continue;
      ledger->comment_as_system(
          project_id, batch[i].starting_id,
          fill("Held back by the Steward of \"{}\": Vaz judged it {}% likely that working this beside {} "
                      "(\"{}\") would conflict, so it starts once that one has landed.",
                      name, p, batch[i].pair.running.name, batch[i].pair.running.title),
          now);
    }
  }
  // Has to follow the table update, so that this step finds the new verdicts: cleared members can
  // start and clashing ones stay Waiting.
  if (auto stepped = advance(replica, project_id, initiative_id); !stepped) {
    std::fprintf(stderr, "steward: could not advance %s after judging clashes: %s\n", initiative_id.c_str(),
                 stepped.error().display().c_str());
  }
}

}  // namespace

void ask_about_clashes(std::shared_ptr<replica::Replica> replica, const std::string& project_id,
                       const Initiative& initiative, const std::string& key,
                       const std::map<std::string, MemberBrief>& briefs,
                       const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Looking up and marking happen under one lock, so two threads cannot both find a pair unasked
  // and send it twice.
  std::vector<Asked> batch = verdicts().with_lock([&](std::map<std::string, Verdict>& table) {
    std::vector<Asked> out;
    for (const auto& [starting, other] : pairs) {
      auto s = briefs.find(starting);
      auto o = briefs.find(other);
      if (s == briefs.end() || o == briefs.end()) continue;
      std::string k = clash_key(initiative.id, s->second, o->second);
      auto it = table.find(k);
      if (it != table.end() && std::holds_alternative<VerdictPending>(it->second)) continue;
      if (std::ranges::any_of(out, [&](const Asked& a) { return a.key == k; })) continue;
      table[k] = VerdictPending{};
      out.push_back(Asked{starting, replica::ClashPair{s->second, o->second}, std::move(k)});
    }
    return out;
  });
  if (batch.empty()) return;
  try {
    std::thread(judge, std::move(replica), project_id, initiative.id, initiative.name,
                initiative.goal.value_or(std::string()), key, std::move(batch))
        .detach();
  } catch (const std::system_error& e) {
    // Counted as a failed ask, so the members are not held for ever by pairs nobody is judging.
    const std::int64_t now = calvorine_core::util::now_ms();
    for (const auto& a : batch) verdicts().put(a.key, VerdictFailed{now});
    std::fprintf(stderr, "steward: could not start judging clashes for %s: %s\n", initiative.id.c_str(), e.what());
  }
}

}  // namespace calvorine_machine::steward
