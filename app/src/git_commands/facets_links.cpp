#include "git_commands/facets_links.h"

#include <filesystem>

#include "git_commands/frame.h"
#include "lib/app.h"
#include "lib/blocking.h"

namespace calvorine_lib::commands {

CmdResult<std::string> project_repo_named(AppState& state, const std::string& project_id, const std::string& name) {
  const auto project = CV_TRY(git_commands::read_project(state, project_id));
  for (const auto& path : project.repo_paths) {
    std::filesystem::path p(path);
    if (!p.has_filename()) p = p.parent_path();  // "…/api/" names "api"
    if (p.filename().string() == name) return path;
  }
  return std::unexpected(StoreError::other("this Project has no repo called `" + name + "`"));
}

}  // namespace calvorine_lib::commands

namespace calvorine_lib::git_commands::facet_bindings {

namespace case_links = calvorine_machine::case_links;

commands::CmdResult<calvorine_machine::git::RepoFacets> changes_facets(App& app, std::string project_id,
                                                                             std::string repo, std::string from,
                                                                             std::string to) {
  return bindings::blocking(&facets_interrupted, [&]() -> commands::CmdResult<calvorine_machine::git::RepoFacets> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    return calvorine_machine::git::facets_range(path, repo, from, to);
  });
}

case_links::DefinedLoader code_index_names() {
  return [](const std::string&, const std::string&) -> std::expected<std::shared_ptr<const case_links::NameSet>, std::string> {
    return std::unexpected(std::string("the code index is not part of this build"));
  };
}

commands::CmdResult<std::vector<case_links::HunkLinks>> changes_case_links(App& app, std::string project_id,
                                                                          std::string repo, std::string rev,
                                                                          std::vector<case_links::SliceCase> cases) {
  return bindings::blocking(&case_links_interrupted, [&]() -> commands::CmdResult<std::vector<case_links::HunkLinks>> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    return case_links::link_changes(path, rev, cases, code_index_names());
  });
}

}  // namespace calvorine_lib::git_commands::facet_bindings
