// The members of an initiative read from a project's ledger: the tasks and sub-tasks whose
// initiative names it (trimmed, case folded), tasks and sub-tasks alike in task-number order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/payloads/task_fields.h"
#include "ledger_fixture.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/initiatives.h"

namespace calvorine_core::store::initiatives {
namespace {

using domain::Actor;
namespace payload = domain::payload;

// Adds a helper that writes tasks through the event functions and one that reads members back as
// ids, so the tests can compare plain lists.
class InitiativeMembers : public LedgerTest {
 protected:
  // Creates a task and, if an initiative is given, sets it with a second event at the same time.
  // The creator is `by`, but the initiative change is always the user's, so an agent's task can be
  // put in an initiative without the agent doing it. If creation fails, the failure is recorded
  // and the id is empty.
  std::string task(const std::string& title, std::optional<std::string> initiative, std::int64_t at,
                   std::optional<std::string> parent = std::nullopt, Actor by = Actor::user()) {
    auto created = events::create_task(conn(), by, title, parent, std::nullopt, at);
    EXPECT_TRUE(created) << created.error().display();
    if (!created) return {};
    if (initiative) {
      auto r = events::append_event(conn(), created->task.id, Actor::user(), payload::InitiativeChanged{initiative}, at);
      EXPECT_TRUE(r) << r.error().display();
    }
    return created->task.id;
  }
  // Fills in only the name, because membership is matched by name. A failed read is recorded and
  // gives an empty list.
  std::vector<std::string> members(const std::string& name) {
    domain::Initiative ini;
    ini.name = name;
    auto r = initiative_members(conn(), ini);
    EXPECT_TRUE(r) << r.error().display();
    std::vector<std::string> out;
    if (r) for (const auto& t : *r) out.push_back(t.id);
    return out;
  }
};

TEST_F(InitiativeMembers, NamedMembersOnlyInTaskNumberOrder) {
  const std::string old_top = task("old", std::string("Launch"), 100);
  const std::string new_top = task("new", std::string("  LAUNCH "), 300);
  const std::string other = task("other", std::string("Launch later"), 400);
  const std::string none = task("none", std::nullopt, 500);
  // Sub-tasks inherit their parent's initiative; sub_b's own later change puts it in Launch.
  const std::string sub_a = task("sub a", std::nullopt, 600, none);
  // Stamped 200, before the 300 of new_top, yet expected behind it: the task number decides, not
  // the time. Its parent is in another initiative, which its own change overrides.
  const std::string sub_b = task("sub b", std::string("launch"), 200, other);
  const std::string sub_c = task("sub c", std::string("Élan"), 700, none);

  // Blanks at the ends and case do not matter, but the whole name must match: the task in "Launch
  // later" is not a member of "Launch".
  EXPECT_EQ(members("Launch"), (std::vector<std::string>{old_top, new_top, sub_b}));
  EXPECT_EQ(members(" launch"), (std::vector<std::string>{old_top, new_top, sub_b}));
  // Folding has to reach beyond ASCII for É and é to meet.
  EXPECT_EQ(members("ÉLAN"), (std::vector<std::string>{sub_c}));
  EXPECT_EQ(members("Launch later"), (std::vector<std::string>{other}));
  EXPECT_TRUE(members("Nothing").empty());
  (void)sub_a;
}

// Only open top-level tasks outside every initiative that a member's own agent created count.
TEST_F(InitiativeMembers, StraysAreWhatMembersAgentsFiledOutsideAnyInitiative) {
  domain::Initiative launch;
  launch.name = "Launch";
  EXPECT_TRUE(strays_from_members(conn(), launch)->empty());  // no members, nothing read

  const std::string member = task("member", std::string("Launch"), 100);
  const std::string outsider = task("outsider", std::nullopt, 110);
  // The agent carries the id of the member's task, which is how a filed task is traced back to
  // that member.
  const Actor agent = Actor::agent(member);
  const std::string filed_a = task("filed first, stamped later", std::nullopt, 300, std::nullopt, agent);
  const std::string filed_b = task("filed second, stamped earlier", std::nullopt, 200, std::nullopt, agent);
  // Each task from here on fails one condition and must stay out: it has an initiative, a parent,
  // a finished state, a person as its creator, or an agent whose own task is in no initiative.
  task("in another initiative", std::string("Other"), 400, std::nullopt, agent);
  task("a sub-task of a stray", std::nullopt, 500, filed_b, agent);
  const std::string done = task("finished", std::nullopt, 600, std::nullopt, agent);
  auto r = events::append_event(conn(), done, Actor::user(), payload::StateChanged{domain::TaskState::Done, std::nullopt}, 610);
  ASSERT_TRUE(r) << r.error().display();
  task("by the person", std::nullopt, 700);
  task("by an outsider's agent", std::nullopt, 800, std::nullopt, Actor::agent(outsider));

  auto strays = strays_from_members(conn(), launch);
  ASSERT_TRUE(strays) << strays.error().display();
  // The member is kept beside each stray, so a stray credited to the wrong member fails too.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : *strays) got.emplace_back(s.task.id, s.member.id);
  // Creation order is the ledger's clock, not the tasks' own timestamps.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{filed_a, member}, {filed_b, member}}));
}

}  // namespace
}  // namespace calvorine_core::store::initiatives
