/*
 * Runs every review question in the same way: inside the body given to bindings::blocking, the
 * repository's folder name is resolved to its path, and that path goes to the git or case-link
 * code. An unknown name thus ends the body before any git work starts. Each command passes its own
 * interruption text, so the message tells which work died. code_index_names stands apart: it makes
 * the loader through which the case links learn what names a commit defines.
 */
#include "git_commands/facets_links.h"

#include <filesystem>

#include "facade/index.h"
#include "git_commands/frame.h"
#include "lib/app.h"
#include "lib/blocking.h"

namespace calvorine_lib::commands {

// Goes through the paths in the project's order with an exact comparison, so when two repositories
// share a folder name the first is returned and the second cannot be reached by name. The path is
// returned as stored, including a trailing slash that was dropped only for the comparison.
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
  // The body captures the parameters by reference, so it must have finished before this function
  // returns. Code that runs it past that point would need copies. The same holds for the other
  // commands below.
  return bindings::blocking(&facets_interrupted, [&]() -> commands::CmdResult<calvorine_machine::git::RepoFacets> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    return calvorine_machine::git::facets_range(path, repo, from, to);
  });
}

commands::CmdResult<calvorine_machine::git::RepoImpact> changes_impact(App& app, std::string project_id,
                                                                       std::string repo, std::string from,
                                                                       std::string to) {
  // The return type is spelled out because the body has two ways out, the failed lookup and the
  // git answer, and both must convert to one CmdResult.
  return bindings::blocking(&impact_interrupted, [&]() -> commands::CmdResult<calvorine_machine::git::RepoImpact> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    return calvorine_machine::git::impact_range(path, repo, from, to);
  });
}

commands::CmdResult<calvorine_machine::git::RepoContract> changes_contract(App& app, std::string project_id,
                                                                           std::string repo, std::string from,
                                                                           std::string to) {
  // A caller has two places to check: the CmdResult for a failed lookup, and the error inside a
  // successful answer for trouble with the range.
  return bindings::blocking(&contract_interrupted, [&]() -> commands::CmdResult<calvorine_machine::git::RepoContract> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    return calvorine_machine::git::contract_range(path, repo, from, to);
  });
}

commands::CmdResult<calvorine_machine::git::SourcePeek> impact_source(App& app, std::string project_id,
                                                                      std::string repo, std::string rev,
                                                                      std::string path, std::uint64_t from,
                                                                      std::uint64_t to,
                                                                      std::optional<std::string> callee) {
  // Here `from` and `to` are numbers that go with one file at one revision, not the two ends of a
  // revision range as in the commands above. `path` is that file, so the repository's own path is
  // called `dir`.
  return bindings::blocking(&source_interrupted, [&]() -> commands::CmdResult<calvorine_machine::git::SourcePeek> {
    const std::string dir = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    return calvorine_machine::git::source_peek(dir, rev, path, from, to, callee);
  });
}

commands::CmdResult<std::vector<calvorine_machine::git::WalkCaller>> impact_callers(App& app, std::string project_id,
                                                                                   std::string repo, std::string rev,
                                                                                   std::string path, std::string name,
                                                                                   std::uint64_t line) {
  // The walk starts from one spot at `rev`, given by file, name and line together; all three are
  // handed on unchanged.
  return bindings::blocking(&callers_interrupted,
                            [&]() -> commands::CmdResult<std::vector<calvorine_machine::git::WalkCaller>> {
                              const std::string dir =
                                  CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
                              return calvorine_machine::git::caller_walk(dir, rev, path, name, line);
                            });
}

// Returns a loader and not the names, so the index is opened only if and when the link code asks.
// The lambda captures nothing and can safely outlive this call.
case_links::DefinedLoader code_index_names() {
  return [](const std::string& repo_path,
            const std::string& commit) -> std::expected<std::shared_ptr<const case_links::NameSet>, std::string> {
    // Opened for this one question and closed after it: the parse cache keeps what it parsed.
    auto index = calvorine_index::Index::open(repo_path);
    if (!index) return std::unexpected(index.error().display());
    auto names = index->defined_names(commit);
    // Both failures are flattened to text because the loader's error type is a string, not a
    // StoreError.
    if (!names) return std::unexpected(names.error().display());
    // The set is built under shared ownership because the index and its answer are gone once the
    // lambda returns, while the caller goes on using the names.
    return std::make_shared<const case_links::NameSet>(names->begin(), names->end());
  };
}

commands::CmdResult<std::vector<case_links::HunkLinks>> changes_case_links(App& app, std::string project_id,
                                                                          std::string repo, std::string rev,
                                                                          std::vector<case_links::SliceCase> cases) {
  return bindings::blocking(&case_links_interrupted, [&]() -> commands::CmdResult<std::vector<case_links::HunkLinks>> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    // The loader is passed along uncalled, so an index that will not open is first seen inside
    // link_changes and not by the lookup above.
    return case_links::link_changes(path, rev, cases, code_index_names());
  });
}

}  // namespace calvorine_lib::git_commands::facet_bindings
