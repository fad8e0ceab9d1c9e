/*
 * Carries a request to start a task in the cloud from asking to outcome. Asking, cancelling,
 * delivery and failure are each appended to the task's events, the first two as the user and the
 * last two as the system, and the current request is read back from the task. cloud_start_pending
 * decides whether a request still waits, and both cancelling and provisioning depend on it.
 * provision_request_for gathers what the cloud side needs for a waiting request, and to_json
 * writes that out. The current time is passed in by the caller throughout.
 */
#include "cloud/start_requests.h"

#include <unicode/casemap.h>
#include <unicode/bytestream.h>
#include <unicode/utf8.h>

#include <cctype>
#include <limits>

#include "domain/payloads/coordination.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/settings.h"
#include "util/slug.h"
#include "util/uuid.h"

namespace calvorine_core::cloud {

namespace payload = domain::payload;
using domain::Actor;

namespace {

// The first character in its full upper-case form (which may be more than one character).
std::string capitalised(const std::string& text) {
  if (text.empty()) return text;
  // U8_NEXT moves i past the first code point and sets c negative for malformed UTF-8, in which
  // case the text is returned unchanged.
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
  if (c < 0) return text;
  std::string first;
  icu::StringByteSink<std::string> sink(&first);
  UErrorCode status = U_ZERO_ERROR;
  // Only the first i bytes are converted. The empty locale is ICU's root locale, so the result
  // does not vary with the machine's language settings. "éa" has i = 2 and becomes "É" plus the
  // untouched "a"; a leading "ß" becomes "SS".
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), i), sink, nullptr, status);
  if (U_FAILURE(status)) return text;
  return first + text.substr(static_cast<std::size_t>(i));
}

}  // namespace

std::int64_t cloud_start_expiry(std::int64_t requested_at) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Comparing against the maximum less the lifetime avoids signed overflow, which is undefined in
  // C++. A request time too close to the maximum gets the maximum itself as its expiry.
  return requested_at > kMax - kCloudStartLifetimeMs ? kMax : requested_at + kCloudStartLifetimeMs;
}

bool cloud_start_pending(const domain::Task& task, std::int64_t now) {
  const auto& r = task.cloud_start_request;
  // A run id, a failure or a cancellation each ends the waiting. Expiry is exclusive: at now equal
  // to expires_at the request no longer waits.
  return r && !r->honored_run_id && !r->failure && !r->canceled && now < r->expires_at;
}

// No value means the task can be started. The first matching reason wins, so a running task
// reports that even when another replica holds its claim.
std::optional<std::string> unavailable_reason(const domain::Task& task, std::string_view replica_id,
                                              std::int64_t /*now*/) {
  if (task.run && task.run->is_running()) return std::string("This Task is already running.");
  if (task.state == domain::TaskState::Done || task.state == domain::TaskState::Canceled) {
    return std::string("This Task is Done or Canceled \u2014 there is nothing to start.");
  }
  // A claim held by this same replica is no obstacle; only another holder blocks the start.
  if (task.claim && task.claim->replica_id != replica_id) {
    return capitalised(task.claim->holder_phrase()) +
           " is working this Task. Take it over from there, or wait for it to finish.";
  }
  return std::nullopt;
}

Result<domain::Event> request_on(store::sqlite::Connection& conn, std::string_view task_id,
                                 const std::optional<domain::StartMachine>& machine, bool plan, std::int64_t now) {
  domain::Task task = CV_TRY(store::events::get_task(conn, task_id));
  const std::string replica = CV_TRY(store::events::ensure_replica_id(conn));
  // An earlier request, pending or not, is replaced by the new one.
  task.cloud_start_request.reset();
  // A refusal returns before the append, so it leaves no new request event and the reason becomes
  // the error text.
  if (auto why = unavailable_reason(task, replica, now)) return std::unexpected(store::StoreError::other(*why));
  payload::CloudStartRequested requested;
  // Each request gets a new id, which lets provision_request_for tell it from one that has since
  // replaced it.
  requested.request_id = util::new_uuid_v4();
  requested.requested_at = now;
  // The expiry is stored with the request, so later pending checks compare against this value
  // instead of working it out again.
  requested.expires_at = cloud_start_expiry(now);
  requested.machine = machine;
  requested.plan = plan;
  return store::events::append_event(conn, task_id, Actor::user(), domain::EventPayload(std::move(requested)), now);
}

Result<domain::Event> cancel(store::sqlite::Connection& conn, std::string_view task_id, std::int64_t now) {
  const domain::Task task = CV_TRY(store::events::get_task(conn, task_id));
  // A request that expired, failed, was delivered or was already cancelled gives an error. Passing
  // this test also proves the request is set, which reading its id below relies on.
  if (!cloud_start_pending(task, now)) {
    return std::unexpected(store::StoreError::other(std::string(kNoCloudStartWaiting)));
  }
  return store::events::append_event(conn, task_id, Actor::user(),
                                     domain::EventPayload(payload::CloudStartRequestCanceled{task.cloud_start_request->id}),
                                     now);
}

Result<domain::Event> record_delivered(store::sqlite::Connection& conn, std::string_view task_id,
                                       const std::string& request_id, const std::string& sandbox_id, std::int64_t now) {
  // The request id is written as the caller gives it; unlike cancel, neither this function nor
  // record_failed loads the task first.
  return store::events::append_event(conn, task_id, Actor::system(),
                                     domain::EventPayload(payload::CloudStartDelivered{request_id, sandbox_id}), now);
}

Result<domain::Event> record_failed(store::sqlite::Connection& conn, std::string_view task_id,
                                    const std::string& request_id, const std::string& reason, std::int64_t now) {
  return store::events::append_event(conn, task_id, Actor::system(),
                                     domain::EventPayload(payload::CloudStartFailed{request_id, reason}), now);
}

// Optional values that are unset, and declaration lists that are empty, are left out instead of
// being written as null or []. The repos list itself is written even when empty.
json::Value to_json(const ProvisionRequest& request) {
  const auto strings = [](const std::vector<std::string>& items) {
    json::Array out;
    for (const auto& item : items) out.emplace_back(item);
    return json::Value(std::move(out));
  };
  json::Array repos;
  for (const auto& repo : request.repos) {
    json::Object r{{"name", json::Value(repo.name)}, {"baseBranch", json::Value(repo.base_branch)}};
    if (repo.remote) r.emplace_back("remote", json::Value(*repo.remote));
    const auto& d = repo.declaration;
    if (d.setup_command) r.emplace_back("setupCommand", json::Value(*d.setup_command));
    if (!d.link_paths.empty()) r.emplace_back("linkPaths", strings(d.link_paths));
    if (!d.copy_paths.empty()) r.emplace_back("copyPaths", strings(d.copy_paths));
    if (!d.checks.empty()) {
      json::Array checks;
      for (const auto& c : d.checks) {
        json::Object check{{"name", json::Value(c.name)}, {"command", json::Value(c.command)}};
        if (c.timeout_secs) check.emplace_back("timeoutSecs", json::Value(*c.timeout_secs));
        checks.emplace_back(std::move(check));
      }
      r.emplace_back("checks", json::Value(std::move(checks)));
    }
    if (!d.env_names.empty()) r.emplace_back("envNames", strings(d.env_names));
    repos.emplace_back(std::move(r));
  }
  // repos is moved into the object here, so it must be complete before this point and not used
  // after it.
  json::Object out{{"taskId", json::Value(request.task_id)},
                   {"requestId", json::Value(request.request_id)},
                   {"branch", json::Value(request.branch)},
                   {"repos", json::Value(std::move(repos))},
                   {"projectKey", json::Value(request.project_key)},
                   {"projectName", json::Value(request.project_name)}};
  if (request.machine) out.emplace_back("machine", json::Value(*request.machine));
  return json::Value(std::move(out));
}

// With key "CAL", a task id starting "1234abcd" and a title whose slug is "fix-login", this gives
// "calvorine/cal-1234abcd-fix-login".
std::string cloud_branch_name(const domain::Task& task, std::string_view project_key) {
  std::string key(project_key);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 can be in a plain char.
  for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "calvorine/" + key + "-" + task.id.substr(0, 8) + "-" + util::title_slug(task.title);
}

Result<ProvisionRequest> provision_request_for(store::sqlite::Connection& conn, std::string_view task_id,
                                               std::string_view request_id, const std::string& project_key,
                                               const std::string& project_name, std::int64_t now) {
  const domain::Task task = CV_TRY(store::events::get_task(conn, task_id));
  // This comes first because the id comparison below reads cloud_start_request without testing
  // that it is set.
  if (!cloud_start_pending(task, now)) return std::unexpected(store::StoreError::other(std::string(kNoCloudStartWaiting)));
  const domain::ProjectConfig config = CV_TRY(store::events::project_config(conn));
  if (config.repos.empty()) return std::unexpected(store::StoreError::other(std::string(kNoRepoBindings)));
  // A request folded in from another machine meanwhile is the only one ever delivered.
  if (task.cloud_start_request->id != request_id) {
    return std::unexpected(store::StoreError::other(std::string(kAnotherCloudStart)));
  }
  ProvisionRequest out;
  out.task_id = task.id;
  out.request_id = task.cloud_start_request->id;
  // A branch the task already has is kept; a name is made up only for a task without one.
  out.branch = task.branch ? *task.branch : cloud_branch_name(task, project_key);
  for (const auto& binding : config.repos) {
    ProvisionRepo repo;
    repo.name = binding.name;
    // The task's base branch applies to every repository, then each binding's default, then
    // "main". With defaults "dev" and none, the result is "dev" and "main"; a task base of
    // "release" gives "release" for both.
    repo.base_branch = task.base_branch ? *task.base_branch : binding.default_branch.value_or("main");
    repo.remote = binding.remote;
    out.repos.push_back(std::move(repo));
  }
  out.project_key = project_key;
  out.project_name = project_name;
  // Only the machine's id is passed on; with no machine chosen the field stays unset and to_json
  // omits it.
  if (task.cloud_start_request->machine) out.machine = task.cloud_start_request->machine->id;
  return out;
}

}  // namespace calvorine_core::cloud
