/*
 * Builds, compares, searches and serialises circuit trees, whose nodes are either a leaf holding a
 * Step or a control node holding further nodes. Text is written by write_node and values by
 * node_value, and both take a control's members from control_members. Reading starts in read_json:
 * a strict text is first tried with read_node_straight, and if that gives up, the source goes back
 * to its mark and read_node works from a whole value and words any refusal. Both readers count
 * depth from 1 at the root and must agree on what they accept, so they have to be changed
 * together.
 */
#include "circuit/tree/node.h"

#include <algorithm>
#include <utility>

#include "circuit/expr.h"
#include "json/record.h"

namespace calvorine_core::circuit::tree {

namespace {

// The position is the numeric value of Control::Kind: tag() indexes with the kind, and both
// readers cast a found position back, so "retry" at position 5 has to be kind 5. No entry may
// equal a step kind's tag, because the readers look here first and would take that leaf for a
// control node.
constexpr std::string_view kControlTags[] = {
    "in_order", "first_that_works", "together", "race", "at_least", "retry", "repeat", "repeat_until_fails",
    "timeout", "budget", "invert", "always_succeed", "always_fail", "if_else", "use_circuit"};

using K = Control::Kind;

}  // namespace

std::span<const std::string_view> control_tags() { return kControlTags; }

// These are defined here, where TreeNode is complete. A Control holds vectors of TreeNode and a
// TreeNode holds a Control by value, so TreeNode can only be complete after Control.
Control::Control() = default;
Control::Control(Kind k) : kind(k) {}
Control::Control(const Control&) = default;
Control::Control(Control&&) noexcept = default;
Control& Control::operator=(const Control&) = default;
Control& Control::operator=(Control&&) noexcept = default;
Control::~Control() = default;

std::string_view Control::tag() const { return kControlTags[static_cast<std::size_t>(kind)]; }

// Compares just the members the kind uses, so two Repeat controls with equal times and children
// are equal even if their n or usd differ. A member added to a kind needs its comparison here too.
bool Control::operator==(const Control& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case K::AtLeast: return n == o.n && children == o.children;
    case K::Retry: return max == o.max && before_retrying == o.before_retrying && children == o.children;
    case K::Repeat: return times == o.times && children == o.children;
    case K::RepeatUntilFails: return until_max == o.until_max && children == o.children;
    case K::Timeout: return seconds == o.seconds && children == o.children;
    case K::Budget: return usd == o.usd && children == o.children;
    case K::UseCircuit: return circuit == o.circuit;
    default: return children == o.children;
  }
}

// The step's x, y and join stay at their defaults of 0, 0 and Join::All. The tree's JSON form does
// not carry them either.
TreeNode TreeNode::leaf(std::string id, std::string name, StepKind kind) {
  TreeNode n;
  n.step = Step{.id = std::move(id), .name = std::move(name), .kind = std::move(kind)};
  return n;
}

TreeNode TreeNode::make_control(std::string id, std::string name, Control control) {
  TreeNode n;
  n.is_leaf = false;
  n.control_id = std::move(id);
  n.control_name = std::move(name);
  n.control = std::move(control);
  return n;
}

// Callable on a temporary or a moved node. It returns a new node, so the result may be assigned
// back to the variable it came from. On a control node the reason is dropped.
TreeNode TreeNode::failing_with(std::string reason) && {
  if (is_leaf) failure_reason = std::move(reason);
  return std::move(*this);
}

// on_failure is a list used as an optional, with no entry or one, so an earlier cleanup is
// replaced and not joined.
TreeNode TreeNode::with_cleanup(TreeNode cleanup) && {
  on_failure.clear();
  on_failure.push_back(std::move(cleanup));
  return std::move(*this);
}

std::span<const TreeNode> TreeNode::children() const {
  if (is_leaf) return {};
  return control.children;
}

std::vector<const TreeNode*> TreeNode::subnodes() const {
  std::vector<const TreeNode*> out;
  for (const TreeNode& c : children()) out.push_back(&c);
  if (const TreeNode* b = before()) out.push_back(b);
  if (const TreeNode* c = cleanup()) out.push_back(c);
  return out;
}

// Searches depth first: the node itself, its children, the before-retrying node, then the cleanup.
// Should an id occur twice, the first in this order wins. The pointer leads into this tree and is
// good only until the tree is changed or destroyed.
const TreeNode* TreeNode::find(std::string_view wanted) const {
  if (id() == wanted) return this;
  for (const TreeNode& c : children())
    if (const TreeNode* hit = c.find(wanted)) return hit;
  if (const TreeNode* b = before())
    if (const TreeNode* hit = b->find(wanted)) return hit;
  if (const TreeNode* c = cleanup()) return c->find(wanted);
  return nullptr;
}

void TreeNode::walk(const std::function<void(const TreeNode&)>& visit) const {
  visit(*this);
  for (const TreeNode& c : children()) c.walk(visit);
  if (const TreeNode* b = before()) b->walk(visit);
  if (const TreeNode* c = cleanup()) c->walk(visit);
}

// Gives pointers into this tree in the order of walk, with the leaves of cleanup and
// before-retrying nodes among them.
std::vector<const Step*> TreeNode::leaves() const {
  std::vector<const Step*> out;
  walk([&](const TreeNode& n) {
    if (n.is_leaf) out.push_back(&n.step);
  });
  return out;
}

// The counterpart of leaves() for changing steps, with its own recursion because walk hands out
// const nodes. It appends to out without clearing it, and the pointers hold only until one of the
// tree's node lists changes.
void TreeNode::collect_leaves_mut(std::vector<Step*>& out) {
  if (is_leaf) out.push_back(&step);
  if (!is_leaf) {
    for (TreeNode& c : control.children) c.collect_leaves_mut(out);
    for (TreeNode& b : control.before_retrying) b.collect_leaves_mut(out);
  }
  for (TreeNode& c : on_failure) c.collect_leaves_mut(out);
}

std::size_t TreeNode::size() const {
  std::size_t n = 0;
  walk([&](const TreeNode&) { ++n; });
  return n;
}

// A control node's failure_reason is not compared: failing_with does not set it there, and the
// readers drop it.
bool TreeNode::operator==(const TreeNode& o) const {
  if (is_leaf != o.is_leaf) return false;
  if (is_leaf) return step == o.step && failure_reason == o.failure_reason && on_failure == o.on_failure;
  return control_id == o.control_id && control_name == o.control_name && control == o.control &&
         on_failure == o.on_failure;
}

// ---- JSON form --------------------------------------------------------------------------------

namespace {

// The members of a control kind other than its tag, in ascending key order (the order in which
// both the text and the value writers put them).
template <class Put, class PutNode>
void control_members(const Control& c, Put&& put, PutNode&& put_node) {
  // The last argument of put_node tells whether the nodes form a JSON array (true) or stand as one
  // bare node (false).
  auto children = [&] { put_node("children", c.children, true); };
  switch (c.kind) {
    case K::AtLeast:
      children();
      put("n", json::Value(c.n));
      break;
    case K::Retry:
      // Written as a bare node, so an empty list must not get here: node_value would take the
      // front of nothing.
      if (!c.before_retrying.empty()) put_node("beforeRetrying", c.before_retrying, false);
      children();
      put("max", json::Value(c.max));
      break;
    case K::Repeat:
      children();
      put("times", json::Value(c.times));
      break;
    case K::RepeatUntilFails:
      children();
      if (c.until_max) put("max", json::Value(*c.until_max));
      break;
    case K::Timeout:
      children();
      put("seconds", json::Value(c.seconds));
      break;
    case K::Budget:
      children();
      put("usd", json::Value(c.usd));
      break;
    case K::UseCircuit:
      put("circuit", json::Value(c.circuit));
      break;
    default:
      children();
      break;
  }
}

// Puts id, name and kind first, in exactly the order read_node_straight demands, so that written
// trees can be read the straight way. A leaf's settings lie flat beside these members, whereas a
// graph step nests them in an object under "kind".
void write_node(std::string& out, const TreeNode& n) {
  out += "{\"id\":";
  json::write_string(out, n.id());
  out += ",\"name\":";
  json::write_string(out, n.name());
  out += ",\"kind\":";
  if (n.is_leaf) {
    const json::Value kind = to_value(n.step.kind);
    json::write_string(out, n.step.kind.tag());
    for (const auto& [k, v] : kind.as_object()) {
      if (k == "kind") continue;
      out += ',';
      json::write_string(out, k);
      out += ':';
      json::write_value(out, v);
    }
    if (n.failure_reason) {
      out += ",\"failureReason\":";
      json::write_string(out, *n.failure_reason);
    }
  } else {
    json::write_string(out, n.control.tag());
    control_members(
        n.control,
        [&](std::string_view key, const json::Value& v) {
          out += ',';
          json::write_string(out, key);
          out += ':';
          json::write_value(out, v);
        },
        [&](std::string_view key, const std::vector<TreeNode>& nodes, bool list) {
          out += ',';
          json::write_string(out, key);
          out += ':';
          if (list) out += '[';
          for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (i) out += ',';
            write_node(out, nodes[i]);
          }
          if (list) out += ']';
        });
  }
  if (const TreeNode* c = n.cleanup()) {
    out += ",\"onFailure\":";
    write_node(out, *c);
  }
  out += '}';
}

// A leaf starts from its kind's own object, which already holds the tag and the settings. For that
// reason no step kind may have a member called id, name, failureReason or onFailure.
json::Value node_value(const TreeNode& n) {
  json::Object members;
  if (n.is_leaf) {
    json::Value kind = to_value(n.step.kind);
    members = std::move(kind.as_object());
    if (n.failure_reason) members.emplace_back("failureReason", json::Value(*n.failure_reason));
  } else {
    members.emplace_back("kind", json::Value(n.control.tag()));
    control_members(
        n.control, [&](std::string_view key, json::Value v) { members.emplace_back(std::string(key), std::move(v)); },
        [&](std::string_view key, const std::vector<TreeNode>& nodes, bool list) {
          if (!list) {
            members.emplace_back(std::string(key), node_value(nodes.front()));
            return;
          }
          json::Array a;
          for (const TreeNode& c : nodes) a.push_back(node_value(c));
          members.emplace_back(std::string(key), json::Value(std::move(a)));
        });
  }
  members.emplace_back("id", json::Value(n.id()));
  members.emplace_back("name", json::Value(n.name()));
  if (const TreeNode* c = n.cleanup()) members.emplace_back("onFailure", node_value(*c));
  return json::Value::object(std::move(members));
}

using Fail = std::unexpected<json::Error>;

json::Error error(std::string message) { return json::Error(std::move(message)); }

// The JSON reader's description of a value of the wrong type, for values already in memory.
json::Error wrong_type(const json::Value& v, std::string_view expected) {
  auto src = json::value_source(v);
  return json::invalid_type(*src, expected);
}

std::string quoted_id(std::string_view id) {
  std::string s = json::word_string(id);  // `string "…"` with the reader's escapes
  return s.substr(std::string_view("string ").size());
}

// Reads a node out of a value it may take apart: members move into the node, not copies.
json::Result<TreeNode> read_node(json::Value& v, int depth);

// The bound hi is the largest value the member can hold: UINT32_MAX for those that read_control
// then narrows to std::uint32_t, UINT64_MAX for seconds.
json::Result<std::uint64_t> read_count(const json::Value& v, std::uint64_t hi, std::string_view name) {
  auto src = json::value_source(v);
  std::uint64_t magnitude = 0;
  bool negative = false;
  CV_TRY_VOID(json::read_integer(*src, 0, hi, name, magnitude, negative));
  return magnitude;
}

// A child sits one level below its parent, hence depth + 1. The first child that fails ends the
// read with its error.
json::Result<std::vector<TreeNode>> read_children(json::Value& v, int depth) {
  if (!v.is_array()) return Fail(wrong_type(v, "a sequence"));
  std::vector<TreeNode> out;
  out.reserve(v.as_array().size());
  for (json::Value& e : v.as_array()) out.push_back(CV_TRY(read_node(e, depth + 1)));
  return out;
}

// The required member of a control kind, if it has one.
std::string_view required_member(K kind) {
  // RepeatUntilFails is not listed because its max is optional. Nor is children listed for any
  // kind: leaving it out gives an empty list.
  switch (kind) {
    case K::AtLeast: return "n";
    case K::Retry: return "max";
    case K::Repeat: return "times";
    case K::Timeout: return "seconds";
    case K::Budget: return "usd";
    case K::UseCircuit: return "circuit";
    default: return {};
  }
}

json::Result<Control> read_control(K kind, json::Object& members, int depth) {
  Control c;
  c.kind = kind;
  bool seen_required = false;
  const std::string_view required = required_member(kind);
  // Members in ascending key order; the first faulty one wins over a missing required field.
  for (auto& [key, v] : members) {
    if (key == "children" && kind != K::UseCircuit) {
      c.children = CV_TRY(read_children(v, depth));
    } else if (key == "n" && kind == K::AtLeast) {
      c.n = static_cast<std::uint32_t>(CV_TRY(read_count(v, UINT32_MAX, "u32")));
    } else if (key == "max" && kind == K::Retry) {
      c.max = static_cast<std::uint32_t>(CV_TRY(read_count(v, UINT32_MAX, "u32")));
    } else if (key == "max" && kind == K::RepeatUntilFails) {
      if (!v.is_null()) c.until_max = static_cast<std::uint32_t>(CV_TRY(read_count(v, UINT32_MAX, "u32")));
    } else if (key == "beforeRetrying" && kind == K::Retry) {
      if (!v.is_null()) c.before_retrying.push_back(CV_TRY(read_node(v, depth + 1)));
    } else if (key == "times" && kind == K::Repeat) {
      c.times = static_cast<std::uint32_t>(CV_TRY(read_count(v, UINT32_MAX, "u32")));
    } else if (key == "seconds" && kind == K::Timeout) {
      c.seconds = CV_TRY(read_count(v, UINT64_MAX, "u64"));
    } else if (key == "usd" && kind == K::Budget) {
      c.usd = CV_TRY(json::from_value<double>(v));
    } else if (key == "circuit" && kind == K::UseCircuit) {
      if (!v.is_string()) return Fail(wrong_type(v, "a string"));
      c.circuit = std::move(v.as_string());
    } else {
      // Keys that do not belong to this kind are passed over without an error: "kind" itself,
      // unknown names, and a known name on the wrong kind, such as "times" on a retry.
      continue;
    }
    if (key == required) seen_required = true;
  }
  if (!required.empty() && !seen_required) return Fail(error("missing field `" + std::string(required) + "`"));
  return c;
}

// ---- Straight from text ----------------------------------------------------------------------
//
// Reading a node whole into a value and then taking it apart cost most of reading a circuit with a
// tree. A strict text (which refuses exactly what the value would) is first read straight, in the
// order the writer puts a node's members: id, name, kind, then the kind's own members with
// failureReason and onFailure among or after them. Another order, a repeated key or any fault
// sends the caller back to read the node the general way, which alone words refusals; what reads
// here reads the same there.

bool read_node_straight(json::Source& src, TreeNode& out, int depth);

bool is_key(std::string_view key, std::string_view want) { return json::same_text(key, want); }

// A string member's value; false for anything else.
bool read_string_straight(json::Source& src, std::string& out) {
  auto r = src.string_into(out);
  return r && *r;
}

// Null (nothing added) or a node.
bool read_optional_node_straight(json::Source& src, std::vector<TreeNode>& out, int depth) {
  auto next = src.peek();
  if (!next) return false;
  if (*next == json::Next::Null) return src.null().has_value();
  TreeNode n;
  // Passes depth on unchanged, unlike read_children_straight, so the callers add the extra level
  // themselves.
  if (!read_node_straight(src, n, depth)) return false;
  out.push_back(std::move(n));
  return true;
}

bool read_children_straight(json::Source& src, std::vector<TreeNode>& out, int depth) {
  auto next = src.peek();
  if (!next || *next != json::Next::Array || !src.begin_array()) return false;
  for (;;) {
    auto more = src.next_element();
    if (!more) return false;
    if (!*more) return true;
    TreeNode n;
    if (!read_node_straight(src, n, depth + 1)) return false;
    out.push_back(std::move(n));
  }
}

template <class T>
bool read_value_straight(json::Source& src, T& out) {
  return read_json(src, out).has_value();
}

// A control node's members after its kind, as read_control takes them from the value.
bool read_control_straight(json::Source& src, Control& c, std::vector<TreeNode>& on_failure, int depth) {
  const K kind = c.kind;
  const std::string_view required = required_member(kind);
  bool seen_required = false;
  // One seen_param serves n, max, times, seconds, usd and circuit, since a kind has at most one of
  // them.
  bool seen_children = false, seen_param = false, seen_before = false, seen_cleanup = false, seen_reason = false;
  // A repeated member the value would read as its last: only the general way takes it.
  const auto first_time = [](bool& seen) { return !std::exchange(seen, true); };
  std::string scratch;
  std::string_view key;
  for (;;) {
    auto more = src.next_key_view(scratch, key);
    if (!more) return false;
    if (!*more) break;
    bool ok = true;
    // All three were read before this loop, so meeting one again is a repeat, which the value
    // reader would settle by keeping the last.
    if (is_key(key, "id") || is_key(key, "name") || is_key(key, "kind")) {
      return false;
    } else if (is_key(key, "children") && kind != K::UseCircuit) {
      ok = first_time(seen_children) && read_children_straight(src, c.children, depth);
    } else if (is_key(key, "n") && kind == K::AtLeast) {
      ok = first_time(seen_param) && read_value_straight(src, c.n);
    } else if (is_key(key, "max") && kind == K::Retry) {
      ok = first_time(seen_param) && read_value_straight(src, c.max);
    } else if (is_key(key, "max") && kind == K::RepeatUntilFails) {
      ok = first_time(seen_param) && read_value_straight(src, c.until_max);
    } else if (is_key(key, "beforeRetrying") && kind == K::Retry) {
      ok = first_time(seen_before) && read_optional_node_straight(src, c.before_retrying, depth + 1);
    } else if (is_key(key, "times") && kind == K::Repeat) {
      ok = first_time(seen_param) && read_value_straight(src, c.times);
    } else if (is_key(key, "seconds") && kind == K::Timeout) {
      ok = first_time(seen_param) && read_value_straight(src, c.seconds);
    } else if (is_key(key, "usd") && kind == K::Budget) {
      ok = first_time(seen_param) && read_value_straight(src, c.usd);
    } else if (is_key(key, "circuit") && kind == K::UseCircuit) {
      ok = first_time(seen_param) && read_string_straight(src, c.circuit);
    } else if (is_key(key, "onFailure")) {
      ok = first_time(seen_cleanup) && read_optional_node_straight(src, on_failure, depth + 1);
    } else if (is_key(key, "failureReason")) {
      // A control node's reason is only checked for its type.
      std::optional<std::string> ignored;
      // It cannot be skipped like an unknown key, because read_node refuses a reason of another
      // type even on a control node.
      ok = first_time(seen_reason) && read_value_straight(src, ignored);
    } else {
      ok = src.skip().has_value();
      if (!ok) return false;
      continue;
    }
    if (!ok) return false;
    if (!required.empty() && is_key(key, required)) seen_required = true;
  }
  return required.empty() || seen_required;
}

// What a leaf takes from among its step kind's members.
struct LeafKeys {
  int depth = 0;
  bool seen_reason = false;
  bool seen_cleanup = false;
  std::optional<std::string> reason;
  std::vector<TreeNode> on_failure;
};

// Called for keys the step kind's reader does not know. True means the key was taken and its value
// consumed, false that the node has no use for it either, and an error gives up the straight read.
// The context has to be the LeafKeys that read_node_straight passed along with this function.
json::Result<bool> take_leaf_key(void* context, std::string_view key, json::Source& src) {
  auto& leaf = *static_cast<LeafKeys*>(context);
  // The error is never shown: it only sends the caller back to the general way.
  const auto back = [] { return std::unexpected(json::Error("read the general way")); };
  if (is_key(key, "failureReason")) {
    // The exchange sets the flag and returns its old value, so a repeated key backs out before its
    // value is read.
    if (std::exchange(leaf.seen_reason, true) || !read_value_straight(src, leaf.reason)) return back();
    return true;
  }
  if (is_key(key, "onFailure")) {
    if (std::exchange(leaf.seen_cleanup, true) || !read_optional_node_straight(src, leaf.on_failure, leaf.depth + 1))
      return back();
    return true;
  }
  if (is_key(key, "id") || is_key(key, "name")) return back();
  return false;
}

bool read_node_straight(json::Source& src, TreeNode& out, int depth) {
  // Gives up here without a message. read_node meets the same limit and names it in its error.
  if (depth > kMaxTreeDepth) return false;
  auto next = src.peek();
  if (!next || *next != json::Next::Object || !src.begin_object()) return false;
  std::string scratch;
  std::string_view key;
  // Consumes the next key whatever it is and fails unless it is the wanted one, so the calls below
  // accept id, name and kind in that order only.
  const auto member = [&](std::string_view want) {
    auto more = src.next_key_view(scratch, key);
    return more && *more && is_key(key, want);
  };
  std::string id;
  std::string name;
  std::string tag;
  if (!member("id") || !read_string_straight(src, id)) return false;
  if (!member("name")) return false;
  // A null name gives an empty one. A node without the key leaves the straight path, and read_node
  // then gives it an empty name as well.
  std::optional<std::string> given_name;
  if (!read_value_straight(src, given_name)) return false;
  if (given_name) name = std::move(*given_name);
  if (!member("kind") || !read_string_straight(src, tag)) return false;

  const auto control = std::find_if(std::begin(kControlTags), std::end(kControlTags),
                                    [&](std::string_view t) { return json::same_text(t, tag); });
  if (control != std::end(kControlTags)) {
    Control c(static_cast<K>(control - std::begin(kControlTags)));
    std::vector<TreeNode> on_failure;
    if (!read_control_straight(src, c, on_failure, depth)) return false;
    out = TreeNode::make_control(std::move(id), std::move(name), std::move(c));
    out.on_failure = std::move(on_failure);
    return true;
  }
  StepKind kind;
  LeafKeys leaf;
  leaf.depth = depth;
  // The members are read in one pass: the kind's reader keeps its own and offers the others to
  // take_leaf_key, which fills leaf.
  if (!read_kind_members_straight(src, kind, tag, json::ForeignKeys{&leaf, &take_leaf_key})) return false;
  out = TreeNode::leaf(std::move(id), std::move(name), std::move(kind));
  if (leaf.reason) out = std::move(out).failing_with(std::move(*leaf.reason));
  out.on_failure = std::move(leaf.on_failure);
  return true;
}

// Splits the object's members: the node's own four are remembered by pointer, and the rest, "kind"
// included, move on to the control or step kind reader. The checks run in the order id, name,
// onFailure, failureReason, kind and then the kind's members, and the first fault decides the
// error.
json::Result<TreeNode> read_node(json::Value& v, int depth) {
  if (depth > kMaxTreeDepth) {
    return Fail(error("a tree nests more than " + std::to_string(kMaxTreeDepth) + " levels deep"));
  }
  if (!v.is_object()) return Fail(wrong_type(v, "a map"));
  json::Object rest;
  json::Value* id = nullptr;
  json::Value* name = nullptr;
  json::Value* cleanup = nullptr;
  json::Value* reason = nullptr;
  json::Object& members = v.as_object();
  rest.reserve(members.size());
  // Moving out of entries does not change the size of members, so the four pointers stay valid to
  // the end.
  for (auto& [key, member] : members) {
    if (key == "id") id = &member;
    else if (key == "name") name = &member;
    else if (key == "onFailure") cleanup = &member;
    else if (key == "failureReason") reason = &member;
    else rest.emplace_back(std::move(key), std::move(member));
  }
  if (!id || !id->is_string()) return Fail(error("missing field `id`"));
  if (name && !name->is_null() && !name->is_string()) return Fail(error("a tree node's name must be a string"));
  std::vector<TreeNode> on_failure;
  // An error in the cleanup is returned without this node's id, while one from a child passes
  // through prefixed below.
  if (cleanup && !cleanup->is_null()) on_failure.push_back(CV_TRY(read_node(*cleanup, depth + 1)));
  if (reason && !reason->is_null() && !reason->is_string())
    return Fail(error("a tree node's failureReason must be a string"));
  const auto tag = std::find_if(rest.begin(), rest.end(), [](const auto& m) { return m.first == "kind"; });
  if (tag == rest.end() || !tag->second.is_string()) return Fail(error("missing field `kind`"));
  std::string node_id = std::move(id->as_string());
  std::string node_name = name && name->is_string() ? std::move(name->as_string()) : std::string();
  // Each level puts its own id in front. If a retry "b" inside "a" lacks its max, the message
  // names a, then b, then the missing field.
  auto prefixed = [&](json::Error e) {
    return Fail(error("tree node " + quoted_id(node_id) + ": " + e.message()));
  };
  TreeNode node;
  const auto control = std::find(std::begin(kControlTags), std::end(kControlTags), tag->second.as_string());
  if (control != std::end(kControlTags)) {
    auto c = read_control(static_cast<K>(control - std::begin(kControlTags)), rest, depth);
    if (!c) return prefixed(std::move(c).error());
    node = TreeNode::make_control(std::move(node_id), std::move(node_name), std::move(*c));
  } else {
    // The object still carries "kind", which the step kind's reader needs to pick the alternative.
    auto kind = json::from_value<StepKind>(json::Value(std::move(rest)));
    if (!kind) return prefixed(std::move(kind).error());
    node = TreeNode::leaf(std::move(node_id), std::move(node_name), std::move(*kind));
    // On a control node the reason has only been checked for its type and goes no further.
    if (reason && reason->is_string()) node = std::move(node).failing_with(std::move(reason->as_string()));
  }
  node.on_failure = std::move(on_failure);
  return node;
}

}  // namespace

void write_json(std::string& out, const TreeNode& n) { write_node(out, n); }

json::Value to_value(const TreeNode& n) { return node_value(n); }

// Both attempts fill a local node and out is assigned on success only, so a failed read leaves the
// caller's node as it was.
json::Result<void> read_json(json::Source& src, TreeNode& out) {
  if (const auto mark = json::strict_text_mark(src)) {
    TreeNode node;
    if (read_node_straight(src, node, 1)) {
      out = std::move(node);
      return {};
    }
    // The straight read may have stopped anywhere inside the object, and without going back
    // take_value would start from there.
    json::return_to(src, *mark);
  }
  // The node's object is read whole into a map (a repeated key keeps its last value).
  json::Value v = CV_TRY(src.take_value());
  auto node = read_node(v, 1);
  if (!node) return std::unexpected(std::move(node).error());
  out = std::move(*node);
  return {};
}

}  // namespace calvorine_core::circuit::tree
