/*
 * Builds the roots the editor shows, turns them and the reasons for having none into JSON, and
 * checks paths inside a root. Both root builders end in Root::make, which takes the name from the
 * repository and the branch from the folder shown. Path checking has two halves: resolve judges
 * the text of a relative path without touching the disk, and contained follows symbolic links on
 * disk. A caller needs resolve first, then contained on its result, because neither covers what
 * the other looks at.
 */
#include "editor/roots.h"

#include <cstdio>
#include <system_error>

#include "git/names.h"
#include "git/runner.h"
#include "json/record.h"

namespace calvorine_core::json {
namespace ed = calvorine_machine::editor;
// These specialisations stand in calvorine_core::json because a template can only be specialised
// in a namespace that encloses it. The strings are the JSON keys, so renaming one changes what the
// editor reads.
template <>
constexpr auto record<ed::Root> =
    record_def("Root", field("name", &ed::Root::name), field("path", &ed::Root::path),
               field("repoPath", &ed::Root::repo_path), field("branch", &ed::Root::branch));
template <>
constexpr auto record<ed::Unavailable::NotStarted> = record_def("variant Unavailable::NotStarted");
template <>
constexpr auto record<ed::Unavailable::OnAnotherMachine> =
    record_def("variant Unavailable::OnAnotherMachine", field("owner", &ed::Unavailable::OnAnotherMachine::owner));
template <>
constexpr auto record<ed::Unavailable::InTheCloud> = record_def("variant Unavailable::InTheCloud");
template <>
constexpr auto record<ed::Unavailable::TornDown> = record_def("variant Unavailable::TornDown");
template <>
constexpr auto record<ed::Unavailable::BranchNotHere> = record_def("variant Unavailable::BranchNotHere");
template <>
constexpr auto record<ed::Unavailable::RepoMissing> =
    record_def("variant Unavailable::RepoMissing", field("path", &ed::Unavailable::RepoMissing::path));
template <>
constexpr auto record<ed::Unavailable::NotARepo> =
    record_def("variant Unavailable::NotARepo", field("path", &ed::Unavailable::NotARepo::path));
template <>
constexpr auto record<ed::LocationOpen::Ready> =
    record_def("variant LocationOpen::Ready", field("roots", &ed::LocationOpen::Ready::roots));
template <>
constexpr auto record<ed::LocationOpen::Unavailable> =
    record_def("variant LocationOpen::Unavailable", field("reason", &ed::LocationOpen::Unavailable::reason));
}  // namespace calvorine_core::json

namespace calvorine_machine::editor {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;

CALVORINE_JSON_RECORD_IMPL(Root)
CALVORINE_JSON_RECORD_IMPL(Unavailable::NotStarted)
CALVORINE_JSON_RECORD_IMPL(Unavailable::OnAnotherMachine)
CALVORINE_JSON_RECORD_IMPL(Unavailable::InTheCloud)
CALVORINE_JSON_RECORD_IMPL(Unavailable::TornDown)
CALVORINE_JSON_RECORD_IMPL(Unavailable::BranchNotHere)
CALVORINE_JSON_RECORD_IMPL(Unavailable::RepoMissing)
CALVORINE_JSON_RECORD_IMPL(Unavailable::NotARepo)
CALVORINE_JSON_RECORD_IMPL(LocationOpen::Ready)
CALVORINE_JSON_RECORD_IMPL(LocationOpen::Unavailable)

namespace {
// In the same order as the alternatives of Unavailable::v; a new reason needs its tag at the
// matching position here and its name in debug_text.
constexpr std::string_view kUnavailableTags[] = {"notStarted", "onAnotherMachine", "inTheCloud", "tornDown",
                                                 "branchNotHere", "repoMissing", "notARepo"};
constexpr json::TaggedDef kUnavailableDef{"kind", "Unavailable", kUnavailableTags};
constexpr std::string_view kOpenTags[] = {"ready", "unavailable"};
// The outer tag is "status" and the reason's own is "kind", so the two tagged values nest without
// sharing a key.
constexpr json::TaggedDef kOpenDef{"status", "LocationOpen", kOpenTags};
}  // namespace
CALVORINE_JSON_TAGGED_IMPL(Unavailable, kUnavailableDef)
CALVORINE_JSON_TAGGED_IMPL(LocationOpen, kOpenDef)

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte of 0x80 or more would be negative and pass the test for
    // control characters below; as unsigned it is copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Picks the name by the variant's index, so kNames must keep the order of the alternatives. A
// RepoMissing with path /a gives RepoMissing { path: "/a" }.
std::string Unavailable::debug_text() const {
  static constexpr std::string_view kNames[] = {"NotStarted", "OnAnotherMachine", "InTheCloud", "TornDown",
                                                "BranchNotHere", "RepoMissing", "NotARepo"};
  std::string name(kNames[v.index()]);
  if (const auto* o = std::get_if<OnAnotherMachine>(&v)) return name + " { owner: " + quoted_literal(o->owner) + " }";
  if (const auto* m = std::get_if<RepoMissing>(&v)) return name + " { path: " + quoted_literal(m->path) + " }";
  if (const auto* n = std::get_if<NotARepo>(&v)) return name + " { path: " + quoted_literal(n->path) + " }";
  return name;
}

namespace {

std::string path_text(const fs::path& p) { return calvorine_machine::git::lossy_utf8(p.native()); }

// The path's components as POSIX reads them: empty ones dropped, "." dropped unless it leads.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound includes text.size(), so a trailing slash yields one last empty part, which is
  // dropped. The views point into `text`, which must outlive the result.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    // "./a//b/." gives ".", "a", "b": only a "." at offset 0 is kept, which lets resolve refuse
    // it.
    if (!part.empty() && !(part == "." && !(parts.empty() && start == 0))) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

// workspace_roots uses the same name to find a repository's folder, so a root's name and its
// folder in the workspace agree.
std::string repo_name(const fs::path& repo) { return calvorine_machine::git::worktree_name(repo.native()); }

Root Root::make(const fs::path& path, const fs::path& repo) {
  Root root;
  root.name = repo_name(repo);
  root.path = path_text(path);
  root.repo_path = path_text(repo);
  root.branch = calvorine_machine::git::current_branch(path.string());
  // An empty branch name is turned into none, so callers have a single form of "no branch" to
  // test.
  if (root.branch && root.branch->empty()) root.branch.reset();
  return root;
}

std::variant<Root, Unavailable> primary_root(const fs::path& path) {
  std::error_code ec;
  // A failed lookup counts as missing too, and this comes before git is asked, so a folder that is
  // not there is never reported as NotARepo.
  if (!fs::is_directory(path, ec) || ec) return Unavailable{Unavailable::RepoMissing{path_text(path)}};
  if (!calvorine_machine::git::git_indexed(path.string(), {"rev-parse", "--git-dir"})) {
    return Unavailable{Unavailable::NotARepo{path_text(path)}};
  }
  return Root::make(path, path);
}

// The result can be shorter than `repos`, or empty, so its positions do not match those of
// `repos`; pick a root by its name.
std::vector<Root> workspace_roots(const fs::path& workspace, const std::vector<std::string>& repos) {
  std::vector<Root> roots;
  for (const auto& repo : repos) {
    const fs::path folder = workspace / repo_name(repo);
    std::error_code ec;
    // A worktree's ".git" is a file, a clone's a folder: either counts.
    if (!fs::exists(folder / ".git", ec) || ec) continue;
    roots.push_back(Root::make(folder, repo));
  }
  return roots;
}

Result<fs::path> resolve(const fs::path& root, std::string_view rel) {
  if (rel.empty()) return std::unexpected(StoreError::other(quoted_literal(rel) + " is not a file path"));
  // A NUL would end the path early at the system's calls, naming another file than the one asked.
  if (rel.find('\0') != std::string_view::npos) {
    return std::unexpected(StoreError::other(quoted_literal(rel) + " holds a NUL character, which no file path can"));
  }
  const std::string plain = quoted_literal(rel) + " must be a plain path inside the root";
  // Joining an absolute path with operator/ would discard `root` altogether, so it is refused
  // before the join.
  if (rel.front() == '/') return std::unexpected(StoreError::other(plain));
  const auto parts = components(rel);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // ".." is refused wherever it stands, even in "a/../b", which would stay inside; "a/./b"
    // passes.
    if ((i == 0 && parts[i] == ".") || parts[i] == "..") return std::unexpected(StoreError::other(plain));
    // Whole components are compared at every depth: "sub/.git/config" is refused, while
    // ".gitignore" and ".github/x" pass.
    if (parts[i] == ".git") {
      return std::unexpected(StoreError::other(quoted_literal(rel) + " is inside .git, which is not a file of the Repo's"));
    }
  }
  return root / fs::path(std::string(rel));
}

// canonical needs an existing path, so the loop climbs until one resolves. With root /r and path
// /r/new/x.txt, where "new" is not there yet, it tries the file, then /r/new, then /r, and
// accepts.
Result<void> contained(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path canon_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  fs::path probe = path;
  fs::path canon;
  while (true) {
    canon = fs::canonical(probe, ec);
    if (!ec) break;
    fs::path parent = probe.parent_path();
    // The parent of "/" is "/" and that of a bare name is empty; without this test the climb would
    // never end.
    if (parent.empty() || parent == probe) return std::unexpected(StoreError::other("path has no existing ancestor"));
    probe = std::move(parent);
  }
  // Whole components: /a/bc does not lie in /a/b.
  auto r = canon_root.begin();
  auto p = canon.begin();
  for (; r != canon_root.end(); ++r, ++p) {
    // The end test comes first because `canon` may be shorter than the root, as when the climb
    // stopped above it. A path equal to the root is accepted.
    if (p == canon.end() || *p != *r) {
      return std::unexpected(StoreError::other(path_text(path) + " leads outside " + path_text(canon_root)));
    }
  }
  return {};
}

}  // namespace calvorine_machine::editor
