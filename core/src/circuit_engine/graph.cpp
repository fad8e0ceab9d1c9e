/*
 * Replays one run of a graph circuit as tokens lying on edges. Index holds the look-ups from step
 * ids to edges and the back edges that close loops; Sim holds the step runs, the tokens and the
 * ready list. For a finished step, propagate marks its outgoing edges Live or Dead by port, and
 * settle then turns the tokens into ready steps or skips, whose own dead tokens may settle further
 * steps. A live token on a back edge first resets the loop it closes.
 */
#include "circuit_engine/graph.h"

#include <algorithm>

namespace calvorine_core::circuit_engine {

using circuit::Circuit;
using circuit::Edge;
using circuit::Join;
using circuit::ReadyStep;
using circuit::Step;
using circuit::StepKind;
using circuit::StepRun;
using circuit::StepStatus;

namespace {

// Lets out_of and into return a reference even for a step without edges.
const std::vector<std::size_t> kNoEdges;

// An End step is treated as an any-join whatever its own join field says.
bool joins_any(const Step& s) { return s.join == Join::Any || s.kind.is<StepKind::End>(); }

}  // namespace

// The maps' keys are views into the circuit's own id strings and first_step points at its steps,
// so the circuit must outlive the index and keep its steps and edges unchanged.
Index Index::build(const Circuit& c) {
  Index ix;
  ix.circuit = &c;
  for (const Step& s : c.steps) ix.first_step.try_emplace(s.id, &s);
  for (std::size_t i = 0; i < c.edges.size(); ++i) {
    ix.outgoing[c.edges[i].from].push_back(i);
    ix.incoming[c.edges[i].to].push_back(i);
  }
  const bool has_start =
      std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.kind.is<StepKind::Start>(); });
  // Without a Start step no edge is a back edge, so settle treats every incoming edge as a forward
  // one.
  if (has_start) ix.find_back_edges();
  return ix;
}

const Step* Index::step(std::string_view id) const {
  auto it = first_step.find(id);
  return it == first_step.end() ? nullptr : it->second;
}

const std::vector<std::size_t>& Index::out_of(std::string_view step) const {
  auto it = outgoing.find(step);
  return it == outgoing.end() ? kNoEdges : it->second;
}

const std::vector<std::size_t>& Index::into(std::string_view step) const {
  auto it = incoming.find(step);
  return it == incoming.end() ? kNoEdges : it->second;
}

std::set<std::string> Index::reachable_from(std::string_view step) const {
  std::set<std::string> seen;
  std::vector<std::string_view> stack{step};
  while (!stack.empty()) {
    const std::string_view at = stack.back();
    stack.pop_back();
    for (std::size_t e : out_of(at)) {
      const std::string& to = circuit->edges[e].to;
      if (seen.insert(to).second) stack.push_back(to);
    }
  }
  return seen;
}

void Index::find_back_edges() {
  // An edge F -> T closes a cycle through T exactly when F and T share a strongly connected
  // component, and a source outside T's reach is one outside that component. Components come
  // from one iterative pass (Tarjan's), so long chains and deep loops cost linear time and no
  // recursion.
  std::unordered_map<std::string_view, std::size_t> number;
  std::vector<std::string_view> ids;
  auto node_of = [&](std::string_view id) {
    auto [it, fresh] = number.try_emplace(id, ids.size());
    if (fresh) ids.push_back(id);
    return it->second;
  };
  for (const Step& s : circuit->steps) node_of(s.id);
  for (const Edge& e : circuit->edges) {
    node_of(e.from);
    node_of(e.to);
  }
  const std::size_t n = ids.size();
  std::vector<std::vector<std::size_t>> next(n);
  for (const Edge& e : circuit->edges) next[number[e.from]].push_back(number[e.to]);
  constexpr std::size_t kUnseen = SIZE_MAX;
  std::vector<std::size_t> index(n, kUnseen), low(n, 0), component(n, kUnseen);
  std::vector<bool> on_stack(n, false);
  std::vector<std::size_t> stack;
  std::vector<std::pair<std::size_t, std::size_t>> work;  // (node, next successor to look at)
  std::size_t counter = 0, components = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != kUnseen) continue;
    work.emplace_back(root, 0);
    while (!work.empty()) {
      // These are references into work, so a push or pop ends their use: the branch that pushes
      // goes straight to the next round, and done copies the node before the pop.
      auto& [v, i] = work.back();
      if (i == 0 && index[v] == kUnseen) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        on_stack[v] = true;
      }
      if (i < next[v].size()) {
        const std::size_t w = next[v][i++];
        if (index[w] == kUnseen) work.emplace_back(w, 0);
        else if (on_stack[w]) low[v] = std::min(low[v], index[w]);
        continue;
      }
      const std::size_t done = v;
      work.pop_back();
      if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
      // Only a component's first-visited node ends with low equal to index; everything above it on
      // the stack belongs to the same component.
      if (low[done] != index[done]) continue;
      while (true) {
        const std::size_t w = stack.back();
        stack.pop_back();
        on_stack[w] = false;
        component[w] = components;
        if (w == done) break;
      }
      ++components;
    }
  }
  for (std::size_t i = 0; i < circuit->edges.size(); ++i) {
    const Edge& e = circuit->edges[i];
    const std::size_t target = component[number[e.to]];
    if (component[number[e.from]] != target) continue;
    // For Start -> A -> B -> A only B -> A qualifies: A is also entered from Start, B just from A.
    // If Start led to B too, both A -> B and B -> A would be back edges; a cycle with no way in
    // has none.
    const bool entered_from_outside = std::any_of(into(e.to).begin(), into(e.to).end(), [&](std::size_t in) {
      return component[number[circuit->edges[in].from]] != target;
    });
    if (entered_from_outside) back_edges.insert(i);
  }
}

// Intersects what the edge's target reaches with what reaches its source. With Start -> A -> B ->
// A and B -> C, the edge B -> A has forward {A, B, C} and backward {A, B, Start}, so the body is
// {A, B}.
std::set<std::string> Index::loop_body(std::size_t edge) const {
  const Edge& e = circuit->edges[edge];
  const std::set<std::string> forward = reachable_from(e.to);
  // Steps from which the edge's source can be reached: the same search over incoming edges.
  std::set<std::string> backward;
  std::vector<std::string_view> stack{e.from};
  while (!stack.empty()) {
    const std::string_view at = stack.back();
    stack.pop_back();
    for (std::size_t in : into(at)) {
      const std::string& from = circuit->edges[in].from;
      if (backward.insert(from).second) stack.push_back(from);
    }
  }
  std::set<std::string> body;
  std::set_intersection(forward.begin(), forward.end(), backward.begin(), backward.end(),
                        std::inserter(body, body.end()));
  body.insert(e.to);
  body.insert(e.from);
  return body;
}

namespace {

bool counts_active(StepStatus s) { return s == StepStatus::Running || s == StepStatus::Succeeded; }

}  // namespace

// Positions are taken from runs.size() before the append, so they name the slot the run is about
// to fill. For a repeated id the first run keeps its place in run_ids_.
void Sim::add_run(StepRun run) {
  Tally& t = tally_[run.step_id];
  t.running += run.status == StepStatus::Running;
  t.active += counts_active(run.status);
  t.runs.push_back(runs.size());
  run_ids_.try_emplace(run.id, runs.size());
  runs.push_back(std::move(run));
}

void Sim::set_status(std::size_t at, StepStatus status) {
  StepRun& r = runs[at];
  Tally& t = tally_[r.step_id];
  t.running -= r.status == StepStatus::Running;
  t.active -= counts_active(r.status);
  r.status = status;
  t.running += status == StepStatus::Running;
  t.active += counts_active(status);
}

std::optional<std::size_t> Sim::find_run(std::string_view step_run_id) const {
  auto it = run_ids_.find(std::string(step_run_id));
  if (it == run_ids_.end()) return std::nullopt;
  return it->second;
}

const Sim::Tally* Sim::tally(std::string_view step) const {
  auto it = tally_.find(std::string(step));
  return it == tally_.end() ? nullptr : &it->second;
}

bool Sim::consume_inbound(std::string_view step) {
  bool removed = false;
  for (std::size_t e : index.into(step)) removed |= tokens.erase(e) > 0;
  return removed;
}

void Sim::propagate(std::string_view step, std::string_view port) {
  const Circuit& c = *index.circuit;
  std::vector<std::pair<std::size_t, Token>> placed;
  // Edges on other ports get a Dead token rather than none, so a join downstream can tell a branch
  // not taken from one still pending.
  for (std::size_t e : index.out_of(step)) placed.emplace_back(e, c.edges[e].port == port ? Token::Live : Token::Dead);
  for (const auto& [e, token] : placed) {
    if (token == Token::Live && index.back_edges.contains(e)) reset_loop(index.loop_body(e), c.edges[e].from);
  }
  // After the resets, so the tokens just placed survive them.
  for (const auto& [e, token] : placed) tokens[e] = token;
}

// Clears the loop for another round: the latest run not yet superseded of each body step becomes
// Superseded, and tokens and ready entries inside the body are dropped. The step `from`, which
// closed the loop, keeps its run.
void Sim::reset_loop(const std::set<std::string>& body, std::string_view from) {
  const Circuit& c = *index.circuit;
  for (const std::string& id : body) {
    if (id == from) continue;
    const Tally* t = tally(id);
    if (!t) continue;
    for (auto it = t->runs.rbegin(); it != t->runs.rend(); ++it) {
      if (runs[*it].status == StepStatus::Superseded) continue;
      set_status(*it, StepStatus::Superseded);
      break;
    }
  }
  std::erase_if(tokens, [&](const auto& t) { return body.contains(c.edges[t.first].to); });
  std::erase_if(ready, [&](const ReadyStep& r) { return body.contains(r.step_id); });
}

bool Sim::is_ready(std::string_view step) const {
  return std::any_of(ready.begin(), ready.end(), [&](const ReadyStep& r) { return r.step_id == step; });
}

std::uint32_t Sim::next_attempt(const std::string& step) const {
  auto it = attempts.find(step);
  if (it == attempts.end()) return 1;
  // A recorded attempt at the top of the range stays there rather than wrapping to 0.
  return it->second == UINT32_MAX ? it->second : it->second + 1;
}

// A skip takes the next attempt number without recording it in attempts, so a later real run gets
// the same number. Its dead tokens pass the skip on to the steps behind it; they are placed
// directly, as a dead token never resets a loop.
void Sim::skip(const Step& step) {
  consume_inbound(step.id);
  ++skips;
  StepRun r;
  r.id = "skip:" + step.id + ":" + std::to_string(skips);
  r.step_id = step.id;
  r.attempt = next_attempt(step.id);
  r.status = StepStatus::Skipped;
  add_run(std::move(r));
  for (std::size_t e : index.out_of(step.id)) tokens[e] = Token::Dead;
}

void Sim::settle() {
  const Circuit& c = *index.circuit;
  // Legitimate cascades settle within a pass per step; the cap only stops a hostile circuit
  // from settling without end.
  const std::size_t max_passes = 2 * (c.steps.size() + c.edges.size()) + 8;
  for (std::size_t pass = 0; pass < max_passes; ++pass) {
    bool changed = false;
    for (const Step& listed : c.steps) {
      const Step* step = index.step(listed.id);
      if (!step || step->kind.is<StepKind::Start>()) continue;
      const std::string& id = step->id;
      const bool any = joins_any(*step);
      const Tally* t = tally(id);
      const bool active = t && t->active > 0;
      const bool in_ready = is_ready(id);
      // An any-join that is running, succeeded or ready has already fired, so later tokens are
      // discarded; left in place, a late Live token would start it a second time.
      if (any && (active || in_ready)) {
        changed |= consume_inbound(id);
        continue;
      }
      if (!any && in_ready) continue;
      if (t && t->running > 0) continue;
      bool live_back = false;
      std::size_t forward = 0, with_token = 0, live = 0;
      for (std::size_t e : index.into(id)) {
        auto tok = tokens.find(e);
        if (index.back_edges.contains(e)) {
          live_back |= tok != tokens.end() && tok->second == Token::Live;
          continue;
        }
        ++forward;
        if (tok == tokens.end()) continue;
        ++with_token;
        live += tok->second == Token::Live;
      }
      auto make_ready = [&] {
        ready.push_back(ReadyStep{id, next_attempt(id)});
        changed = true;
      };
      // The reset of the loop has emptied the step's forward edges, so waiting for tokens there
      // would stall the next round.
      if (live_back) {
        make_ready();
        continue;
      }
      if (forward == 0) continue;
      if (any) {
        // An any-join needs one live token but is skipped only when every forward edge holds a
        // dead one: a Dead token beside an empty edge still waits.
        if (live > 0) make_ready();
        else if (with_token == forward) {
          skip(*step);
          changed = true;
        }
        continue;
      }
      // Waits for a token on every forward edge, and then one live token is enough: Live, Dead,
      // Dead starts the step, Dead three times skips it.
      if (with_token < forward) continue;
      if (live > 0) make_ready();
      else {
        skip(*step);
        changed = true;
      }
    }
    if (!changed) return;
  }
}

}  // namespace calvorine_core::circuit_engine
