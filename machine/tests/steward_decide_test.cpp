/*
 * Checks the choice the steward makes from a snapshot of its members. decide takes the width and
 * limit, the standings in order, whether sub-tasks land on the task's own branch, and the prefix
 * for task numbers. It answers with one variant: Start with positions, Wait, Done with a total, or
 * Stuck with a reason. The two readers below turn an unexpected variant into a marker value, so a
 * wrong choice shows up as a plain mismatch.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "steward/decide.h"

namespace {

namespace steward = calvorine_machine::steward;
using calvorine_machine::replica::MemberStanding;
using calvorine_machine::replica::Standing;

// An empty title becomes "Task N", so a case spells one out just where the reason text quotes it.
MemberStanding member(std::int64_t number, Standing standing, std::string title = "") {
  MemberStanding s;
  s.task_id = "t" + std::to_string(number);
  s.number = number;
  s.title = title.empty() ? "Task " + std::to_string(number) : title;
  s.standing = standing;
  return s;
}

std::string stuck_reason(const steward::Decision& d) {
  const auto* s = std::get_if<steward::Stuck>(&d);
  return s ? s->reason : "<not stuck>";
}

// 99 lies beyond every list used here, so another variant cannot pass for a Start with no
// positions.
std::vector<std::size_t> started(const steward::Decision& d) {
  const auto* s = std::get_if<steward::Start>(&d);
  return s ? s->positions : std::vector<std::size_t>{99};
}

TEST(StewardDecide, StartsReadyOnesUpToTheWidthInOrder) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t limit;
    std::vector<Standing> standings;
    std::vector<std::size_t> start;
  };
  // Positions count from 0 over the whole list, not over the ready ones. Working members use up
  // slots: width 2 with one working leaves one. A limit of 0 sets no cap. In the last case the
  // limit of 3 less two landed leaves one start, although the width would allow both ready
  // members.
  const std::vector<Case> cases = {
      {"width 2 of three ready", 2, 0, {Standing::Ready, Standing::Ready, Standing::Ready}, {0, 1}},
      {"one working leaves one slot", 2, 0, {Standing::Working, Standing::Ready, Standing::Ready}, {1}},
      {"width 0 runs one at a time", 0, 0, {Standing::Ready, Standing::Ready}, {0}},
      {"waiting ones are passed over", 2, 0, {Standing::Waiting, Standing::Ready, Standing::Landed}, {1}},
      {"the limit caps what is left to start", 3, 3, {Standing::Landed, Standing::Landed, Standing::Ready,
                                                      Standing::Ready}, {2}},
  };
  for (const auto& c : cases) {
    std::vector<MemberStanding> ms;
    // Task numbers start at 1 while positions start at 0, so a mix-up of the two would fail the
    // cases.
    for (std::size_t i = 0; i < c.standings.size(); ++i) ms.push_back(member(i + 1, c.standings[i]));
    EXPECT_EQ(started(steward::decide({c.width, c.limit}, ms, true, "VOQ")), c.start) << c.name;
  }
}

// While a member is working, a stuck or waiting one beside it does not end the run: the answer
// stays Wait. In the first case both slots are taken, so the ready third member has to wait as
// well.
TEST(StewardDecide, WaitsAndFinishes) {
  const std::vector<MemberStanding> full = {member(1, Standing::Working), member(2, Standing::Working),
                                            member(3, Standing::Ready)};
  EXPECT_TRUE(std::holds_alternative<steward::Wait>(steward::decide({2, 0}, full, true, "VOQ")));
  const std::vector<MemberStanding> stuck_beside_work = {member(1, Standing::Stuck), member(2, Standing::Working)};
  EXPECT_TRUE(std::holds_alternative<steward::Wait>(steward::decide({2, 0}, stuck_beside_work, true, "VOQ")));
  const std::vector<MemberStanding> waiting_beside_work = {member(1, Standing::Waiting), member(2, Standing::Working)};
  EXPECT_TRUE(std::holds_alternative<steward::Wait>(steward::decide({2, 0}, waiting_beside_work, true, "VOQ")));
  // With every member landed the run is done, and total counts the members.
  const std::vector<MemberStanding> landed = {member(1, Standing::Landed), member(2, Standing::Landed)};
  const auto done = steward::decide({1, 0}, landed, true, "VOQ");
  ASSERT_TRUE(std::holds_alternative<steward::Done>(done));
  EXPECT_EQ(std::get<steward::Done>(done).total, 2u);
}

TEST(StewardDecide, StuckReasonsSayWhatToDo) {
  EXPECT_EQ(stuck_reason(steward::decide({1, 0}, {}, true, "VOQ")),
            "this task has no sub-tasks to work. Add them, order them with dependencies, and run this again.");
  const std::string base =
      "this task's sub-tasks land on the base branch rather than on this task, so working them unattended would "
      "merge each one to the base with nothing reviewed. Set \"Sub-tasks\" to this task's branch under Workspace, "
      "then run this again.";
  // The landing check comes before the empty-list check: with no members and the wrong landing
  // place, the base-branch reason wins.
  EXPECT_EQ(stuck_reason(steward::decide({1, 0}, {}, false, "VOQ")), base);
  EXPECT_EQ(stuck_reason(steward::decide({1, 0}, {member(1, Standing::Ready)}, false, "VOQ")), base);

  // Nothing is working any more, so the stuck member now decides the outcome, and the reason names
  // it by number and title.
  EXPECT_EQ(stuck_reason(steward::decide({2, 0}, {member(3, Standing::Stuck, "Fix login"), member(4, Standing::Landed)},
                                         true, "VOQ")),
            "VOQ-3 (\"Fix login\") stopped and could not be finished, so nothing further was started. 1 of 2 landed "
            "and stay on this task's branch.");
  // Landed members count against the limit: two landed reach the limit of 2, so the ready third is
  // not started even though both slots are free.
  EXPECT_EQ(stuck_reason(steward::decide({2, 2}, {member(1, Standing::Landed), member(2, Standing::Landed),
                                                  member(3, Standing::Ready)},
                                         true, "VOQ")),
            "this run has worked 2 sub-tasks, which is its limit, and 1 is left. Raise the limit on the step, or work "
            "the rest in another run.");
  EXPECT_EQ(stuck_reason(steward::decide({2, 0}, {member(7, Standing::Waiting)}, true, "VOQ")),
            "no sub-task can be started: VOQ-7 is still waiting on work that is not part of this task's sub-tasks. "
            "Nothing has merged into this task yet.");
  // Several waiting members are joined with commas and the verb turns plural.
  EXPECT_EQ(stuck_reason(steward::decide({2, 0}, {member(7, Standing::Waiting), member(8, Standing::Waiting)}, true,
                                         "VOQ")),
            "no sub-task can be started: VOQ-7, VOQ-8 are still waiting on work that is not part of this task's "
            "sub-tasks. Nothing has merged into this task yet.");
}

}  // namespace
