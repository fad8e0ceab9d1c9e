/*
 * Pins down the text that recent_log builds from an initiative's history. Small helpers wrap
 * payloads into events, and the tests compare whole lines, so wording, trimming and order all
 * count. People's comments, check-ins and wake logs give entries, while a wake's start only
 * supplies the trigger shown by its log. The result keeps the newest sixteen entries, oldest
 * first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "circuit_ledger/recent_log.h"
#include "domain/actor.h"
#include "domain/event.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"

namespace {

namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Event;
using calvorine_core::domain::EventPayload;
using calvorine_lib::circuit::wake::recent_log;
using Lines = std::vector<std::string>;

// Only the actor and payload are set; the other fields keep their defaults, so the expected lines
// cannot depend on them.
Event event(EventPayload p, Actor actor = Actor::user()) {
  Event e;
  e.actor = std::move(actor);
  e.payload = std::move(p);
  return e;
}
Event comment(const std::string& body, Actor actor = Actor::user()) {
  return event(payload::InitiativeCommented{"i1", body}, std::move(actor));
}
Event check_in(const std::string& summary, bool quiet, std::optional<std::uint8_t> percent) {
  return event(payload::InitiativeCheckedIn{"i1", summary, 120, quiet, percent}, Actor::system());
}
// The wake id is what ties this event to its logged() counterpart; the trigger shows up in that
// log's entry.
Event started(const std::string& wake, const std::string& trigger) {
  return event(payload::InitiativeWakeStarted{"i1", wake, trigger, 0, 2}, Actor::system());
}
// Written as the Steward of the same initiative "i1". Leaving out waiting_on drops the last line
// of the entry.
Event logged(const std::string& wake, const std::string& saw, const std::string& decided,
             std::optional<std::string> waiting_on = std::nullopt) {
  return event(payload::InitiativeWakeLogged{"i1", wake, saw, decided, std::nullopt, std::move(waiting_on)},
               calvorine_core::domain::steward_actor("i1"));
}
// Counts units, not bytes: 401 times "é" is 401 characters but 802 bytes in UTF-8.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(WakeRecentLog, NothingToLogGivesNoEntries) {
  EXPECT_TRUE(recent_log({}).empty());
  // Events of other kinds, and the Steward's own comments, leave no entry.
  const std::vector<Event> history = {
      event(payload::InitiativeGoalSet{"i1", std::string("goal")}),
      comment("I filed VOQ-3.", calvorine_core::domain::steward_actor("i1")),
  };
  EXPECT_TRUE(recent_log(history).empty());
}

// A body of exactly 400 characters stays whole, while 401 becomes the first 400 plus an ellipsis.
// The "é" case would come out at half the length if the cut were made at 400 bytes.
TEST(WakeRecentLog, CommentsAreTrimmedAndCutAtFourHundredCharacters) {
  const std::string exact = repeat("a", 400);
  const std::string long_multibyte = repeat("é", 401);  // characters, not bytes, are counted
  const std::vector<Event> history = {
      comment("  Please split VOQ-4.\n"),
      comment(exact),
      comment(repeat("b", 401)),
      comment(long_multibyte),
      // Any actor but this initiative's Steward counts as a person, another Steward too.
      comment("from next door", calvorine_core::domain::steward_actor("i2")),
      comment("from a tracker", Actor::tracker("github:acme/app#4")),
  };
  EXPECT_EQ(recent_log(history), (Lines{
                                     "- A person wrote: \"Please split VOQ-4.\"",
                                     "- A person wrote: \"" + exact + "\"",
                                     "- A person wrote: \"" + repeat("b", 400) + "…\"",
                                     "- A person wrote: \"" + repeat("é", 400) + "…\"",
                                     "- A person wrote: \"from next door\"",
                                     "- A person wrote: \"from a tracker\"",
                                 }));
}

// The four combinations of the quiet flag and the percent. Only a quiet check-in that also has a
// percent gets the quiet wording; with either one missing, the entry is a plain check-in and a
// percent that is present is not shown.
TEST(WakeRecentLog, QuietOnlyWithAPercent) {
  const std::vector<Event> history = {
      check_in(" 2 of 3 landed. ", true, 12),
      check_in("quiet, but nobody was asked", true, std::nullopt),
      check_in("loud with a percent", false, 80),
      check_in("none at all", false, std::nullopt),
  };
  EXPECT_EQ(recent_log(history), (Lines{
                                     "- Quiet Check-in (Vaz: 12% likely to need you): 2 of 3 landed.",
                                     "- Check-in: quiet, but nobody was asked",
                                     "- Check-in: loud with a percent",
                                     "- Check-in: none at all",
                                 }));
}

// Triggers are matched to logs by wake id, and a log without a known start still gives an entry.
// Texts are trimmed first, so a "Saw" or "Waiting" text of spaces alone loses its line, as for
// "w2", while the "Decided" line stays even when there is nothing to put after it.
TEST(WakeRecentLog, WakesShowTheirTriggerAndWhatTheySawAndDecided) {
  const std::vector<Event> history = {
      started("w1", "VOQ-2 landed."),
      logged("w1", "  VOQ-2 merged cleanly. ", " Started VOQ-3. ", std::string(" Which database? ")),
      logged("w-unknown", "", ""),  // its start is not in the history
      started("w2", "first trigger"),
      started("w2", "second trigger"),  // a later start of the same wake replaces the trigger
      logged("w2", "   ", "Nothing to do.", std::string("  ")),
  };
  EXPECT_EQ(recent_log(history), (Lines{
                                     "- Woken because: VOQ-2 landed.\n"
                                     "  Saw: VOQ-2 merged cleanly.\n"
                                     "  Decided: Started VOQ-3.\n"
                                     "  Waiting on a person for: Which database?",
                                     "- Woken because: \n  Decided: ",
                                     "- Woken because: second trigger\n  Decided: Nothing to do.",
                                 }));
}

// One comment and twenty logs make 21 entries, so the oldest five go: the comment and wakes 1 to
// 4. Wakes 5 to 20 remain. If starts took up places too, sixteen would cover only eight wakes.
TEST(WakeRecentLog, OnlyTheLastSixteenEntriesInOrder) {
  std::vector<Event> history;
  history.push_back(comment("the oldest"));
  for (int i = 1; i <= 20; ++i) {
    const std::string id = "w" + std::to_string(i);
    history.push_back(started(id, "trigger " + std::to_string(i)));
    history.push_back(logged(id, "", "decision " + std::to_string(i)));
  }
  const Lines log = recent_log(history);
  ASSERT_EQ(log.size(), 16u);
  // Index 0 is wake 5 and index 15 is wake 20, which also shows that the order runs from old to
  // new.
  for (std::size_t i = 0; i < log.size(); ++i) {
    const std::string n = std::to_string(i + 5);
    EXPECT_EQ(log[i], "- Woken because: trigger " + n + "\n  Decided: decision " + n);
  }
}

}  // namespace
