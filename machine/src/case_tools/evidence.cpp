/*
 * Turns the evidence rows of a tool call into typed rows and checks that the files and lines they
 * point at exist in the commits at the tips of the task's worktrees. parse_evidence judges only
 * the shape of the rows; check_evidence then needs the repositories from workspace_repos and
 * returns each row with its path and repo settled. Between the two, count_pointed_lines can gather
 * the line counts per repository, so that checking many rows does not ask git again for each. A
 * row that fails is refused with an error giving its 1-based number.
 */
#include "case_tools/evidence.h"
#include "case_tools/evidence_counts.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "case_tools/tool_texts.h"
#include "git/diff.h"
#include "git/line_counts.h"
#include "git/runner.h"
#include "mcp/tool_host.h"
#include "project/workspace.h"
#include "util/text.h"

namespace calvorine_machine::mcp::case_ {

namespace fs = std::filesystem;
using calvorine_core::json::Kind;
using calvorine_core::json::Value;

namespace {

std::string quoted_row(std::size_t n, const std::string& claim) {
  return "evidence " + std::to_string(n) + " (\"" + claim + "\") ";
}

// An item that is not an object reads as one with no keys, so read_evidence_row refuses it for its
// missing `claim`.
const Value* member(const Value& item, std::string_view key) {
  return item.is_object() ? item.find(key) : nullptr;
}

// A line field: a non-negative JSON integer; anything else is absent.
std::optional<std::uint64_t> line_arg(const Value* v) {
  // A line number sent as the string "12" counts as not given; a `code` row is then refused for
  // lacking its lines, while a `test` row goes through without a range.
  if (v == nullptr || v->kind() != Kind::U64) return std::nullopt;
  return v->as_u64();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// `path` relative to `root` when it begins with every component of `root`; none otherwise.
std::optional<std::string> below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest.generic_string();
}

// Brings the ways of writing a path to the one form git is asked about. With a worktree at /w/app,
// "/w/app/src/a.rs" becomes "src/a.rs", and so does "./src/a.rs". count_pointed_lines and check_at
// both go through here, which is what makes their lookup keys agree.
std::string normalised_path(const std::vector<WorkspaceRepo>& repos, const std::string& path) {
  for (const WorkspaceRepo& r : repos) {
    if (auto rest = below(fs::path(path), r.worktree)) return *rest;
  }
  std::string_view p = path;
  while (p.starts_with("./")) p.remove_prefix(2);
  return std::string(p);
}

// Lets check_at treat test and code pointers alike. The two pointers lead into the row being
// checked, so writing through them changes that row; they hold only while its pointer variant is
// not replaced. The range is a copy.
struct Located {
  std::optional<std::string>* repo;
  std::string* path;
  std::optional<calvorine_core::domain::LineRange> range;
};

}  // namespace

std::vector<WorkspaceRepo> workspace_repos_in(const std::vector<std::string>& repo_paths, const fs::path& workspace) {
  std::vector<WorkspaceRepo> out;
  for (const std::string& repo_path : repo_paths) {
    fs::path p = fs::path(repo_path).lexically_normal();
    // A path written with a trailing slash, such as "/src/app/", has an empty last component; its
    // parent is "/src/app", which gives the name app.
    if (!p.has_filename()) p = p.parent_path();
    const std::string name = p.filename().string();
    // Joined to the workspace, "." or ".." would name the workspace itself or the directory above
    // it instead of a repository.
    if (name.empty() || name == "." || name == "..") continue;
    WorkspaceRepo repo{name, workspace / name, std::nullopt};
    // With an error code, exists does not throw, and a directory that cannot be examined is left
    // out like a missing one.
    std::error_code ec;
    if (!fs::exists(repo.worktree, ec)) continue;
    auto head = git::git_indexed(repo.worktree.string(), {"rev-parse", "HEAD"});
    // A repository without a readable HEAD stays in the list with no tip, so that refusals can
    // still name it.
    if (head && !head->empty()) repo.tip = *head;
    out.push_back(std::move(repo));
  }
  return out;
}

Refusable<std::vector<WorkspaceRepo>> workspace_repos(ToolHost& host, const TaskScope& scope) {
  auto project = host.project(scope.project_id);
  if (!project) return std::unexpected(project.error());
  auto workspace = calvorine_machine::project::workspace_dir(scope.task_id);
  if (!workspace) return std::unexpected(workspace.error());
  return workspace_repos_in(project->repo_paths, *workspace);
}

std::vector<CaseTip> tips_of(const std::vector<WorkspaceRepo>& repos) {
  std::vector<CaseTip> tips;
  for (const WorkspaceRepo& r : repos) {
    if (r.tip) tips.push_back(CaseTip{r.name, *r.tip});
  }
  return tips;
}

std::string short_(std::string_view commit) { return calvorine_core::util::cut_chars(commit, 7); }

std::optional<std::string> text_arg(const Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string t = calvorine_core::util::trim(v->as_string());
  if (t.empty()) return std::nullopt;
  return t;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) calvorine_core::util::next_code_point(text, i);
  return n;
}

// Looks at the form of the row only, never at files. The claim is read first because later
// refusals quote it to help the agent find the row.
Refusable<Evidence> read_evidence_row(const Value& item, std::size_t n) {
  const std::string num = std::to_string(n);
  auto claim = text_arg(member(item, "claim"));
  if (!claim) return std::unexpected(refuse("evidence " + num + " has no `claim`"));
  const auto start = line_arg(member(item, "start_line"));
  const auto end = line_arg(member(item, "end_line"));
  if (end && !start) return std::unexpected(refuse("evidence " + num + " has an `end_line` but no `start_line`"));
  // Keeping only the low 32 bits would let 4294967297 pass as line 1.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Has to come before the range is built, since the casts there would silently drop the high
  // bits.
  for (const auto& [key, v] : {std::pair{"start_line", start}, std::pair{"end_line", end}}) {
    if (v && *v > kMax) {
      return std::unexpected(refuse(quoted_row(n, *claim) + "has `" + key + "` " + std::to_string(*v) +
                                    "; lines are 1-based and at most 4294967295"));
    }
  }
  std::optional<calvorine_core::domain::LineRange> range;
  // A start alone means a single line: start_line 12 gives 12 to 12. Zero and backward ranges are
  // let through here and refused in check_at.
  if (start) range = calvorine_core::domain::LineRange{static_cast<std::uint32_t>(*start),
                                                       static_cast<std::uint32_t>(end ? *end : *start)};
  auto repo = text_arg(member(item, "repo"));
  // A missing or blank kind reads as `none`, so a row with nothing but a claim is accepted.
  const std::string kind = text_arg(member(item, "kind")).value_or("none");
  Evidence row{*claim, EvidencePointer{EvidencePointer::None{}}, calvorine_core::domain::EvidenceOrigin::Author};
  if (kind == "test" || kind == "code") {
    auto path = text_arg(member(item, "path"));
    if (!path) return std::unexpected(refuse(quoted_row(n, *claim) + "needs a `path`"));
    if (kind == "test") {
      // The lines are optional for a test, which its name can identify, whereas a code pointer is
      // refused without them.
      row.pointer.v = EvidencePointer::Test{repo, *path, range, text_arg(member(item, "name"))};
      return row;
    }
    if (!range) {
      return std::unexpected(refuse(quoted_row(n, *claim) + "is `code` and needs the lines: `start_line` (and `end_line`)"));
    }
    row.pointer.v = EvidencePointer::Code{repo, *path, *range, text_arg(member(item, "note")).value_or("")};
    return row;
  }
  if (kind == "ran") {
    auto command = text_arg(member(item, "command"));
    if (!command) return std::unexpected(refuse(quoted_row(n, *claim) + "is `ran` and needs the `command`"));
    row.pointer.v = EvidencePointer::Ran{*command, text_arg(member(item, "outcome")).value_or("")};
    return row;
  }
  if (kind == "none") return row;
  return std::unexpected(refuse("evidence " + num + " has kind `" + kind + "`; use one of test, code, ran, none"));
}

Refusable<std::vector<Evidence>> parse_evidence(const Value& value) {
  if (!value.is_array()) return std::unexpected(refuse("`evidence` must be an array"));
  std::vector<Evidence> rows;
  rows.reserve(value.as_array().size());
  for (std::size_t i = 0; i < value.as_array().size(); ++i) {
    auto row = read_evidence_row(value.as_array()[i], i + 1);
    // The first bad row ends the reading, so the caller gets one refusal and no partial list.
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

// Calls git::line_counts_at once per repository with all the paths wanted there. The result is
// keyed by worktree and path, the same pair check_at looks up.
TipLineCounts count_pointed_lines(const std::vector<WorkspaceRepo>& repos, const std::vector<Evidence>& rows) {
  // The same path and candidates `check_evidence` will look at, gathered per repository.
  std::map<const WorkspaceRepo*, std::vector<std::string>> wanted;
  for (const Evidence& row : rows) {
    const std::optional<std::string>* repo = nullptr;
    const std::string* path = nullptr;
    if (const auto* t = std::get_if<EvidencePointer::Test>(&row.pointer.v)) repo = &t->repo, path = &t->path;
    if (const auto* c = std::get_if<EvidencePointer::Code>(&row.pointer.v)) repo = &c->repo, path = &c->path;
    // Rows of kind ran or none have no path and need no count.
    if (path == nullptr) continue;
    const std::string normal = normalised_path(repos, *path);
    for (const WorkspaceRepo& r : repos) {
      // Without a named repo the path is wanted from each repository that has a tip, because
      // check_at must know whether more than one holds it.
      if (!r.tip || (*repo && r.name != **repo)) continue;
      // The key is the address of an element of `repos`, which stays valid because the list is not
      // changed during the call.
      auto& paths = wanted[&r];
      if (std::find(paths.begin(), paths.end(), normal) == paths.end()) paths.push_back(normal);
      if (*repo) break;  // the first repository of that name, as the check takes it
    }
  }
  TipLineCounts counted;
  for (const auto& [r, paths] : wanted) {
    const auto counts = git::line_counts_at(r->worktree.string(), *r->tip, paths);
    // Relies on line_counts_at answering with one entry per path, in the order of `paths`.
    for (std::size_t i = 0; i < paths.size(); ++i) counted[{r->worktree.string(), paths[i]}] = counts[i];
  }
  return counted;
}

namespace {

// Settles the path, picks the candidate repositories, finds which of them hold the file at their
// tip and insists on exactly one before comparing the lines. The row is taken by value, so the
// caller's copy is untouched when a check fails.
Refusable<Evidence> check_at(const std::vector<WorkspaceRepo>& repos, std::size_t n, Evidence row,
                             const TipLineCounts* counted) {
  Located at{nullptr, nullptr, std::nullopt};
  if (auto* t = std::get_if<EvidencePointer::Test>(&row.pointer.v)) at = Located{&t->repo, &t->path, t->range};
  if (auto* c = std::get_if<EvidencePointer::Code>(&row.pointer.v)) at = Located{&c->repo, &c->path, c->range};
  if (at.path == nullptr) return row;
  const std::string prefix = quoted_row(n, row.claim);
  *at.path = normalised_path(repos, *at.path);
  const std::string& path = *at.path;
  // Needs no git, so it comes before any lookup. It also guarantees a start of at least 1 and an
  // end not below it for the length check further down.
  if (at.range && (at.range->start == 0 || at.range->end < at.range->start)) {
    return std::unexpected(refuse(prefix + "has lines " + std::to_string(at.range->start) + "\u2013" +
                                  std::to_string(at.range->end) + "; lines are 1-based and the range runs forwards"));
  }
  std::vector<const WorkspaceRepo*> candidates;
  if (*at.repo) {
    for (const WorkspaceRepo& r : repos) {
      if (r.name == **at.repo) candidates.push_back(&r);
    }
    if (candidates.empty()) {
      std::vector<std::string> names;
      for (const WorkspaceRepo& r : repos) names.push_back(r.name);
      return std::unexpected(refuse(prefix + "names repo `" + **at.repo + "`, which is not in this workspace (it has: " +
                                    joined(names) + ")"));
    }
    // Repository paths in different places can end in the same name; the first one counts, as in
    // count_pointed_lines.
    candidates.resize(1);
  } else {
    if (repos.empty()) {
      return std::unexpected(
          refuse(prefix + "points at " + path + ", but this task has no worktree on this machine to check it against"));
    }
    for (const WorkspaceRepo& r : repos) candidates.push_back(&r);
  }
  std::vector<std::pair<const WorkspaceRepo*, std::uint64_t>> holding;
  for (const WorkspaceRepo* r : candidates) {
    // Without a commit there is nothing to look in, but the candidate still appears in the refusal
    // as "(no commits)".
    if (!r->tip) continue;
    std::optional<std::uint64_t> count;
    // The default iterator is only a filler for the case without counts; the null test on the next
    // line keeps it from being compared. A pair missing from the map falls back to asking git.
    const auto known = counted != nullptr ? counted->find({r->worktree.string(), path}) : TipLineCounts::const_iterator{};
    if (counted != nullptr && known != counted->end()) count = known->second;
    else count = git::line_count_at(r->worktree.string(), *r->tip, path);
    if (count) holding.emplace_back(r, *count);
  }
  if (holding.empty()) {
    std::vector<std::string> listed;
    for (const WorkspaceRepo* r : candidates) {
      listed.push_back(r->tip ? r->name + " at " + short_(*r->tip) : r->name + " (no commits)");
    }
    return std::unexpected(refuse(prefix + "points at " + path + ", which does not exist on the branch tip (" +
                                  joined(listed) +
                                  "). If you have not committed it yet, commit first: the Case is checked against "
                                  "what is committed."));
  }
  // A path found in several repositories is not guessed at; the agent has to name one.
  if (holding.size() > 1) {
    std::vector<std::string> names;
    for (const auto& [r, count] : holding) names.push_back(r->name);
    return std::unexpected(refuse(prefix + "points at " + path + ", which exists in more than one repo (" +
                                  joined(names) + "); say which with `repo`"));
  }
  const auto& [repo, count] = holding.front();
  // The end is inclusive: in a file of 10 lines, an end of 10 passes and 11 is refused. An empty
  // file has 0 lines, so no range fits it.
  if (at.range && at.range->end > count) {
    return std::unexpected(refuse(prefix + "points at " + path + " lines " + std::to_string(at.range->start) +
                                  "\u2013" + std::to_string(at.range->end) + ", but that file has " +
                                  std::to_string(count) + " line" + (count == 1 ? "" : "s") +
                                  " on the branch tip (" + short_(*repo->tip) + "). Point at lines that are there."));
  }
  *at.repo = repo->name;
  return row;
}

}  // namespace

Refusable<Evidence> check_evidence(const std::vector<WorkspaceRepo>& repos, std::size_t n, Evidence row) {
  return check_at(repos, n, std::move(row), nullptr);
}

// `counted` must have been made from the same repositories at the same tips: its key holds no
// commit id, so counts from an earlier tip would be used unnoticed.
Refusable<Evidence> check_evidence(const std::vector<WorkspaceRepo>& repos, std::size_t n, Evidence row,
                                   const TipLineCounts& counted) {
  return check_at(repos, n, std::move(row), &counted);
}

// A test in repo app reads "test app/t/a.cpp:3-9 (adds)". Parts that are not set are left out with
// their punctuation, and a single line still shows both ends, as in ":12-12".
std::string pointer_words(const EvidencePointer& pointer) {
  auto place = [](const std::optional<std::string>& repo, const std::string& path) {
    return (repo ? *repo + "/" : std::string()) + path;
  };
  auto lines = [](const calvorine_core::domain::LineRange& r) {
    return ":" + std::to_string(r.start) + "-" + std::to_string(r.end);
  };
  if (const auto* t = std::get_if<EvidencePointer::Test>(&pointer.v)) {
    std::string out = "test " + place(t->repo, t->path);
    if (t->range) out += lines(*t->range);
    if (t->name) out += " (" + *t->name + ")";
    return out;
  }
  if (const auto* c = std::get_if<EvidencePointer::Code>(&pointer.v)) {
    std::string out = "code " + place(c->repo, c->path) + lines(c->range);
    if (!c->note.empty()) out += " \u2014 " + c->note;
    return out;
  }
  if (const auto* r = std::get_if<EvidencePointer::Ran>(&pointer.v)) {
    return "ran `" + r->command + "` \u2192 " + r->outcome;
  }
  return "nothing to point at";
}

}  // namespace calvorine_machine::mcp::case_
