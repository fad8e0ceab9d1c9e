/*
 * Gives a task claim its JSON keys and words its holder for use inside a sentence. The form of the
 * replica id alone decides between cloud and machine wording; the label only refines the phrase.
 */
#include "domain/task_claim.h"

#include <string_view>

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
template <>
constexpr auto record<domain::TaskClaim> =
    record_def("TaskClaim", field("replicaId", &domain::TaskClaim::replica_id),
               field("replicaLabel", &domain::TaskClaim::replica_label).omit_none().or_default(),
               field("userId", &domain::TaskClaim::user_id).omit_none().or_default(),
               field("claimedAt", &domain::TaskClaim::claimed_at));
}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(TaskClaim)

namespace {
constexpr std::string_view kCloudPrefix = "cloud:";
constexpr std::string_view kCloudMachine = "the cloud machine";
}  // namespace

bool TaskClaim::is_cloud() const { return std::string_view(replica_id).starts_with(kCloudPrefix); }

std::string TaskClaim::holder_phrase() const {
  // Another machine's label is returned untrimmed, unlike a cloud label below.
  if (!is_cloud()) return replica_label ? *replica_label : std::string("another machine");
  if (!replica_label) return std::string(kCloudMachine);
  // Trimming comes before both tests, so a label of blanks counts as none, and " Build box " gives
  // "the cloud session on Build box".
  std::string label = util::trim(*replica_label);
  // The default label says nothing more than the plain phrase.
  if (label.empty() || label == "Cloud Machine") return std::string(kCloudMachine);
  return "the cloud session on " + label;
}

}  // namespace calvorine_core::domain
