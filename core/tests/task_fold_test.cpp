// The task fold's frame, the task-field kinds and the run folds.
#include "task_stream/fold.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "circuit_engine/run_fold.h"
#include "task_fold_stream.h"

namespace calvorine_core::domain {
namespace {

// Checks how a list of events becomes a Task: the leading creation, the plain fields, labels and
// links, and the runs. Most tests add events to a Stream and fold it whole; some set a member by
// hand and call apply, to reach states that events do not produce here. Applying events one at a
// time has to give the same task as folding the longer stream. Run events are followed separately,
// one fold for the task's run and one for its review run, and the last test drives such a fold
// directly.
payload::TaskCreated created(std::int64_t number, std::string title) {
  return {number, std::move(title), std::nullopt, std::nullopt};
}

// Key, name and number are the same in each reference, so two results differ only in project, task
// id or title.
ProjectTaskRef ref(std::string project, std::string task_id, std::string title = "T") {
  return {std::move(project), "KEY", "Name", std::move(task_id), 3, std::move(title)};
}

TEST(TaskFold, NoTaskWithoutLeadingCreation) {
  EXPECT_FALSE(task_stream::fold_task({}).has_value());

  Stream s;
  // Removes the task_created that the constructor added, so the stream begins with a label. The
  // creation added afterwards does not count, since it has to be the first event. fold_task is
  // called directly because Stream::fold expects a task and would fail the test itself.
  s.events.erase(s.events.begin());
  s.add(payload::LabelAdded{"x"});
  s.add(created(1, "late"));
  EXPECT_FALSE(task_stream::fold_task(s.events).has_value());
}

TEST(TaskFold, CreationAloneGivesTheInitialTask) {
  Stream s(created(7, "Write docs"));
  // The creation payload holds no task id; the fold takes it from the event, which is why it is
  // changed there.
  s.events[0].task_id = "task-42";
  Task expected;
  expected.id = "task-42";
  expected.number = 7;
  expected.title = "Write docs";
  expected.created_at = 1000;
  expected.updated_at = 1000;
  EXPECT_EQ(s.fold(), expected);
  // The folded task has just compared equal to expected, so these defaults hold for a newly
  // created task as well.
  EXPECT_EQ(expected.state, TaskState::Backlog);
  EXPECT_EQ(expected.priority, Priority::None);
  EXPECT_EQ(expected.subtask_base, SubtaskBase::ParentBranch);

  Stream with_links(payload::TaskCreated{1, "Sub", "parent-1", "main"});
  const Task t = with_links.fold();
  EXPECT_EQ(t.parent_id, "parent-1");
  EXPECT_EQ(t.base_branch, "main");
}

TEST(TaskFold, UpdatedAtIsTheLastEventOtherThanReadReceipts) {
  Stream s;
  // The timestamp is set by hand on the event, so the receipt at 9000 is the latest in both time
  // and position and still does not move updated_at.
  s.add(payload::TitleChanged{"a"}).timestamp = 5000;
  s.add(payload::ReadReceipt{{}, true}).timestamp = 9000;
  EXPECT_EQ(s.fold().updated_at, 5000);

  // Plain assignment: an earlier timestamp moves it back.
  s.add(payload::TitleChanged{"b"}).timestamp = 2000;
  EXPECT_EQ(s.fold().updated_at, 2000);
  EXPECT_EQ(s.fold().created_at, 1000);
}

TEST(TaskFold, SecondCreationOnlyMovesUpdatedAt) {
  Stream s;
  Task before = s.fold();
  // Number, title, parent and branch all differ from the first creation, so taking over one of
  // them would break the equality below.
  s.add(payload::TaskCreated{99, "other", "p", "b"}).timestamp = 4242;
  before.updated_at = 4242;
  EXPECT_EQ(s.fold(), before);
}

TEST(TaskFoldFields, LastEventWinsAndAbsentClears) {
  struct Case {
    const char* name;
    EventPayload set;
    EventPayload clear;
    // Reads the field from the folded task. Comparing an empty optional with a value gives false,
    // so no separate check for presence is needed.
    std::function<bool(const Task&)> is_set;
    std::function<bool(const Task&)> is_clear;
  };
  // Fields that can be absent are cleared by a payload without a value. Priority, sub-task base,
  // fork flag and description have no absent state and are cleared by sending the default: None,
  // ParentBranch, false and the empty text.
  const std::vector<Case> cases = {
      {"due date", payload::DueDateChanged{"2026-03-01"}, payload::DueDateChanged{},
       [](const Task& t) { return t.due_date == "2026-03-01"; }, [](const Task& t) { return !t.due_date; }},
      {"start date", payload::StartDateChanged{"2026-01-02"}, payload::StartDateChanged{},
       [](const Task& t) { return t.start_date == "2026-01-02"; }, [](const Task& t) { return !t.start_date; }},
      {"reminder", payload::ReminderChanged{3}, payload::ReminderChanged{},
       [](const Task& t) { return t.remind_days_before == 3; }, [](const Task& t) { return !t.remind_days_before; }},
      {"assignee", payload::AssigneeChanged{"ann"}, payload::AssigneeChanged{},
       [](const Task& t) { return t.assignee == "ann"; }, [](const Task& t) { return !t.assignee; }},
      {"initiative", payload::InitiativeChanged{"Launch"}, payload::InitiativeChanged{},
       [](const Task& t) { return t.initiative == "Launch"; }, [](const Task& t) { return !t.initiative; }},
      {"harness", payload::HarnessChanged{"codex"}, payload::HarnessChanged{},
       [](const Task& t) { return t.harness == "codex"; }, [](const Task& t) { return !t.harness; }},
      {"agent config", payload::AgentConfigChanged{"fast"}, payload::AgentConfigChanged{},
       [](const Task& t) { return t.agent_config == "fast"; }, [](const Task& t) { return !t.agent_config; }},
      {"base branch", payload::BaseBranchChanged{"dev"}, payload::BaseBranchChanged{},
       [](const Task& t) { return t.base_branch == "dev"; }, [](const Task& t) { return !t.base_branch; }},
      {"branch", payload::BranchChanged{"feat/x"}, payload::BranchChanged{},
       [](const Task& t) { return t.branch == "feat/x"; }, [](const Task& t) { return !t.branch; }},
      {"parent", payload::ParentChanged{"p9"}, payload::ParentChanged{},
       [](const Task& t) { return t.parent_id == "p9"; }, [](const Task& t) { return !t.parent_id; }},
      {"priority", payload::PriorityChanged{Priority::Urgent}, payload::PriorityChanged{Priority::None},
       [](const Task& t) { return t.priority == Priority::Urgent; },
       [](const Task& t) { return t.priority == Priority::None; }},
      {"sub-task base", payload::SubtaskBaseChanged{SubtaskBase::RepoBase},
       payload::SubtaskBaseChanged{SubtaskBase::ParentBranch},
       [](const Task& t) { return t.subtask_base == SubtaskBase::RepoBase; },
       [](const Task& t) { return t.subtask_base == SubtaskBase::ParentBranch; }},
      {"fork parent session", payload::ForkParentSessionChanged{true}, payload::ForkParentSessionChanged{false},
       [](const Task& t) { return t.fork_parent_session; }, [](const Task& t) { return !t.fork_parent_session; }},
      {"description", payload::DescriptionChanged{"text"}, payload::DescriptionChanged{""},
       [](const Task& t) { return t.description == "text"; }, [](const Task& t) { return t.description.empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    s.add(c.set);
    EXPECT_TRUE(c.is_set(s.fold()));
    s.add(c.clear);
    EXPECT_TRUE(c.is_clear(s.fold()));
    // Setting the value once more shows that a cleared field is not closed: the last event
    // decides, whatever came before.
    s.add(c.set);
    EXPECT_TRUE(c.is_set(s.fold()));
  }
}

TEST(TaskFoldFields, NumberAssignedLeavesNumberPending) {
  Stream s;
  s.add(payload::NumberAssigned{12});
  Task t = s.fold();
  EXPECT_EQ(t.number, 12);
  EXPECT_FALSE(t.number_pending);
  // Set by hand, so that a fold which reset the flag on assignment would be caught. The number
  // itself moves from 12 to 13.
  t.number_pending = true;
  t.apply(s.add(payload::NumberAssigned{13}));
  EXPECT_EQ(t.number, 13);
  EXPECT_TRUE(t.number_pending);
}

TEST(TaskFoldFields, TitleAndDescriptionEditsAreStamped) {
  Stream s;
  Event& e = s.add(payload::TitleChanged{"New"});
  // The stamp copies hlc, replica, user and timestamp separately: hlc is changed to 777 here while
  // the time stays 1010, and a missing user stays missing instead of falling back to a default.
  e.hlc = Hlc{777, 3};
  e.replica_id = "m2";
  e.author_user_id.reset();
  s.add(payload::DescriptionChanged{"Body"}).replica_id = "m3";
  const Task t = s.fold();
  EXPECT_EQ(t.title, "New");
  EXPECT_EQ(t.title_edit, (FieldEdit{Hlc{777, 3}, "m2", std::nullopt, 1010}));
  EXPECT_EQ(t.description, "Body");
  EXPECT_EQ(t.description_edit, (FieldEdit{Hlc{1020, 0}, "m3", "u1", 1020}));
}

TEST(TaskFoldFields, UndoAndRedoSetTheFieldWithTheirOwnStamp) {
  // The field selector says which member holds the value: text for the title, opt for the
  // assignee, which may be absent.
  FieldValue title;
  title.field = FieldValue::Field::Title;
  title.text = "Old";
  FieldValue assignee;
  assignee.field = FieldValue::Field::Assignee;
  assignee.opt = "bob";

  Stream s;
  s.add(payload::TitleChanged{"New"});
  // The undo's hlc of 5 is far below the 1010 of the title change it follows, and still it wins:
  // the fold goes by position in the stream and does not compare clocks. The stored stamp is the
  // undo's own, not that of the edit it names.
  s.add(payload::EditUndone{"e2", title}).hlc = Hlc{5, 1};
  // e3 is the undo of a title, yet this redo sets the assignee. The value carried in the payload
  // is what is applied; the named event is not looked up.
  s.add(payload::EditRedone{"e3", assignee});
  const Task t = s.fold();
  EXPECT_EQ(t.title, "Old");
  EXPECT_EQ(t.title_edit, (FieldEdit{Hlc{5, 1}, "r1", "u1", 1020}));
  EXPECT_EQ(t.assignee, "bob");
}

TEST(TaskFoldFields, StateReasonOnlyWithNeedsAttention) {
  Stream s;
  s.add(payload::StateChanged{TaskState::NeedsAttention, "tests fail"});
  EXPECT_EQ(s.fold().attention_reason, "tests fail");
  // A reason given with another state is dropped, and the old one is cleared as well. The move
  // back to NeedsAttention without a reason then leaves none, so "tests fail" does not return.
  s.add(payload::StateChanged{TaskState::InProgress, "resumed"});
  EXPECT_EQ(s.fold().state, TaskState::InProgress);
  EXPECT_FALSE(s.fold().attention_reason);
  s.add(payload::StateChanged{TaskState::NeedsAttention, std::nullopt});
  EXPECT_EQ(s.fold().state, TaskState::NeedsAttention);
  EXPECT_FALSE(s.fold().attention_reason);
}

TEST(TaskFoldFields, ModelChoiceAuthor) {
  Stream s;
  // The choice records who made it from the event: the agent as actor, and also the machine and
  // the user it ran for.
  Event& e = s.add(payload::ModelChanged{"opus", "high", "hard task"});
  e.actor = Actor::agent("steward:i1");
  e.replica_id = "m7";
  Task t = s.fold();
  EXPECT_EQ(t.model, "opus");
  EXPECT_EQ(t.effort, "high");
  EXPECT_EQ(t.model_reason, "hard task");
  ASSERT_TRUE(t.model_choice_by);
  EXPECT_EQ(t.model_choice_by->actor, Actor::agent("steward:i1"));
  EXPECT_EQ(t.model_choice_by->replica_id, "m7");
  EXPECT_EQ(t.model_choice_by->author_user_id, "u1");
  EXPECT_EQ(t.model_choice_by->at, 1010);

  // An effort without a model still counts as a choice, so its author and time are recorded anew
  // at 1020.
  s.add(payload::ModelChanged{std::nullopt, "low", std::nullopt});
  EXPECT_EQ(s.fold().model_choice_by->at, 1020);

  // A reason alone is not a choice. Model and effort become empty and the author of the choice is
  // removed, but the reason itself is kept.
  s.add(payload::ModelChanged{std::nullopt, std::nullopt, "only a reason"});
  t = s.fold();
  EXPECT_FALSE(t.model);
  EXPECT_FALSE(t.effort);
  EXPECT_EQ(t.model_reason, "only a reason");
  EXPECT_FALSE(t.model_choice_by);
}

TEST(TaskFoldFields, Labels) {
  struct Case {
    const char* name;
    std::vector<EventPayload> events;
    std::vector<std::string> labels;
  };
  // Labels are trimmed before they are stored and compared without regard to case, beyond ASCII
  // too: the ideographic space, the no-break space and the accented capitals all count. The first
  // spelling stays, so " Docs " after "docs" adds nothing. A label of blanks is not refused but
  // stored as the empty text.
  const std::vector<Case> cases = {
      {"stored trimmed, case kept", {payload::LabelAdded{" Docs "}}, {"Docs"}},
      {"same label in other case and blanks", {payload::LabelAdded{"docs"}, payload::LabelAdded{" Docs "}}, {"docs"}},
      {"Unicode case and white space", {payload::LabelAdded{"ÉTÉ"}, payload::LabelAdded{"\u3000été\u00a0"}}, {"ÉTÉ"}},
      {"insertion order",
       {payload::LabelAdded{"b"}, payload::LabelAdded{"a"}, payload::LabelAdded{"c"}},
       {"b", "a", "c"}},
      {"remove every match",
       {payload::LabelAdded{"docs"}, payload::LabelAdded{"x"}, payload::LabelRemoved{"DOCS"}},
       {"x"}},
      {"blank label stored empty", {payload::LabelAdded{"   "}}, {""}},
      {"remove unknown", {payload::LabelAdded{"a"}, payload::LabelRemoved{"b"}}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    for (const EventPayload& p : c.events) s.add(p);
    EXPECT_EQ(s.fold().labels, c.labels);
  }

  // A list that somehow holds two spellings loses both on removal, and keeps the others' order.
  Stream s;
  Task t = s.fold();
  // Written directly into the task, because adding "Docs" after "docs" through events is dropped
  // and could not give this list.
  t.labels = {"docs", "x", "Docs"};
  t.apply(s.add(payload::LabelRemoved{"DOCS"}));
  EXPECT_EQ(t.labels, std::vector<std::string>{"x"});
}

TEST(TaskFoldFields, Dependencies) {
  Stream s;
  s.add(payload::DependencyAdded{"t1"});  // the task itself
  s.add(payload::DependencyAdded{"a"});
  // The id t1 above is the stream's own task, and a task cannot depend on itself. Ids are compared
  // exactly, unlike labels: the second "a" is a duplicate, but "A" is a dependency of its own.
  s.add(payload::DependencyAdded{"b"});
  s.add(payload::DependencyAdded{"a"});
  s.add(payload::DependencyAdded{"A"});
  Task t = s.fold();
  EXPECT_EQ(t.depends_on, (std::vector<std::string>{"a", "b", "A"}));

  // A double entry is set by hand, since events do not add one. Removal takes out both, not just
  // the first, and an unknown id leaves the list alone.
  t.depends_on = {"a", "b", "a"};
  t.apply(s.add(payload::DependencyRemoved{"a"}));
  EXPECT_EQ(t.depends_on, std::vector<std::string>{"b"});
  t.apply(s.add(payload::DependencyRemoved{"zzz"}));
  EXPECT_EQ(t.depends_on, std::vector<std::string>{"b"});
}

TEST(TaskFoldFields, UpstreamDependencies) {
  Stream s;
  s.add(payload::UpstreamDependencyAdded{ref("p2", "x", "First title")});
  // Project and task id together identify the reference. This one is a duplicate despite its new
  // title, and the first title stays. The next two each share just one of the parts and are added.
  s.add(payload::UpstreamDependencyAdded{ref("p2", "x", "Changed title")});
  s.add(payload::UpstreamDependencyAdded{ref("p3", "x")});
  s.add(payload::UpstreamDependencyAdded{ref("p2", "y")});
  Task t = s.fold();
  ASSERT_EQ(t.upstream_depends_on.size(), 3u);
  EXPECT_EQ(t.upstream_depends_on[0].title, "First title");
  EXPECT_EQ(t.upstream_depends_on[1].project, "p3");

  s.add(payload::UpstreamDependencyRemoved{"p2", "x"});
  // The task id y is in the list, but under p2, so this removal matches nothing.
  s.add(payload::UpstreamDependencyRemoved{"p9", "y"});
  t = s.fold();
  ASSERT_EQ(t.upstream_depends_on.size(), 2u);
  EXPECT_EQ(t.upstream_depends_on[0], ref("p3", "x"));
  EXPECT_EQ(t.upstream_depends_on[1], ref("p2", "y"));
}

TEST(TaskFoldFields, ProvenanceKeepsTheFirst) {
  Stream s;
  s.add(payload::RequestedBy{ref("p1", "a")});
  s.add(payload::MovedToProject{ref("p2", "b")});
  s.add(payload::MovedFromProject{ref("p3", "c")});
  s.add(payload::FiledFromProject{ProjectRef{"p4", "K4", "N4"}});
  s.add(payload::ReportedBy{"ann"});
  // Taken once all five origins are set. The second round sends a different value for each, and
  // equality with this copy shows that none is overwritten. Only updated_at moves, from 1050 to
  // 1100, and is put back before the comparison.
  const Task first = s.fold();
  s.add(payload::RequestedBy{ref("q1", "a")});
  s.add(payload::MovedToProject{ref("q2", "b")});
  s.add(payload::MovedFromProject{ref("q3", "c")});
  s.add(payload::FiledFromProject{ProjectRef{"q4", "K4", "N4"}});
  s.add(payload::ReportedBy{"bob"});
  Task t = s.fold();
  EXPECT_EQ(t.requested_by, ref("p1", "a"));
  EXPECT_EQ(t.moved_to, ref("p2", "b"));
  EXPECT_EQ(t.moved_from, ref("p3", "c"));
  EXPECT_EQ(t.filed_from, (ProjectRef{"p4", "K4", "N4"}));
  EXPECT_EQ(t.reported_by, "ann");
  t.updated_at = first.updated_at;
  EXPECT_EQ(t, first);
}

// Guards the case where a reader keeps a task and applies new events as they arrive, instead of
// folding again from the start.
TEST(TaskFold, ApplyAfterFoldEqualsFoldOfTheLongerStream) {
  FieldValue state;
  // The undo carries a state with no reason. It comes after NeedsAttention, so both ways of
  // folding must also agree on what becomes of the old reason.
  state.field = FieldValue::Field::State;
  state.state = StateValue{TaskState::Todo, std::nullopt};
  const std::vector<EventPayload> later = {
      payload::TitleChanged{"A"},
      payload::LabelAdded{"x"},
      payload::StateChanged{TaskState::NeedsAttention, "why"},
      payload::ModelChanged{"m", std::nullopt, std::nullopt},
      payload::EditUndone{"e2", state},
      payload::DependencyAdded{"d"},
      payload::ReportedBy{"ann"},
      payload::ReadReceipt{{}, true},
      payload::TitleChanged{"B"},
  };
  Stream s;
  Task incremental = s.fold();
  for (const EventPayload& p : later) {
    // The event is added to the stream before it is applied, so the fold on the next line covers
    // the same events. Comparing after each step names the first event on which the two differ.
    // The read receipt is among them because it must leave updated_at alone in both.
    incremental.apply(s.add(p));
    EXPECT_EQ(incremental, s.fold()) << s.events.back().payload.type_name();
  }
}

// ---- Run folds ----------------------------------------------------------------------------------

// begin -> s1 (an agent session) -> done.
circuit::Circuit circuit_named(std::string id) {
  using circuit::StepKind;
  circuit::Circuit c;
  c.id = id;
  c.name = id + " name";
  c.steps = {{.id = "begin", .name = "Begin", .kind = StepKind::Start{}},
             {.id = "s1", .name = "Work", .kind = StepKind::AgentSession{}},
             {.id = "done", .name = "Done", .kind = StepKind::End{}}};
  // The work step leaves by the port "changes". A test that finishes it on another port takes no
  // edge, and the end step is never reached.
  c.edges = {{"e1", "begin", "out", "s1"}, {"e2", "s1", "changes", "done"}};
  return c;
}

payload::StepStarted step_started(std::string run, std::string step_run) {
  // The step is s1 of circuit_named, first attempt. The run and step-run ids are left to the test,
  // so that steps of different runs can be told apart.
  payload::StepStarted k;
  k.run_id = std::move(run);
  k.step_run_id = std::move(step_run);
  k.step_id = "s1";
  k.attempt = 1;
  return k;
}

TEST(TaskFoldRuns, OnlyTheLatestRunIsFollowed) {
  Stream s;
  EXPECT_FALSE(s.fold().run);
  s.add(payload::RunStarted{"R1", "c1", circuit_named("c1")});
  s.add(step_started("R1", "sr1"));
  // Starting R2 replaces the followed run whole, although R1 has not finished. The start is the
  // fourth event, hence 1030, and started_by is the machine of that event.
  s.add(payload::RunStarted{"R2", "c2", circuit_named("c2")}).replica_id = "m2";
  const Task t = s.fold();
  ASSERT_TRUE(t.run);
  EXPECT_EQ(t.run->run_id, "R2");
  EXPECT_EQ(t.run->circuit_id, "c2");
  EXPECT_EQ(t.run->circuit_name, "c2 name");
  EXPECT_EQ(t.run->circuit, circuit_named("c2"));
  EXPECT_EQ(t.run->started_at, 1030);
  EXPECT_EQ(t.run->started_by, "m2");
  // Only the new run's start step; the first run's step start is not its.
  ASSERT_EQ(t.run->steps.size(), 1u);
  EXPECT_EQ(t.run->steps[0].id, "R2:start");
  // The start step needs no event of its own: it is passed when the run begins, which makes s1
  // ready for its first attempt.
  EXPECT_EQ(t.run->ready, (std::vector<circuit::ReadyStep>{{"s1", 1}}));
  EXPECT_FALSE(t.review_run);
}

TEST(TaskFoldRuns, EventsOfOtherRunsChangeOnlyUpdatedAt) {
  Stream s;
  s.add(payload::RunStarted{"R1", "c1", circuit_named("c1")});
  const Task before = s.fold();
  payload::StepFinished finished;
  // Names a run that never started here. The step id does not matter, since the run id is compared
  // first.
  finished.run_id = "nobody";
  finished.step_run_id = "sr1";
  s.add(finished);
  Task t = s.fold();
  EXPECT_EQ(t.updated_at, 1020);
  t.updated_at = before.updated_at;
  EXPECT_EQ(t, before);
}

TEST(TaskFoldRuns, ReviewRunsHaveTheirOwnFold) {
  Stream s;
  s.add(payload::RunStarted{"R1", "c1", circuit_named("c1")});
  payload::ReviewRunStarted review;
  review.run_id = "V1";
  review.circuit = circuit_named("review");
  // The review run stands beside the task's run instead of replacing it. From here each step event
  // goes to the run whose id it names, so the two may be interleaved freely.
  s.add(review);
  s.add(step_started("V1", "v-sr1"));
  s.add(step_started("R1", "r-sr1"));
  payload::StepFinished finished;
  finished.run_id = "V1";
  finished.step_run_id = "v-sr1";
  // The step succeeds, but its only edge leaves by "changes".
  finished.port = "done";
  s.add(finished);
  s.add(payload::RunFinished{"V1", circuit::RunOutcome::Failure, "reviewer quit"});
  const Task t = s.fold();
  ASSERT_TRUE(t.run);
  ASSERT_TRUE(t.review_run);
  ASSERT_EQ(t.run->steps.size(), 2u);
  EXPECT_EQ(t.run->steps[1].id, "r-sr1");
  // The finish event named V1, so R1 goes on running.
  EXPECT_TRUE(t.run->is_running());
  // A port the step does not have takes no edge, so the end step behind it is skipped.
  ASSERT_EQ(t.review_run->steps.size(), 3u);
  // The "done" in this id is the end step, not the port of the same name on which the work step
  // finished.
  EXPECT_EQ(t.review_run->steps[2].id, "skip:done:1");
  EXPECT_EQ(t.review_run->steps[1].status, circuit::StepStatus::Succeeded);
  EXPECT_EQ(t.review_run->steps[1].port, "done");
  EXPECT_EQ(t.review_run->steps[1].finished_at, 1050);
  EXPECT_EQ(t.review_run->status, circuit::RunStatus::Failed);
  EXPECT_EQ(t.review_run->reason, "reviewer quit");
  EXPECT_EQ(t.review_run->finished_at, 1060);
}

TEST(TaskFoldRuns, ObserveTakesOnlyTheFollowedRun) {
  // observe takes a payload, its time and the machine. It returns whether the event belongs to the
  // run being followed, and before a run has started nothing does.
  circuit_engine::OneRunFold fold;
  EXPECT_FALSE(fold.observe(EventPayload(step_started("R1", "a")), 1, "m"));
  EXPECT_FALSE(fold.observe(EventPayload(payload::TitleChanged{"x"}), 1, "m"));
  EXPECT_TRUE(fold.observe(EventPayload(payload::RunStarted{"R1", "c", circuit_named("c")}), 2, "m"));
  EXPECT_TRUE(fold.observe(EventPayload(step_started("R1", "a")), 3, "m"));
  EXPECT_FALSE(fold.observe(EventPayload(step_started("r1", "b")), 4, "m"));  // ids compare exactly
  EXPECT_TRUE(fold.observe(EventPayload(payload::NodeReentered{"R1", "n"}), 5, "m"));
  EXPECT_TRUE(fold.observe(EventPayload(payload::RunFinished{"R1", circuit::RunOutcome::Success, {}}), 6, "m"));
  // Observing goes on after the run finished.
  EXPECT_TRUE(fold.observe(EventPayload(payload::NodeTimedOut{"R1", "n", 1}), 7, "m"));
  // The accepted events at 3, 5, 6 and 7 are recorded. The start at 2 opens the run without
  // becoming a record, and the refused event at 4 leaves none.
  ASSERT_EQ(fold.records().size(), 4u);
  EXPECT_EQ(fold.records()[0].at, 3);
  EXPECT_EQ(fold.records()[3].at, 7);

  // A review start restarts the same fold on the new run, dropping the records.
  EXPECT_TRUE(fold.observe(EventPayload(payload::ReviewRunStarted{"V", "c", circuit_named("c"), {}}), 8, "m"));
  EXPECT_EQ(fold.run_id(), "V");
  EXPECT_TRUE(fold.records().empty());
  // The old run is no longer followed, so even its valid events are refused now.
  EXPECT_FALSE(fold.observe(EventPayload(step_started("R1", "a")), 9, "m"));

  // settle is called on a moved fold, so fold is not to be used afterwards. The finish of R1 went
  // with the dropped records, which is why V counts as running since 8.
  const auto state = std::move(fold).settle();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, circuit::RunStatus::Running);
  EXPECT_EQ(state->started_at, 8);
  // Without a start there is no run to settle, so the result is empty.
  EXPECT_FALSE(circuit_engine::OneRunFold{}.settle());
}

}  // namespace
}  // namespace calvorine_core::domain
