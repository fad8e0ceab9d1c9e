/*
 * Exercises the ledger and registry operations behind sessions: review subjects, project contexts,
 * helper sessions, trails, handover reads and tracker records. A test sets up its starting point
 * with events in the project's ledger or SQL on the registry, calls an operation with the shared
 * state, then checks the returned value or the events it left in the stream. Trails take a longer
 * path: steps wait in a process-wide store until a span is closed, and then move into the ledger
 * as one event. Many results are nested, so a failed call, a successful call that found nothing
 * and a found value are three separate outcomes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/trail.h"
#include "app_state_fixture.h"
#include "authorship_views/authorship_ledger.h"
#include "state/state.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "free_agent/registry_ops.h"
#include "handover/ledger_ops.h"
#include "helper_session/ledger_ops.h"
#include "review_session/ledger_ops.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/labels.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "session_commands/session_work.h"
#include "tracker_records/ledger_ops.h"

namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace reg = calvorine_lib::store::registry;
namespace tops = calvorine_lib::tracker::ledger_ops;
using calvorine_core::domain::Actor;
using calvorine_core::domain::ChangesSubject;
using calvorine_core::domain::InitiativeState;
using calvorine_core::store::sqlite::Connection;
using calvorine_lib::commands::AppState;
using calvorine_lib::tracker::TrackerRef;

class AppOpsSessions : public calvorine_test::AppStateFixture {
 protected:
  void SetUp() override {
    AppStateFixture::SetUp();
    // The repositories are deliberately not in alphabetical order, so a test can tell whether a
    // result keeps the order given here. The second project has none, for the empty case.
    project_ = add_project("Voyager", "VOQ", {"/r/one", "/r/two", "/r/three"});
    bare_ = add_project("Bare", "BAR", {});
  }
  template <class F>
  auto ledger(F&& f) {
    return state_->with_ledger(project_, std::forward<F>(f));
  }
  // Runs SQL straight on the registry connection to set repository columns that a test needs. A
  // failed ASSERT here leaves just this helper: the calling test is marked as failed but carries
  // on.
  void registry_exec(const std::string& sql) {
    auto r = state_->with_registry([&](calvorine_lib::store::Registry& r) -> calvorine_lib::store::Result<void> {
      CV_TRY_VOID(r.connection().exec(sql));
      return {};
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  std::string task(const std::string& title) {
    auto t = ledger([&](Connection& c) { return events::create_task(c, Actor::user(), title, std::nullopt, std::nullopt, 5); });
    EXPECT_TRUE(t) << t.error().display();
    return t->task.id;
  }
  // The revision id is built from the task id, so two tasks given a case do not share one.
  void give_case(const std::string& id) {
    payload::CaseSubmitted k;
    k.revision_id = "rev-" + id;
    k.need = "need";
    ASSERT_TRUE(ledger([&](Connection& c) { return events::append_event(c, id, Actor::user(), k, 6); }));
  }
  // Gives the event type names in the order the stream returns them, so a test can compare both
  // which events were written and their sequence.
  std::vector<std::string> types(const std::string& stream) {
    std::vector<std::string> out;
    const auto loaded = ledger([&](Connection& c) { return events::load_task_events(c, stream); });
    for (const auto& e : *loaded) {
      out.emplace_back(e.payload.type_name());
    }
    return out;
  }

  std::string project_, bare_;
};

TEST_F(AppOpsSessions, CaseTasksKeepCandidatesWithACaseOnce) {
  const std::string subject = task("Subject");
  const std::string plain = task("No case");
  const std::string sliced = task("Sliced");
  give_case(subject);
  give_case(sliced);
  // The subject moves to the front and repeats are dropped, with the rest in the order given. No
  // state is passed, so nothing is looked up yet: the task without a case and the unknown "gone"
  // are still in the list.
  const auto candidates = calvorine_lib::review_session::case_candidates(subject, {sliced, subject, plain, "gone", sliced});
  EXPECT_EQ(candidates, (std::vector<std::string>{subject, sliced, plain, "gone"}));
  auto label = [](const std::string& id) { return "L(" + id.substr(0, 4) + ")"; };
  // This step reads the ledger: the task without a case and the missing one drop out silently, and
  // the two that remain keep the candidates' order. The label comes from the callback, followed by
  // the full task id.
  EXPECT_EQ(calvorine_lib::review_session::case_tasks(*state_, project_, candidates, label),
            (std::vector<std::string>{"L(" + subject.substr(0, 4) + ") (task_id `" + subject + "`)",
                                      "L(" + sliced.substr(0, 4) + ") (task_id `" + sliced + "`)"}));
  EXPECT_TRUE(calvorine_lib::review_session::case_tasks(*state_, project_, {}, label).empty());
  // A ledger that cannot be opened gives no lines.
  EXPECT_TRUE(calvorine_lib::review_session::case_tasks(*state_, "../not-a-project", candidates, label).empty());
}

TEST_F(AppOpsSessions, SubjectsAreDescribedInOneLine) {
  std::string seventh;
  // The loop makes seven tasks because the description shows the task number: the last one becomes
  // number 7, which with the key passed in gives VOQ-7.
  for (int i = 1; i <= 7; ++i) seventh = task(i == 7 ? "Docs" : "T" + std::to_string(i));
  auto t = calvorine_lib::review_session::subject(*state_, project_, ChangesSubject{ChangesSubject::Task{seventh}}, "VOQ");
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->description, "VOQ-7 \"Docs\"");
  ASSERT_TRUE(t->task);
  EXPECT_EQ(t->task->id, seventh);

  ASSERT_TRUE(ledger([](Connection& c) {
    return events::append_project_event(c, Actor::user(), payload::InitiativeCreated{"i1", "Alpha", InitiativeState::Active, false}, 1);
  }));
  auto i = calvorine_lib::review_session::subject(*state_, project_, ChangesSubject{ChangesSubject::Initiative{"i1"}}, "VOQ");
  ASSERT_TRUE(i);
  // Only a task subject fills in the task; for an Initiative it stays empty, so callers must check
  // before using it.
  EXPECT_FALSE(i->task);
  EXPECT_EQ(i->description, "the Initiative \"Alpha\"");

  auto no_ini = calvorine_lib::review_session::subject(*state_, project_, ChangesSubject{ChangesSubject::Initiative{"zz"}}, "VOQ");
  ASSERT_FALSE(no_ini);
  EXPECT_EQ(no_ini.error().display(), "no initiative has the id zz");
  auto no_task = calvorine_lib::review_session::subject(*state_, project_, ChangesSubject{ChangesSubject::Task{"zz"}}, "VOQ");
  ASSERT_FALSE(no_task);
  EXPECT_EQ(no_task.error().display(), "task not found: zz");
}

TEST_F(AppOpsSessions, ProjectContextsWithBaseBranches) {
  // One repository of the three gets a base branch, so the result must show both a set value and
  // unset ones.
  registry_exec("UPDATE project_repos SET base_branch = 'main' WHERE path = '/r/two'");
  auto ctx = calvorine_lib::review_session::review_project(*state_, project_);
  ASSERT_TRUE(ctx) << ctx.error().display();
  // The order is the one given to add_project. Sorted by path, /r/three would come before /r/two.
  const calvorine_lib::review_session::BaseBranches expected = {
      {"/r/one", std::nullopt}, {"/r/two", std::string("main")}, {"/r/three", std::nullopt}};
  EXPECT_EQ(ctx->base_branches, expected);
  EXPECT_EQ(ctx->agent_program, std::nullopt);
  EXPECT_EQ(calvorine_lib::review_session::worktree_project(*state_, project_)->base_branches, expected);
  // A project without repositories gives an empty list, not an error.
  EXPECT_TRUE(calvorine_lib::review_session::worktree_project(*state_, bare_)->base_branches.empty());
  auto missing = calvorine_lib::review_session::review_project(*state_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "project not found: nope");

  auto free = calvorine_lib::free_agent::project_context(*state_, project_);
  ASSERT_TRUE(free);
  EXPECT_EQ(free->project.key, "VOQ");
  // No repository is read-only until its column is set, so the list starts empty.
  EXPECT_TRUE(calvorine_lib::free_agent::read_only_repos(*state_, project_)->empty());
  registry_exec("UPDATE project_repos SET read_only = 1 WHERE path IN ('/r/three', '/r/one')");
  // The rows come back with /r/one first, although the IN list above names /r/three first.
  EXPECT_EQ(*calvorine_lib::free_agent::read_only_repos(*state_, project_),
            (std::vector<std::string>{"/r/one", "/r/three"}));
}

TEST_F(AppOpsSessions, TaskAndReplicaWritesTheReplicaIdOnce) {
  const std::string id = task("Helper");
  // Removing the stored id forces the first call below to create and save one. The second call
  // must then find that same id; if the first did not save it, the two would differ.
  ASSERT_TRUE(ledger([](Connection& c) -> calvorine_core::store::Result<void> {
    CV_TRY_VOID(c.exec("DELETE FROM meta WHERE key = 'replica_id'"));
    return {};
  }));
  auto first = calvorine_lib::helper_session::task_and_replica(*state_, project_, id);
  ASSERT_TRUE(first) << first.error().display();
  auto second = calvorine_lib::helper_session::task_and_replica(*state_, project_, id);
  EXPECT_EQ(first->replica_id, second->replica_id);
  EXPECT_FALSE(first->replica_id.empty());
  auto gone = calvorine_lib::helper_session::task_and_replica(*state_, project_, "zz");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "task not found: zz");
}

TEST_F(AppOpsSessions, TrailRecordAndHandoverReads) {
  const std::string id = task("Traced");
  // Nothing kept: nothing written, the ledger not even opened.
  EXPECT_TRUE(calvorine_lib::session_commands::trail_ledger::record_span(*state_, "../not-a-project", id, "s1", {}));
  calvorine_core::domain::TrailFile f;
  f.repo = "/r/one";
  f.path = "src/a.cpp";
  f.edited = 3;
  // The clock is handed in as a function, so the test can choose the time. It returns -20, and the
  // event is stored with time 0.
  ASSERT_TRUE(calvorine_lib::session_commands::trail_ledger::record_span(*state_, project_, id, "sess-1", {f}, [] { return std::int64_t{-20}; }));
  const auto evs = *calvorine_lib::handover::task_events(*state_, project_, id);
  // One event is the task's creation and the other is the trail, so recording the span added
  // exactly one.
  ASSERT_EQ(evs.size(), 2u);
  const auto* trail = evs.back().payload.get_if<payload::TrailRecorded>();
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(trail->session_id, "sess-1");
  EXPECT_EQ(trail->files, std::vector<calvorine_core::domain::TrailFile>{f});
  // The session id passed to record_span appears twice: in the payload and as the agent that wrote
  // the event.
  EXPECT_EQ(evs.back().actor, Actor::agent("sess-1"));
  EXPECT_EQ(evs.back().timestamp, 0);  // a clock before the epoch

  ::testing::internal::CaptureStderr();
  // A failure here is not returned to the caller: the result is an empty list and the reason goes
  // to stderr, with the task id and the underlying error.
  EXPECT_TRUE(calvorine_lib::handover::closing_words_events(*state_, "bad", "t1").empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "closing words unavailable for t1: project not found: bad\n");
  EXPECT_TRUE(calvorine_lib::commands::authorship_ledger::merge_records(*state_, project_)->empty());

  // The task note by id and by number, none for a task that is not there.
  using calvorine_lib::commands::authorship_ledger::TaskRef;
  // Two layers to check: the outer one says whether the lookup worked, the inner one whether there
  // is a note. The message tells the two failures apart.
  const auto by_id = calvorine_lib::commands::authorship_ledger::task_note(*state_, project_, TaskRef::id(id));
  ASSERT_TRUE(by_id && *by_id) << (by_id ? "no note" : by_id.error().display());
  EXPECT_EQ((*by_id)->title, "Traced");
  const auto by_number = calvorine_lib::commands::authorship_ledger::task_note(*state_, project_, TaskRef::number((*by_id)->number));
  ASSERT_TRUE(by_number && *by_number);
  EXPECT_EQ((*by_number)->task_id, id);
  // A number that no task has is a successful lookup with no value. The next line shows the other
  // case, where the project itself cannot be found and the call fails.
  EXPECT_EQ(*calvorine_lib::commands::authorship_ledger::task_note(*state_, project_, TaskRef::number(999)), std::nullopt);
  EXPECT_FALSE(calvorine_lib::commands::authorship_ledger::task_note(*state_, "../x", TaskRef::id(id)));
}

// Closing a working span takes the task's trail out of the store and writes it as one record,
// one summary per file; a span with nothing touched writes none.
TEST_F(AppOpsSessions, ClosingASpanRecordsItsTrail) {
  namespace trail = calvorine_machine::agent::trail;
  // The trail store belongs to the process, not to the fixture, so anything held under these two
  // ids is taken out before the steps are recorded. The second task gets no steps.
  const std::string id = task("Worked");
  const std::string quiet = task("Idle");
  (void)trail::Trails::global().take(id);
  (void)trail::Trails::global().take(quiet);
  // Two steps touch the same file, with 40 for the read and 50 for the edit. They must merge into
  // one summary that keeps both numbers, so three steps give two files.
  trail::Step read{0, 40, trail::Kind::Read, "one", "src/a.cpp", std::nullopt, {}};
  trail::Step edited{0, 50, trail::Kind::Edited, "one", "src/a.cpp", std::nullopt, {"open"}};
  trail::Step named{0, 45, trail::Kind::Named, "two", "lib.rs", std::nullopt, {}};
  (void)trail::Trails::global().record(id, {read, edited, named});

  (void)calvorine_lib::session_commands::finalize_span(*state_, project_, id, "sess-9");
  (void)calvorine_lib::session_commands::finalize_span(*state_, project_, quiet, "sess-10");

  // Closing the span must empty the store for this task; steps left behind would be there again
  // for the next span.
  EXPECT_TRUE(trail::Trails::global().steps(id).empty());
  const auto evs = *calvorine_lib::handover::task_events(*state_, project_, id);
  std::vector<const payload::TrailRecorded*> trails;
  for (const auto& e : evs) {
    // The stream also holds the creation event and may hold others from closing the span, so trail
    // events are picked out by payload type and not by position.
    if (const auto* t = e.payload.get_if<payload::TrailRecorded>()) {
      trails.push_back(t);
      EXPECT_EQ(e.actor, Actor::agent("sess-9"));
    }
  }
  ASSERT_EQ(trails.size(), 1u);
  EXPECT_EQ(trails[0]->session_id, "sess-9");
  // The ledger must hold the same summaries that kept derives from the raw steps. The checks after
  // this pin the first file's values directly, so an error inside kept would still show.
  EXPECT_EQ(trails[0]->files, trail::kept({read, edited, named}));
  ASSERT_EQ(trails[0]->files.size(), 2u);
  EXPECT_EQ(trails[0]->files[0].path, "src/a.cpp");
  EXPECT_EQ(trails[0]->files[0].read, 40);
  EXPECT_EQ(trails[0]->files[0].edited, 50);
  const auto idle = *calvorine_lib::handover::task_events(*state_, project_, quiet);
  for (const auto& e : idle) {
    EXPECT_EQ(e.payload.get_if<payload::TrailRecorded>(), nullptr);
  }
}

TEST_F(AppOpsSessions, ImportingAnIssueFillsTheTaskInOrder) {
  // The label exists before the import, with its own colour, so the test can see that it is
  // reused.
  ASSERT_TRUE(ledger([](Connection& c) { return events::create_label(c, "Bug", "#ff0000", 1); }));
  tops::IssueImport issue;
  issue.title = "Crash on start";
  issue.body = "  Steps:\n1. open  ";
  // "bug " is trimmed and matched to the existing "Bug" whatever the case, the blank one is
  // dropped, the next two are refused by skips_label, and "fresh" is created. Five entries
  // therefore give two label_added events.
  issue.labels = {"bug ", "  ", "in progress", "skip-me", "fresh"};
  issue.skips_label = [](std::string_view l) { return l == "in progress" || l == "skip-me"; };
  issue.assignee = "ana";
  issue.due_date = "2030-01-02";
  // A blank reporter counts as none, so no reported_by event is expected for this issue.
  issue.reporter = "  ";
  issue.now = 77;
  auto id = tops::import_issue(*state_, project_, issue);
  ASSERT_TRUE(id) << id.error().display();
  // The sequence is part of the check: creation first, then description, assignee, labels and due
  // date. A reordered import would fail here even if the final task looked the same.
  EXPECT_EQ(types(*id), (std::vector<std::string>{"task_created", "description_changed", "assignee_changed",
                                                  "label_added", "label_added", "due_date_changed"}));
  const auto t = *tops::read_task(*state_, project_, *id);
  EXPECT_EQ(t.description, "  Steps:\n1. open  ");  // stored unchanged
  EXPECT_EQ(t.labels, (std::vector<std::string>{"Bug", "fresh"}));
  const auto labels = *tops::project_labels(*state_, project_);
  ASSERT_EQ(labels.size(), 2u);
  // The existing label keeps its colour and the one created by the import gets the default grey,
  // so importing must not recolour labels.
  for (const auto& l : labels) EXPECT_EQ(l.color, l.name == "Bug" ? "#ff0000" : "#6b7280") << l.name;

  tops::IssueImport blank;
  blank.title = "Only whitespace";
  // A body of nothing but whitespace adds no description_changed event, while the first issue's
  // body kept its outer spaces. Whitespace decides whether there is a description, but is not
  // trimmed from one.
  blank.body = " \n\t ";
  blank.reporter = "rita";
  blank.cloud = true;
  auto id2 = *tops::import_issue(*state_, project_, blank);
  EXPECT_EQ(types(id2), (std::vector<std::string>{"task_created", "reported_by"}));
  // With cloud set, the task exists at once but its number is still pending, so code that shows
  // the number must allow for that.
  EXPECT_TRUE(tops::read_task(*state_, project_, id2)->number_pending);

  auto all = *tops::every_task(*state_, project_);
  EXPECT_EQ(all.size(), 2u);
}

TEST_F(AppOpsSessions, LinkingPullingAndTheTrackerRegistryRows) {
  const std::string id = task("Linked");
  auto linked = tops::link_issue(*state_, project_, id, "github:o/r", "12", "https://x/12", true);
  ASSERT_TRUE(linked) << linked.error().display();
  EXPECT_EQ(types(id).back(), "tracker_linked");
  // Linking checks that the task exists and fails for an unknown id.
  ASSERT_FALSE(tops::link_issue(*state_, project_, "zz", "github:o/r", "1", "u", false));

  const auto snap = *calvorine_core::json::parse(R"({"title":"Linked"})");
  ASSERT_TRUE(tops::save_first_snapshot(*state_, project_, id, "github:o/r", "12", snap, 5));
  EXPECT_EQ(*tops::read_snapshot(*state_, project_, id), snap);
  // Removing the link and dropping the snapshot are two calls, and the test makes both before it
  // expects no snapshot.
  ASSERT_TRUE(tops::unlink(*state_, project_, id, "github:o/r", "12"));
  ASSERT_TRUE(tops::drop_snapshot(*state_, project_, id));
  EXPECT_EQ(*tops::read_snapshot(*state_, project_, id), std::nullopt);
  ASSERT_TRUE(tops::drop_snapshot(*state_, project_, id));  // nothing left to remove

  const TrackerRef ref{TrackerRef::Kind::GitHub, "o/r"};
  EXPECT_EQ(ref.text(), "github:o/r");
  // Each pulled change brings its own event id and clock value. The actor and replica id are not
  // in it: the checks below show that both are derived from the tracker reference.
  auto pulled = tops::pull_changes(*state_, project_, id, ref,
                                   {{calvorine_core::domain::Event::new_id(), calvorine_core::domain::Hlc{9000, 0},
                                     payload::TitleChanged{"Renamed remotely"}}});
  ASSERT_TRUE(pulled) << pulled.error().display();
  EXPECT_EQ(pulled->title, "Renamed remotely");
  const auto stream = *ledger([&](Connection& c) { return events::load_task_events(c, id); });
  // Starts from the first event only so that the variable has a value. The loop then replaces it
  // with each title change, which leaves the latest one in stream order.
  auto last = stream.front();
  for (const auto& e : stream) {
    if (e.payload.get_if<payload::TitleChanged>() != nullptr) last = e;
  }
  EXPECT_EQ(last.actor, Actor::tracker("github:o/r"));
  // The replica id is "tracker:" in front of the reference text, which itself contains a colon, so
  // splitting at the last colon would cut it wrongly.
  EXPECT_EQ(last.replica_id, "tracker:github:o/r");

  // Dismissing twice keeps one row with the later time.
  ASSERT_TRUE(tops::dismiss_offer(*state_, project_, "github:o/r", "7"));
  ASSERT_TRUE(tops::dismiss_offer(*state_, project_, "github:o/r", "7"));
  EXPECT_EQ(*tops::dismissed_keys(*state_, project_, "github:o/r"), std::vector<std::string>{"7"});
  // Restoring takes the tracker and no issue key, so it clears the dismissals for that tracker as
  // a whole.
  ASSERT_TRUE(tops::restore_offers(*state_, project_, "github:o/r"));
  EXPECT_TRUE(tops::dismissed_keys(*state_, project_, "github:o/r")->empty());

  // The first GitHub connection becomes the project's repository; a second one leaves it.
  using calvorine_lib::store::tracker::TrackerSettings;
  ASSERT_TRUE(tops::bind(*state_, project_, TrackerSettings::new_for("github:o/r"), TrackerRef::Kind::GitHub, "o/r", true));
  ASSERT_TRUE(tops::bind(*state_, project_, TrackerSettings::new_for("github:o/second"), TrackerRef::Kind::GitHub,
                         "o/second", false));
  EXPECT_EQ(*tops::remote_tracker(*state_, project_), "o/r");
  // The second connection did not become the project's repository, but it still counts as
  // connected.
  EXPECT_EQ(tops::connected(*state_, project_)->size(), 2u);
  ASSERT_TRUE(tops::mark_swept(*state_, project_, "github:o/r", 4242));
  // The first dereference opens the result and the arrow opens the optional settings inside it.
  EXPECT_EQ((*tops::settings_for(*state_, project_, "github:o/r"))->last_swept_at, 4242);
  ASSERT_TRUE(tops::unbind(*state_, project_, "github:o/r"));
  // After unbinding, the lookup still succeeds but holds no settings, so the check is on the inner
  // optional and not on an error.
  EXPECT_FALSE(*tops::settings_for(*state_, project_, "github:o/r"));
  // This lookup takes no project, only the tracker reference. The second connection is still bound
  // and is found; the first was unbound from the one project that had it.
  EXPECT_TRUE(*tops::connected_anywhere(*state_, "github:o/second"));
  EXPECT_FALSE(*tops::connected_anywhere(*state_, "github:o/r"));
}

}  // namespace
