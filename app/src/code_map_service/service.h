// The code-map views the page asks for: a project's repository found by its folder name, revisions
// resolved to commits, trees, changes, data models and graphs served from process-wide memos, a
// file's source with its links, references and the revision of a worktree's uncommitted edits.
// Each work runs on one job-pool thread.
//
// The room `app/src/code_map_service` as a whole owns the code-map views the page asks for: a
// project's repository by its folder name, revisions resolved to commits, the process-wide memos
// of trees, changes and data models (`code_map_service/memo.h`, their entries and build locks),
// graphs read from the index's one memo of them, a file's source window with its links,
// references and the revision of a worktree's uncommitted edits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "code_map_service/memo.h"
#include "code_map/records.h"
#include "code_map/references.h"
#include "code_map_change/change_records.h"
#include "state/common.h"
#include "data_model/data_model.h"
#include "facade/repo_graph.h"
#include "git/index_views.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::code_map {

namespace index_map = calvorine_index::code_map;
using GraphRef = std::shared_ptr<const calvorine_index::RepoGraph>;

inline constexpr std::size_t kMemoEntries = 16;

// The process's memos, created empty on first use and never cleared.
Memo<index_map::CodeMapTree>& trees();
Memo<index_map::CodeMapTree>& pictures();
Memo<index_map::CodeMapChange>& changes();
Memo<calvorine_index::data_model::DataModel>& data_models();

// A window of a file's lines ("start", "lines", "sites", "clipped", written flat) with the links
// from those lines to definitions ("links") and the definitions they lead to ("defs").
struct CodeMapSource {
  calvorine_machine::git::SourcePeek peek;
  std::vector<index_map::MapLink> links;
  index_map::Defs defs;
};
void write_json(std::string& out, const CodeMapSource& v);

// The full commit id the revision names; "`{}` names no commit in this repo" otherwise.
commands::CmdResult<std::string> commit(const std::string& dir, const std::string& revision);
calvorine_core::store::StoreError index_error(const calvorine_index::Error& e);
// The revision's graph, from the process's memo of graphs (`facade/shared_graphs.h`).
commands::CmdResult<GraphRef> graph_at(const std::string& repo_path, const std::string& commit_id);

// The works, each beginning with the project's repository by its folder name.
// With `files_only` true, the tree's files and line counts alone, read from git, so that the
// picture is drawn while the index still parses: no outlines, users or module dependencies.
commands::CmdResult<index_map::CodeMapTree> code_map_tree(App& app, std::string project_id, std::string repo,
                                                          std::optional<std::string> rev,
                                                          std::optional<bool> files_only = std::nullopt);
commands::CmdResult<index_map::CodeMapChange> code_map_change(App& app, std::string project_id, std::string repo,
                                                              std::string from, std::string to);
commands::CmdResult<calvorine_index::data_model::DataModel> code_map_data_model(App& app, std::string project_id,
                                                                              std::string repo, std::string from,
                                                                              std::string to);
// Lines "from" to "to" of the file; the links are best effort: without a graph or a reader of the
// revision the lines come alone, with no links and no definitions.
commands::CmdResult<CodeMapSource> code_map_source(App& app, std::string project_id, std::string repo,
                                                   std::string rev, std::string path, std::uint64_t from,
                                                   std::uint64_t to);
commands::CmdResult<index_map::CodeMapReferences> code_map_references(App& app, std::string project_id,
                                                                      std::string repo, std::string rev,
                                                                      std::string path, std::string name,
                                                                      std::uint32_t line);
commands::CmdResult<index_map::CodeMapReferences> code_map_file_references(App& app, std::string project_id,
                                                                           std::string repo, std::string rev,
                                                                           std::string path);
// A revision holding the uncommitted edits of the worktree where `branch` is checked out, when
// that worktree still stands at `tip`; none otherwise.
commands::CmdResult<std::optional<std::string>> code_map_uncommitted(App& app, std::string project_id,
                                                                     std::string repo, std::string branch,
                                                                     std::string tip);

// The texts an interrupted work answers.
std::string tree_interrupted(std::string_view why);
std::string change_interrupted(std::string_view why);
std::string data_model_interrupted(std::string_view why);
std::string source_interrupted(std::string_view why);
std::string references_interrupted(std::string_view why);
std::string file_references_interrupted(std::string_view why);
std::string uncommitted_interrupted(std::string_view why);

}  // namespace calvorine_lib::code_map
