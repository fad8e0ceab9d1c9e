// The Steward's briefing (`get_initiative`) with its selections, and its filing of members
// (`create_task`) with the overlap question (steward_tools.h).
#include <algorithm>

#include "ai/revadore.h"
#include "ai/steward_vaz.h"
#include "ai/suggestion_commands.h"
#include "circuit/builtin.h"
#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "initiative_commands/abandon.h"
#include "initiative_commands/proposal_ops.h"
#include "initiative_commands/reaching_ops.h"
#include "initiative/criteria.h"
#include "lib/app.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "task_tools/dispatch.h"
#include "task_tools/targets.h"
#include "tool_handlers/initiative_tools.h"
#include "tool_server/notices.h"
#include "tool_handlers/steward_tools.h"
#include "tool_handlers/steward_words.h"
#include "util/text.h"

namespace calvorine_lib::mcp::steward {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace json = calvorine_core::json;
namespace ledger = calvorine_lib::circuit::initiatives;
namespace vaz = calvorine_lib::ai::steward_vaz;
namespace machine_tools = calvorine_machine::mcp::tools;
using calvorine_core::util::trim;
using domain::PlanRevisionStatus;
using domain::TaskState;

namespace {

// Gives the name a reader sees on the board, the project key joined to the task's number: key `AB`
// and number 12 give `AB-12`.
std::string label(std::string_view key, const Task& t) { return std::string(key) + "-" + std::to_string(t.number); }

// Open means neither Done nor Canceled, so a task that needs attention or is in review still
// counts. The Start Order, the kept-apart groups, the triage list and the overlap candidates below
// all filter on this.
bool open(const Task& t) { return t.state != TaskState::Done && t.state != TaskState::Canceled; }

// A check passes only when it did not time out and ended with exit code 0. The order of the tests
// matters: the code is read only once it is known to be present.
bool failing(const domain::CheckRecord& c) { return c.timed_out || !c.exit_code || *c.exit_code != 0; }

// A task id in words: a loaded member's label, else the task read from the ledger, else the id.
std::string label_of_id(Connection& conn, std::string_view key, const std::vector<Task>& members, const std::string& id) {
  // The members are already in memory, so they are searched before the ledger is read for one
  // task.
  for (const auto& m : members) {
    if (m.id == id) return label(key, m);
  }
  // A task that cannot be read is no error here: the bare id takes the label's place, and the line
  // around it is still written.
  auto t = events::get_task(conn, id);
  return t ? label(key, *t) : id;
}

// The pointer points into the given vector, so it holds only while that vector lives unchanged.
// Null means that the id is not among the members, which callers must test before use.
const Task* loaded(const std::vector<Task>& members, const std::string& id) {
  for (const auto& m : members) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// How many times the member was sent back to fix its checks.
std::size_t check_fixes(Connection& conn, const std::string& task_id) {
  // The number of rounds is not a field of the task. It is counted from the task's events, one for
  // each Run that started on a check-fix circuit, however that Run ended.
  auto stream = events::list_events(conn, task_id);
  // Events that cannot be read count as no rounds, so the briefing is still written.
  if (!stream) return 0;
  std::size_t n = 0;
  for (const auto& e : *stream) {
    const auto* started = e.payload.get_if<payload::RunStarted>();
    // The unreadable flag is tested before `is_check_fix` looks at the circuit, so a Run whose
    // circuit could not be read adds nothing to the count.
    if (started != nullptr && !started->circuit.unreadable &&
        calvorine_core::circuit::builtin::is_check_fix(started->circuit.circuit)) {
      ++n;
    }
  }
  return n;
}

// Writes one failed check as a bullet and a fenced block with the end of its output: at most 30
// lines, each cut to 300 characters. Blank lines at the end are dropped before the counting, so
// they take none of the 30 places.
std::string check_failure(const domain::CheckRecord& c) {
  // A timeout is named first, so it wins even over a recorded exit code. Neither a timeout nor a
  // code reads as a check that could not be run.
  const std::string how = c.timed_out ? "timed out" : c.exit_code ? "exit " + std::to_string(*c.exit_code) : "could not be run";
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::string& out = c.output_tail;
  // The comparison is `<=` so that empty output, and output that ends in a line break, still gives
  // its last, empty piece. For example `a\nb` gives `a` and `b`, and `a\n` gives `a` and an empty
  // piece that is dropped below. The break inside ends the loop once no line break is left.
  while (start <= out.size()) {
    const std::size_t end = out.find('\n', start);
    lines.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  const std::size_t from = lines.size() > 30 ? lines.size() - 30 : 0;
  std::string block;
  for (std::size_t i = from; i < lines.size(); ++i) block += calvorine_core::util::cut_chars(lines[i], 300) + "\n";
  return "- `" + c.name + "` in " + c.repo + " (`" + c.command + "`): " + how + "\n```\n" + block + "```";
}

// Says from the Steward's point of view who chose the model. The Initiative's own steward actor is
// tested before the kinds of actor, so its own choice reads as "you" and not as that of an agent
// session. When no chooser is found, or it is of another kind, the last line answers.
std::string chooser(Connection& conn, const Initiative& initiative, const Task& task) {
  const auto by = events::model_chosen_by(conn, task);
  if (by && *by == ledger::steward_actor(initiative.id)) return "you";
  if (by && by->kind() == domain::Actor::Kind::User) return "a person \u2014 theirs stands; `propose_change` kind `model` to change it";
  if (by && by->kind() == domain::Actor::Kind::Agent) return "an agent session";
  return "Calvorine";
}

// Builds the line by appending facts in a fixed order: state, origin, model, parent, blockers, and
// last what holds the task up. A fact that does not apply adds nothing.
std::string member_line(Connection& conn, std::string_view key, const Initiative& initiative,
                        const std::vector<Task>& members, const Task& t) {
  std::string line = "- " + label(key, t) + " " + in_quotes(t.title) + " (id " + t.id + ") \u2014 " +
                     std::string(to_string(t.state));
  // The Spin-off record is tested first, so such a task names the member it came from and gets no
  // "filed by" words.
  if (const auto* spin = initiative.spin_off(t.id)) {
    line += ", a Spin-off filed by the session on " + label_of_id(conn, key, members, spin->from_task_id) +
            (spin->triaged ? "" : " \u2014 not triaged yet");
  } else {
    line += ledger::filed_by_steward(conn, initiative, t) ? ", filed by you" : ", filed by a person";
  }
  line += ", runs on " + choice_line(current_choice(t));
  // Who chose is looked up only when the task has a model or an effort set on it. Otherwise the
  // line says just what it runs on.
  if (t.model || t.effort) {
    line += ", chosen by " + chooser(conn, initiative, t);
    if (t.model_reason) line += " (" + in_quotes(*t.model_reason) + ")";
  }
  if (t.parent_id) line += ", sub-task of " + label_of_id(conn, key, members, *t.parent_id);
  // A Done or Canceled task no longer waits for anything, so its blockers are left out.
  if (!t.blocked_by.empty() && open(t)) {
    std::string waits;
    for (const auto& id : t.blocked_by) waits += (waits.empty() ? "" : ", ") + label_of_id(conn, key, members, id);
    line += ", waits on " + waits;
  }
  if (t.state == TaskState::NeedsAttention && t.attention_reason) line += " \u2014 needs attention: " + *t.attention_reason;
  // A task without a Run gets an empty list, so one test below covers both no Run and no open
  // decision.
  const auto pending = t.run ? t.run->pending_decisions() : std::vector<calvorine_core::circuit::PendingDecision>{};
  // An open decision takes precedence over the words for ChangesRequested, and only the first one
  // is named.
  if (!pending.empty()) {
    line += " \u2014 waiting on a person to answer " + in_quotes(pending.front().title);
  } else if (t.state == TaskState::ChangesRequested) {
    line += " \u2014 a person requested changes";
  }
  return line + "\n";
}

// Ends in one of four texts: the current plan is approved, the current plan waits, there is no
// current plan but an earlier one was sent back, or there is none at all.
std::string plan_section(const Initiative& i) {
  std::string out = "\n## Initiative Plan\n\n";
  if (const auto* plan = i.current_plan()) {
    if (plan->status == PlanRevisionStatus::Approved) {
      return out + "v" + std::to_string(plan->number) + " was approved. Work within it:\n\n" + trim(plan->text) + "\n";
    }
    // Any status of the current plan other than Approved is told as waiting, with the board closed
    // to changes until a person decides.
    return out + "v" + std::to_string(plan->number) +
           " is waiting for a person to decide. Change nothing on the board until it is approved:\n\n" +
           trim(plan->text) + "\n";
  }
  // Reached only when there is no current plan, so the last revision is the one told as sent back,
  // with its feedback when some was given.
  if (!i.plan_revisions.empty()) {
    const auto& last = i.plan_revisions.back();
    return out + "v" + std::to_string(last.number) + " was sent back" +
           (last.feedback ? " with: " + in_quotes(*last.feedback) : "") +
           ". Propose the next one.\n\nWhat was sent back:\n\n" + trim(last.text) + "\n";
  }
  return out + "None yet. Your first decision is to propose one.\n";
}

// The order of the tests decides what is told: rejection before acceptance, acceptance before
// approval. A claim that was approved and then accepted therefore reads as accepted. Without a
// claim the text is empty and the heading does not appear.
std::string claim_section(const Initiative& i) {
  if (!i.claim) return {};
  std::string out = "\n## Goal Claim\n\n";
  if (i.claim->rejected) return out + "The last claim was rejected. Missing: " + in_quotes(i.claim->rejected->missing) + "\n";
  if (i.claim->accepted_at) return out + "The claim was accepted.\n";
  if (i.claim->approved_at) {
    return out + "A person approved the claim; the branch is waiting for them to merge it into the base.\n";
  }
  return out + "A claim is waiting for a person.\n";
}

std::string proposals_section(Connection& conn, std::string_view key, const Initiative& i) {
  if (i.proposals.empty()) return {};
  std::string out = "\n## Your Proposals\n\n";
  std::size_t shown = 0;
  // Goes from the back of the list and stops after 12, so with 20 proposals the first 8 in the
  // list are not shown.
  for (auto it = i.proposals.rbegin(); it != i.proposals.rend() && shown < 12; ++it, ++shown) {
    std::string status = "waiting";
    // A proposal without an answer stays "waiting". A reason given with the answer follows it
    // whether the proposal was accepted or rejected.
    if (it->answer) {
      status = it->answer->accepted ? "accepted, and applied" : "rejected";
      if (it->answer->reason) status += ": " + in_quotes(*it->answer->reason);
    }
    out += "- " + change_line(conn, key, it->change) + " \u2014 " + status + ". (You said: " + it->reason + ")\n";
  }
  return out;
}

std::string budget_section(Connection& conn, const Initiative& i, std::uint64_t spent) {
  // An Initiative without Steward settings is described by the default ones, so a width and a
  // filing limit are always there to print.
  const domain::StewardSettings settings = i.steward.value_or(domain::StewardSettings{});
  std::string out = "\n## Budget and limits\n\n";
  out += settings.budget_cents
             ? "Spent about " + events::format_cents(spent) + " of a " + events::format_cents(*settings.budget_cents) + " budget."
             : "Spent about " + events::format_cents(spent) + "; no budget is set.";
  if (i.wake_spent_cents > 0) {
    // When no share can be given, the sentence is left out and the total above stands alone.
    if (auto share = calvorine_lib::initiative::steward_share(spent, i.wake_spent_cents)) {
      out += " Your own Wakes account for " + *share + " of that.";
    }
  }
  const auto filed = ledger::open_steward_filed(conn, i);
  const std::size_t open_filed = filed ? filed->size() : 0;
  // The limit on filed tasks is a notice and not a gate. With a limit of 5, five open tasks add
  // nothing and the sixth adds the warning; `file_task` still files and puts its own note in the
  // answer.
  out += " Up to " + std::to_string(settings.width) + " member(s) run at once. You have " + std::to_string(open_filed) +
         " open task(s) you filed; a person asked to be told past " + std::to_string(settings.max_open_filed) + "." +
         (open_filed > settings.max_open_filed ? " You are past it: filing still goes through, but file only what the Goal needs." : "") +
         "\n";
  if (settings.review_members) {
    out +=
        "A person reviews each member's diff before it merges (VOQ-1211). A member waiting on that review is not "
        "stuck and needs nothing from you; one they requested changes on is theirs to answer, so read its thread "
        "before you act on it.\n";
  }
  if (i.parked) out += "The driver is stopped: " + i.parked->reason + "\n";
  return out;
}

// Looked up anew for each overlap question, so a changed setting counts from the next filing on. A
// registry that does not open, a failed read, an unset value and an empty one all lead to the
// default address.
std::string judgement_base() {
  auto reg = calvorine_lib::store::registry::open();
  if (!reg) return std::string(calvorine_lib::ai::revadore::kDefaultBaseUrl);
  auto base = calvorine_lib::store::registry::get_app_setting(reg->connection(),
                                                              std::string(calvorine_lib::ai::revadore::kBaseUrlSetting));
  // Three layers are peeled in order: the read succeeded, the setting exists, and its text is not
  // empty.
  if (base && *base && !(*base)->empty()) return **base;
  return std::string(calvorine_lib::ai::revadore::kDefaultBaseUrl);
}

}  // namespace

// Puts the briefing together as Markdown, section by section. A failure to read the members ends
// it with an error; the strays section is dropped when its read fails.
std::expected<std::string, StoreError> describe(Connection& conn, std::string_view key, const Initiative& i,
                                                std::optional<std::uint64_t> spent) {
  std::string out = "# " + in_quotes(i.name) + " \u2014 " + std::string(to_string(i.state)) + "\n\n";
  out += "## Goal\n\n" + i.goal_text().value_or("(No Goal has been written yet.)");
  out += "\n\n## Success Criteria\n\n";
  if (i.success_criteria.empty()) out += "(None yet. A Goal Claim needs criteria; say so in your Log if they are missing.)\n";
  for (std::size_t n = 0; n < i.success_criteria.size(); ++n) {
    // Verdicts are matched to criteria by position and may be fewer, so a criterion past their end
    // has no verdict. The printed number starts at 1, as the criterion tools expect it.
    const auto verdict = n < i.verdicts.size() ? i.verdicts[n] : std::nullopt;
    out += std::to_string(n + 1) + ". " + initiatives::criterion_line(i.success_criteria[n]) + " \u2014 last: " +
           initiatives::verdict_line(verdict) + "\n";
  }
  if (calvorine_machine::initiative::is_evaluating(i.id)) {
    out += "\nCalvorine is running the objective criteria now; their verdicts are recorded when it ends.\n";
  }
  out += plan_section(i) + claim_section(i) + proposals_section(conn, key, i);
  // The caller's figure comes first, then the amount held on the Initiative, then 0.
  out += budget_section(conn, i, spent.value_or(i.spent_cents.value_or(0)));

  const auto members = CV_TRY(ledger::initiative_members(conn, i));
  out += "\n## Members\n\n";
  std::vector<std::string> first;
  for (const auto& id : i.start_order) {
    // Ids that are no longer members, or whose task is closed, are passed over, so the line shows
    // just those still to be finished.
    if (const Task* m = loaded(members, id); m != nullptr && open(*m)) first.push_back(label(key, *m));
  }
  if (!first.empty()) {
    std::string names;
    for (const auto& f : first) names += (names.empty() ? "" : ", ") + f;
    out += "Start Order: " + names + " start first, in that order, when Ready (`set_start_order` changes it).\n\n";
  }
  std::string groups;
  for (const auto& group : i.kept_apart) {
    std::string line;
    std::size_t count = 0;
    for (const auto& id : group) {
      const Task* m = loaded(members, id);
      if (m == nullptr || !open(*m)) continue;
      line += (line.empty() ? "" : " / ") + label(key, *m);
      ++count;
    }
    // A group says something only while at least two of its members are open. With one left there
    // is nothing to hold apart, so the group is not shown.
    if (count >= 2) groups += (groups.empty() ? "" : "; ") + line;
  }
  if (!groups.empty()) out += "Kept apart: " + groups + " \u2014 at most one of each group runs at a time (`keep_apart` changes it).\n\n";
  if (members.empty()) out += "(None yet.)\n";
  for (const auto& t : members) out += member_line(conn, key, i, members, t);

  std::string stopped;
  for (const auto& t : members) {
    const bool run_going = t.run && t.run->status == calvorine_core::circuit::RunStatus::Running;
    const bool session_going = t.session && t.session->running;
    // A member belongs here only when it needs attention and nothing is working on it. While a Run
    // or a session is going, its recorded checks may still change.
    if (t.state != TaskState::NeedsAttention || run_going || session_going) continue;
    std::string failures;
    for (const auto& c : t.checks) {
      if (failing(c)) failures += check_failure(c) + "\n";
    }
    // A member that stopped for some other reason has no failing check and is left out; a recorded
    // reason is already on its member line.
    if (failures.empty()) continue;
    // The rounds are counted after the filters, so the events are read only for members that are
    // shown.
    stopped += "### " + label(key, t) + " " + in_quotes(t.title) + " \u2014 sent back " +
               std::to_string(check_fixes(conn, t.id)) + " of at most 3 times\n\n" + failures;
  }
  if (!stopped.empty()) {
    out +=
        "\n## Members stopped on failing checks\n\nTheir checks fail, so their work was not merged. Read what "
        "failed. When the work is what is wrong, send it back to its own session with `fix_checks`, with notes on "
        "what to fix. When a check fails for a reason outside the member (a broken base, a flaky or misconfigured "
        "check), say so instead.\n\n" +
        stopped;
  }

  std::string triage;
  for (const auto& t : members) {
    // Both must hold: a Spin-off that was closed before anyone triaged it needs no decision any
    // more.
    if (!open(t) || !i.awaits_triage(t.id)) continue;
    const auto* spin = i.spin_off(t.id);
    triage += "- " + label(key, t) + " " + in_quotes(t.title) + " (id " + t.id + "), from " +
              label_of_id(conn, key, members, spin != nullptr ? spin->from_task_id : std::string()) + "\n";
  }
  if (!triage.empty()) {
    out +=
        "\n## Spin-offs to triage\n\nA member's session filed these as follow-ups, and they joined the Initiative. "
        "The driver starts none of them until this Wake ends. For each, decide: **keep** it (do nothing, or rewrite "
        "it and order it like a task you filed); **close it as a duplicate** when a member already did the work "
        "(`cancel_task` with `duplicate_of`); or **release** it to the board when it is not the Initiative's work "
        "(`release_task`). Say in your Log what you decided.\n\n" +
        triage;
  }

  // A failed read and an empty list have the same effect: the section is missing and the rest of
  // the briefing is returned.
  if (auto strays = calvorine_core::store::initiatives::strays_from_members(conn, i); strays && !strays->empty()) {
    out +=
        "\n## Filed from members, outside the Initiative\n\nSessions on your members filed these, and they are not "
        "in the Initiative. Look at each: propose pulling in one that serves the Goal (`propose_change`, kind "
        "`add_task`), or closing one a member already did (kind `duplicate`, with `of`).\n\n";
    for (const auto& s : *strays) {
      out += "- " + label(key, s.task) + " " + in_quotes(s.task.title) + " (id " + s.task.id + ") \u2014 " +
             std::string(to_string(s.task.state)) + ", filed by the session on " + label(key, s.member) + "\n";
    }
  }
  return out;
}

// ---- create_task ----

std::expected<Filed, StoreError> file_task(App* app, McpState& state, const TaskScope& scope, Connection& conn,
                                           const Actor& actor, const Initiative& initiative,
                                           const json::Value& arguments) {
  // The title and the model choice are checked before anything is written, so either refusal
  // leaves the ledger as it was.
  const std::string title = trim(CV_TRY(machine_tools::arg_str(arguments, "title")));
  if (title.empty()) return refuse("a task needs a title");
  std::optional<std::string> description;
  // A description that is not text counts as absent. One that is blank after trimming is kept here
  // and skipped below, where its event would be written.
  if (const json::Value* d = arguments.find("description"); d != nullptr && d->is_string()) description = trim(d->as_string());
  auto choice = model_choice_for(std::nullopt, project_harness(scope.project_id), arguments);
  if (!choice) return refuse("nothing was filed: " + choice.error());

  // Holds why the overlap question failed. Such a failure does not stop the filing; it is told at
  // the end of the answer so that the Steward looks at the board itself.
  std::optional<std::string> overlap_failed;
  std::optional<std::string> key;
  // Without an app or without a key the question is not asked at all, and the answer says nothing
  // about it.
  if (app != nullptr && app->try_state() != nullptr) {
    if (auto k = calvorine_lib::ai::suggestion_commands::get_revadore_api_key(app->state()); k && !k->empty()) key = *k;
  }
  if (key) {
    const std::string goal = initiative.goal_text().value_or("");
    const vaz::ProposedFiling proposed{title, description.value_or(""), initiative.name, goal};
    // The lambda is called on the spot. It gives CV_TRY a function of its own to return from, so a
    // failed ledger read ends up in `candidates` and costs the overlap check, not the filing.
    auto candidates = [&]() -> std::expected<std::vector<vaz::OverlapCandidate>, StoreError> {
      std::vector<Task> all = CV_TRY(events::list_tasks(conn));
      // Sub-tasks are added to the list so that they are compared as well.
      for (auto& t : CV_TRY(events::list_all_subtasks(conn))) all.push_back(std::move(t));
      std::vector<vaz::OverlapCandidate> out;
      for (const auto& t : all) {
        // Closed work and the Initiative's own members are left out: the question is about open
        // work elsewhere.
        if (!open(t) || calvorine_lib::initiative::is_member(initiative, t)) continue;
        out.push_back({t.id, t.title, t.description, t.number, t.updated_at});
      }
      return out;
    }();
    if (!candidates) {
      overlap_failed = candidates.error().display();
    } else {
      // The shortlist narrows the candidates before the judgement. The result has two layers: an
      // error when the question failed, and an empty value when nothing is likely to overlap.
      auto found = vaz::likely_overlap(*key, proposed, vaz::shortlist(proposed, *candidates), judgement_base());
      if (!found) {
        overlap_failed = found.error();
      } else if (*found) {
        const vaz::Overlap& o = **found;
        const std::string project = project_key(state, scope.project_id);
        const std::string other = project + "-" + std::to_string(o.number) + " " + in_quotes(o.title);
        const std::string reason = "Vaz judged this " + std::to_string(o.percent) + "% likely to overlap " + other +
                                   ", which is open outside the Initiative. File it anyway, or reject it and say how the "
                                   "two should relate.";
        // No task exists yet, so the Proposal itself has to carry the title, the description, the
        // percentage and the model choice, along with the id of the task it overlaps.
        const domain::ProposedChange change{
            domain::ProposedChange::File{o.id, title, description, o.percent, *choice}};
        CV_TRY(calvorine_lib::initiative::propose_change(conn, actor, initiative.id, change, reason, now_millis()));
        // The empty id tells the caller that no task was created.
        return Filed{"Not filed. Vaz judged " + in_quotes(title) + " " + std::to_string(o.percent) +
                         "% likely to overlap " + other + " (id " + o.id + "), open work outside " +
                         in_quotes(initiative.name) +
                         ". The filing is now a Proposal naming that task, and a person decides whether to file it; you "
                         "read the answer on a later Wake. If it is the same work, propose pulling it in instead "
                         "(`propose_change`, kind `add_task`); if yours has to wait for it, say so in your Log.",
                     std::nullopt};
      }
    }
  }

  // One time is taken for the whole filing, so the creation and the events after it carry the same
  // moment.
  const std::int64_t now = now_millis();
  const std::string id =
      CV_TRY(machine_tools::create_task_scoped(state, conn, scope, actor, title, std::nullopt, std::nullopt, now));
  if (description && !description->empty()) {
    CV_TRY(events::append_event(conn, id, actor, payload::DescriptionChanged{*description}, now));
  }
  // The new task is read back because `events_for` works out its events from the task as it
  // stands.
  const Task created = CV_TRY(events::get_task(conn, id));
  for (const auto& p : choice->events_for(created)) CV_TRY(events::append_event(conn, id, actor, p, now));
  CV_TRY_VOID(calvorine_lib::initiative::set_task_initiative(conn, actor, id, initiative.name, now));
  // Sent after the last write, so whoever reads the task on this notice finds its description,
  // model and Initiative in place.
  calvorine_machine::mcp::notify_task_id_updated(state, scope.project_id, id);
  // Read once more because the copy above is from before the model choice and the Initiative were
  // set, and the answer names the model.
  const Task task = CV_TRY(events::get_task(conn, id));
  std::string answer = "Task filed in " + in_quotes(initiative.name) + ": " + task.title + " (ID: " + task.id +
                       ", Number: " + std::to_string(task.number) +
                       "). The driver considers it for starting now, and starts it as soon as it is Ready and a slot "
                       "is free.";
  if (machine_tools::number_is_provisional(state, scope, conn, task)) answer += machine_tools::provisional_number_note(task.number);
  answer += " It runs on " + choice_line(current_choice(task)) + ".";
  answer += past_limit_note(conn, initiative);
  if (overlap_failed) {
    answer += " Overlap with work outside the Initiative could not be checked (" + *overlap_failed +
              "); look at the board yourself before filing more.";
  }
  return Filed{std::move(answer), id};
}

}  // namespace calvorine_lib::mcp::steward
