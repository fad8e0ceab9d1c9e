// Reconciling a project when the program opens it: the shared settings move between the project
// stream and the registry (the stream wins once it has a value), and the transcripts of the
// project's sessions are archived when transcripts are kept; the initiatives this machine drives
// carry on once the page opens the project.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent_sandbox.h"
#include "state/state.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/sessions_runs.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "reconcile/reconcile.h"
#include "session_store/transcript_archive.h"
#include "shell/recording_shell.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/initiatives.h"
#include "store/paths.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "store/settings.h"

namespace calvorine_lib::commands {
namespace {

namespace fs = std::filesystem;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace session_store = calvorine_machine::session_store;
using calvorine_core::domain::Actor;
using calvorine_core::store::Result;
using Conn = calvorine_core::store::sqlite::Connection;

// Runs the reconcile pass against a real registry and real ledgers in a sandbox folder. Each test
// first puts settings, sessions or an initiative in place through the registry and ledger helpers,
// calls reconcile, and then reads the registry, the stream, the archives or the task back. State,
// application and job pool are shared by the whole fixture and refer to one another, so they are
// built and taken down in a fixed order. The last test also compares the start-up pass with the
// one that runs when the project is opened.
class ReconcileProject : public calvorine_test::AgentSandbox {
 protected:
  void SetUp() override {
    AgentSandbox::SetUp();
    data_ = root_ / "data";
    fs::create_directories(data_);
    AppState::Openers o;
    // Both stores open under data_, so the archive checks can look in the same folder.
    o.ledger = [this](std::string_view id) -> Result<Conn> {
      return events::open_in(calvorine_core::store::paths::DataDir(data_), std::string(id));
    };
    o.registry = [this]() -> Result<store::Registry> { return store::registry::open_at((data_ / "registry.db").string()); };
    // Does nothing, so whatever the tests observe comes from the pass itself.
    o.backfill = [](AppState&, const std::string&) {};
    state.emplace(std::move(o));
    // The application takes the shell and the pool, then manages the state, so all three must
    // exist by now.
    app.emplace(sh, jobs);
    app->manage(*state);
    auto made = state->with_registry([&](store::Registry& reg) {
      return store::registry::create_project(reg.connection(), "P", "PP", {}, 1);
    });
    ASSERT_TRUE(made) << made.error().display();
    project_ = made->id;
  }
  void TearDown() override {
    // A pass leaves jobs behind (retiring cloud branches) that use the application: they end first.
    jobs.shutdown();
    // Released before the state it manages.
    app.reset();
    state.reset();
    // Last, because the ledger and registry files lie under the sandbox's root_.
    AgentSandbox::TearDown();
  }

  ReconcileReport reconcile() {
    auto report = reconcile_project(*app, project_);
    EXPECT_TRUE(report) << report.error().display();
    // After a failed pass the report is empty, so the caller's checks go on with zero counts.
    return report ? *report : ReconcileReport{};
  }
  // Passes on whatever Result the callable gives. Callers that only write may drop it, as a
  // failure is already reported here.
  template <typename F>
  auto registry(F&& f) {
    auto r = state->with_registry([&](store::Registry& reg) { return f(reg); });
    EXPECT_TRUE(r) << r.error().display();
    return r;
  }
  calvorine_core::domain::ProjectConfig stream() {
    auto config = state->with_ledger(project_, [](Conn& c) { return events::project_config(c); });
    EXPECT_TRUE(config) << config.error().display();
    return config ? *config : calvorine_core::domain::ProjectConfig{};
  }
  // A task with the pi session `session_id`: stopped, or cut off with the program (no stop recorded).
  // Answers the task's id; `parent` makes it a sub-task.
  std::string task_with_pi_session(const std::string& session_id, bool stopped,
                                   const std::optional<std::string>& parent = std::nullopt) {
    // The stated return type lets the lambda return a plain id that is wrapped in a Result.
    auto made = state->with_ledger(project_, [&](Conn& c) -> Result<std::string> {
      auto task = CV_TRY(events::create_task(c, Actor::user(), "T", parent, std::nullopt, 10));
      CV_TRY(events::append_event(c, task.task.id, Actor::system(),
                                  payload::SessionStarted{session_id, "/w", std::nullopt, "pi"}, 20));
      // Without this event the session still counts as running in the ledger, which is the state a
      // pass has to settle.
      if (stopped) {
        CV_TRY(events::append_event(c, task.task.id, Actor::user(),
                                    payload::SessionStopped{session_id, "stopped", std::nullopt}, 30));
      }
      return task.task.id;
    });
    EXPECT_TRUE(made) << made.error().display();
    return made ? *made : std::string();
  }
  void write_live_pi(const std::string& session_id, const std::string& text) {
    // The session id ends the file name, as in 2024_S.jsonl for session S.
    const auto path = root_ / "pi-agent" / "sessions" / "--w--" / ("2024_" + session_id + ".jsonl");
    fs::create_directories(path.parent_path());
    // Replaces the whole file, and the temporary stream closes at the end of the statement, so the
    // text is written before a pass reads it.
    std::ofstream(path) << text;
  }
  static std::string line(const std::string& id, const std::string& text) {
    // The text is inserted unescaped, so it must hold no quotes or backslashes. The newline is
    // left to the caller.
    return R"({"type":"message","id":")" + id + R"(","message":{"role":"user","content":")" + text + "\"}}";
  }

  fs::path data_;
  std::string project_;
  // The shell and the pool are declared before the state and application, so they are destroyed
  // after them.
  shell::RecordingShell sh;
  JobPool jobs;
  // Optional so that SetUp can build it once data_ is known and TearDown can end it at a chosen
  // moment.
  std::optional<AppState> state;
  std::optional<App> app;
};

TEST_F(ReconcileProject, RegistrySettingsArePublishedOnceThenTheStreamWins) {
  // Written to the registry alone, so the stream has no value yet and the first pass has something
  // to publish.
  registry([&](store::Registry& reg) { return store::registry::set_agent_model(reg.connection(), project_, "opus"); });
  reconcile();
  EXPECT_EQ(stream().setting("agent_model"), "opus") << "published from the registry";

  // Another machine's change arrives on the stream; the next reconcile copies it back.
  auto set = state->with_ledger(project_, [](Conn& c) {
    return events::set_project_setting(c, "agent_model", std::string("sonnet"), 30);
  });
  ASSERT_TRUE(set) << set.error().display();
  // The two sides now disagree, "opus" in the registry and "sonnet" on the stream, and the
  // stream's value must win.
  reconcile();
  EXPECT_EQ(registry([&](store::Registry& reg) { return store::registry::get_agent_model(reg.connection(), project_); }).value(),
            std::optional<std::string>("sonnet"));
  EXPECT_EQ(stream().setting("agent_model"), "sonnet") << "the registry's old value is not published again";
}

TEST_F(ReconcileProject, TranscriptsAreArchivedOnlyWhileTheyAreKept) {
  // Stopped long ago: only the transcript pass looks at it again.
  task_with_pi_session("S", true);
  // The live transcript exists before the first pass, so its missing archive is due to the setting
  // and not to a missing file.
  write_live_pi("S", line("1", "a") + "\n");
  const calvorine_core::store::paths::DataDir data(data_);

  reconcile();
  EXPECT_EQ(session_store::transcripts::read_archive(data, project_, "S"), std::nullopt) << "transcripts are not kept";

  registry([](store::Registry& reg) { return store::registry::set_store_transcripts(reg.connection(), true); });
  write_live_pi("S", line("1", "a") + "\n" + line("2", "b") + "\n");
  reconcile();
  // The live file ends in a newline but the archive reads back without it: two lines joined by a
  // single newline.
  EXPECT_EQ(session_store::transcripts::read_archive(data, project_, "S"), line("1", "a") + "\n" + line("2", "b"));
}

TEST_F(ReconcileProject, ASessionIdThatIsNoFileNameNamesNoArchive) {
  registry([](store::Registry& reg) { return store::registry::set_store_transcripts(reg.connection(), true); });
  // Left running, so the pass has a session to settle even though its id cannot name a file.
  task_with_pi_session("../escape", false);
  const auto report = reconcile();
  EXPECT_EQ(report.reconciled, 1u) << "the task itself is still settled";
  // Where "../escape" would lead from a folder directly below projects.
  EXPECT_FALSE(fs::exists(data_ / "projects" / "escape.jsonl.gz"));
  EXPECT_TRUE(session_store::transcripts::stored_archives(calvorine_core::store::paths::DataDir(data_)).empty());
}

TEST_F(ReconcileProject, ASubTasksSessionCutOffWithTheProgramIsSettledToo) {
  // The parent's session is already stopped, so the single settled task can only be the child.
  const auto parent = task_with_pi_session("P", true);
  const auto child = task_with_pi_session("C", false, parent);
  const auto report = reconcile();
  EXPECT_EQ(report.reconciled, 1u);
  ASSERT_EQ(report.interrupted.size(), 1u);
  EXPECT_EQ(report.interrupted[0].task_id, child);
  auto task = state->with_ledger(project_, [&](Conn& c) { return events::get_task(c, child); });
  ASSERT_TRUE(task) << task.error().display();
  EXPECT_FALSE(task->session->running);
  EXPECT_EQ(task->state, calvorine_core::domain::TaskState::NeedsAttention);
  // The first pass recorded the end of the session in the ledger, so repeating it finds no running
  // session.
  EXPECT_EQ(reconcile().reconciled, 0u) << "nothing is left for a second pass";
}

TEST_F(ReconcileProject, OpeningTheProjectStepsTheInitiativesDrivenHereAndTheStartUpPassLeavesThemToTheSteward) {
  namespace domain = calvorine_core::domain;
  // Active, driven by this machine, with a budget already used up: its driver's next step parks it.
  auto made = state->with_ledger(project_, [](Conn& c) -> Result<void> {
    CV_TRY(events::append_project_event(c, Actor::user(),
                                        payload::InitiativeCreated{"i1", "Login", domain::InitiativeState::Active, false}, 10));
    domain::StewardSettings s;
    s.width = 1;
    // With a budget of zero nothing needs to be spent first: the first step already finds it used
    // up.
    s.budget_cents = 0;
    CV_TRY(events::append_project_event(c, Actor::user(), payload::InitiativeStewardSet{"i1", s}, 11));
    // The replica id has to exist before the claim that makes this machine the driver.
    CV_TRY(events::ensure_replica_id(c));
    CV_TRY(events::append_project_event(c, Actor::user(), payload::InitiativeDriverClaimed{"i1", std::nullopt}, 12));
    return {};
  });
  ASSERT_TRUE(made) << made.error().display();
  // Reads the ledger on each call and answers the cause of parking, or nothing while the
  // initiative is not parked.
  auto parked = [&] {
    auto i = state->with_ledger(project_, [](Conn& c) { return calvorine_core::store::initiatives::get_initiative_by_id(c, "i1"); });
    EXPECT_TRUE(i) << i.error().display();
    return i && i->parked ? std::optional(i->parked->cause) : std::nullopt;
  };

  // This pass has to come first: once the initiative is parked, nothing would show that the
  // start-up pass left it alone.
  auto at_start = reconcile_at_start(*app, project_);
  ASSERT_TRUE(at_start) << at_start.error().display();
  EXPECT_EQ(parked(), std::nullopt) << "at start-up the Steward's own start resumes it";

  // The ledger still holds the same active initiative, so the parking that follows comes from this
  // way of opening the project.
  reconcile();
  EXPECT_EQ(parked(), std::optional(domain::ParkCause::Budget)) << "the command stepped the driver";
}

}  // namespace
}  // namespace calvorine_lib::commands
