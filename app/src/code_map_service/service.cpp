/*
 * Answers the page's code-map requests. A work moves onto a blocking thread, turns project and
 * folder name into a repository path, resolves its revisions to commit ids, and only then looks in
 * a memo or computes. Resolving first matters: memo keys hold commit ids, so a branch that has
 * moved gets a new entry rather than an old answer. Trees, pictures, changes and data models are
 * kept in the memos below, graphs come from the index's shared memo, and source windows,
 * references and worktree snapshots are worked out again on each call.
 */
#include "code_map_service/service.h"

#include "code_map/tree.h"
#include "code_map_change/change_view.h"
#include "data_model/view.h"
#include "facade/index.h"
#include "facade/shared_graphs.h"
#include "git/commit.h"
#include "git/runner.h"
#include "git/worktree.h"
#include "git_commands/facets_links.h"
#include "lib/app.h"
#include "lib/blocking.h"
#include "json/write.h"
#include "query/query.h"

namespace calvorine_lib::code_map {

namespace {

using calvorine_core::store::StoreError;
using commands::CmdResult;

// `what` has to read as the subject of the sentence: "reading the code" with the reason "stopped"
// gives "reading the code was interrupted: stopped".
std::string interrupted(std::string_view what, std::string_view why) {
  return std::string(what) + " was interrupted: " + std::string(why);
}

// Opens the index again on each call and hands the handle to the caller. The tree, change and
// data-model works call it inside their compute functions, so a memo hit opens no index;
// `graph_at` calls it before its lookup, so even a graph already held costs one opening.
CmdResult<calvorine_index::Index> open_index(const std::string& repo_path) {
  auto index = calvorine_index::Index::open(repo_path);
  if (!index) return std::unexpected(index_error(index.error()));
  return std::move(*index);
}

// The shared front half of the two reference works. `ask` gets references to the graph and source
// living in this frame, so it must finish with them before it returns and keep neither. A missing
// graph or source is an error here, while `code_map_source` answers without them.
CmdResult<index_map::CodeMapReferences> references(App& app, const std::string& project_id, const std::string& repo,
                                                   const std::string& rev,
                                                   const std::function<index_map::CodeMapReferences(
                                                       const calvorine_index::RepoGraph&, calvorine_index::query::Source&,
                                                       const std::string&)>& ask) {
  const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
  const std::string id = CV_TRY(commit(path, rev));
  const GraphRef graph = CV_TRY(graph_at(path, id));
  auto source = calvorine_index::query::Source::at(path, id);
  if (!source) return std::unexpected(index_error(calvorine_index::Error(source.error())));
  return ask(*graph, *source, id);
}

}  // namespace

// An error here makes `Memo::get_or` fail before it looks at its entries, so even an answer
// already stored is not given when the cache path cannot be found.
CmdResult<std::filesystem::path> memo_dir(const std::string& repo) {
  auto cache = calvorine_index::default_cache_path(repo);
  if (!cache) return std::unexpected(index_error(cache.error()));
  std::filesystem::path file(*cache);
  // A path with no folder part stands for itself, so the key is not an empty path.
  std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : file;
  // The cache folder appears with the first index opened; the part that exists is made canonical
  // and the rest kept as written, so the key is the same before and after it appears.
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(dir, ec);
  if (ec) return file;
  return canonical;
}

// The static is built once, on the first call, even when several threads arrive together. At 16
// entries the next new key pushes out the one stored longest ago; a hit does not move an entry
// forward, so age since storing decides, not last use.
Memo<index_map::CodeMapTree>& trees() {
  static Memo<index_map::CodeMapTree> memo(kMemoEntries);
  return memo;
}
// Kept apart from `trees()` because both use the plain commit id as key: in one memo, a files-only
// picture could be served to a caller who asked for the full tree.
Memo<index_map::CodeMapTree>& pictures() {
  static Memo<index_map::CodeMapTree> memo(kMemoEntries);
  return memo;
}
// Keyed by "base..head", so the same two commits in the other order are a separate entry.
Memo<index_map::CodeMapChange>& changes() {
  static Memo<index_map::CodeMapChange> memo(kMemoEntries);
  return memo;
}
Memo<calvorine_index::data_model::DataModel>& data_models() {
  static Memo<calvorine_index::data_model::DataModel> memo(kMemoEntries);
  return memo;
}

CmdResult<std::string> commit(const std::string& dir, const std::string& revision) {
  // The index's reading refuses option-like texts before git sees them.
  auto id = calvorine_index::git::commit_id(dir, revision);
  // The reason git or the index gave is dropped: an unknown name, a refused text and a failed
  // lookup all give this one message, with the revision as the caller wrote it.
  if (!id) return std::unexpected(StoreError::other("`" + revision + "` names no commit in this repo"));
  return *id;
}

// Keeps only the display text, so callers cannot tell kinds of index error apart afterwards.
StoreError index_error(const calvorine_index::Error& e) { return StoreError::other(e.display()); }

// The returned pointer shares ownership, so the graph stays alive for its holder even if the
// shared memo lets go of it.
CmdResult<GraphRef> graph_at(const std::string& repo_path, const std::string& commit_id) {
  // The process's one memo of graphs, which the agents' index tools read too.
  auto index = CV_TRY(open_index(repo_path));
  auto graph = calvorine_index::shared_graphs().get(index, commit_id);
  if (!graph) return std::unexpected(index_error(graph.error()));
  return std::move(*graph);
}

CmdResult<index_map::CodeMapTree> code_map_tree(App& app, std::string project_id, std::string repo,
                                                std::optional<std::string> rev, std::optional<bool> files_only) {
  // The work captures the parameters by reference; they are this function's own copies and stay
  // valid because `blocking` hands back the finished result before the function returns.
  return bindings::blocking(&tree_interrupted, [&]() -> CmdResult<index_map::CodeMapTree> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    // Without a revision the default branch is used, and it too goes through `commit`, so asking
    // for it by name, by id or not at all finds the same entry.
    const std::string revision = rev ? *rev : calvorine_machine::git::default_branch(path);
    const std::string id = CV_TRY(commit(path, revision));
    // An absent flag counts as false. This branch never calls `open_index`.
    if (files_only.value_or(false)) {
      return pictures().get_or(path, id, [&]() -> CmdResult<index_map::CodeMapTree> {
        auto picture = index_map::code_map_picture(path, id);
        if (!picture) return std::unexpected(index_error(picture.error()));
        // Set before the memo stores the picture, so later hits carry the name without another
        // step.
        picture->tree.name = repo;
        return std::move(*picture);
      });
    }
    return trees().get_or(path, id, [&]() -> CmdResult<index_map::CodeMapTree> {
      auto index = CV_TRY(open_index(path));
      auto tree = index_map::code_map_tree(index, id);
      if (!tree) return std::unexpected(index_error(tree.error()));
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
    // Both ends are full ids by now, so a branch name and the id it points to share an entry. Ids
    // contain no dots, so the joined text can be split in only one way.
    return changes().get_or(path, base + ".." + head, [&]() -> CmdResult<index_map::CodeMapChange> {
      auto index = CV_TRY(open_index(path));
      auto change = index_map::code_map_change(index, base, head);
      if (!change) return std::unexpected(index_error(change.error()));
      return std::move(*change);
    });
  });
}

CmdResult<calvorine_index::data_model::DataModel> code_map_data_model(App& app, std::string project_id,
                                                                    std::string repo, std::string from,
                                                                    std::string to) {
  using calvorine_index::data_model::DataModel;
  return bindings::blocking(&data_model_interrupted, [&]() -> CmdResult<DataModel> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    const std::string base = CV_TRY(commit(path, from));
    const std::string head = CV_TRY(commit(path, to));
    // The same key text as in `changes()`, without a clash, since each memo has its own entries
    // and build locks.
    return data_models().get_or(path, base + ".." + head, [&]() -> CmdResult<DataModel> {
      auto index = CV_TRY(open_index(path));
      auto model = calvorine_index::data_model::data_model(index, base, head);
      if (!model) return std::unexpected(index_error(model.error()));
      return std::move(*model);
    });
  });
}

// Works in two stages: the lines from git, whose failure fails the request, then links and
// definitions from the index, whose failure does not.
CmdResult<CodeMapSource> code_map_source(App& app, std::string project_id, std::string repo, std::string rev,
                                         std::string path, std::uint64_t from, std::uint64_t to) {
  return bindings::blocking(&source_interrupted, [&]() -> CmdResult<CodeMapSource> {
    const std::string dir = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    const std::string id = CV_TRY(commit(dir, rev));
    auto peek = calvorine_machine::git::source_peek(dir, id, path, from, to, std::nullopt);
    if (!peek) return std::unexpected(StoreError::other(std::move(peek.error())));
    // Starts with empty links and definitions, so the early returns below give a complete answer.
    CodeMapSource answer{std::move(*peek), {}, {}};
    // The lines are worth showing even when the index cannot say what they name.
    auto graph = graph_at(dir, id);
    if (!graph) return answer;
    auto source = calvorine_index::query::Source::at(dir, id);
    if (!source) return answer;
    const std::size_t first = answer.peek.start;
    // The last line is inclusive: a start of 10 with 3 lines gives 12. With no lines it equals
    // `first`, as subtracting 1 from a size of 0 would wrap around.
    const std::size_t last = answer.peek.lines.empty() ? first : first + answer.peek.lines.size() - 1;
    // The range comes from the lines the peek returned, not from the requested `from` and `to`, so
    // links refer only to lines the page has.
    auto [links, defs] = index_map::links_in(**graph, *source, path, first, last);
    // The peek shows line 1 without the file's byte order mark, one UTF-16 unit the index counts.
    const auto line_one = first == 1 ? source->line(path, 1) : std::nullopt;
    if (line_one && line_one->starts_with("\xEF\xBB\xBF")) {
      for (auto& link : links) {
        if (link.line != 1 || link.col == 0) continue;
        --link.col;
        --link.end;
      }
    }
    answer.links = std::move(links);
    answer.defs = std::move(defs);
    return answer;
  });
}

void write_json(std::string& out, const CodeMapSource& v) {
  namespace json = calvorine_core::json;
  // The flag given to `write_key` is false for the first key alone; a key added at the front must
  // take that over.
  out += '{';
  json::write_key(out, "start", false);
  json::write_u64(out, v.peek.start);
  json::write_key(out, "lines", true);
  json::write_json(out, v.peek.lines);
  json::write_key(out, "sites", true);
  json::write_json(out, v.peek.sites);
  json::write_key(out, "clipped", true);
  json::write_json(out, v.peek.clipped);
  json::write_key(out, "links", true);
  out += '[';
  for (std::size_t i = 0; i < v.links.size(); ++i) {
    // The comma goes before each link but the first, so no links give "[]".
    if (i) out += ',';
    v.links[i].write(out);
  }
  out += ']';
  json::write_key(out, "defs", true);
  index_map::write_defs(out, v.defs);
  out += '}';
}

CmdResult<index_map::CodeMapReferences> code_map_references(App& app, std::string project_id, std::string repo,
                                                            std::string rev, std::string path, std::string name,
                                                            std::uint32_t line) {
  // No memo holds the answer; a repeated question walks the graph again, though the graph itself
  // may come from the shared memo.
  return bindings::blocking(&references_interrupted, [&]() {
    return references(app, project_id, repo, rev, [&](const auto& graph, auto& source, const std::string& id) {
      return index_map::references_in(graph, source, id, path, name, line);
    });
  });
}

CmdResult<index_map::CodeMapReferences> code_map_file_references(App& app, std::string project_id, std::string repo,
                                                                 std::string rev, std::string path) {
  return bindings::blocking(&file_references_interrupted, [&]() {
    return references(app, project_id, repo, rev, [&](const auto& graph, auto& source, const std::string& id) {
      return index_map::file_references_in(graph, source, id, path);
    });
  });
}

// An empty optional is a normal answer, distinct from an error: the branch is checked out nowhere,
// or its worktree stands at another commit.
CmdResult<std::optional<std::string>> code_map_uncommitted(App& app, std::string project_id, std::string repo,
                                                           std::string branch, std::string tip) {
  return bindings::blocking(&uncommitted_interrupted, [&]() -> CmdResult<std::optional<std::string>> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    auto worktree = calvorine_machine::git::branch_checkout(path, branch);
    if (!worktree) return std::optional<std::string>();
    // HEAD is read in the worktree's own folder, since each worktree has its own HEAD; reading it
    // at `path` could give another branch's commit.
    const std::string here = CV_TRY(commit(*worktree, "HEAD"));
    const std::string expected = CV_TRY(commit(path, tip));
    // Full ids are compared, so `tip` may be a short id or a branch name. On a mismatch the edits
    // sit on a commit other than the one the caller expects, so no snapshot is taken.
    if (here != expected) return std::optional<std::string>();
    return calvorine_machine::git::snapshot_worktree(*worktree);
  });
}

// These are plain functions so that the works can pass their addresses to `blocking`, which needs
// the text only when a work is cut short.
std::string tree_interrupted(std::string_view why) { return interrupted("reading the Code Map", why); }
std::string change_interrupted(std::string_view why) { return interrupted("reading the Code Map's change", why); }
std::string data_model_interrupted(std::string_view why) { return interrupted("reading the data model", why); }
std::string source_interrupted(std::string_view why) { return interrupted("reading the code", why); }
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
