// Co-change mining: which files the newest non-merge commits changed together, each commit's file
// list asked of git once and kept in the parse cache's `cochange_commit`. Called on the thread that
// owns the cache connection; one writer thread of its own feeds git and is joined before return.
//
// The room `index/src/cochange` as a whole owns co-change mining: the newest non-merge commits'
// file lists, each asked of git once (one walk of the history when the table is empty, else one
// `git log --stdin` for the missing ones, fed by a writer thread) and kept in the parse cache's
// `cochange_commit`, the per-file and per-pair counts, confidences and partners.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cochange/limits.h"
#include "facade/index.h"
#include "graph/graph.h"

namespace calvorine_index::cochange {

struct CoChangePartner {
  std::string path;
  double confidence = 0;
  std::uint32_t support = 0;
  bool operator==(const CoChangePartner&) const = default;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const noexcept;
};

struct CoChange {
  std::unordered_map<std::string, std::uint32_t> file_commits;
  std::unordered_map<std::pair<std::string, std::string>, std::uint32_t, PairHash> pair_commits;

  std::uint32_t commits_of(const std::string& path) const;
  std::uint32_t support(const std::string& a, const std::string& b) const;
  // The share of a's counted commits that also changed b.
  double confidence(const std::string& a, const std::string& b) const;
  // Companions of a path with at least `min_support` shared commits, best first.
  std::vector<CoChangePartner> partners(const std::string& path, std::uint32_t min_support) const;
  // The counts as the symbol graph takes them for its co-change edges.
  graph::CoChangeStats stats() const;
};

// The smaller path (by bytes) first.
std::pair<std::string, std::string> pair_key(std::string_view a, std::string_view b);
// A stored `files` value into its paths.
std::vector<std::string> split_files(std::string_view files);
// The files each named commit changed, from one `git log --stdin` fed by a writer thread.
Result<std::map<std::string, std::vector<std::string>>> mine_commits(const std::string& repo,
                                                                     const std::vector<std::string>& commits);
// Counts over the newest non-merge commits reachable from `revision`.
Result<CoChange> co_change(cache::sqlite::Connection& conn, const std::string& repo, const std::string& revision,
                           const CoChangeLimits& limits);

}  // namespace calvorine_index::cochange
