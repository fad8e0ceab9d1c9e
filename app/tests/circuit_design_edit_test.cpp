// The designer's edit of an open circuit: which form an edit must take, the refusals the agent
// reads, how names, positions, joins and edge ids are filled in, the circuit fields, and the summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "circuit/builtin.h"
#include "circuit_ledger/design.h"
#include "json/source.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace cc = calvorine_core::circuit;
namespace design = calvorine_lib::circuit::design;

// These tests send edits as JSON text through `parse` into `design::apply_update`, which answers
// either an update (the new circuit and its issues) or an error text. `graph()` and `kTree` supply
// the two forms of circuit to start from, and `kTree` is also spliced into larger edits. Refusals
// and summaries are compared word for word, so a change of wording in the library has to be made
// here as well. No state is shared between tests: each builds its own open circuit and edits from
// there.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// A graph circuit: start → note → end, with its steps placed by hand.
cc::Circuit graph() {
  // The edit is laid over the built-in default circuit, so whatever it leaves out is filled in by
  // the code under test. The first edge has no id, and `end` has neither a name nor a join; later
  // checks rely on those gaps.
  auto update = design::apply_update(
      cc::builtin::default_circuit(),
      parse(R"({"name":"Small","steps":[
        {"id":"start","kind":{"kind":"start"},"x":0,"y":0},
        {"id":"note","name":"Tell me","kind":{"kind":"notify","message":"hi"},"x":10,"y":200,"join":"any"},
        {"id":"end","kind":{"kind":"end","outcome":"success"},"x":0,"y":400}],
        "edges":[{"from":"start","port":"out","to":"note"},{"id":"e2","from":"note","port":"out","to":"end"}]})"));
  // A function that returns a value can't use ASSERT, which returns nothing, so a failed edit is
  // recorded here and an empty circuit goes back. The error text is read only when the check
  // fails, since a successful result holds no error.
  EXPECT_TRUE(update) << update.error();
  return update ? update->circuit : cc::Circuit{};
}

// Three nodes, two of them leaves: the summary test expects exactly these numbers. Only `tell`
// carries a name, which lets the tree tests see what happens to nodes without one.
const std::string kTree = R"({"id":"root","kind":"in_order","children":[
    {"id":"tell","name":"Tell me","kind":"notify","message":"hi"},
    {"id":"stop","kind":"end","outcome":"success"}]})";

// Each row pairs an open circuit with an edit and the refusal it must give. The same edit can be
// right for one form and wrong for the other, so the row has to say which circuit is open.
TEST(DesignEdit, AnEditOfTheWrongFormOrUnreadableIsRefused) {
  const cc::Circuit g = graph();
  const cc::Circuit t = cc::builtin::default_tree_circuit();
  // Two refusals end in this list: a node without a `kind` and a node with an unknown one. It
  // holds 15 control steps and 18 leaves, and `start` is absent because a tree gives that kind a
  // refusal of its own. A new kind must be added here in the order the message uses.
  const std::string kinds =
      "a control step (in_order, first_that_works, together, race, at_least, retry, repeat, repeat_until_fails, "
      "timeout, budget, invert, always_succeed, always_fail, if_else, use_circuit) or a leaf (prepare_workspace, "
      "agent_session, agent_eval, check, action, run_subtasks, create_task, ask_agent, propose_tasks, file_proposal, "
      "start_task, gate, set_state, wait_for_user, merge, cleanup, notify, end)";
  // `open` points at `g` or `t`, which outlive the table. An empty `refusal` means that only the
  // start of the message is checked.
  struct Case {
    const cc::Circuit* open;
    std::string update;
    std::string refusal;
  };
  // A null `tree` counts as not passed, so a tree circuit then asks for one. An id that isn't text
  // is shown as "?". Kinds are matched with their case, so "Start" is unknown while `start` is
  // known but refused. An id of blanks only counts as empty, and the uniqueness rule reaches past
  // `children`: the node under `onFailure` clashes with the root "r", and the one under
  // `beforeRetrying` is checked for its kind.
  const std::vector<Case> cases{
      {&g, R"({"tree":)" + kTree + "}",
       "this is a graph circuit: pass `steps` and `edges`. It can't be turned into a tree here \u2014 the user can "
       "start a new tree circuit from the list of circuits"},
      {&t, R"({"steps":[]})", "this is a tree circuit: pass the whole tree as `tree`, not `steps` and `edges`"},
      {&t, R"({"tree":null})", "this is a tree circuit: pass the whole tree as `tree`, not `steps` and `edges`"},
      {&t, R"({"steps":[{"id":"x"}],"tree":)" + kTree + "}", "a tree circuit has no steps \u2014 everything goes in `tree`"},
      {&t, R"({"edges":[{}],"tree":)" + kTree + "}", "a tree circuit has no edges \u2014 everything goes in `tree`"},
      {&t, R"({"tree":[1]})", "every node in the tree must be an object"},
      {&t, R"({"tree":{"id":5}})", "node \"?\" has no `kind` \u2014 a node's `kind` is " + kinds},
      {&t, R"({"tree":{"id":"r","kind":"in_order","children":[{"id":"s","kind":"Start"}]}})",
       "node \"s\" has the kind \"Start\", which doesn't exist \u2014 a node's `kind` is " + kinds},
      {&t, R"({"tree":{"id":"r","kind":"retry","max":2,"children":[{"id":"a","kind":"merge"}],"beforeRetrying":{"id":"s","kind":"start"}}})",
       "node \"s\" is a `start`, which a tree doesn't have \u2014 it starts at the top"},
      {&t, R"({"tree":{"id":"r","kind":"in_order","children":[{"id":"a","kind":"merge"},{"id":"  ","kind":"merge"}]}})",
       "every node in the tree needs a non-empty `id`"},
      {&t, R"({"tree":{"id":"r","kind":"in_order","children":[{"id":"a","kind":"merge","onFailure":{"id":"r","kind":"merge"}}]}})",
       "two nodes share the id \"r\"; ids must be unique across the whole tree"},
      {&g, "{}", "update_circuit needs a `steps` array"},
      {&g, R"({"steps":null})", ""},  // the reader's message follows the prefix
      {&g, R"({"steps":[{"id":"a","kind":{"kind":"merge"}}],"edges":{}})", ""},
      {&g, R"({"steps":[{"id":"a","kind":{"kind":"merge"}},{"id":" ","kind":{"kind":"merge"}}]})",
       "every step needs a non-empty `id`"},
      {&g, R"({"steps":[{"id":"a","kind":{"kind":"merge"}},{"id":"a","kind":{"kind":"cleanup"}}]})",
       "two steps share the id \"a\"; ids must be unique within a circuit"},
  };
  // The loop must stop at an edit that was wrongly accepted, because reading the error of a
  // successful result isn't allowed.
  for (const Case& c : cases) {
    auto r = design::apply_update(*c.open, parse(c.update));
    ASSERT_FALSE(r) << c.update;
    if (c.refusal.empty()) {
      // The edit's own text picks the prefix. The row with `"steps":null` doesn't mention edges,
      // so `steps` is blamed; the other row has readable steps and an object for `edges`, so
      // `edges` is blamed.
      EXPECT_TRUE(r.error().starts_with(c.update.find("edges") != std::string::npos ? "couldn't read `edges`: "
                                                                                    : "couldn't read `steps`: "))
          << r.error();
    } else {
      EXPECT_EQ(r.error(), c.refusal) << c.update;
    }
  }
  // Two ids that differ only by a blank are two ids.
  auto spaced = design::apply_update(
      t, parse(R"({"tree":{"id":"r","kind":"in_order","children":[{"id":" a","kind":"merge"},{"id":"a","kind":"merge"}]}})"));
  EXPECT_TRUE(spaced) << spaced.error();
}

// Two edits run in a row: the one inside `graph()`, then one over its result, so that values kept
// from the open circuit can be told from values made up for a new step.
TEST(DesignEdit, AGraphEditFillsWhatTheAgentLeftOut) {
  const cc::Circuit open = graph();
  ASSERT_EQ(open.steps.size(), 3u);
  // The edge without an id was named after its ends; the step named by the agent kept its name.
  EXPECT_EQ(open.edges[0].id, "start.out->note");
  EXPECT_EQ(open.edges[1].id, "e2");
  EXPECT_EQ(open.step("end")->name, "End");
  // The edit gave `end` no join, yet it is Any, while the new cleanup step further down gets All.
  // The fallback is therefore not one constant for every step.
  EXPECT_EQ(open.step("end")->join, cc::Join::Any);

  // A null `tree` does no harm to a graph edit. An empty `name` is a given name and replaces
  // "Small", whereas a missing key would not be an answer at all. None of the three edges has an
  // id, so all must be named from their ends.
  auto r = design::apply_update(open, parse(R"({"tree":null,"maxStepRuns":0,"name":"","steps":[
      {"id":"start","kind":{"kind":"start"}},
      {"id":"note","kind":{"kind":"notify","message":"bye"},"x":55},
      {"id":"tidy","kind":{"kind":"cleanup"}},
      {"id":"end","name":"","kind":{"kind":"end","outcome":"failure"}}],
      "edges":[{"from":"start","port":"out","to":"note"},{"from":"note","port":"out","to":"tidy"},
               {"from":"tidy","port":"out","to":"end"}]})"));
  ASSERT_TRUE(r) << r.error();
  const cc::Circuit& c = r->circuit;
  EXPECT_EQ(c.name, "");
  // The edit asked for 0, and the result is raised to 1.
  EXPECT_EQ(c.max_step_runs, 1u);
  ASSERT_EQ(c.steps.size(), 4u);
  const cc::Step* note = c.step("note");
  // Only x given counts as no position: the old one stays, and so do its name and join.
  EXPECT_EQ(note->x, 10);
  EXPECT_EQ(note->y, 200);
  EXPECT_EQ(note->name, "Tell me");
  EXPECT_EQ(note->join, cc::Join::Any);
  // The kind is taken whole from the edit, so the message is now "bye" where the open step said
  // "hi".
  EXPECT_NE(note->kind, open.step("note")->kind);  // the agent's new message
  const cc::Step* tidy = c.step("tidy");
  // `tidy` has no earlier step to inherit from, so its name is the catalogue's title for a cleanup
  // step.
  EXPECT_EQ(tidy->name, "Clean up");
  EXPECT_EQ(tidy->join, cc::Join::All);
  // A name given empty is kept empty.
  EXPECT_EQ(c.step("end")->name, "");
  // The new step was placed away from the others.
  for (const cc::Step& s : c.steps) {
    // Without this skip the new step would be compared with itself and fail. Sharing only x or
    // only y with another step is allowed.
    if (s.id == "tidy") continue;
    EXPECT_FALSE(s.x == tidy->x && s.y == tidy->y) << s.id;
  }
  EXPECT_EQ(c.edges[1].id, "note.out->tidy");

  struct Limit {
    std::string value;
    std::uint32_t want;
  };
  // The values are pasted in as raw JSON, so the third is a string and not a number. A negative, a
  // fraction and a string all give 1 without refusing the edit, and 7 is taken as it is.
  for (const Limit& l : std::vector<Limit>{{"-1", 1}, {"2.5", 1}, {"\"5\"", 1}, {"7", 7}}) {
    auto again = design::apply_update(c, parse(R"({"steps":[],"maxStepRuns":)" + l.value + "}"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->circuit.max_step_runs, l.want) << l.value;
    // The edit has no `edges` key and the three old edges are gone: the lists replace what was
    // there and are not merged. An empty `steps` array is accepted too, unlike a missing one.
    EXPECT_TRUE(again->circuit.edges.empty());
  }
}

TEST(DesignEdit, ATreeEditKeepsOldNamesAndNamesNewNodes) {
  // An empty `steps` array beside `tree` is let through; the table of refusals above shows that
  // one with a step in it is not.
  auto first = design::apply_update(cc::builtin::default_tree_circuit(), parse(R"({"steps":[],"description":"d","tree":)" + kTree + "}"));
  ASSERT_TRUE(first) << first.error();
  const cc::Circuit open = first->circuit;
  EXPECT_EQ(open.description, "d");
  EXPECT_TRUE(open.steps.empty());
  ASSERT_TRUE(open.tree);
  EXPECT_EQ(open.tree->name(), "In order");
  // A tree calls its `end` leaf "Stop", where the graph test above gets "End" for the same kind.
  EXPECT_EQ(open.tree->find("stop")->name(), "Stop");

  // Old names are found by id, wherever the node now hangs: `stop` moves from a child to
  // `onFailure` and keeps its name, and `root` stays "In order" although it is now a retry. An
  // empty or blank name counts as none here, unlike in a graph edit, where an empty one is kept.
  // `check` is new and sits under `beforeRetrying`, so naming has to reach there as well.
  auto r = design::apply_update(open, parse(R"({"tree":{"id":"root","name":" ","kind":"retry","max":3,
      "children":[{"id":"tell","kind":"notify","message":"again"}],
      "beforeRetrying":{"id":"check","kind":"gate","expr":{"op":"all","arg":[]}},
      "onFailure":{"id":"stop","name":"","kind":"end","outcome":"failure"}}})"));
  ASSERT_TRUE(r) << r.error();
  const cc::tree::TreeNode& root = *r->circuit.tree;
  // "root" had a name in the open tree; so had "tell" and "stop".
  EXPECT_EQ(root.name(), "In order");
  EXPECT_EQ(root.find("tell")->name(), "Tell me");
  EXPECT_EQ(root.find("stop")->name(), "Stop");
  ASSERT_NE(root.find("check"), nullptr);
  EXPECT_EQ(root.find("check")->name(), "Condition");

  // None of these ids is in the open tree, so each name comes from the node's kind, for control
  // steps and leaves alike and down to the third level.
  auto fresh = design::apply_update(open, parse(R"({"tree":{"id":"r2","kind":"first_that_works","children":[
      {"id":"m","kind":"merge"},{"id":"x","kind":"always_succeed","children":[{"id":"q","kind":"ask_agent","prompt":"why"}]}]}})"));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->circuit.tree->name(), "First that works");
  EXPECT_EQ(fresh->circuit.tree->find("m")->name(), "Merge");
  EXPECT_EQ(fresh->circuit.tree->find("x")->name(), "Always succeed");
  EXPECT_EQ(fresh->circuit.tree->find("q")->name(), "Ask an agent");
}

TEST(DesignEdit, TheSummaryCountsAndListsIssuesBlockingFirst) {
  // The update is put together by hand with no issues, so the text doesn't depend on what the
  // checks would report for this circuit.
  design::Update g{graph(), {}};
  EXPECT_EQ(design::summarize(g),
            "Updated \"Small\": 3 steps, 2 connections. The user can see it on the canvas now \u2014 it is unsaved until "
            "they press Save. No problems found.");
  // Each issue is a step id if it has one, a message and whether it blocks. The blocking one
  // stands between two others to show that it moves to the front while "worth it" and "also" keep
  // their order.
  g.issues = {{std::nullopt, "worth it", false}, {std::string("note"), "broken", true}, {std::nullopt, "also", false}};
  EXPECT_EQ(design::summarize(g),
            "Updated \"Small\": 3 steps, 2 connections. The user can see it on the canvas now \u2014 it is unsaved until "
            "they press Save.\n\nThis circuit can't run until these are fixed:\n- broken\n\nWorth a look:\n- worth it\n- "
            "also");
  auto t = design::apply_update(cc::builtin::default_tree_circuit(), parse(R"({"name":"T","tree":)" + kTree + "}"));
  ASSERT_TRUE(t);
  // Any issues the edit reported are dropped, so that the summary must end in "No problems found."
  t->issues.clear();
  EXPECT_EQ(design::summarize(*t),
            "Updated \"T\": a tree of 3 steps, 2 of them leaves. The user can see it in the outline now \u2014 it is "
            "unsaved until they press Save. No problems found.");
}

}  // namespace
}  // namespace calvorine_test
