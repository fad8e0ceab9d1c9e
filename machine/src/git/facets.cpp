/*
 * Passes a range to `range_memo::through` together with one file-wide memo and a callback that
 * does the labelling, then folds the outcome into a record. Failures of the change set, the index
 * and the labelling all become plain text, so the caller gets an answer instead of an error type.
 */
#include "git/facets.h"

#include "change_facets/change_facets.h"
#include "impact/between.h"
#include "git/range_memo.h"
#include "git/runner.h"
#include "json/record.h"

namespace calvorine_core::json {
using calvorine_machine::git::RepoFacets;
template <>
constexpr auto record<RepoFacets> = record_def("RepoFacets", field("repo", &RepoFacets::repo),
                                               field("facets", &RepoFacets::facets), field("error", &RepoFacets::error));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(RepoFacets)

namespace {
// Shared by all calls for the life of the process, whatever their repo, which is why tests need a
// way to empty it.
range_memo::Memo<calvorine_core::json::Value> facets;
}  // namespace

void clear_facets_memo_for_tests() { facets.clear(); }

RepoFacets facets_range(const std::string& dir, const std::string& repo, const std::string& from,
                        const std::string& to) {
  RepoFacets out;
  out.repo = repo;
  // The callback works on the `base` and `head` it is handed, not on the caller's `from` and `to`.
  auto got = range_memo::through<calvorine_core::json::Value>(
      facets, dir, from, to,
      [&dir](const std::string& base, const std::string& head) -> std::expected<calvorine_core::json::Value, std::string> {
        // The change set between the two commits, then the index opened for this one labelling.
        auto change = calvorine_index::impact::between(dir, base, head);
        if (!change) return std::unexpected(change.error().display());
        auto index = calvorine_index::Index::open(dir);
        if (!index) return std::unexpected(index.error().display());
        auto labelled = calvorine_index::facets::facets_of_change(*index, *change);
        if (!labelled) return std::unexpected(labelled.error().display());
        return labelled->json();
      });
  // Exactly one of `facets` and `error` is set, and `repo` is filled in either way.
  if (got) out.facets = std::move(*got);
  else out.error = std::move(got.error());
  return out;
}

}  // namespace calvorine_machine::git
