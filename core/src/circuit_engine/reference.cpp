/*
 * Finds the double-brace references in a step's texts, swaps them for values from a run, and warns
 * about references that cannot work. Both jobs rest on the same scanner: expansion visits a step's
 * text fields, scans each and looks every recognised target up in the run state, while validation
 * scans the same fields of a tree's leaves and checks targets against the tree's shape alone.
 * Failure references first find the node being handled from the path to the step, then descend to
 * the deepest failed nodes and render those. Nothing here keeps state between calls, but paths,
 * state maps and blamed nodes point into the tree or run they came from, which must outlive them.
 */
#include "circuit_engine/reference.h"

#include <algorithm>
#include <functional>
#include <set>
#include <type_traits>
#include <variant>

#include "circuit_engine/eval.h"
#include "circuit_engine/tree/advance.h"
#include "util/text.h"

namespace calvorine_core::circuit_engine::reference {

using circuit::Circuit;
using circuit::NodeRun;
using circuit::NodeStatus;
using circuit::Outcome;
using circuit::RunState;
using circuit::Step;
using circuit::StepKind;
using circuit::StepRun;
using circuit::StepStatus;

using circuit::tree::Control;
using circuit::tree::TreeNode;
using K = StepKind;

namespace {

std::string q(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Sorts trimmed inner text into three outcomes. A known form gives its target; text that starts
// like a reference but fits no form gives Unrecognised, which validation warns about; anything
// else sets `is_reference` to false, and scan drops it without a word.
RefTarget classify(const std::string& inner, bool& is_reference) {
  is_reference = true;
  RefTarget t;
  if (inner == "failure") {
    t.kind = RefTarget::Kind::Failure;
    return t;
  }
  // Both prefixes tested below are five characters long, so shorter text cannot match either of
  // them.
  if (inner.size() < 5) {
    is_reference = false;
    return t;
  }
  auto unrecognised = [&] {
    t.kind = RefTarget::Kind::Unrecognised;
    t.text = inner;
    return t;
  };
  const std::string_view in(inner);
  if (in.starts_with("node.")) {
    const std::string_view rest = in.substr(5);
    auto node = [&](std::string_view id, NodeField::Kind field, std::string_view key = {}) {
      t.kind = RefTarget::Kind::Node;
      t.id = std::string(id);
      t.field = NodeField{field, std::string(key)};
      return t;
    };
    constexpr std::string_view kReason = ".reason";
    constexpr std::string_view kPort = ".port";
    constexpr std::string_view kOutput = ".output.";
    // The size test demands a non-empty id: `node..reason` leaves exactly `.reason` as the rest
    // and ends up unrecognised.
    if (rest.ends_with(kReason) && rest.size() > kReason.size())
      return node(rest.substr(0, rest.size() - kReason.size()), NodeField::Kind::Reason);
    if (rest.ends_with(kPort) && rest.size() > kPort.size())
      return node(rest.substr(0, rest.size() - kPort.size()), NodeField::Kind::Port);
    // The first `.output.` splits id from key, so a dotted key stays whole. For `a.output.x.y`,
    // `at` is 1 and 1 + 8 is below the length 12, giving id `a` and key `x.y`. An empty id or an
    // empty key fails the test.
    const auto at = rest.find(kOutput);
    if (at != std::string_view::npos && at > 0 && at + kOutput.size() < rest.size())
      return node(rest.substr(0, at), NodeField::Kind::Output, rest.substr(at + kOutput.size()));
    return unrecognised();
  }
  if (in.starts_with("task.")) {
    if (in == "task.harness") {
      t.kind = RefTarget::Kind::TaskHarness;
      return t;
    }
    return unrecognised();
  }
  // Braces around other words, such as `{{title}}`, are ordinary text: they stay in the step as
  // written and draw no warning.
  is_reference = false;
  return t;
}

// Every text field a step kind may hold references in, writable, in `texts` order (a
// create_task's arguments after its title and description, before its prompt).
template <class Kind, class Visit>
void each_text(Kind& kind, Visit&& visit) {
  // Works on a const kind for texts and a mutable one for expand_step_for, so the fields validated
  // and the fields expanded cannot drift apart. Optional fields are visited only when set, and a
  // kind not named here offers no text. A new step kind with references in its text needs a branch
  // here.
  std::visit(
      [&](auto& k) {
        using T = std::remove_cvref_t<decltype(k)>;
        if constexpr (std::is_same_v<T, K::AgentSession>) {
          if (k.prompt) visit(std::string("prompt"), *k.prompt);
        } else if constexpr (std::is_same_v<T, K::AgentEval> || std::is_same_v<T, K::AskAgent> ||
                             std::is_same_v<T, K::ProposeTasks>) {
          visit(std::string("prompt"), k.prompt);
        } else if constexpr (std::is_same_v<T, K::StartTask>) {
          visit(std::string("task"), k.task);
        } else if constexpr (std::is_same_v<T, K::SetState>) {
          if (k.reason) visit(std::string("reason"), *k.reason);
        } else if constexpr (std::is_same_v<T, K::WaitForUser>) {
          visit(std::string("title"), k.title);
          if (k.body) visit(std::string("body"), *k.body);
        } else if constexpr (std::is_same_v<T, K::CreateTask>) {
          visit(std::string("title"), k.title);
          visit(std::string("description"), k.description);
          for (auto& [name, value] : k.arguments) visit("arguments." + name, value);
          visit(std::string("prompt"), k.prompt);
        } else if constexpr (std::is_same_v<T, K::Notify>) {
          visit(std::string("message"), k.message);
        }
      },
      kind.v);
}

const TreeNode* find_node(const RunState& run, std::string_view id) {
  return run.circuit.is_tree() ? run.circuit.tree->find(id) : nullptr;
}

// Gives a leaf's or graph step's value, or a bracketed sentence saying why there is none, so the
// expanded text reads sensibly in either case. The status tests come first because the port and
// output are consulted only once the step is known not to be running, skipped or interrupted.
std::string resolve_step(const Step& st, const std::optional<std::string>& failure_reason, const NodeField& field,
                         const RunState& run) {
  const std::string& name = st.name;
  const StepRun* r = run.current(st.id);
  const std::string no_result = "(no result from " + q(name) + " yet)";
  if (!r || r->status == StepStatus::Running) return no_result;
  if (r->status == StepStatus::Skipped) return "(" + q(name) + " was skipped)";
  // A reason comes back as the bare word, while the other fields get the bracketed sentence, since
  // an interrupted step has a reason to give but no port or output is read from it.
  if (r->status == StepStatus::Interrupted)
    return field.kind == NodeField::Kind::Reason ? "interrupted" : "(" + q(name) + " was interrupted)";
  if (!r->port) return no_result;
  switch (field.kind) {
    case NodeField::Kind::Port:
      return *r->port;
    case NodeField::Kind::Reason: {
      // leaf_outcome decides from the kind, port and output whether the step did well, so a reason
      // asked of a successful step says that it succeeded instead of coming back blank.
      const Outcome o = tree::leaf_outcome(st.kind, failure_reason, *r->port, r->output);
      return o.ok ? "(" + q(name) + " succeeded)" : o.reason;
    }
    case NodeField::Kind::Output:
      break;
  }
  const json::Value* v = circuit_engine::output_value(r->output, field.key);
  // A null value is reported just like a missing key.
  if (!v || v->is_null()) return "(no " + q(field.key) + " in the result from " + q(name) + ")";
  if (v->is_string()) {
    // Trimming serves only this blank test; a string with content is returned with its surrounding
    // whitespace intact.
    if (util::trim(v->as_string()).empty())
      return "(" + q(field.key) + " in the result from " + q(name) + " is empty)";
    return v->as_string();
  }
  return json::to_text(*v);
}

// Control nodes run other steps, so port and output are answered before any state is looked up.
// Only the reason depends on how the node ended.
std::string resolve_control(const TreeNode& n, const NodeField& field, const RunState& run) {
  const std::string& name = n.name();
  if (field.kind == NodeField::Kind::Port) return "(" + q(name) + " runs other steps and has no port)";
  if (field.kind == NodeField::Kind::Output)
    return "(no " + q(field.key) + " in the result from " + q(name) + ": it runs other steps)";
  const NodeRun* state = nullptr;
  for (const NodeRun& nr : run.nodes) {
    if (nr.node_id == n.id()) {
      state = &nr;
      break;
    }
  }
  if (!state || state->status == NodeStatus::Running) return "(no result from " + q(name) + " yet)";
  if (state->status == NodeStatus::Succeeded) return "(" + q(name) + " succeeded)";
  if (state->status == NodeStatus::Stopped) return "(" + q(name) + " was stopped)";
  // Statuses not handled above, such as Failed or Interrupted, give the recorded reason, or plain
  // "failed" when none was recorded.
  return state->reason ? *state->reason : "failed";
}

// Graph steps carry no failure reason of their own, hence the nullopt; in a tree the leaf's own
// one is passed along. An unknown id yields a sentence, not an error.
std::string resolve_node(const std::string& id, const NodeField& field, const RunState& run) {
  if (!run.circuit.is_tree()) {
    for (const Step& st : run.circuit.steps)
      if (st.id == id) return resolve_step(st, std::nullopt, field, run);
    return "(no step " + q(id) + " in this circuit)";
  }
  const TreeNode* n = find_node(run, id);
  if (!n) return "(no step " + q(id) + " in this circuit)";
  if (n->is_leaf) return resolve_step(n->step, n->failure_reason, field, run);
  return resolve_control(*n, field, run);
}

// CleaningUp counts as failing so that a step reading `{{failure}}` while its source has that
// status gets the failure text and not the "no failure yet" sentence.
bool failing(NodeStatus s) {
  return s == NodeStatus::CleaningUp || s == NodeStatus::Failed || s == NodeStatus::Interrupted;
}

// Chains failure_source, index_states, blame and render_failure. Since blame adds at least one
// node, a failing source never renders as empty text; several blamed nodes are parted by a blank
// line.
std::string resolve_failure(const RunState& run, std::string_view step_id) {
  const std::string none = "(no failure to report here)";
  if (!run.circuit.is_tree()) return none;
  const TreeNode* source = failure_source(*run.circuit.tree, step_id);
  if (!source) return none;
  const NodeStates states = index_states(run);
  auto it = states.find(source->id());
  if (it == states.end() || !failing(it->second->status)) return "(no failure from " + q(source->name()) + " yet)";
  std::vector<const TreeNode*> blamed;
  blame(*source, states, blamed);
  std::string out;
  for (const TreeNode* b : blamed) {
    if (!out.empty()) out += "\n\n";
    out += render_failure(*b, states, run);
  }
  return out;
}

std::string value_of(const Found& f, const RunState& run, std::string_view step_id,
                     const std::optional<std::string>& harness) {
  switch (f.target.kind) {
    case RefTarget::Kind::TaskHarness:
      return harness ? *harness : "(the task's coding agent isn't known here)";
    case RefTarget::Kind::Failure:
      return resolve_failure(run, step_id);
    case RefTarget::Kind::Node:
      return resolve_node(f.target.id, f.target.field, run);
    // expand_for filters unrecognised targets out before calling, so the empty string below does
    // not reach a step's text that way.
    case RefTarget::Kind::Unrecognised:
      break;
  }
  return {};
}

bool recognised(const Found& f) { return f.target.kind != RefTarget::Kind::Unrecognised; }

// Whole subtrees' ids, walked as TreeNode::walk walks.
void add_subtree(const TreeNode& n, std::unordered_set<std::string>& out) {
  n.walk([&](const TreeNode& m) { out.insert(m.id()); });
}

// Depth-first search with backtracking: each hop is pushed before descending and popped when that
// branch lacks the id, so on success `path` holds exactly the route from the top, parents only.
// The sought node itself is never on it.
bool find_path(const TreeNode& node, std::string_view id, Path& path) {
  if (node.id() == id) return true;
  const auto kids = node.children();
  for (std::size_t i = 0; i < kids.size(); ++i) {
    path.push_back({&node, Way{Way::Kind::Child, i}});
    if (find_path(kids[i], id, path)) return true;
    path.pop_back();
  }
  if (const TreeNode* b = node.before()) {
    path.push_back({&node, Way{Way::Kind::BeforeRetrying, 0}});
    if (find_path(*b, id, path)) return true;
    path.pop_back();
  }
  if (const TreeNode* c = node.cleanup()) {
    path.push_back({&node, Way{Way::Kind::OnFailure, 0}});
    if (find_path(*c, id, path)) return true;
    path.pop_back();
  }
  return false;
}

}  // namespace

// Results come out in text order and never overlap, which expand_for needs to copy the stretches
// between them. `begin` and `end` are offsets into the whole text, and `end` is one past the
// closing braces.
std::vector<Found> scan(std::string_view text) {
  std::vector<Found> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find("}}", open + 2);
    // No closing braces remain after this opening, so no later opening could be closed either and
    // the scan ends.
    if (close == std::string_view::npos) break;
    const std::string_view inner = text.substr(open + 2, close - open - 2);
    if (inner.find("{{") != std::string_view::npos || inner.find('\n') != std::string_view::npos) {
      // Resumes just past the opening braces, not past the closing ones, so a stray opening does
      // not swallow a real reference. In `a {{x {{task.harness}}` the opening at 2 is dropped, the
      // search restarts at 4, and the reference from 6 to 22 is found. A line break inside the
      // braces is handled likewise.
      pos = open + 2;
      continue;
    }
    bool is_reference = false;
    RefTarget target = classify(util::trim(inner), is_reference);
    pos = close + 2;
    if (!is_reference) continue;
    out.push_back(Found{std::move(target), open, close + 2});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> texts(const StepKind& kind) {
  std::vector<std::pair<std::string, std::string>> out;
  each_text(kind, [&](std::string label, const std::string& text) { out.emplace_back(std::move(label), text); });
  return out;
}

// Copies the stretches between references and puts values in their place. With harness `X`, `By
// {{task.harness}}.` copies bytes 0 to 3, adds `X`, then copies from 19, giving `By X.`.
// Unrecognised references are passed over without moving `from`, so they survive as written.
// Inserted values are not scanned again, so braces inside a step's output stay literal.
std::string expand_for(std::string_view text, const RunState& run, std::string_view step_id,
                       const std::optional<std::string>& harness) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (const Found& f : scan(text)) {
    if (!recognised(f)) continue;
    out.append(text.substr(from, f.begin - from));
    out += value_of(f, run, step_id, harness);
    from = f.end;
  }
  out.append(text.substr(from));
  return out;
}

std::optional<std::pair<Step, json::StringMap>> expand_step_for(const Step& step, const RunState& run,
                                                                const std::optional<std::string>& harness) {
  // Edits go to the copy; the caller's step keeps its references.
  Step copy = step;
  json::StringMap expanded;
  each_text(copy.kind, [&](std::string label, std::string& text) {
    const auto found = scan(text);
    // Fields with no recognised reference stay out of the map, so a label in it means that field
    // really was expanded, even if the value happened to equal the old text.
    if (std::none_of(found.begin(), found.end(), recognised)) return;
    text = expand_for(text, run, step.id, harness);
    expanded[std::move(label)] = text;
  });
  if (expanded.empty()) return std::nullopt;
  return std::pair{std::move(copy), std::move(expanded)};
}

std::optional<Path> ancestry(const TreeNode& node, std::string_view id) {
  Path path;
  if (!find_path(node, id, path)) return std::nullopt;
  return path;
}

// Walks the path from the root and lets each parent add what may have finished by then. Ancestors
// still at work are left out, so a reference to an enclosing node is normally warned about.
std::unordered_set<std::string> could_run_before(const TreeNode& root, std::string_view id) {
  std::unordered_set<std::string> out;
  const auto path = ancestry(root, id);
  if (!path) return out;
  for (const auto& [parent, way] : *path) {
    const auto kids = parent->children();
    switch (way.kind) {
      case Way::Kind::BeforeRetrying:
        // A before-retrying step follows an attempt, so whatever lies under the retried node's
        // children may have results.
        for (const TreeNode& k : kids) add_subtree(k, out);
        break;
      case Way::Kind::OnFailure:
        // The one case where the parent itself is added: its On failure branch handles its own
        // failure, so its reason can already be read.
        out.insert(parent->id());
        for (const TreeNode& k : kids) add_subtree(k, out);
        if (parent->is(Control::Kind::Retry))
          if (const TreeNode* b = parent->before()) add_subtree(*b, out);
        break;
      case Way::Kind::Child: {
        if (parent->is_leaf) break;
        switch (parent->control.kind) {
          case Control::Kind::InOrder:
          case Control::Kind::FirstThatWorks:
            // Only earlier siblings count: for the child at index 2 these are children 0 and 1.
            for (std::size_t i = 0; i < way.index; ++i) add_subtree(kids[i], out);
            break;
          case Control::Kind::Together:
          case Control::Kind::Race:
          case Control::Kind::AtLeast:
            // These kinds set no order among siblings, so any of the others might finish first.
            for (std::size_t i = 0; i < kids.size(); ++i)
              if (i != way.index) add_subtree(kids[i], out);
            break;
          case Control::Kind::Retry:
            // From the second attempt on, the before-retrying step has run ahead of the child.
            if (const TreeNode* b = parent->before()) add_subtree(*b, out);
            break;
          case Control::Kind::IfElse:
            // Later children see the first child but not each other, since the first runs ahead of
            // them and they are alternatives.
            if (way.index > 0) add_subtree(kids[0], out);
            break;
          default:
            break;
        }
        break;
      }
    }
  }
  // Changes nothing when ids are unique; if an id is repeated elsewhere in the tree, this keeps a
  // node from counting as its own predecessor.
  out.erase(std::string(id));
  return out;
}

// Reads the path from the innermost hop outwards, so a handler nested in another answers for the
// nearest failure. Before retrying blames the retried child, On failure blames the parent, and
// plain child hops are passed over.
const TreeNode* failure_source(const TreeNode& root, std::string_view id) {
  const auto path = ancestry(root, id);
  if (!path) return nullptr;
  for (auto it = path->rbegin(); it != path->rend(); ++it) {
    const auto& [parent, way] = *it;
    if (way.kind == Way::Kind::BeforeRetrying) {
      const auto kids = parent->children();
      if (!kids.empty()) return &kids.front();
    } else if (way.kind == Way::Kind::OnFailure) {
      return parent;
    }
  }
  return nullptr;
}

NodeStates index_states(const RunState& run) {
  NodeStates states;
  for (const NodeRun& nr : run.nodes) states[nr.node_id] = &nr;
  return states;
}

// Follows failed children down and names a node itself only when none of its children failed. If B
// failed because its child C did, only C is listed. Just Failed is followed: a child interrupted
// or cleaning up is not blamed in its parent's stead.
void blame(const TreeNode& node, const NodeStates& states, std::vector<const TreeNode*>& out) {
  auto kids = node.children();
  // The first child of an IfElse is left out, so its failing is never given as the cause of the
  // node's failure.
  if (node.is(Control::Kind::IfElse) && !kids.empty()) kids = kids.subspan(1);
  std::vector<const TreeNode*> failed;
  for (const TreeNode& k : kids) {
    auto it = states.find(k.id());
    if (it != states.end() && it->second->status == NodeStatus::Failed) failed.push_back(&k);
  }
  if (failed.empty()) {
    out.push_back(&node);
    return;
  }
  for (const TreeNode* k : failed) blame(*k, states, out);
}

// Builds one line with the node's name and reason; a leaf may add its output's `summary` below,
// which control nodes do not have.
std::string render_failure(const TreeNode& node, const NodeStates& states, const RunState& run) {
  std::string reason = "failed";
  if (auto it = states.find(node.id()); it != states.end() && it->second->reason) reason = *it->second->reason;
  std::string out = reason == "interrupted" ? q(node.name()) + " was interrupted." : q(node.name()) + " failed: " + reason;
  if (!node.is_leaf) return out;
  const StepRun* r = run.current(node.id());
  if (!r || !r->output.is_object()) return out;
  const json::Value* summary = r->output.find("summary");
  if (!summary || !summary->is_string()) return out;
  const std::string trimmed = util::trim(summary->as_string());
  // The summary is dropped when it would only repeat the reason on the line above.
  if (!trimmed.empty() && trimmed != reason) out += "\n" + trimmed;
  return out;
}

std::vector<circuit_engine::Issue> issues(const TreeNode& root) {
  std::vector<circuit_engine::Issue> out;
  std::unordered_set<std::string_view> ids;
  std::vector<const TreeNode*> leaves;
  // Collects every id before checking anything, because a leaf may name a node that the walk meets
  // later.
  root.walk([&](const TreeNode& n) {
    ids.insert(n.id());
    if (n.is_leaf) leaves.push_back(&n);
  });
  for (const TreeNode* leaf : leaves) {
    // Worked out only for leaves that need them: most leaves hold no reference at all.
    std::optional<std::unordered_set<std::string>> before_set;
    std::optional<bool> handles;
    auto before = [&]() -> const std::unordered_set<std::string>& {
      if (!before_set) before_set = could_run_before(root, leaf->id());
      return *before_set;
    };
    auto handles_failure = [&] {
      if (!handles) handles = failure_source(root, leaf->id()) != nullptr;
      return *handles;
    };
    // Messages name the leaf but not the field or key, so `{{node.x.port}}` and
    // `{{node.x.reason}}` with no node `x` give one warning per leaf, not two.
    std::set<std::string> reported;
    const std::string name = q(leaf->name());
    for (const auto& [label, text] : texts(leaf->step.kind)) {
      for (const Found& f : scan(text)) {
        std::string message;
        switch (f.target.kind) {
          case RefTarget::Kind::Unrecognised:
            message = name + " has {{" + f.target.text +
                      "}}, which isn't a reference Calvorine understands — write {{node.<id>.reason}}, "
                      "{{node.<id>.port}}, {{node.<id>.output.<key>}} or {{task.harness}}";
            break;
          case RefTarget::Kind::Failure:
            // The message quotes the text resolve_failure returns when there is no source; change
            // both together.
            if (!handles_failure()) {
              message = name +
                        " uses {{failure}}, which only means something inside Before retrying or On failure — here "
                        "it will read \"(no failure to report here)\"";
            }
            break;
          case RefTarget::Kind::Node:
            // Existence must be tested first, because the next branch dereferences the result of
            // root.find.
            if (!ids.contains(f.target.id)) {
              message = name + " refers to a step that doesn't exist (" + f.target.id + ")";
            } else if (!before().contains(f.target.id)) {
              message = name + " refers to " + q(root.find(f.target.id)->name()) +
                        ", which can't have run before it — it will read as having no result";
            }
            break;
          case RefTarget::Kind::TaskHarness:
            break;
        }
        // An empty message means the reference is fine. The set takes its copy here, before the
        // message is moved into the issue.
        if (message.empty() || !reported.insert(message).second) continue;
        out.push_back(circuit_engine::Issue{leaf->id(), std::move(message), false});
      }
    }
  }
  return out;
}

std::vector<circuit_engine::Issue> issues(const Circuit& circuit) {
  if (!circuit.is_tree()) return {};
  return issues(*circuit.tree);
}

}  // namespace calvorine_core::circuit_engine::reference
