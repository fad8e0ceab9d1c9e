// The designer's catalogues and the reference texts built from them: the rows and their order,
// the tree form's own words for two leaves, what the review form leaves out, and which idioms
// survive as review circuits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "circuit_ledger/design.h"
#include "circuit_ledger/design_catalogue.h"
#include "circuit_ledger/design_reference.h"

namespace calvorine_test {
namespace {

namespace design = calvorine_lib::circuit::design;

// These tests check the fixed tables of step kinds and control steps, and then the long texts made
// from them for a graph, a tree and a review tree. The texts are probed with two helpers: `count`
// tallies a marker that occurs once per entry, and `entry` cuts out one bullet. The expected
// numbers depend on one another, since adding a kind changes the table sizes, the row positions
// and the marker counts together. The last test ties the idioms printed in the review text to the
// ones that can be turned into a review circuit.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The entry of `tag` in a reference: from its bullet to the next bullet.
std::string entry(const std::string& text, const std::string& tag) {
  // The line break, the backticks and the opening bracket pin the search to the bullet itself.
  // `start` thus can't match `start_task`, nor a mention in running text. A tag without an entry
  // gives an empty string, which callers use to show that it was left out.
  const auto at = text.find("\n- `" + tag + "` (");
  if (at == std::string::npos) return "";
  // The search starts one past the bullet's own line break, or it would find the same bullet
  // again. The last entry has no follower and runs to the end of the text.
  const auto next = text.find("\n- `", at + 1);
  return text.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

TEST(DesignCatalogue, RowsComeInTheirFixedOrderWithTheirTitles) {
  const auto kinds = design::catalogue();
  // Rows are read by position up to 18 below, so a shorter table has to stop the test here.
  ASSERT_EQ(kinds.size(), 19u);
  EXPECT_EQ(kinds.front().kind.tag(), "start");
  EXPECT_EQ(kinds.back().kind.tag(), "end");
  struct Case {
    std::size_t row;
    std::string tag, title;
    std::size_t ports;
    std::vector<std::string_view> refs;
  };
  // Each row number is a position in the catalogue, so inserting a kind shifts the ones after it.
  // The port counts follow the outputs: three for `agent_session` (changes, no_changes, failed),
  // and none for `end`, which is terminal.
  for (const Case& c : std::vector<Case>{{2, "agent_session", "Coding agent", 3, {"prompt"}},
                                         {7, "create_task", "Create a task", 2, {"title", "description", "arguments", "prompt"}},
                                         {12, "gate", "Condition", 2, {}},
                                         {13, "set_state", "Set status", 1, {"reason"}},
                                         {16, "cleanup", "Clean up", 1, {}},
                                         {17, "notify", "Notify", 1, {"message"}},
                                         {18, "end", "End", 0, {}}}) {
    EXPECT_EQ(kinds[c.row].kind.tag(), c.tag);
    EXPECT_EQ(kinds[c.row].title, c.title) << c.tag;
    EXPECT_EQ(kinds[c.row].kind.ports().size(), c.ports) << c.tag;
    EXPECT_EQ(kinds[c.row].reference_fields, c.refs) << c.tag;
  }
  const auto controls = design::control_catalogue();
  ASSERT_EQ(controls.size(), 15u);
  for (const auto& d : controls) {
    // Comparing two truth values checks both directions: `use_circuit` must say "no children" and
    // no other control step may. The next check does the same for `if_else`.
    EXPECT_EQ(d.children == "no children", d.control.tag() == "use_circuit") << d.control.tag();
    EXPECT_EQ(d.children.starts_with("two or three"), d.control.tag() == "if_else") << d.control.tag();
  }
  // Counting from 0, `retry` is row 5 and `if_else` row 13, the same order as the list of kinds in
  // the refusals for tree edits.
  EXPECT_EQ(controls[5].title, "Retry \u00d7N");
  EXPECT_EQ(controls[13].title, "If / Else");
}

TEST(DesignReference, GraphReferenceKeepsTheCatalogueTitles) {
  const std::string ref = design::reference();
  EXPECT_TRUE(ref.starts_with("A circuit is a graph of typed steps wired by edges."));
  // One `outputs` line for each of the 19 catalogue rows, `start` and `end` included.
  EXPECT_EQ(count(ref, "\n  outputs: "), 19u);
  EXPECT_TRUE(entry(ref, "gate").starts_with("\n- `gate` (Condition) \u2014 branch on what earlier steps reported"));
  EXPECT_NE(entry(ref, "end").find("\n  outputs: none (terminal)\n"), std::string::npos);
  EXPECT_NE(entry(ref, "agent_session").find("\n  outputs: changes, no_changes, failed\n"), std::string::npos);
  EXPECT_TRUE(ref.ends_with("hits the circuit's step limit.\n"));
}

TEST(DesignReference, TreeFormsListWhatEachMayHold) {
  struct Case {
    bool review;
    std::size_t controls, leaves;
    std::string leaf_header;
    std::string text_fields;
  };
  // The plain form has 18 leaves, which is the 19 kinds less `start`, and all 15 control steps.
  // The review form drops `use_circuit`, leaving 14, and keeps four leaves; its list of text
  // fields shrinks to the two kinds that still have one.
  for (const Case& c : std::vector<Case>{
           {false, 15, 18, "\nLeaf steps \u2014 the same kinds a graph has",
            "Text fields that take them: `agent_session` prompt; `agent_eval` prompt; `create_task` title, description, "
            "arguments, prompt; `ask_agent` prompt; `propose_tasks` prompt; `start_task` task; `set_state` reason; "
            "`wait_for_user` title, body; `notify` message;\n"},
           {true, 14, 4, "\nLeaf steps \u2014 only these can run in a review circuit",
            "Text fields that take them: `agent_eval` prompt; `notify` message;\n"}}) {
    const std::string ref = design::tree_reference_with(c.review);
    // Every control step has one `children` line and every leaf one `config` line, so the two
    // counts give the number of entries of each sort.
    EXPECT_EQ(count(ref, "\n  children: "), c.controls) << c.review;
    EXPECT_EQ(count(ref, "\n  config: "), c.leaves) << c.review;
    EXPECT_NE(ref.find(c.leaf_header), std::string::npos) << c.review;
    EXPECT_NE(ref.find(c.text_fields), std::string::npos) << c.review;
    // Present in the plain form and missing from the review form, so emptiness must equal the
    // `review` flag.
    EXPECT_EQ(entry(ref, "use_circuit").empty(), c.review);
    EXPECT_EQ(entry(ref, "start"), "");
    const std::string gate = entry(ref, "gate");
    EXPECT_TRUE(gate.starts_with("\n- `gate` (Condition) \u2014 succeeds when its expression holds")) << gate;
    // A tree knows success and failure where a graph has ports: `true` becomes success, and
    // `false` a failure with its own message. `notify` has the single port `out`, so nothing is
    // left over to fail on.
    EXPECT_NE(gate.find("  succeeds on: true\n  fails on `false`: \"The condition was not met.\"\n"), std::string::npos);
    const std::string notify = entry(ref, "notify");
    EXPECT_NE(notify.find("  succeeds on: out\n  never fails\n"), std::string::npos) << notify;
    const std::string end = entry(ref, "end");
    EXPECT_TRUE(end.starts_with("\n- `end` (Stop) \u2014 ends the whole run at once")) << end;
    // `end` stops the run, so its entry carries neither a success line nor a failure line.
    EXPECT_EQ(end.find("succeeds on"), std::string::npos);
    EXPECT_EQ(end.find("never fails"), std::string::npos);
    EXPECT_NE(ref.find(c.review ? "the review passed" : "set status to done"), std::string::npos);
  }
  const std::string plain = design::tree_reference_with(false);
  EXPECT_NE(entry(plain, "agent_session").find("  fails on `no_changes`: \"The agent session ended without producing any changes.\"\n"),
            std::string::npos);
}

TEST(DesignReference, TheReviewFormKeepsOnlyIdiomsThatAreReviewCircuits) {
  const std::string plain = design::tree_reference_with(false);
  const std::string review = design::tree_reference_with(true);
  for (const auto& idiom : design::taught_idioms()) {
    const std::string heading = "\n**" + std::string(idiom.title) + ".** ";
    EXPECT_NE(plain.find(heading), std::string::npos) << idiom.title;
    // An idiom is printed in the review text exactly when it can be built as a review circuit. The
    // two checks below share this flag, so the text and the conversion can't drift apart
    // unnoticed.
    const bool kept = idiom.title == "Together vs Race vs At least N" || idiom.title == "A step that may fail: Always succeed";
    EXPECT_EQ(review.find(heading) != std::string::npos, kept) << idiom.title;
    EXPECT_EQ(design::idiom_as_review_circuit(idiom).has_value(), kept) << idiom.title;
  }
  // This heading must be missing from the plain text, while every taught idiom must be found
  // there. The panel is therefore an extra of the review form and not one of the taught idioms.
  const std::string panel = "\n**A review panel: reviewers Together, within a Budget.** ";
  EXPECT_EQ(plain.find(panel), std::string::npos);
  EXPECT_NE(review.find(panel), std::string::npos);
  EXPECT_TRUE(review.ends_with("\n```\n"));

  // The kept example becomes the tree of a blank review circuit, named as its nodes say.
  auto quorum = design::idiom_as_review_circuit(design::taught_idioms()[4]);
  ASSERT_TRUE(quorum);
  EXPECT_EQ(quorum->id, "review");
  EXPECT_EQ(quorum->name, "Review circuit");
  EXPECT_EQ(quorum->max_step_runs, 100u);
  ASSERT_TRUE(quorum->tree);
  EXPECT_EQ(quorum->tree->id(), "quorum");
  EXPECT_EQ(quorum->tree->leaves().size(), 3u);

  // An example that does not read, or that the edit refuses, gives nothing.
  for (const char* example : {"{not json", R"({"id":"s","kind":"start"})", R"({"id":"x","kind":"notify","message":1})"}) {
    EXPECT_FALSE(design::idiom_as_review_circuit(design::Idiom{"t", "x", example})) << example;
  }
}

}  // namespace
}  // namespace calvorine_test
