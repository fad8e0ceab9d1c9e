// The data-model view of a change: every changed line placed on the data type it belongs to, then
// the touched and vanished types, their nearest neighbours, the relations between them and each
// type's lines with the change laid in. Blocking; on the thread that owns the Index.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "data_model/data_model.h"
#include "facade/index.h"
#include "impact/change_set.h"

namespace calvorine_index {
struct RepoGraph;
}

namespace calvorine_index::data_model {

// The changed lines placed on one head type.
struct Touch {
  std::uint32_t added = 0, removed = 0;
  bool nonblank = false;
  bool operator==(const Touch&) const = default;
};

// One removed line: its base number, its text without the mark and the head type it lands on.
struct RemovedLine {
  std::uint64_t old = 0;
  std::string text;
  std::optional<graph::NodeIndex> type;
  bool operator==(const RemovedLine&) const = default;
};

// A file's change as the type listing needs it: added head lines, and the removed lines filed
// under the head line that follows them.
struct FileDiff {
  std::set<std::uint64_t> added;
  std::map<std::uint64_t, std::vector<RemovedLine>> removed;
};

// The change set between the two revisions, both graphs, then the view.
Result<DataModel> data_model(const Index& index, const std::string& base, const std::string& head);
// The view of a change whose graphs are already built (those of the change set's two commits).
Result<DataModel> data_model_in(const Index& index, const impact::ChangeSet& change, const RepoGraph& head,
                                const RepoGraph& base);

// At most this many types that exist only at base are listed.
inline constexpr std::size_t kRemovedCap = 60;
// Neighbours shown per direction of a touched type, and per removed type.
inline constexpr std::size_t kNeighbours = 8;
// Lines the lead-in search looks at, the changed line included.
inline constexpr std::size_t kLeadInReach = 15;

}  // namespace calvorine_index::data_model
