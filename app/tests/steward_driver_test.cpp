// The Steward driver over a real ledger: member starts are recorded (and marked running in the
// ledger, as a begun run would be), notifications kept; everything else is the desktop's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/revadore.h"
#include "ai/suggestion_commands.h"
#include "circuit/builtin.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "fake_judge.h"
#include "json/write.h"
#include "desktop_replica/desktop.h"
#include "secrets/secret_store.h"
#include "steward/check_in.h"
#include "steward/driver.h"
#include "store/dependencies.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/initiatives.h"
#include "registry/registry_settings.h"
#include "task_commands_fixture.h"

namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace machine_steward = calvorine_machine::steward;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::ParkCause;
using calvorine_core::domain::StewardSettings;
using calvorine_core::domain::TaskState;
using calvorine_core::store::sqlite::Connection;
// Lambdas that end in "return {}" need their return type written out, since it cannot be deduced
// from empty braces.
template <class T>
using R = calvorine_core::store::Result<T>;

struct Notice {
  std::string title;
  std::string body;
};

// Keeps what would have been shown to the user. The Steward also works on threads of its own, so
// both lists are written and read under the mutex.
class RecordingHost : public calvorine_machine::host::Host {
 public:
  void emit(std::string_view event, const calvorine_core::json::Value& payload) override {
    std::lock_guard lock(mu);
    // Event name and JSON payload are joined by a space into one string, so a test can compare the
    // whole emission at once.
    emitted.emplace_back(std::string(event) + " " + calvorine_core::json::to_string(payload));
  }
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu);
    notices.push_back({title, body});
  }
  std::mutex mu;  // guards emitted, notices
  std::vector<std::string> emitted;
  std::vector<Notice> notices;
};

// The desktop's Steward side with starts recorded instead of run.
class RecordingSteward : public calvorine_lib::replica::DesktopSteward {
 public:
  // The host is the one TestReplica returns from host(), so notices land in the same lists
  // whichever way the driver reaches it.
  RecordingSteward(calvorine_lib::App& app, std::shared_ptr<RecordingHost> host)
      : DesktopSteward(app), app_(&app), host_(std::move(host)) {}

  Result<void> begin_unattended_run(const std::string& project_id, const std::string& task_id,
                                    const calvorine_core::circuit::Circuit& circuit) override {
    {
      // The inner block releases the mutex before the ledger is opened, so the two are not held
      // together.
      std::lock_guard lock(mu);
      // Recorded before the failure check, so a refused start appears in starts as well.
      starts.push_back(task_id + " on " + circuit.id);
      if (fail_starts) return std::unexpected(calvorine_core::store::StoreError::other("no agent program"));
    }
    // No agent runs. This event alone makes the member count as running, which is how a later
    // step, or a second driver on the same ledger, sees its slot as taken. It stays so until a
    // test changes the task's state.
    return app_->state().with_ledger(project_id, [&](Connection& c) -> R<void> {
      CV_TRY(events::append_event(c, task_id, Actor::system(),
                                  payload::RunStarted{"run-" + task_id, circuit.id, circuit}, 200));
      return {};
    });
  }
  Result<calvorine_machine::replica::InitiativeHere> initiative(const std::string& project_id, const std::string& initiative_id) override {
    // Counted before the read is made, so a waiting test learns that a read has begun, not that
    // the step using it has ended.
    ++reads;
    return DesktopSteward::initiative(project_id, initiative_id);
  }

 protected:
  std::shared_ptr<calvorine_machine::host::Host> windows() override { return host_; }

 public:

  std::mutex mu;  // guards starts, fail_starts
  std::vector<std::string> starts;
  bool fail_starts = false;
  // Atomic because the judging thread raises it while the test polls it without a lock.
  std::atomic<int> reads{0};

 private:
  // Not owned: the app must outlive this object, which is why TearDown drops the replica first.
  calvorine_lib::App* app_;
  std::shared_ptr<RecordingHost> host_;
};

class TestReplica : public calvorine_lib::replica::Desktop {
 public:
  explicit TestReplica(calvorine_lib::App& app)
      : Desktop(app), host_(std::make_shared<RecordingHost>()), steward_(app, host_) {}
  std::shared_ptr<calvorine_machine::host::Host> host() override { return host_; }
  // The pointer leads into this replica and is valid only as long as the replica is, so it must
  // not be kept beyond the shared_ptr that holds it.
  calvorine_machine::replica::StewardLedger* steward() override { return &steward_; }

  // Has to stay declared above steward_. Members are initialised in this order, and steward_ is
  // built from host_.
  std::shared_ptr<RecordingHost> host_;
  RecordingSteward steward_;
};

class StewardDriver : public calvorine_test::TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    // Secrets stay in memory for the test, so the key one test sets does not reach the machine's
    // own store.
    calvorine_lib::secrets::set_default_store(std::make_shared<calvorine_lib::secrets::MemorySecretStore>());
    replica_ = std::make_shared<TestReplica>(*app_);
  }
  void TearDown() override {
    // The replica refers to the app, so it goes before the base class takes the app down.
    replica_.reset();
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }

  template <class F>
  auto ledger(F&& f) {
    return state_->with_ledger(project_, std::forward<F>(f));
  }
  void project_event(const EventPayload& p) {
    auto r = ledger([&](Connection& c) { return events::append_project_event(c, Actor::user(), p, 100); });
    ASSERT_TRUE(r) << r.error().display();
  }
  void task_event(const std::string& task, const EventPayload& p) {
    auto r = ledger([&](Connection& c) { return events::append_event(c, task, Actor::user(), p, 100); });
    ASSERT_TRUE(r) << r.error().display();
  }
  std::string member(const std::string& title, const std::string& initiative_name) {
    auto t = ledger([&](Connection& c) {
      return events::create_task(c, Actor::user(), title, std::nullopt, std::nullopt, 50);
    });
    EXPECT_TRUE(t) << t.error().display();
    // Membership is recorded by the initiative's name, not its id, so the name must match the one
    // given to initiative().
    task_event(t->task.id, payload::InitiativeChanged{initiative_name});
    return t->task.id;
  }
  void depends(const std::string& task, const std::string& on) {
    auto r = ledger([&](Connection& c) { return calvorine_core::store::dependencies::add(c, Actor::user(), task, on, 60); });
    ASSERT_TRUE(r) << r.error().display();
  }
  // An active initiative with a Steward of that width, driven by this machine.
  void initiative(const std::string& id, const std::string& name, std::uint32_t width,
                  std::optional<std::uint64_t> budget = std::nullopt) {
    // The order matters: the initiative exists before its settings, and this ledger has a replica
    // id before the driver is claimed. Without the claim the initiative would not be driven here.
    project_event(payload::InitiativeCreated{id, name, InitiativeState::Active, false});
    StewardSettings s;
    s.width = width;
    s.max_open_filed = 5;
    s.budget_cents = budget;
    project_event(payload::InitiativeStewardSet{id, s});
    ASSERT_TRUE(ledger([](Connection& c) { return events::ensure_replica_id(c); }));
    project_event(payload::InitiativeDriverClaimed{id, std::nullopt});
  }
  // A snapshot, so tests read again after each step to see parking, notices and check-ins.
  Initiative read(const std::string& id) {
    auto i = ledger([&](Connection& c) { return calvorine_core::store::initiatives::get_initiative_by_id(c, id); });
    EXPECT_TRUE(i) << i.error().display();
    return i ? *i : Initiative{};
  }
  calvorine_core::domain::Task task(const std::string& id) {
    auto t = ledger([&](Connection& c) { return events::get_task(c, id); });
    EXPECT_TRUE(t) << t.error().display();
    return t ? *t : calvorine_core::domain::Task{};
  }
  // Copies under the lock, because a judging or loop thread may still be appending while the test
  // compares.
  std::vector<std::string> starts(TestReplica& r) {
    std::lock_guard lock(r.steward_.mu);
    return r.steward_.starts;
  }
  std::vector<Notice> notices(TestReplica& r) {
    std::lock_guard lock(r.host_->mu);
    return r.host_->notices;
  }
  void step(const std::shared_ptr<TestReplica>& r, const std::string& id) {
    // Parking is not an error: advance succeeds for a paused, parked or newly parked initiative,
    // so tests must look at the initiative itself.
    auto done = machine_steward::advance(r, project_, id);
    ASSERT_TRUE(done) << done.error().display();
  }

  std::shared_ptr<TestReplica> replica_;
};

TEST_F(StewardDriver, StartsWithinTheWidthHoldsADependentAndNeverStartsTwice) {
  // Width 2 allows two running members. Form and Sessions take both slots, and Remember me is held
  // in any case until Form is done.
  initiative("i1", "Login", 2);
  const std::string a = member("Form", "Login");
  const std::string b = member("Sessions", "Login");
  const std::string c = member("Remember me", "Login");
  depends(c, a);

  step(replica_, "i1");
  EXPECT_EQ(starts(*replica_), (std::vector<std::string>{a + " on builtin:unattended", b + " on builtin:unattended"}));
  bool noted = false;
  for (const auto& cm : task(a).comments) {
    noted |= cm.body == "Started automatically by the Steward of \"Login\", on the \"Unattended\" circuit. Its work "
                        "merges into the initiative's branch, not the base branch.";
  }
  EXPECT_TRUE(noted) << "the start note on the member";

  // Both slots are taken: another step starts nothing.
  step(replica_, "i1");
  EXPECT_EQ(starts(*replica_).size(), 2u);

  // A restart: a second driver over the same ledger starts nothing twice.
  auto again = std::make_shared<TestReplica>(*app_);
  // The second replica begins with an empty record, so whatever it started would show here. It
  // knows of the running members only from the RunStarted events in the ledger.
  step(again, "i1");
  EXPECT_TRUE(starts(*again).empty());

  // Its dependency lands: the third starts, and only it.
  task_event(a, payload::StateChanged{TaskState::Done, std::nullopt});
  // With Form done, one of the two slots is free and the dependency is met. Sessions keeps the
  // other slot.
  step(again, "i1");
  EXPECT_EQ(starts(*again), std::vector<std::string>{c + " on builtin:unattended"});
  step(replica_, "i1");
  // Still the two from the first step, since the third was started by the other replica and the
  // ledger already shows it running.
  EXPECT_EQ(starts(*replica_).size(), 2u);
  EXPECT_FALSE(read("i1").parked.has_value());
}

TEST_F(StewardDriver, StartOrderAndWhatIsNotDrivenHere) {
  initiative("i1", "Login", 1);
  const std::string a = member("Form", "Login");
  const std::string b = member("Sessions", "Login");
  // The order names only the second member. With width 1 it takes the single slot, ahead of the
  // one created before it.
  project_event(payload::InitiativeStartOrderSet{"i1", {b}, std::nullopt});
  step(replica_, "i1");
  EXPECT_EQ(starts(*replica_), std::vector<std::string>{b + " on builtin:unattended"});

  // Paused: the step does nothing and succeeds.
  initiative("i2", "Paused", 2);
  member("Idle", "Paused");
  // The member is ready and two slots are free, so the pause is the only thing that holds it. The
  // one start counted below belongs to the first initiative.
  project_event(payload::InitiativeStateChanged{"i2", InitiativeState::Paused});
  step(replica_, "i2");
  EXPECT_EQ(starts(*replica_).size(), 1u);
}

TEST_F(StewardDriver, AnUsedUpBudgetParksAndNotifiesOnce) {
  // A budget of 0 with nothing spent already counts as used up: the limit is met when spending
  // reaches it, not when it passes it.
  initiative("i1", "Login", 2, 0);
  member("Form", "Login");
  step(replica_, "i1");
  EXPECT_TRUE(starts(*replica_).empty());
  const Initiative parked = read("i1");
  ASSERT_TRUE(parked.parked.has_value());
  EXPECT_EQ(parked.parked->cause, ParkCause::Budget);
  const std::string reason =
      "it has spent about $0.00 of its $0.00 budget, so nothing new was started. Members already running finish. "
      "Raise the budget to carry on.";
  EXPECT_EQ(parked.parked->reason, reason);
  const auto told = notices(*replica_);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].title, "\"Login\" needs attention");
  // The notice carries the same reason that is stored with the parked initiative, behind a fixed
  // opening.
  EXPECT_EQ(told[0].body, "The Steward stopped: " + reason);
  {
    std::lock_guard lock(replica_->host_->mu);
    // Parking emits exactly one event, which tells the windows that the project's data changed.
    EXPECT_EQ(replica_->host_->emitted,
              std::vector<std::string>{"project-config://updated {\"projectId\":\"" + project_ + "\"}"});
  }
  // Parked: no longer driven here, so nothing more happens.
  step(replica_, "i1");
  EXPECT_EQ(notices(*replica_).size(), 1u);
}

TEST_F(StewardDriver, MostOfTheBudgetIsNoticedOncePerBudget) {
  // 90 of 100 cents is most of the budget but below it, so the user is told and the initiative is
  // not parked.
  initiative("i1", "Login", 1, 100);
  // The Steward's own wakes cost 90 cents.
  project_event(payload::InitiativeWakeStarted{"i1", "w1", "check-in", 0, 0});
  project_event(payload::InitiativeWakeLogged{"i1", "w1", "saw", "decided", 90, std::nullopt});
  ASSERT_EQ(read("i1").wake_spent_cents, 90u);
  step(replica_, "i1");
  // The second step sees the notice already recorded in the ledger and stays silent.
  step(replica_, "i1");
  const auto told = notices(*replica_);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].title, "\"Login\" has used most of its budget");
  EXPECT_EQ(told[0].body, "About $0.90 of $1.00 spent. At the budget the Steward starts nothing new.");
  // The amount of the budget is kept, not a mere flag, so the notice belongs to this budget of
  // 100.
  EXPECT_EQ(read("i1").budget_noticed, std::optional<std::uint64_t>(100));
  EXPECT_FALSE(read("i1").parked.has_value());
}

TEST_F(StewardDriver, AStuckMemberOrFailedStartsParkWithTheReason) {
  initiative("i1", "Login", 2);
  const std::string a = member("Form", "Login");
  // A member sent back by a person stops the whole initiative, although its second slot is free.
  task_event(a, payload::StateChanged{TaskState::ChangesRequested, std::nullopt});
  step(replica_, "i1");
  ASSERT_TRUE(read("i1").parked.has_value());
  EXPECT_EQ(read("i1").parked->reason,
            "A person requested changes on VOQ-1 (\"Form\"), so nothing further was started. Rework it, or answer it "
            "in the initiative's thread, then carry on.");

  initiative("i2", "Signup", 2);
  // Task numbers run through the project, not the initiative. Form was VOQ-1, so these two are
  // VOQ-2 and VOQ-3 in the reason below.
  const std::string b = member("Email", "Signup");
  const std::string c = member("Captcha", "Signup");
  {
    // Locked only for the assignment. The step takes the same mutex on this thread when it begins
    // a run, so holding it any longer would lock up.
    std::lock_guard lock(replica_->steward_.mu);
    replica_->steward_.fail_starts = true;
  }
  step(replica_, "i2");
  ASSERT_TRUE(read("i2").parked.has_value());
  EXPECT_EQ(read("i2").parked->cause, ParkCause::Member);
  // Both members are tried, since one failed start does not end the step. The failures are joined
  // with "; " in the order tried.
  EXPECT_EQ(read("i2").parked->reason, "nothing could be started: VOQ-2: no agent program; VOQ-3: no agent program");
  EXPECT_EQ(task(b).state, TaskState::NeedsAttention);
  EXPECT_EQ(task(c).state, TaskState::NeedsAttention);
}

TEST_F(StewardDriver, AJudgedClashHoldsTheSecondMemberUntilTheFirstLands) {
  calvorine_test::FakeJudge judge;
  // The answer is keyed clash_0 for the one pair asked about. Its 0.75 appears as "75% likely" in
  // the comment on the held member.
  judge.answer(200, R"({"answers":{"clash_0":{"noul":0.75}}})");
  ASSERT_TRUE(calvorine_lib::ai::suggestion_commands::set_revadore_api_key(*state_, "vaz-key"));
  // Sends the judging request to the fake judge's address instead of the usual one.
  ASSERT_TRUE(state_->with_registry([&](calvorine_lib::store::Registry& reg) {
    return calvorine_lib::store::registry::set_app_setting(reg, std::string(calvorine_lib::ai::revadore::kBaseUrlSetting),
                                                           judge.base());
  }));
  initiative("i1", "Login", 2);
  const std::string a = member("Form", "Login");
  const std::string b = member("Form validation", "Login");

  step(replica_, "i1");
  // The first starts; the second would start beside it and is held while the pair is judged.
  EXPECT_EQ(starts(*replica_), std::vector<std::string>{a + " on builtin:unattended"});
  // The judging thread records the verdict, comments, and steps again (the second read).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The first read is the step above, the second the one made after judging. As the count rises
  // when a read begins, the initiative's lock is then taken and released once, which waits for
  // that step to finish.
  while (replica_->steward_.reads.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  { std::lock_guard wait_for_its_step(*state_->subgraph_lock("initiative:i1")); }
  ASSERT_GE(replica_->steward_.reads.load(), 2);
  EXPECT_EQ(judge.bodies().size(), 1u);
  int held_notes = 0;
  for (const auto& cm : task(b).comments) {
    // Each exact match adds 1, so the expected 1 also rules out a note written twice.
    held_notes += cm.body == "Held back by the Steward of \"Login\": Vaz judged it 75% likely that working this beside "
                            "VOQ-1 (\"Form\") would conflict, so it starts once that one has landed.";
  }
  EXPECT_EQ(held_notes, 1);
  // One of the two slots is free, so it is the verdict and not the width that holds the second
  // member.
  EXPECT_EQ(starts(*replica_).size(), 1u);

  // The verdict is kept: the next step asks nothing and still holds it.
  step(replica_, "i1");
  EXPECT_EQ(judge.bodies().size(), 1u);
  EXPECT_EQ(starts(*replica_).size(), 1u);
  // The first lands: the second starts.
  task_event(a, payload::StateChanged{TaskState::Done, std::nullopt});
  // A member that has landed can no longer clash with anything under way, so the verdict stops
  // holding the other one.
  step(replica_, "i1");
  EXPECT_EQ(starts(*replica_), (std::vector<std::string>{a + " on builtin:unattended", b + " on builtin:unattended"}));
}

TEST_F(StewardDriver, ACheckInPassRecordsTheSentenceAndAdvances) {
  initiative("i1", "Login", 1);
  const std::string a = member("Form", "Login");
  member("Sessions", "Login");
  // The pass is given only the replica and finds the initiatives due for a check-in by itself.
  machine_steward::check_in_pass(replica_);
  const Initiative after = read("i1");
  ASSERT_TRUE(after.last_check_in.has_value());
  // The check-in comes before the step, so both members were still ready.
  EXPECT_EQ(after.last_check_in->summary, "0 of 2 landed. 2 ready (VOQ-1, VOQ-2). Spent about $0.00, with no budget set.");
  EXPECT_FALSE(after.last_check_in->quiet);
  // The same pass also took the step, and width 1 let only the first member start.
  EXPECT_EQ(starts(*replica_), std::vector<std::string>{a + " on builtin:unattended"});
  // Not due again within the hour: the next pass only advances.
  machine_steward::check_in_pass(replica_);
  // An unchanged time shows that the second pass recorded no new check-in.
  EXPECT_EQ(read("i1").last_check_in->at, after.last_check_in->at);
}

TEST_F(StewardDriver, TheLoopPassesOnItsPeriodAndStopsAtOnce) {
  initiative("i1", "Login", 1);
  const std::string a = member("Form", "Login");
  // A period of 20 ms brings the first pass quickly. The 20 seconds below only limit how long a
  // failing test can hang.
  auto loop = std::make_unique<machine_steward::CheckInLoop>(replica_, std::chrono::milliseconds(20));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (loop->passes() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(loop->passes(), 1u);
  // Further passes may run while this is read, but the single slot is taken, so the list stays at
  // one entry.
  EXPECT_EQ(starts(*replica_), std::vector<std::string>{a + " on builtin:unattended"});

  // A loop waiting out its period (a minute) stops without waiting for it.
  auto idle = std::make_unique<machine_steward::CheckInLoop>(replica_);
  const auto before = std::chrono::steady_clock::now();
  // Destroying a loop stops it. The time measured covers both loops, and half a period is a
  // generous bound that a loop sleeping out its full minute would exceed.
  idle.reset();
  loop.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, machine_steward::CheckInLoop::kEvery / 2);
}

}  // namespace
