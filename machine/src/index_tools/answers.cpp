/*
 * Answers the code-index tool calls: it reads JSON arguments, opens each repository's index and
 * graph at one revision, and writes plain text. Control runs from call or call_for_review, which
 * settle the list of repositories, to answer, which picks the lookup by tool name and adds the
 * note on uncommitted changes to a successful reply. In the lookups here, a failure to open an
 * index, graph or source ends the whole answer with an error, while problems recorded in a graph
 * travel along as notes. Graph and source are read at the same revision, so line numbers fit the
 * text shown.
 */
#include <cstdio>
#include <system_error>

#include "facade/index.h"
#include "facade/repo_graph.h"
#include "facade/shared_graphs.h"
#include "git/runner.h"
#include "index_tools/answer_parts.h"
#include "index_tools/index_tools.h"
#include "map/map.h"
#include "query/query.h"
#include "text/utf8.h"
#include "util/text.h"

namespace calvorine_machine::mcp::index_tools {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace query = calvorine_index::query;

// ---- arguments ----

std::vector<std::string> opt_strs(const json::Value& arguments, std::string_view key) {
  // A missing key or a value that is no array gives an empty list, and unusable items are dropped
  // singly: ["a", 3, " "] gives just "a".
  std::vector<std::string> out;
  const json::Value* v = arguments.is_object() ? arguments.find(key) : nullptr;
  if (v == nullptr || !v->is_array()) return out;
  for (const json::Value& item : v->as_array()) {
    if (!item.is_string()) continue;
    std::string text = calvorine_core::util::trim(item.as_string());
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

namespace parts {

std::optional<std::string> opt_text(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.is_object() ? arguments.find(key) : nullptr;
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string text = calvorine_core::util::trim(v->as_string());
  if (text.empty()) return std::nullopt;
  return text;
}

std::uint64_t count_arg(const json::Value& arguments, std::string_view key, std::uint64_t fallback) {
  const json::Value* v = arguments.is_object() ? arguments.find(key) : nullptr;
  // Only a whole number above zero counts: 0, -5, 2.5 and "10" all mean the default.
  if (v == nullptr || v->kind() != json::Kind::U64 || v->as_u64() == 0) return fallback;
  return v->as_u64();
}

std::expected<std::string, StoreError> required_text(const json::Value& arguments, std::string_view key) {
  const json::Value* v = arguments.is_object() ? arguments.find(key) : nullptr;
  if (v == nullptr || !v->is_string()) {
    return std::unexpected(StoreError::other("missing required argument: " + std::string(key)));
  }
  return v->as_string();
}

std::expected<std::string, StoreError> name_arg(const json::Value& arguments) {
  auto name = CV_TRY(required_text(arguments, "name"));
  // The trim only tests for blankness. The name goes on as sent, so spaces around it take part in
  // the lookup.
  if (calvorine_core::util::trim(name).empty()) {
    return std::unexpected(StoreError::other("`name` is empty: give the name of a definition, or a part of one"));
  }
  // Counted in characters, not bytes, so names in other scripts get the same room as ASCII ones.
  const std::size_t chars = calvorine_index::text::char_count(name);
  if (chars > kMaxNameChars) {
    return std::unexpected(StoreError::other("`name` is " + std::to_string(chars) +
                                             " characters long; no definition's name is longer than " +
                                             std::to_string(kMaxNameChars)));
  }
  return name;
}

std::expected<std::uint64_t, StoreError> budget_arg(const json::Value& arguments) {
  const json::Value* v = arguments.is_object() ? arguments.find("max_tokens") : nullptr;
  // An explicit 0 has to be caught here, because count_arg would quietly turn it into the default.
  // Other unusable values, such as -5 or "10", do take the default below.
  if (v != nullptr && v->kind() == json::Kind::U64 && v->as_u64() == 0) {
    return std::unexpected(
        StoreError::other("`max_tokens` is 0, which leaves no room for a map: ask for at least 1 (1024 when left out)"));
  }
  return std::min(count_arg(arguments, "max_tokens", kMapTokens), kMaxMapTokens);
}

// The plural is a bare "s", so the word passed in must form its plural that way.
std::string count_phrase(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

std::string revision_of(const Repo& repo) {
  if (repo.at) return *repo.at;
  auto head = calvorine_machine::git::git_indexed(repo.path.string(), {"rev-parse", "HEAD"});
  // When git gives no commit, as in a repository without any, the symbolic name is passed on and
  // opening the graph reports what is wrong with it.
  if (!head || head->empty()) return "HEAD";
  return *head;
}

// A shorter revision, such as the fallback "HEAD", stays whole.
std::string short_rev(std::string_view revision) { return std::string(revision.substr(0, 8)); }

std::string two_decimals(double value) {
  char buf[32];
  // 0.9 becomes "0.90". snprintf cuts an overlong number instead of writing past the buffer.
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

StoreError index_failure(const calvorine_index::Error& e) { return StoreError::other("repo index: " + e.display()); }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    // A part that ends in its own line break, as those of find_symbol do, is thus followed by an
    // empty line before the next heading.
    if (!out.empty()) out += "\n";
    out += p;
  }
  return out;
}

}  // namespace parts

using namespace parts;

// ---- paths ----

namespace {

// `path` lies inside `root` by whole components: the rest after it, else none.
std::optional<std::string> inside(const fs::path& root, const fs::path& path) {
  // Both paths are normalised as text, without looking at the disk, so ".." is resolved but
  // symbolic links are not. With root "/a/b/", the path "/a/b/src/x.cc" gives "src/x.cc", while
  // "/a/bc/x.cc" is refused because "bc" is not "b". The root itself gives an empty string, which
  // is not the same as none.
  auto r = root.lexically_normal();
  auto p = path.lexically_normal();
  auto ri = r.begin(), pi = p.begin();
  for (; ri != r.end(); ++ri) {
    if (ri->empty()) continue;  // the empty last component of a trailing slash
    if (pi == p.end() || *pi != *ri) return std::nullopt;
    ++pi;
  }
  fs::path rest;
  for (; pi != p.end(); ++pi) rest /= *pi;
  return calvorine_index::text::lossy_utf8(rest.string());
}

// Needs the slash and so at least one character more than the name: "core/x" lies in "core", but
// "core" and "core2/x" do not.
bool starts_with_dir(std::string_view path, std::string_view name) {
  return path.size() > name.size() && path.substr(0, name.size()) == name && path[name.size()] == '/';
}

}  // namespace

// Translates a path from the caller into one relative to this repository. None means that the path
// points elsewhere: find_symbol and references then skip the repository, while repo_map drops only
// that focus file.
std::optional<std::string> relative(const std::vector<Repo>& list, const Repo& repo, std::string_view path) {
  if (!path.empty() && path.front() == '/') return inside(repo.path, fs::path(std::string(path)));
  while (path.starts_with("./")) path.remove_prefix(2);
  // With several repositories, a leading repository name selects one. Given "web" and "api", the
  // path "web/src" yields none for "api" and "src" for "web". With a single repository there is
  // nothing to select between, and this test is left out.
  if (list.size() > 1) {
    for (const Repo& other : list) {
      if (other.name != repo.name && starts_with_dir(path, other.name)) return std::nullopt;
    }
  }
  if (starts_with_dir(path, repo.name)) {
    // A top-level folder that happens to bear the repository's own name keeps the path whole.
    std::error_code ec;
    if (fs::exists(repo.path / std::string(path), ec)) return std::string(path);
    return std::string(path.substr(repo.name.size() + 1));
  }
  return std::string(path);
}

// Gives the source line a definition starts on, for display under its heading. None, for a missing
// or blank line, makes the callers leave that line out.
std::optional<std::string> signature(query::Source& source, const std::string& path, std::size_t line) {
  auto text = source.line(path, line);
  if (!text) return std::nullopt;
  // The byte order mark goes first, so that white space behind it on a file's first line is
  // trimmed as well.
  std::string_view trimmed =
      calvorine_index::text::trim_unicode(calvorine_index::text::without_bom(*text));
  if (trimmed.empty()) return std::nullopt;
  if (calvorine_index::text::char_count(trimmed) <= kSignatureChars) return std::string(trimmed);
  // One character is given up for the ellipsis, so a shortened line is exactly kSignatureChars
  // long.
  return std::string(calvorine_index::text::first_chars(trimmed, kSignatureChars - 1)) + "…";
}

// ---- references ----

namespace {

std::string where(const query::Reference& r) {
  const std::string path = calvorine_index::text::one_line_path(r.path);
  if (r.symbol) return path + ":" + std::to_string(r.symbol->line) + " " + r.symbol->name;
  return path + " (top level)";
}

std::string how(const query::Reference& r) {
  using Tag = query::RefKind::Tag;
  // A rule's reference is described by its edge and rule alone; the resolution wording and the
  // count below are for the other kinds.
  if (r.kind.tag == Tag::Rule) return r.kind.edge + " (rule " + r.kind.rule + ")";
  std::string out = r.kind.tag == Tag::Test ? "test, " : "reference, ";
  out += calvorine_index::graph::resolution_wording(r.kind.via);
  // A single occurrence goes without a count; three add ", ×3".
  if (r.kind.count > 1) out += ", ×" + std::to_string(r.kind.count);
  return out;
}

}  // namespace

// Writes the references in the order given and never sorts them, so whatever comes first survives
// the limit. Seven references with a limit of five give five lines and "…and 2 more".
void push_refs(std::string& out, const std::vector<query::Reference>& refs, std::size_t limit) {
  if (refs.empty()) {
    out += "    (none found)\n";
    return;
  }
  std::size_t written = 0;
  for (const query::Reference& r : refs) {
    if (written == limit) break;
    // A reference of kind Test already opens with "test, " in how, so the suffix marks only other
    // references that come from test code.
    const bool test_code = r.test && r.kind.tag != query::RefKind::Tag::Test;
    out += "    " + two_decimals(r.confidence) + "  " + where(r) + " — " + how(r) + (test_code ? ", test code" : "") + "\n";
    ++written;
  }
  if (refs.size() > written) out += "    …and " + std::to_string(refs.size() - written) + " more\n";
}

// ---- the three lookups ----

namespace {

// One repository's index and its graph at the revision the session reads there, the graph shared
// with every other call reading that revision.
struct Opened {
  // Callers use this value for the source and the heading too. Asking git again could give another
  // commit if HEAD moved in between, and the lines would no longer fit the graph.
  std::string revision;
  calvorine_index::Index index;
  calvorine_index::SharedGraph graph;
};

std::expected<Opened, StoreError> open_graph(const Repo& repo) {
  std::string revision = revision_of(repo);
  auto index = calvorine_index::Index::open(repo.path.string());
  if (!index) return std::unexpected(index_failure(index.error()));
  auto graph = calvorine_index::shared_graph(*index, revision);
  if (!graph) return std::unexpected(index_failure(graph.error()));
  return Opened{std::move(revision), std::move(*index), std::move(*graph)};
}

// What a repository's graph could not take in (the packs its index could not use, then the rules
// and the files it left out, with why), one "Note: " line each, named by the repository: an answer
// silent about them would pass for one over the whole repository.
void note_problems(std::vector<std::string>& notes, const Repo& repo, const std::vector<std::string>& problems) {
  for (const std::string& p : problems) notes.push_back("Note: " + repo.name + ": " + p);
}

std::string with_notes(std::string reply, const std::vector<std::string>& notes) {
  if (notes.empty()) return reply;
  while (!reply.empty() && reply.back() == '\n') reply.pop_back();
  reply += "\n";
  for (const std::string& n : notes) reply += "\n" + n;
  return reply + "\n";
}

// Looks in one repository after another and adds a part for each that has matches. The limit goes
// to each query separately, so with several repositories the answer can list more definitions than
// the limit.
Answer find_symbol(const std::vector<Repo>& list, const json::Value& arguments) {
  auto name = CV_TRY(name_arg(arguments));
  const auto kind = opt_text(arguments, "kind");
  const auto path = opt_text(arguments, "path");
  const std::size_t limit = count_arg(arguments, "limit", kFindLimit);
  std::vector<std::string> out;
  std::vector<std::string> notes;
  for (const Repo& repo : list) {
    std::optional<std::string> under;
    if (path) {
      under = relative(list, repo, *path);
      // Skipped before the index is opened, so a repository the path does not concern costs
      // nothing and adds no notes.
      if (!under) continue;
    }
    auto opened = CV_TRY(open_graph(repo));
    const std::string& revision = opened.revision;
    calvorine_index::Index* index = &opened.index;
    const calvorine_index::RepoGraph* graph = opened.graph.get();
    // Noted before the check for matches: a repository where nothing was found is the one whose
    // left-out files matter most to the reader.
    note_problems(notes, repo, graph->problems);
    auto found = query::find(graph->graph, name, under ? std::optional<std::string_view>(*under) : std::nullopt,
                             kind ? std::optional<std::string_view>(*kind) : std::nullopt, limit);
    if (found.found.empty()) continue;
    // The source is needed only to show signatures, so it is opened only once there is a match.
    auto source = index->source(revision);
    if (!source) return std::unexpected(index_failure(source.error()));
    // The heading counts what the limit held back too: 20 listed and 5 more read "25 definitions".
    const std::string total = count_phrase(found.found.size() + found.more, "definition");
    std::string part = repo.name + " at " + short_rev(revision) + " — ";
    part += found.exact ? total + " named `" + name + "`:\n"
                        : "nothing is named exactly `" + name + "`; " + total + " containing it:\n";
    for (const query::Found& f : found.found) {
      part += calvorine_index::text::one_line_path(f.path) + ":" + std::to_string(f.line) + "  " + f.kind + " " +
              f.name + "  (" + count_phrase(f.references, "reference") + ", " + count_phrase(f.tests, "test") +
              (f.test ? ", test code" : "") + ")\n";
      if (auto sig = signature(*source, f.path, f.line)) part += "    " + *sig + "\n";
    }
    if (found.more > 0) {
      part += "…and " + std::to_string(found.more) + " more; narrow with `path` or `kind`, or raise `limit`.\n";
    }
    out.push_back(std::move(part));
  }
  // Finding nothing is a normal reply, not an error, so the notes can still go with it.
  if (out.empty()) {
    return with_notes("No definition named `" + name + "`, or containing it, in " + scope_words(list, arguments) + ".", notes);
  }
  return with_notes(joined(out), notes);
}

// Takes exact names only, unlike find_symbol, and shows both directions for each definition: what
// refers to it and what it refers to.
Answer references(const std::vector<Repo>& list, const json::Value& arguments) {
  auto name = CV_TRY(name_arg(arguments));
  const auto path = opt_text(arguments, "path");
  const std::size_t limit = count_arg(arguments, "limit", kReferencesLimit);
  std::vector<std::string> out;
  std::vector<std::string> notes;
  for (const Repo& repo : list) {
    std::optional<std::string> under;
    if (path) {
      under = relative(list, repo, *path);
      if (!under) continue;
    }
    auto opened = CV_TRY(open_graph(repo));
    const std::string& revision = opened.revision;
    calvorine_index::Index* index = &opened.index;
    const calvorine_index::RepoGraph* graph = opened.graph.get();
    note_problems(notes, repo, graph->problems);
    const auto& g = graph->graph;
    std::vector<calvorine_index::graph::NodeIndex> defs;
    for (auto n : g.definitions_named(name)) {
      // The path narrows the definitions, not the references: users of a chosen definition are
      // listed wherever they are in the repository.
      if (!under || query::under(g.node(n).path(), *under)) defs.push_back(n);
    }
    if (defs.empty()) continue;
    auto source = index->source(revision);
    if (!source) return std::unexpected(index_failure(source.error()));
    std::string part = repo.name + " at " + short_rev(revision) + " — " + count_phrase(defs.size(), "definition") +
                       " named `" + name + "`:\n";
    // Only the first kDefinitionsShown definitions are written out, which bounds the answer for a
    // very common name. The limit argument applies to each of the two lists under each definition.
    for (std::size_t i = 0; i < defs.size() && i < kDefinitionsShown; ++i) {
      const query::References refs = query::references(g, defs[i]);
      const query::Found& f = refs.found;
      part += "\n" + f.kind + " " + f.name + " — " + calvorine_index::text::one_line_path(f.path) + ":" +
              std::to_string(f.line) + (f.test ? " (test code)" : "") + "\n";
      if (auto sig = signature(*source, f.path, f.line)) part += "    " + *sig + "\n";
      // The number in brackets is the full count, even where push_refs stops at the limit.
      part += "  Referenced by (" + std::to_string(refs.referenced_by.size()) + "):\n";
      push_refs(part, refs.referenced_by, limit);
      part += "  Refers to (" + std::to_string(refs.refers_to.size()) + "):\n";
      push_refs(part, refs.refers_to, limit);
    }
    if (defs.size() > kDefinitionsShown) {
      part += "\n…and " + std::to_string(defs.size() - kDefinitionsShown) + " more definitions of `" + name +
              "`; pass `path` to pick one.\n";
    }
    out.push_back(std::move(part));
  }
  if (out.empty()) {
    return with_notes("No definition named exactly `" + name + "` in " + scope_words(list, arguments) +
                          ". `find_symbol` lists near misses.",
                      notes);
  }
  // Explains the figures push_refs prints. The values are written out here as text, so they must
  // be changed together with the scores the index gives.
  return with_notes(joined(out) +
         "\nConfidence is how sure the index is that a name refers to that definition: 0.95 defined in the same "
         "file, 0.9 imported from it, 0.7 in scope through a glob or module import, 0.5 by name alone — each split "
         "across the candidates when several match.",
                    notes);
}

// Draws one map per repository, all within a shared token budget. It does not use open_graph but
// follows the same order: revision, index, graph, then source.
Answer repo_map(const std::vector<Repo>& list, const json::Value& arguments) {
  const std::uint64_t budget = CV_TRY(budget_arg(arguments));
  // Integer division splits the budget evenly and leaves the remainder unused: 1000 over 3
  // repositories gives 333 each. The floor of 1 keeps a share from becoming 0, so 2 over 3 gives 1
  // each. The list must not be empty, as its size is the divisor.
  const std::uint64_t each = std::max<std::uint64_t>(1, budget / list.size());
  const auto focus_files = opt_strs(arguments, "focus_files");
  const auto focus_symbols = opt_strs(arguments, "focus_symbols");
  std::vector<std::string> out;
  std::vector<std::string> notes;
  for (const Repo& repo : list) {
    calvorine_index::map::RepoMapOptions options;
    for (const std::string& f : focus_files) {
      if (auto rel = relative(list, repo, f)) options.focus_files.push_back(std::move(*rel));
    }
    // Symbols carry no repository, so each map gets the full list, while focus files are sorted
    // out by relative.
    options.focus_symbols = focus_symbols;
    options.max_tokens = each;
    const std::string revision = revision_of(repo);
    auto index = calvorine_index::Index::open(repo.path.string());
    if (!index) return std::unexpected(index_failure(index.error()));
    auto graph = calvorine_index::shared_graph(*index, revision);
    if (!graph) return std::unexpected(index_failure(graph.error()));
    note_problems(notes, repo, (*graph)->problems);
    auto source = index->source(revision);
    if (!source) return std::unexpected(index_failure(source.error()));
    auto map = calvorine_index::map::repo_map((*graph)->graph, (*graph)->modules, *source, options);
    std::string part = repo.name + " at " + short_rev(revision) + " — " + std::to_string(map.shown) + " of " +
                       std::to_string(map.total) + " definitions in " + count_phrase(map.files, "file") +
                       " across " + count_phrase(map.modules, "Module") + ", ~" + std::to_string(map.tokens) +
                       " tokens:\n";
    // Tells two empty maps apart: a repository with no definitions at all, and one whose
    // definitions do not fit its share of the budget.
    if (map.shown == 0) {
      part += map.total == 0 ? "(no definitions: no Analyzer parses this repo's languages)\n"
                              : "(the budget is too small for even one definition; raise max_tokens)\n";
    }
    part += map.text;
    // Each repository adds its part even when its map is empty, so there is no separate reply for
    // nothing found.
    out.push_back(std::move(part));
  }
  return with_notes(joined(out), notes);
}

// The closing note on edits the tools cannot see: the repositories read at HEAD with changes
// git status reports.
std::string with_uncommitted_note(std::string reply, const std::vector<Repo>& list) {
  std::vector<std::string> dirty;
  for (const Repo& r : list) {
    // A repository fixed at a commit is read there on purpose, so its working changes have no
    // bearing on the answer.
    if (r.at) continue;
    // Untracked files appear in this output too and count as changes. If git fails, the repository
    // is left out of the note and the answer stands.
    auto status = calvorine_machine::git::git_indexed(r.path.string(), {"status", "--porcelain"});
    if (status && !calvorine_core::util::trim(*status).empty()) dirty.push_back(r.name);
  }
  if (dirty.empty()) return reply;
  // Stripping the end first lets the two line breaks below leave exactly one empty line before the
  // note.
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == ' ' || reply.back() == '\t' || reply.back() == '\r')) {
    reply.pop_back();
  }
  std::string names;
  for (const std::string& n : dirty) {
    if (!names.empty()) names += ", ";
    names += n;
  }
  reply += "\n\nNote: " + names + (dirty.size() == 1 ? " has" : " have") +
           " uncommitted changes. This reads committed code (HEAD) only; commit to include them.";
  return reply;
}

}  // namespace

Answer answer(ToolHost& host, const TaskScope& scope, std::vector<Repo> list, std::string_view tool,
              const json::Value& arguments) {
  Answer reply;
  if (tool == "find_symbol") reply = find_symbol(list, arguments);
  else if (tool == "references") reply = references(list, arguments);
  else if (tool == "repo_map") reply = repo_map(list, arguments);
  else if (tool == "impact") reply = impact(host, scope, list, arguments);
  else return std::unexpected(StoreError::other("unknown tool: " + std::string(tool)));
  // An error goes back as it is, without running git status for a note that would have no reply to
  // follow.
  if (!reply) return reply;
  return with_uncommitted_note(std::move(*reply), list);
}

// The entry for calls whose repositories come from the task's scope and the arguments; a failure
// to settle them is returned before any tool runs.
Answer call(ToolHost& host, const TaskScope& scope, std::string_view tool, const json::Value& arguments) {
  auto list = repos(host, scope, arguments);
  if (!list) return std::unexpected(std::move(list).error());
  return answer(host, scope, std::move(*list), tool, arguments);
}

// The entry for calls bound to a review: the repositories come from the binding's worktrees
// instead of the scope, and from there on the path is the same as in call.
Answer call_for_review(ToolHost& host, const TaskScope& scope, const review::ReviewBinding& binding,
                       std::string_view tool, const json::Value& arguments) {
  // Recorded before anything can fail, so a call that ends in an error is noted as well.
  host.note_index_call(scope, tool);
  std::vector<Repo> list;
  for (const review::BoundRepo& b : binding.repos) {
    std::error_code ec;
    // A worktree that is not on this disk is left out, and the others can still be answered for.
    if (!fs::exists(b.worktree, ec)) continue;
    list.push_back(Repo{b.repo, fs::path(), fs::path(b.worktree), b.base, std::nullopt});
  }
  // Checked before pick, so that an absence of worktrees is reported as such and not as a problem
  // with the arguments.
  if (list.empty()) {
    return std::unexpected(
        StoreError::other("this Review Session has no worktree on this machine, so there is no code to index"));
  }
  auto picked = pick(std::move(list), arguments, "these Changes");
  if (!picked) return std::unexpected(std::move(picked).error());
  return answer(host, scope, std::move(*picked), tool, arguments);
}

}  // namespace calvorine_machine::mcp::index_tools
