/*
 * Turns an agent's JSON update into a new version of the open circuit, or into a refusal that
 * tells the agent what was wrong. apply_update matches the update against the shape of the open
 * circuit and hands it to tree_edit or graph_edit. Both parse the input and check its ids first,
 * then copy the open circuit, overlay the update and validate the result. Steps and nodes are
 * matched to the open draft by id, so a name or position left out is carried over from there.
 * Malformed input ends the edit, while validation issues travel with the new circuit and summarize
 * words them.
 */
#include "circuit_ledger/design.h"

#include "circuit_ledger/design_catalogue.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "circuit_catalogue/installed_harnesses.h"
#include "circuit/layout.h"
#include "circuit/tree/node.h"
#include "json/codec.h"
#include "util/text.h"

namespace calvorine_lib::circuit::design {

namespace json = calvorine_core::json;
namespace cc = calvorine_core::circuit;
using calvorine_core::util::trim;
using Refusal = std::unexpected<std::string>;

namespace {

// The kind's title in `rows`, else its tag with spaces for underscores.
template <class Rows, class TagOf>
std::string title_in(const Rows& rows, std::string_view tag, TagOf tag_of) {
  for (const auto& row : rows) {
    if (tag_of(row) == tag) return std::string(row.title);
  }
  std::string out(tag);
  for (char& c : out) {
    if (c == '_') c = ' ';
  }
  return out;
}

std::string kind_title(std::string_view tag) {
  return title_in(catalogue(), tag, [](const KindDoc& d) { return d.kind.tag(); });
}

std::string control_title(std::string_view tag) {
  return title_in(control_catalogue(), tag, [](const ControlDoc& d) { return d.control.tag(); });
}

// The tags a tree accepts, joined by ", ": the controls, then every kind but `start`.
std::string control_tag_list() {
  std::string out;
  for (const ControlDoc& d : control_catalogue()) out += (out.empty() ? "" : ", ") + std::string(d.control.tag());
  return out;
}

std::string leaf_tag_list() {
  std::string out;
  for (const KindDoc& d : catalogue()) {
    // `start` is in the catalogue for graph circuits; a tree begins at its root, so listing it
    // here would offer the agent a kind that check_kinds refuses.
    if (d.kind.tag() == "start") continue;
    out += (out.empty() ? "" : ", ") + std::string(d.kind.tag());
  }
  return out;
}

bool is_tree_tag(std::string_view tag) {
  for (const ControlDoc& d : control_catalogue()) {
    if (d.control.tag() == tag) return true;
  }
  for (const KindDoc& d : catalogue()) {
    if (d.kind.tag() == tag) return tag != "start";
  }
  return false;
}

// Names a control by its catalogue title and a leaf by its kind's. Only `end` differs from
// default_name, giving "Stop" instead of the catalogue's "End". `gate` is spelt out with the title
// the catalogue also has, so a change there has to be made here too if the two are to stay alike.
std::string tree_default_name(const cc::tree::TreeNode& node) {
  if (!node.is_leaf) return control_title(node.control.tag());
  const std::string_view tag = node.step.kind.tag();
  if (tag == "gate") return "Condition";
  if (tag == "end") return "Stop";
  return kind_title(tag);
}

}  // namespace

// Runs on the raw JSON before the typed decode, so the agent gets the node's id and the list of
// kinds it may use instead of a decoder error. A node is checked before its children, and the
// first refusal is passed up through the recursion unchanged. A missing or non-string `id` shows
// as "?" and isn't refused here; tree_edit checks ids after decoding.
std::optional<std::string> check_kinds(const json::Value& node) {
  if (!node.is_object()) return "every node in the tree must be an object";
  const json::Value* id = node.find("id");
  const std::string label = id != nullptr && id->is_string() ? id->as_string() : "?";
  const json::Value* kind = node.find("kind");
  auto unknown = [&](const std::string& what) {
    return "node \"" + label + "\" has " + what + " \u2014 a node's `kind` is a control step (" +
           control_tag_list() + ") or a leaf (" + leaf_tag_list() + ")";
  };
  if (kind == nullptr || !kind->is_string()) return unknown("no `kind`");
  const std::string& tag = kind->as_string();
  if (tag == "start") return "node \"" + label + "\" is a `start`, which a tree doesn't have \u2014 it starts at the top";
  if (!is_tree_tag(tag)) {
    return unknown("the kind \"" + tag + "\", which doesn't exist");
  }
  if (const json::Value* children = node.find("children"); children != nullptr && children->is_array()) {
    for (const json::Value& child : children->as_array()) {
      if (auto refused = check_kinds(child)) return refused;
    }
  }
  // These two hold a single node rather than a list, and null counts as absent. Without this
  // descent an unknown kind inside a failure handler would get past this check.
  for (const char* key : {"beforeRetrying", "onFailure"}) {
    if (const json::Value* v = node.find(key); v != nullptr && !v->is_null()) {
      if (auto refused = check_kinds(*v)) return refused;
    }
  }
  return std::nullopt;
}

// Works in place on the whole subtree. `open` stays the root of the earlier tree at each level,
// because a node may have moved and is looked up by id, not by position. The earlier name wins
// even if the node's kind has changed. `open` may be null, and blank names then get the default.
void fill_names(cc::tree::TreeNode& node, const cc::tree::TreeNode* open) {
  std::string& name = node.is_leaf ? node.step.name : node.control_name;
  if (trim(name).empty()) {
    const cc::tree::TreeNode* before = open != nullptr ? open->find(node.id()) : nullptr;
    name = before != nullptr && !trim(before->name()).empty() ? before->name() : tree_default_name(node);
  }
  if (!node.is_leaf) {
    for (auto& child : node.control.children) fill_names(child, open);
    for (auto& b : node.control.before_retrying) fill_names(b, open);
  }
  for (auto& c : node.on_failure) fill_names(c, open);
}

void apply_circuit_fields(cc::Circuit& circuit, const json::Value& update) {
  if (!update.is_object()) return;
  if (const json::Value* v = update.find("name"); v != nullptr && v->is_string()) circuit.name = v->as_string();
  if (const json::Value* v = update.find("description"); v != nullptr && v->is_string()) {
    circuit.description = v->as_string();
  }
  const json::Value* limit = update.find("maxStepRuns");
  if (limit == nullptr) return;
  std::optional<std::uint64_t> n;
  if (limit->kind() == json::Kind::U64) n = limit->as_u64();
  if (limit->kind() == json::Kind::I64 && limit->as_i64() >= 0) n = static_cast<std::uint64_t>(limit->as_i64());
  if (!n) return;
  const std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
  // Clamped in 64 bits before narrowing, so a large value can't wrap: 0 becomes 1, 200 stays 200
  // and 5000000000 becomes 4294967295. Negative or fractional numbers never get this far and leave
  // the limit as it was.
  circuit.max_step_runs = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min(*n, most)));
}

namespace {

std::string type_name(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return "a boolean";
    case json::Kind::String: return "a string";
    case json::Kind::Array: return "an array";
    case json::Kind::Object: return "an object";
    default: return "a number";
  }
}

// One step as the agent wrote it. The optionals keep "not given" apart from a given value, which
// graph_edit needs to choose between the agent's value, the earlier step's and a default.
struct StepInput {
  std::string id;
  std::optional<std::string> name;
  cc::StepKind kind;
  std::optional<float> x, y;
  std::optional<cc::Join> join;
};

struct EdgeInput {
  std::optional<std::string> id;
  std::string from, port, to;
};

std::expected<std::string, std::string> text_field(const json::Value& item, const char* key) {
  const json::Value* v = item.find(key);
  if (v == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!v->is_string()) return std::unexpected("`" + std::string(key) + "` is " + type_name(*v) + ", not a string");
  return v->as_string();
}

// The result has two layers: the outer one fails on a wrong type, the inner one is empty when the
// key is absent or null. Callers have to test both, as an empty optional still counts as success.
std::expected<std::optional<std::string>, std::string> optional_text(const json::Value& item, const char* key) {
  const json::Value* v = item.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected("`" + std::string(key) + "` is " + type_name(*v) + ", not a string");
  return std::optional<std::string>(v->as_string());
}

// Narrows each numeric kind to float, which is exact for whole numbers up to 16777216; 16777217
// comes back as 16777216. Absent or null gives an empty optional, not 0, so graph_edit can tell a
// step without a position from one at the origin.
std::expected<std::optional<float>, std::string> coordinate(const json::Value& item, const char* key) {
  const json::Value* v = item.find(key);
  if (v == nullptr || v->is_null()) return std::optional<float>();
  switch (v->kind()) {
    case json::Kind::U64: return std::optional<float>(static_cast<float>(v->as_u64()));
    case json::Kind::I64: return std::optional<float>(static_cast<float>(v->as_i64()));
    case json::Kind::F64: return std::optional<float>(static_cast<float>(v->as_f64()));
    default: return std::unexpected("`" + std::string(key) + "` is " + type_name(*v) + ", not a number");
  }
}

// "item {n}: {what}" for the n-th element (from 0) of the list.
std::string at_item(std::size_t i, const std::string& what) { return "item " + std::to_string(i) + ": " + what; }

// All or nothing: the first bad element ends the read and the steps already read are dropped. If
// the first element is good and the second has the number 7 as its id, the result is "item 1: `id`
// is a number, not a string". Blank and duplicate ids pass, being checked by graph_edit over the
// whole list.
std::expected<std::vector<StepInput>, std::string> read_steps(const json::Value& steps) {
  if (!steps.is_array()) return std::unexpected("expected an array of steps, found " + type_name(steps));
  std::vector<StepInput> out;
  const json::Array& items = steps.as_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::Value& item = items[i];
    if (!item.is_object()) return std::unexpected(at_item(i, "expected a step object, found " + type_name(item)));
    StepInput s;
    auto id = text_field(item, "id");
    if (!id) return std::unexpected(at_item(i, id.error()));
    s.id = std::move(*id);
    auto name = optional_text(item, "name");
    if (!name) return std::unexpected(at_item(i, name.error()));
    s.name = std::move(*name);
    const json::Value* kind = item.find("kind");
    if (kind == nullptr) return std::unexpected(at_item(i, "missing field `kind`"));
    auto read = json::from_value<cc::StepKind>(*kind);
    if (!read) return std::unexpected(at_item(i, "`kind`: " + read.error().message()));
    s.kind = std::move(*read);
    auto x = coordinate(item, "x");
    if (!x) return std::unexpected(at_item(i, x.error()));
    auto y = coordinate(item, "y");
    if (!y) return std::unexpected(at_item(i, y.error()));
    s.x = *x;
    s.y = *y;
    auto join = optional_text(item, "join");
    if (!join) return std::unexpected(at_item(i, join.error()));
    if (*join) {
      if (**join == "all") {
        s.join = cc::Join::All;
      } else if (**join == "any") {
        s.join = cc::Join::Any;
      } else {
        return std::unexpected(at_item(i, "`join` is \"" + **join + "\", not \"all\" or \"any\""));
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::expected<std::vector<EdgeInput>, std::string> read_edges(const json::Value& edges) {
  if (!edges.is_array()) return std::unexpected("expected an array of edges, found " + type_name(edges));
  std::vector<EdgeInput> out;
  const json::Array& items = edges.as_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::Value& item = items[i];
    if (!item.is_object()) return std::unexpected(at_item(i, "expected an edge object, found " + type_name(item)));
    EdgeInput e;
    auto id = optional_text(item, "id");
    if (!id) return std::unexpected(at_item(i, id.error()));
    e.id = std::move(*id);
    // The pointers aim into `e`, so each round fills one member. The order decides which missing
    // field is reported: an edge lacking both `from` and `to` is refused for `from`.
    for (auto [key, field] : {std::pair{"from", &e.from}, std::pair{"port", &e.port}, std::pair{"to", &e.to}}) {
      auto v = text_field(item, key);
      if (!v) return std::unexpected(at_item(i, v.error()));
      *field = std::move(*v);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Needs a tree circuit in `open` and an object with a non-null `tree` in `update`; apply_update
// sees to both, and the unchecked lookup of `tree` below relies on it. The order matters: kinds
// before decoding for the better message, and ids before names, since fill_names finds earlier
// names by id.
std::expected<Update, std::string> tree_edit(const cc::Circuit& open, const json::Value& update) {
  for (const char* key : {"steps", "edges"}) {
    const json::Value* v = update.find(key);
    if (v != nullptr && v->is_array() && !v->as_array().empty()) {
      return Refusal("a tree circuit has no " + std::string(key) + " \u2014 everything goes in `tree`");
    }
  }
  const json::Value& raw = *update.find("tree");
  if (auto refused = check_kinds(raw)) return Refusal(*refused);
  auto tree = json::from_value<cc::tree::TreeNode>(raw);
  if (!tree) return Refusal("couldn't read `tree`: " + tree.error().message());
  std::set<std::string> seen;
  std::optional<std::string> refusal;
  // The callback has no way to stop the walk, so after the first problem it just returns for the
  // remaining nodes and that refusal is kept. Ids are compared untrimmed: "a" and "a " count as
  // different.
  tree->walk([&](const cc::tree::TreeNode& node) {
    if (refusal) return;
    if (trim(node.id()).empty()) {
      refusal = "every node in the tree needs a non-empty `id`";
    } else if (!seen.insert(node.id()).second) {
      refusal = "two nodes share the id \"" + node.id() + "\"; ids must be unique across the whole tree";
    }
  });
  if (refusal) return Refusal(*refusal);
  fill_names(*tree, open.tree ? &*open.tree : nullptr);
  Update out;
  out.circuit = open;
  apply_circuit_fields(out.circuit, update);
  out.circuit.steps.clear();
  out.circuit.edges.clear();
  out.circuit.tree = std::move(*tree);
  out.issues = calvorine_machine::circuit::validate(out.circuit);
  return out;
}

// Replaces the whole graph: a step missing from `steps` is gone, and leaving out `edges` gives a
// circuit with none. A step sent under a new id counts as new and loses its earlier name, position
// and join.
std::expected<Update, std::string> graph_edit(const cc::Circuit& open, const json::Value& update) {
  const json::Value* raw_steps = update.find("steps");
  if (raw_steps == nullptr) return Refusal("update_circuit needs a `steps` array");
  auto steps = read_steps(*raw_steps);
  if (!steps) return Refusal("couldn't read `steps`: " + steps.error());
  std::vector<EdgeInput> edges;
  if (const json::Value* raw_edges = update.find("edges"); raw_edges != nullptr) {
    auto read = read_edges(*raw_edges);
    if (!read) return Refusal("couldn't read `edges`: " + read.error());
    edges = std::move(*read);
  }
  std::set<std::string> seen;
  for (const StepInput& s : *steps) {
    if (trim(s.id).empty()) return Refusal("every step needs a non-empty `id`");
    if (!seen.insert(s.id).second) {
      return Refusal("two steps share the id \"" + s.id + "\"; ids must be unique within a circuit");
    }
  }
  Update out;
  out.circuit = open;
  apply_circuit_fields(out.circuit, update);
  std::vector<cc::Step> new_steps;
  std::unordered_set<std::string> unplaced;
  for (StepInput& s : *steps) {
    const cc::Step* before = open.step(s.id);
    cc::Step step;
    step.id = s.id;
    step.name = s.name ? *s.name : before != nullptr ? before->name : default_name(s.kind);
    // Both coordinates are needed. A lone `x` is ignored, and the step keeps its earlier place or,
    // if new, is left to the layout.
    if (s.x && s.y) {
      step.x = *s.x;
      step.y = *s.y;
    } else if (before != nullptr) {
      step.x = before->x;
      step.y = before->y;
    } else {
      unplaced.insert(s.id);
    }
    const bool is_end = s.kind.tag() == "end";
    // The agent's value comes first, then the earlier step's, then a default: Any for a new `end`,
    // All for other new steps. An existing step turned into an `end` keeps the join it had. The
    // tag is read above because the next line moves the kind out.
    step.join = s.join ? *s.join : before != nullptr ? before->join : is_end ? cc::Join::Any : cc::Join::All;
    step.kind = std::move(s.kind);
    new_steps.push_back(std::move(step));
  }
  std::vector<cc::Edge> new_edges;
  for (EdgeInput& e : edges) {
    cc::Edge edge;
    // Has to come before the moves below, which take away the parts it is built from. An edge from
    // "build" on port "passed" to "review" gets the id "build.passed->review".
    edge.id = e.id ? *e.id : e.from + "." + e.port + "->" + e.to;
    edge.from = std::move(e.from);
    edge.port = std::move(e.port);
    edge.to = std::move(e.to);
    new_edges.push_back(std::move(edge));
  }
  out.circuit.steps = std::move(new_steps);
  out.circuit.edges = std::move(new_edges);
  cc::layout::place(out.circuit, unplaced);
  out.issues = calvorine_machine::circuit::validate(out.circuit);
  return out;
}

}  // namespace

std::string default_name(const cc::StepKind& kind) { return kind_title(kind.tag()); }

// The shape checks come before the object check. An update that is no object counts as having no
// tree, so an open tree circuit answers it with the `tree` refusal and a graph circuit with the
// `steps` one. A null `tree` counts as absent too. Past these checks the update and the open
// circuit agree in shape.
std::expected<Update, std::string> apply_update(const cc::Circuit& open, const json::Value& update) {
  const json::Value* tree = update.is_object() ? update.find("tree") : nullptr;
  const bool has_tree = tree != nullptr && !tree->is_null();
  if (has_tree && !open.is_tree()) {
    return Refusal(
        "this is a graph circuit: pass `steps` and `edges`. It can't be turned into a tree here \u2014 the user can "
        "start a new tree circuit from the list of circuits");
  }
  if (!has_tree && open.is_tree()) {
    return Refusal("this is a tree circuit: pass the whole tree as `tree`, not `steps` and `edges`");
  }
  if (!update.is_object()) return Refusal("update_circuit needs a `steps` array");
  return has_tree ? tree_edit(open, update) : graph_edit(open, update);
}

std::string summarize(const Update& update) {
  const cc::Circuit& c = update.circuit;
  std::string out;
  if (c.tree) {
    out = "Updated \"" + c.name + "\": a tree of " + std::to_string(c.tree->size()) + " steps, " +
          std::to_string(c.tree->leaves().size()) +
          " of them leaves. The user can see it in the outline now \u2014 it is unsaved until they press Save.";
  } else {
    out = "Updated \"" + c.name + "\": " + std::to_string(c.steps.size()) + " steps, " +
          std::to_string(c.edges.size()) +
          " connections. The user can see it on the canvas now \u2014 it is unsaved until they press Save.";
  }
  if (update.issues.empty()) return out + " No problems found.";
  // Two passes put blocking issues first while each group keeps the order validation gave it. A
  // heading is written only when its group has lines, so a lone non-blocking issue appears
  // directly under "Worth a look:".
  for (bool blocking : {true, false}) {
    std::string lines;
    for (const auto& issue : update.issues) {
      if (issue.blocking == blocking) lines += "\n- " + issue.message;
    }
    if (lines.empty()) continue;
    out += blocking ? "\n\nThis circuit can't run until these are fixed:" : "\n\nWorth a look:";
    out += lines;
  }
  return out;
}

}  // namespace calvorine_lib::circuit::design
