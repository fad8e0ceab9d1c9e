// Circuits from other machines reach the engines unvalidated, inside synced run-start events:
// deep, wide, self-looping and unreadable circuits must fold in bounded work and hide no task.
#include <gtest/gtest.h>

#include <string>

#include "circuit_engine/advance.h"
#include "circuit_engine/validate.h"
#include "domain/event_payload.h"
#include "task_fold_stream.h"

namespace calvorine_core::domain {
namespace {

// Writes run-start events as raw JSON text, reads them into payloads, adds them to a Stream and
// folds that into a Task, as happens with events synced from another machine. The tests then check
// that a circuit which can't be read stalls just its own run, that an endless loop is held by the
// step limit, and that thousands of steps still fold and validate. The text helpers paste their
// arguments in without escaping, so callers must pass pieces that are already valid JSON.
EventPayload payload_of(const std::string& text) {
  auto p = read_payload(text);
  EXPECT_TRUE(p) << p.error().display();
  return p ? *p : EventPayload{};
}

// steps and edges are comma-joined objects without the outer brackets, and an empty string gives
// an empty list.
std::string run_started(const std::string& steps, const std::string& edges, std::uint32_t max_step_runs = 100) {
  return R"({"type":"run_started","runId":"R","circuitId":"c","circuit":{"id":"c","name":"Hostile",)"
         R"("description":"","projectId":null,"steps":[)" +
         steps + R"(],"edges":[)" + edges + R"(],"maxStepRuns":)" + std::to_string(max_step_runs) +
         R"(,"createdAt":0,"updatedAt":0}})";
}

// id doubles as the name and goes in quotes, while kind is pasted as a bare JSON object.
std::string step(const std::string& id, const std::string& kind) {
  return R"({"id":")" + id + R"(","name":")" + id + R"(","kind":)" + kind + "}";
}

// Every edge gets the same id "e", so the folds below work only if edges are told apart by their
// ends and ports.
std::string edge(const std::string& from, const std::string& port, const std::string& to) {
  return R"({"id":"e","from":")" + from + R"(","port":")" + port + R"(","to":")" + to + R"("})";
}

class Hostile : public ::testing::Test {
 protected:
  Stream s;
  void add_text(const std::string& text) { s.add(payload_of(text)); }
};

TEST_F(Hostile, AnUnreadableCircuitCopyMakesOnlyItsRunUnreadable) {
  struct Case {
    const char* what;
    std::string circuit_steps;
    std::string reason_part;
  };
  std::string deep = R"({"op":"all","arg":[]})";
  // Each pass wraps the condition in one more "not", giving 70 levels around the innermost "all".
  for (int i = 0; i < 70; ++i) deep = R"({"op":"not","arg":)" + deep + "}";
  const Case cases[] = {
      {"a newer version's step kind", step("s", R"({"kind":"start"})") + "," + step("x", R"({"kind":"teleport"})"),
       "unknown variant `teleport`"},
      {"a condition nested past the limit",
       step("s", R"({"kind":"start"})") + "," + step("g", R"({"kind":"gate","expr":)" + deep + "}"),
       "nests more than"},
      {"a step without a name", R"({"id":"s","kind":{"kind":"start"}})", "missing field `name`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh stream for each case keeps the events of one unreadable run out of the next.
    Stream stream;
    // This title comes before the bad run and must survive the fold, which shows that the task
    // itself isn't lost.
    stream.add(payload::TitleChanged{"Still here"});
    const std::string text = run_started(c.circuit_steps, "");
    stream.add(payload_of(text));
    // The event still reads and writes back as given.
    EXPECT_EQ(write_payload(stream.events.back().payload), text);
    // A step start for the unreadable run follows, so the fold also has to cope with later records
    // whose circuit it can't consult.
    payload::StepStarted started;
    started.run_id = "R";
    started.step_run_id = "sr1";
    started.step_id = "x";
    started.attempt = 1;
    stream.add(started);
    const Task t = stream.fold();
    EXPECT_EQ(t.title, "Still here");
    ASSERT_TRUE(t.run);
    EXPECT_EQ(t.run->run_id, "R");
    // The circuit's id and name are still recovered, although its steps could not be read.
    EXPECT_EQ(t.run->circuit_id, "c");
    EXPECT_EQ(t.run->circuit_name, "Hostile");
    EXPECT_EQ(t.run->status, circuit::RunStatus::Stalled);
    ASSERT_TRUE(t.run->reason);
    EXPECT_NE(t.run->reason->find("this run's circuit could not be read"), std::string::npos) << *t.run->reason;
    EXPECT_NE(t.run->reason->find(c.reason_part), std::string::npos) << *t.run->reason;
  }
}

TEST_F(Hostile, ASelfLoopThatFinishesAtOnceStopsAtTheStepLimit) {
  // a loops back to itself on every finish; nothing limits it but the step limit.
  add_text(run_started(step("s", R"({"kind":"start"})") + "," + step("a", R"({"kind":"notify","message":"m"})"),
                       edge("s", "out", "a") + "," + edge("a", "out", "a"), 4294967295u));
  // Each pass starts and finishes a once. The limit above is the largest 32-bit value, so 3000
  // passes come nowhere near it.
  for (int i = 1; i <= 3000; ++i) {
    payload::StepStarted started;
    started.run_id = "R";
    started.step_run_id = "a" + std::to_string(i);
    started.step_id = "a";
    started.attempt = static_cast<std::uint32_t>(i);
    s.add(started);
    payload::StepFinished finished;
    finished.run_id = "R";
    finished.step_run_id = started.step_run_id;
    finished.port = "out";
    s.add(finished);
  }
  const Task t = s.fold();
  ASSERT_TRUE(t.run);
  EXPECT_EQ(t.run->status, circuit::RunStatus::Running);
  // The last finish leads back to a, so it is ready again as attempt 3001.
  EXPECT_EQ(t.run->ready, (std::vector<circuit::ReadyStep>{{"a", 3001}}));
  // 3000 runs of a plus one for the start step, which the fold adds itself, since no event here
  // starts it.
  EXPECT_EQ(t.run->steps.size(), 3001u);
  // The same records under a small limit stall with the limit's reason.
  auto c = t.run->circuit;
  // The limit is lowered on a copy, so the same history can be replayed against 10 instead.
  c.max_step_runs = 10;
  std::vector<circuit_engine::RunRecord> records;
  // Starts and finishes are taken in stream order, and the run-start event is left out because
  // advance gets the circuit directly.
  for (const Event& e : s.events) {
    if (const auto* k = e.payload.get_if<payload::StepStarted>()) records.push_back({*k, e.timestamp});
    if (const auto* k = e.payload.get_if<payload::StepFinished>()) records.push_back({*k, e.timestamp});
  }
  const auto limited = circuit_engine::advance("R", c, records, 0, "m");
  EXPECT_EQ(limited.status, circuit::RunStatus::Stalled);
}

TEST_F(Hostile, WideAndLongCircuitsFoldAndValidate) {
  // 2000 steps fed by the start, and a chain of 2000 steps skipped one after another.
  std::string steps = step("s", R"({"kind":"start"})") + "," + step("e", R"({"kind":"end"})");
  std::string edges = edge("s", "out", "e");
  for (int i = 0; i < 2000; ++i) {
    const std::string w = "w" + std::to_string(i);
    steps += "," + step(w, R"({"kind":"check"})");
    edges += "," + edge("s", "out", w);
  }
  std::string prev = "s";
  // The start step finishes on "out", so an edge from "never" can't fire. That skips k0, which
  // then never reaches "passed", so k1 is skipped too, and so on down the chain.
  std::string prev_port = "never";
  for (int i = 0; i < 2000; ++i) {
    const std::string k = "k" + std::to_string(i);
    steps += "," + step(k, R"({"kind":"check"})");
    edges += "," + edge(prev, prev_port, k);
    prev = k;
    prev_port = "passed";
  }
  // The step limit stays at its default of 100, yet the run must still be Running with 2000 steps
  // skipped and 2001 ready.
  add_text(run_started(steps, edges));
  const Task t = s.fold();
  ASSERT_TRUE(t.run);
  EXPECT_EQ(t.run->status, circuit::RunStatus::Running);
  EXPECT_EQ(t.run->ready.size(), 2001u);  // e and the 2000 wide steps
  std::size_t skipped = 0;
  for (const auto& r : t.run->steps) skipped += r.status == circuit::StepStatus::Skipped;
  EXPECT_EQ(skipped, 2000u);  // the whole chain, one skip leading to the next
  // This catalog knows no agents, which is enough because the circuit holds just start, end and
  // check steps.
  struct NoHarnesses : circuit_engine::HarnessCatalog {
    std::optional<Harness> lookup(std::string_view) const override { return std::nullopt; }
    bool knows_which_exist() const override { return false; }
    std::optional<std::string> opposite(std::string_view) const override { return std::nullopt; }
  };
  const auto issues = circuit_engine::validate(t.run->circuit, NoHarnesses());
  EXPECT_FALSE(issues.empty());  // every check leaves a port open
}

}  // namespace
}  // namespace calvorine_core::domain
