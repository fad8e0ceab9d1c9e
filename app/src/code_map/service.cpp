/*
 * Serves the Code Map of a project's repo: its tree at a commit, the change between two commits,
 * references to definitions, and a snapshot of uncommitted edits. Each command runs as a blocking
 * job that finds the repo's path by name and turns the given revisions into commit ids before
 * anything else is read. Trees, changes and graphs are then kept in shared memos keyed by path and
 * commit id, so a branch that moves leads to a new key and not to a stale entry. The two reference
 * commands share one route and one graph memo, while the uncommitted snapshot is taken afresh each
 * time.
 */
#include "code_map/service.h"

#include "code_map/tree.h"
#include "code_map_change/change_view.h"
#include "facade/index.h"
#include "git/commit.h"
#include "git/runner.h"
#include "git/worktree.h"
#include "git_commands/facets_links.h"
#include "lib/app.h"
#include "lib/blocking.h"
#include "query/query.h"

namespace calvorine_lib::code_map {

namespace {

using calvorine_core::store::StoreError;
using commands::CmdResult;

std::string interrupted(std::string_view what, std::string_view why) {
  return std::string(what) + " was interrupted: " + std::string(why);
}

// Opens the index for a repo and turns its error into a StoreError, the kind the commands here
// return. The memo makers call it, so the index is opened only when an entry has to be built.
CmdResult<calvorine_index::Index> open_index(const std::string& repo_path) {
  auto index = calvorine_index::Index::open(repo_path);
  if (!index) return std::unexpected(index_error(index.error()));
  return std::move(*index);
}

// The common route of both reference commands: name to path, revision to commit id, then the graph
// and the source text. Only the question put to them differs, and the caller passes that in as
// `ask`.
CmdResult<index_map::CodeMapReferences> references(App& app, const std::string& project_id, const std::string& repo,
                                                   const std::string& rev,
                                                   const std::function<index_map::CodeMapReferences(
                                                       const calvorine_index::RepoGraph&, calvorine_index::query::Source&,
                                                       const std::string&)>& ask) {
  const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
  const std::string id = CV_TRY(commit(path, rev));
  const GraphRef graph = CV_TRY(graph_at(path, id));
  // The source is opened at the same commit id as the graph, so positions found in one fit the
  // text of the other. Unlike the graph it is not memoised.
  auto source = calvorine_index::query::Source::at(path, id);
  // The source reports its own error type, so it is wrapped in the index's Error first to share
  // the same conversion.
  if (!source) return std::unexpected(index_error(calvorine_index::Error(source.error())));
  return ask(*graph, *source, id);
}

}  // namespace

CmdResult<std::filesystem::path> memo_dir(const std::string& repo) {
  auto cache = calvorine_index::default_cache_path(repo);
  if (!cache) return std::unexpected(index_error(cache.error()));
  std::filesystem::path file(*cache);
  // The key is the folder holding the cache file: "x/cache/index" gives "x/cache". A bare file
  // name has no parent and stands for itself.
  std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : file;
  // The cache folder appears with the first index opened; the part that exists is made canonical
  // and the rest kept as written, so the key is the same before and after it appears.
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(dir, ec);
  if (ec) return file;
  return canonical;
}

// The memo is a function-local static, built on the first call and then shared by the whole
// process; C++ makes that first construction safe between threads. Callers get a reference, so
// they work on the one instance.
Memo<index_map::CodeMapTree>& trees() {
  static Memo<index_map::CodeMapTree> memo(kMemoEntries);
  return memo;
}
Memo<index_map::CodeMapChange>& changes() {
  static Memo<index_map::CodeMapChange> memo(kMemoEntries);
  return memo;
}
// Graphs have their own entry limit, apart from trees and changes. An entry is a shared pointer to
// a const graph, so a caller still reading one keeps it alive even if the memo lets it go.
Memo<GraphRef>& graphs() {
  static Memo<GraphRef> memo(kGraphEntries);
  return memo;
}

// Resolves a revision inside `dir`, which may be the repo or one of its worktrees; this matters
// for "HEAD", which each worktree has for itself. Whatever the reason for a failure, the message
// names only the revision.
CmdResult<std::string> commit(const std::string& dir, const std::string& revision) {
  // The index's reading refuses option-like texts before git sees them.
  auto id = calvorine_index::git::commit_id(dir, revision);
  if (!id) return std::unexpected(StoreError::other("`" + revision + "` names no commit in this repo"));
  return *id;
}

StoreError index_error(const calvorine_index::Error& e) { return StoreError::other(e.display()); }

CmdResult<GraphRef> graph_at(const std::string& repo_path, const std::string& commit_id) {
  // The maker runs when the memo has no graph for this path and commit. Callers must pass a
  // resolved commit id, since a branch name used as the key would keep answering with the old
  // graph after the branch moved.
  return graphs().get_or(repo_path, commit_id, [&]() -> CmdResult<GraphRef> {
    auto index = CV_TRY(open_index(repo_path));
    auto graph = index_map::code_map_graph(index, commit_id);
    if (!graph) return std::unexpected(index_error(graph.error()));
    return std::make_shared<const calvorine_index::RepoGraph>(std::move(*graph));
  });
}

CmdResult<index_map::CodeMapTree> code_map_tree(App& app, std::string project_id, std::string repo,
                                                std::optional<std::string> rev) {
  // The job captures the parameters by reference, so it must not outlive this call. The function
  // passed beside it supplies the wording if the job is interrupted.
  return bindings::blocking(&tree_interrupted, [&]() -> CmdResult<index_map::CodeMapTree> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    // No revision means the repo's default branch. The name is then resolved like any other, so
    // asking for nothing, for that branch or for its commit id leads to the same memo entry.
    const std::string revision = rev ? *rev : calvorine_machine::git::default_branch(path);
    const std::string id = CV_TRY(commit(path, revision));
    return trees().get_or(path, id, [&]() -> CmdResult<index_map::CodeMapTree> {
      auto index = CV_TRY(open_index(path));
      auto tree = index_map::code_map_tree(index, id);
      if (!tree) return std::unexpected(index_error(tree.error()));
      // Set inside the maker, before the tree is stored, so an answer from the memo carries the
      // name as well.
      tree->tree.name = repo;
      return std::move(*tree);
    });
  });
}

CmdResult<index_map::CodeMapChange> code_map_change(App& app, std::string project_id, std::string repo,
                                                    std::string from, std::string to) {
  return bindings::blocking(&change_interrupted, [&]() -> CmdResult<index_map::CodeMapChange> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    const std::string base = CV_TRY(commit(path, from));
    const std::string head = CV_TRY(commit(path, to));
    // Both ids go into the key and their order counts: a change from 1a2b to 3c4d is stored under
    // "1a2b..3c4d", and the opposite direction has its own entry.
    return changes().get_or(path, base + ".." + head, [&]() -> CmdResult<index_map::CodeMapChange> {
      auto index = CV_TRY(open_index(path));
      auto change = index_map::code_map_change(index, base, head);
      if (!change) return std::unexpected(index_error(change.error()));
      return std::move(*change);
    });
  });
}

CmdResult<index_map::CodeMapReferences> code_map_references(App& app, std::string project_id, std::string repo,
                                                            std::string rev, std::string path, std::string name,
                                                            std::uint32_t line) {
  return bindings::blocking(&references_interrupted, [&]() {
    // Asks about one definition, identified by file path, name and line at the resolved commit.
    // The lambda receives that id, not the revision text the caller sent.
    return references(app, project_id, repo, rev, [&](const auto& graph, auto& source, const std::string& id) {
      return index_map::references_in(graph, source, id, path, name, line);
    });
  });
}

CmdResult<index_map::CodeMapReferences> code_map_file_references(App& app, std::string project_id, std::string repo,
                                                                 std::string rev, std::string path) {
  return bindings::blocking(&file_references_interrupted, [&]() {
    // The same route, but the question covers a whole file, so neither a name nor a line is
    // needed.
    return references(app, project_id, repo, rev, [&](const auto& graph, auto& source, const std::string& id) {
      return index_map::file_references_in(graph, source, id, path);
    });
  });
}

CmdResult<std::optional<std::string>> code_map_uncommitted(App& app, std::string project_id, std::string repo,
                                                           std::string branch, std::string tip) {
  return bindings::blocking(&uncommitted_interrupted, [&]() -> CmdResult<std::optional<std::string>> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    auto worktree = calvorine_machine::git::branch_checkout(path, branch);
    // A branch that is not checked out in any worktree has no working files to hold edits, so this
    // is an empty answer and not an error.
    if (!worktree) return std::optional<std::string>();
    // HEAD is resolved in the worktree and the tip in the repo, which shows whether the checkout
    // still stands where the caller believes the branch to be.
    const std::string here = CV_TRY(commit(*worktree, "HEAD"));
    const std::string expected = CV_TRY(commit(path, tip));
    // Edits are only meaningful on top of the commit the caller is showing. If it asks with tip
    // 1a2b while the checkout has moved on to 3c4d, it gets none and not a snapshot based on
    // another commit.
    if (here != expected) return std::optional<std::string>();
    return calvorine_machine::git::snapshot_worktree(*worktree);
  });
}

// Each command has its own function of this shape, because the blocking call is given a function
// that takes only the reason. A reason "stopped" gives "reading the Code Map was interrupted:
// stopped".
std::string tree_interrupted(std::string_view why) { return interrupted("reading the Code Map", why); }
std::string change_interrupted(std::string_view why) { return interrupted("reading the Code Map's change", why); }
std::string references_interrupted(std::string_view why) {
  return interrupted("reading the definition's references", why);
}
std::string file_references_interrupted(std::string_view why) {
  return interrupted("reading the file's references", why);
}
std::string uncommitted_interrupted(std::string_view why) {
  return interrupted("reading the uncommitted edits", why);
}

}  // namespace calvorine_lib::code_map
