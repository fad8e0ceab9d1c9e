/*
 * Creates worktrees, finds which one holds a branch, and proves that a folder is a worktree git
 * made. Creating one follows a fixed order: check the names, make the parent folder, settle the
 * starting point (ensure_base_ref may fetch it), run "worktree add", then fill in the submodules.
 * add_worktree first tries to reuse the checkout in place or to move an older one there. The
 * lookups by branch rest on list_worktrees, and own_worktree builds on commit_dirs, following
 * git's pointers from the checkout to its records and back.
 */
#include "git/worktree.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "git/small_reads.h"
#include "git/submodules.h"
#include "util/text.h"

namespace calvorine_machine::git {

namespace fs = std::filesystem;
using calvorine_core::util::trim;

namespace {

// The checkouts "worktree list --porcelain" names, in order: folder and branch (none when detached).
std::vector<std::pair<std::string, std::optional<std::string>>> list_worktrees(const std::string& repo) {
  // Each "worktree" line opens an entry and a later "branch" line fills in its second half. If git
  // fails the list is empty, which callers cannot tell from a repository without worktrees.
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
  auto out = git_indexed(repo, {"worktree", "list", "--porcelain"});
  if (!out) return entries;
  std::size_t start = 0;
  const std::string& text = *out;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("worktree ")) {
      entries.emplace_back(trim(line.substr(9)), std::nullopt);
    } else if (line.starts_with("branch ") && !entries.empty()) {
      std::string branch = trim(line.substr(7));
      // Eleven is the length of "refs/heads/", so "refs/heads/main" is stored as "main", the form
      // that worktree_for_branch compares with.
      if (branch.starts_with("refs/heads/")) branch.erase(0, 11);
      entries.back().second = std::move(branch);
    }
  }
  return entries;
}

bool local_branch_exists(const std::string& repo, const std::string& name) {
  // The full ref name shuts out tags and remote branches, and "^{commit}" asks that it lead to a
  // commit that is really there.
  return git_indexed(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/" + name + "^{commit}"}).has_value();
}

std::string text_of(const fs::path& p) { return lossy_utf8(p.string()); }

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  // canonical fails for a path that does not exist; the path then comes back as given, so the
  // comparisons in add_worktree still have something to work on.
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

Result<void> make_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  return {};
}

}  // namespace

std::optional<std::string> worktree_for_branch(const std::string& repo, const std::string& branch) {
  std::string wanted = branch;
  if (wanted.starts_with("refs/heads/")) wanted.erase(0, 11);
  for (auto& [folder, on] : list_worktrees(repo)) {
    if (on && *on == wanted) return folder;
  }
  return std::nullopt;
}

std::optional<std::string> branch_checkout(const std::string& repo, const std::string& branch) {
  return worktree_for_branch(repo, branch);
}

std::map<std::string, std::optional<std::string>> worktree_branches(const std::string& repo) {
  std::map<std::string, std::optional<std::string>> map;
  // A detached checkout keeps its key, with no branch as its value.
  for (auto& [folder, on] : list_worktrees(repo)) map[folder] = on;
  return map;
}

bool ensure_base_ref(const std::string& repo, const std::string& base) {
  // A base git could read as an option is never fetched; the caller finds it missing.
  if (option_like(base)) return false;
  // A base the repository already knows costs no network run.
  if (verifies(repo, base)) return true;
  auto remotes = git_indexed(repo, {"remote"});
  if (!remotes || remotes->empty()) return false;
  GitOptions network;
  network.network = true;
  // Naming both sides of the refspec creates the local branch straight from the remote one. It
  // fails if the remote has no such branch, and the plain fetch below then asks for the name in
  // any form.
  if (git_with(repo, {"fetch", "origin", "refs/heads/" + base + ":refs/heads/" + base}, network)) {
    return verifies(repo, base);
  }
  (void)git_with(repo, {"fetch", "origin", base}, network);
  // Without an "origin/" branch the name may still resolve, for example as a commit id that the
  // fetch brought in.
  if (!verifies(repo, "origin/" + base)) return verifies(repo, base);
  if (verifies(repo, base)) return true;
  (void)git_indexed(repo, {"branch", "--track", base, "origin/" + base});
  // Asked afresh, since the result of the branch command is ignored.
  return verifies(repo, base);
}

Result<Worktree> add_worktree(const std::string& repo, const fs::path& workspace, const std::string& branch,
                              const std::string& base, PlacedCheckout placed_checkout) {
  CV_TRY_VOID(refuse_bad_branch(branch));
  const fs::path checkout = workspace / worktree_name(repo);
  CV_TRY_VOID(make_folder(workspace));
  std::error_code ec;
  // True once a checkout stands at its final path. The steps that would create one are skipped
  // from then on, while the submodule step at the end runs either way.
  bool placed = false;
  if (fs::exists(checkout / ".git", ec)) {
    // Reused whatever branch it has; a checkout whose records were lost is repaired first.
    if (placed_checkout == PlacedCheckout::ask_git && !git_indexed(text_of(checkout), {"rev-parse", "--git-dir"})) {
      (void)git_indexed(repo, {"worktree", "repair", text_of(checkout)});
    }
    placed = true;
  }
  // HEAD, the branch and the base asked in one git run; a base that needs a fetch, or names git
  // could not be given that way, take the questions one by one below.
  std::optional<std::vector<std::optional<std::string>>> asked;
  // The answers come in the order of the names: 0 is HEAD, 1 the branch, 2 the base.
  if (!placed) asked = resolve_names(repo, {"HEAD", branch, base});
  const bool has_head =
      placed || (asked ? (*asked)[0].has_value() : git_indexed(repo, {"rev-parse", "--verify", "--quiet", "HEAD"}).has_value());
  if (!has_head) {
    return std::unexpected(StoreError::other("repository " + repo +
                                             " has no commits yet — make an initial commit before starting a task"));
  }
  // The branch already exists, perhaps in a worktree of its own, so it must be checked out as it
  // is and not created with -b.
  if (!placed && (asked ? (*asked)[1].has_value() : verifies(repo, branch))) {
    auto found = worktree_for_branch(repo, branch);
    if (found) {
      // Compared in canonical form, so that a link somewhere in a path does not make one folder
      // look like two.
      const fs::path old = canonical_or_same(*found);
      const fs::path here = canonical_or_same(workspace);
      const fs::path target = canonical_or_same(checkout);
      // Only a checkout directly inside this workspace under another name is moved: "ws/old"
      // becomes "ws/app" when the repository's folder name is now "app". One that lives elsewhere
      // stays, and "worktree add" below then reports that the branch is in use.
      if (old.parent_path() == here && old != target && fs::exists(old, ec)) {
        (void)git_indexed(repo, {"worktree", "repair", text_of(old)});
        // The rename leaves the repository's records pointing at the old path, which is why a
        // repair with the new path must follow at once.
        fs::rename(old, checkout, ec);
        if (ec) return std::unexpected(StoreError::io(ec));
        (void)git_indexed(repo, {"worktree", "repair", text_of(checkout)});
        // The repair's own result is ignored; asking git from inside the moved folder shows
        // whether it worked.
        auto known = git_indexed(text_of(checkout), {"rev-parse", "--git-dir"});
        if (!known) {
          return std::unexpected(StoreError::other("moved the worktree at " + text_of(old) + " to " + text_of(checkout) +
                                                   ", but git no longer recognises it: " + known.error().display()));
        }
        placed = true;
      }
    }
    if (!placed) {
      CV_TRY_VOID(git_indexed(repo, {"worktree", "add", text_of(checkout), branch}));
      placed = true;
    }
  }
  if (!placed) {
    // A base the one run above already found needs no further look; otherwise it may need a fetch.
    const bool base_known = asked && (*asked)[2].has_value();
    // Groups as (base_known || ensure_base_ref) ? base : default_branch. The fetch is tried only
    // for a base not found yet, and a base found nowhere gives way to the default branch.
    const std::string start = base_known || ensure_base_ref(repo, base) ? base : default_branch(repo);
    CV_TRY_VOID(plain_word(start));
    CV_TRY_VOID(git_indexed(repo, {"worktree", "add", "-b", branch, text_of(checkout), start}));
  }
  // Also runs for a reused checkout, so submodules that an earlier attempt did not get to are
  // filled in now. If this fails the worktree itself stays, and the next call finds it placed.
  CV_TRY_VOID(checkout_submodules(repo, text_of(checkout)));
  return Worktree{checkout, branch, fs::path(repo)};
}

Result<void> add_branch_worktree(const std::string& repo, const fs::path& checkout, const std::string& start,
                                 const std::optional<std::string>& new_branch) {
  CV_TRY_VOID(plain_word(start, "branch name"));
  if (!local_branch_exists(repo, start)) {
    // A remote branch already known locally gives the tracking branch without a network run.
    if (git_indexed(repo, {"rev-parse", "--verify", "--quiet", "refs/remotes/origin/" + start})) {
      CV_TRY_VOID(git_indexed(repo, {"branch", "--track", start, "origin/" + start}));
    } else {
      (void)ensure_base_ref(repo, start);
    }
    // Checked again because ensure_base_ref is also satisfied by a tag or a commit, whereas this
    // function needs a local branch.
    if (!local_branch_exists(repo, start)) {
      return std::unexpected(StoreError::other("there is no branch `" + start + "` in " + repo));
    }
  }
  if (new_branch) {
    CV_TRY_VOID(refuse_bad_branch(*new_branch));
    if (local_branch_exists(repo, *new_branch)) {
      return std::unexpected(StoreError::other("a branch `" + *new_branch + "` already exists in " + repo));
    }
  }
  // Comes after the name and branch checks, so a refused request leaves no empty folder behind.
  CV_TRY_VOID(make_folder(checkout.parent_path()));
  if (new_branch) {
    CV_TRY_VOID(git_indexed(repo, {"worktree", "add", "--quiet", "-b", *new_branch, text_of(checkout), start}));
  } else {
    // This checks out start itself, which git refuses while another worktree holds that branch.
    CV_TRY_VOID(git_indexed(repo, {"worktree", "add", "--quiet", text_of(checkout), start}));
  }
  CV_TRY_VOID(checkout_submodules(repo, text_of(checkout)));
  return {};
}

Result<void> add_detached_worktree(const std::string& repo, const fs::path& checkout, const std::string& revision) {
  CV_TRY_VOID(plain_word(revision));
  if (!git_indexed(repo, {"rev-parse", "--verify", "--quiet", "HEAD"})) {
    return std::unexpected(StoreError::other("repository " + repo + " has no commits yet — there is nothing to check out"));
  }
  CV_TRY_VOID(make_folder(checkout.parent_path()));
  // Called only for the fetch it may do. Its answer is not needed, as "worktree add" fails by
  // itself on an unknown revision.
  ensure_base_ref(repo, revision);
  CV_TRY_VOID(git_indexed(repo, {"worktree", "add", "--detach", text_of(checkout), revision}));
  CV_TRY_VOID(checkout_submodules(repo, text_of(checkout)));
  return {};
}

namespace {

std::optional<std::string> first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  // An empty file gives no value, while an empty first line gives an empty string.
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

// The first element is the worktree's own records folder, which own_worktree relies on. With
// "gitdir: /r/.git/worktrees/w1" and a commondir of "../..", the answer is that folder followed by
// those of /r/.git/objects, /r/.git/refs and /r/.git/logs that exist. Anything that does not fit
// this layout gives an empty list.
std::vector<fs::path> commit_dirs(const fs::path& worktree) {
  // A linked worktree's ".git" is a file naming its records folder, which names the shared folder.
  std::error_code ec;
  if (!fs::is_regular_file(worktree / ".git", ec)) return {};
  auto pointer = first_line(worktree / ".git");
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!pointer || !pointer->starts_with(kPrefix)) return {};
  fs::path own(pointer->substr(kPrefix.size()));
  // Relative pointers count from the file that holds them: this one from the worktree, the
  // commondir text further down from the records folder.
  if (own.is_relative()) own = worktree / own;
  own = fs::weakly_canonical(own, ec);
  if (ec || !fs::is_directory(own, ec)) return {};
  auto common_text = first_line(own / "commondir");
  if (!common_text) return {};
  fs::path common(*common_text);
  if (common.is_relative()) common = own / common;
  common = fs::weakly_canonical(common, ec);
  // The objects folder is required as the sign of a real repository; refs and logs are added only
  // if present.
  if (ec || !fs::is_directory(common / "objects", ec)) return {};
  std::vector<fs::path> out{own};
  for (const char* sub : {"objects", "refs", "logs"}) {
    if (fs::is_directory(common / sub, ec)) out.push_back(common / sub);
  }
  return out;
}

Result<void> own_worktree(const fs::path& checkout, const std::optional<std::string>& repo) {
  const auto refused = [&] {
    return std::unexpected(calvorine_core::store::StoreError::other(
        lossy_utf8(checkout.string()) +
        " is not the worktree git made for this task (a link or another folder stands in its place); nothing "
        "in it was changed"));
  };
  std::error_code ec;
  // The parent is looked at too, because a link there would lead the whole checkout elsewhere.
  // symlink_status is used throughout so that links are seen and not followed.
  for (const fs::path& place : {checkout, checkout.parent_path()}) {
    if (fs::is_symlink(fs::symlink_status(place, ec))) return refused();
  }
  if (!fs::is_directory(fs::symlink_status(checkout, ec)) || !fs::is_regular_file(fs::symlink_status(checkout / ".git", ec))) {
    return refused();
  }
  const auto dirs = commit_dirs(checkout);
  if (dirs.empty()) return refused();
  const fs::path records = dirs.front();
  // The records name this checkout's ".git" back.
  const auto back = first_line(records / "gitdir");
  if (!back) return refused();
  const fs::path named = fs::weakly_canonical(fs::path(*back), ec);
  // A copied ".git" file leads to genuine records, but these name the original place: records
  // naming "/w/app/.git" refuse a checkout at "/w/copy". The final ec belongs to the second
  // weakly_canonical call, so the order of the conditions matters.
  if (ec || named != fs::weakly_canonical(checkout / ".git", ec) || ec) return refused();
  // Without a repository to compare with, it is enough that the checkout and its records name each
  // other.
  if (!repo) return {};
  auto common = git_indexed(*repo, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common) return refused();
  const fs::path shared = fs::weakly_canonical(fs::path(*common), ec);
  // The records must lie directly in this repository's own folder: for "/r/.git" that is
  // "/r/.git/worktrees/<id>". A worktree of some other repository is refused here.
  if (ec || records.parent_path() != shared / "worktrees") return refused();
  return {};
}

}  // namespace calvorine_machine::git
