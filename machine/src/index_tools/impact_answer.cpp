
/*
 * Answers an impact query in plain text, either for the symbols and files the agent names or, when
 * it names none, for the committed work in each repository of the call. impact picks the route;
 * both routes compute an Impact per repository, turn it into text with render_impact and join the
 * texts. A ledger or index error ends the whole answer, while a commit comparison that fails
 * becomes one line and the loop goes on.
 */
#include "facade/index.h"
#include "git/diff.h"
#include "git/impact_between.h"
#include "impact/queries.h"
#include "index_tools/answer_parts.h"
#include "index_tools/index_tools.h"
#include "store/events.h"
#include "text/utf8.h"
#include "store/events_tasks.h"

namespace calvorine_machine::mcp::index_tools {

namespace json = calvorine_core::json;
namespace impact_ns = calvorine_index::impact;
using namespace parts;

namespace {

// "{:<n}": the text padded with blanks on its right; a longer one is written whole.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  // The width counts bytes, not characters: "test" at width 7 gets three blanks, and a name with
  // multi-byte characters gets fewer than its look suggests.
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// A Rule reach brings its own wording in edge, and a CoChange reach tells its strength by the
// number of commits; the others have a fixed word.
std::string how(const impact_ns::Reach& reach) {
  switch (reach.kind) {
    case impact_ns::Reach::Kind::Caller: return "caller";
    case impact_ns::Reach::Kind::Test: return "test";
    case impact_ns::Reach::Kind::Rule: return reach.edge;
    case impact_ns::Reach::Kind::CoChange: return "changes with it (" + std::to_string(reach.support) + " commits)";
  }
  // The switch has no default label, so a compiler can warn when an enumerator is added without a
  // case; this return covers a value no case matches.
  return "caller";
}

// Keeps the order of via and writes the path for a step without a name, so no step drops out of
// the chain.
std::string path_back(const std::vector<impact_ns::Step>& via) {
  std::string out;
  for (const impact_ns::Step& s : via) {
    if (!out.empty()) out += " ← ";
    out += s.name ? *s.name : calvorine_index::text::one_line_path(s.path);
  }
  return out;
}

// The targets one repository gets from the agent's "symbols" and "files".
std::vector<impact_ns::Target> targets_in(const std::vector<Repo>& list, const Repo& repo,
                                          const std::vector<std::string>& symbols,
                                          const std::vector<std::string>& files) {
  std::vector<impact_ns::Target> out;
  for (const std::string& entry : symbols) {
    // The last '#' splits the entry, so "src/a.cpp#run" gives the path "src/a.cpp" and the name
    // "run", and a path may itself hold a '#'.
    const auto hash = entry.rfind('#');
    if (hash == std::string::npos) {
      // A bare name is not tied to a path, so it becomes a target in each repository of the list.
      out.emplace_back(impact_ns::SymbolTarget{entry, std::nullopt});
      continue;
    }
    auto under = relative(list, repo, std::string_view(entry).substr(0, hash));
    // The path lies outside this repository; the pass for another one may still take the entry.
    if (!under) continue;
    out.emplace_back(impact_ns::SymbolTarget{entry.substr(hash + 1), std::move(*under)});
  }
  for (const std::string& file : files) {
    if (auto rel = relative(list, repo, file)) out.emplace_back(impact_ns::FileTarget{std::move(*rel)});
  }
  return out;
}

Answer named(const std::vector<Repo>& list, const json::Value& arguments, const std::vector<std::string>& symbols,
             const std::vector<std::string>& files, std::size_t limit) {
  std::vector<std::string> out;
  for (const Repo& repo : list) {
    auto targets = targets_in(list, repo, symbols, files);
    // Skipping here keeps the index of a repository that none of the entries concern from being
    // opened.
    if (targets.empty()) continue;
    const std::string revision = revision_of(repo);
    auto index = calvorine_index::Index::open(repo.path.string());
    if (!index) return std::unexpected(index_failure(index.error()));
    auto reach = impact_ns::impact_of_targets(*index, revision, targets, impact_ns::ImpactOptions{}, true);
    if (!reach) return std::unexpected(index_failure(reach.error()));
    // A bare name is tried in each repository, so with several of them one that found nothing
    // stays silent. A single repository is still rendered, and its text says "(nothing)".
    if (list.size() > 1 && reach->changed.empty()) continue;
    out.push_back(render_impact(repo.name + " at " + short_rev(revision) + " — Impact of changing what you named",
                                *reach, limit, true));
  }
  // Reached when each repository was skipped, for want of targets or of a match.
  if (out.empty()) return "Nothing you named is in " + scope_words(list, arguments) + ".";
  return joined(out);
}

Answer committed(ToolHost& host, const TaskScope& scope, const std::vector<Repo>& list, std::size_t limit) {
  // Read from the ledger at most once, and only when a repository brings no base of its own; later
  // repositories reuse it.
  std::optional<calvorine_core::domain::Task> task;
  std::vector<std::string> out;
  for (const Repo& repo : list) {
    std::string base;
    if (repo.base) {
      base = *repo.base;
    } else {
      if (!task) {
        auto conn = host.open_ledger(scope.project_id);
        if (!conn) return std::unexpected(std::move(conn).error());
        auto read = calvorine_core::store::events::get_task(*conn, scope.task_id);
        if (!read) return std::unexpected(std::move(read).error());
        task = std::move(*read);
      }
      auto resolved = host.resolve_base_branch(*task, repo.source.string(), scope.project_id);
      if (!resolved) return std::unexpected(std::move(resolved).error());
      base = std::move(*resolved);
    }
    // The comparison starts at what diff_point gives for the base, not at the base name. The
    // heading shows the name together with the short hashes of both ends.
    auto from = calvorine_machine::git::diff_point(repo.path.string(), base);
    auto got = calvorine_machine::git::ImpactBetween::between(repo.path.string(), repo.name, from, "HEAD");
    // Trouble in one repository is reported in its place, so the others still get their impact.
    if (!got.impact) {
      out.push_back(repo.name + " — could not compute Impact: " + got.error.value_or("unknown error"));
      continue;
    }
    const std::string heading = repo.name + " — Impact of the committed work against `" + base + "` (" +
                                short_rev(got.impact->base) + ".." + short_rev(got.impact->head) + ")";
    out.push_back(render_impact(heading, *got.impact, limit, false));
  }
  return joined(out);
}

}  // namespace

std::string render_impact(const std::string& heading, const impact_ns::Impact& impact, std::size_t limit, bool named) {
  // Starts from the items the index cut off, so the headline counts them too: 10 cut off and
  // groups of 3 and 4 items give 17 reached.
  std::size_t reached = impact.truncated;
  for (const auto& g : impact.groups) reached += g.items.size();
  std::string out = heading + ": " + std::to_string(impact.changed.size()) + " changed, " + std::to_string(reached) +
                    " reached.\nChanged:\n";
  for (const impact_ns::Changed& c : impact.changed) {
    const std::string change = padded(impact_ns::change_name(c.change), 8);
    out += "  " + change + " " + calvorine_index::text::one_line_path(c.path);
    // Without a symbol the wording depends on the route. named is tested before analyzed, so a
    // file the agent named reads as the whole file whether or not it was parsed.
    if (c.symbol) {
      out += ":" + std::to_string(c.symbol->line) + " " + c.symbol->kind + " " + c.symbol->name + "\n";
    } else if (named) {
      out += " (the whole file)\n";
    } else if (c.analyzed) {
      out += " (top-level code)\n";
    } else {
      out += " (whole file; no Analyzer parses it)\n";
    }
  }
  if (impact.changed.empty()) out += "  (nothing)\n";
  out += "Reached (confidence, how, where, path back to the change):\n";
  if (reached == 0) out += "  (nothing found reaching it)\n";
  std::size_t written = 0;
  // The break in the inner loop leaves only one group; this flag carries the stop to the outer
  // loop.
  bool full = false;
  // The limit is tested before each item only, so a group's directory line can stand with none.
  for (const impact_ns::ImpactGroup& g : impact.groups) {
    if (full) break;
    out += "  " + calvorine_index::text::one_line_path(g.dir) + "/\n";
    for (const impact_ns::Impacted& item : g.items) {
      if (written == limit) {
        full = true;
        break;
      }
      const std::string path = calvorine_index::text::one_line_path(item.path);
      const std::string place =
          item.symbol ? path + ":" + std::to_string(item.symbol->line) + " " + item.symbol->name : path;
      const std::string steps = item.depth > 1 ? " (" + std::to_string(item.depth) + " steps)" : "";
      // The column for how is 7 wide; a longer text, such as the co-change one, is written whole
      // and shifts the rest of its row.
      out += "    " + two_decimals(item.confidence) + "  " + padded(how(item.reach), 7) + " " + place + "  ← " +
             path_back(item.via) + steps + "\n";
      ++written;
    }
  }
  // What the limit held back shows with a higher one; what the index cut off (past its caps of
  // items per file and of files) shows at no limit, so the hint for it names the caps instead.
  const std::size_t held_back = reached - impact.truncated - written;
  // With 70 items listed, 10 cut off and a limit of 60, reached is 80 and 80 - 10 - 60 leaves 10
  // held back. It cannot drop below zero, because written counts listed items only.
  if (held_back > 0) {
    out += "  …and " + std::to_string(held_back) + " more, less confident; raise `limit` to see them.\n";
  }
  if (impact.truncated > 0) {
    // Default options give the caps to name, the same defaults that named passes to its query.
    const impact_ns::ImpactOptions caps;
    out += "  …and " + std::to_string(impact.truncated) + " more the index left out, past its cap of " +
           std::to_string(caps.per_file_cap) + " per file and " + std::to_string(caps.file_cap) +
           " files; no `limit` shows them.\n";
  }
  for (const std::string& p : impact.problems) out += "Note: " + p + "\n";
  return out;
}

Answer impact(ToolHost& host, const TaskScope& scope, const std::vector<Repo>& list, const json::Value& arguments) {
  // Tested before the arguments are read, so such a session is refused even when it names symbols
  // or files.
  if (scope.kind == SessionKind::Chat || scope.kind == SessionKind::Global) {
    return std::unexpected(
        StoreError::other("`impact` needs a change set, which a session with no Task does not have"));
  }
  const auto symbols = opt_strs(arguments, "symbols");
  const auto files = opt_strs(arguments, "files");
  const std::size_t limit = count_arg(arguments, "limit", kImpactLimit);
  // opt_strs drops blank entries, so a list holding only blanks counts as naming nothing and leads
  // to the committed work.
  if (symbols.empty() && files.empty()) return committed(host, scope, list, limit);
  return named(list, arguments, symbols, files, limit);
}

}  // namespace calvorine_machine::mcp::index_tools
