// The impact questions an Index answers: what a change between two revisions touched and what may
// be affected by it, and what named definitions or files would affect. Blocking; on the thread
// that owns the Index (its parse cache connection).
//
// The room `index/src/impact` as a whole owns the change set between two commits (changed files,
// renames, changed line ranges with their blank and lead-in lines), the impact records with their
// ranking, caps and grouping, the reverse reachability and test coverage over the symbol graph,
// and the impact queries of a change or of named targets.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "facade/index.h"
#include "impact/change_set.h"
#include "impact/records.h"

namespace calvorine_index::impact {

struct SymbolTarget {
  std::string name;
  std::optional<std::string> under;  // only definitions whose file is this one or lies below it
};
struct FileTarget {
  std::string path;
};
using Target = std::variant<SymbolTarget, FileTarget>;

Result<Impact> impact(const Index& index, const std::string& base, const std::string& head, const ImpactOptions& options);
Result<Impact> impact_of(const Index& index, const ChangeSet& set, const ImpactOptions& options,
                         std::chrono::steady_clock::time_point start);
// With `shared`, the revision's graph comes from the process's memo of graphs (a copy of it when
// co-change edges are added), not from a build of its own.
Result<Impact> impact_of_targets(const Index& index, const std::string& revision, const std::vector<Target>& targets,
                                 const ImpactOptions& options, bool shared = false);

}  // namespace calvorine_index::impact
