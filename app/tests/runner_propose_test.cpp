// The proposal record (reading a submission, its rules, filing it, what earlier proposals filed),
// the review lane's panel circuit, request and start-up sweep, and the run fold of the append
// path against a full fold of the same stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "circuit/tree/node.h"
#include "domain/actor.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "task_stream/fold.h"
#include "json/codec.h"
#include "json/source.h"
#include "proposal/proposal.h"
#include "runner/circuit_runner.h"
#include "runner/propose.h"
#include "runner/run_driver.h"
#include "runner/review_brief.h"
#include "runner/review_lane.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"

namespace {

namespace fs = std::filesystem;
namespace cc = calvorine_core::circuit;
namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;
namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;
namespace proposal = calvorine_core::proposal;
namespace review_lane = calvorine_machine::circuit::review_lane;
namespace propose = calvorine_machine::circuit::propose;
using proposal::Proposal;

// Bad JSON in a test is recorded as a failure and gives a null value, so the caller goes on and
// its own check may fail as well.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Folds both outcomes into one string, so a table can hold refusals and acceptance side by side.
std::string refusal_of(const std::string& args, const std::string& label = "") {
  auto p = Proposal::from_submission(parse(args), label);
  return p ? std::string("accepted") : p.error();
}

// ---- reading a submission ----

TEST(ProposalSubmission, RefusalsNameTheItemAndHowToMendIt) {
  const std::string three = R"("subtasks": [{"title": "Parse"}, {"title": "Index"}, {"title": "Serve"}])";
  auto with_dep = [&](const std::string& dep) {
    // `dep` is spliced in as raw JSON, so a case can pass a number, a quoted string or null. The
    // dependency sits on the third sub-task, which is why these messages begin with "sub-task 3".
    return R"({"parent": {"title": "P"}, "subtasks": [{"title": "Parse"}, {"title": "Index"}, {"title": "Serve", "dependsOn": [)" +
           dep + "]}]}";
  };
  // The range follows the number of sub-tasks proposed, here three.
  const std::string unresolved = ", which is not one of the proposed sub-tasks — name them by number (1 to 3) or exact title";
  struct Case {
    std::string args;
    std::string expected;
  } cases[] = {
      {R"({"subtasks": 5})", "`parent` is required: the one task the work goes under, as { title, description }"},
      {R"({"parent": "P", "subtasks": {}})", "`parent` is required: the one task the work goes under, as { title, description }"},
      {R"({"parent": {"title": "P"}, "subtasks": {}})", "`subtasks` must be a list of { title, description, labels, dependsOn }"},
      {R"({"parent": {"title": "P", "labels": "x"}})", "`labels` must be a list of label names"},
      {R"({"parent": {"title": "P"}, "subtasks": [{"title": "A", "labels": 3}]})", "`labels` must be a list of label names"},
      {R"({"parent": {"title": "  "}})", "the parent task needs a title"},
      {R"({"parent": {"title": "P"}, "subtasks": [{"title": "A"}, {"description": "no title"}]})", "sub-task 2 needs a title"},
      {R"({"parent": {"title": "P"}, "subtasks": [{"title": "A", "dependsOn": "1"}]})",
       "sub-task 1 — `dependsOn` must be a list of sub-task numbers or titles"},
      {R"({"parent": {"title": "P"}, "subtasks": [{"title": "A", "dependsOn": [1]}]})", "sub-task 1 cannot depend on itself"},
      {R"({"parent": {"title": "P"}, "subtasks": [{"title": "A", "dependsOn": ["a"]}]})", "sub-task 1 cannot depend on itself"},
      {with_dep("\"02\""), "sub-task 3 depends on \"02\"" + unresolved},
      {with_dep("\"+2\""), "sub-task 3 depends on \"+2\"" + unresolved},
      {with_dep("4"), "sub-task 3 depends on 4" + unresolved},
      {with_dep("\"4\""), "sub-task 3 depends on \"4\"" + unresolved},
      {with_dep("-1"), "sub-task 3 depends on -1" + unresolved},
      {with_dep("1.5"), "sub-task 3 depends on 1.5" + unresolved},
      {with_dep("\"Deploy\""), "sub-task 3 depends on \"Deploy\"" + unresolved},
      {with_dep("null"), "sub-task 3 depends on null" + unresolved},
      {R"({"parent": {"title": "P"}, "subtasks": [{"title": "A", "dependsOn": [2]}, {"title": "B", "dependsOn": [3]}, {"title": "C", "dependsOn": [2]}]})",
       "sub-task 2 ends up waiting on itself through its dependencies — a chain needs a first step"},
      {R"({"parent": {"title": "P"}, )" + three + "}", "accepted"},
  };
  // Some rows break two rules to fix which is told first: with a bad parent and bad sub-tasks, the
  // parent is reported. Numbers given as text must be plain, so "02" and "+2" are treated as
  // unknown titles. In the cycle row sub-task 1 merely waits on the loop between 2 and 3, and the
  // message names 2, the first one inside it.
  for (const auto& c : cases) EXPECT_EQ(refusal_of(c.args), c.expected) << c.args;
}

TEST(ProposalSubmission, ReferencesByNumberTextAndTitleNameOneKey) {
  // Titles match without regard to case or outer spaces. The last form names the same sub-task
  // twice, by number and by title, and must still leave a single key.
  for (const std::string dep : {"2", "\"2\"", "\" index \"", "\"INDEX\"", "2, \"Index\""}) {
    auto p = Proposal::from_submission(
        parse(R"({"parent": {"title": "P"}, "subtasks": [{"title": "Parse"}, {"title": "Index"}, {"title": "Serve", "dependsOn": [)" +
              dep + "]}]}"),
        "");
    ASSERT_TRUE(p) << dep << ": " << p.error();
    // A key is the sub-task's position counted from 1, kept as text: "Index" is second, so it
    // becomes "2".
    EXPECT_EQ(p->subtasks[2].depends_on, std::vector<std::string>{"2"}) << dep;
  }
  // "depends_on" is read only when "dependsOn" is missing, not when it is null.
  auto both = Proposal::from_submission(
      parse(R"({"parent": {"title": "P"}, "subtasks": [{"title": "A"}, {"title": "B", "dependsOn": null, "depends_on": [1]}]})"), "");
  ASSERT_TRUE(both);
  // The null under "dependsOn" counts as an empty list and hides the [1] beside it.
  EXPECT_TRUE(both->subtasks[1].depends_on.empty());
  auto snake = Proposal::from_submission(
      parse(R"({"parent": {"title": "P"}, "subtasks": [{"title": "A"}, {"title": "B", "depends_on": [1]}]})"), "");
  ASSERT_TRUE(snake);
  EXPECT_EQ(snake->subtasks[1].depends_on, std::vector<std::string>{"1"});
}

TEST(ProposalSubmission, LabelsAreTrimmedAndTheStepsLabelAddedOnce) {
  const std::string args =
      R"({"summary": "  why  ", "parent": {"title": " P ", "labels": ["  ux ", "", 4, "ux"]}, "subtasks": null})";
  auto same = Proposal::from_submission(parse(args), " UX ");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->summary, "why");
  EXPECT_EQ(same->parent.title, "P");
  // Trimming turns "  ux " into "ux", while the empty label and the number 4 are dropped without a
  // refusal. The repeated "ux" stays, because only the step's label is checked against those
  // present. " UX " matches "ux" once trimmed and compared without case, so it is not added.
  EXPECT_EQ(same->parent.labels, (std::vector<std::string>{"ux", "ux"}));
  // A null list of sub-tasks is taken as none, unlike an object, which is refused.
  EXPECT_TRUE(same->subtasks.empty());
  auto other = Proposal::from_submission(parse(args), "roadmap");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->parent.labels, (std::vector<std::string>{"ux", "ux", "roadmap"}));
}

TEST(ProposalSubmission, TwentySubTasksPassTwentyOneDoNot) {
  auto with = [](int n) {
    std::string subs;
    // The comma goes before each item but the first, so n may be any count, zero included.
    for (int i = 0; i < n; ++i) subs += std::string(i ? "," : "") + R"({"title": "t)" + std::to_string(i) + "\"}";
    return R"({"parent": {"title": "P"}, "subtasks": [)" + subs + "]}";
  };
  // Tests both sides of the limit, so that an off-by-one in either direction shows.
  EXPECT_EQ(refusal_of(with(20)), "accepted");
  EXPECT_EQ(refusal_of(with(21)), "21 sub-tasks is more than one proposal should hold — keep the best 20 at most");
}

TEST(ProposalRecord, CountsAndReadingBackFromAnOutput) {
  // Dereferenced without a check, as the submission is known to be valid.
  auto p = *Proposal::from_submission(
      parse(R"({"summary": "s", "parent": {"title": "P"}, "subtasks": [{"title": "A"}, {"title": "B", "dependsOn": [1]}, {"title": "C"}]})"),
      "l");
  // The pair is kept and discarded, and the parent counts as an item: one parent and three
  // sub-tasks make 4.
  EXPECT_EQ(p.counts(), (std::pair<std::uint64_t, std::uint64_t>{4, 0}));
  p.parent.discarded = true;
  p.subtasks[1].discarded = true;
  // The parent and sub-task 2 are discarded, which leaves sub-tasks 1 and 3: two of each.
  EXPECT_EQ(p.counts(), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
  const auto out = propose::output(p);
  EXPECT_EQ(out.find("title")->as_string(), "P");
  // The output counts the sub-tasks with the discarded one included, so this is 3 and not 2.
  EXPECT_EQ(out.find("subtasks")->as_u64(), 3u);
  auto back = Proposal::from_output(out);
  ASSERT_TRUE(back);
  // The marks were set before the output was made, so reading it back must give the marked
  // proposal.
  EXPECT_EQ(*back, p);
  // An item without a title reads as no proposal at all; so does an output without one.
  EXPECT_FALSE(Proposal::from_output(parse(R"({"proposal": {"parent": {"key": "parent"}}})")));
  EXPECT_FALSE(Proposal::from_output(parse(R"({"approved": false})")));
  EXPECT_FALSE(Proposal::from_output(json::Value()));
}

TEST(ProposeTexts, FramingListsWhatIsAlreadyFiledOnlyWhenThereIsSome) {
  // The list of filed work is empty and web use is off, so neither passage may appear. The request
  // is passed with outer spaces to show that it is trimmed.
  const auto bare = propose::framing(" Plan the docs ", "docs", "", false, "TST-1");
  EXPECT_EQ(bare.find("Already filed"), std::string::npos);
  EXPECT_EQ(bare.find("search and read the web"), std::string::npos);
  EXPECT_NE(bare.find("What to propose work for:\nPlan the docs\n\n"), std::string::npos);
  EXPECT_NE(bare.find("At most 20 sub-tasks"), std::string::npos);
  const auto listed = propose::framing("x", " docs ", "- TST-2: A\n", true, "TST-1");
  EXPECT_NE(listed.find(" You may search and read the web."), std::string::npos);
  // The label was passed as " docs " and must appear trimmed between the backticks.
  EXPECT_NE(listed.find("(they carry the `docs` label)"), std::string::npos);
  EXPECT_NE(listed.find("propose only what is new:\n- TST-2: A\n\n"), std::string::npos);
}

// ---- filing and what earlier proposals filed ----

class ProposalLedger : public ::testing::Test {
 public:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "cv-proposal-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer. dir_ is
    // set only after it succeeds.
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir_ = t;
    auto c = events::open_in(calvorine_core::store::paths::DataDir(dir_), "proj");
    ASSERT_TRUE(c) << c.error().display();
    // Held in an optional so that TearDown can close it at a chosen moment.
    conn_.emplace(std::move(*c));
  }
  void TearDown() override {
    // The connection is closed before its folder is deleted, so that no database file is still
    // open then.
    conn_.reset();
    std::error_code ec;
    // With an error code remove_all reports trouble instead of throwing, and a failed clean-up
    // does not fail the test.
    fs::remove_all(dir_, ec);
  }
  domain::Task task(const std::string& id) {
    // Read from the store on each call, so a test sees what was written and not a copy it already
    // held.
    auto t = events::get_task(*conn_, id);
    EXPECT_TRUE(t) << t.error().display();
    return t ? *t : domain::Task{};
  }
  // The task's full event list, which the fold tests replay from the beginning.
  std::vector<domain::Event> stream(const std::string& id) {
    auto e = events::load_task_events(*conn_, id);
    EXPECT_TRUE(e);
    return e ? *e : std::vector<domain::Event>{};
  }
  std::string make(const std::string& title, const std::optional<std::string>& parent = std::nullopt) {
    // Creation is stamped 10 and append() defaults to 20, so events come after the task they
    // belong to.
    auto t = events::create_task(*conn_, domain::Actor::user(), title, parent, std::nullopt, 10);
    EXPECT_TRUE(t);
    return t ? t->task.id : std::string();
  }
  // A test that needs a certain order of events gives its own times.
  void append(const std::string& id, const domain::EventPayload& p, std::int64_t at = 20) {
    auto e = events::append_event(*conn_, id, domain::Actor::system(), p, at);
    ASSERT_TRUE(e) << e.error().display();
  }
  fs::path dir_;
  std::optional<calvorine_core::store::sqlite::Connection> conn_;
};

// A valid proposal that each test then spoils in one way. The blank description of "One" and the
// two dependencies of "Three" are there for the filing test to check.
Proposal three_subtasks() {
  return *Proposal::from_submission(
      parse(R"({"parent": {"title": "Parent", "description": "Why"}, "subtasks": [{"title": "One", "description": " "}, {"title": "Two"}, {"title": "Three", "dependsOn": [1, 2]}]})"),
      "plan");
}

TEST_F(ProposalLedger, FilesKeptItemsInOrderAndDropsEdgesToDiscardedOnes) {
  auto p = three_subtasks();
  // Discarding only marks the item. It stays in the list, so the other items keep their positions
  // and keys.
  p.subtasks[1].discarded = true;
  auto filed = proposal::file(*conn_, p, std::nullopt, false, 1000);
  ASSERT_TRUE(filed) << filed.error().display();
  ASSERT_TRUE(filed->parent_id);
  ASSERT_EQ(filed->items.size(), 3u);
  // Each entry pairs a proposal key with the id of the task filed for it. "Three" is the second
  // sub-task filed but keeps the key "3", so a caller can match results to the proposal.
  EXPECT_EQ(filed->items[0].first, "parent");
  EXPECT_EQ(filed->items[1].first, "1");
  EXPECT_EQ(filed->items[2].first, "3");
  const auto parent = task(*filed->parent_id);
  EXPECT_EQ(parent.description, "Why");
  EXPECT_EQ(parent.labels, std::vector<std::string>{"plan"});
  EXPECT_EQ(parent.created_at, 1000);
  const auto one = task(filed->items[1].second);
  const auto three = task(filed->items[2].second);
  EXPECT_EQ(one.parent_id, filed->parent_id);
  // The description given was a single space, which counts as none.
  EXPECT_EQ(one.description, "");
  // The times rise from the base of 1000 by the item's number: One is created at 1001 and Three at
  // 1003, so they sort in the proposal's order even with Two left out.
  EXPECT_EQ(one.created_at, 1001);
  EXPECT_EQ(three.created_at, 1003);
  // Three asked for 1 and 2. The edge to the discarded 2 is dropped, and the key "1" has become
  // the id of the task that was filed for it.
  EXPECT_EQ(three.depends_on, std::vector<std::string>{one.id});
  EXPECT_EQ(three.updated_at, 1004);
}

TEST_F(ProposalLedger, ADiscardedParentFilesTheSubTasksUnderTheGivenTaskOrAtTheTop) {
  const auto running = make("Running");
  auto p = three_subtasks();
  p.parent.discarded = true;
  // The same proposal is filed twice, first under a running task and then with none. Each
  // sub-task's parent must equal `under` itself, so the empty optional stands for the top level.
  for (const auto& under : {std::optional<std::string>(running), std::optional<std::string>()}) {
    auto filed = proposal::file(*conn_, p, under, false, 50);
    ASSERT_TRUE(filed) << filed.error().display();
    // No parent was filed, so none is reported, even when the sub-tasks went under an existing
    // task.
    EXPECT_FALSE(filed->parent_id);
    ASSERT_EQ(filed->items.size(), 3u);
    EXPECT_EQ(filed->items[0].first, "1");
    for (const auto& [key, id] : filed->items) EXPECT_EQ(task(id).parent_id, under) << key;
  }
}

TEST_F(ProposalLedger, AnInvalidProposalFilesNothing) {
  auto p = three_subtasks();
  // The title is blanked after the submission was read, so the refusal has to come from file()
  // checking the rules again. An edit between reading and filing is caught this way.
  p.subtasks[0].title = " ";
  const auto before = events::list_tasks(*conn_);
  ASSERT_TRUE(before);
  auto filed = proposal::file(*conn_, p, std::nullopt, false, 50);
  ASSERT_FALSE(filed);
  EXPECT_EQ(filed.error().display(), "sub-task 1 needs a title");
  // The number of tasks is unchanged, so the refusal comes before anything is written, the valid
  // parent included.
  EXPECT_EQ(events::list_tasks(*conn_)->size(), before->size());
}

TEST_F(ProposalLedger, AlreadyFiledListsOpenLabelledTasksUnderTheirParents) {
  const auto parent = make("Parent");     // 1
  const auto a = make(" A ", parent);     // 2
  const auto b = make("B", parent);       // 3
  // The inner call runs first, so "Unlabelled" takes number 4 and Stray 5. Its parent lacks the
  // label, so Stray is expected at the top level of the list.
  const auto stray = make("Stray", make("Unlabelled"));  // 5 under 4
  const auto done = make("Done");         // 6
  const auto other = make("Other");       // 7
  // Stored as "Plan" but asked for as " plan " and "PLAN", so both lookups must ignore case, and
  // the first has to trim as well.
  for (const auto& id : {parent, a, b, stray, done}) append(id, payload::LabelAdded{"Plan"});
  // A longer label that begins with the same letters must not match.
  append(other, payload::LabelAdded{"plans"});
  append(done, payload::StateChanged{domain::TaskState::Done, std::nullopt});
  auto tasks = proposal::labelled(*conn_, " plan ");
  ASSERT_TRUE(tasks) << tasks.error().display();
  // The five are Parent, A, B, Stray and Done. labelled() returns finished tasks too; it is the
  // section that leaves Done out.
  ASSERT_EQ(tasks->size(), 5u);
  EXPECT_EQ(proposal::already_filed_section(*tasks, "PLAN", "TST"),
            "- TST-1: Parent\n  - TST-2: A\n  - TST-3: B\n- TST-5: Stray\n");
  // A blank label selects nothing, rather than matching each task.
  EXPECT_EQ(proposal::already_filed_section(*tasks, "  ", "TST"), "");
  EXPECT_TRUE(proposal::labelled(*conn_, " ")->empty());
}

// ---- the run fold of the append path ----

cc::Circuit looping() {
  // The smallest circuit with two steps to run: a start that leads through its "out" port to a
  // wait for the user.
  cc::Circuit c;
  c.id = "loop";
  c.name = "loop";
  c.steps = {cc::Step{"start", "start", cc::StepKind::Start{}}, cc::Step{"wait", "wait", cc::StepKind::WaitForUser{"Go?"}}};
  c.edges = {{"e", "start", "out", "wait"}};
  return c;
}

// The store keeps a projected task up to date as events are appended, without the test asking for
// a replay. Each case writes a history that could make that projection drift, then compares it
// with a fold of the complete stream. A change to how run events are folded has to keep the two
// equal.
TEST_F(ProposalLedger, TheAppendPathsRunFoldEqualsAFullFold) {
  using Build = std::function<void(ProposalLedger&, const std::string&)>;
  auto started = [](const std::string& run) { return payload::RunStarted{run, "loop", cc::CircuitCopy(looping())}; };
  // The step-run id `sr` is separate from the step's own id, so one step can appear under several
  // attempts or runs.
  auto step_started = [](const std::string& run, const std::string& sr, const std::string& step, std::uint32_t attempt) {
    return payload::StepStarted{run, sr, step, attempt, std::nullopt, std::nullopt};
  };
  auto finished = [](const std::string& run, const std::string& sr, const std::string& port) {
    return payload::StepFinished{run, sr, port, json::Value()};
  };
  struct Case {
    std::string name;
    Build build;
  } cases[] = {
      {"a run with its steps between field edits",
       [&](ProposalLedger& f, const std::string& t) {
         f.append(t, started("r1"));
         // A field edit in the middle of a run must change the title and leave the run's state as
         // it was.
         f.append(t, payload::TitleChanged{"renamed"});
         f.append(t, step_started("r1", "s1", "start", 1));
         f.append(t, finished("r1", "s1", "out"));
         f.append(t, step_started("r1", "s2", "wait", 1));
       }},
      {"a second run replaces the first",
       [&](ProposalLedger& f, const std::string& t) {
         f.append(t, started("r1"));
         f.append(t, step_started("r1", "s1", "start", 1));
         f.append(t, payload::RunFinished{"r1", cc::RunOutcome::Failure, std::string("stopped")});
         // The new run takes the place of the stopped one, so the late event for r1 below finds no
         // run to apply to.
         f.append(t, started("r2"));
         f.append(t, step_started("r2", "s2", "start", 1));
         f.append(t, finished("r1", "s1", "out"));  // names the old run: not taken
       }},
      {"a review run beside the main run",
       [&](ProposalLedger& f, const std::string& t) {
         f.append(t, started("r1"));
         f.append(t, payload::ReviewRunStarted{"rv", "loop", cc::CircuitCopy(looping()), std::nullopt});
         // Steps are told apart by run id alone: "rv" belongs to the review run and "r1" to the
         // main one, although both use the same circuit and step name. Finishing "rv" must leave
         // r1 running.
         f.append(t, step_started("rv", "v1", "start", 1));
         f.append(t, step_started("r1", "s1", "start", 1));
         f.append(t, payload::RunFinished{"rv", cc::RunOutcome::Success, std::nullopt});
       }},
      {"an event pulled from another machine sorts before the last one",
       [&](ProposalLedger& f, const std::string& t) {
         f.append(t, started("r1"), 100);
         f.append(t, step_started("r1", "s1", "start", 1), 200);
         // Stamped like the run's start but by a machine whose id sorts later: it lands between the
         // start and the step the append path already folded.
         const auto so_far = f.stream(t);
         // Index 0 is the task's creation and index 1 the run's start, whose clock value is
         // borrowed below, so both must exist.
         ASSERT_GE(so_far.size(), 2u);
         domain::Event pulled;
         pulled.id = domain::Event::new_id();
         pulled.task_id = t;
         pulled.seq = 90;
         // An equal clock value leaves the replica id to settle the order, and that id is chosen
         // to sort after the local one.
         pulled.hlc = so_far[1].hlc;
         pulled.replica_id = "zzzz-another-machine";
         pulled.actor = domain::Actor::system();
         pulled.timestamp = 150;
         pulled.payload = step_started("r1", "s0", "start", 1);
         auto inserted = events::insert_remote_events(*f.conn_, {pulled});
         ASSERT_TRUE(inserted) << inserted.error().display();
         // If the event were refused, both folds would agree without it and the case would prove
         // nothing.
         ASSERT_TRUE(inserted->refused.empty());
         // An append after the insert makes the projection build on the changed order. Carrying on
         // from the state kept before the pull would miss s0.
         f.append(t, step_started("r1", "s2", "wait", 1), 300);
       }},
  };
  for (const auto& c : cases) {
    const auto t = make(c.name);
    // The build lambdas return nothing, so a fatal check inside one ends only that lambda.
    c.build(*this, t);
    const auto full = calvorine_core::task_stream::fold_task(stream(t));
    ASSERT_TRUE(full) << c.name;
    auto cached = events::projected_task(*conn_, t);
    // The outer result covers a failed read and the inner optional a task without a projection, so
    // both are tested.
    ASSERT_TRUE(cached && *cached) << c.name;
    // Comparing the JSON text covers each nested step and attempt, and shows the difference in
    // full on failure.
    EXPECT_EQ(json::to_text((*cached)->run), json::to_text(full->run)) << c.name;
    EXPECT_EQ(json::to_text((*cached)->review_run), json::to_text(full->review_run)) << c.name;
    EXPECT_EQ((*cached)->title, full->title) << c.name;
  }
}

// ---- the review lane's panel, request and sweep ----

TEST(ReviewPanel, OneLeafPerAspectInCanonicalOrderUnderADepthBudget) {
  // Aspects are matched loosely: "Tests" and "testing" both give the one review_tests leaf. The
  // leaves come in a fixed order and not as asked, so security precedes tests in the second case.
  // When no aspect is known, correctness alone is used. The budget follows the depth: 2 for quick,
  // 12 for deep and 5 otherwise, which includes the unknown word "thorough".
  struct Case {
    std::vector<std::string> aspects;
    std::optional<std::string> depth;
    std::vector<std::string> leaves;
    double usd;
  } cases[] = {
      {{"nonsense", "also not"}, std::nullopt, {"review_correctness"}, 5},
      {{"Tests", "api-compat", "security", "testing"}, std::string(" Deep "), {"review_security", "review_tests", "review_compat"}, 12},
      {{"the case matches", "perf"}, std::string("quick"), {"review_intent", "review_performance"}, 2},
      {{"design"}, std::string("thorough"), {"review_design"}, 5},
  };
  for (const auto& c : cases) {
    calvorine_core::domain::ReviewRunRequest r;
    r.aspects = c.aspects;
    r.depth = c.depth;
    const auto circuit = review_lane::panel_circuit(r);
    EXPECT_EQ(circuit.id, "review_panel");
    // Fatal, because the tree is dereferenced by the checks that follow.
    ASSERT_TRUE(circuit.tree);
    EXPECT_EQ(circuit.tree->id(), "budget");
    EXPECT_EQ(circuit.tree->control.kind, cc::tree::Control::Kind::Budget);
    EXPECT_EQ(circuit.tree->control.usd, c.usd);
    // The budget wraps a single "reviewers" node, so the limit covers the panel as a whole and not
    // each reviewer.
    ASSERT_EQ(circuit.tree->control.children.size(), 1u);
    EXPECT_EQ(circuit.tree->control.children[0].id(), "reviewers");
    std::vector<std::string> leaves;
    // Every step must be an agent evaluation, so the budget and "reviewers" nodes do not show up
    // as steps.
    for (const auto* s : circuit.all_steps()) {
      leaves.push_back(s->id);
      const auto* eval = s->kind.get_if<cc::StepKind::AgentEval>();
      ASSERT_NE(eval, nullptr);
      EXPECT_EQ("review_" + eval->aspect.value_or(""), s->id);
      // Left empty so that a request can fill them in later; apply_request does not overwrite a
      // choice already made.
      EXPECT_FALSE(eval->harness || eval->model || eval->effort);
    }
    EXPECT_EQ(leaves, c.leaves);
    // The panel is a review circuit that runs as it is.
    EXPECT_TRUE(review_lane::refuse_unless_review_circuit(circuit));
    // No agent program is set up, and the panel must still pass as runnable.
    const calvorine_machine::circuit::runner::AgentPrograms programs;
    auto runnable = calvorine_machine::circuit::runner::ensure_runnable(circuit, programs);
    EXPECT_TRUE(runnable) << runnable.error().display();
  }
}

TEST(ReviewPanel, TheBriefCarriesTheChecklistDepthAndInstructions) {
  calvorine_core::domain::ReviewRunRequest r;
  r.aspects = {"intent"};
  r.depth = "deep";
  r.nits = true;
  r.instructions = "  look at the parser\nand the lexer  ";
  const auto circuit = review_lane::panel_circuit(r);
  // all_steps() returns a temporary list, but it holds pointers to steps owned by `circuit`, so
  // the reference stays valid as long as `circuit` does.
  const auto& prompt = circuit.all_steps()[0]->kind.get_if<cc::StepKind::AgentEval>()->prompt;
  EXPECT_TRUE(prompt.starts_with("You are the Matches the Case reviewer on a review panel."));
  EXPECT_NE(prompt.find("the task's brief and Case"), std::string::npos);
  // The instructions are trimmed at both ends and each line gets its own "> ", so text of several
  // lines stays inside one quotation ahead of the depth.
  EXPECT_NE(prompt.find("> look at the parser\n> and the lexer\n\nDepth: Deep,"), std::string::npos);
  EXPECT_NE(prompt.find("File at most 20 findings"), std::string::npos);
  // At this depth the nits come on top of the 20 findings, up to 10 more.
  EXPECT_NE(prompt.find("You may file up to 10 `nit` findings besides."), std::string::npos);
  EXPECT_NE(prompt.find("with `aspect` set to \"intent\"."), std::string::npos);
  namespace brief = review_lane::brief;
  // Cuts out the last sentence by looking for the final ". ". At quick depth nits use up the same
  // cap instead of having their own.
  EXPECT_EQ(brief::depth_brief(brief::Depth::Quick, true).substr(brief::depth_brief(brief::Depth::Quick, true).rfind(". ") + 2),
            "`nit` findings count toward that cap.");
  EXPECT_NE(brief::depth_brief(brief::Depth::Standard, false).find("Do not file `nit` findings at all."), std::string::npos);
  // Instructions of nothing but white space give no block, so no empty quotation appears.
  EXPECT_EQ(brief::instructions_block(" \n\t ", ""), "");
}

TEST(ReviewRequest, FillsEachReviewerOnceAndKeepsAnotherHarnessesChoices) {
  cc::StepKind::AgentEval bare;
  bare.prompt = "Look";
  // The four reviewers cover the choices that matter: nothing set, only a model, another harness
  // with a model, and the requested harness named outright.
  cc::StepKind::AgentEval has_model = bare;
  has_model.model = cc::ModelChoice{std::string("opus")};
  cc::StepKind::AgentEval other = bare;
  other.harness = "codex";
  other.model = cc::ModelChoice{std::string("gpt")};
  cc::StepKind::AgentEval same = bare;
  same.harness = "claude";
  cc::Circuit circuit;
  // The notify step is no reviewer; it is there to show that the request passes over such steps.
  circuit.steps = {cc::Step{"a", "a", bare}, cc::Step{"b", "b", has_model}, cc::Step{"c", "c", other},
                   cc::Step{"d", "d", same}, cc::Step{"n", "n", cc::StepKind::Notify{"x"}}};
  calvorine_core::domain::ReviewRunRequest r;
  r.harness = " claude ";
  r.model = "sonnet";
  r.effort = "high";
  r.depth = "Deep";
  r.instructions = "be brief";
  review_lane::apply_request(circuit, r);
  // Applied twice on purpose. The second pass must find the first one's work and add neither the
  // depth nor the instructions again.
  review_lane::apply_request(circuit, r);
  // Returns a copy, so nothing done to it reaches the circuit.
  auto eval = [&](std::size_t i) { return *circuit.steps[i].kind.get_if<cc::StepKind::AgentEval>(); };
  EXPECT_EQ(eval(0).harness, std::optional<std::string>("claude"));
  EXPECT_EQ(eval(0).model, cc::ModelChoice{std::string("sonnet")});
  EXPECT_EQ(eval(0).effort, std::optional<std::string>("high"));
  // This reviewer gets the harness but keeps "opus". Its effort stays empty too: the requested
  // "high" goes with the requested model and is not joined to another.
  EXPECT_EQ(eval(1).harness, std::optional<std::string>("claude"));
  EXPECT_EQ(eval(1).model, cc::ModelChoice{std::string("opus")});
  EXPECT_EQ(eval(1).effort, std::nullopt);
  // The request's "sonnet" is meant for claude, so a reviewer set to codex keeps its harness and
  // model and is given no effort.
  EXPECT_EQ(eval(2).harness, std::optional<std::string>("codex"));
  EXPECT_EQ(eval(2).model, cc::ModelChoice{std::string("gpt")});
  EXPECT_EQ(eval(2).effort, std::nullopt);
  // Naming the same harness as the request is no conflict, so the model is filled in as for a bare
  // reviewer.
  EXPECT_EQ(eval(3).model, cc::ModelChoice{std::string("sonnet")});
  const auto depth = review_lane::brief::depth_brief(review_lane::brief::Depth::Deep, false);
  // Four and not five, because the last step has no evaluation to read. The codex reviewer is
  // included: it refuses the model but still receives the depth and the instructions.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& p = eval(i).prompt;
    EXPECT_TRUE(p.starts_with("Look\n\n" + depth)) << i;
    // Equal first and last positions mean a single occurrence. They would also be equal if the
    // text were missing, so its presence is checked separately, by the prefix above for the depth
    // and by the last check for the instructions.
    EXPECT_EQ(p.find(depth), p.rfind(depth)) << i;
    EXPECT_EQ(p.find("> be brief"), p.rfind("> be brief")) << i;
    EXPECT_NE(p.find("> be brief"), std::string::npos) << i;
  }
}

TEST(ReviewSweep, ClosesOwnRunsAndKeepsOnlyOtherMachinesLiveFolders) {
  auto run = [](std::string id, cc::RunStatus status, std::string by) {
    cc::RunState s;
    s.run_id = std::move(id);
    s.status = status;
    s.started_by = std::move(by);
    return s;
  };
  // The four runs cover the choices: one started here, one with no starter recorded, one running
  // on another machine, and one that finished there.
  const std::vector<std::pair<std::string, cc::RunState>> runs{
      {"t1", run("a", cc::RunStatus::Running, "me")},
      {"t2", run("b", cc::RunStatus::Running, "")},
      {"t3", run("c", cc::RunStatus::Running, "them")},
      {"t4", run("d", cc::RunStatus::Completed, "them")},
  };
  const auto decision =
      review_lane::sweep_decision(runs, "me", {"run-c", "run-a", "keep", "run-d", "run-", "run-c-old"});
  // A running run without a recorded starter is closed like the machine's own. The one started by
  // "them" is left alone, and the completed one needs no closing.
  EXPECT_EQ(decision.runs_to_close, (std::vector<std::string>{"t1", "t2"}));
  // Only "run-c" is spared among the run folders, as its run is live elsewhere. "run-a" goes
  // because its run is being closed and "run-d" because its run is over. The name must match a
  // live run in full, so "run-c-old" and the bare "run-" go too. "keep" lacks the prefix and is
  // not considered at all.
  EXPECT_EQ(decision.orphan_dirs, (std::vector<std::string>{"run-a", "run-d", "run-", "run-c-old"}));
}

}  // namespace
