/*
 * Starts, lists and ends the extra agents that run beside a task's main session. A start first
 * checks the task and its worktrees and settles harness, model and effort; then it enters the
 * helper in the registry under a free number, and only after that spawns it with a prompt carrying
 * the number. A process that exits by itself comes back through the exit hook into end, which is
 * also where stopping one helper, a task's helpers, a folder's helpers or all of them leads. The
 * command functions at the bottom run starting and stopping as blocking work.
 */
#include "helper_session/helper_session.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "state/common.h"
#include "agent_programs/run_config.h"
#include "domain/event.h"
#include "free_agent/registry_ops.h"
#include "free_agent/side_session.h"
#include "harness/harness.h"
#include "harness/lookups.h"
#include "harness/preflight.h"
#include "helper_session/ledger_ops.h"
#include "desktop_host/host.h"
#include "house_rules/rules.h"
#include "json/record.h"
#include "lib/blocking.h"
#include "session_commands/session_work.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_lib::helper_session::HelperChoice;
using calvorine_lib::helper_session::HelperSessionInfo;
// The quoted strings are the JSON keys, so a member can be renamed freely while a changed string
// changes the format seen outside.
template <>
constexpr auto record<HelperChoice> =
    record_def("HelperChoice", field("harness", &HelperChoice::harness), field("model", &HelperChoice::model),
               field("effort", &HelperChoice::effort));
template <>
constexpr auto record<HelperSessionInfo> = record_def(
    "HelperSessionInfo", field("id", &HelperSessionInfo::id), field("projectId", &HelperSessionInfo::project_id),
    field("taskId", &HelperSessionInfo::task_id), field("number", &HelperSessionInfo::number),
    field("harness", &HelperSessionInfo::harness), field("harnessName", &HelperSessionInfo::harness_name),
    field("model", &HelperSessionInfo::model), field("instruction", &HelperSessionInfo::instruction),
    field("startedAt", &HelperSessionInfo::started_at));
}  // namespace calvorine_core::json

namespace calvorine_lib::helper_session {

CALVORINE_JSON_RECORD_IMPL(HelperChoice)
CALVORINE_JSON_RECORD_IMPL(HelperSessionInfo)

namespace fs = std::filesystem;
namespace harness = calvorine_machine::harness;
namespace json = calvorine_core::json;
namespace side = free_agent::side;
using calvorine_core::domain::TaskState;

namespace {

// A running helper as the registry holds it. It is entered before its process exists, with running
// still empty, and cwd is the first worktree, the one end_under compares with a folder.
struct Entry {
  HelperSessionInfo info;
  side::Running running;
  std::string cwd;
  App* app = nullptr;  // the application that started it, which outlives its sessions
};

// The local static is built on first use, once even if threads race for it, so all functions here
// share the same registry.
side::Registry<Entry>& helpers() {
  static side::Registry<Entry> registry;
  return registry;
}

// Treats blank as absent, so that start falls back to the task's choice: "  " gives nothing and "
// high " gives "high".
std::optional<std::string> picked(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = std::string(calvorine_core::util::trim(*s));
  if (t.empty()) return std::nullopt;
  return t;
}

StoreError refuse(const std::string& why) { return StoreError::other("Can't start a helper: " + why); }

// The same event announces a start and an end, and its payload doesn't say which; a listener has
// to look at the current list to find out.
void emit_changed(App& app, const HelperSessionInfo& info) {
  host::of(app)->emit("helper-session://changed",
                      json::Value::object({{"id", info.id}, {"projectId", info.project_id}, {"taskId", info.task_id}}));
}

std::string start_interrupted(std::string_view why) { return "starting the helper was interrupted: " + std::string(why); }
std::string stop_interrupted(std::string_view why) { return "stopping the helper was interrupted: " + std::string(why); }

}  // namespace

std::string helper_prompt(const std::string& project_key, const calvorine_core::domain::Task& task, std::uint32_t number,
                          const std::vector<std::string>& worktrees, const std::optional<std::string>& house_rules,
                          const std::optional<std::string>& instruction) {
  // Used in the opening line and again in the prefix for comments, so the name the helper is given
  // and the name it signs with agree.
  const std::string n = std::to_string(number);
  std::string text = "You are **Helper " + n + "** on task " + project_key + "-" + std::to_string(task.number) +
                     ": \"" + task.title +
                     "\". The task's own agent session works in this same worktree, and other helpers may too. You "
                     "share the checkout and the branch:\n\n";
  for (std::size_t i = 0; i < worktrees.size(); ++i) {
    if (i > 0) text += "\n";
    text += "- `" + worktrees[i] + "`";
  }
  text +=
      "\n\n## Working alongside other agents\n\n"
      "- Re-read a file right before you change it, and keep each change small: another agent may have just edited "
      "it.\n"
      "- Stage only your own changes, by path (`git add <path>`). Never `git add -A`, `git add .` or `git commit -a`: "
      "they take in the others' work too.\n"
      "- Never rewrite or discard anything in the working tree or the branch — no `git stash`, `git reset`, "
      "`git checkout -- <path>`, `git restore`, `git clean`, `git rebase` or `git commit --amend`.\n"
      "- Run formatters and code generators only on your own files.\n"
      "- Tell the other agents things with `add_comment`, and start each comment with \"Helper " +
      n +
      ":\".\n\n## What is not yours to do\n\n"
      "The task's own session hands the work in: it writes the Case, moves the task to In Review, and owns the "
      "task's status, progress readout, description and base branch. You do not have those tools, and must not work "
      "around their absence. When your part is done, commit it, post one `add_comment` saying what you did, which "
      "commits are yours and what the main session must know, and then stop.\n";
  const std::string description = calvorine_core::util::trim(task.description);
  text += "\n## The task\n\n";
  text += description.empty() ? "The task has no description. Read it with `get_task` for its comments.\n"
                              : description + "\n";
  if (house_rules) text += "\n" + *house_rules + "\n";
  // An instruction of nothing but spaces trims to empty and takes the branch that tells the helper
  // to wait for the user.
  const std::string asked = instruction ? calvorine_core::util::trim(*instruction) : std::string();
  if (!asked.empty()) {
    text += "\n## Your part\n\nThe user started you for this:\n\n" + asked +
            "\n\nDo that part. Leave the rest of the task to the main session unless the user tells you otherwise.\n";
  } else {
    text +=
        "\n## Your part\n\nThe user started you without a specific ask. Read the task and its comments with "
        "`get_task`, look at what is already committed and uncommitted in the worktree, then wait for the user to "
        "tell you which part to take.\n";
  }
  return text;
}

// The checks and lookups down to the numbering return early on failure, before anything is entered
// in the registry, so a refused start leaves no entry to clean up. Work that can fail without
// needing the number belongs in that first part.
HsResult<HelperSessionInfo> start(App& app, AppState& state, const std::string& project_id, const std::string& task_id,
                                  const std::optional<std::string>& instruction, const HelperChoice& choice) {
  auto ctx = CV_TRY(free_agent::project_context(state, project_id));
  auto got = CV_TRY(task_and_replica(state, project_id, task_id));
  const auto& task = got.task;
  // Refuses only a session that names a different replica; a task without a session, or one whose
  // session has an empty replica id, goes on to the worktree checks.
  if (task.session && !task.session->replica_id.empty() && task.session->replica_id != got.replica_id) {
    return std::unexpected(refuse(
        "this task's agent session is on another machine, and its worktree with it. A helper has to run beside it there."));
  }
  if (task.state == TaskState::Done || task.state == TaskState::Canceled) {
    return std::unexpected(refuse("this task is " + std::string(calvorine_core::domain::to_string(task.state)) +
                                  ", so there is no work left for a helper."));
  }
  // The order matters: the first entry becomes the helper's working directory and the others are
  // handed over as additional folders. The main session's workspace is tried first so that the
  // helper lands beside it.
  std::vector<std::string> worktrees;
  std::error_code ec;
  // With an error code is_directory returns false instead of throwing, so a workspace that has
  // been deleted is simply left out.
  if (task.session && fs::is_directory(task.session->workspace, ec)) worktrees.push_back(task.session->workspace);
  if (auto driver = session_commands::run_driver()) {
    for (const auto& p : driver->task_worktrees(ctx.project, task_id)) {
      // Skips a path that is already listed, such as the session's own workspace, and one that is
      // no longer a directory.
      if (std::find(worktrees.begin(), worktrees.end(), p) == worktrees.end() && fs::is_directory(p, ec)) {
        worktrees.push_back(p);
      }
    }
  }
  if (worktrees.empty()) {
    return std::unexpected(refuse(
        "this task has no worktree on this machine yet. Start the task first: a helper works in the same worktree as "
        "its agent session."));
  }

  const harness::Harness& h = harness::resolve_harness(picked(choice.harness), task.harness, ctx.agent_program);
  // The first value present wins: the trimmed pick, then the task's model, then the project's.
  // With a blank pick and no model on the task, the project's model is used, and if that is absent
  // too the model stays unset.
  const auto model = picked(choice.model) ? picked(choice.model) : (task.model ? task.model : ctx.agent_model);
  // Settled after the harness, because the task's effort is looked up for the harness just
  // resolved, and a pick may have made that a different one from the task's.
  const auto effort = picked(choice.effort) ? picked(choice.effort) : harness::effort_for(task.effort, h.id());
  auto run = CV_TRY(commands::run_config_choosing(state, project_id, h, &task, std::nullopt));
  // Needs the finished run configuration, and comes before the numbering so that a harness that
  // fails the check never takes a number.
  CV_TRY_VOID(harness::preflight(h, run));
  auto read_only = CV_TRY(free_agent::read_only_repos(state, project_id));

  // The same standing instructions the task's own agent works under.
  const auto rules = house_rules::prompt_section_for_task(state, project_id, ctx.project, task);

  HelperSessionInfo info;
  info.id = calvorine_core::domain::Event::new_id();
  info.project_id = project_id;
  info.task_id = task_id;
  info.harness = std::string(harness::to_string(h.id()));
  info.harness_name = std::string(h.display_name());
  info.model = model;
  // Kept as it was typed, for display in the list; only the prompt uses the trimmed form.
  info.instruction = instruction;
  info.started_at = commands::now_millis();
  // Numbered and entered under one hold, so two helpers started at once never share a number.
  helpers().with([&](auto& entries) {
    std::set<std::uint32_t> taken;
    for (const auto& [id, e] : entries) {
      if (e.info.task_id == task_id) taken.insert(e.info.number);
    }
    // Takes the smallest number free within this task: with helpers 1 and 3 entered, the next
    // becomes 2. A number can be used again once its entry is gone, so it tells apart only helpers
    // present at the same time; the id is the lasting key.
    info.number = 1;
    while (taken.count(info.number) != 0) ++info.number;
    // The info is copied after the number is set, so the entry matches what start returns. The
    // application's address goes in because end_under receives no App and must still be able to
    // call end.
    entries[info.id] = Entry{info, {}, worktrees.front(), &app};
  });
  // Built after the numbering because the prompt names the number. The id serves as the session's
  // key as well as the registry's, which lets the exit hook pass its key straight to end. The run
  // configuration is moved in and must not be used after this.
  side::Launch launch{project_id, task_id, calvorine_machine::mcp::SessionKind::Helper, info.id, &h, std::move(run),
                      model, effort, worktrees.front(),
                      std::vector<std::string>(worktrees.begin() + 1, worktrees.end()), read_only,
                      helper_prompt(ctx.project.key, task, info.number, worktrees, rules, instruction)};
  // Set before the spawn so that a helper that exits at once still reaches end. The lambda keeps a
  // reference to the application, which therefore has to outlive the sessions. Each start sets the
  // hook anew with the same behaviour.
  state.helper_sessions().set_exit_hook([&app](const std::string& key, const std::string&, std::uint64_t) { end(app, key); });
  // A failed spawn returns from here, so the event below is sent only for a helper that was really
  // started.
  CV_TRY_VOID(helpers().spawn_entered(app, state, state.helper_sessions(), launch, "helper-session"));
  emit_changed(app, info);
  return info;
}

// A stop and the exit hook can both arrive for the same helper; the later call finds it gone and
// returns false. The event is built from the entry the registry passes to the callback, so it
// needs no lookup of its own.
bool end(App& app, const std::string& id) {
  return helpers().end(app.state(), app.state().helper_sessions(), id, "helper-session",
                       [&](const Entry& e) { emit_changed(app, e.info); });
}

void end_for_task(App& app, const std::string& task_id) {
  // The ids are gathered under the registry's lock and ended after its release, because end goes
  // to the registry itself. A helper that exits in between does no harm, since end then just
  // returns false.
  std::vector<std::string> ids;
  helpers().with([&](const auto& entries) {
    for (const auto& [id, e] : entries) {
      if (e.info.task_id == task_id) ids.push_back(id);
    }
  });
  for (const auto& id : ids) end(app, id);
}

void end_all(App& app) {
  std::vector<std::string> ids;
  helpers().with([&](const auto& entries) {
    // Only the ids are copied here, and the ending waits until the lock is released, as in
    // end_for_task.
    for (const auto& [id, e] : entries) ids.push_back(id);
  });
  for (const auto& id : ids) end(app, id);
}

std::vector<HelperSessionInfo> helper_sessions_for(const std::string& project_id, const std::string& task_id) {
  std::vector<HelperSessionInfo> out;
  helpers().with([&](const auto& entries) {
    for (const auto& [id, e] : entries) {
      if (e.info.project_id == project_id && e.info.task_id == task_id) out.push_back(e.info);
    }
  });
  // Entries are keyed by id, which says nothing about the number, so the copies are sorted here,
  // outside the lock.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return out;
}

// Compares paths by their spelling: lexically_normal resolves dots without touching the disk, so
// this works even if the folder is already gone, but links are not followed.
std::size_t end_under(const std::filesystem::path& folder) {
  const fs::path root = folder.lexically_normal();
  std::vector<std::pair<std::string, App*>> found;
  helpers().with([&](const auto& entries) {
    for (const auto& [id, e] : entries) {
      const fs::path cwd = fs::path(e.cwd).lexically_normal();
      // Goes component by component, not character by character: for the folder /w/a, a helper in
      // /w/a/src matches and one in /w/ab does not. Passing both ends keeps the comparison in
      // bounds when the helper's path is the shorter one.
      auto [r, c] = std::mismatch(root.begin(), root.end(), cwd.begin(), cwd.end());
      // The folder's trailing empty component (a path ending in "/") matches anything below it.
      if (r == root.end() || (std::next(r) == root.end() && r->empty())) found.emplace_back(id, e.app);
    }
  });
  std::size_t ended = 0;
  for (const auto& [id, app] : found) {
    // Counts only what end confirms, so a helper that exited after the search is not included.
    if (app != nullptr && end(*app, id)) ++ended;
  }
  return ended;
}

HsResult<void> helper_session_resize(AppState& state, const std::string& id, std::uint16_t rows, std::uint16_t cols) {
  return state.helper_sessions().resize(id, rows, cols);
}

// An absent choice becomes an empty HelperChoice, so harness, model and effort all fall back to
// the settings of the task or project.
HsResult<HelperSessionInfo> start_helper_session(App& app, std::string project_id, std::string task_id,
                                                 std::optional<std::string> instruction,
                                                 std::optional<HelperChoice> choice) {
  return bindings::blocking(&start_interrupted, [&] {
    return start(app, app.state(), project_id, task_id, instruction, choice.value_or(HelperChoice{}));
  });
}

HsResult<bool> stop_helper_session(App& app, std::string id) {
  // The inner result type is spelled out because end returns a plain bool, while blocking work
  // here reports through HsResult.
  return bindings::blocking(&stop_interrupted, [&]() -> HsResult<bool> { return end(app, id); });
}

}  // namespace calvorine_lib::helper_session
