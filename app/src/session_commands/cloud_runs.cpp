/*
 * Carries a project's cloud requests to the control plane, adding what only this machine holds:
 * checkout files, variable values and provisioning settings. Most calls go through
 * with_mirror_client, which hands a callback the client and the cloud project; failures come back
 * as text. A cloud start keeps a fixed order: request_cloud_start records the request in the
 * ledger, deliver_cloud_start seeds the mirror and posts it, and the outcome is recorded under the
 * same request id. Session status and terminal tickets depend on the sandbox id in the task's
 * cloud start, which task_sandbox reads.
 */
#include "session_commands/cloud_runs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "domain/actor.h"
#include "domain/payloads/coordination.h"
#include "git/runner.h"
#include "project/task_branch.h"
#include "project_commands/registry_provision.h"
#include "project_commands/repo_expectations.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "session_commands/cloud.h"
#include "state/common.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_lib::session_commands {

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
namespace cloud = calvorine_core::cloud;
namespace fs = std::filesystem;
using calvorine_core::domain::Task;
using calvorine_lib::commands::AppState;
using calvorine_machine::project::Project;
using net::mirror::Client;
using Conn = calvorine_core::store::sqlite::Connection;

namespace {

json::Value string_array(const std::vector<std::string>& items) {
  json::Array out;
  for (const auto& item : items) out.emplace_back(item);
  return json::Value(std::move(out));
}

// Wakes the sync engine and tells the page; the tracker push follows a linked task.
void cloud_runs_changed(App& app, const std::string& project_id, const std::string& task_id) {
  commands::notify_local_change(project_id);
  if (auto replica = app.state().replica()) replica->task_updated(project_id, task_id);
  // The task is read afresh so that the nudge sees the change just recorded; if that read fails,
  // only the nudge is skipped.
  if (auto task = cloud_task_record(app.state(), project_id, task_id)) commands::nudge_if_tracked(project_id, *task);
}

// Compares whole path parts, so `a/../b` is refused even though it would stay inside, while a file
// called `a..b` passes.
bool has_parent_step(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Walks both paths part by part instead of comparing text: `/work/app/src/x` lies under
// `/work/app`, but `/work/app2/x` does not, because `app2` differs from `app`. Both paths must
// already be canonical, since links and `..` are not resolved here.
bool lies_under(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator of the outer path
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The bytes of `path` in this machine's checkout of `repo`, refused when the path or a link on
// it leads out of the checkout.
std::expected<std::string, std::string> checkout_file(AppState& state, const std::string& project_id,
                                                      const std::string& repo, const std::string& path) {
  auto project = cloud_project_record(state, project_id);
  if (!project) return std::unexpected(std::move(project).error());
  // `repo` is a folder name, not a path; if two checkouts end in the same folder name, the first
  // one listed is taken.
  const auto found = std::find_if(project->repo_paths.begin(), project->repo_paths.end(),
                                  [&](const std::string& p) { return commands::folder_name_of(p) == repo; });
  if (found == project->repo_paths.end()) {
    return std::unexpected("`" + repo + "` isn't one of this Project's repos on this machine.");
  }
  const fs::path relative(path);
  // Joining an absolute path would replace the checkout's path altogether. The root directory test
  // is separate because on Windows `\x` has a root directory without being absolute.
  if (relative.is_absolute() || relative.has_root_directory() || has_parent_step(relative)) {
    return std::unexpected("`" + path + "` must be a path inside the repo.");
  }
  const fs::path joined = fs::path(*found) / relative;
  std::error_code ec;
  // This follows links, so a link to a regular file gets through here and is judged by the
  // canonical paths below. With `ec` passed, a missing file gives false instead of an exception.
  if (!fs::is_regular_file(joined, ec)) {
    return std::unexpected("There's no file at `" + path + "` in your checkout of `" + repo + "` to send.");
  }
  // The root is made canonical as well as the file: a checkout that is itself reached through a
  // link would otherwise never be a prefix of its own files.
  const fs::path file = fs::canonical(joined, ec);
  // Kept before the next call, which overwrites `ec` and would hide a failure to resolve the file.
  const bool file_ok = !ec;
  const fs::path root = fs::canonical(*found, ec);
  if (!file_ok || ec || !lies_under(file, root)) {
    return std::unexpected("`" + path + "` leads outside your checkout of `" + repo + "`, so it isn't sent.");
  }
  // Binary mode keeps line endings as they are on disk, where Windows would otherwise translate
  // them.
  std::ifstream in(joined, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  // The test is on `in`, not `bytes`: inserting an empty file's buffer sets the fail bit on
  // `bytes`, and an empty file is a valid one to send.
  if (!in || in.bad()) {
    const std::error_code why(errno, std::generic_category());
    return std::unexpected("Couldn't read `" + path + "` from your checkout: " + why.message());
  }
  return bytes.str();
}

// The sandbox named by the task's cloud start, whatever became of the request since.
std::expected<std::optional<std::string>, std::string> task_sandbox(AppState& state, const std::string& project_id,
                                                                    const std::string& task_id) {
  auto task = cloud_task_record(state, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // An empty optional means the task has no sandbox, which callers answer with null; an error
  // means that the task could not be read.
  if (!task->cloud_start_request || !task->cloud_start_request->sandbox_id) return std::optional<std::string>();
  return task->cloud_start_request->sandbox_id;
}

// A missing key and a value that is no object both give null, so callers can pick members from an
// answer without checking its shape first.
json::Value member_or_null(const json::Value& v, std::string_view key) {
  const json::Value* found = v.is_object() ? v.find(key) : nullptr;
  return found != nullptr ? *found : json::Value(nullptr);
}

}  // namespace

bool cloud_start_available() { return net::mirror::control_plane_url().has_value(); }

cloud::RepoDeclaration cloud_declaration(AppState& state, const std::string& project_id, const std::string& repo_path) {
  cloud::RepoDeclaration out;
  // The lock is held for this lookup alone; repo_env below is called after it is released.
  auto provisioning = state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_repo_provisioning(reg.connection(), project_id, repo_path); });
  if (provisioning) {
    // A setup command made only of blanks, tabs and line breaks counts as none and is left unset.
    if (provisioning->setup_command && provisioning->setup_command->find_first_not_of(" \t\r\n") != std::string::npos) {
      out.setup_command = provisioning->setup_command;
    }
    out.link_paths = provisioning->link_paths;
    out.copy_paths = provisioning->copy_paths;
    for (const auto& check : provisioning->checks) out.checks.push_back({check.name, check.command, check.timeout_secs});
  }
  // Only the names go into the declaration; the values stay here until
  // set_cloud_environment_variable sends one.
  for (const auto& [name, value] : checks::repo_env(state, project_id, repo_path)) out.env_names.push_back(name);
  return out;
}

// Asks the control plane first, then adds a `repos` list describing this machine's checkouts. A
// failed request returns at once, before any local settings are read.
CloudAnswer cloud_environment(AppState& state, const std::string& project_id) {
  auto env = with_mirror_client(state, project_id, [](const Client& client, const std::string& cloud_project) {
    return client.environment(cloud_project);
  });
  if (!env) return env;
  auto project = cloud_project_record(state, project_id);
  if (!project) return std::unexpected(std::move(project).error());
  json::Array repos;
  for (const auto& path : project->repo_paths) {
    const auto declared = cloud_declaration(state, project_id, path);
    // `name` is the folder name by which checkout_file finds a repository, while `path` is what
    // set_cloud_environment_variable expects as `from_repo`.
    repos.emplace_back(json::Object{{"name", json::Value(commands::folder_name_of(path))},
                                    {"path", json::Value(path)},
                                    {"copyPaths", string_array(declared.copy_paths)},
                                    {"linkPaths", string_array(declared.link_paths)},
                                    {"envNames", string_array(declared.env_names)}});
  }
  // No place for this machine's view in an answer that is neither an object nor null: passed on.
  if (!env->is_null() && !env->is_object()) return env;
  json::Value answer = env->is_object() ? std::move(*env) : json::Value::object({});
  auto& members = answer.as_object();
  // Members are a list of pairs, so appending without this would leave two `repos` entries when
  // the answer already has one.
  std::erase_if(members, [](const auto& m) { return m.first == "repos"; });
  members.emplace_back("repos", json::Value(std::move(repos)));
  return answer;
}

CloudAnswer set_cloud_environment_base(AppState& state, const std::string& project_id,
                                       const std::optional<std::string>& base) {
  return with_mirror_client(state, project_id, [&](const Client& client, const std::string& cloud_project) {
    return client.set_environment_base(cloud_project, base);
  });
}

CloudAnswer set_cloud_environment_file(AppState& state, const std::string& project_id, const std::string& repo,
                                       const std::string& path, const std::optional<std::string>& content,
                                       bool from_checkout) {
  std::string bytes;
  if (from_checkout) {
    auto read = checkout_file(state, project_id, repo, path);
    if (!read) return std::unexpected(std::move(read).error());
    bytes = std::move(*read);
  } else if (content) {
    // Content that is present but empty is still content and is sent as an empty file; only absent
    // content is refused.
    bytes = *content;
  } else {
    return std::unexpected(std::string("Give the file's content, or send this machine's copy from the checkout."));
  }
  return with_mirror_client(state, project_id, [&](const Client& client, const std::string& cloud_project) {
    return client.set_environment_file(cloud_project, repo, path, bytes);
  });
}

CloudAnswer remove_cloud_environment_file(AppState& state, const std::string& project_id, const std::string& repo,
                                          const std::string& path) {
  return with_mirror_client(state, project_id, [&](const Client& client, const std::string& cloud_project) {
    return client.remove_environment_file(cloud_project, repo, path);
  });
}

CloudAnswer set_cloud_environment_variable(AppState& state, const std::string& project_id, const std::string& name,
                                           const std::optional<std::string>& value,
                                           const std::optional<std::string>& from_repo) {
  // Equal means both are given or neither is, and both cases are refused. An empty string in
  // `value` still counts as given.
  if (value.has_value() == from_repo.has_value()) {
    return std::unexpected(std::string("Give a value, or the repo to take this machine's value from."));
  }
  std::string sent;
  if (value) {
    sent = *value;
  } else {
    const auto env = checks::repo_env(state, project_id, *from_repo);
    const auto found = std::find_if(env.begin(), env.end(), [&](const auto& pair) { return pair.first == name; });
    if (found == env.end()) {
      // The message names the folder rather than the full path in `from_repo`.
      return std::unexpected("`" + commands::folder_name_of(*from_repo) + "` has no variable named `" + name +
                             "` on this machine.");
    }
    sent = found->second;
  }
  return with_mirror_client(state, project_id, [&](const Client& client, const std::string& cloud_project) {
    return client.set_environment_variable(cloud_project, name, sent);
  });
}

CloudAnswer remove_cloud_environment_variable(AppState& state, const std::string& project_id, const std::string& name) {
  return with_mirror_client(state, project_id, [&](const Client& client, const std::string& cloud_project) {
    return client.remove_environment_variable(cloud_project, name);
  });
}

// Asks by task id alone, so unlike cloud_session_status it reads no task record here and needs no
// sandbox.
CloudAnswer cloud_task_diff(AppState& state, const std::string& project_id, const std::string& task_id) {
  return with_mirror_client(state, project_id, [&](const Client& client, const std::string& cloud_project) {
    return client.task_diff(cloud_project, task_id);
  });
}

CloudAnswer cloud_task_spend(AppState& state, const std::string& project_id, const std::string& task_id) {
  return with_mirror_client(state, project_id, [&](const Client& client, const std::string& cloud_project) {
    return client.task_spend(cloud_project, task_id);
  });
}

CloudAnswer cloud_account_spend(AppState& state, const std::string& project_id) {
  auto usage = with_mirror_client(state, project_id, [](const Client& client, const std::string&) { return client.usage(); });
  if (!usage) return usage;
  return member_or_null(*usage, "spend");
}

CloudAnswer cloud_session_status(AppState& state, const std::string& project_id, const std::string& task_id) {
  auto sandbox = task_sandbox(state, project_id, task_id);
  if (!sandbox) return std::unexpected(std::move(sandbox).error());
  if (!*sandbox) return json::Value(nullptr);
  auto status = with_mirror_client(state, project_id, [&](const Client& client, const std::string&) {
    return client.sandbox_status(**sandbox);
  });
  if (!status) return status;
  // Built afresh from the named members, so anything else in the control plane's answer is dropped
  // and a missing member appears as null.
  return json::Value(json::Object{{"sandboxId", json::Value(**sandbox)},
                                  {"state", member_or_null(*status, "state")},
                                  {"reason", member_or_null(*status, "reason")},
                                  {"selfHosted", member_or_null(*status, "selfHosted")}});
}

CloudAnswer cloud_terminal_ticket(AppState& state, const std::string& project_id, const std::string& task_id) {
  auto sandbox = task_sandbox(state, project_id, task_id);
  if (!sandbox) return std::unexpected(std::move(sandbox).error());
  if (!*sandbox) return json::Value(nullptr);
  return with_mirror_client(state, project_id, [&](const Client& client, const std::string&) {
    return client.terminal_ticket(**sandbox);
  });
}

std::expected<bool, std::string> cloud_work_waiting(AppState& state, const std::string& project_id,
                                                    const std::string& task_id) {
  auto task = cloud_task_record(state, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // Nothing waits while the run is still going, or when it was started by something other than a
  // cloud replica.
  if (!task->run || task->run->is_running() || !calvorine_core::domain::is_cloud_replica(task->run->started_by)) {
    return false;
  }
  auto project = cloud_project_record(state, project_id);
  if (!project) return std::unexpected(std::move(project).error());
  const std::string branch = calvorine_machine::project::task_branch_name(*project, *task);
  for (const auto& path : project->repo_paths) {
    // One checkout holding the branch is enough to answer false, even if the project's other
    // repositories lack it. A project without checkouts here falls through to true.
    if (calvorine_machine::git::ref_exists(path, "refs/heads/" + branch)) return false;
  }
  return true;
}

std::expected<std::string, std::string> deliver_cloud_start(AppState& state, const std::string& project_id,
                                                            const std::string& task_id, const std::string& request_id,
                                                            const Project& project, const MirrorSeeder& seed) {
  // An empty seeder skips seeding. Otherwise it runs first, and its failure ends the delivery
  // before a provision request is built.
  if (seed) {
    if (auto failed = seed(project_id)) return std::unexpected(std::move(*failed));
  }
  auto request = state.with_ledger(project_id, [&](Conn& c) {
    return cloud::provision_request_for(c, task_id, request_id, project.key, project.name, commands::now_millis());
  });
  if (!request) return std::unexpected(std::string(request.error().display()));
  // The ledger knows nothing of this machine's settings, so declarations are filled in here,
  // matched by folder name. A repository without a checkout here keeps the declaration it came
  // with.
  for (auto& repo : request->repos) {
    const auto local = std::find_if(project.repo_paths.begin(), project.repo_paths.end(),
                                    [&](const std::string& p) { return commands::folder_name_of(p) == repo.name; });
    if (local != project.repo_paths.end()) repo.declaration = cloud_declaration(state, project_id, *local);
  }
  const json::Value body = cloud::to_json(*request);
  return with_mirror_client(state, project_id, [&](const Client& client, const std::string& cloud_project) {
    return client.provision(cloud_project, body);
  });
}

CloudTask request_cloud_start(App& app, const std::string& project_id, const std::string& task_id,
                              const std::optional<calvorine_core::domain::StartMachine>& machine,
                              std::optional<bool> plan, const MirrorSeeder& seed) {
  auto& state = app.state();
  // The client is not used here: building it checks that this project can reach cloud agents
  // before anything is recorded.
  if (auto client = mirror_client(state, project_id); !client) return std::unexpected(std::string(client.error().display()));
  auto project = cloud_project_record(state, project_id);
  if (!project) return std::unexpected(std::move(project).error());
  const auto now = commands::now_millis();
  // An unset `plan` is recorded as false.
  auto requested = state.with_ledger(
      project_id, [&](Conn& c) { return cloud::request_on(c, task_id, machine, plan.value_or(false), now); });
  if (!requested) return std::unexpected(std::string(requested.error().display()));
  const auto* payload = requested->payload.get_if<calvorine_core::domain::payload::CloudStartRequested>();
  // The id comes from the event just recorded and is used for both delivery and outcome, so the
  // two refer to the same request.
  const std::string request_id = payload != nullptr ? payload->request_id : std::string();
  // Announced before delivery, which can take long, so the waiting request shows up in the
  // meantime.
  cloud_runs_changed(app, project_id, task_id);

  auto delivered = deliver_cloud_start(state, project_id, task_id, request_id, *project, seed);
  auto recorded = state.with_ledger(project_id, [&](Conn& c) {
    // The time is taken again because seeding and posting have passed since `now`.
    const auto at = commands::now_millis();
    return delivered ? cloud::record_delivered(c, task_id, request_id, *delivered, at)
                     : cloud::record_failed(c, task_id, request_id, delivered.error(), at);
  });
  if (!recorded) return std::unexpected(std::string(recorded.error().display()));
  cloud_runs_changed(app, project_id, task_id);
  // Read again so that the answer includes the recorded outcome, whether delivered or failed.
  return cloud_task_record(state, project_id, task_id);
}

CloudTask cancel_cloud_start_request(App& app, const std::string& project_id, const std::string& task_id) {
  auto& state = app.state();
  const auto now = commands::now_millis();
  // Only the ledger changes here; a refusal by the ledger is returned as text and nothing is
  // announced.
  auto canceled = state.with_ledger(project_id, [&](Conn& c) { return cloud::cancel(c, task_id, now); });
  if (!canceled) return std::unexpected(std::string(canceled.error().display()));
  cloud_runs_changed(app, project_id, task_id);
  return cloud_task_record(state, project_id, task_id);
}

}  // namespace calvorine_lib::session_commands
