// Starting a review run from the page: the circuit argument's one-key form and its refusals, the
// refusals before any worktree is cut, and the refusal of circuits that cannot run as reviews.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "circuit/circuit.h"
#include "state/state.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "lib/app.h"
#include "bindings/commands_table.h"
#include "lib/jobs.h"
#include "review_run/circuit_ref.h"
#include "review_run/start_run.h"
#include "shell/recording_shell.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "registry/registry.h"
#include "strict_answer.h"

namespace calvorine_lib::review_run {
namespace {

namespace fs = std::filesystem;
namespace cc = calvorine_core::circuit;
namespace events = calvorine_core::store::events;
namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::store::Result;

// Builds a circuit whose steps run in a straight line in the order given. An edge leaves a step by
// the first port of its kind, so a step with several ports has the others unconnected. Steps "s"
// and "e" give a single edge "e0" from s to e, and the circuit named "Fine" gets the id "c-Fine".
cc::Circuit with_steps(std::string name, std::vector<cc::Step> steps) {
  cc::Circuit c;
  // The id has to be built before the next line moves the name away; after the move the string's
  // content is unspecified.
  c.id = "c-" + name;
  c.name = std::move(name);
  c.steps = std::move(steps);
  // Writing the bound as i + 1 < size keeps an empty list from wrapping around, as size - 1 would.
  // The last step is never asked for its ports, so it may have none.
  for (std::size_t i = 0; i + 1 < c.steps.size(); ++i) {
    c.edges.push_back({"e" + std::to_string(i), c.steps[i].id, std::string(c.steps[i].kind.ports().front()),
                       c.steps[i + 1].id});
  }
  return c;
}

// A row with a value in `read` must parse to an equal value; a row without one must fail with a
// message that contains `error`.
TEST(ReviewRunCircuitRef, ReadsOneOfThreeOneKeyForms) {
  const auto draft = with_steps("Draft", {cc::Step{"s", "Start", cc::StepKind::Start{}}});
  // The draft row splices in the codec's own output, so it follows the circuit's written form when
  // that changes.
  const std::string draft_text = json::to_text(draft);
  struct Case {
    std::string text;
    std::optional<CircuitRef> read;  // none: refused with `error`
    std::string error;
  } cases[] = {
      {R"({"id":"c-1"})", CircuitRef{CircuitRef::Id{"c-1"}}, ""},
      {R"({"draft":)" + draft_text + "}", CircuitRef{CircuitRef::Draft{draft}}, ""},
      {R"({"panel":{}})", CircuitRef{CircuitRef::Panel{}}, ""},
      {R"({"panel":{"x":1}})", CircuitRef{CircuitRef::Panel{}}, ""},
      {R"("panel")", std::nullopt, "invalid type: unit variant, expected newtype variant"},
      {R"("other")", std::nullopt, "unknown variant `other`, expected one of `id`, `draft`, `panel`"},
      {R"({"steps":[]})", std::nullopt, "unknown variant `steps`, expected one of `id`, `draft`, `panel`"},
      {R"({})", std::nullopt, "invalid length 0, expected map with a single key"},
      {R"({"id":"a","panel":{}})", std::nullopt, "invalid length 2, expected map with a single key"},
      {R"({"id":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"panel":[]})", std::nullopt, "invalid type: sequence, expected struct variant CircuitRef::panel"},
      {R"({"panel":null})", std::nullopt, "invalid type: null, expected struct variant CircuitRef::panel"},
      {R"(null)", std::nullopt, "invalid type: null, expected enum CircuitRef"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    auto read = json::from_text<CircuitRef>(k.text);
    if (!k.read) {
      ASSERT_FALSE(read);
      // A substring match is enough here, so text the reader puts around the message does not
      // break a row.
      EXPECT_NE(read.error().display().find(k.error), std::string::npos) << read.error().display();
      continue;
    }
    ASSERT_TRUE(read) << read.error().display();
    // Values are compared rather than texts because unknown fields are dropped: {"panel":{"x":1}}
    // reads as a plain Panel, equal to the one read from {"panel":{}}, and its "x" could not come
    // back when written.
    EXPECT_EQ(*read, *k.read);
    // What is written reads back the same.
    auto again = json::from_text<CircuitRef>(json::to_text(*read));
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, *read);
  }
}

// Identical problems that follow one another are reported once, but the same problem returns after
// a different one. Merge, merge gives one mention of the merge problem; merge, cleanup, merge
// gives two, with the cleanup between them.
TEST(ReviewRunCircuitRef, ACircuitThatCannotReviewIsRefusedWithEachProblemOnceInARow) {
  const cc::Step start{"s", "Start", cc::StepKind::Start{}};
  // Both merge steps share the name "Land" and differ by id. The problem text quotes the name, so
  // the two problems read exactly alike, which the repeat rule needs.
  const cc::Step land_a{"m1", "Land", cc::StepKind::Merge{}};
  const cc::Step land_b{"m2", "Land", cc::StepKind::Merge{}};
  const cc::Step tidy{"c", "Tidy", cc::StepKind::Cleanup{true}};
  const cc::Step eval{"r", "Read", cc::StepKind::AgentEval{}};
  const cc::Step end{"e", "End", cc::StepKind::End{}};
  const std::string land = "\"Land\" is a merge step, which a review cannot run: ";
  struct Case {
    std::string what;
    cc::Circuit circuit;
    std::vector<std::string> in_order;  // the problems, each once in this order
    std::size_t lands;                  // how often the merge problem is named
  } cases[] = {
      {"two identical problems in a row", with_steps("Twice", {start, land_a, land_b, eval, end}), {land}, 1},
      {"the same problem with another between", with_steps("Apart", {start, land_a, tidy, land_b, eval, end}),
       {land, "\"Tidy\" is a cleanup step", land}, 2},
      {"no reviewer at all", with_steps("Idle", {start, end}),
       {"A review needs at least one agent_eval step to do the reviewing."}, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto refused = refuse_unless_runnable_review(k.circuit);
    ASSERT_FALSE(refused);
    const auto text = refused.error().display();
    const std::string opening = "the circuit \"" + k.circuit.name + "\" can't run as a review: ";
    ASSERT_TRUE(text.starts_with(opening)) << text;
    // The search for a part begins where the previous match ended, so the parts must appear in
    // this order. In the "Apart" row the second merge problem has to be found after the one about
    // "Tidy".
    std::size_t at = opening.size();
    for (const auto& part : k.in_order) {
      const auto found = text.find(part, at);
      ASSERT_NE(found, std::string::npos) << part << " in " << text;
      at = found + part.size();
    }
    // The ordered search above would still pass if a problem were repeated once too often, so the
    // mentions are also counted over the whole text. For "Twice" a second mention would make this
    // 2 and fail.
    std::size_t lands = 0;
    for (auto p = text.find(land); p != std::string::npos; p = text.find(land, p + 1)) ++lands;
    EXPECT_EQ(lands, k.lands) << text;
  }
  // Warnings alone start.
  EXPECT_TRUE(refuse_unless_runnable_review(with_steps("Fine", {start, eval, end})));
}

// The command through the one table, on a real ledger and registry.
class StartReviewRun : public ::testing::Test {
 protected:
  // The process id keeps test processes that run side by side out of one another's directory.
  // Clearing it first removes what an earlier process with the same id may have left.
  StartReviewRun() : dir(fs::temp_directory_path() / ("calvorine-review-run-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~StartReviewRun() override { fs::remove_all(dir); }

  // Points the ledger and registry openers into the temporary directory and replaces the backfill
  // with one that does nothing. The openers capture this fixture, so the state built from them
  // must not outlive it.
  void SetUp() override {
    commands::AppState::Openers o;
    o.ledger = [this](std::string_view id) -> Result<calvorine_core::store::sqlite::Connection> {
      // Counted before the open is tried, so a failed open is seen too.
      ++ledger_opens;
      return events::open_in(calvorine_core::store::paths::DataDir(dir), std::string(id));
    };
    o.registry = [this]() -> Result<store::Registry> { return store::registry::open_at((dir / "registry.db").string()); };
    o.backfill = [](commands::AppState&, const std::string&) {};
    state.emplace(std::move(o));
    app.emplace(sh, jobs);
    app->manage(*state);
  }
  void TearDown() override {
    // Jobs a command left behind use the application: they end before it does.
    jobs.shutdown();
    // The application was handed the state in SetUp, so it goes first and the state after it.
    app.reset();
    state.reset();
  }

  // Creates a task, appends the given events to it in order and returns its id. CV_TRY leaves the
  // lambda at the first error; the failure is then recorded and an empty id returned, so the
  // caller goes on.
  std::string task_with(const std::vector<calvorine_core::domain::EventPayload>& after) {
    auto id = state->with_ledger(kProject, [&](calvorine_core::store::sqlite::Connection& c) -> Result<std::string> {
      auto made = CV_TRY(events::create_task(c, Actor::user(), "Reviewed", std::nullopt, std::nullopt, 10));
      for (const auto& p : after) CV_TRY(events::append_event(c, made.task.id, Actor::system(), p, 20));
      return made.task.id;
    });
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : std::string();
  }

  // Sends start_review_run through the real command table and waits on the slot for the answer. A
  // missing answer is recorded as a failure and returned as a default Answer; a present one must
  // also be strict JSON.
  shell::Answer call(json::Value circuit, const std::string& task_id) {
    json::Object args;
    args.emplace_back("projectId", json::Value(std::string(kProject)));
    args.emplace_back("taskId", json::Value(task_id));
    args.emplace_back("circuit", std::move(circuit));
    args.emplace_back("request", json::Value::object(json::Object{}));
    auto slot = std::make_shared<shell::AnswerSlot>();
    calvorine_core::domain::CommandArgs a;
    a.value = json::Value::object(std::move(args));
    const bool handled = dispatch::dispatch(*app, command_table(), shell::Invocation("start_review_run", a, "main", slot));
    slot->dispatched(handled);
    auto done = slot->wait();
    EXPECT_TRUE(done.answer.has_value());
    if (done.answer) calvorine_test::expect_strict_json("start_review_run", done.answer->json);
    return done.answer ? *done.answer : shell::Answer{};
  }
  // Writes the one-key form that names a saved circuit, such as {"id":"c-1"}.
  static json::Value by_id(const std::string& id) {
    json::Object o;
    o.emplace_back("id", json::Value(id));
    return json::Value::object(std::move(o));
  }

  static constexpr const char* kProject = "0f8fad5b-d9cb-469f-a165-70867728950e";
  fs::path dir;
  int ledger_opens = 0;
  // Members are destroyed in reverse order, so the shell, the pool and the state declared before
  // `app` outlive it even if TearDown did not run.
  shell::RecordingShell sh;
  JobPool jobs;
  std::optional<commands::AppState> state;
  std::optional<App> app;
};

TEST_F(StartReviewRun, ACircuitArgumentThatDoesNotReadIsAnsweredBeforeAnythingRuns) {
  // The task "t" was never created. The expected answer speaks of the circuit argument alone, so
  // arguments are read before the task is looked up.
  const auto refused = call(json::Value(std::string("panel")), "t");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            R"("invalid args `circuit` for command `start_review_run`: invalid type: unit variant, expected newtype variant")");
  EXPECT_EQ(ledger_opens, 0);
}

TEST_F(StartReviewRun, RefusalsBeforeAnyWorktreeIsCut) {
  // This circuit's id is "c-Wait", while the rows ask for "c-1" or "not-here", and no row saves a
  // circuit. The first three are refused for the state of the task, the last for the missing
  // circuit. The second row also fixes the order of the checks: a running review is reported ahead
  // of the cancellation.
  cc::Circuit waiting = with_steps("Wait", {cc::Step{"s", "Start", cc::StepKind::Start{}},
                                            cc::Step{"w", "Wait", cc::StepKind::WaitForUser{"Go?"}}});
  struct Case {
    std::string what;
    std::vector<calvorine_core::domain::EventPayload> events;
    std::string circuit_id;
    std::string refusal;
  } cases[] = {
      {"a review still runs",
       {payload::ReviewRunStarted{"rr", waiting.id, cc::CircuitCopy(waiting), std::nullopt}},
       "c-1",
       "a review is already running on this task. Stop it first."},
      {"a review still runs on a canceled task",
       {payload::ReviewRunStarted{"rr", waiting.id, cc::CircuitCopy(waiting), std::nullopt},
        payload::StateChanged{calvorine_core::domain::TaskState::Canceled, std::nullopt}},
       "c-1",
       "a review is already running on this task. Stop it first."},
      {"a canceled task",
       {payload::StateChanged{calvorine_core::domain::TaskState::Canceled, std::nullopt}},
       "c-1",
       "this task is canceled, so there is nothing to review"},
      {"a circuit this machine does not have",
       {},
       "not-here",
       "that circuit (not-here) isn't on this machine \u2014 circuits aren't shared between members."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh task per row keeps one row's events from deciding the next row's refusal.
    const auto task = task_with(k.events);
    const auto answer = call(by_id(k.circuit_id), task);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::to_text(json::Value(k.refusal)));
    // Nothing was started: the task's review run is the one it had, if any.
    auto after = state->with_ledger(kProject, [&](calvorine_core::store::sqlite::Connection& c) {
      return events::get_task(c, task);
    });
    ASSERT_TRUE(after) << after.error().display();
    // The expectation hangs on the row's name: the rows that begin with "a review" are those
    // seeded with ReviewRunStarted. A new row has to keep to that naming.
    EXPECT_EQ(after->review_run.has_value(), k.what.starts_with("a review"));
    if (after->review_run) {
      EXPECT_EQ(after->review_run->run_id, "rr");
    }
  }
}

}  // namespace
}  // namespace calvorine_lib::review_run
