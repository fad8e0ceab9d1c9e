/*
 * Describes the JSON form of sessions, planning sessions and progress reports, and answers two
 * questions about reported stages. The record descriptions come first because the codec macros
 * further down are built on them. The stage queries work on the list as it stands: they neither
 * sort it nor check it against the percentage or the current text.
 */
#include "domain/task_sessions.h"

#include <algorithm>

#include "json/record.h"

namespace calvorine_core::json {
// The JSON keys are spelled out apart from the member names, so renaming a member leaves the
// written form alone, while changing a key string alters it.
template <>
constexpr auto record<domain::SessionInfo> = record_def(
    "SessionInfo", field("sessionId", &domain::SessionInfo::session_id),
    field("workspace", &domain::SessionInfo::workspace), field("running", &domain::SessionInfo::running),
    field("waitingForPermission", &domain::SessionInfo::waiting_for_permission).or_default(),
    field("aiRebasing", &domain::SessionInfo::ai_rebasing).or_default(),
    field("harness", &domain::SessionInfo::harness).omit_none().or_default(),
    field("replicaId", &domain::SessionInfo::replica_id).or_default(),
    field("userId", &domain::SessionInfo::user_id).omit_none().or_default(),
    field("standby", &domain::SessionInfo::standby).or_default(),
    field("resumeLost", &domain::SessionInfo::resume_lost).omit_false().or_default());

template <>
constexpr auto record<domain::PlanningInfo> =
    record_def("PlanningInfo", field("sessionId", &domain::PlanningInfo::session_id),
               field("replicaId", &domain::PlanningInfo::replica_id).or_default(),
               field("userId", &domain::PlanningInfo::user_id).omit_none().or_default());

template <>
constexpr auto record<domain::ProgressStage> =
    record_def("ProgressStage", field("name", &domain::ProgressStage::name),
               field("status", &domain::ProgressStage::status));

// `at` is the one field here without a default to fall back on.
template <>
constexpr auto record<domain::TaskProgress> =
    record_def("TaskProgress", field("percent", &domain::TaskProgress::percent).omit_none().or_default(),
               field("stages", &domain::TaskProgress::stages).or_default(),
               field("current", &domain::TaskProgress::current).omit_none().or_default(),
               field("at", &domain::TaskProgress::at));
}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(SessionInfo)
CALVORINE_JSON_RECORD_IMPL(PlanningInfo)
CALVORINE_JSON_RECORD_IMPL(ProgressStage)
CALVORINE_JSON_RECORD_IMPL(TaskProgress)

std::size_t TaskProgress::done_stages() const {
  // Counts by status alone, wherever the stage stands, so done, pending, done gives 2 and an empty
  // list 0. count_if returns a signed type, hence the cast.
  return static_cast<std::size_t>(
      std::count_if(stages.begin(), stages.end(), [](const ProgressStage& s) { return s.status == StageStatus::Done; }));
}

// If several stages are active, the earliest in the list wins. The pointer goes into `stages`, so
// it must not be kept across a change to that list.
const ProgressStage* TaskProgress::active_stage() const {
  auto it = std::find_if(stages.begin(), stages.end(),
                         [](const ProgressStage& s) { return s.status == StageStatus::Active; });
  return it == stages.end() ? nullptr : &*it;
}

}  // namespace calvorine_core::domain
