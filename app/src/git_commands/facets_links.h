// The review page's range labels, range impact and contract delta, and case links: finding a project's repository by its folder
// name, the change facets of a range, and the links from diff hunks to a case's sentences. Any
// thread; the bindings run their bodies as the job pool's blocking work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "case_links/links.h"
#include "state/common.h"
#include "git/facets.h"
#include "git/impact_range.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::commands {

// The first of the project's repository paths whose last component is `name`; "this Project has
// no repo called `{}`" when none is, the registry's failure otherwise.
CmdResult<std::string> project_repo_named(AppState& state, const std::string& project_id, const std::string& name);

}  // namespace calvorine_lib::commands

namespace calvorine_lib::git_commands::facet_bindings {

// "labelling the hunks was interrupted: {}" when the body dies.
inline std::string facets_interrupted(std::string_view why) {
  return "labelling the hunks was interrupted: " + std::string(why);
}
// "computing the impact was interrupted: {}" when the body dies.
inline std::string impact_interrupted(std::string_view why) {
  return "computing the impact was interrupted: " + std::string(why);
}
// "reading the contract delta was interrupted: {}" when the body dies.
inline std::string contract_interrupted(std::string_view why) {
  return "reading the contract delta was interrupted: " + std::string(why);
}
// "reading the Case links was interrupted: {}" when the body dies.
inline std::string case_links_interrupted(std::string_view why) {
  return "reading the Case links was interrupted: " + std::string(why);
}


// Trouble reading the range travels in the answer's error; only the repository lookup fails.
commands::CmdResult<calvorine_machine::git::RepoFacets> changes_facets(App& app, std::string project_id,
                                                                             std::string repo, std::string from,
                                                                             std::string to);
// The code impact of the range; trouble reading it travels in the answer's error.
commands::CmdResult<calvorine_machine::git::RepoImpact> changes_impact(App& app, std::string project_id,
                                                                       std::string repo, std::string from,
                                                                       std::string to);
// The contract delta of the range; trouble reading it travels in the answer's error.
commands::CmdResult<calvorine_machine::git::RepoContract> changes_contract(App& app, std::string project_id,
                                                                           std::string repo, std::string from,
                                                                           std::string to);
// The hunks of every slice linked to its case at `rev`, one answer per hunk in the order sent.
commands::CmdResult<std::vector<calvorine_machine::case_links::HunkLinks>> changes_case_links(
    App& app, std::string project_id, std::string repo, std::string rev,
    std::vector<calvorine_machine::case_links::SliceCase> cases);

// The names a revision defines, from the repository's code index; its failure as its text.
calvorine_machine::case_links::DefinedLoader code_index_names();

}  // namespace calvorine_lib::git_commands::facet_bindings
