#include "git/facets.h"

#include "change_facets/change_facets.h"
#include "impact/between.h"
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

RepoFacets facets_range(const std::string& dir, const std::string& repo, const std::string& from,
                        const std::string& to) {
  RepoFacets out;
  out.repo = repo;
  for (const std::string* rev : {&from, &to}) {
    // rev_parse stops an option-like text before git sees it.
    if (!rev_parse(dir, *rev)) {
      out.error = "`" + *rev + "` names no commit in this repo";
      return out;
    }
  }
  auto index = calvorine_index::Index::open(dir);
  if (!index) {
    out.error = index.error().display();
    return out;
  }
  auto change = calvorine_index::impact::between(dir, from, to);
  if (!change) {
    out.error = change.error().display();
    return out;
  }
  auto labelled = calvorine_index::facets::facets_of_change(*index, *change);
  if (!labelled) {
    out.error = labelled.error().display();
    return out;
  }
  out.facets = labelled->json();
  return out;
}

}  // namespace calvorine_machine::git
