#include "mcp/review_binding.h"

#include <algorithm>

namespace calvorine_machine::mcp::review {

std::vector<std::string> ReviewBinding::slice_tasks() const {
  std::vector<std::string> ids;
  for (const auto& repo : repos) {
    for (const auto& slice : repo.slices) {
      if (std::find(ids.begin(), ids.end(), slice.task_id) == ids.end()) ids.push_back(slice.task_id);
    }
  }
  return ids;
}

ReviewerChanges ReviewBinding::changes() const { return ReviewerChanges{subject, session, slice_tasks()}; }

}  // namespace calvorine_machine::mcp::review
