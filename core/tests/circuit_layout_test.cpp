// Automatic layout of graph circuits: rows from the start step, sideways shifts off occupied
// places, steps kept where they are, and whole built-in graphs laid out without overlaps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "circuit/builtin.h"
#include "circuit/layout.h"

namespace calvorine_core::circuit::layout {
namespace {

// Compares floats exactly. That holds here because the expected places are whole numbers, which a
// float stores without rounding.
struct Pos {
  float x, y;
  bool operator==(const Pos&) const = default;
};

// The far-off default place makes a step that was never laid out stand out in the comparison.
Step st(std::string id, StepKind kind = StepKind::Notify{}, float x = 9999, float y = 9999) {
  return Step{.id = id, .name = id, .kind = std::move(kind), .x = x, .y = y};
}
Edge e(std::string from, std::string to) { return builtin::wire(from, "out", to); }

std::vector<Pos> positions(const Circuit& c) {
  std::vector<Pos> out;
  for (const Step& s : c.steps) out.push_back({s.x, s.y});
  return out;
}

// Passing this set asks for every step to be placed; a step left out of the set stays where it is
// and only blocks its place for others.
std::unordered_set<std::string> all_ids(const Circuit& c) {
  std::unordered_set<std::string> out;
  for (const Step& s : c.steps) out.insert(s.id);
  return out;
}

TEST(Layout, Placements) {
  const StepKind start = StepKind::Start{};
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<Edge> edges;
    std::unordered_set<std::string> place;  // empty: every step
    std::vector<Pos> want;
  };
  // Rows are 140 apart and places in a row 320 apart, tried in the order centre, right, left, then
  // further out. In the fixed-step case "a" is first tried at x 100 under its start, is too close
  // to the step at 0, and moves to 420. With the start at (5, 7), "a" takes over the 5 but lands
  // on 140, not 147.
  const Case cases[] = {
      {"a chain", {st("s", start), st("a"), st("b")}, {e("s", "a"), e("a", "b")}, {}, {{0, 0}, {0, 140}, {0, 280}}},
      {"three siblings", {st("s", start), st("a"), st("b"), st("c")}, {e("s", "a"), e("s", "b"), e("s", "c")}, {},
       {{0, 0}, {0, 140}, {320, 140}, {-320, 140}}},
      {"unreachable steps land in the overflow row", {st("s", start), st("a"), st("lone")}, {e("s", "a")}, {},
       {{0, 0}, {0, 140}, {0, 280}}},
      {"no start step: one row spreading sideways", {st("a"), st("b"), st("c"), st("d"), st("f")}, {}, {},
       {{0, 0}, {320, 0}, {-320, 0}, {640, 0}, {-640, 0}}},
      {"a fixed step pushes a placed one",
       {st("s", start, 100, 0), st("fixed", StepKind::Notify{}, 0, 140), st("a")},
       {e("s", "a")},
       {"a"},
       {{100, 0}, {0, 140}, {420, 140}}},
      {"a predecessor placed later starts nothing", {st("s", start), st("x"), st("y")}, {e("y", "x")}, {},
       {{0, 0}, {0, 140}, {320, 140}}},
      {"only the first start step roots the rows", {st("s", start), st("t", start), st("a")}, {e("t", "a")}, {},
       {{0, 0}, {0, 140}, {320, 140}}},
      {"ids that name no step are ignored", {st("s", start, 5, 7), st("a")}, {e("s", "a")}, {"a", "ghost"},
       {{5, 7}, {5, 140}}},
      {"a loop back to the start keeps rows from the start", {st("s", start), st("a"), st("b")},
       {e("s", "a"), e("a", "b"), e("b", "s")}, {}, {{0, 0}, {0, 140}, {0, 280}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Circuit c;
    c.steps = k.steps;
    c.edges = k.edges;
    // An empty set in the table stands for all steps, so a call with a truly empty set cannot be
    // written as a case here; the next test covers it.
    place(c, k.place.empty() ? all_ids(c) : k.place);
    EXPECT_EQ(positions(c), k.want);
  }
}

TEST(Layout, EmptySetAndOtherFieldsUnchanged) {
  Circuit c = builtin::default_circuit();
  const Circuit before = c;
  // With nothing to place, the whole circuit must compare equal afterwards, coordinates included.
  place(c, {});
  EXPECT_EQ(c, before);
  place(c, all_ids(c));
  ASSERT_EQ(c.steps.size(), before.steps.size());
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    // Takes the step as it was and adopts only the new coordinates, so a change to any other field
    // makes the comparison fail.
    Step moved = before.steps[i];
    moved.x = c.steps[i].x;
    moved.y = c.steps[i].y;
    EXPECT_EQ(c.steps[i], moved);
  }
  EXPECT_EQ(c.edges, before.edges);
}

bool overlap(const Step& a, const Step& b) {
  // Both distances must be under their limits, so steps exactly one limit apart do not overlap,
  // nor do steps that are close in one direction only.
  return std::fabs(a.x - b.x) < kOverlapWidth && std::fabs(a.y - b.y) < kOverlapHeight;
}

// Whole graphs: the built-ins and random ones, laid out twice with the same result.
TEST(Layout, NoOverlapsAndDeterministic) {
  std::vector<Circuit> graphs;
  for (Circuit& c : builtin::all())
    if (!c.is_tree()) graphs.push_back(std::move(c));
  // The fixed seed gives the same sequence of numbers on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int g = 0; g < 20; ++g) {
    Circuit c;
    // Gives 5 to 30 steps. Should every step land in one row, there is still a free place for
    // each.
    const int n = 5 + static_cast<int>(rng() % 26);  // fewer than the 33 places a row offers
    c.steps.push_back(st("s0", StepKind::Start{}));
    for (int i = 1; i < n; ++i) c.steps.push_back(st("s" + std::to_string(i)));
    // Twice as many edges as steps, with both ends drawn freely, so loops, edges from a step to
    // itself and repeated edges all occur.
    for (int i = 0; i < n * 2; ++i)
      c.edges.push_back(e("s" + std::to_string(rng() % n), "s" + std::to_string(rng() % n)));
    graphs.push_back(std::move(c));
  }
  for (Circuit& c : graphs) {
    SCOPED_TRACE(c.id + " " + std::to_string(c.steps.size()));
    // Copied before the first layout, so both calls start from the same coordinates.
    Circuit again = c;
    place(c, all_ids(c));
    place(again, all_ids(again));
    EXPECT_EQ(positions(c), positions(again));
    // Starting j after i checks each pair once and never a step against itself.
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      for (std::size_t j = i + 1; j < c.steps.size(); ++j)
        EXPECT_FALSE(overlap(c.steps[i], c.steps[j])) << c.steps[i].id << " and " << c.steps[j].id;
  }
}

}  // namespace
}  // namespace calvorine_core::circuit::layout
