/*
 * Runs one headless agent that drafts an initiative's shape, and blocks the calling thread until
 * that agent ends. Two entry points gather the input from the ledger, one for an initiative still
 * being created and one for a recorded one, and both finish in the same pass. The pass writes the
 * prompt, opens an entry in a table of pending runs under a key made from the run id, and gives
 * the agent a token. The draft comes back through that entry's slot, while the agent's own outcome
 * only says how it ended. Stopping goes by the same run id and has to come from another thread.
 */
#include "initiative_shaping/pass.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>

#include "agent/session/harness_driver.h"
#include "agent/session/headless.h"
#include "domain/event.h"
#include "git_commands/views.h"
#include "git/names.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "lib/app.h"
#include "lib/replica.h"
#include "replica/replica.h"
#include "runner/steps.h"
#include "store/events_tasks.h"
#include "domain/project_config.h"
#include "store/initiatives.h"
#include "util/text.h"

namespace calvorine_lib::initiative_shaping {

namespace fs = std::filesystem;
namespace harness = calvorine_machine::harness;
namespace session = calvorine_machine::agent::session;
namespace events = calvorine_core::store::events;
namespace util = calvorine_core::util;
using calvorine_core::domain::TaskState;
using calvorine_core::store::StoreError;
using calvorine_core::store::sqlite::Connection;

namespace {

// Starting and stopping must pass the same kind, or a stop would not name the run that was
// started.
constexpr const char* kRunKind = "shape";

StoreError refusal(std::string text) { return StoreError::other(std::move(text)); }

// The first README a repository has, read whole up to 1 MiB (the prompt keeps its first part).
std::optional<std::string> readme_of(const std::string& repo_path) {
  // The first name that opens wins, even when the file is empty; only a file that does not open
  // moves on to the next name.
  for (const char* name : {"README.md", "readme.md", "README"}) {
    std::ifstream in(fs::path(repo_path) / name, std::ios::binary);
    if (!in) continue;
    std::string text(1 << 20, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reaching the end of the file early marks the stream as failed, yet `gcount` still tells how
    // much arrived: a 2,000-byte file shrinks the buffer to 2,000 characters.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
  }
  return std::nullopt;
}

bool open_top_level(const Task& t) {
  return !t.parent_id && t.state != TaskState::Done && t.state != TaskState::Canceled;
}

}  // namespace

CmdResult<InitiativeShape> run_shaping_pass(App& app, const PassInput& in) {
  auto replica = replica::of(app);
  const auto project = CV_TRY(replica->project(in.project_id));
  const auto declared = CV_TRY(calvorine_machine::circuit::steps::declared_checks(*replica, in.project_id));
  std::vector<DeclaredCheck> checks;
  for (const auto& d : declared) checks.push_back({d.repo_name, d.check.name, d.check.command});
  std::vector<std::pair<std::string, std::string>> readmes;
  // A repository without a README adds no entry, so this list can be shorter than the list of
  // repos.
  for (const auto& path : project.repo_paths) {
    if (auto text = readme_of(path)) readmes.emplace_back(calvorine_machine::git::worktree_name(path), std::move(*text));
  }
  const auto defaults = CV_TRY(replica->agent_defaults(in.project_id));
  const harness::Harness& program = harness::resolve_harness(std::nullopt, std::nullopt, defaults.harness);
  std::optional<Harnesses> agents;
  // Blank words count as none, and then the installed programs are not probed at all.
  if (in.agents && !util::trim(*in.agents).empty()) {
    Harnesses h;
    for (auto id : {harness::HarnessId::Claude, harness::HarnessId::Codex, harness::HarnessId::Pi}) {
      if (harness::preflight_for(harness::driver(id))) h.here.push_back(id);
    }
    h.project = program.id();
    h.words = util::trim(*in.agents);
    agents = std::move(h);
  }
  PromptInput prompt_in;
  prompt_in.intent = in.intent;
  prompt_in.feedback = in.feedback;
  prompt_in.members = in.members;
  prompt_in.others = in.others;
  prompt_in.checks = checks;
  prompt_in.readmes = std::move(readmes);
  prompt_in.previous = in.previous;
  prompt_in.source = in.source;
  prompt_in.agents = agents;
  prompt_in.initiative = in.initiative;
  prompt_in.parts = in.parts;
  prompt_in.creating = in.creating;
  const std::string prompt =
      shaping_introduction() + "\n\n" + shaping_how_you_work() + "\n\n" + build_shaping_prompt(prompt_in);
  // The checks from here to the registry can still refuse freely, as no entry or token exists yet
  // to be undone.
  auto key = subject(in.run_id);
  if (!key) return std::unexpected(refusal(key.error()));
  const auto run = CV_TRY(replica->run_config(in.project_id, program, nullptr));
  CV_TRY_VOID(harness::preflight(program, run));
  // Guards the `front()` and `begin() + 1` below, which need at least one repo.
  if (project.repo_paths.empty()) return std::unexpected(refusal("the project has no repos to read"));
  auto* registry = replica->headless();
  if (registry == nullptr) return std::unexpected(refusal("headless agents cannot start on this machine yet"));

  // The tool reads the table with only the programs here; the person's words went into the prompt.
  std::optional<Harnesses> for_reading = agents;
  if (for_reading) for_reading->words.clear();
  // A name is asked for only when creating with a blank one; a name the person typed is kept.
  const bool wants_name = in.creating && util::trim(in.initiative.name).empty();
  // From here on each way out has to take the entry back and revoke the token, so an early return
  // belongs above this line. The entry is in place before the agent starts, so a quick submission
  // finds it.
  begin(*key, Pending{checks, for_reading, std::nullopt, in.parts, wants_name});
  const std::string token = calvorine_core::domain::Event::new_id();
  replica->register_token(token, calvorine_machine::mcp::TaskScope{in.project_id, *key, std::nullopt,
                                                                    calvorine_machine::mcp::SessionKind::Shape});
  // Shared because a lambda that owned a promise directly could not be copied. The value may be
  // set only once; a second `set_value` throws.
  auto ended = std::make_shared<std::promise<session::HeadlessOutcome>>();
  auto outcome = ended->get_future();
  // The first repo is passed on its own and the rest as extras: for a, b and c, the agent gets a,
  // with b and c here.
  const std::vector<std::string> others(project.repo_paths.begin() + 1, project.repo_paths.end());
  // The registry lives as long as the host; the run only borrows it.
  std::shared_ptr<session::HeadlessRegistry> borrowed(std::shared_ptr<void>(), registry);
  auto started = session::run_headless(
      replica->host(), session::driver_for(program.id()), borrowed, *key, project.repo_paths.front(), others, prompt,
      replica->mcp_url(), token, kRunKind, defaults.model, std::nullopt, run, false,
      [ended](session::HeadlessOutcome o) { ended->set_value(std::move(o)); }, nullptr);
  // Returns before the wait below, which would otherwise depend on a callback from a run that
  // never began.
  if (!started) {
    (void)take(*key);
    replica->revoke_token(token);
    return std::unexpected(std::move(started).error());
  }
  const session::HeadlessOutcome end = outcome.get();
  // Revoked first: from now on no submission lands, so what the table holds is final.
  replica->revoke_token(token);
  auto entry = take(*key);
  // A submitted draft wins over how the run ended: one that submitted and was then stopped still
  // returns its draft.
  if (entry && entry->slot) return *entry->slot;
  if (end.stopped) return std::unexpected(refusal("Stopped before it had a draft."));
  return std::unexpected(refusal(
      "The agent finished without submitting a draft. Its last words are above — try again, or say more about what "
      "you are after."));
}

CmdResult<SourceTask> shaping_source(App& app, const std::string& project_id, const Task& task) {
  const auto project = CV_TRY(replica::of(app)->project(project_id));
  // The label joins project key and task number: key APP and number 7 give APP-7.
  SourceTask source{project.key + "-" + std::to_string(task.number), task, {}, false};
  auto diffs = git_commands::task_diffs(app.state(), project_id, task.id);
  // Unreadable changes do not fail the pass; the source goes on with no changes and not marked as
  // landed.
  if (!diffs) {
    std::cerr << "shaping: could not read the changes of task " << task.id << ": " << diffs.error().display() << "\n";
    return source;
  }
  for (const auto& d : *diffs) {
    // One merged repo is enough: with two repos and one merged, the source counts as landed.
    if (d.merged) source.landed = true;
    std::vector<ChangedFile> files;
    for (const auto& f : d.files) files.push_back({f.status, f.path});
    source.changes.emplace_back(d.repo, std::move(files));
  }
  return source;
}

CmdResult<InitiativeShape> shape_initiative_draft(App& app, const DraftArgs& args) {
  if (!args.parts.any()) return std::unexpected(refusal("ask for a Goal, criteria or tasks"));
  // This draft lives in memory only; nothing here records it in the ledger.
  Initiative draft;
  draft.name = util::trim(args.name);
  if (args.goal && !util::trim(*args.goal).empty()) draft.goal = util::trim(*args.goal);
  draft.success_criteria = args.criteria;
  draft.state = calvorine_core::domain::InitiativeState::Draft;
  std::optional<std::string> source_id;
  if (args.from_task_id && !util::trim(*args.from_task_id).empty()) source_id = util::trim(*args.from_task_id);
  struct Read {
    std::vector<Task> others;
    std::optional<Task> source;
  };
  // Only the reads happen inside the callback. The pass runs after it, since it lasts as long as
  // the agent works.
  const Read read = CV_TRY(app.state().with_ledger(args.project_id, [&](Connection& c) -> CmdResult<Read> {
    Read r;
    for (auto& t : CV_TRY(events::list_tasks(c))) {
      // The source task is left out of the others because it travels separately, with its changes.
      // It is fetched by id below, so it may be done or a sub-task.
      if (open_top_level(t) && (!source_id || t.id != *source_id)) r.others.push_back(std::move(t));
    }
    if (source_id) r.source = CV_TRY(events::get_task(c, *source_id));
    return r;
  }));
  PassInput in;
  in.intent = args.intent;
  in.previous = args.previous;
  in.feedback = args.feedback;
  in.agents = args.agents;
  in.project_id = args.project_id;
  in.run_id = args.run_id;
  in.initiative = std::move(draft);
  in.others = read.others;
  if (read.source) in.source = CV_TRY(shaping_source(app, args.project_id, *read.source));
  in.parts = args.parts;
  in.creating = true;
  return run_shaping_pass(app, in);
}

CmdResult<InitiativeShape> shape_initiative(App& app, const std::string& project_id, const std::string& initiative_id,
                                            const std::string& run_id, const std::optional<std::string>& intent,
                                            const ShapeParts& parts, const std::optional<InitiativeShape>& previous,
                                            const std::optional<std::string>& feedback,
                                            const std::optional<std::string>& agents) {
  if (!parts.any()) return std::unexpected(refusal("ask for a Goal, criteria or tasks"));
  PassInput in;
  CV_TRY_VOID(app.state().with_ledger(project_id, [&](Connection& c) -> CmdResult<void> {
    in.initiative = CV_TRY(calvorine_core::store::initiatives::get_initiative_by_id(c, initiative_id));
    in.members = CV_TRY(calvorine_core::store::initiatives::initiative_members(c, in.initiative));
    const std::string key = calvorine_core::domain::initiative_key(in.initiative.name);
    for (auto& t : CV_TRY(events::list_tasks(c))) {
      if (!open_top_level(t)) continue;
      // Tasks of this initiative are already among the members. Both names go through
      // `initiative_key`, so they are compared in the same form.
      if (t.initiative && calvorine_core::domain::initiative_key(*t.initiative) == key) continue;
      in.others.push_back(std::move(t));
    }
    return {};
  }));
  in.intent = intent;
  in.previous = previous;
  in.feedback = feedback;
  // Without words of the person's own, the initiative's Steward guidance says what the work runs on.
  if (agents) {
    in.agents = agents;
  } else if (in.initiative.steward) {
    in.agents = in.initiative.steward->agents;
  }
  in.project_id = project_id;
  in.run_id = run_id;
  in.parts = parts;
  in.creating = false;
  return run_shaping_pass(app, in);
}

CmdResult<bool> stop_initiative_shaping(App& app, const std::string& run_id) {
  auto key = subject(run_id);
  if (!key) return std::unexpected(refusal(key.error()));
  auto replica = replica::of(app);
  auto* registry = replica->headless();
  if (registry == nullptr) return false;
  // Ending the run lets the waiting pass go on to read its entry. The result is true only if at
  // least one run was stopped.
  const auto report = registry->stop(*key, kRunKind);
  for (const auto& token : report.tokens) replica->revoke_token(token);
  return report.count > 0;
}

}  // namespace calvorine_lib::initiative_shaping
