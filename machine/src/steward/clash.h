// Holding back members that would clash with ones working or starting beside them: kept-apart
// groups, and the judgement service's verdicts kept for the life of the process.
// Any thread; the verdict cache has its own mutex, never held across a network call.
#pragma once

#include "util/siphash.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "replica/replica.h"

namespace calvorine_machine::steward {

using replica::Initiative;
using replica::MemberBrief;
using replica::MemberStanding;

// A pair being asked about, judged with a percent, or failed at a time in milliseconds.
struct VerdictPending {};
struct VerdictJudged {
  std::uint8_t percent = 0;
};
struct VerdictFailed {
  std::int64_t at = 0;
};
using Verdict = std::variant<VerdictPending, VerdictJudged, VerdictFailed>;

// The process's verdicts by clash key; entries are replaced, never removed.
class Verdicts {
 public:
  std::optional<Verdict> get(const std::string& key);
  void put(const std::string& key, Verdict verdict);
  // Runs `f` over the table under the lock; no network call may be made inside.
  template <class F>
  auto with_lock(F&& f) {
    std::lock_guard lock(mutex_);
    return f(table_);
  }

 private:
  std::mutex mutex_;  // guards table_
  std::map<std::string, Verdict> table_;
};
Verdicts& verdicts();

// Judged this likely or more, a pair clashes.
inline constexpr std::uint8_t kClashPercent = 60;
// A failed ask counts as no clash for this long, then the pair is asked again.
inline constexpr std::int64_t kFailedFor = 600000;

// The same for either order of the two: initiative id, the two names by byte order, and a
// fingerprint of their titles and descriptions.
std::string clash_key(std::string_view initiative_id, const MemberBrief& a, const MemberBrief& b);
using calvorine_core::util::siphash13;

struct Held {
  std::vector<MemberStanding> standings;                  // held members turned to waiting
  std::vector<std::pair<std::string, std::string>> ask;  // (starting member, the other) to judge
  std::map<std::string, MemberBrief> briefs;
};

// The holding scan over standings already read (and briefs, when `ask`).
Held hold_back_clashes(const Initiative& initiative, std::vector<MemberStanding> standings,
                       std::map<std::string, MemberBrief> briefs, bool ask, std::int64_t now);

// Reads the briefs when `ask` is set, then holds; the briefs' read error.
replica::StewardLedger::Result<Held> clashes_held(replica::StewardLedger& ledger, const std::string& project_id,
                                                  const Initiative& initiative,
                                                  std::vector<MemberStanding> standings,
                                                  const std::string& project_key, bool ask, std::int64_t now);

// Marks the new pairs Pending and judges them on a thread of its own, which then comments on the
// held members and runs the driver step again. Returns at once.
void ask_about_clashes(std::shared_ptr<replica::Replica> replica, const std::string& project_id,
                       const Initiative& initiative, const std::string& key,
                       const std::map<std::string, MemberBrief>& briefs,
                       const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace calvorine_machine::steward
