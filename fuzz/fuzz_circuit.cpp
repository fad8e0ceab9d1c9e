// Fuzzes circuit definitions: the input's first line steers the moves of a run, the rest is read
// as a circuit. A readable circuit must write back to text that reads as the same circuit,
// validate, and advance through the moves without crashing or growing without bound; the same
// records must give the same run state twice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"
#include "circuit_engine/advance.h"
#include "circuit_engine/eval.h"
#include "circuit_engine/tree/advance.h"
#include "circuit_engine/validate.h"
#include "json/codec.h"

namespace circuit = calvorine_core::circuit;
namespace circuit_engine = calvorine_core::circuit_engine;
namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

struct Catalog : circuit_engine::HarnessCatalog {
  std::optional<Harness> lookup(std::string_view h) const override {
    if (h == "claude") return Harness{"Claude Code", true};
    return std::nullopt;
  }
  bool knows_which_exist() const override { return true; }
  std::optional<std::string> opposite(std::string_view) const override { return std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view moves = nl == std::string_view::npos ? std::string_view{} : input.substr(0, nl);
  const std::string_view text = nl == std::string_view::npos ? input : input.substr(nl + 1);

  auto c = json::from_text<circuit::Circuit>(text);
  if (!c) {
    if (c.error().message().empty()) fail("a refusal without a message");
    return 0;
  }
  const std::string written = json::to_text(*c);
  auto back = json::from_text<circuit::Circuit>(written);
  if (!back || !(*back == *c)) fail("written circuit does not read back the same");
  if (json::to_text(*back) != written) fail("writing is not stable");
  auto pretty = json::from_text<circuit::Circuit>(circuit::to_text_pretty(*c));
  if (!pretty || !(*pretty == *c)) fail("indented circuit does not read back the same");

  (void)circuit_engine::validate(*c, Catalog());
  (void)c->asks_somebody();

  // A run driven by the moves: each byte starts a ready step (or a running one) and finishes it
  // on one of its kind's ports, or ends the run; for a tree also times a node out, spends its
  // budget or re-enters a node. Both forms go through the tree advance, which hands graphs on.
  std::vector<circuit_engine::RunRecord> records;
  std::int64_t at = 1;
  auto advance = [&] { return circuit_engine::tree::advance("R", *c, records, 0, "m"); };
  circuit::RunState state = advance();
  for (std::size_t i = 0; i < moves.size() && i < 64; ++i) {
    const auto b = static_cast<unsigned char>(moves[i]);
    if (b == '!') {
      records.push_back({payload::RunFinished{"R", circuit::RunOutcome::Failure, "stop"}, at++});
    } else if (b == 'T' && !state.deadlines.empty()) {
      const auto& d = state.deadlines[i % state.deadlines.size()];
      records.push_back({payload::NodeTimedOut{"R", d.node_id, d.attempt}, at++});
    } else if (b == '$' && !state.budgets.empty()) {
      const auto& w = state.budgets[i % state.budgets.size()];
      records.push_back({payload::NodeOverBudget{"R", w.node_id, w.attempt, w.usd * 2}, at++});
    } else if (b == '^' && !state.nodes.empty()) {
      records.push_back({payload::NodeReentered{"R", state.nodes[i % state.nodes.size()].node_id}, at++});
    } else if (!state.ready.empty()) {
      const circuit::ReadyStep next = state.ready[b % state.ready.size()];
      const std::string id = "sr" + std::to_string(i);
      payload::StepStarted started;
      started.run_id = "R";
      started.step_run_id = id;
      started.step_id = next.step_id;
      started.attempt = next.attempt;
      records.push_back({started, at++});
      const circuit::Step* s = c->step(next.step_id);
      std::string port = "out";
      if (s && !s->kind.ports().empty()) port = std::string(s->kind.ports()[(b / 7) % s->kind.ports().size()]);
      if (s) {
        if (const auto* g = s->kind.get_if<circuit::StepKind::Gate>())
          port = circuit_engine::eval(g->expr, state) ? "true" : "false";
      }
      payload::StepFinished finished;
      finished.run_id = "R";
      finished.step_run_id = id;
      finished.port = port;
      finished.output = json::Value::object({{"n", json::Value(static_cast<std::uint64_t>(b))}});
      records.push_back({finished, at++});
    }
    state = advance();
    if (!c->is_tree() && !(state == circuit_engine::advance("R", *c, records, 0, "m")))
      fail("a graph circuit's run is not the graph engine's");
    if (c->is_tree()) {
      // One step run per start record, nothing more.
      std::size_t starts = 0;
      for (const auto& r : records) starts += std::holds_alternative<payload::StepStarted>(r.event);
      if (state.steps.size() != starts) fail("a tree run's step runs are not its starts");
      if (state.ready.size() > c->tree->size()) fail("more ready steps than leaves");
      continue;
    }
    // Step runs are the start's, the started ones and the skips; each settling (one at the start,
    // one per finish) skips each step at most once per pass, and its passes are capped.
    const std::size_t passes = 2 * (c->steps.size() + c->edges.size()) + 8;
    const std::size_t settles = 1 + records.size();
    if (state.steps.size() > 1 + records.size() + settles * c->steps.size() * passes)
      fail("step runs grew without bound");
  }
  if (!(advance() == state)) fail("advance is not a pure replay");
  return 0;
}
