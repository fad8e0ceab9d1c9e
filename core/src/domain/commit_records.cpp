#include "domain/commit_records.h"

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::MergeRecord> =
    record_def("MergeRecord", field("repo", &domain::MergeRecord::repo), field("sha", &domain::MergeRecord::sha),
               field("shortSha", &domain::MergeRecord::short_sha),
               field("fastForward", &domain::MergeRecord::fast_forward),
               field("base", &domain::MergeRecord::base).omit_none().or_default(),
               field("onto", &domain::MergeRecord::onto).omit_none().or_default());

template <>
constexpr auto record<domain::MergeTarget> =
    record_def("MergeTarget", field("taskId", &domain::MergeTarget::task_id),
               field("number", &domain::MergeTarget::number), field("title", &domain::MergeTarget::title),
               field("branch", &domain::MergeTarget::branch));

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(MergeRecord)
CALVORINE_JSON_RECORD_IMPL(MergeTarget)

}  // namespace calvorine_core::domain
