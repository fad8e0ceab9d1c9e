#include "self_hosted/status.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include "json/record.h"

namespace calvorine_core::json {
using calvorine_machine::self_hosted::Activity;
using calvorine_machine::self_hosted::Status;
using calvorine_machine::self_hosted::StatusSession;
template <>
constexpr auto record<StatusSession> = record_def(
    "StatusSession", field("sandboxId", &StatusSession::sandboxId), field("taskId", &StatusSession::taskId).or_default(),
    field("projectId", &StatusSession::projectId).or_default(),
    field("projectKey", &StatusSession::projectKey).or_default(),
    field("projectName", &StatusSession::projectName).or_default(),
    field("harness", &StatusSession::harness).or_default(), field("branch", &StatusSession::branch).or_default(),
    field("startedAt", &StatusSession::startedAt), field("step", &StatusSession::step),
    field("stepAt", &StatusSession::stepAt));
template <>
constexpr auto record<Activity> = record_def("Activity", field("at", &Activity::at), field("text", &Activity::text));
template <>
constexpr auto record<Status> = record_def(
    "Status", field("pid", &Status::pid), field("version", &Status::version), field("machineId", &Status::machineId),
    field("name", &Status::name), field("controlPlaneUrl", &Status::controlPlaneUrl), field("mode", &Status::mode),
    field("concurrency", &Status::concurrency), field("connection", &Status::connection),
    field("connectionSince", &Status::connectionSince), field("lastError", &Status::lastError),
    field("startedAt", &Status::startedAt), field("updatedAt", &Status::updatedAt),
    field("sessions", &Status::sessions).or_default(), field("activity", &Status::activity).or_default());
}  // namespace calvorine_core::json

namespace calvorine_machine::self_hosted {

namespace fs = std::filesystem;

CALVORINE_JSON_RECORD_IMPL(StatusSession)
CALVORINE_JSON_RECORD_IMPL(Activity)
CALVORINE_JSON_RECORD_IMPL(Status)

fs::path status_path(const fs::path& config_path) {
  fs::path p = config_path;
  p.replace_extension("status.json");
  return p;
}

std::optional<Status> read_status(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto parsed = json::from_text<Status>(bytes);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool is_current(const Status& status, std::uint64_t now) {
  if (status.connection == Connection::Refused || status.connection == Connection::Stopped) return false;
  const std::uint64_t age = now > status.updatedAt ? now - status.updatedAt : 0;
  return age < kCurrentWithinMs;
}

}  // namespace calvorine_machine::self_hosted
