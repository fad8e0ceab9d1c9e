/*
 * Runs `run_headless` against a scripted fake agent and checks what reaches the host's events, the
 * caller's callback and the registry. A test writes a scenario, starts a run, waits on a future
 * which the finish callback fulfils, then reads the recorded events or the logged arguments. The
 * registry knows a run by its key together with its kind. The fake driver is one object shared by
 * the runs of a test, so its scenario, log path and flags have to be set before the start they are
 * meant for. The last test uses real git repositories to see which files a run can write.
 */
#include "agent/session/headless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "agent/read_only.h"
#include "env_vars.h"
#include "process/spawn.h"
#include "session_fixture.h"

using namespace session_test;

namespace {

// gtest builds a new fixture for each test, so the registry starts empty and no events carry over.
// `dir` is declared first and so destroyed last, after the fixture has let go of the host and the
// registry.
class HeadlessTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeDriver driver;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<HeadlessRegistry> registry = std::make_shared<HeadlessRegistry>();

  // Starts a run of `scenario`; the outcome arrives on the returned future.
  std::future<HeadlessOutcome> start(const std::string& key, const std::string& kind, const std::string& scenario,
                                     std::optional<std::string> token = std::nullopt, OnSessionId on_id = nullptr) {
    // The file name comes from key and kind, so a second start with the same pair rewrites the
    // first one's scenario: key `two` and kind `eval` both times give `two-eval.scenario`.
    driver.scenario = dir.write(key + "-" + kind + ".scenario", scenario);
    // The callback shares ownership of the promise, because this function returns while the run
    // may still be going. `set_value` throws when called twice, so the helper relies on one
    // outcome for each run.
    auto done = std::make_shared<std::promise<HeadlessOutcome>>();
    auto future = done->get_future();
    auto r = run_headless(host, driver, registry, key, dir.path.string(), {}, "do it", std::nullopt, token, kind,
                          std::nullopt, std::nullopt, {}, false, [done](HeadlessOutcome o) { done->set_value(std::move(o)); },
                          std::move(on_id));
    // gtest's ASSERT macros return without a value and cannot be used in a function that returns a
    // future, so a refused start is only recorded here and the caller goes on.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return future;
  }

  // Keeps the order in which the host recorded the events. Only the key is compared, so runs of
  // two kinds under one key would come back mixed.
  std::vector<json::Value> activity(const std::string& key) {
    std::vector<json::Value> out;
    for (const auto& e : host->events()) {
      if (e.event == "session://headless-activity" && e.payload.find("taskId")->as_string() == key) out.push_back(e.payload);
    }
    return out;
  }

  // Gives the first done event of the key, whatever its kind. Tests call it straight after
  // `outcome.get()` with no further wait, so they need the event to be recorded before the outcome
  // is handed over.
  std::optional<json::Value> done_event(const std::string& key) {
    for (const auto& e : host->events()) {
      if (e.event == "session://headless-done" && e.payload.find("taskId")->as_string() == key) return e.payload;
    }
    return std::nullopt;
  }

  // Reads the log afresh on each call. A log that cannot be opened gives an empty list, not a
  // failure.
  std::vector<std::string> logged_argv() {
    std::ifstream log(driver.log);
    std::vector<std::string> argv;
    for (std::string line; std::getline(log, line);) {
      // The prefix `argv` and its tab are five characters, so a logged `--headless` comes back
      // without them; other lines of the log are passed over.
      if (line.rfind("argv\t", 0) == 0) argv.push_back(line.substr(5));
    }
    return argv;
  }
};

// A missing field and one that is not a string both read as empty, so a wrong payload shows up as
// a failed comparison instead of a null dereference.
std::string text_of(const json::Value& v, const char* key) {
  const auto* f = v.find(key);
  return f && f->is_string() ? f->as_string() : "";
}

TEST_F(HeadlessTest, StreamLinesBecomeActivityAndTheFirstResultCostReachesTheCaller) {
  driver.log = dir.path / "argv.log";
  auto outcome = start("t", "ask_question",
                       "print {\"type\":\"text\",\"text\":\"one\"}\n"
                       "print    \n"
                       "print not json\n"
                       "print {\"type\":\"tool\",\"name\":\"Bash\",\"id\":\"tu1\",\"summary\":\"ls -la\"}\n"
                       "print {\"type\":\"tool\",\"name\":\"Read\"}\n"
                       "print {\"type\":\"error\",\"error\":\"bad\"}\n"
                       "print {\"type\":\"result\",\"result\":\"r\",\"total_cost_usd\":2}\n"
                       "print {\"type\":\"result\",\"result\":\"r\",\"total_cost_usd\":5.5}\n"
                       "stderr something went wrong\n");
  auto o = outcome.get();
  ASSERT_TRUE(o.cost_usd);
  // The first result counts: the later 5.5 neither replaces the 2 nor is added to it.
  EXPECT_DOUBLE_EQ(*o.cost_usd, 2.0);
  EXPECT_FALSE(o.stopped);
  EXPECT_NE(o.error_tail.find("something went wrong"), std::string::npos);
  auto done = done_event("t");
  ASSERT_TRUE(done);
  EXPECT_EQ(text_of(*done, "kind"), "ask_question");
  EXPECT_FALSE(done->find("stopped")->as_bool());

  // The reader may still be emptying the pipe after the end event; wait for the last line.
  host->wait_until([&](const std::vector<Emitted>&) { return false; }, std::chrono::milliseconds(100));
  auto events = activity("t");
  // Eight printed lines give four events: the blank line, the line that is not JSON and the two
  // results send none.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(text_of(events[0], "event"), "text");
  EXPECT_EQ(text_of(events[0], "value"), "one");
  EXPECT_EQ(text_of(events[1], "event"), "tool_input");  // the line's tool item is not sent again
  EXPECT_EQ(text_of(events[1], "value"), "ls -la");
  EXPECT_EQ(text_of(events[1], "tool"), "Bash");
  EXPECT_EQ(text_of(events[1], "toolId"), "tu1");
  EXPECT_EQ(text_of(events[2], "event"), "tool");
  EXPECT_EQ(text_of(events[2], "value"), "Read");
  EXPECT_EQ(text_of(events[3], "event"), "error");
  EXPECT_EQ(text_of(events[3], "value"), "bad");
  // The whole command line is compared, so this also shows that no session id is passed when the
  // caller gives no `on_id` callback.
  EXPECT_EQ(logged_argv(), (std::vector<std::string>{FAKE_AGENT_PATH, "--headless", "do it"}));
  EXPECT_FALSE(registry->is_running("t", "ask_question"));
}

// Text that is not JSON is skipped and reading goes on, but bytes that are not UTF-8 end it, so
// the well-formed `after` line is never sent.
TEST_F(HeadlessTest, AnInvalidUtf8LineEndsTheReading) {
  // The doubled backslashes put the escapes into the scenario as plain text; the file itself holds
  // no raw 0xFF byte.
  auto o = start("u", "eval",
                 "print {\"type\":\"text\",\"text\":\"before\"}\n"
                 "print \\xff\\xfe\n"
                 "print {\"type\":\"text\",\"text\":\"after\"}\n")
               .get();
  EXPECT_FALSE(o.cost_usd);
  // The predicate never holds, so this is a plain pause that gives a wrongly sent `after` time to
  // arrive before the events are counted.
  host->wait_until([&](const std::vector<Emitted>&) { return false; }, std::chrono::milliseconds(100));
  auto events = activity("u");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(text_of(events[0], "value"), "before");
}

TEST_F(HeadlessTest, CostsThatAreNotNumbersAreNoCostAndNoResultEndsWithoutTheFullWait) {
  // Taken before the start, so the measured time includes launching the program. The steady clock
  // does not jump when the system time is changed.
  auto begun = std::chrono::steady_clock::now();
  // The cost is the JSON string "2", which is not converted to a number.
  auto o = start("c", "eval", "print {\"type\":\"result\",\"total_cost_usd\":\"2\"}\n").get();
  EXPECT_FALSE(o.cost_usd);
  // Without a cost the run does not sit out the five-second wait.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
}

TEST_F(HeadlessTest, ReviewEvalRunsReadOnlyAndEvalDoesNot) {
  driver.log = dir.path / "ro.log";
  start("r", "review_eval", "print {}\n").get();
  auto ro = logged_argv();
  // Without the removal, arguments left by the first run could still be in the log when the second
  // run's are read.
  std::filesystem::remove(driver.log);
  start("r", "eval", "print {}\n").get();
  auto rw = logged_argv();
  EXPECT_EQ(ro.back(), "--read-only");
  EXPECT_NE(rw.back(), "--read-only");
}

TEST_F(HeadlessTest, CallerChosenSessionIdIsMadeBeforeTheStartAndPassedOn) {
  driver.log = dir.path / "id.log";
  std::string chosen;
  // `chosen` is captured by reference and may be read once `get()` has returned. The id in the
  // stream must not replace it: `from-stream` has 11 characters and would fail the length check
  // below.
  start("s", "eval", "print {\"type\":\"session\",\"id\":\"from-stream\"}\n", std::nullopt,
        [&](std::string id) { chosen = std::move(id); })
      .get();
  ASSERT_EQ(chosen.size(), 36u);  // a UUID chosen before the program started
  EXPECT_EQ(logged_argv().back(), "--session-id=" + chosen);

  // With this off, the id has to come from the stream, and the first `session` line is the one
  // reported.
  driver.chosen_ids = false;
  // A promise can be set only once, so reporting `second` as well would throw in the callback. The
  // id gets its own wait because the outcome may arrive before the stream has been read to its
  // end.
  std::promise<std::string> reported;
  auto got = reported.get_future();
  start("s2", "eval", "print {\"type\":\"session\",\"id\":\"first\"}\nprint {\"type\":\"session\",\"id\":\"second\"}\n",
        std::nullopt, [&](std::string id) { reported.set_value(std::move(id)); })
      .get();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got.get(), "first");
}

TEST_F(HeadlessTest, MissingProgramRegistersNothing) {
  driver.program = std::nullopt;
  // A start that fails must leave no entry behind, or `is_running` and `stop` would act on a run
  // that does not exist.
  auto r = run_headless(host, driver, registry, "m", dir.path.string(), {}, "p", std::nullopt, std::nullopt, "eval",
                        std::nullopt, std::nullopt, {}, false, nullptr, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "the `fake` CLI was not found. Install the fake first.");
  EXPECT_TRUE(registry->list().empty());
}

TEST_F(HeadlessTest, AModelThatReadsAsAnOptionStartsNothing) {
  // The driver still has its program here, so the refusal comes from the model argument alone.
  auto r = run_headless(host, driver, registry, "m", dir.path.string(), {}, "p", std::nullopt, std::nullopt, "eval",
                        std::string("--dangerously-skip-permissions"), std::nullopt, {}, false, nullptr, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "`--dangerously-skip-permissions` is not a model name: it would read as an option");
  EXPECT_TRUE(registry->list().empty());
}

TEST_F(HeadlessTest, StopEndsTheWholeGroupAndReturnsAtOnceWithTheTokens) {
  auto pidfile = dir.path / "gc.pid";
  auto outcome = start("k", "eval", "ignore-term\ngrandchild " + pidfile.string() + "\nprint {\"type\":\"text\",\"text\":\"up\"}\nhang\n",
                       std::string("tok-1"));
  pid_t grandchild = read_pid(pidfile);
  // A pid of 0 or below does not name a single process, so the `gone` check at the end would prove
  // nothing.
  ASSERT_GT(grandchild, 0);
  std::optional<std::uint32_t> leader;
  host->wait_until([&](const std::vector<Emitted>&) {
    // The predicate ignores the events and asks the registry, whose entry may have no pid yet.
    // Taking the first entry is enough because this test starts one run.
    auto runs = registry->list();
    if (!runs.empty() && runs[0].pid) leader = runs[0].pid;
    return leader.has_value();
  });
  ASSERT_TRUE(leader);
  EXPECT_TRUE(registry->is_running("k", "eval"));
  EXPECT_FALSE(registry->is_running("k", "ask_question"));

  // The key matches but the kind does not, so nothing is stopped and the run is still there for
  // the next call.
  auto none = registry->stop("k", "ask_question");
  EXPECT_EQ(none.count, 0u);
  auto report = registry->stop("k", "eval");
  EXPECT_EQ(report.count, 1u);
  EXPECT_EQ(report.tokens, std::vector<std::string>{"tok-1"});
  EXPECT_FALSE(registry->is_running("k", "eval"));

  auto o = outcome.get();
  EXPECT_TRUE(o.stopped);
  EXPECT_TRUE(done_event("k")->find("stopped")->as_bool());
  EXPECT_TRUE(gone(static_cast<pid_t>(*leader)));
  // The leader's end alone would not show that the stop reached the processes it had started.
  EXPECT_TRUE(gone(grandchild));
}

TEST_F(HeadlessTest, StopRightAfterTheStartReportsStopped) {
  auto outcome = start("e", "eval", "hang\n");
  // There is no wait for a pid, unlike in the test above, so the stop may come before the program
  // is up; it still has to count the run and mark its outcome.
  auto report = registry->stop("e", "eval");
  EXPECT_EQ(report.count, 1u);
  EXPECT_TRUE(report.tokens.empty());
  auto o = outcome.get();
  EXPECT_TRUE(o.stopped);
  EXPECT_TRUE(done_event("e")->find("stopped")->as_bool());
}

TEST_F(HeadlessTest, TwoRunsOfOneKeyAndKindStopTogetherAndTokensMustMatch) {
  auto a = start("two", "eval", "hang\n", std::string("ta"));
  auto b = start("two", "eval", "hang\n");
  EXPECT_EQ(registry->list().size(), 2u);
  // A run without a token never matches a token stop.
  auto by_token = registry->stop_token("two", "eval", "tb");
  // `tb` matches neither the run holding `ta` nor the one without a token, so both are left for
  // the stop that follows.
  EXPECT_EQ(by_token.count, 0u);
  auto report = registry->stop("two", "eval");
  EXPECT_EQ(report.count, 2u);
  // Two runs were stopped but one token is listed: a run without a token adds to the count only.
  EXPECT_EQ(report.tokens, std::vector<std::string>{"ta"});
  EXPECT_TRUE(a.get().stopped);
  EXPECT_TRUE(b.get().stopped);
  EXPECT_TRUE(registry->list().empty());
}

// The owner of the registry waits for the runs' threads, done notices included, before it goes:
// a notice that reached a state already gone was a crash at exit.
TEST_F(HeadlessTest, TheOwnersWaitEndsOnlyOnceEveryRunsDoneNoticeHasReturned) {
  EXPECT_TRUE(registry->wait_for_threads(std::chrono::milliseconds(0)));
  // Both runs read this one file, so it is written once here and the `start` helper is not used.
  driver.scenario = dir.write("w-eval.scenario", "hang\n");
  // Atomic because the two callbacks may run on different threads at the same time.
  std::atomic<int> notices{0};
  for (const char* key : {"w1", "w2"}) {
    auto r = run_headless(host, driver, registry, key, dir.path.string(), {}, "do it", std::nullopt, std::nullopt,
                          "eval", std::nullopt, std::nullopt, {}, false, [&notices](HeadlessOutcome) {
                            // The delay separates the end of a program from the return of its
                            // notice: a wait that ended with the programs would find fewer than
                            // two notices counted.
                            std::this_thread::sleep_for(std::chrono::milliseconds(300));
                            ++notices;
                          },
                          nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  EXPECT_FALSE(registry->wait_for_threads(std::chrono::milliseconds(50))) << "the runs hang until ended";
  registry->end_all(std::chrono::milliseconds(500));
  EXPECT_TRUE(registry->wait_for_threads(std::chrono::seconds(10)));
  EXPECT_EQ(notices.load(), 2);
}

}  // namespace

namespace {

// A failed command is recorded as a test failure and returns an empty string, so a caller
// comparing with "" still cannot pass by accident.
std::string git_ok(const std::vector<std::string>& args) {
  calvorine_core::process::Command c;
  c.argv = {"git"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  auto out = calvorine_core::process::run(c);
  EXPECT_TRUE(out && out->success()) << args.front() << ": " << (out ? out->err : out.error().message());
  return out ? out->out : std::string();
}

// A file that is missing reads as empty, which differs from the texts expected below.
std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A headless run whose run configuration keeps it out of a read-only repository starts under the
// same fence as a session, whatever its kind, even when that repository's checkout is handed to it
// as a folder to work in: it writes its own worktree and nothing of the read-only repository's.
TEST_F(HeadlessTest, ARunKeptOutOfARepositoryIsFencedLikeASession) {
  namespace fs = std::filesystem;
  const fs::path data = dir.path / "data";
  const fs::path a = dir.path / "A";
  const fs::path b = dir.path / "B";
  for (const auto& d : {data, a, b, dir.path / "home"}) fs::create_directories(d);
  // Set before the first git call, so that git reads its configuration from the temporary home and
  // not from the settings of the machine running the test.
  calvorine_machine::test_env::Env env;
  env.set("CALVORINE_DATA_DIR", data.string());
  env.set("HOME", (dir.path / "home").string());
  env.set("GIT_CONFIG_NOSYSTEM", "1");
  for (const char* name : {"GIT_CONFIG_GLOBAL", "XDG_CONFIG_HOME"}) env.set(name, std::nullopt);
  for (const auto& repo : {a, b}) {
    git_ok({"-C", repo.string(), "init", "--quiet", "-b", "main"});
    std::ofstream(repo / "README.md") << "readme\n";
    git_ok({"-C", repo.string(), "add", "README.md"});
    // The temporary home holds no git identity, so name and address are given on the command line
    // for the commit to work.
    git_ok({"-C", repo.string(), "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "first"});
  }
  const fs::path ws = data / "workspaces" / "task-1";
  const fs::path wt = ws / "A";
  git_ok({"-C", a.string(), "worktree", "add", "--quiet", "-b", "task-1", wt.string(), "main"});

  calvorine_machine::harness::RunConfig run;
  // Only B is listed as read-only; A stays writable, and the worktree made from it lies inside the
  // workspace folder passed here.
  run.read_only_repos = calvorine_machine::agent::read_only::deny_writes({b.string()}, ws);
  run.repositories = {a.string(), b.string()};
  for (const std::string kind : {"ask_question", "wake", "initiative_rebase"}) {
    // The two writes into B come first and the permitted one last, so the `x` in the worktree also
    // shows that the program carried on after the refusals.
    driver.scenario = dir.write(kind + ".scenario", "append " + (b / "README.md").string() + "\nappend " +
                                                        (b / "notes.txt").string() + "\nappend " +
                                                        (wt / (kind + ".txt")).string() + "\n");
    auto done = std::make_shared<std::promise<HeadlessOutcome>>();
    auto future = done->get_future();
    auto r = run_headless(host, driver, registry, "t-" + kind, wt.string(), {b.string()}, "go", std::nullopt,
                          std::nullopt, kind, std::nullopt, std::nullopt, run, false,
                          [done](HeadlessOutcome o) { done->set_value(std::move(o)); }, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // The outcome itself is not looked at; the wait makes sure the run is over before the files
    // are read.
    future.get();
    EXPECT_EQ(contents(b / "README.md"), "readme\n") << kind;
    EXPECT_FALSE(fs::exists(b / "notes.txt")) << kind;
    EXPECT_EQ(contents(wt / (kind + ".txt")), "x") << kind;
  }
  // Porcelain output is empty when nothing is changed or untracked, so this one check covers stray
  // files in B from all three kinds.
  EXPECT_EQ(git_ok({"-C", b.string(), "status", "--porcelain"}), "");
}

}  // namespace
