#include "cloud/start_requests.h"

#include <unicode/casemap.h>
#include <unicode/bytestream.h>
#include <unicode/utf8.h>

#include <limits>

#include "domain/payloads/coordination.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/uuid.h"

namespace calvorine_core::cloud {

namespace payload = domain::payload;
using domain::Actor;

namespace {

// The first character in its full upper-case form (which may be more than one character).
std::string capitalised(const std::string& text) {
  if (text.empty()) return text;
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
  if (c < 0) return text;
  std::string first;
  icu::StringByteSink<std::string> sink(&first);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), i), sink, nullptr, status);
  if (U_FAILURE(status)) return text;
  return first + text.substr(static_cast<std::size_t>(i));
}

}  // namespace

std::int64_t cloud_start_expiry(std::int64_t requested_at) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return requested_at > kMax - kCloudStartLifetimeMs ? kMax : requested_at + kCloudStartLifetimeMs;
}

bool cloud_start_pending(const domain::Task& task, std::int64_t now) {
  const auto& r = task.cloud_start_request;
  return r && !r->honored_run_id && !r->failure && !r->canceled && now < r->expires_at;
}

std::optional<std::string> unavailable_reason(const domain::Task& task, std::string_view replica_id,
                                              std::int64_t /*now*/) {
  if (task.run && task.run->is_running()) return std::string("This Task is already running.");
  if (task.state == domain::TaskState::Done || task.state == domain::TaskState::Canceled) {
    return std::string("This Task is Done or Canceled \u2014 there is nothing to start.");
  }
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
  if (auto why = unavailable_reason(task, replica, now)) return std::unexpected(store::StoreError::other(*why));
  payload::CloudStartRequested requested;
  requested.request_id = util::new_uuid_v4();
  requested.requested_at = now;
  requested.expires_at = cloud_start_expiry(now);
  requested.machine = machine;
  requested.plan = plan;
  return store::events::append_event(conn, task_id, Actor::user(), domain::EventPayload(std::move(requested)), now);
}

Result<domain::Event> cancel(store::sqlite::Connection& conn, std::string_view task_id, std::int64_t now) {
  const domain::Task task = CV_TRY(store::events::get_task(conn, task_id));
  if (!cloud_start_pending(task, now)) {
    return std::unexpected(store::StoreError::other(std::string(kNoCloudStartWaiting)));
  }
  return store::events::append_event(conn, task_id, Actor::user(),
                                     domain::EventPayload(payload::CloudStartRequestCanceled{task.cloud_start_request->id}),
                                     now);
}

Result<domain::Event> record_delivered(store::sqlite::Connection& conn, std::string_view task_id,
                                       const std::string& request_id, const std::string& sandbox_id, std::int64_t now) {
  return store::events::append_event(conn, task_id, Actor::system(),
                                     domain::EventPayload(payload::CloudStartDelivered{request_id, sandbox_id}), now);
}

Result<domain::Event> record_failed(store::sqlite::Connection& conn, std::string_view task_id,
                                    const std::string& request_id, const std::string& reason, std::int64_t now) {
  return store::events::append_event(conn, task_id, Actor::system(),
                                     domain::EventPayload(payload::CloudStartFailed{request_id, reason}), now);
}

}  // namespace calvorine_core::cloud
