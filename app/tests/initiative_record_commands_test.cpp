// A person's initiative commands through the command table: what each answers, the project-stream
// events it appends (none on a refusal), its refusals in words, which commands drive the Steward,
// driver claims, Goal Claims and the Initiative Plan.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/task_fields.h"
#include "initiative_commands/frame.h"
#include "link_commands_fixture.h"
#include "registry/allowed_commands.h"
#include "store/events.h"
#include "registry/projects.h"

namespace calvorine_test {
namespace {

namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace ledger = calvorine_lib::circuit::initiatives;
using calvorine_core::domain::Actor;
using calvorine_core::domain::InitiativeState;
using Connection = calvorine_core::store::sqlite::Connection;

// Records what the Steward was asked to do; the wake runs on a thread of its own.
struct StewardProbe {
  std::mutex mutex;
  std::condition_variable woke;
  std::vector<std::string> advanced;  // guarded by mutex
  std::vector<std::string> wakes;     // guarded by mutex
  // A test sets this before it runs the command. The hook records the id first and fails
  // afterwards, so a failed advance still shows up in `advanced`.
  bool fail_advance = false;
};

class InitiativeCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    ::setenv("COMPUTERNAME", "test-box", 1);
    // The driver tests expect the machine name set above, "test-box", as the driver's
    // replicaLabel.
    project_ = project("Search", "VOQ");
    calvorine_lib::initiative::StewardHooks hooks;
    // A wake runs on a thread of its own and may outlast a test that fails before it came: the
    // hooks hold the probe, not the test.
    hooks.advance = [probe = held_probe_](calvorine_lib::App&, const std::string&, const std::string& id)
        -> calvorine_lib::commands::CmdResult<void> {
      std::lock_guard lock(probe->mutex);
      probe->advanced.push_back(id);
      // The words of this error are what the test of a failed Steward step looks for in the log
      // line.
      if (probe->fail_advance) return std::unexpected(calvorine_lib::commands::StoreError::other("ledger is busy"));
      return {};
    };
    hooks.maybe_wake = [probe = held_probe_](calvorine_lib::App&, const std::string&, const std::string& id) {
      std::lock_guard lock(probe->mutex);
      probe->wakes.push_back(id);
      // Wakes up both kinds of waiter, wait_for_wakes in a test and the wait in TearDown. Each of
      // them checks its own count again under the mutex.
      probe->woke.notify_all();
    };
    // The hooks are installed through a free function and not on the fixture, so TearDown has to
    // replace them with empty ones or they would stay in place after the test.
    calvorine_lib::initiative::set_steward_hooks(std::move(hooks));
  }
  void TearDown() override {
    // Every wake asked for has run before the application goes.
    {
      std::unique_lock lock(probe_.mutex);
      // A wake follows each advance, even one that failed, so the two lists end up the same
      // length. The result of the wait is ignored: a wake that never comes costs the teardown up
      // to 60 seconds but does not fail it.
      probe_.woke.wait_for(lock, std::chrono::seconds(60), [&] { return probe_.wakes.size() >= probe_.advanced.size(); });
    }
    // The block above has released the mutex by now, so a late hook call cannot be stuck on it
    // while the hooks are cleared and the base fixture is torn down.
    calvorine_lib::initiative::set_steward_hooks({});
    ::unsetenv("COMPUTERNAME");
    LinkFixture::TearDown();
  }

  // `more` is raw JSON members without braces or a leading comma. args("a", "\"name\":\"x\"")
  // gives an object with projectId, initiativeId "a" and name "x"; an empty `more` adds no comma.
  std::string args(const std::string& initiative_id, const std::string& more = "") {
    return R"({"projectId":)" + quote(project_) + R"(,"initiativeId":)" + quote(initiative_id) +
           (more.empty() ? "" : "," + more) + "}";
  }
  // Goes through the real command, so the initiative starts as a draft and the name has to be
  // free. The new id is returned.
  std::string create(const std::string& name) {
    return text_of(ok("create_initiative", R"({"projectId":)" + quote(project_) + R"(,"name":)" + quote(name) + "}"),
                   "id");
  }
  // Writes to the ledger directly and not through a command, so a test can put an initiative into
  // a state the commands would refuse to reach, and nothing is added to `advanced`. The actor is
  // the system unless the test names a person.
  void project_append(const calvorine_core::domain::EventPayload& p, Actor actor = Actor::system()) {
    auto r = state_->with_ledger(project_, [&](Connection& c) { return events::append_project_event(c, actor, p, 1800); });
    ASSERT_TRUE(r) << r.error().display();
  }
  // The kinds of the project stream's events, in order.
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& e : events_of(project_, std::string(calvorine_core::domain::kProjectStream))) {
      out.emplace_back(e.payload.type_name());
    }
    return out;
  }
  // The kinds appended by `fn`.
  template <class F>
  std::vector<std::string> appended_by(F&& fn) {
    // Counts the stream, runs `fn`, and returns whatever lies past the old end. This looks at the
    // project stream alone: events that land on a task's own stream have to be checked through
    // events_of.
    const auto before = kinds().size();
    fn();
    auto after = kinds();
    return {after.begin() + static_cast<std::ptrdiff_t>(before), after.end()};
  }
  calvorine_core::domain::Initiative read(const std::string& id) {
    auto r = state_->with_ledger(project_, [&](Connection& c) { return ledger::get_initiative_by_id(c, id); });
    EXPECT_TRUE(r) << r.error().display();
    // value_or keeps a failed read from being dereferenced; the failure itself is recorded on the
    // line above.
    return r.value_or(calvorine_core::domain::Initiative{});
  }
  // Puts the name on the task's own stream and leaves the project stream untouched. The result is
  // a name in use by a task with no initiative_created event behind it, which several tests rely
  // on.
  std::string member(const std::string& title, const std::string& name) {
    const auto id = task(project_, title);
    append(project_, id, payload::InitiativeChanged{name});
    return id;
  }
  // Returns a copy made under the mutex, so the caller can compare it without holding the lock.
  std::vector<std::string> advanced() {
    std::lock_guard lock(probe_.mutex);
    return probe_.advanced;
  }
  // Waits for at least `n` wakes in total since the test began, not for `n` more. The predicate
  // form also covers a wake that arrived before the wait started.
  void wait_for_wakes(std::size_t n) {
    std::unique_lock lock(probe_.mutex);
    ASSERT_TRUE(probe_.woke.wait_for(lock, std::chrono::seconds(60), [&] { return probe_.wakes.size() >= n; }));
  }
  // `budget` is pasted in as JSON text, so it takes "null" for no budget or a bare number such as
  // "1000". The instructions, by contrast, are plain text and get quoted here.
  static std::string steward(int width, int max_open, int check_in, const std::string& instructions = "",
                             const std::string& budget = "null") {
    return R"("steward":{"width":)" + std::to_string(width) + R"(,"budgetCents":)" + budget +
           R"(,"maxOpenFiled":)" + std::to_string(max_open) + R"(,"checkInMinutes":)" + std::to_string(check_in) +
           R"(,"instructions":)" + quote(instructions) + R"(,"reviewMembers":false,"model":null,"agents":""})";
  }

  // Absent or null: how the record writes a value it does not have.
  static bool unset(const json::Value& v, std::string_view key) {
    const json::Value* f = v.find(key);
    return f == nullptr || f->is_null();
  }

  std::string project_;
  // Declared before `probe_`, which is a reference into it: members are initialised in declaration
  // order, so swapping the two would bind the reference through an empty pointer.
  std::shared_ptr<StewardProbe> held_probe_ = std::make_shared<StewardProbe>();
  StewardProbe& probe_ = *held_probe_;
};

TEST_F(InitiativeCommands, CreateAnswersAFreshDraftAndRefusesNamesInUse) {
  std::vector<std::string> added;
  json::Value made;
  added = appended_by([&] {
    made = ok("create_initiative", R"({"projectId":)" + quote(project_) + R"(,"name":"  Search speed  "})");
  });
  EXPECT_EQ(added, std::vector<std::string>{"initiative_created"});
  EXPECT_EQ(text_of(made, "name"), "Search speed");
  EXPECT_EQ(text_of(made, "state"), "draft");
  EXPECT_EQ(text_of(made, "id").size(), 36u);
  EXPECT_TRUE(unset(made, "goal"));
  EXPECT_TRUE(unset(made, "steward"));
  EXPECT_TRUE(made.find("successCriteria")->as_array().empty());
  EXPECT_FALSE(made.find("landAsItGoes")->as_bool());

  // This name exists only on a task, with no initiative created for it, and it still counts as in
  // use.
  member("Old work", "Legacy Cleanup");
  // Names are compared after trimming and without regard to case, and the refusal quotes the
  // stored spelling: " SEARCH speed" is answered with "Search speed".
  const struct {
    std::string name;
    std::string refusal;
  } cases[] = {
      {"   ", "an initiative needs a name"},
      {" SEARCH speed", "\"Search speed\" is already an initiative \u2014 initiative names ignore capitalisation"},
      {"legacy cleanup ", "\"Legacy Cleanup\" is already an initiative \u2014 initiative names ignore capitalisation"},
  };
  for (const auto& c : cases) {
    const auto none = appended_by([&] {
      EXPECT_EQ(refusal("create_initiative", R"({"projectId":)" + quote(project_) + R"(,"name":)" + quote(c.name) + "}"),
                c.refusal);
    });
    EXPECT_TRUE(none.empty()) << c.name;
  }
  EXPECT_TRUE(advanced().empty()) << "a new initiative has no Steward to drive";
}

TEST_F(InitiativeCommands, RenameRepointsTheMembersAndAnswersTheirCount) {
  const auto id = create("Search");
  create("Billing");
  const auto a = member("One", "Search");
  // The trailing space and lower case still make this task a member of "Search", which is why the
  // rename below counts 2.
  const auto b = member("Two", "search ");

  auto rename = [&](const std::string& name) { return call("rename_initiative", args(id, R"("name":)" + quote(name))); };
  // Renaming to the exact name already held answers 0 and appends nothing, although the initiative
  // has two members.
  const auto same = appended_by([&] { EXPECT_EQ(rename("Search").json, "0"); });
  EXPECT_TRUE(same.empty());

  // A change of capitals is a real rename, and the initiative does not collide with its own name.
  // The project stream gets one event; the members are repointed on their own task streams.
  const auto recased = appended_by([&] { EXPECT_EQ(rename(" SEARCH ").json, "2"); });
  EXPECT_EQ(recased, std::vector<std::string>{"initiative_renamed"});
  EXPECT_EQ(read_task(project_, a).initiative, "SEARCH");
  EXPECT_EQ(read_task(project_, b).initiative, "SEARCH");
  // The repointing is recorded as the system's doing, not the person's, even though a person asked
  // for the rename.
  const auto repointed = events_of(project_, a).back();
  EXPECT_EQ(repointed.actor, Actor::system());
  EXPECT_EQ(read(id).name, "SEARCH");

  EXPECT_EQ(refusal("rename_initiative", args(id, R"("name":"billing")")),
            "\"Billing\" is already an initiative \u2014 initiative names ignore capitalisation");
  EXPECT_EQ(refusal("rename_initiative", args(id, R"("name":"  ")")), "an initiative needs a name");
  EXPECT_EQ(refusal("rename_initiative", args("nope", R"("name":"X")")), "no initiative has the id nope");
}

TEST_F(InitiativeCommands, FieldWritesAppendOnlyWhatChanged) {
  const auto id = create("Search");
  // The rows run in order against one initiative, so each depends on what the rows before it
  // stored. The second goal equals the trimmed first one and appends nothing; a blank goal clears
  // it, and null after that is no change. In the criteria rows the command is trimmed and the
  // judged criterion with a blank sentence is dropped, so sending the trimmed command alone
  // afterwards also appends nothing. Reordering the rows breaks the expectations.
  const struct {
    std::string command;
    std::string more;
    std::vector<std::string> appended;
    std::string key;
    std::string stored;  // the field's JSON as answered
  } cases[] = {
      {"set_initiative_goal", R"("goal":"  Fast search  ")", {"initiative_goal_set"}, "goal", R"("Fast search")"},
      {"set_initiative_goal", R"("goal":"Fast search")", {}, "goal", R"("Fast search")"},
      {"set_initiative_goal", R"("goal":"   ")", {"initiative_goal_set"}, "goal", "null"},
      {"set_initiative_goal", R"("goal":null)", {}, "goal", "null"},
      {"set_initiative_target_date", R"("targetDate":" 2026-09-12 ")", {"initiative_target_date_set"}, "targetDate",
       R"("2026-09-12")"},
      {"set_initiative_target_date", R"("targetDate":"2026-09-12")", {}, "targetDate", R"("2026-09-12")"},
      {"set_initiative_target_date", R"("targetDate":"  ")", {"initiative_target_date_set"}, "targetDate", "null"},
      {"set_initiative_criteria",
       R"("criteria":[{"kind":"command","command":" make test ","timeoutSecs":30},{"kind":"judged","sentence":"  "}])",
       {"initiative_criteria_set"}, "successCriteria", R"([{"command":"make test","kind":"command","timeoutSecs":30}])"},
      {"set_initiative_criteria", R"("criteria":[{"kind":"command","command":"make test","timeoutSecs":30}])", {},
       "successCriteria", R"([{"command":"make test","kind":"command","timeoutSecs":30}])"},
      {"set_initiative_criteria", R"("criteria":[])", {"initiative_criteria_set"}, "successCriteria", "[]"},
      {"set_initiative_landing", R"("landAsItGoes":true)", {"initiative_landing_set"}, "landAsItGoes", "true"},
      {"set_initiative_landing", R"("landAsItGoes":true)", {}, "landAsItGoes", "true"},
  };
  for (const auto& c : cases) {
    json::Value answered;
    const auto added = appended_by([&] { answered = ok(c.command, args(id, c.more)); });
    EXPECT_EQ(added, c.appended) << c.command << " " << c.more;
    const json::Value* field = answered.find(c.key);
    // A key that is left out counts as null here, since the record may write a value it does not
    // have either way.
    EXPECT_EQ(field != nullptr ? json::to_text(*field) : std::string("null"), c.stored) << c.command << " " << c.more;
  }
  // The date is trimmed before it is checked, so the refusal quotes '2026-9-12' without its
  // spaces. The month must have two digits.
  const auto none = appended_by([&] {
    EXPECT_EQ(refusal("set_initiative_target_date", args(id, R"("targetDate":" 2026-9-12 ")")),
              "'2026-9-12' is not a date \u2014 a target date is written YYYY-MM-DD, like 2026-09-12");
    EXPECT_EQ(refusal("set_initiative_goal", args("gone", R"("goal":"x")")), "no initiative has the id gone");
  });
  EXPECT_TRUE(none.empty());
}

// A command criterion the person sets here runs here, as stored; nothing else is allowed by it.
TEST_F(InitiativeCommands, CommandCriteriaThePersonSetsAreAllowedToRunHere) {
  const auto id = create("Search");
  ok("set_initiative_criteria", args(id, R"("criteria":[{"kind":"command","command":"  make test "},)"
                                         R"({"kind":"check","check":"lint"},{"kind":"judged","sentence":"Fast"},)"
                                         R"({"kind":"command","command":"cargo test","timeoutSecs":0}])"));
  // Asks the registry about one exact command text. A failed lookup is reported and then counts as
  // not allowed.
  const auto allowed = [&](const std::string& text) {
    auto r = state_->with_registry(
        [&](calvorine_lib::store::Registry& reg) { return calvorine_lib::store::registry::command_allowed(reg, text); });
    EXPECT_TRUE(r) << r.error().display();
    return r && *r;
  };
  EXPECT_TRUE(allowed("make test"));
  EXPECT_TRUE(allowed("cargo test"));
  // The padded text is not allowed because the command was stored, and allowed, in its trimmed
  // form. "lint" and "Fast" come from a check and a judged criterion, which allow no command, and
  // "make deploy" was never set.
  for (const char* text : {"  make test ", "lint", "Fast", "make deploy"}) EXPECT_FALSE(allowed(text)) << text;
}

TEST_F(InitiativeCommands, StewardSettingsAreNormalisedAndClaimTheDriverOfAnActiveInitiative) {
  const auto draft = create("Draft one");
  // Values out of range are corrected, not refused: width 0 and maxOpenFiled 0 become 1, a
  // check-in of 2 minutes becomes 5, and 2500 characters of instructions are cut to 2000.
  const auto stored = ok("set_initiative_steward", args(draft, steward(0, 0, 2, std::string(2500, 'x'))));
  const json::Value* s = stored.find("steward");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(json::to_text(*s->find("width")), "1");
  EXPECT_EQ(json::to_text(*s->find("maxOpenFiled")), "1");
  EXPECT_EQ(json::to_text(*s->find("checkInMinutes")), "5");
  EXPECT_EQ(s->find("instructions")->as_string().size(), 2000u);
  EXPECT_TRUE(unset(stored, "driver")) << "a draft gets no driver";
  // Sends the corrected values back. Settings are compared after normalising, so this is no change
  // and appends nothing.
  const auto again = appended_by([&] { ok("set_initiative_steward", args(draft, steward(1, 1, 5, std::string(2000, 'x')))); });
  EXPECT_TRUE(again.empty());

  const auto active = create("Active one");
  // create leaves a draft, so the state event is written directly to get an active initiative that
  // has no Steward and no driver yet.
  project_append(payload::InitiativeStateChanged{active, InitiativeState::Active}, Actor::user());
  json::Value claimed;
  const auto added = appended_by([&] { claimed = ok("set_initiative_steward", args(active, steward(2, 3, 30))); });
  // The settings come first and the driver claim second. The draft above had the same command and
  // got no driver, so the claim depends on the initiative being active.
  EXPECT_EQ(added, (std::vector<std::string>{"initiative_steward_set", "initiative_driver_claimed"}));
  EXPECT_EQ(text_of(*claimed.find("driver"), "replicaLabel"), "test-box");

  const auto ended = create("Ended one");
  project_append(payload::InitiativeStateChanged{ended, InitiativeState::Abandoned}, Actor::user());
  EXPECT_EQ(refusal("set_initiative_steward", args(ended, steward(1, 1, 5))),
            "\"Ended one\" is abandoned \u2014 an initiative that has ended has nothing to steward");
  // The draft appears twice because its second call, which appended nothing, still drove the
  // Steward. The ended initiative is missing because it was refused.
  EXPECT_EQ(advanced(), (std::vector<std::string>{draft, draft, active})) << "every success drives, a refusal does not";
}

TEST_F(InitiativeCommands, RaisingTheBudgetAboveTheSpendLiftsABudgetPark) {
  const auto id = create("Budgeted");
  ok("set_initiative_steward", args(id, steward(1, 1, 5, "", "1000")));
  // Parked for its budget with 1200 given, which is over the budget of 1000 set above. The two
  // budgets tried next sit on either side of that boundary.
  auto parked = state_->with_ledger(project_, [&](Connection& c) {
    return ledger::park_initiative(c, id, calvorine_core::domain::ParkCause::Budget, "spent", 1200, 1900);
  });
  ASSERT_TRUE(parked) << parked.error().display();
  // A budget of 1200 only equals the spend, so the settings are stored but the park stays.
  const auto still = appended_by([&] { ok("set_initiative_steward", args(id, steward(1, 1, 5, "", "1200"))); });
  EXPECT_EQ(still, std::vector<std::string>{"initiative_steward_set"});
  EXPECT_TRUE(read(id).parked.has_value());
  // At 1300 the budget is above the spend, and the same command appends the unpark right after the
  // settings.
  const auto lifted = appended_by([&] { ok("set_initiative_steward", args(id, steward(1, 1, 5, "", "1300"))); });
  EXPECT_EQ(lifted, (std::vector<std::string>{"initiative_steward_set", "initiative_unparked"}));
  EXPECT_FALSE(read(id).parked.has_value());
}

TEST_F(InitiativeCommands, CommentsHistoryListAndSpend) {
  member("Carried", "Legacy");
  member("Carried too", "LEGACY");
  const auto list = ok("list_initiatives", R"({"projectId":)" + quote(project_) + "}").as_array();
  ASSERT_EQ(list.size(), 1u) << "names that differ only in capitals are one initiative";
  const std::string carried = text_of(list[0], "id");
  // An initiative known just from its tasks has no created event to take an id from, so it is
  // listed under one that starts with "initiative:". Commands accept that id as it is.
  EXPECT_EQ(carried.rfind("initiative:", 0), 0u) << carried;

  EXPECT_EQ(refusal("comment_on_initiative", args(carried, R"("body":"   ")")), "a comment needs something in it");
  // The first write to such an initiative has to create it before the comment can be recorded,
  // hence two events, in that order. The refused blank comment before this did not create it.
  const auto added = appended_by([&] {
    const auto event = ok("comment_on_initiative", args(carried, R"("body":"  look at the index  ")"));
    EXPECT_EQ(text_of(*event.find("payload"), "body"), "look at the index");
  });
  EXPECT_EQ(added, (std::vector<std::string>{"initiative_created", "initiative_commented"}));
  const auto history = ok("initiative_history", args(carried)).as_array();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(text_of(*history[1].find("payload"), "body"), "look at the index");
  // An unknown id gives an empty history and not a refusal, unlike initiative_spend at the end of
  // this test.
  EXPECT_TRUE(ok("initiative_history", args("nobody")).as_array().empty());
  // The comment's wake runs on its own thread, so the test waits for it. Listing and reading the
  // history drive nothing, which is why a single advance is expected next, under the id the
  // initiative was listed with.
  wait_for_wakes(1);
  EXPECT_EQ(advanced(), std::vector<std::string>{carried});

  const auto id = create("Spender");
  EXPECT_EQ(call("initiative_spend", args(id)).json, "0");
  // Starts a wake and logs it with a cost of 125, using the value start_wake returned to tie the
  // two together. CV_TRY passes an error out of the lambda, so a failure at either step reaches
  // the ASSERT below.
  auto logged = state_->with_ledger(project_, [&](Connection& c) -> calvorine_core::store::Result<void> {
    const auto wake = CV_TRY(ledger::start_wake(c, id, "asked", 0, 0, 1900));
    CV_TRY(ledger::log_wake(c, id, wake, "saw", "decided", std::nullopt, 125, 1950));
    return {};
  });
  ASSERT_TRUE(logged) << logged.error().display();
  EXPECT_EQ(call("initiative_spend", args(id)).json, "125");
  EXPECT_EQ(refusal("initiative_spend", args("gone")), "no initiative has the id gone");
}

TEST_F(InitiativeCommands, StateChangesFollowTheRules) {
  // A refused change names the way forward, so each row pins the full text. The two Draft rows
  // differ only in the Steward: without one the person may start the work by hand, with one it
  // needs an approved plan.
  const struct {
    InitiativeState from;
    bool stewarded;
    std::string to;
    std::string refusal;  // empty: allowed
  } cases[] = {
      {InitiativeState::Draft, false, "active", ""},
      {InitiativeState::Draft, true, "active",
       "\"I\" has a Steward, which starts on an approved Initiative Plan \u2014 ask it for one and approve it, or take "
       "the Steward off to start by hand"},
      {InitiativeState::Active, false, "claimed",
       "\"I\" is claimed by making a Goal Claim, with evidence for each success criterion"},
      {InitiativeState::Reached, false, "active", "\"I\" is reached \u2014 an initiative that has ended stays ended"},
      {InitiativeState::Claimed, false, "active",
       "\"I\" has a Goal Claim waiting \u2014 accept it or reject it, saying what is missing"},
      {InitiativeState::Claimed, false, "abandoned", ""},
      {InitiativeState::Paused, false, "draft", ""},
  };
  for (const auto& c : cases) {
    // The initiative is written as an event with an id made here, because create_initiative yields
    // drafts and the rows start from other states.
    const auto id = calvorine_core::domain::Event::new_id();
    project_append(payload::InitiativeCreated{id, "I", c.from, false}, Actor::user());
    // The created event alone would give the state without a claim behind it, so the claim is
    // appended as well.
    if (c.from == InitiativeState::Claimed) project_append(payload::InitiativeGoalClaimed{id, "done", std::nullopt, {}});
    if (c.stewarded) project_append(payload::InitiativeStewardSet{id, calvorine_core::domain::StewardSettings{}});
    const std::string body = args(id, R"("initiativeState":)" + quote(c.to));
    const auto added = appended_by([&] {
      if (c.refusal.empty()) {
        EXPECT_EQ(text_of(ok("set_initiative_state", body), "state"), c.to);
      } else {
        EXPECT_EQ(refusal("set_initiative_state", body), c.refusal);
      }
    });
    // An allowed change appends exactly one event. That includes abandoning a claimed initiative,
    // where no separate event closes the claim.
    EXPECT_EQ(added.size(), c.refusal.empty() ? 1u : 0u) << c.to;
    // Take it out of the way of the next case's name.
    project_append(payload::InitiativeRenamed{id, "done " + id});
  }
  // Three of the seven rows are allowed: Draft to active without a Steward, Claimed to abandoned,
  // and Paused to draft.
  EXPECT_EQ(advanced().size(), 3u) << "only the allowed changes drive";
}

TEST_F(InitiativeCommands, MakingAStewardedInitiativeActiveClaimsItsDriverAndTheSameStateStillDrives) {
  const auto id = create("Run");
  project_append(payload::InitiativeStewardSet{id, calvorine_core::domain::StewardSettings{}}, Actor::user());
  // A stewarded initiative starts only on an approved plan, so one is proposed and approved before
  // the command asks for active. Pausing it next gives that command a real change to make.
  project_append(payload::InitiativePlanProposed{id, "r1", "the plan"}, Actor::system());
  project_append(payload::InitiativePlanApproved{id, "r1"}, Actor::user());
  project_append(payload::InitiativeStateChanged{id, InitiativeState::Paused}, Actor::user());
  const auto added = appended_by([&] {
    const auto v = ok("set_initiative_state", args(id, R"("initiativeState":"active")"));
    EXPECT_EQ(text_of(*v.find("driver"), "replicaLabel"), "test-box");
  });
  EXPECT_EQ(added, (std::vector<std::string>{"initiative_state_changed", "initiative_driver_claimed"}));
  // The state is already active and the driver already claimed, so nothing is appended, yet the
  // Steward is driven again. That is why the id is expected twice below.
  const auto same = appended_by([&] { ok("set_initiative_state", args(id, R"("initiativeState":"active")")); });
  EXPECT_TRUE(same.empty());
  EXPECT_EQ(advanced(), (std::vector<std::string>{id, id}));
}

TEST_F(InitiativeCommands, AGoalClaimNeedsPassingRunsAndEvidenceForJudgedCriteria) {
  const auto id = create("Claimable");
  // The order matters. Verdicts below refer to criteria 0 and 1 by position, and the evidence list
  // is matched to the four criteria by position too. The command and the check are objective; the
  // last two are judged.
  const std::string criteria =
      R"("criteria":[{"kind":"command","command":"make test"},{"kind":"check","check":"lint"},)"
      R"({"kind":"judged","sentence":"It feels fast"},{"kind":"judged","sentence":"Docs read well"}])";
  ok("set_initiative_criteria", args(id, criteria));
  EXPECT_EQ(refusal("make_goal_claim", args(id, R"("evidence":[])")),
            "\"Claimable\" is a Draft \u2014 make it Active before claiming its Goal");
  project_append(payload::InitiativeStateChanged{id, InitiativeState::Active}, Actor::user());
  EXPECT_EQ(refusal("make_goal_claim", args(id, R"("evidence":[])")),
            "every objective criterion has to pass before the Goal can be claimed: \"make test\" has not been run; "
            "\"lint\" has not been run \u2014 run the criteria again once the work is there");

  // Read after the criteria were stored, so that each verdict carries the criterion exactly as the
  // ledger holds it.
  const auto ini = read(id);
  auto verdict = [&](std::size_t i, calvorine_core::domain::VerdictOutcome o, std::optional<std::string> evidence,
                     std::optional<std::string> commit) {
    project_append(payload::InitiativeCriterionVerdict{id, ini.success_criteria[i], o, evidence, commit});
  };
  verdict(0, calvorine_core::domain::VerdictOutcome::Passing, "42 passed", "abc123");
  // With the command passing, the refusal names only the check, and says "is failing" where it
  // said "has not been run" before.
  verdict(1, calvorine_core::domain::VerdictOutcome::Failing, "3 warnings", std::nullopt);
  EXPECT_EQ(refusal("make_goal_claim", args(id, R"("evidence":[])")),
            "every objective criterion has to pass before the Goal can be claimed: \"lint\" is failing \u2014 run the "
            "criteria again once the work is there");
  // A later verdict replaces the earlier one for the same criterion, so the check now passes and
  // the refusal moves on to the judged criteria.
  verdict(1, calvorine_core::domain::VerdictOutcome::Passing, std::nullopt, std::nullopt);
  // Three entries are sent for four criteria. The blank third entry and the missing fourth both
  // count as no evidence, so both judged sentences are named.
  EXPECT_EQ(refusal("make_goal_claim", args(id, R"("evidence":["", "", "  "])")),
            "a Goal Claim needs evidence for every judged criterion; none was given for \"It feels fast\", \"Docs read "
            "well\"");

  json::Value claimed;
  const auto added = appended_by([&] {
    // The first two entries stay empty because objective criteria take their evidence from their
    // verdicts. Only the last two, for the judged criteria, are needed.
    claimed = ok("make_goal_claim", args(id, R"("summary":"  all there ","evidence":["", "", "p99 is 40ms", "reviewed"])"));
  });
  // The two verdicts are for the judged criteria: their evidence is recorded first and the claim
  // follows.
  EXPECT_EQ(added, (std::vector<std::string>{"initiative_criterion_verdict", "initiative_criterion_verdict",
                                             "initiative_goal_claimed"}));
  EXPECT_EQ(text_of(claimed, "state"), "claimed");
  const json::Value* claim = claimed.find("claim");
  EXPECT_EQ(text_of(*claim, "summary"), "all there");
  const auto& evidence = claim->find("evidence")->as_array();
  ASSERT_EQ(evidence.size(), 4u);
  // The text for an objective criterion is built from its verdict. "42 passed" with commit abc123
  // becomes "42 passed (at abc123)", and a verdict with neither evidence nor commit becomes
  // "passing".
  const std::vector<std::string> texts{"42 passed (at abc123)", "passing", "p99 is 40ms", "reviewed"};
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(text_of(evidence[i], "evidence"), texts[i]) << i;
  EXPECT_EQ(refusal("make_goal_claim", args(id, R"("evidence":[])")), "\"Claimable\" already has a Goal Claim waiting");
  EXPECT_TRUE(advanced().size() == 1u) << "only the criteria drove; a claim does not";
}

TEST_F(InitiativeCommands, ApprovingOrRejectingAWaitingClaim) {
  // Builds a waiting claim from events, skipping the evidence checks of make_goal_claim. The
  // initiative does not land as it goes, so a pinned branch is the one thing that can hold back
  // its end.
  auto claimed_initiative = [&](const std::string& name, bool with_branch) {
    const auto id = calvorine_core::domain::Event::new_id();
    project_append(payload::InitiativeCreated{id, name, InitiativeState::Active, false}, Actor::user());
    if (with_branch) project_append(payload::InitiativeBranchPinned{id, "calvorine/voq-initiative-x"});
    project_append(payload::InitiativeGoalClaimed{id, "done", std::nullopt, {}});
    return id;
  };
  const auto nothing_to_land = claimed_initiative("Small", false);
  // Without a branch there is nothing to merge, so approving ends the initiative at once.
  EXPECT_EQ(text_of(ok("approve_goal_claim", args(nothing_to_land)), "state"), "reached");
  EXPECT_EQ(refusal("approve_goal_claim", args(nothing_to_land)), "\"Small\" has no Goal Claim waiting");

  const auto branched = claimed_initiative("Big", true);
  // With a branch, approval is recorded and the state stays claimed. The initiative is not reached
  // by this step.
  const auto first = appended_by([&] {
    const auto v = ok("approve_goal_claim", args(branched));
    EXPECT_EQ(text_of(v, "state"), "claimed");
    EXPECT_TRUE(v.find("claim")->find("approvedAt")->is_number());
  });
  EXPECT_EQ(first, std::vector<std::string>{"initiative_claim_approved"});
  // Approving again succeeds and appends nothing, so a repeated request does no harm.
  EXPECT_TRUE(appended_by([&] { ok("approve_goal_claim", args(branched)); }).empty());

  EXPECT_EQ(refusal("reject_goal_claim", args(branched, R"("missing":"  ")")),
            "say what is still missing \u2014 it is what the work carries on toward");
  // Covers the approvals as well as the refused rejection: none of them drives the Steward.
  EXPECT_TRUE(advanced().empty());
  // A claim can still be rejected after it was approved, as long as it has not become reached.
  // Rejecting makes the initiative active again and drives it, since there is work to carry on
  // with.
  const auto rejected = ok("reject_goal_claim", args(branched, R"("missing":" the docs ")"));
  EXPECT_EQ(text_of(rejected, "state"), "active");
  EXPECT_EQ(advanced(), std::vector<std::string>{branched});
  EXPECT_EQ(refusal("reject_goal_claim", args(branched, R"("missing":"x")")), "\"Big\" has no Goal Claim waiting");
}

TEST_F(InitiativeCommands, AskingForAPlanAndDecidingIt) {
  const auto id = create("Planned");
  EXPECT_EQ(refusal("plan_initiative", args(id)), "\"Planned\" has no Steward \u2014 hand it to one first");
  project_append(payload::InitiativeStewardSet{id, calvorine_core::domain::StewardSettings{}}, Actor::user());
  // Asking for a plan claims the driver even though the initiative is still a draft. It is the
  // single event on the project stream; the request adds none of its own.
  const auto asked = appended_by([&] { ok("plan_initiative", args(id)); });
  EXPECT_EQ(asked, std::vector<std::string>{"initiative_driver_claimed"});

  project_append(payload::InitiativePlanProposed{id, "r1", "first"});
  // Versions count the revisions in order, so r2 is the "v2" of the refusals below, and it takes
  // r1's place as the one to decide.
  project_append(payload::InitiativePlanProposed{id, "r2", "second"});
  EXPECT_EQ(refusal("plan_initiative", args(id)), "plan v2 is already waiting for you");
  // The decision names the revision that was read, so an approval meant for r1 cannot land on r2.
  EXPECT_EQ(refusal("decide_initiative_plan", args(id, R"("revisionId":"r1","approve":true)")),
            "the plan has changed since you read it: v2 is the current one");
  for (const std::string feedback : {R"("feedback":"   ")", R"("feedback":null)"}) {
    EXPECT_EQ(refusal("decide_initiative_plan", args(id, R"("revisionId":"r2","approve":false,)" + feedback)),
              "say what to change, so the Steward knows what the next plan has to do");
  }
  // Sending a plan back is stored as superseded, with the trimmed feedback kept on the revision.
  // No plan is waiting afterwards, so approving the same revision is refused.
  const auto sent_back = appended_by(
      [&] { ok("decide_initiative_plan", args(id, R"("revisionId":"r2","approve":false,"feedback":" split it ")")); });
  EXPECT_EQ(sent_back, std::vector<std::string>{"initiative_plan_superseded"});
  EXPECT_EQ(read(id).plan_revisions.back().feedback, "split it");
  EXPECT_EQ(refusal("decide_initiative_plan", args(id, R"("revisionId":"r2","approve":true)")),
            "\"Planned\" has no plan waiting for a decision");

  // A draft with a Steward, its driver handed elsewhere: approving makes it active and drives it from here.
  const auto other = create("Fresh");
  project_append(payload::InitiativeStewardSet{other, calvorine_core::domain::StewardSettings{}}, Actor::user());
  project_append(payload::InitiativePlanProposed{other, "p1", "the plan"});
  json::Value approved;
  const auto added = appended_by([&] {
    // Feedback sent along with an approval is accepted but not stored, as the check on the
    // revision below shows.
    approved = ok("decide_initiative_plan", args(other, R"("revisionId":"p1","approve":true,"feedback":"ignored")"));
  });
  // One approval does three things in order: it records the decision, makes the draft active, and
  // claims the driver for this machine.
  EXPECT_EQ(added, (std::vector<std::string>{"initiative_plan_approved", "initiative_state_changed",
                                             "initiative_driver_claimed"}));
  EXPECT_EQ(text_of(approved, "state"), "active");
  EXPECT_TRUE(read(other).plan_revisions.back().feedback == std::nullopt);
  // An approved revision is refused as already decided, while the one sent back earlier gave "no
  // plan waiting", so the two endings read differently.
  EXPECT_EQ(refusal("decide_initiative_plan", args(other, R"("revisionId":"p1","approve":true)")),
            "plan v1 has already been decided");
  EXPECT_EQ(refusal("plan_initiative", args(other)), "plan v1 is already approved");
}

TEST_F(InitiativeCommands, AFailedStewardStepLeavesTheAnswerAndIsLogged) {
  const auto id = create("Shaky");
  probe_.fail_advance = true;
  ::testing::internal::CaptureStderr();
  // The command still answers with the stored goal although the advance fails. Capturing stops as
  // soon as it returns, so the failure has to be logged before the answer is given.
  const auto v = ok("set_initiative_goal", args(id, R"("goal":"steady")"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text_of(v, "goal"), "steady");
  EXPECT_NE(err.find("steward: could not advance " + id + ": ledger is busy\n"), std::string::npos) << err;
  // The wake is asked for even though the advance failed. Waiting here also makes sure of that,
  // since the teardown would not fail without it.
  wait_for_wakes(1);
}

TEST_F(InitiativeCommands, ArgumentsAreDecodedStrictly) {
  const auto id = create("Strict");
  // State names are matched exactly, so "Active" is refused where "active" is accepted. A missing
  // key is named in the message, and an unknown criterion kind fails the whole list.
  const struct {
    std::string command;
    std::string more;
    std::string starts;
  } cases[] = {
      {"set_initiative_state", R"("initiativeState":"Active")",
       "invalid args `initiativeState` for command `set_initiative_state`: "},
      {"set_initiative_criteria", "",
       "invalid args `criteria` for command `set_initiative_criteria`: command set_initiative_criteria missing "
       "required key criteria"},
      {"set_initiative_criteria", R"("criteria":[{"kind":"vibes","sentence":"x"}])",
       "invalid args `criteria` for command `set_initiative_criteria`: "},
      {"decide_initiative_plan", R"("revisionId":"r")",
       "invalid args `approve` for command `decide_initiative_plan`: command decide_initiative_plan missing required "
       "key approve"},
  };
  for (const auto& c : cases) {
    const auto none = appended_by([&] {
      const std::string text = refusal(c.command, args(id, c.more));
      // Compares the start only, which leaves the decoder's own wording after the prefix free to
      // change.
      EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    });
    EXPECT_TRUE(none.empty()) << c.command;
  }
  EXPECT_EQ(refusal("create_initiative", R"({"projectId":"../x","name":"A"})"), "project not found: ../x");
}

TEST_F(InitiativeCommands, DeclaredChecksAreListedPerRepository) {
  // A project with no checks declared answers an empty list and not a refusal.
  EXPECT_EQ(call("list_declared_checks", R"({"projectId":)" + quote(project_) + "}").json, "[]");
  const auto alpha = git_repo("alpha");
  const auto beta = git_repo("beta");
  const auto id = text_of(ok("create_project", R"({"name":"Two","key":"TWO","repoPaths":[)" + quote(alpha) + "," +
                                                   quote(beta) + "]}"),
                          "id");
  // Stores the checks in the registry directly for one repository path of the project. Each call
  // covers one repository, so alpha and beta can both declare a check called "test".
  auto declare = [&](const std::string& repo, std::vector<calvorine_machine::project::RepoCheck> checks) {
    calvorine_machine::project::RepoProvisioning prov;
    prov.checks = std::move(checks);
    auto r = state_->with_registry([&](calvorine_lib::store::Registry& reg) {
      return calvorine_lib::store::registry::set_repo_provisioning(reg.connection(), id, repo, prov);
    });
    ASSERT_TRUE(r) << r.error().display();
  };
  declare(alpha, {{"test", "make test", 60}, {"lint", "make lint", std::nullopt}});
  declare(beta, {{"test", "npm test", std::nullopt}});
  // Repositories come in the order the project was given them and checks in the order declared, so
  // "test" stays ahead of "lint". The answer uses the repository's short name, not its path, and
  // leaves out the timeout of 60.
  EXPECT_EQ(call("list_declared_checks", R"({"projectId":)" + quote(id) + "}").json,
            R"([{"repo":"alpha","name":"test","command":"make test"},{"repo":"alpha","name":"lint","command":"make lint"},)"
            R"({"repo":"beta","name":"test","command":"npm test"}])");
  EXPECT_EQ(refusal("list_declared_checks", R"({"projectId":"../etc"})"), "project not found: ../etc");
}

// A name no initiative has yet makes a draft, which lands as it goes only when the person chose so;
// naming an existing initiative leaves its state and landing as they were.
TEST_F(InitiativeCommands, NamingANewInitiativeOnATaskMakesADraftWithTheChosenLanding) {
  // The first two rows expect the same result, which pins that leaving the argument out means the
  // same as false.
  struct Case {
    const char* name;
    std::string landing;  // the argument's text, empty for none
    bool lands_as_it_goes;
  } cases[] = {
      {"Unchosen", "", false},
      {"Collected", R"(,"landAsItGoes":false)", false},
      {"As it goes", R"(,"landAsItGoes":true)", true},
  };
  for (const auto& c : cases) {
    const auto t = task(project_, c.name);
    ok("set_initiative", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(t) + R"(,"initiative":)" +
                             quote(c.name) + c.landing + "}");
    const auto list = ok("list_initiatives", R"({"projectId":)" + quote(project_) + "}").as_array();
    // The list grows with each row, so the new initiative is looked up by name and not by
    // position.
    const auto made = std::find_if(list.begin(), list.end(), [&](const auto& i) { return text_of(i, "name") == c.name; });
    ASSERT_NE(made, list.end()) << c.name;
    EXPECT_EQ(text_of(*made, "state"), "draft") << c.name;
    EXPECT_EQ(made->find("landAsItGoes")->as_bool(), c.lands_as_it_goes) << c.name;
  }
  const auto later = task(project_, "Later");
  // "collected" matches the existing "Collected", which was made with landing off. Sending true
  // does not change it, and no second initiative appears.
  EXPECT_TRUE(appended_by([&] {
                ok("set_initiative", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(later) +
                                         R"(,"initiative":"collected","landAsItGoes":true})");
              }).empty())
      << "an existing initiative keeps its landing";
  // The task takes the initiative's stored spelling, not the one typed.
  EXPECT_EQ(read_task(project_, later).initiative, "Collected");
}

TEST_F(InitiativeCommands, PuttingATaskIntoAnInitiativeCarriesItsSubTasksAndDrivesAStewardedOne) {
  const auto top = task(project_, "Top");
  const auto child = task(project_, "Child", top);
  // `initiative` is raw JSON, so a name has to come with its quotes and null can be passed to take
  // a task out.
  auto join = [&](const std::string& id, const std::string& initiative) {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(id) + R"(,"initiative":)" + initiative + "}";
  };
  const auto created = appended_by([&] { EXPECT_EQ(text_of(ok("set_initiative", join(top, R"(" Speed ")")), "initiative"), "Speed"); });
  // One created event covers both tasks: the child's change is written to its own stream, and the
  // name is trimmed on the way in.
  EXPECT_EQ(created, std::vector<std::string>{"initiative_created"});
  EXPECT_EQ(read_task(project_, child).initiative, "Speed");
  const auto list = ok("list_initiatives", R"({"projectId":)" + quote(project_) + "}").as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].find("landAsItGoes")->as_bool());
  EXPECT_TRUE(advanced().empty()) << "no Steward, nothing to drive";

  const auto speed = text_of(list[0], "id");
  project_append(payload::InitiativeStewardSet{speed, calvorine_core::domain::StewardSettings{}}, Actor::user());
  // The stream's length is kept so that joining again under another capitalisation can be shown to
  // add nothing to the task.
  const auto before = events_of(project_, top).size();
  ok("set_initiative", join(top, R"("speed")"));
  EXPECT_EQ(events_of(project_, top).size(), before) << "already in it";
  // Joining drives the Steward even though the task was already a member, and now that there is
  // one.
  EXPECT_EQ(advanced(), std::vector<std::string>{speed});

  const auto number = [&](const std::string& id) { return std::to_string(read_task(project_, id).number); };
  const std::string sub_refusal = "task " + number(child) + " is a sub-task of task " + number(top) +
                                  ", which is in the \"Speed\" initiative \u2014 a sub-task's work collects into its "
                                  "parent's, so its initiative is its parent's";
  // Moving a sub-task and taking it out are refused with the same text, because its initiative
  // follows its parent's in both directions.
  EXPECT_EQ(refusal("set_initiative", join(child, R"("Other")")), sub_refusal);
  EXPECT_EQ(refusal("set_initiative", join(child, "null")), sub_refusal);

  const auto done = calvorine_core::domain::Event::new_id();
  // Written as an event because the test needs an initiative that has already ended.
  project_append(payload::InitiativeCreated{done, "Shipped", InitiativeState::Reached, false}, Actor::user());
  const auto lone = task(project_, "Lone");
  EXPECT_EQ(refusal("set_initiative", join(lone, R"("shipped")")),
            "\"Shipped\" is reached \u2014 an initiative that has ended takes no new tasks");
  EXPECT_TRUE(appended_by([&] { ok("set_initiative", join(lone, "null")); }).empty());
  // The one event was there before the command ran, as a task that was just made has it from the
  // start.
  EXPECT_EQ(events_of(project_, lone).size(), 1u) << "a task in no initiative taken out of none appends nothing";

  // Taking the parent out carries the child along, just as putting it in did.
  ok("set_initiative", join(top, "null"));
  EXPECT_EQ(read_task(project_, top).initiative, std::nullopt);
  EXPECT_EQ(read_task(project_, child).initiative, std::nullopt);
  // Still the one advance from joining "speed"; the two refusals and the two removals added none.
  EXPECT_EQ(advanced().size(), 1u) << "the initiative a task leaves is not driven";
}

}  // namespace
}  // namespace calvorine_test
