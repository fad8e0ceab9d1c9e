// Named commands called over the loopback server: synchronous and asynchronous answers, names
// that are no command, argument refusals, error values, and one answer for every call.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "json/codec.h"
#include "lib/app.h"
#include "bindings/dispatch.h"
#include "lib/jobs.h"
#include "shell/http_shell.h"
#include "task_values/workflow.h"

namespace calvorine_lib {
namespace {

using namespace std::chrono_literals;

// Runs a real HttpShell on the loopback address and posts calls to it, checking status, outcome
// header and JSON body. A call goes from the HTTP client to the shell, through the dispatch
// handler to the small command table below, where a binding decodes the named keys and runs one of
// the plain functions. Those functions take no test object, so run counters, the main thread's id
// and the gate that holds an async call are globals. Tests therefore compare counters before and
// after, and reset the gate before use.
std::atomic<int> g_sync_runs{0};
std::atomic<int> g_async_runs{0};
std::atomic<bool> g_on_main{false};
std::thread::id g_main_id;

std::expected<std::string, std::string> echo_text(App&, std::string text) {
  ++g_sync_runs;
  // Compares the running thread with the one that Server recorded before it entered the shell's
  // loop.
  g_on_main = std::this_thread::get_id() == g_main_id;
  return text;
}
std::expected<std::int64_t, std::string> add_numbers(App&, std::int64_t a, std::int64_t b) {
  ++g_sync_runs;
  return a + b;
}
std::expected<std::string, std::string> describe_note(App&, std::optional<std::string> note) {
  return note ? "note: " + *note : std::string("no note");
}
std::expected<void, std::string> always_fails(App&) { return std::unexpected(std::string("it failed: \"on purpose\"")); }
std::expected<std::string, std::string> wait_then_echo(App&, std::uint32_t millis, std::string text) {
  ++g_async_runs;
  // Blocks the thread that runs it for the whole time, so calls overlap only if they get threads
  // of their own.
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  return text;
}

// An async command held until the test opens the gate: what runs beside it is seen while it runs.
struct HeldGate {
  // The mutex covers both values below; the condition variable announces a change of either, to
  // the test and to the command.
  std::mutex mutex;  // guards held, open
  std::condition_variable changed;
  // Counts arrivals and is not lowered on leaving, so the test sets it back to 0 before it waits
  // for 1.
  int held = 0;
  bool open = false;
};
HeldGate g_held_gate;
std::expected<std::string, std::string> hold_then_echo(App&, std::string text) {
  std::unique_lock lock(g_held_gate.mutex);
  // Raised under the lock and announced before waiting: the test then knows that the command is
  // inside its function. The wait releases the mutex, which lets the test take it to open the
  // gate.
  ++g_held_gate.held;
  g_held_gate.changed.notify_all();
  // Bounded, so that a test that fails before it opens the gate still ends.
  g_held_gate.changed.wait_for(lock, 120s, [] { return g_held_gate.open; });
  return text;
}
std::expected<std::string, std::string> state_name(App&, calvorine_core::domain::StateValue v) {
  return std::string(calvorine_core::domain::display_name(v.state));
}
// Reads "value" again from the call's text before its value: a member given twice is refused.
void strict_state(App& app, shell::Invocation&& inv) {
  // Must come before bind, which takes the invocation over. On a refusal the call is answered here
  // and state_name does not run.
  if (auto refused = dispatch::refused_in_text<calvorine_core::domain::StateValue>(inv, "value")) {
    inv.reject(*refused);
    return;
  }
  dispatch::bind<&state_name, "value">(app, std::move(inv));
}

// The strings given to bind are the JSON keys, in the order of the function's parameters after
// App. That order also decides which bad key is reported first. An entry may name a hand-written
// binding instead, as strict_state does.
constexpr dispatch::Command kHttpDispatchTable[] = {
    {"strict_state", dispatch::Kind::Sync, &strict_state},
    {"echo_text", dispatch::Kind::Sync, &dispatch::bind<&echo_text, "text">},
    {"add_numbers", dispatch::Kind::Sync, &dispatch::bind<&add_numbers, "a", "b">},
    {"describe_note", dispatch::Kind::Sync, &dispatch::bind<&describe_note, "note">},
    {"always_fails", dispatch::Kind::Sync, &dispatch::bind<&always_fails>},
    {"wait_then_echo", dispatch::Kind::Async, &dispatch::bind<&wait_then_echo, "millis", "text">},
    {"hold_then_echo", dispatch::Kind::Async, &dispatch::bind<&hold_then_echo, "text">},
};

// Owns a running shell for one test: when the constructor returns, the loop's thread has started
// and its id is recorded, and the destructor stops and joins it.
class Server {
 public:
  Server() : shell(shell::Assets{}, quiet()), app(shell, jobs) {
    EXPECT_TRUE(shell.start().has_value());
    shell::WindowSpec main_window;
    // Must match the X-Calvorine-Window header that client() sends.
    main_window.label = "main";
    EXPECT_TRUE(shell.build_window(main_window).has_value());
    shell::Handlers h;
    h.dispatch = [this](shell::Invocation&& inv) { return dispatch::dispatch(app, kHttpDispatchTable, std::move(inv)); };
    // Makes the constructor wait until g_main_id is written. Without it a test could compare
    // against an unset id.
    std::promise<void> up;
    auto ready = up.get_future();
    main = std::thread([this, h = std::move(h), up = std::move(up)]() mutable {
      g_main_id = std::this_thread::get_id();
      up.set_value();
      shell.run(std::move(h));
    });
    ready.wait();
  }
  ~Server() {
    // The exit request lets run() return so that the join can finish. Destroying a thread that is
    // still joinable would end the process, and the join comes before the members that the loop
    // uses are destroyed.
    shell.request_exit(0);
    main.join();
    jobs.shutdown();
  }
  static shell::HttpShellOptions quiet() {
    shell::HttpShellOptions o;
    o.open_browser = false;
    // Swallows the shell's own messages so they do not mix with the test output.
    o.print = [](const std::string&) {};
    return o;
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", shell.port());
    // The token is read from the running shell, so a client can only be made once the shell has
    // started.
    c.set_default_headers({{"X-Calvorine-Token", shell.token()}, {"X-Calvorine-Window", "main"}});
    c.set_read_timeout(60, 0);
    return c;
  }
  struct Reply {
    int status = 0;
    std::string outcome;
    std::string body;
  };
  Reply call(std::string_view command, std::string_view args) {
    auto c = client();
    auto res = c.Post(("/ipc/" + std::string(command)).c_str(), std::string(args), "application/json");
    // No response at all gives status 0, which fails the caller's status check instead of
    // dereferencing an empty result.
    if (!res) return {};
    return Reply{res->status, res->get_header_value("X-Calvorine-Outcome"), res->body};
  }

  // The order of these members matters: app is built from shell and jobs, so both must come before
  // it, and they are destroyed after it.
  shell::HttpShell shell;
  JobPool jobs;
  App app;
  std::thread main;
};

TEST(DispatchHttp, SyncCommandRunsOnTheMainLoopAndAnswersJson) {
  Server s;
  auto r = s.call("echo_text", R"({"text":"hi \"there\""})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.outcome, "ok");
  EXPECT_EQ(r.body, R"("hi \"there\"")");  // a successful answer that is itself a JSON string
  EXPECT_TRUE(g_on_main.load());
  // Keys are matched by name, so b may stand before a, and a key that no parameter asks for is
  // ignored: 2 + 40 gives 42.
  r = s.call("add_numbers", R"({"b":40,"a":2,"unused":[1,2]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "42");
}

TEST(DispatchHttp, AnswersAreSentUncompressedWhateverTheBrowserAccepts) {
  Server s;
  auto c = s.client();
  // Stops the client from unpacking the body, so the comparison below sees the bytes as they were
  // sent.
  c.set_decompress(false);
  auto res = c.Post("/ipc/echo_text", {{"Accept-Encoding", "gzip, deflate, br"}}, std::string(R"({"text":")") +
                        std::string(4096, 'x') + "\"}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Content-Encoding")) << res->get_header_value("Content-Encoding");
  EXPECT_EQ(res->body, "\"" + std::string(4096, 'x') + "\"");
}

TEST(DispatchHttp, NamesThatAreNoCommandAnswerNotFoundNamingTheCommand) {
  Server s;
  // Near misses of a real name: other case, a trailing space, an encoded leading space and a
  // missing last letter. Lookup must be exact, with no trimming or folding.
  const std::string names[] = {"request_start", "Echo_text", "echo_text ", "%20echo_text", "echo_tex",
                               std::string(40, 'a')};
  for (const auto& name : names) {
    auto r = s.call(name, "{}");
    EXPECT_EQ(r.status, 404) << name;
    EXPECT_EQ(r.outcome, "error") << name;
    // An error body is a JSON string as well, so it is decoded before its text is searched.
    auto text = calvorine_core::json::from_text<std::string>(r.body);
    ASSERT_TRUE(text.has_value()) << r.body;
    EXPECT_NE(text->find("not found"), std::string::npos) << *text;
  }
  auto r = s.call("request_start", R"({"plan":true,"projectId":"p","taskId":"t"})");
  EXPECT_EQ(r.body, R"("command request_start not found")");
  auto empty = s.call("", "{}");
  EXPECT_EQ(empty.status, 404);
}

TEST(DispatchHttp, ArgumentRefusalsNameCommandAndKeyAndNothingRuns) {
  Server s;
  // Other tests raise the same counter, so only the difference counts. Both commands used below
  // increment it when they run.
  const int before = g_sync_runs.load();
  // Each row pairs a call with its exact body. The last row sends an array instead of an object,
  // which is answered like an object without the key.
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  } cases[] = {
      {"echo_text", "{}", R"("invalid args `text` for command `echo_text`: command echo_text missing required key text")"},
      {"echo_text", R"({"text":null})", R"("invalid args `text` for command `echo_text`: invalid type: null, expected a string")"},
      {"add_numbers", R"({"a":"1","b":2})", R"("invalid args `a` for command `add_numbers`: invalid type: string \"1\", expected i64")"},
      // The first key in parameter order is reported, not the first in the text.
      {"add_numbers", R"({"b":"x"})", R"("invalid args `a` for command `add_numbers`: command add_numbers missing required key a")"},
      {"echo_text", "[]", R"("invalid args `text` for command `echo_text`: command echo_text missing required key text")"},
  };
  for (const auto& c : cases) {
    auto r = s.call(c.command, c.args);
    EXPECT_EQ(r.status, 422) << c.args;
    EXPECT_EQ(r.outcome, "error");
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_EQ(g_sync_runs.load(), before);
}

TEST(DispatchHttp, AReaderOfTheCallsTextSeesAMemberGivenTwice) {
  Server s;
  auto once = s.call("strict_state", R"({"value":{"state":"done"}})");
  EXPECT_EQ(once.status, 200) << once.body;
  EXPECT_EQ(once.body, R"("Done")");
  auto twice = s.call("strict_state", R"({"value":{"state":"backlog","state":"done"}})");
  // The body is valid JSON and an ordinary decode might settle on one of the two members, so this
  // refusal comes from reading the call's text.
  EXPECT_EQ(twice.status, 422) << twice.body;
  // rfind with position 0 tests for a prefix: what follows the field name in the message is left
  // open.
  EXPECT_EQ(twice.body.rfind(R"("invalid args `value` for command `strict_state`: duplicate field `state`)", 0), 0u)
      << twice.body;
}

TEST(DispatchHttp, OptionalArgumentsAndErrorValues) {
  Server s;
  EXPECT_EQ(s.call("describe_note", "{}").body, R"("no note")");
  // For an optional parameter null means the same as a missing key, whereas the required text of
  // echo_text refuses null. A value of the wrong type is still refused, as the 5 below shows.
  EXPECT_EQ(s.call("describe_note", R"({"note":null})").body, R"("no note")");
  EXPECT_EQ(s.call("describe_note", R"({"note":"x"})").body, R"("note: x")");
  EXPECT_EQ(s.call("describe_note", R"({"note":5})").status, 422);
  auto r = s.call("always_fails", "{}");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.outcome, "error");
  EXPECT_EQ(r.body, R"("it failed: \"on purpose\"")");
  auto bad = s.call("echo_text", "{not json");
  // A body that does not parse answers 400, which keeps it apart from the 422 for arguments that
  // parse but do not fit.
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.outcome, "error");
}

TEST(DispatchHttp, AsyncCommandsDecodeInTheirJobAndAnswerWhenDone) {
  Server s;
  const int before = g_async_runs.load();
  auto missing = s.call("wait_then_echo", R"({"millis":1})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body,
            R"("invalid args `text` for command `wait_then_echo`: command wait_then_echo missing required key text")");
  // A refused argument must stop the job before the function itself is entered.
  EXPECT_EQ(g_async_runs.load(), before);

  // A slow async call does not hold up a sync call made after it: the async one is held running
  // until the sync one has answered.
  {
    // The gate outlives a single run of this test. If open were still true from a repeated run,
    // the command would not wait and nothing would be held.
    std::lock_guard lock(g_held_gate.mutex);
    g_held_gate.held = 0;
    g_held_gate.open = false;
  }
  auto slow = std::async(std::launch::async, [&] { return s.call("hold_then_echo", R"({"text":"slow"})"); });
  {
    std::unique_lock lock(g_held_gate.mutex);
    // Only after this is the async command known to be running, so the sync call below is sent
    // while it is held.
    ASSERT_TRUE(g_held_gate.changed.wait_for(lock, 60s, [] { return g_held_gate.held == 1; })) << "the async call never ran";
  }
  auto quick = std::async(std::launch::async, [&] { return s.call("echo_text", R"({"text":"quick"})"); });
  // The result is kept and checked later, because the gate must open first. Failing here would
  // leave the slow call held until its time limit.
  const bool answered = quick.wait_for(60s) == std::future_status::ready;
  {
    // Changed under the mutex so that the command cannot test the old value and then miss the
    // notification.
    std::lock_guard lock(g_held_gate.mutex);
    g_held_gate.open = true;
  }
  g_held_gate.changed.notify_all();
  EXPECT_TRUE(answered) << "the sync call waited behind the async one";
  EXPECT_EQ(quick.get().body, R"("quick")");
  EXPECT_EQ(slow.get().body, R"("slow")");
}

TEST(DispatchHttp, EveryCallGetsItsOwnSingleAnswer) {
  Server s;
  constexpr int kCalls = 100;
  std::vector<std::future<Server::Reply>> replies;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    // Takes i by value because the loop moves on while the call runs. The server may be taken by
    // reference: replies is destroyed before it, and these futures wait for their calls.
    replies.push_back(std::async(std::launch::async, [&s, i] {
      return s.call("wait_then_echo", R"({"millis":1000,"text":"call )" + std::to_string(i) + "\"}");
    }));
  }
  for (int i = 0; i < kCalls; ++i) {
    auto r = replies[i].get();
    EXPECT_EQ(r.status, 200);
    // The number in the text ties each answer to its own call, so swapped answers would be
    // noticed.
    EXPECT_EQ(r.body, "\"call " + std::to_string(i) + "\"");
  }
  // They ran side by side, not queued behind one another.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
}

TEST(DispatchHttp, AnswerChannelTakesOnlyTheFirstAnswer) {
  auto slot = std::make_shared<shell::AnswerSlot>();
  {
    shell::Invocation inv("echo_text", {}, "main", slot);
    // The first answer wins. Later ones return false, whether they resolve or reject, and leave
    // the stored "1" as it is.
    EXPECT_TRUE(inv.resolve("1"));
    EXPECT_FALSE(inv.resolve("2"));
    EXPECT_FALSE(inv.reject("late"));
  }
  // Tells the slot whether the dispatcher knew the command, as a caller does after dispatch and
  // before it waits.
  slot->dispatched(true);
  auto out = slot->wait();
  ASSERT_TRUE(out.answer.has_value());
  EXPECT_EQ(out.answer->json, "1");

  // Released without an answer: the waiter learns it and is not left hanging.
  auto unanswered = std::make_shared<shell::AnswerSlot>();
  { shell::Invocation inv("nothing", {}, "main", unanswered); }
  unanswered->dispatched(false);
  auto none = unanswered->wait();
  // The two results are separate: answer says whether anything was sent, handled repeats what
  // dispatched() was given.
  EXPECT_FALSE(none.answer.has_value());
  EXPECT_FALSE(none.handled);
}

}  // namespace
}  // namespace calvorine_lib
