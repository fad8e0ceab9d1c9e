// Tree circuits' nodes: their JSON form, the walks over a tree, and inlining used circuits.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/tree/inline.h"
#include "circuit/tree/node.h"
#include "circuit_engine/tree/validate.h"
#include "circuit_engine/validate.h"
#include "json/codec.h"
#include "json/source.h"

namespace calvorine_core::circuit::tree {
namespace {

using K = Control::Kind;

// The id is used twice, as the id and inside the name, so a leaf "s" is called "Leaf s", which is
// what the expected validation messages quote. The kind defaults to a notify with a message, so a
// test that cares only about the shape of a tree gets a leaf with no missing member.
TreeNode leaf(std::string id, StepKind kind = StepKind::Notify{.message = "m"}) {
  return TreeNode::leaf(id, "Leaf " + id, std::move(kind));
}

// Sets the kind and the children and nothing else. The limits in Control (max, n, seconds, usd and
// the like) keep their defaults, and the validation cases count on that: a retry built here "tries
// 0 times" and an at_least built here asks for 0 successes. A test that needs another value sets
// it on the Control or goes through with().
TreeNode control(std::string id, K kind, std::vector<TreeNode> children) {
  Control c(kind);
  c.children = std::move(children);
  return TreeNode::make_control(id, "Node " + id, std::move(c));
}

// Reads the text the general way and gives back the message of the refusal. A text that is
// accepted gives "(read)", so a case that should have been refused fails as a plain string
// mismatch instead of asking a successful result for its error.
std::string read_error(std::string_view text) {
  auto r = json::from_text<TreeNode>(text);
  return r ? "(read)" : r.error().message();
}

TEST(TreeNodes, WalkOrderFindAndLeaves) {
  // R (in_order, cleanup RC): L1 (cleanup L1C), T (retry [L2], before P), U (use_circuit).
  Control retry(K::Retry);
  retry.max = 2;
  // L2 is the step being retried and P the step that goes before another try. They sit in separate
  // lists, which is why P counts as a subnode of T but is not among its ordinary children.
  retry.children.push_back(leaf("L2"));
  retry.before_retrying.push_back(leaf("P"));
  Control use(K::UseCircuit);
  use.circuit = "other";
  const TreeNode root =
      control("R", K::InOrder,
              {std::move(leaf("L1")).with_cleanup(leaf("L1C")), TreeNode::make_control("T", "T", std::move(retry)),
               TreeNode::make_control("U", "U", std::move(use))})
          .with_cleanup(leaf("RC"));
  std::vector<std::string> order;
  root.walk([&](const TreeNode& n) { order.push_back(n.id()); });
  // The walk gives a node first, then its children, then the steps before a retry, and its cleanup
  // last. So L1C comes straight after L1, P comes after L2, and RC, the root's own cleanup, closes
  // the list after the whole subtree.
  EXPECT_EQ(order, (std::vector<std::string>{"R", "L1", "L1C", "T", "L2", "P", "U", "RC"}));
  std::vector<std::string> leaves;
  for (const Step* s : root.leaves()) leaves.push_back(s->id);
  // The same order as the walk with R, T and U left out: eight nodes less three control nodes. U
  // has no children, yet it is still a control node and no leaf.
  EXPECT_EQ(leaves, (std::vector<std::string>{"L1", "L1C", "L2", "P", "RC"}));
  EXPECT_EQ(root.children().size(), 3u);
  // children() leaves the cleanup out and subnodes() takes it in: L1, T and U make three, and RC
  // makes four. T has two subnodes, L2 and P.
  EXPECT_EQ(root.subnodes().size(), 4u);
  EXPECT_EQ(root.find("T")->subnodes().size(), 2u);
  EXPECT_EQ(root.find("P")->id(), "P");
  EXPECT_EQ(root.find("RC")->id(), "RC");
  // Ids are matched with their case: "R" is in the tree, "r" is not, and a miss gives a null
  // pointer.
  EXPECT_EQ(root.find("r"), nullptr);
  EXPECT_EQ(root.size(), 8u);
  // A circuit in tree form looks its steps up in the tree; a control node is no step.
  Circuit c;
  c.tree = root;
  EXPECT_EQ(c.step("L2")->name, "Leaf L2");
  EXPECT_EQ(c.step("T"), nullptr);
  // The five steps are the five leaves found above, so steps inside cleanups and before retries
  // count as steps of the circuit.
  EXPECT_EQ(c.all_steps().size(), 5u);
  EXPECT_TRUE(c.asks_somebody());  // a use_circuit node may ask
  // Copying a circuit must copy its whole tree. If the two shared nodes, renaming steps through
  // steps_mut() on the copy would rename them in c as well, and both checks after the loop would
  // fail.
  Circuit copy = c;
  for (Step* s : copy.steps_mut()) s->name = "x";
  EXPECT_NE(copy, c);
  EXPECT_EQ(c.step("L2")->name, "Leaf L2");
  // Equality: order of children counts; a failure reason counts; a leaf is never a control node.
  EXPECT_NE(control("a", K::InOrder, {leaf("x"), leaf("y")}), control("a", K::InOrder, {leaf("y"), leaf("x")}));
  EXPECT_NE(leaf("x"), std::move(leaf("x")).failing_with("why"));
  // A control node keeps no failure reason, so setting one leaves it equal to a node that never
  // had it. On a leaf, as in the line before, the reason is kept and makes the two differ.
  EXPECT_EQ(control("a", K::InOrder, {}), std::move(control("a", K::InOrder, {})).failing_with("ignored"));
}

TEST(TreeNodes, JsonFormRoundTrips) {
  // Members stand in exactly the order the writer uses, because the result is compared as text:
  // beforeRetrying comes ahead of children, the node's own limits after them, and onFailure last.
  // The timeout of 18446744073709551615 is 2^64 - 1, the largest u64, which would not survive a
  // trip through a double or a signed integer. The repeat_until_fails has no max, and none may
  // appear when it is written back.
  const std::string text =
      R"({"id":"r","name":"Root","kind":"retry","beforeRetrying":{"id":"p","name":"","kind":"notify","message":"again"},)"
      R"("children":[{"id":"a","name":"A","kind":"agent_session","goal":"work","harness":null,"model":null,"plan":false,)"
      R"("prompt":"go","resume":false,"failureReason":""},{"id":"t","name":"T","kind":"timeout","children":[],)"
      R"("seconds":18446744073709551615},{"id":"u","name":"U","kind":"repeat_until_fails","children":[]},)"
      R"({"id":"b","name":"B","kind":"budget","children":[],"usd":2.5},{"id":"c","name":"C","kind":"use_circuit",)"
      R"("circuit":"other"}],"max":3,"onFailure":{"id":"z","name":"Z","kind":"cleanup","deleteBranch":true}})";
  auto node = json::from_text<TreeNode>(text);
  ASSERT_TRUE(node) << node.error().display();
  EXPECT_EQ(json::to_text(*node), text);
  // The value form is built by to_value and not by way of text, so it is checked separately
  // against the parsed text and then read back with from_value.
  EXPECT_EQ(to_value(*node), *json::parse(text));
  auto from_value = json::from_value<TreeNode>(to_value(*node));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, *node);
  // An empty reason is not the same as no reason: "" is read as a reason that is set, and it is
  // written out again.
  EXPECT_EQ(node->find("a")->failure_reason, "");
  // Members in any order; x, y and join of a leaf are not carried.
  auto shuffled = json::from_text<TreeNode>(
      R"({"kind":"notify","x":4,"join":"any","message":"m","name":null,"id":"n","failureReason":null})");
  ASSERT_TRUE(shuffled);
  // The null name is written as an empty one, and the null failureReason is left out altogether.
  // The members come back in the writer's order, whatever order they were read in.
  EXPECT_EQ(json::to_text(*shuffled), R"({"id":"n","name":"","kind":"notify","message":"m"})");
  // A control node's failure reason is read and dropped.
  EXPECT_EQ(json::to_text(*json::from_text<TreeNode>(R"({"id":"n","kind":"invert","failureReason":"x"})")),
            R"({"id":"n","name":"","kind":"invert","children":[]})");
}

TEST(TreeNodes, RefusalsInTheirOrder) {
  struct Case {
    const char* in;
    const char* error;
  };
  // Several inputs hold two faults, to fix which is reported. With kind missing and onFailure bad,
  // the cleanup's error wins, so the cleanup is read before the kind is asked for. A retry with no
  // max and a bad beforeRetrying reports the latter, and an at_least with bad children and a bad n
  // reports the children. The prefix naming the node appears once its id and kind are there, so
  // the nested case names "a\"b" and "c" but not the innermost node, whose kind is missing.
  // 4294967296 is 2^32, one more than a u32 holds.
  const Case cases[] = {
      {R"({"name":"n","kind":"invert"})", "missing field `id`"},
      {R"({"id":3,"kind":"invert"})", "missing field `id`"},
      {R"({"id":"n","name":3,"kind":"invert"})", "a tree node's name must be a string"},
      {R"({"id":"n","kind":"invert","failureReason":1})", "a tree node's failureReason must be a string"},
      {R"({"id":"n"})", "missing field `kind`"},
      {R"({"id":"n","kind":{"x":1}})", "missing field `kind`"},
      {R"({"id":"n","onFailure":{}})", "missing field `id`"},  // the cleanup's fault, no prefix
      {R"({"id":"n","kind":"Race"})",
       "tree node \"n\": unknown variant `Race`, expected one of `start`, `prepare_workspace`, `agent_session`, "
       "`agent_eval`, `check`, `action`, `run_subtasks`, `create_task`, `ask_agent`, `propose_tasks`, "
       "`file_proposal`, `start_task`, `gate`, `set_state`, `wait_for_user`, `merge`, `cleanup`, `notify`, `end`"},
      {R"({"id":"n","kind":"retry","children":[]})", "tree node \"n\": missing field `max`"},
      {R"({"id":"n","kind":"retry","beforeRetrying":{"id":"p"}})", "tree node \"n\": missing field `kind`"},
      {R"({"id":"n","kind":"at_least","children":true,"n":-1})",
       "tree node \"n\": invalid type: boolean `true`, expected a sequence"},
      {R"({"id":"n","kind":"at_least","n":2.0})", "tree node \"n\": invalid type: floating point `2.0`, expected u32"},
      {R"({"id":"n","kind":"at_least","n":4294967296})",
       "tree node \"n\": invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"n","kind":"timeout","seconds":-1})", "tree node \"n\": invalid value: integer `-1`, expected u64"},
      {R"({"id":"n","kind":"budget","usd":true})", "tree node \"n\": invalid type: boolean `true`, expected f64"},
      {R"({"id":"a\"b","kind":"in_order","children":[{"id":"c","kind":"in_order","children":[{"id":"leaf"}]}]})",
       "tree node \"a\\\"b\": tree node \"c\": missing field `kind`"},
      {R"([1])", "invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.in), c.error) << c.in;
  // Budgets take whole numbers; a use_circuit drops children it was given.
  auto budget = json::from_text<TreeNode>(R"({"id":"b","kind":"budget","usd":5})");
  ASSERT_TRUE(budget);
  EXPECT_EQ(budget->control.usd, 5.0);
  // The empty children list given here is not written back, while other control nodes without
  // children, such as the invert in the round-trip test, are written with "children":[].
  EXPECT_EQ(json::to_text(*json::from_text<TreeNode>(R"({"id":"u","kind":"use_circuit","circuit":"c","children":[]})")),
            R"({"id":"u","name":"","kind":"use_circuit","circuit":"c"})");
}

// A strict text (as a run's circuit copy is read) reads nodes straight from the text; whatever it
// reads, or refuses, must be what the general way reads or refuses.
TEST(TreeNodes, StrictTextReadsAsTheGeneralWay) {
  // The first text follows the writer's order; the later ones each leave it in some way, by a
  // null, an unknown or repeated member, another order or a fault. A new kind of member or a new
  // refusal in the reader needs a text here, or the two ways of reading can drift apart unseen.
  const char* const cases[] = {
      // The writer's order, with every kind of member.
      R"({"id":"r","name":"Root","kind":"retry","beforeRetrying":{"id":"p","name":"","kind":"notify","message":"again"},)"
      R"("children":[{"id":"a","name":"A","kind":"agent_session","goal":"work","harness":null,"model":null,"plan":false,)"
      R"("prompt":"go","resume":false,"failureReason":"it broke"},{"id":"t","name":"T","kind":"timeout","children":[],)"
      R"("seconds":18446744073709551615},{"id":"u","name":"U","kind":"repeat_until_fails","children":[],"max":4},)"
      R"({"id":"b","name":"B","kind":"budget","children":[],"usd":2.5},{"id":"c","name":"C","kind":"use_circuit",)"
      R"("circuit":"other"},{"id":"l","name":"L","kind":"at_least","children":[],"n":1}],"max":3,)"
      R"("onFailure":{"id":"z","name":"Z","kind":"cleanup","deleteBranch":true}})",
      // Nulls where a node or a text may be left out; the cleanup before the leaf's own members.
      R"({"id":"n","name":null,"kind":"notify","onFailure":null,"message":"m","failureReason":null})",
      R"({"id":"n","name":"N","kind":"notify","onFailure":{"id":"c","name":"","kind":"notify","message":"x"},"message":"m"})",
      R"({"id":"r","name":"R","kind":"retry","beforeRetrying":null,"children":[],"max":1,"failureReason":"dropped"})",
      // Members the node does not take, in a leaf and in a control node.
      R"({"id":"n","name":"N","kind":"notify","message":"m","x":[1,{"y":null}],"join":"any"})",
      R"({"id":"n","name":"N","kind":"invert","children":[],"n":5,"extra":{"a":1}})",
      // Repeated members: the general way keeps the last.
      R"({"id":"n","name":"N","kind":"notify","message":"m","failureReason":"a","failureReason":"b"})",
      R"({"id":"n","name":"N","kind":"retry","children":[],"max":1,"max":2})",
      R"({"id":"n","name":"N","kind":"invert","children":[],"id":"m"})",
      R"({"id":"n","name":"N","kind":"notify","message":"m","name":"M"})",
      R"({"id":"n","name":"N","kind":"notify","message":"m","onFailure":null,"onFailure":{"id":"c","kind":"end"}})",
      // Other orders, unit kinds, a missing name.
      R"({"kind":"notify","id":"n","name":"N","message":"m"})",
      R"({"id":"n","kind":"notify","message":"m"})",
      R"({"id":"n","name":"N","kind":"end"})",
      R"({"id":"n","name":"N","kind":"in_order","children":[{"id":"e","name":"E","kind":"start"}]})",
      // Refusals.
      R"({"id":"n","name":"N","kind":"retry","children":[]})",
      R"({"id":"n","name":"N","kind":"at_least","children":[],"n":-1})",
      R"({"id":"n","name":"N","kind":"notify","message":"m","failureReason":3})",
      R"({"id":"n","name":"N","kind":"notify"})",
      R"({"id":"n","name":"N","kind":"Race"})",
      R"({"id":"n","name":"N","kind":"in_order","children":[{"id":"c","name":"C","kind":"in_order","children":[{"id":"x"}]}]})",
      R"({"id":"n","name":"N","kind":"notify","message":"m","onFailure":{"id":"c","name":"","kind":"notify"}})",
      R"({"id":"n","name":"N","kind":"notify","message":"m",})",
  };
  // Each text is read both ways, and the general result is the yardstick, so no expected output is
  // written down here.
  for (const char* text : cases) {
    auto general = json::from_text<TreeNode>(text);
    auto src = json::strict_text_source(text);
    TreeNode straight;
    auto read = read_json(*src, straight);
    // The check for the end of the text runs only after a successful read. Otherwise its result
    // would replace the first error, which is the one to be compared.
    if (read) read = json::finish(*src);
    // This must stop the test on a mismatch, since the branches below take a value or an error
    // from both results and each needs the two to agree on which they hold.
    ASSERT_EQ(read.has_value(), general.has_value()) << text;
    if (general) {
      EXPECT_EQ(straight, *general) << text;
      // The written form is compared as well as the nodes, so a difference that equality ignores
      // but the writer shows would still be caught.
      EXPECT_EQ(json::to_text(straight), json::to_text(*general)) << text;
    } else {
      EXPECT_EQ(read.error().display(), general.error().display()) << text;
    }
  }
  // Deeper than a tree may nest: refused the same way too.
  std::string deep = R"({"id":"leaf","name":"","kind":"notify","message":"m"})";
  // Each round wraps the text so far in one more invert node, so n0 ends up next to the leaf and
  // n69 outermost, 71 nodes deep with the leaf. Every level is well formed by itself, which leaves
  // the depth as the reason for the refusal.
  for (int i = 0; i < 70; ++i) deep = R"({"id":"n)" + std::to_string(i) + R"(","name":"","kind":"invert","children":[)" + deep + "]}";
  auto general = json::from_text<TreeNode>(deep);
  auto src = json::strict_text_source(deep);
  TreeNode straight;
  auto read = read_json(*src, straight);
  ASSERT_FALSE(general);
  ASSERT_FALSE(read);
  // No call to finish is needed here, since the read itself has to fail.
  EXPECT_EQ(read.error().display(), general.error().display());
}

TEST(TreeNodes, NestingIsBoundedWhenRead) {
  json::Value v = *json::parse(R"({"id":"leaf","kind":"notify","message":"m"})");
  // The nesting is built as a value and not as text, so no limit in a text parser can be what
  // refuses it: from_value must stop by itself. Each round moves the old value into the children
  // of a new in_order node, giving 200 levels around the leaf.
  for (int i = 0; i < 200; ++i) {
    v = json::Value::object({{"children", json::Value(json::Array{std::move(v)})},
                             {"id", json::Value("n" + std::to_string(i))},
                             {"kind", json::Value("in_order")}});
  }
  auto deep = json::from_value<TreeNode>(v);
  ASSERT_FALSE(deep);
  // Only part of the message is matched, so the limit itself can change without touching this
  // test.
  EXPECT_NE(deep.error().message().find("nests more than"), std::string::npos);
}

// ---- Inlining ---------------------------------------------------------------------------------

TreeNode use(std::string id, std::string circuit) {
  // The node is named "Use " and its id, and that name is what the refusals quote: the node "v"
  // shows up as "Use v".
  Control c(K::UseCircuit);
  c.circuit = std::move(circuit);
  return TreeNode::make_control(id, "Use " + id, std::move(c));
}

// The id matters beyond the name, because the refusals below rest on a circuit "T" being used
// somewhere beneath itself. When the circuit goes into a Library, the caller must use the same id
// as the key.
Circuit tree_circuit(std::string id, TreeNode root) {
  Circuit c;
  c.id = id;
  c.name = "Circuit " + id;
  c.tree = std::move(root);
  return c;
}

// A store of circuits that also records what was asked of it, so tests can check the order and the
// number of look-ups and not only the result.
struct Library {
  std::map<std::string, Circuit> circuits;
  // Mutable because lookup() is const and the function it returns still has to write here. Misses
  // are recorded too, as the id is added before the search.
  mutable std::vector<std::string> asked;
  // The returned function holds a pointer to this Library, which must therefore outlive it. It
  // hands out copies, so inlining can't change the stored circuits.
  CircuitLookup lookup() const {
    return [this](const std::string& id) -> std::optional<Circuit> {
      asked.push_back(id);
      auto it = circuits.find(id);
      if (it == circuits.end()) return std::nullopt;
      return it->second;
    };
  }
};

TEST(TreeInlining, UsedTreesTakeTheUsingNodesPlace) {
  Library lib;
  // C: a step s and a gate testing s and a step outside C.
  lib.circuits["C"] = tree_circuit(
      "C", control("croot", K::InOrder,
                   {leaf("s"), leaf("g", StepKind::Gate{.expr = Expr::all({Expr::attempts("s", CmpOp::Lt, 2),
                                                                           Expr::attempts("outside", CmpOp::Lt, 1)})})}));
  lib.circuits["B"] = tree_circuit("B", control("broot", K::InOrder, {use("v", "C")}));
  // B is used twice, so the ids inside it and inside C would each turn up twice. Inlining puts the
  // using node's id in front: s in C becomes v/s in B, then u/v/s under one use and u2/v/s under
  // the other.
  const Circuit top = tree_circuit("T", control("root", K::InOrder, {use("u", "B"), use("u2", "B")}));
  auto inlined = inline_circuit(top, lib.lookup());
  ASSERT_TRUE(inlined) << inlined.error();
  const TreeNode& root = *inlined->tree;
  ASSERT_NE(root.find("u/v/s"), nullptr);
  ASSERT_NE(root.find("u2/v/s"), nullptr);
  // The using node stays, with its id and name, but is now an in_order node. The root of the used
  // circuit is a node of its own, with the prefixed id u/broot.
  EXPECT_TRUE(root.find("u")->is(K::InOrder));
  EXPECT_EQ(root.find("u")->name(), "Use u");
  EXPECT_NE(root.find("u/broot"), nullptr);
  EXPECT_NE(root.find("u/v/croot"), nullptr);
  // Steps named in a gate's expression must be renamed along with the nodes, or the gate would
  // test an id that is no longer in the tree.
  const auto& gate = root.find("u/v/g")->step.kind.get_if<StepKind::Gate>()->expr;
  EXPECT_EQ(gate.args[0].step, "u/v/s");
  EXPECT_EQ(gate.args[1].step, "outside");  // not a step of C: left alone
  // Look-ups go depth first and nothing is remembered between uses: B and then C for u, and both
  // again for u2.
  EXPECT_EQ(lib.asked, (std::vector<std::string>{"B", "C", "B", "C"}));
  // A graph circuit comes back unchanged, without a look-up.
  Circuit graph;
  graph.id = "G";
  // Emptied so that the check below sees only what the graph circuit caused.
  lib.asked.clear();
  EXPECT_EQ(*inline_circuit(graph, lib.lookup()), graph);
  EXPECT_TRUE(lib.asked.empty());
}

TEST(TreeInlining, Refusals) {
  Library lib;
  // T is never put into the library, yet using it from B must be refused as a circle and not as a
  // missing circuit. So the ids of the circuits being inlined are compared before anything is
  // looked up. The node blamed is v, which closes the circle, and not u, where it began.
  lib.circuits["B"] = tree_circuit("B", control("broot", K::InOrder, {use("v", "T")}));
  Circuit graph;
  graph.id = "G";
  // The refusal quotes this name and not the id, so the two are made different.
  graph.name = "Plain graph";
  lib.circuits["G"] = graph;
  struct Case {
    const char* what;
    TreeNode root;
    std::string error;
  };
  // The last case has two faults: the node uses T, which is a circle, and its cleanup uses a
  // circuit that isn't there. The cleanup's error is expected, so a node's cleanup is dealt with
  // before the node's own use.
  const Case cases[] = {
      {"itself", use("me", "T"), "\"Use me\" uses the circuit \"T\", which leads back to itself"},
      {"through another", use("u", "B"), "\"Use v\" uses the circuit \"T\", which leads back to itself"},
      {"missing", use("u", "nope"), "\"Use u\" uses a circuit that doesn't exist (nope)"},
      {"a graph", use("u", "G"),
       "\"Use u\" uses \"Plain graph\", which is a graph circuit \u2014 only a tree circuit can run inside a tree"},
      {"cleanup first", std::move(use("u", "T")).with_cleanup(use("c", "nope")),
       "\"Use c\" uses a circuit that doesn't exist (nope)"},
  };
  for (const Case& c : cases) {
    // The outer circuit always has the id T, which is what makes using "T" a circle.
    auto r = inline_circuit(tree_circuit("T", c.root), lib.lookup());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(TreeInlining, ExponentialUseIsCapped) {
  // Each level uses the next twice: 2^30 nodes if nothing stopped it.
  Library lib;
  // L0 to L29 each hold one together node with two uses of the next level, and L30 ends the chain
  // with a single leaf. No circuit leads back to itself, so the check for circles can't stop this;
  // the count of nodes has to.
  for (int i = 0; i < 30; ++i) {
    const std::string next = "L" + std::to_string(i + 1);
    lib.circuits["L" + std::to_string(i)] =
        tree_circuit("L" + std::to_string(i), control("n", K::Together, {use("a", next), use("b", next)}));
  }
  lib.circuits["L30"] = tree_circuit("L30", leaf("s"));
  auto r = inline_circuit(tree_circuit("T", use("top", "L0")), lib.lookup());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("larger than 10000 nodes"), std::string::npos) << r.error();
  // The number of look-ups is bounded as well, so the limit must take hold while the tree is being
  // expanded. Counting the nodes after building the whole tree would give the same message, but
  // far too late.
  EXPECT_LT(lib.asked.size(), kMaxInlinedNodes + 1);
}

// A catalog that finds no harness and says it doesn't know which exist. The trees validated with
// it hold no agent steps, so the issues come from the rules on trees, gates and circuits.
struct NoAgents : circuit_engine::HarnessCatalog {
  std::optional<Harness> lookup(std::string_view) const override { return std::nullopt; }
  bool knows_which_exist() const override { return false; }
  std::optional<std::string> opposite(std::string_view) const override { return std::nullopt; }
};

// "stepId|message|blocking" per issue, in order.
std::vector<std::string> issues_of(const Circuit& c, const CircuitLookup& lookup = {}) {
  // The lookup is empty unless a test gives one, and validation then skips the trial inlining.
  std::vector<std::string> out;
  // An issue about the circuit as a whole has no step id and is shown as "-". The last letter is
  // "b" for a blocking issue and "w" for one that only warns.
  for (const circuit_engine::Issue& i : circuit_engine::tree::validate(c, NoAgents(), lookup))
    out.push_back(i.step_id.value_or("-") + "|" + i.message + "|" + (i.blocking ? "b" : "w"));
  return out;
}

// Changes one member of a control node inside an expression, so a case can be written in place.
// The node is taken by value, which leaves the caller's own untouched. The tweak is a plain
// function pointer, so the lambdas passed in can't capture anything.
TreeNode with(TreeNode n, void (*tweak)(Control&)) {
  tweak(n.control);
  return n;
}

TEST(TreeValidation, TreeRulesInTheirOrder) {
  using V = std::vector<std::string>;
  // Shared by many cases, which copy them. Each case is a tree of its own, so the repeated ids
  // don't clash.
  const TreeNode a = leaf("a"), b = leaf("b"), c = leaf("c");
  struct Case {
    const char* what;
    TreeNode root;
    // The lines issues_of should give, in order; an empty list means the tree is sound.
    V issues;
  };
  // An at_least that asks for 2 of none gets one issue, but one that asks for 0 of none gets two,
  // as too few children is then not the complaint. A missing max on repeat_until_fails only warns,
  // while a max of 0 blocks. A budget must be refused unless it is above 0: NaN is neither above
  // nor below, so testing for usd <= 0 would let it through, and 0.001 is enough. Three nodes with
  // the id "a" give two issues, one for each after the first.
  const Case cases[] = {
      {"sound", control("r", K::InOrder, {a, b}), {}},
      {"empty in_order", control("r", K::InOrder, {}), {"r|\"Node r\" has nothing in it|b"}},
      {"at_least 2 of none", with(control("r", K::AtLeast, {}), [](Control& k) { k.n = 2; }),
       {"r|\"Node r\" needs 2 of its steps to succeed but has only 0|b"}},
      {"at_least 0 of none", control("r", K::AtLeast, {}),
       {"r|\"Node r\" has nothing in it|b", "r|\"Node r\" needs at least 1 of its steps to succeed, not 0|b"}},
      {"at_least 3 of two", with(control("r", K::AtLeast, {a, b}), [](Control& k) { k.n = 3; }),
       {"r|\"Node r\" needs 3 of its steps to succeed but has only 2|b"}},
      {"at_least 2 of five",
       with(control("r", K::AtLeast, {a, b, c, leaf("d"), leaf("e")}), [](Control& k) { k.n = 2; }), {}},
      {"retry of two, max 0", control("r", K::Retry, {a, b}),
       {"r|\"Node r\" needs exactly one step inside it, and has 2|b", "r|\"Node r\" tries 0 times \u2014 it needs at least 1|b"}},
      {"invert of none", control("r", K::Invert, {}), {"r|\"Node r\" needs exactly one step inside it, and has 0|b"}},
      {"if_else of one", control("r", K::IfElse, {a}),
       {"r|\"Node r\" needs a condition, a step for when it holds and optionally one for when it doesn't \u2014 it has 1|b"}},
      {"if_else of three", control("r", K::IfElse, {a, b, c}), {}},
      {"repeat_until_fails without max", control("r", K::RepeatUntilFails, {a}),
       {"r|nothing limits how many times \"Node r\" repeats \u2014 give it a maximum so it can't run forever|w"}},
      {"repeat_until_fails max 0", with(control("r", K::RepeatUntilFails, {a}), [](Control& k) { k.until_max = 0; }),
       {"r|\"Node r\" may run 0 times \u2014 it needs at least 1|b"}},
      {"repeat 0 times", control("r", K::Repeat, {a}), {"r|\"Node r\" repeats 0 times \u2014 it needs at least 1|b"}},
      {"timeout 0 s", control("r", K::Timeout, {a}), {"r|\"Node r\" allows 0 seconds \u2014 it needs at least 1|b"}},
      {"budget -5", with(control("r", K::Budget, {a}), [](Control& k) { k.usd = -5; }),
       {"r|\"Node r\" has no money to spend \u2014 give it a budget above $0|b"}},
      {"budget NaN", with(control("r", K::Budget, {a}), [](Control& k) { k.usd = std::nan(""); }),
       {"r|\"Node r\" has no money to spend \u2014 give it a budget above $0|b"}},
      {"budget 0.001", with(control("r", K::Budget, {a}), [](Control& k) { k.usd = 0.001; }), {}},
      {"three nodes share an id, a control node among them",
       control("a", K::InOrder, {a, std::move(leaf("x")).with_cleanup(leaf("a"))}),
       {"a|two steps share the id \"a\"|b", "a|two steps share the id \"a\"|b"}},
      {"a start step under a cleanup", control("r", K::InOrder, {std::move(leaf("x")).with_cleanup(leaf("s", StepKind::Start{}))}),
       {"s|\"Leaf s\" is a start step, which a tree doesn't have \u2014 it starts at the top|b"}},
      {"gates: a later leaf passes, a control id and a missing id twice do not",
       control("r", K::InOrder,
               {leaf("g", StepKind::Gate{.expr = Expr::all({Expr::attempts("z", CmpOp::Lt, 2), Expr::attempts("r", CmpOp::Lt, 2),
                                                            Expr::attempts("no", CmpOp::Lt, 2), Expr::attempts("no", CmpOp::Lt, 3)})}),
                leaf("z")}),
       {"g|\"Leaf g\" checks a step that doesn't exist (r)|b", "g|\"Leaf g\" checks a step that doesn't exist (no)|b",
        "g|\"Leaf g\" checks a step that doesn't exist (no)|b"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(issues_of(tree_circuit("T", k.root)), k.issues);
  }
  // Circuit-wide rules come first: mixed form, then the step limit.
  Circuit mixed = tree_circuit("T", control("r", K::InOrder, {}));
  // One graph step beside the tree is enough to make the form mixed. The tree's own rules still
  // run afterwards, so the empty root is reported too.
  mixed.steps.push_back(Step{"s", "S", StepKind::Start{}});
  mixed.max_step_runs = 0;
  EXPECT_EQ(issues_of(mixed),
            (V{"-|a tree circuit can't also have graph steps and edges|b",
               "-|this circuit's step limit is 0, so a run would stop before doing anything \u2014 raise it to at least 1|b",
               "r|\"Node r\" has nothing in it|b"}));
}

TEST(TreeValidation, GraphsGoToTheGraphChecksAndTrialInlining) {
  Circuit graph;
  graph.id = "G";
  Library lib;
  const auto asked_before = lib.asked.size();
  // For a graph the issues must be the very ones the graph checks give, and the lookup given here
  // must not be called.
  EXPECT_EQ(circuit_engine::tree::validate(graph, NoAgents(), lib.lookup()),
            circuit_engine::validate(graph, NoAgents()));
  EXPECT_EQ(lib.asked.size(), asked_before);
  // A use_circuit node gets no rule of its own; without a lookup a missing circuit is not noticed.
  const Circuit self = tree_circuit("T", control("r", K::InOrder, {use("me", "T")}));
  EXPECT_TRUE(issues_of(self).empty());
  // With a lookup, inlining is tried, and its refusal becomes one blocking issue on the whole
  // circuit. It is shown under "-", although the message names the node.
  EXPECT_EQ(issues_of(self, lib.lookup()),
            (std::vector<std::string>{"-|\"Use me\" uses the circuit \"T\", which leads back to itself|b"}));
  lib.circuits["B"] = tree_circuit("B", leaf("s"));
  EXPECT_TRUE(issues_of(tree_circuit("T", control("r", K::InOrder, {use("u", "B")})), lib.lookup()).empty());
  // The graph engine's validation hands a tree back here.
  EXPECT_EQ(circuit_engine::validate(self, NoAgents()), circuit_engine::tree::validate(self, NoAgents(), {}));
}

TEST(TreeValidation, RepeatedNodeIdsAreRefused) {
  struct NoHarnesses : circuit_engine::HarnessCatalog {
    std::optional<Harness> lookup(std::string_view) const override { return std::nullopt; }
    bool knows_which_exist() const override { return false; }
    std::optional<std::string> opposite(std::string_view) const override { return std::nullopt; }
  };
  // The second "a" is the cleanup of b and not a child of the root, so ids have to be collected
  // from cleanups as well. The call goes through the graph engine's validate, which passes trees
  // on.
  const Circuit c = tree_circuit("T", control("root", K::InOrder, {leaf("a"), std::move(leaf("b")).with_cleanup(leaf("a"))}));
  const auto issues = circuit_engine::validate(c, NoHarnesses());
  // Has to stop the test on a wrong count, since the lines below read the first issue.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].message, "two steps share the id \"a\"");
  EXPECT_TRUE(issues[0].blocking);
}

}  // namespace
}  // namespace calvorine_core::circuit::tree
