/*
 * Builds the client for a project's control-plane calls and runs the cloud commands on top of it.
 * A call goes through with_mirror_client, which asks mirror_client for a client and, on a 401,
 * calls refresh_access_token and asks for a second one. The renewer and the credential source are
 * process-wide, shared under one mutex, and can be swapped while calls run. Registry and ledger
 * reads turn store errors into text for the callers, and the take-over stop runs as a background
 * job that reports its own failure.
 */
#include "session_commands/cloud.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <type_traits>

#include "account/account.h"
#include "state/common.h"
#include "domain/actor.h"
#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "lib/jobs.h"
#include "project/task_branch.h"
#include "secrets/secret_store.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "util/text.h"

namespace calvorine_lib::session_commands {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using Conn = calvorine_core::store::sqlite::Connection;

namespace {

std::mutex g_renewer_mutex;  // guards g_renewer and g_credentials
TokenRenewer g_renewer;

CredentialSource g_credentials;  // guarded by g_renewer_mutex

// The fallback when no credential source is installed. A store that can't be opened, a failed
// read, an absent token and an empty one all end in the same refusal.
std::expected<std::string, std::string> stored_access_token(calvorine_lib::commands::AppState&, const std::string&) {
  auto store = secrets::default_store();
  if (store) {
    auto token = (*store)->get(secrets::kService, kAccessTokenAccount);
    if (token && *token && !(*token)->empty()) return **token;
  }
  return std::unexpected(std::string(kCloudAgentsOff));
}

}  // namespace

// The credential is looked up again on each call and not cached here, which is what lets
// with_mirror_client pick up a renewed token by simply calling this a second time.
Result<std::pair<net::mirror::Client, std::string>> mirror_client(calvorine_lib::commands::AppState& state,
                                                                  const std::string& project_id) {
  const auto url = net::mirror::control_plane_url();
  if (!url) return std::unexpected(StoreError::other("Cloud agents aren't available in this build of Calvorine."));
  // A signed-in account decides even for a project with a token of its own; signed out, the
  // project's credentials alone do.
  auto account = calvorine_lib::commands::read_account(state);
  if (!account) return std::unexpected(StoreError::other(std::move(account).error()));
  // A successful read may still hold no account. That is the signed-out case, and it passes on to
  // the binding and credential checks.
  if (*account && std::ranges::find((*account)->features, kCloudAgentsFeature) == (*account)->features.end()) {
    return std::unexpected(StoreError::other(std::string(kCloudAgentsOff)));
  }
  auto binding = state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_cloud_binding(reg.connection(), project_id); });
  if (!binding) return std::unexpected(std::move(binding).error());
  if (!*binding) {
    return std::unexpected(
        StoreError::other("Cloud agents work on a cloud Project \u2014 this one is only on this machine."));
  }
  // Copied under the lock and called after it is released. The source may take long or install
  // another source itself, and std::mutex can't be locked twice by one thread.
  CredentialSource source;
  {
    std::lock_guard lock(g_renewer_mutex);
    source = g_credentials;
  }
  auto token = source ? source(state, project_id) : stored_access_token(state, project_id);
  if (!token) return std::unexpected(StoreError::other(std::move(token).error()));
  // The id paired with the client is the one from the binding, not the local `project_id`; calls
  // to the service must use it.
  return std::pair{net::mirror::Client(*url, std::move(*token)), (*binding)->first};
}

// False both when no renewer is installed and when the renewer fails, so the caller keeps its
// first 401 either way. The renewer runs outside the lock, for the same reason as the credential
// source.
bool refresh_access_token() {
  TokenRenewer renew;
  {
    std::lock_guard lock(g_renewer_mutex);
    renew = g_renewer;
  }
  return renew && renew();
}

TokenRenewer install_token_renewer(TokenRenewer renewer) {
  std::lock_guard lock(g_renewer_mutex);
  // After the swap the parameter holds the former renewer. Handing that result back to this
  // function puts it in place again, and an empty function uninstalls.
  std::swap(g_renewer, renewer);
  return renewer;
}

CredentialSource install_credential_source(CredentialSource source) {
  std::lock_guard lock(g_renewer_mutex);
  std::swap(g_credentials, source);
  return source;
}

std::expected<calvorine_machine::project::Project, std::string> cloud_project_record(
    calvorine_lib::commands::AppState& state, const std::string& project_id) {
  auto project =
      state.with_registry([&](store::Registry& reg) { return store::registry::get_project(reg.connection(), project_id); });
  if (!project) return std::unexpected(std::string(project.error().display()));
  return std::move(*project);
}

std::expected<calvorine_core::domain::Task, std::string> cloud_task_record(calvorine_lib::commands::AppState& state,
                                                                           const std::string& project_id,
                                                                           const std::string& task_id) {
  auto task = state.with_ledger(project_id, [&](Conn& c) { return events::get_task(c, task_id); });
  if (!task) return std::unexpected(std::string(task.error().display()));
  return std::move(*task);
}

std::expected<TaskCloudBranch, std::string> task_cloud_branch(calvorine_lib::commands::AppState& state,
                                                              const std::string& project_id,
                                                              const std::string& task_id) {
  auto project = cloud_project_record(state, project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto task = cloud_task_record(state, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // Worked out before the return, because the moves there empty the project and task it reads.
  std::string branch = calvorine_machine::project::task_branch_name(*project, *task);
  return TaskCloudBranch{std::move(*project), std::move(*task), std::move(branch)};
}

// Walks the task's events in stored order. False also covers an empty id and a ledger that can't
// be read, so it doesn't prove the session ran locally.
bool session_ran_in_the_cloud(calvorine_lib::commands::AppState& state, const std::string& project_id,
                              const std::string& task_id, const std::string& session_id) {
  if (session_id.empty()) return false;
  auto stream = state.with_ledger(project_id, [&](Conn& c) { return events::load_task_events(c, task_id); });
  if (!stream) return false;
  // The replica of the latest start so far; an id named later stands for that start.
  std::optional<std::string> start_replica;
  // Say a start from "cloud:a" carries another id and s1 is assigned next: s1 counts as cloud.
  // With a start from "laptop" in between, the latest start is local and s1 does not.
  for (const auto& e : *stream) {
    // A cloud machine that only recorded the end of the session still ran it.
    if (const auto* stopped = e.payload.get_if<payload::SessionStopped>()) {
      if (stopped->session_id == session_id && e.replica_id.starts_with("cloud:")) return true;
    }
    if (const auto* started = e.payload.get_if<payload::SessionStarted>()) {
      if (started->session_id == session_id && e.replica_id.starts_with("cloud:")) return true;
      start_replica = e.replica_id;
    } else if (const auto* named = e.payload.get_if<payload::SessionIdAssigned>()) {
      // The first event assigning this id settles the answer, even when it is false; one that
      // comes before any start also gives false.
      if (named->session_id == session_id) return start_replica && start_replica->starts_with("cloud:");
    }
  }
  return false;
}

std::optional<std::string> stop_cloud_sandbox(calvorine_lib::commands::AppState& state, const std::string& project_id,
                                              const std::string& sandbox_id) {
  auto stopped = with_mirror_client(state, project_id, [&](const net::mirror::Client& client, const std::string&) {
    return client.kill_sandbox(sandbox_id);
  });
  if (stopped) return std::nullopt;
  return stopped.error();
}

void stop_cloud_session_after_take_over(App& app, const std::string& project_id, const calvorine_core::domain::Task& task,
                                        const calvorine_core::domain::TaskClaim& taken) {
  // The sandbox id comes from the task as passed in, so the caller has to hand over a task that
  // still carries its cloud start request.
  if (!taken.is_cloud() || !task.cloud_start_request || !task.cloud_start_request->sandbox_id) return;
  const std::string sandbox = *task.cloud_start_request->sandbox_id;
  const std::string task_id = task.id;
  // The job may run after this function has returned, so the ids are captured as copies. `app` is
  // captured by reference and has to outlive the job.
  const bool queued = app.jobs().submit([&app, project_id, task_id, sandbox] {
    auto& state = app.state();
    const auto failure = stop_cloud_sandbox(state, project_id, sandbox);
    if (!failure) return;
    std::cerr << "take-over: could not stop the cloud session: " << *failure << "\n";
    // Left on the task too, so whoever took it over sees the cloud machine may still be working.
    payload::CommentAdded note;
    note.comment_id = calvorine_core::domain::Event::new_id();
    note.body = "The cloud session this task was taken over from could not be stopped: " + *failure;
    const auto now = calvorine_lib::commands::now_millis();
    // A ledger access of its own, begun after the network call has ended, so the ledger isn't held
    // while the service answers.
    auto noted = state.with_ledger(project_id, [&](Conn& c) -> Result<void> {
      auto appended = events::append_event(c, task_id, Actor::system(), note, now);
      if (!appended) return std::unexpected(std::move(appended).error());
      return {};
    });
    if (!noted) {
      std::cerr << "take-over: could not note the failed cloud stop on " << task_id << ": " << noted.error().display()
                << "\n";
    }
  });
  // Nothing was tried in this case, and no comment is put on the task; standard error has the only
  // trace.
  if (!queued) std::cerr << "take-over: could not stop the cloud session: no worker\n";
}

std::expected<std::string, std::string> fetch_cloud_transcript(calvorine_lib::commands::AppState& state,
                                                               const std::string& project_id,
                                                               const std::string& session_id) {
  return with_mirror_client(
      state, project_id, [&](const net::mirror::Client& client, const std::string& cloud_project) {
        // Uses the cloud project id supplied by the frame; the local id serves only to find the
        // binding.
        return client.transcript(cloud_project, session_id);
      });
}

}  // namespace calvorine_lib::session_commands
