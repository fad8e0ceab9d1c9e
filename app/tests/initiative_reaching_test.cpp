// Accepting a Goal Claim, marking an initiative reached, pinning its branch, asking its Steward to
// wake and the Steward's share: what each appends, and that a refusal appends nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "initiative_commands/reaching_ops.h"
#include "store/events.h"
#include "store/paths.h"

namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace ops = calvorine_lib::initiative;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::ParkCause;
using calvorine_core::domain::StewardSettings;
using calvorine_core::store::sqlite::Connection;

// One id is enough for the whole file because each test, and each row of a table test, starts from
// an empty ledger. Ids match exactly, so "I1" does not find it.
constexpr const char* kId = "i1";

// A fresh ledger per test; `make` records "Alpha" in the state asked for and, when asked, a
// Steward, a driver and a branch.
class InitiativeReaching : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-reaching-XXXXXX";
    // mkdtemp writes the finished name back into its argument, so the pattern has to be a writable
    // array and not a pointer to a literal.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    auto c = events::open_in(calvorine_core::store::paths::DataDir(dir_), "p");
    ASSERT_TRUE(c) << c.error().display();
    conn_.emplace(std::move(*c));
  }
  void TearDown() override {
    // The connection is closed before its directory is removed. The error_code overload keeps a
    // failed removal from throwing out of the teardown.
    conn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Setup events are stamped 10, earlier than the times the operations under test pass in (20 to
  // 70). A failed ASSERT here returns from this helper and marks the test failed, but the caller
  // carries on.
  void project(const EventPayload& p) {
    auto r = events::append_project_event(*conn_, Actor::user(), p, 10);
    ASSERT_TRUE(r) << r.error().display();
  }
  struct Shape {
    InitiativeState state = InitiativeState::Active;
    bool steward = false;
    bool driver = false;
    std::optional<std::string> branch;
    bool land_as_it_goes = false;
  };
  static Shape shape(InitiativeState state, bool steward = false, bool driver = false,
                     std::optional<std::string> branch = std::nullopt, bool land_as_it_goes = false) {
    return Shape{state, steward, driver, std::move(branch), land_as_it_goes};
  }
  void make(const Shape& s) {
    // A Claimed shape is created Active and its claim event goes in last, after any Steward,
    // driver and branch. That way the initiative holds a real claim to accept, which the accepting
    // test reads back through `claim`. The other states are written straight into the created
    // event.
    const bool claimed = s.state == InitiativeState::Claimed;
    project(payload::InitiativeCreated{kId, "Alpha", claimed ? InitiativeState::Active : s.state, s.land_as_it_goes});
    if (s.steward) {
      StewardSettings settings;
      settings.width = 1;
      settings.budget_cents = 500;
      project(payload::InitiativeStewardSet{kId, settings});
    }
    if (s.driver) project(payload::InitiativeDriverClaimed{kId, std::string("desk")});
    if (s.branch) project(payload::InitiativeBranchPinned{kId, *s.branch});
    if (claimed) project(payload::InitiativeGoalClaimed{kId, std::string("done"), std::nullopt, {}});
  }
  Initiative read() {
    auto i = calvorine_lib::circuit::initiatives::get_initiative_by_id(*conn_, kId);
    EXPECT_TRUE(i) << i.error().display();
    // A failed read is reported as a failure and answers a default Initiative, so the caller's
    // comparisons still have something to run on.
    return i ? *i : Initiative{};
  }
  std::size_t project_events() {
    auto e = events::load_task_events(*conn_, "__project__");
    EXPECT_TRUE(e);
    return e ? e->size() : 0;
  }
  template <class T>
  std::size_t count() {
    auto e = events::load_task_events(*conn_, "__project__");
    std::size_t n = 0;
    if (e) {
      // get_if gives null when the event holds another payload type, so just the events of type T
      // add to the count. If the stream cannot be loaded the count stays 0.
      for (const auto& ev : *e) n += ev.payload.get_if<T>() != nullptr ? 1 : 0;
    }
    return n;
  }
  // "" when the operation went through, else its refusal; a refusal must leave the stream as it was.
  template <class Op>
  std::string outcome(Op op) {
    // The count is taken before the operation runs and compared only on a refusal. EXPECT is used
    // so that a refusal that did append something still hands its words back to the caller.
    const std::size_t before = project_events();
    auto r = op();
    if (r) return "";
    EXPECT_EQ(project_events(), before) << r.error().display();
    return r.error().display();
  }

  std::filesystem::path dir_;
  // Optional because it is opened in SetUp and must be closed in TearDown before the directory
  // goes, and table tests repeat that cycle for each row.
  std::optional<Connection> conn_;
};

TEST_F(InitiativeReaching, AcceptingAClaimWaitsForTheBranchToBeMergedWhenThereIsOne) {
  struct Case {
    const char* what;
    Shape shape;
    bool merged;
    std::string want;  // "" accepted
  };
  const std::string merge_text =
      "merging \"Alpha\"'s initiative branch into the base has to be done in the desktop app, where the branch is";
  // The first two rows differ only in `merged`, so the branch alone explains the refusal. The last
  // row passes `merged` as true, which leaves the missing claim as the one reason to refuse.
  const std::vector<Case> cases{
      {"a branch, not merged", shape(InitiativeState::Claimed, false, false, "calvorine/alpha"), false, merge_text},
      {"a branch, merged", shape(InitiativeState::Claimed, false, false, "calvorine/alpha"), true, ""},
      {"no branch yet", shape(InitiativeState::Claimed), false, ""},
      {"lands as it goes", shape(InitiativeState::Claimed, false, false, "calvorine/alpha", true), false, ""},
      {"nothing claimed", shape(InitiativeState::Active, false, false, "calvorine/alpha"), true,
       "\"Alpha\" has no Goal Claim waiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // gtest has already run SetUp once, so each row first drops the ledger it finds and then opens
    // an empty one. gtest's own TearDown removes the last row's.
    TearDown();
    SetUp();
    make(c.shape);
    EXPECT_EQ(outcome([&] { return ops::accept_goal_claim(*conn_, Actor::user(), kId, c.merged, 50); }), c.want);
    if (!c.want.empty()) continue;
    const Initiative after = read();
    EXPECT_EQ(after.state, InitiativeState::Reached);
    ASSERT_TRUE(after.claim);
    EXPECT_EQ(after.claim->accepted_at, 50);
  }
}

TEST_F(InitiativeReaching, MarkingReachedGoesByTheState) {
  struct Case {
    InitiativeState state;
    std::string want;
    std::size_t accepted;  // initiative_claim_accepted appended
  };
  const std::vector<Case> cases{
      {InitiativeState::Draft, "\"Alpha\" is a Draft \u2014 nothing has been worked toward its Goal yet", 0},
      {InitiativeState::Reached, "\"Alpha\" is already reached", 0},
      {InitiativeState::Abandoned, "\"Alpha\" is already abandoned", 0},
      {InitiativeState::Active, "", 0},
      {InitiativeState::Paused, "", 0},
      // A claim is accepted without asking about the branch.
      {InitiativeState::Claimed, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.state)));
    TearDown();
    SetUp();
    // A branch is pinned in each row. The Claimed row is therefore the shape accept_goal_claim
    // refuses when told the branch is not merged, and here it goes through.
    make(shape(c.state, false, false, "calvorine/alpha"));
    EXPECT_EQ(outcome([&] { return ops::mark_initiative_reached(*conn_, Actor::user(), kId, 60); }), c.want);
    // Checked on refused rows too. Active and Paused expect 0, because they become reached without
    // a claim to accept.
    EXPECT_EQ(count<payload::InitiativeClaimAccepted>(), c.accepted);
    if (c.want.empty()) {
      EXPECT_EQ(read().state, InitiativeState::Reached);
    }
  }
}

TEST_F(InitiativeReaching, TheFirstPinnedBranchStays) {
  make(shape(InitiativeState::Reached));
  // An ended initiative still takes its branch.
  auto first = ops::pin_initiative_branch(*conn_, Actor::user(), kId, "calvorine/alpha", 20);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->branch, "calvorine/alpha");
  auto second = ops::pin_initiative_branch(*conn_, Actor::user(), kId, "calvorine/other", 30);
  ASSERT_TRUE(second) << second.error().display();
  // The second pin succeeds but answers the branch already stored, so a caller has to use the
  // returned branch and not the one it sent.
  EXPECT_EQ(second->branch, "calvorine/alpha");
  EXPECT_EQ(count<payload::InitiativeBranchPinned>(), 1u);
  EXPECT_EQ(outcome([&] { return ops::pin_initiative_branch(*conn_, Actor::user(), "nope", "b", 30); }),
            "no initiative has the id nope");
}

TEST_F(InitiativeReaching, AWakeIsAskedOnlyOfAStewardThatCanWake) {
  struct Case {
    const char* what;
    Shape shape;
    std::optional<ParkCause> parked;
    std::string want;
  };
  // Each refused row has a single obstacle, with the Steward, driver and state otherwise in order,
  // so its text can be tied to that obstacle. Among the parked rows the cause decides: Budget
  // refuses, Member lets the request through.
  const std::vector<Case> cases{
      {"no Steward", shape(InitiativeState::Active, false, true), std::nullopt, "\"Alpha\" has no Steward to wake"},
      {"paused", shape(InitiativeState::Paused, true, true), std::nullopt,
       "\"Alpha\" is Paused \u2014 resume it to wake its Steward"},
      {"claimed", shape(InitiativeState::Claimed, true, true), std::nullopt,
       "\"Alpha\" is waiting on its Goal Claim \u2014 accept or reject it first"},
      {"reached", shape(InitiativeState::Reached, true, true), std::nullopt, "\"Alpha\" has ended"},
      {"abandoned", shape(InitiativeState::Abandoned, true, true), std::nullopt, "\"Alpha\" has ended"},
      {"undriven", shape(InitiativeState::Active, true, false), std::nullopt,
       "\"Alpha\" is not driven from any machine yet \u2014 take it over first"},
      {"out of budget", shape(InitiativeState::Active, true, true), ParkCause::Budget,
       "\"Alpha\" has spent its budget \u2014 raise the budget to wake its Steward"},
      {"parked for a member", shape(InitiativeState::Active, true, true), ParkCause::Member, ""},
      {"a driven draft", shape(InitiativeState::Draft, true, true), std::nullopt, ""},
      {"active", shape(InitiativeState::Active, true, true), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    make(c.shape);
    // Shape has no field for parking, so the event is added once the initiative exists.
    if (c.parked) project(payload::InitiativeParked{kId, *c.parked, "stopped", std::nullopt});
    const Initiative before = read();
    EXPECT_EQ(outcome([&] { return ops::request_wake(*conn_, Actor::agent("t1"), kId, 70); }), c.want);
    if (!c.want.empty()) continue;
    EXPECT_EQ(count<payload::InitiativeWakeRequested>(), 1u);
    // The request changes none of the initiative's fields.
    EXPECT_EQ(read().state, before.state);
    // For the row parked for a member this shows that asking for a wake does not lift the park.
    EXPECT_EQ(read().parked.has_value(), before.parked.has_value());
  }
  // The ledger of the last row is still open, so "i1" exists here and "I1" is refused for its
  // capital alone.
  EXPECT_EQ(outcome([&] { return ops::request_wake(*conn_, Actor::user(), "I1", 70); }), "no initiative has the id I1");
}

TEST(StewardShare, IsTheStewardsSpendAndItsShareOfTheWhole) {
  struct Case {
    std::uint64_t total, steward;
    std::optional<std::string> want;
  };
  // A spend of 0 has no share to show. The percentage rounds to the nearest whole with halves
  // going up: 250 of 2000 is 12.5%, shown as 13%, and 5 of 1000 is 0.5%, shown as 1%. Below half a
  // percent, as with 40 of 10000, it reads "under 1%". 250 of 100 is held at 100%, and a total of
  // 0 with some spend also gives 100%.
  const std::vector<Case> cases{
      {10000, 0, std::nullopt},      {10000, 40, "$0.40 (under 1%)"}, {400, 120, "$1.20 (30%)"},
      {100, 250, "$2.50 (100%)"},    {1000, 5, "$0.05 (1%)"},         {0, 307, "$3.07 (100%)"},
      {2000, 250, "$2.50 (13%)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ops::steward_share(c.total, c.steward), c.want) << c.total << " " << c.steward;
  }
}

}  // namespace
