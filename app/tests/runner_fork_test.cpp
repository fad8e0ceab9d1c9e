// A task's first session started from a copy of another task's conversation: which conversation
// is copied, the note that orients the new session, and the launch that records the fork.
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>

#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "harness/harness.h"
#include "runner/steps.h"
#include "runner_fixture.h"
#include "store/events.h"

namespace runner_test {
namespace {

namespace events = calvorine_core::store::events;
using calvorine_core::domain::Actor;

// The fixture sends claude's configuration folder into the test's own root, so a conversation
// exists only when a test writes its transcript. The helpers append events straight to the
// replica's store, which lets a test build a task's past without launching anything. Whether a
// task can be forked thus rests on two separate things: the recorded session and the transcript on
// disk.
class RunnerFork : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it is checked here
    // before root_ is used.
    if (HasFatalFailure()) return;
    const char* before = ::getenv("CLAUDE_CONFIG_DIR");
    // The value is copied before setenv runs, because the pointer from getenv may not survive a
    // change to the environment.
    saved_home_ = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("CLAUDE_CONFIG_DIR", (root_ / "claude-home").c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a leftover path would reach later tests in
    // the same binary. A variable that was unset is unset again rather than left as an empty
    // string, which a reader could tell apart.
    if (saved_home_) {
      ::setenv("CLAUDE_CONFIG_DIR", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("CLAUDE_CONFIG_DIR");
    }
    RunnerTest::TearDown();
  }

  // Leaves the conversation's transcript where claude keeps it, so that the session exists.
  void keep_transcript(const std::string& session_id) {
    // One project folder serves every session, although the sessions record different worktrees
    // such as "/w/parent" and "/w/reviewed". The cases that expect a source therefore need a
    // lookup that goes by session id and not by the worktree's path.
    const auto folder = root_ / "claude-home" / "projects" / "-work-parent";
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // helper returns.
    std::ofstream(folder / (session_id + ".jsonl")) << "{}\n";
  }
  std::string create(const std::string& title, const std::optional<std::string>& parent = std::nullopt) {
    // Tasks are created at 1000 and add() stamps its events 1100, so a task's history follows its
    // creation.
    auto made = events::create_task(replica_->conn(), Actor::user(), title, parent, std::nullopt, 1000);
    // An ASSERT cannot be used in a function that returns a value; a failure is recorded and the
    // caller gets an empty id.
    EXPECT_TRUE(made) << made.error().display();
    return made ? made->task.id : std::string();
  }
  void add(const std::string& task, const calvorine_core::domain::EventPayload& p) {
    auto stored = events::append_event(replica_->conn(), task, Actor::system(), p, 1100);
    // This ends only the helper. The calling test carries on with the failure recorded.
    ASSERT_TRUE(stored) << stored.error().display();
  }
  void had_session(const std::string& task, const std::string& session_id, const std::string& folder) {
    // Only the event is written. For the conversation to count as existing, keep_transcript must
    // be called with the same session id.
    add(task, payload::SessionStarted{session_id, folder, std::nullopt, std::string("claude")});
  }
  // A hand-off of findings on `about`'s changes, naming `fork_from`.
  void handed_off(const std::string& task, const std::string& about, const std::optional<std::string>& fork_from) {
    payload::FindingsHandedOff h;
    h.handoff_id = calvorine_core::domain::Event::new_id();
    // The subject says whose changes the findings are about, while fork_from says whose
    // conversation to copy. They are set apart so that a test can give the first without the
    // second.
    h.subject.v = calvorine_core::domain::ChangesSubject::Task{about};
    h.fork_from = fork_from;
    add(task, h);
  }

  // Empty means that the variable was not set before the test.
  std::optional<std::string> saved_home_;
};

// Returned by reference because the case table below keeps the address.
const calvorine_machine::harness::Harness& claude() {
  return calvorine_machine::harness::resolve_harness(std::string("claude"), std::nullopt, std::nullopt);
}
// Stands in the table for a harness whose conversations cannot be forked.
const calvorine_machine::harness::Harness& codex() {
  return calvorine_machine::harness::resolve_harness(std::string("codex"), std::nullopt, std::nullopt);
}

// Each case differs from a neighbour in one condition, so a wrong answer points at the rule that
// broke: the fork flag, a session of the task's own, the harness, the transcript, or the
// hand-off's choice over the parent.
TEST_F(RunnerFork, TheSourceIsTheHandOffsTaskOrTheParentWhileItsConversationExists) {
  const auto parent = create("Parent");
  had_session(parent, "parent-conv", "/w/parent");
  keep_transcript("parent-conv");
  const auto reviewed = create("Reviewed work");
  had_session(reviewed, "reviewed-conv", "/w/reviewed");
  keep_transcript("reviewed-conv");
  const auto gone = create("Gone");
  had_session(gone, "gone-conv", "/w/gone");  // no transcript left

  struct Case {
    std::string what;
    // The task is made inside the loop and not while the table is built, so that a failure in
    // making it is reported under the case's SCOPED_TRACE.
    std::function<std::string()> make;  // the task to launch
    const calvorine_machine::harness::Harness* harness;
    std::optional<std::string> source;  // the source task, none for no fork
  } cases[] = {
      {"a sub-task set to fork from its parent",
       [&] {
         const auto t = create("Child", parent);
         // Having a parent is not enough. This event turns the fork on, and the next case leaves
         // it out and expects no source.
         add(t, payload::ForkParentSessionChanged{true});
         return t;
       },
       &claude(), parent},
      {"a sub-task not set to fork", [&] { return create("Child", parent); }, &claude(), std::nullopt},
      {"a task that had a session of its own",
       [&] {
         const auto t = create("Child", parent);
         add(t, payload::ForkParentSessionChanged{true});
         // The flag and the parent are as in the first case; the task's own session is what rules
         // out a fork, since only a first session starts from a copy.
         had_session(t, "own-conv", "/w/own");
         keep_transcript("own-conv");
         return t;
       },
       &claude(), std::nullopt},
      {"a harness that cannot fork",
       [&] {
         const auto t = create("Child", parent);
         add(t, payload::ForkParentSessionChanged{true});
         return t;
       },
       &codex(), std::nullopt},
      {"a parent whose conversation is gone",
       [&] {
         // The parent's session is on record but its transcript was never written, so the record
         // alone must not yield a source.
         const auto t = create("Child", gone);
         add(t, payload::ForkParentSessionChanged{true});
         return t;
       },
       &claude(), std::nullopt},
      {"a fix task whose first hand-off names the reviewed task",
       [&] {
         const auto t = create("Fix", parent);
         add(t, payload::ForkParentSessionChanged{true});
         // Both the parent and the reviewed task have a conversation and the flag is set, so this
         // shows the hand-off being preferred to the parent.
         handed_off(t, reviewed, reviewed);
         return t;
       },
       &claude(), reviewed},
      {"a fix task whose hand-off names none falls back to its parent",
       [&] {
         const auto t = create("Fix", parent);
         add(t, payload::ForkParentSessionChanged{true});
         // The findings are still about `reviewed`, yet the parent is expected: the subject of a
         // hand-off does not choose the source, only fork_from does.
         handed_off(t, reviewed, std::nullopt);
         return t;
       },
       &claude(), parent},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto id = k.make();
    const auto task = replica_->task(id);
    auto found = steps::fork_source(*replica_, "proj", *k.harness, task);
    // There are two layers here: an error means the lookup failed, while a successful empty
    // optional means that the session starts without a fork.
    ASSERT_TRUE(found) << found.error().display();
    // This has to be fatal, because the optional is dereferenced below.
    ASSERT_EQ(found->has_value(), k.source.has_value());
    if (!k.source) continue;
    EXPECT_EQ((*found)->task.id, *k.source);
    EXPECT_EQ((*found)->session_id, *k.source == parent ? "parent-conv" : "reviewed-conv");
    EXPECT_EQ((*found)->worktree, *k.source == parent ? "/w/parent" : "/w/reviewed");
  }
}

TEST_F(RunnerFork, AnUnreadableSourceTaskIsTheLaunchsError) {
  const auto t = create("Fix");
  // The task has no parent and no fork flag, so the lookup comes from fork_from alone. A missing
  // source must surface as an error and not pass for "no fork". The subject is unknown too, but
  // the error has to name the fork_from id.
  handed_off(t, "reviewed-elsewhere", std::string("no-such-task"));
  auto task = replica_->task(t);
  auto found = steps::fork_source(*replica_, "proj", claude(), task);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().display(), StoreError::task_not_found("no-such-task").display());
}

// Builds a task in memory, without a store, with just the id, number and title set.
Task task_numbered(std::string id, std::int64_t number, std::string title) {
  Task t;
  t.id = std::move(id);
  t.number = number;
  t.title = std::move(title);
  return t;
}

TEST(RunnerForkOrientation, TheNoteNamesBothTasksTheirFoldersAndTheRelation) {
  // The note is made from values alone, so this needs no fixture. The source carries the task, its
  // session id and its worktree, in that order.
  steps::ForkSource source{task_numbered("src", 7, "Build the parser"), "conv", "/w/src/app"};
  Task sub = task_numbered("me", 12, "Parse dates");
  sub.parent_id = "src";
  // The whole text is compared, so any change of wording must be made here too. The two extra
  // folders follow the main worktree in one list.
  EXPECT_EQ(steps::fork_orientation("TST", sub, source, "/w/me/app", {"/w/me/lib", "/w/me/docs"}, "tst-12-parse"),
            "## You are a new session, forked from TST-7's conversation\n\nEverything above this message happened in "
            "the session working **TST-7: Build the parser**, in its worktree at `/w/src/app`. That conversation has "
            "been copied so you start with what it knew. You are no longer that session.\n\n- You are working "
            "**TST-12: Parse dates**, a sub-task of TST-7.\n- Your worktree is `/w/me/app`, `/w/me/lib`, `/w/me/docs`, "
            "on branch `tst-12-parse`. Work only there.\n- Do **not** read from, edit, commit in or run commands "
            "against `/w/src/app` \u2014 that is the parent's checkout, and another session may be working it.\n- "
            "Your Calvorine MCP tools now act on TST-12, not TST-7.\n- Paths, branches and task numbers in the "
            "conversation above are the parent's. Re-check anything you rely on in your own worktree before acting on "
            "it.\n\nYour brief follows.");

  // A fix task: findings on another task's changes.
  auto fix_of = [](std::optional<std::string> parent) {
    Task t = task_numbered("fix", 13, "Fix findings");
    t.parent_id = std::move(parent);
    calvorine_core::domain::Handoff h;
    h.subject.v = calvorine_core::domain::ChangesSubject::Task{"src"};
    // The hand-off is what makes this a fix task; the parent then decides between the two
    // wordings, under the source or elsewhere.
    t.handoffs.push_back(h);
    return t;
  };
  struct Case {
    std::string what;
    Task task;
    std::string relation;
  } cases[] = {
      {"a fix task under the source",
       fix_of(std::string("src")),
       "a Fix Task filed under TST-7 for review findings on its Changes. Your branch is cut from TST-7's, and lands "
       "back on it"},
      {"a fix task elsewhere",
       fix_of(std::string("other")),
       "a Fix Task for review findings on work that includes TST-7's. TST-7's branch has already merged; the code to "
       "fix is on your own branch, cut from where that work was collected"},
      {"a task without a parent", task_numbered("me", 12, "Parse dates"), "a sub-task of TST-7"},
  };
  // The last case has neither parent nor hand-off and still reads as a sub-task, so that is the
  // wording used when no hand-off is present.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto note = steps::fork_orientation("TST", k.task, source, "/w/me/app", {}, "b");
    // For the first case this gives "**TST-13: Fix findings**, a Fix Task filed under TST-7 …".
    // The closing full stop and newline make sure nothing follows the relation.
    const auto own = "**TST-" + std::to_string(k.task.number) + ": " + k.task.title + "**, " + k.relation + ".\n";
    EXPECT_NE(note.find(own), std::string::npos) << note;
    // With no extra folders the list holds one path and no stray comma.
    EXPECT_NE(note.find("- Your worktree is `/w/me/app`, on branch `b`."), std::string::npos) << note;
  }
}

TEST_F(RunnerFork, ASubTasksFirstSessionStartsFromItsParentsConversation) {
  const auto parent = create("Parent");
  had_session(parent, "parent-conv", "/w/parent");
  keep_transcript("parent-conv");
  // From here on the fixture's task is the child, which the launch and the checks below work on.
  task_id_ = create("Child", parent);
  add(task_id_, payload::ForkParentSessionChanged{true});
  // The agent must not finish by itself, or the session might be over before is_running is asked.
  install_agent("hang\n");
  begin(default_road());
  pump();
  ASSERT_TRUE(replica_->sessions()->is_running(task_id_));

  const auto events = replica_->events_of(task_id_);
  const auto started = payloads<payload::SessionStarted>(events);
  const auto forked = payloads<payload::SessionForked>(events);
  // The sizes are fatal checks because the first element of each list is read next.
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(forked.size(), 1u);
  // The fork is recorded against the new session, which has an id of its own; the parent's id
  // appears only as the origin.
  EXPECT_EQ(forked[0].session_id, started[0].session_id);
  EXPECT_NE(forked[0].session_id, "parent-conv");
  EXPECT_EQ(forked[0].from_task_id, parent);
  EXPECT_EQ(forked[0].from_session_id, "parent-conv");

  // The program was asked to fork that conversation, with the note before the brief.
  // The program writes its line once it runs, which may be after the launch returned.
  std::string text;
  // Waits up to 400 times 50 ms, about 20 seconds. The file is read afresh each time, and only a
  // newline ends the wait, so a half-written line is never taken for the whole.
  for (int i = 0; i < 400 && text.find('\n') == std::string::npos; ++i) {
    std::ifstream log(root_ / "claude.log");
    text.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    if (text.find('\n') == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // If no newline came, substr takes all the text and the assertion after it prints what there
  // was.
  const auto entries = calvorine_core::json::from_text<calvorine_core::json::Value>(text.substr(0, text.find('\n')));
  ASSERT_TRUE(entries) << text;
  const auto* argv = entries->find("argv");
  ASSERT_TRUE(argv != nullptr && argv->is_array());
  std::vector<std::string> words;
  for (const auto& w : argv->as_array()) words.push_back(w.as_string());
  // Gives the argument after `word`, or an empty string when the word is absent or comes last.
  auto after = [&](const std::string& word) {
    auto it = std::find(words.begin(), words.end(), word);
    return it == words.end() || it + 1 == words.end() ? std::string() : *(it + 1);
  };
  // The three arguments work together: the conversation to resume, the order to fork it, and the
  // id the copy gets, which must match the recorded event.
  EXPECT_EQ(after("--resume"), "parent-conv");
  EXPECT_NE(std::find(words.begin(), words.end(), "--fork-session"), words.end());
  EXPECT_EQ(after("--session-id"), forked[0].session_id);
  const auto numbered = [&](const std::string& id) { return "TST-" + std::to_string(replica_->task(id).number); };
  const std::string opening = "## You are a new session, forked from " + numbered(parent) + "'s conversation";
  // The prompt is found by how it begins, so the test does not depend on its place among the
  // arguments.
  const auto prompt = std::find_if(words.begin(), words.end(), [&](const std::string& w) { return w.starts_with(opening); });
  ASSERT_NE(prompt, words.end()) << text;
  EXPECT_NE(prompt->find("a sub-task of " + numbered(parent)), std::string::npos);
  // The note's last words, a blank line and then the task's own brief, with nothing after it.
  EXPECT_TRUE(prompt->ends_with("Your brief follows.\n\nWork on Child")) << *prompt;
  // What the copied conversation already spent is kept apart from the new session's own.
  EXPECT_TRUE(std::filesystem::exists(root_ / "data" / "projects" / "proj" / "usage" / "inherited" /
                                      (forked[0].session_id + ".json")));
}

}  // namespace
}  // namespace runner_test
