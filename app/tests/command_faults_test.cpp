// A command whose work throws answers its call with the failure, and the job pool, the main loop
// and the commands after it go on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>

#include "json/write.h"
#include "bindings/dispatch.h"
#include "lib/jobs.h"
#include "shell/invocation.h"
#include "shell/main_loop.h"
#include "shell/recording_shell.h"

namespace calvorine_lib {
namespace {

// Sends commands that throw through the dispatcher, and throwing work straight into the job pool
// and the main loop, then checks that later work still runs. The small bodies below either throw
// or answer, and kTable gives them names and kinds. call() dispatches one by name and waits on a
// slot it shares with the invocation, so an answer is read the same way whichever kind of command
// gave it.
void throws_bad_alloc(App&, shell::Invocation&&) { throw std::bad_alloc(); }
void throws_runtime_error(App&, shell::Invocation&&) { throw std::runtime_error("the disk went away"); }
void throws_int(App&, shell::Invocation&&) { throw 7; }
void answers_fine(App&, shell::Invocation&& inv) { inv.resolve("\"fine\""); }

// The two standard exceptions are listed under both kinds, so that each is tried both ways. The
// thrown int, which has no message to quote, is tried as Async alone.
constexpr dispatch::Command kTable[] = {
    {"alloc_async", dispatch::Kind::Async, &throws_bad_alloc},
    {"alloc_sync", dispatch::Kind::Sync, &throws_bad_alloc},
    {"runtime_async", dispatch::Kind::Async, &throws_runtime_error},
    {"runtime_sync", dispatch::Kind::Sync, &throws_runtime_error},
    {"other_async", dispatch::Kind::Async, &throws_int},
    {"fine_async", dispatch::Kind::Async, &answers_fine},
    {"fine_sync", dispatch::Kind::Sync, &answers_fine},
};

std::string quoted(std::string_view text) {
  std::string out;
  calvorine_core::json::write_string(out, text);
  return out;
}

// The slot is told whether the name was handled before it is waited on. A missing answer becomes a
// failed one whose text is not valid JSON, so it cannot be mistaken for any expected failure.
shell::Answer call(App& app, const std::string& name) {
  auto slot = std::make_shared<shell::AnswerSlot>();
  const bool handled = dispatch::dispatch(app, kTable, shell::Invocation(name, {}, "main", slot));
  slot->dispatched(handled);
  auto out = slot->wait();
  EXPECT_TRUE(handled) << name;
  if (!out.answer) return shell::Answer{false, "<no answer>"};
  return *out.answer;
}

TEST(CommandFaults, AThrowingCommandAnswersItsFailureAndTheNextCommandRuns) {
  shell::RecordingShell sh;
  JobPool jobs;
  App app(sh, jobs);
  // The failure names the command and then the cause: fixed words for bad_alloc, the exception's
  // own message for runtime_error, and "an unknown error" for a thrown value of another type.
  const std::pair<const char*, const char*> cases[] = {
      {"alloc_async", "command alloc_async failed: out of memory"},
      {"alloc_sync", "command alloc_sync failed: out of memory"},
      {"runtime_async", "command runtime_async failed: the disk went away"},
      {"runtime_sync", "command runtime_sync failed: the disk went away"},
      {"other_async", "command other_async failed: an unknown error"},
  };
  for (const auto& [name, text] : cases) {
    const shell::Answer failed = call(app, name);
    EXPECT_FALSE(failed.ok) << name;
    EXPECT_EQ(failed.json, quoted(text)) << name;
    // The pool and the dispatcher still serve both kinds.
    EXPECT_EQ(call(app, "fine_async"), (shell::Answer{true, "\"fine\""})) << "after " << name;
    EXPECT_EQ(call(app, "fine_sync"), (shell::Answer{true, "\"fine\""})) << "after " << name;
  }
  jobs.shutdown();
}

TEST(CommandFaults, AThrowingJobLeavesThePoolWorking) {
  // One worker, so the last job runs on the thread the throwing ones ran on.
  JobPool jobs(1);
  std::promise<void> ran;
  auto done = ran.get_future();
  ASSERT_TRUE(jobs.submit([] { throw std::bad_alloc(); }));
  ASSERT_TRUE(jobs.submit([] { throw std::runtime_error("no"); }));
  ASSERT_TRUE(jobs.submit([&] { ran.set_value(); }));
  // The time limit turns a worker that died on an earlier job into a failed test instead of one
  // that hangs.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  jobs.shutdown();
  EXPECT_EQ(jobs.threads(), 0u);
}

TEST(CommandFaults, AThrowingTaskLeavesTheMainLoopRunning) {
  shell::MainLoop loop;
  int after = 0;
  loop.post([] { throw std::bad_alloc(); });
  loop.post([] { throw std::runtime_error("no"); });
  loop.post([&] { ++after; });
  // Tasks that throw count as run too, so the two that threw and the one that did not make 3.
  EXPECT_EQ(loop.run_pending(), 3u);
  EXPECT_EQ(after, 1);

  // The same again under run(), which comes back here only if the loop outlives the throw and
  // reaches the second task, the one that calls quit().
  loop.post([] { throw std::runtime_error("no"); });
  loop.post([&] {
    ++after;
    loop.quit();
  });
  loop.run();
  EXPECT_EQ(after, 2);
}

}  // namespace
}  // namespace calvorine_lib
