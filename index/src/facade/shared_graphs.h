// The graphs of revisions that every caller of this process shares: one per repository (the folder
// of its parse cache), commit and packs in use, built once while the other askers of it wait, the
// newest few kept. Any thread; `entries_mutex_` guards the entries and the build locks.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "facade/index.h"
#include "facade/repo_graph.h"

namespace calvorine_index {

using SharedGraph = std::shared_ptr<const RepoGraph>;

class GraphMemo {
 public:
  explicit GraphMemo(std::size_t capacity) : capacity_(capacity) {}
  GraphMemo(const GraphMemo&) = delete;
  GraphMemo& operator=(const GraphMemo&) = delete;

  // The graph of `commit` (a full commit id) as `index` builds it: the kept one, else built through
  // `index` and kept newest first. Askers of one missing graph wait for its one build (one build
  // lock per key, taken before the entries lock and never while holding it); a failure keeps
  // nothing, so the next asker builds again.
  Result<SharedGraph> get(const Index& index, const std::string& commit);

  // How many builds this memo has started: what a hit leaves unchanged.
  std::size_t builds() const;
  std::size_t size() const;

 private:
  SharedGraph find(const std::string& key) const;

  mutable std::mutex entries_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> building_;  // per key; guarded by entries_mutex_
  std::vector<std::pair<std::string, SharedGraph>> entries_;    // newest first; guarded by entries_mutex_
  std::size_t builds_ = 0;                                       // guarded by entries_mutex_
  std::size_t capacity_;
};

// How many graphs the process keeps: a large revision's graph holds hundreds of megabytes.
inline constexpr std::size_t kSharedGraphs = 4;

// The process's one memo of graphs, made empty on first use and never cleared.
GraphMemo& shared_graphs();

// The revision's graph from the process's memo, the revision resolved to its commit first.
Result<SharedGraph> shared_graph(const Index& index, const std::string& revision);

}  // namespace calvorine_index
