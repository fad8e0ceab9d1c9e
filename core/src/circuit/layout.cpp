/*
 * Turns a circuit's edges into rows and then gives x and y to the steps asked for. A breadth-first
 * walk from the first start step sets each row, and the chosen steps are then handled row by row.
 * Steps that keep their position are recorded first, so they serve both as obstacles and as
 * anchors. Each newly placed step joins them, which is why the order of placement decides the
 * result.
 */
#include "circuit/layout.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace calvorine_core::circuit::layout {

namespace {

struct Occupied {
  std::vector<std::pair<float, float>> at;

  // Two steps overlap only when both distances are under their limits, so a step exactly 260 to
  // the side is free. Rows are 140 apart and the height limit is 100, so steps in different rows
  // never block each other; a kept step at an odd height can block.
  bool free(float x, float y) const {
    return std::none_of(at.begin(), at.end(), [&](const auto& p) {
      return std::fabs(p.first - x) < kOverlapWidth && std::fabs(p.second - y) < kOverlapHeight;
    });
  }
};

// The step an edge's `from` names: the first graph step with that id, or a tree's leaf.
const Step* from_step(const Circuit& c, const std::unordered_map<std::string_view, std::size_t>& first,
                      std::string_view id) {
  if (c.is_tree()) return c.step(id);
  auto it = first.find(id);
  return it == first.end() ? nullptr : &c.steps[it->second];
}

}  // namespace

void place(Circuit& circuit, const std::unordered_set<std::string>& to_place) {
  if (to_place.empty()) return;
  std::vector<Step>& steps = circuit.steps;
  // The keys are views into the steps' ids, so steps must not be added, removed or renamed while
  // these maps live; only x and y change below. With duplicate ids, emplace keeps the first.
  std::unordered_map<std::string_view, std::size_t> first;  // id -> position of the first step with it
  for (std::size_t i = 0; i < steps.size(); ++i) first.emplace(steps[i].id, i);
  // Edges by source, in edge order, so the search is linear in the edges.
  std::unordered_map<std::string_view, std::vector<std::size_t>> out_edges;
  std::unordered_map<std::string_view, std::vector<std::size_t>> in_edges;
  for (std::size_t i = 0; i < circuit.edges.size(); ++i) {
    out_edges[circuit.edges[i].from].push_back(i);
    in_edges[circuit.edges[i].to].push_back(i);
  }

  // Rows: breadth first from the first start step.
  std::unordered_map<std::string, unsigned> row;
  const auto start = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return s.kind.is<StepKind::Start>(); });
  unsigned overflow = 0;
  if (start != steps.end()) {
    std::deque<std::pair<std::string, unsigned>> queue;
    row[start->id] = 0;
    queue.emplace_back(start->id, 0);
    unsigned deepest = 0;
    while (!queue.empty()) {
      auto [id, r] = std::move(queue.front());
      queue.pop_front();
      deepest = std::max(deepest, r);
      auto it = out_edges.find(id);
      if (it == out_edges.end()) continue;
      for (std::size_t e : it->second) {
        const std::string& to = circuit.edges[e].to;
        // A step gets its row when it is queued, so it keeps its shortest distance from the start
        // and a cycle cannot queue it again.
        if (row.contains(to)) continue;
        row[to] = r + 1;
        queue.emplace_back(to, r + 1);
      }
    }
    // Steps the walk did not reach share one row below the deepest: with a deepest row of 2 they
    // get row 3, y 420. Without a start step the value stays 0.
    overflow = deepest + 1;
  }
  auto row_of = [&](const Step& s) {
    auto it = row.find(s.id);
    return it == row.end() ? overflow : it->second;
  };

  std::unordered_set<std::string> placed;
  Occupied occupied;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (to_place.contains(steps[i].id)) {
      order.push_back(i);
      continue;
    }
    placed.insert(steps[i].id);
    occupied.at.emplace_back(steps[i].x, steps[i].y);
  }
  std::vector<std::pair<unsigned, std::size_t>> keyed;
  keyed.reserve(order.size());
  for (std::size_t i : order) keyed.emplace_back(row_of(steps[i]), i);
  // Sorts by row, then by position in the steps, so predecessors in higher rows have their x
  // before the steps under them need it.
  std::sort(keyed.begin(), keyed.end());

  for (const auto& [r, i] : keyed) {
    const float y = static_cast<float>(r) * kRowHeight;
    float x0 = 0;
    if (auto it = in_edges.find(steps[i].id); it != in_edges.end()) {
      for (std::size_t e : it->second) {
        const Step* pred = from_step(circuit, first, circuit.edges[e].from);
        if (pred && placed.contains(pred->id)) {
          x0 = pred->x;
          break;
        }
      }
    }
    std::optional<float> chosen;
    if (occupied.free(x0, y)) chosen = x0;
    // Tries right before left at each distance. With x0 at 0 and both 0 and 320 taken, the step
    // lands at -320.
    for (int k = 1; !chosen && k <= kTriesPerSide; ++k) {
      const float right = x0 + static_cast<float>(k) * kSidewaysStep;
      const float left = x0 - static_cast<float>(k) * kSidewaysStep;
      if (occupied.free(right, y)) chosen = right;
      else if (occupied.free(left, y)) chosen = left;
    }
    const float x = chosen ? *chosen : x0 + kLastResort;
    steps[i].x = x;
    steps[i].y = y;
    occupied.at.emplace_back(x, y);
    placed.insert(steps[i].id);
  }
}

}  // namespace calvorine_core::circuit::layout
