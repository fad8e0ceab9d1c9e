/*
 * Checks a circuit and collects what is wrong with it as blocking or advisory issues, in the order
 * the checks run. A tree circuit goes straight to the tree validator; for the rest, validate
 * counts start steps, gathers the step ids, checks edges, then follows the graph from the start
 * step. The id set is built before the edge and gate checks because both look steps up in it.
 * Without exactly one start step the work ends after the edges, so reachability, loop and per-step
 * findings appear only once that is put right. The per-step functions return their findings and
 * keep no state, so they can also be called for a single step.
 */
#include "circuit_engine/validate.h"

#include <algorithm>
#include <unordered_set>

#include "circuit_engine/eval.h"
#include "circuit_engine/graph.h"
#include "circuit_engine/harness_ref_resolve.h"
#include "circuit_engine/tree/validate.h"
#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {

template <>
constexpr auto record<circuit_engine::Issue> =
    record_def("Issue", field("stepId", &circuit_engine::Issue::step_id),
               field("message", &circuit_engine::Issue::message),
               field("blocking", &circuit_engine::Issue::blocking).or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::circuit_engine {

using circuit::Circuit;
using circuit::Edge;
using circuit::Step;
using circuit::StepKind;

CALVORINE_JSON_RECORD_IMPL(Issue)

namespace {

// Text that trims to nothing counts as empty, so a prompt holding only spaces is treated like one
// never written.
bool blank(std::string_view s) { return util::trim(s).empty(); }

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The issue carries the step's id, while the messages name the step by its name. Two steps sharing
// an id therefore give issues that only the message text can tell apart.
Issue about(const Step& step, std::string message, bool blocking) {
  return Issue{step.id, std::move(message), blocking};
}

Issue whole(std::string message, bool blocking) { return Issue{std::nullopt, std::move(message), blocking}; }

// The harness a step names directly, with whether it asks for plan mode; none for kinds that
// choose no agent, for "other" and for choices relative to another step.
struct NamedHarness {
  // Trimmed, and not empty when it comes from named_harness.
  std::string name;
  // Only an AgentSession step can set this; for the other kinds it stays false.
  bool plan = false;
};

// Five step kinds carry a harness choice. The pointer refers to the optional inside the step, so
// nothing is copied until the choice proves usable, and it stays null for the remaining kinds.
std::optional<NamedHarness> named_harness(const Step& step) {
  const std::optional<std::string>* choice = nullptr;
  bool plan = false;
  if (const auto* k = step.kind.get_if<StepKind::AgentSession>()) {
    choice = &k->harness;
    plan = k->plan;
  } else if (const auto* k = step.kind.get_if<StepKind::AgentEval>()) {
    choice = &k->harness;
  } else if (const auto* k = step.kind.get_if<StepKind::CreateTask>()) {
    // Without fill the step creates its task with no agent, so a harness left in it is ignored.
    if (!k->fill) return std::nullopt;
    choice = &k->harness;
  } else if (const auto* k = step.kind.get_if<StepKind::AskAgent>()) {
    choice = &k->harness;
  } else if (const auto* k = step.kind.get_if<StepKind::ProposeTasks>()) {
    choice = &k->harness;
  }
  // The null test must come first: the second test dereferences the pointer to see whether the
  // step has a harness set.
  if (!choice || !*choice) return std::nullopt;
  std::string name = util::trim(**choice);
  // The comparisons use the trimmed name and are case-sensitive: " other " is skipped as "other",
  // while "Other" would go on to the catalog lookup.
  if (name.empty() || name == "other" || name.starts_with("same_as:") || name.starts_with("other_than:"))
    return std::nullopt;
  return NamedHarness{std::move(name), plan};
}

}  // namespace

// A catalog that cannot say which harnesses exist ends the check before a lookup, so a missing
// entry is not mistaken for an unknown agent. An unknown name is advisory, a missing plan mode
// blocking.
std::optional<Issue> harness_issue(const Step& step, const HarnessCatalog& catalog) {
  if (!catalog.knows_which_exist()) return std::nullopt;
  const auto named = named_harness(step);
  if (!named) return std::nullopt;
  const auto found = catalog.lookup(named->name);
  if (!found) {
    return about(step,
                 quoted(step.name) + " asks for a coding agent this version doesn't know (" + named->name +
                     "), so it would fall back to the task's",
                 false);
  }
  // Reached only for a harness the catalog found, so an unknown agent with plan set gives the
  // advisory issue alone.
  if (named->plan && !found->plan_mode) {
    return about(step,
                 quoted(step.name) + " asks for plan mode, which " + found->name +
                     " does not have \u2014 the step would run an ordinary session instead",
                 true);
  }
  return std::nullopt;
}

std::optional<Issue> ask_agent_issue(const Step& step) {
  const auto* k = step.kind.get_if<StepKind::AskAgent>();
  if (!k || !blank(k->prompt)) return std::nullopt;
  return about(step, quoted(step.name) + " asks the agent nothing \u2014 write what it should answer", true);
}

std::optional<Issue> create_task_issue(const Step& step) {
  const auto* k = step.kind.get_if<StepKind::CreateTask>();
  // A title, a template or fill is enough by itself. A title of "  " with a template id of " " and
  // no fill counts as having none of them and blocks.
  if (!k || !blank(k->title) || (k->template_id && !blank(*k->template_id)) || k->fill) return std::nullopt;
  return about(step,
               quoted(step.name) +
                   " makes a task with no title \u2014 give it one, choose a template, or let an agent fill it in",
               true);
}

// Gives at most one issue, since each branch returns after its first finding. ProposeTasks and
// StartTask are checked for their own text; FileProposal and WaitForUser are checked for the step
// they read a proposal from.
std::vector<Issue> proposal_issues(const Step& step, const Circuit& circuit) {
  std::vector<Issue> out;
  if (const auto* k = step.kind.get_if<StepKind::ProposeTasks>()) {
    if (blank(k->prompt)) {
      out.push_back(about(step,
                          quoted(step.name) +
                              " gives the agent nothing to propose work for \u2014 write what it should propose from",
                          true));
    }
    return out;
  }
  if (const auto* k = step.kind.get_if<StepKind::StartTask>()) {
    if (blank(k->task)) {
      out.push_back(about(step,
                          quoted(step.name) +
                              " names no task to start \u2014 usually {{node.<id>.output.taskId}} of the step that made it",
                          true));
    }
    return out;
  }
  std::optional<std::string> source;
  if (const auto* k = step.kind.get_if<StepKind::FileProposal>()) source = k->from;
  else if (const auto* k = step.kind.get_if<StepKind::WaitForUser>()) source = k->proposal;
  // A WaitForUser with no proposal set is an ordinary wait and passes. A proposal that is set but
  // blank goes on and is reported below.
  if (!source) return out;
  // The lookup uses the trimmed id, so " plan " finds the step "plan".
  const std::string id = util::trim(*source);
  if (id.empty()) {
    out.push_back(about(step, quoted(step.name) + " names no step to read the proposal from", true));
    return out;
  }
  const Step* found = circuit.step(id);
  if (!found) {
    out.push_back(
        about(step, quoted(step.name) + " reads a proposal from a step that doesn't exist (" + id + ")", true));
    return out;
  }
  const auto* wait = found->kind.get_if<StepKind::WaitForUser>();
  // A review may read from an earlier review, so proposals can pass along a chain. Only one hop is
  // looked at here; the earlier step's own source is checked when validate reaches that step.
  if (found->kind.is<StepKind::ProposeTasks>() || (wait && wait->proposal)) return out;
  out.push_back(about(step,
                      quoted(step.name) + " reads a proposal from " + quoted(id) +
                          ", which neither proposes tasks nor reviews a proposal",
                      true));
  return out;
}

std::vector<Issue> validate(const Circuit& c, const HarnessCatalog& catalog) {
  std::vector<Issue> out;
  // None of the numbered checks below run for a tree circuit; its issues come from the tree
  // validator alone.
  if (c.is_tree()) return tree::validate(c, catalog, {});
  // 1. Start steps.
  std::size_t starts = 0;
  for (const Step& s : c.steps) starts += s.kind.is<StepKind::Start>();
  if (starts == 0) out.push_back(whole("this circuit has no start step", true));
  else if (starts > 1)
    out.push_back(whole("this circuit has " + std::to_string(starts) + " start steps; it needs exactly one", true));
  // 2. Step limit.
  if (c.max_step_runs == 0) {
    out.push_back(whole(
        "this circuit's step limit is 0, so a run would stop before doing anything \u2014 raise it to at least 1",
        true));
  }
  // Repeated ids: runs, edges and conditions all name steps by id, so only the first of two
  // steps with one id could ever run.
  std::unordered_set<std::string_view> ids;
  std::unordered_set<std::string_view> reported;
  for (const Step& s : c.steps) {
    // The first step with an id enters ids and passes. The second fails that insert but enters
    // reported, so it gets the issue; a third fails both and is skipped. Three steps with id "a"
    // thus give one issue.
    if (ids.insert(s.id).second || !reported.insert(s.id).second) continue;
    out.push_back(about(s,
                        quoted(s.name) + " has the same id (" + s.id +
                            ") as another step \u2014 give every step an id of its own",
                        true));
  }
  // 3. Edges.
  for (const Edge& e : c.edges) {
    // An edge is reported for its first missing end only: with both ends missing, just the start
    // is named.
    if (!ids.contains(e.from)) {
      out.push_back(whole("an edge starts from a step that doesn't exist (" + e.from + ")", true));
      continue;
    }
    if (!ids.contains(e.to)) {
      out.push_back(whole("an edge points at a step that doesn't exist (" + e.to + ")", true));
      continue;
    }
    // e.from is known to be a step's id by now, so the result is used without a null test. Moving
    // this above the checks would lose that guarantee.
    const Step* from = c.step(e.from);
    const auto ports = from->kind.ports();
    if (std::find(ports.begin(), ports.end(), e.port) == ports.end()) {
      out.push_back(
          about(*from, quoted(from->name) + " has no output called " + quoted(e.port), true));
    }
  }
  // 4. Everything below needs the one start step.
  if (starts != 1) return out;
  // Exactly one start step exists here, so the search cannot come back empty and may be
  // dereferenced.
  const Step& start =
      *std::find_if(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.kind.is<StepKind::Start>(); });
  const Index index = Index::build(c);
  const auto reachable = index.reachable_from(start.id);
  // 6. Unreachable steps.
  for (const Step& s : c.steps) {
    if (s.kind.is<StepKind::Start>() || reachable.contains(s.id)) continue;
    out.push_back(about(s, quoted(s.name) + " can never be reached", false));
  }
  // 7. Unconnected outputs.
  std::unordered_set<std::string> wired;  // "from\nport"
  // The newline keeps the two parts apart: without it, step "ab" with port "c" and step "a" with
  // port "bc" would share a key. Edges to missing steps are included, so their port counts as
  // connected and gets no second issue.
  for (const Edge& e : c.edges) wired.insert(e.from + '\n' + e.port);
  for (const Step& s : c.steps) {
    // Steps that cannot be reached were reported just above; listing their open outputs too would
    // only repeat the problem.
    if (!s.kind.is<StepKind::Start>() && !reachable.contains(s.id)) continue;
    for (std::string_view port : s.kind.ports()) {
      if (wired.contains(s.id + '\n' + std::string(port))) continue;
      out.push_back(about(s,
                          quoted(s.name) + " has nothing connected to its " + quoted(port) +
                              " output, so the run would stop there",
                          false));
    }
  }
  // 8. End step.
  if (std::none_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.kind.is<StepKind::End>(); }))
    out.push_back(whole("this circuit has no end step, so a run can never complete", true));
  // 9. Unlimited loops.
  const bool limited = std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) {
    // One gate that mentions attempts is enough for the whole circuit, wherever it stands; whether
    // it lies on the loop is not examined.
    const auto* g = s.kind.get_if<StepKind::Gate>();
    return g && mentions_attempts(g->expr);
  });
  if (!index.back_edges.empty() && !limited) {
    out.push_back(whole("this circuit loops but nothing limits the number of attempts \u2014 add a gate on "
                        "\"attempts\" so it can't run forever",
                        false));
  }
  // 10. Step checks.
  const harness_ref::StepLookup lookup = [&c](std::string_view id) -> std::optional<Step> {
    // Returns a copy of the first step with that id. The lambda holds c by reference and is used
    // only within this call.
    for (const Step& s : c.steps)
      if (s.id == id) return s;
    return std::nullopt;
  };
  for (const Step& s : c.steps) {
    // Issues are grouped by step, with this fixed order inside each group. Changing the order of
    // these calls changes the order readers see.
    if (auto i = harness_issue(s, catalog)) out.push_back(std::move(*i));
    for (Issue& i : harness_ref::issues(s, lookup, nullptr, catalog)) out.push_back(std::move(i));
    if (auto i = create_task_issue(s)) out.push_back(std::move(*i));
    if (auto i = ask_agent_issue(s)) out.push_back(std::move(*i));
    for (Issue& i : proposal_issues(s, c)) out.push_back(std::move(i));
  }
  // 11. Gate references.
  for (const Step& s : c.steps) {
    const auto* g = s.kind.get_if<StepKind::Gate>();
    if (!g) continue;
    // Only existence is checked: a gate naming a step that is present but unreachable gives no
    // issue here.
    for (const std::string& id : referenced_steps(g->expr)) {
      if (ids.contains(id)) continue;
      out.push_back(about(s, quoted(s.name) + " checks a step that doesn't exist (" + id + ")", true));
    }
  }
  return out;
}

}  // namespace calvorine_core::circuit_engine
