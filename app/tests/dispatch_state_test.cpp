// The application state's frame: connections opened once and cached, open failures retried, the
// vector backfill started once per project, the per-key locks, and the dispatcher's own commands
// run through it.
#include <gtest/gtest.h>

#include <filesystem>

#include "state/state.h"
#include "lib/app.h"
#include "bindings/commands_table.h"
#include "lib/jobs.h"
#include "shell/recording_shell.h"
#include "registry/registry_settings.h"
#include "strict_answer.h"

namespace calvorine_lib::commands {
namespace {

namespace fs = std::filesystem;
using calvorine_core::store::Result;

// Exercises AppState with openers that count their calls, can be told to refuse, and only note
// which project a backfill was asked for. Comparing those counts after several uses shows whether
// a connection was reused, opened again or not wanted at all. An embedder has to be set before a
// backfill can start, and this fake one returns a fixed one-number vector for each text. The last
// test drives the real command table through an App that manages such a state and checks that each
// answer is strict JSON.
struct FakeEmbedder : Embedder {
  std::string fingerprint() const override { return "fake:1"; }
  std::size_t dim() const override { return 1; }
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) const override {
    return std::vector<std::vector<float>>(texts.size(), std::vector<float>{1.0f});
  }
};

class StateTest : public ::testing::Test {
 protected:
  // The process id keeps test programs running at the same time apart. Clearing first removes what
  // an earlier process with the same id may have left.
  StateTest() : dir(fs::temp_directory_path() / ("calvorine-state-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~StateTest() override { fs::remove_all(dir); }

  // The functions capture this fixture, so a state built from them must not outlive it. The tests
  // keep theirs as locals, which end before the fixture does.
  AppState::Openers openers() {
    AppState::Openers o;
    o.ledger = [this](std::string_view id) -> Result<sqlite::Connection> {
      // Counted before the refusal, so a failed attempt counts as an open as well.
      ++ledger_opens;
      if (fail_ledger) return std::unexpected(StoreError::other("ledger refused"));
      // One file per project id, such as p1.db, so projects do not share a ledger.
      return sqlite::Connection::open((dir / (std::string(id) + ".db")).string(), sqlite::OpenOptions{});
    };
    o.registry = [this]() -> Result<store::Registry> {
      ++registry_opens;
      if (fail_registry) return std::unexpected(StoreError::other("registry refused"));
      return store::registry::open_at((dir / "registry.db").string());
    };
    // Starts no work, so the list holds just the requests in order, and a repeated request would
    // show as a second entry.
    o.backfill = [this](AppState&, const std::string& id) { backfills.push_back(id); };
    return o;
  }

  fs::path dir;
  int ledger_opens = 0;
  int registry_opens = 0;
  bool fail_ledger = false;
  bool fail_registry = false;
  std::vector<std::string> backfills;
};

Result<int> ok_value(sqlite::Connection&) { return 7; }

TEST_F(StateTest, LedgerIsOpenedOnceAndBackfillStartsOncePerProject) {
  AppState state(openers());
  state.set_embedder(std::make_shared<FakeEmbedder>());
  EXPECT_EQ(state.with_ledger("p1", ok_value).value(), 7);
  EXPECT_EQ(state.with_ledger("p1", ok_value).value(), 7);
  // Two uses but one open: the second was served from the cached connection.
  EXPECT_EQ(ledger_opens, 1);
  EXPECT_EQ(backfills, (std::vector<std::string>{"p1"}));
  // A function that fails on a just-opened ledger still triggers the backfill.
  auto failed = state.with_ledger("p2", [](sqlite::Connection&) -> Result<int> {
    return std::unexpected(StoreError::task_not_found("t"));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "task not found: t");
  // The project is noted even though the caller got an error, because the ledger itself did open.
  EXPECT_EQ(backfills, (std::vector<std::string>{"p1", "p2"}));
  state.ensure_vector_index("p1");
  // Asking directly for a project already started adds nothing, so the count stays at two.
  EXPECT_EQ(backfills.size(), 2u);
}

TEST_F(StateTest, WithoutAnEmbedderNothingIsRecordedOrStarted) {
  AppState state(openers());
  EXPECT_TRUE(state.with_ledger("p1", ok_value).has_value());
  // Without an embedder the project must not be marked as started either, or the next use would
  // skip its backfill for good.
  EXPECT_TRUE(backfills.empty());
  state.set_embedder(std::make_shared<FakeEmbedder>());
  // Used before the model was there: its backfill starts at this next use, once for the run.
  EXPECT_TRUE(state.with_ledger("p1", ok_value).has_value());
  EXPECT_EQ(backfills, (std::vector<std::string>{"p1"}));
  EXPECT_TRUE(state.with_ledger("p1", ok_value).has_value());
  state.ensure_vector_index("p1");
  EXPECT_EQ(backfills.size(), 1u);
}

TEST_F(StateTest, FailedOpensAreReturnedAndRetried) {
  AppState state(openers());
  fail_ledger = true;
  fail_registry = true;
  // Shared by both functions below. It must stay false, since neither may run without a
  // connection.
  bool ran = false;
  auto l = state.with_ledger("p1", [&](sqlite::Connection&) -> Result<int> {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().display(), "ledger refused");
  auto r = state.with_registry([&](store::Registry&) -> Result<int> {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "registry refused");
  EXPECT_FALSE(ran);
  fail_ledger = false;
  fail_registry = false;
  EXPECT_TRUE(state.with_ledger("p1", ok_value).has_value());
  EXPECT_TRUE(state.with_registry([](store::Registry&) -> Result<int> { return 1; }).has_value());
  EXPECT_TRUE(state.with_registry([](store::Registry&) -> Result<int> { return 1; }).has_value());
  // One refused open and one good one. A failure is not cached, but a success is: the second
  // registry use after recovery does not make it three.
  EXPECT_EQ(ledger_opens, 2);
  EXPECT_EQ(registry_opens, 2);
}

TEST_F(StateTest, PerKeyLocksAreSharedWithinAMapOnly) {
  AppState state(openers());
  auto a = state.start_lock("task-1");
  EXPECT_EQ(a, state.start_lock("task-1"));
  // The whole key counts, so a suffix makes another lock. The same key in another map is also a
  // separate lock, as the next check shows.
  EXPECT_NE(a, state.start_lock("task-1#review"));
  EXPECT_NE(a, state.session_lock("task-1"));
  EXPECT_NE(state.circuit_lock("k"), state.subgraph_lock("k"));
  // A holder of a per-key lock may still use the frame.
  std::lock_guard held(*a);
  EXPECT_TRUE(state.with_ledger("p1", ok_value).has_value());
}

TEST_F(StateTest, TheSecondEmbedderReplacesTheFirst) {
  AppState state(openers());
  EXPECT_EQ(state.embedder(), nullptr);
  auto first = std::make_shared<FakeEmbedder>();
  // Both report the same fingerprint, so the pointer comparison at the end shows that replacing
  // does not depend on it.
  auto second = std::make_shared<FakeEmbedder>();
  state.set_embedder(first);
  state.set_embedder(second);
  EXPECT_EQ(state.embedder(), second);
}

TEST_F(StateTest, StartTimeIsFixedOnce) {
  StartTime t;
  EXPECT_FALSE(t.get().has_value());
  EXPECT_EQ(t.set_once(100), 100);
  // Returns the value that stands, not the one offered: 200 is dropped and 100 comes back.
  EXPECT_EQ(t.set_once(200), 100);
  EXPECT_EQ(t.get(), 100);
}

TEST_F(StateTest, DispatchersOwnCommandsRunThroughTheState) {
  AppState state(openers());
  shell::RecordingShell sh;
  JobPool jobs;
  App app(sh, jobs);
  app.manage(state);
  // Does by hand what a shell does for a call: makes a slot, dispatches, reports whether the name
  // was handled, then waits for the outcome.
  auto call = [&](const char* name, calvorine_core::json::Value args) {
    auto slot = std::make_shared<shell::AnswerSlot>();
    calvorine_core::domain::CommandArgs a;
    a.value = std::move(args);
    const bool handled = dispatch::dispatch(app, command_table(), shell::Invocation(name, a, "main", slot));
    slot->dispatched(handled);
    auto out = slot->wait();
    // An unknown command has no answer, so there is no text to check in that case.
    if (out.answer) calvorine_test::expect_strict_json(name, out.answer->json);
    return out;
  };
  using calvorine_core::json::Object;
  using calvorine_core::json::Value;
  Object junk;
  junk.emplace_back("anything", Value(1));
  EXPECT_EQ(call("get_approve_cross_task_comments", Value(Object{})).answer->json, "false");
  // A command without parameters ignores keys it does not know.
  EXPECT_EQ(call("get_approve_cross_task_comments", Value::object(junk)).answer->json, "false");
  ASSERT_TRUE(state.with_registry([](store::Registry& reg) {
    return store::registry::set_approve_cross_task_comments(reg, true);
  }));
  // The setting was written through the state and not by a command, so reading true shows that
  // commands use the same registry.
  EXPECT_EQ(call("get_approve_cross_task_comments", Value(Object{})).answer->json, "true");
  Object off;
  off.emplace_back("enabled", Value(false));
  // A command that succeeds without a value answers JSON null.
  EXPECT_EQ(call("set_approve_cross_task_comments", Value::object(off)).answer->json, "null");
  EXPECT_EQ(call("get_approve_cross_task_comments", Value(Object{})).answer->json, "false");
  Object not_bool;
  not_bool.emplace_back("enabled", Value("true"));
  EXPECT_FALSE(call("set_approve_cross_task_comments", Value::object(not_bool)).answer->ok);
  // The text "true" is not taken as a boolean. Had it been converted, this would now read true.
  EXPECT_EQ(call("get_approve_cross_task_comments", Value(Object{})).answer->json, "false");

  Object bad;
  bad.emplace_back("labelId", Value("l"));
  bad.emplace_back("projectId", Value("p"));
  // The other two keys are well formed, so the refusal must name this one.
  bad.emplace_back("briefing", Value(5));
  auto refused = call("set_label_agent_briefing", Value::object(bad));
  ASSERT_TRUE(refused.answer.has_value());
  EXPECT_FALSE(refused.answer->ok);
  EXPECT_EQ(refused.answer->json,
            R"("invalid args `briefing` for command `set_label_agent_briefing`: invalid type: integer `5`, expected a string")");
  EXPECT_EQ(ledger_opens, 0);  // refused before anything ran

  auto not_found = call("no_such_command", Value(Object{}));
  // The dispatcher sends nothing for an unknown name and returns false, which leaves the not-found
  // answer to the shell.
  EXPECT_FALSE(not_found.handled);
  EXPECT_FALSE(not_found.answer.has_value());
}

}  // namespace
}  // namespace calvorine_lib::commands
