/*
 * Judges, without running anything, whether an agent's tool call would write into a read-only
 * place, and words the texts that tell an agent so. A shell command goes from bash_refusal to
 * scan, which walks its segments in order, keeps track of the working directory and hands each
 * segment to the redirection, git or file-operand check. These checks end in ReadOnly::inside,
 * which compares resolved paths, or ReadOnly::contains_repo_dir, which also recognises other
 * checkouts of a listed repository. File edits skip the parsing and go straight to inside. An
 * empty denied list short-circuits both refusals, so a session without read-only places pays for
 * no path resolution.
 */
#include "agent/read_only_check.h"

#include <algorithm>
#include <initializer_list>
#include <span>

#include "agent/command_words.h"
#include "agent/push_guard.h"
#include "agent/read_only.h"
#include "git/names.h"

namespace calvorine_machine::agent::read_only {

namespace fs = std::filesystem;
using calvorine_core::json::Value;
using push_guard::Segment;

// This text reaches the agent as its whole answer, so it also has to say what to do instead of
// retrying.
const std::string_view kRefusal =
    "This repository is read-only for agents (the user marked it so in Project settings). You can read it, search "
    "it and run read-only git commands in it, but you cannot change it: no edits, new files, commits or pushes. Do "
    "not try another way. If the task needs a change here, say so in a comment on the task.";

namespace {

// Compares whole path components, not characters, so "/work/app-old" does not begin with
// "/work/app". Equal paths count as a match, which makes a denied folder itself denied. Both sides
// must already be resolved, since links are not followed here.
bool begins_with(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// Strips the folder so that "/usr/bin/git" and "git" reach the same branch in scan.
std::string_view program_name(std::string_view first) {
  auto slash = first.find_last_of('/');
  return slash == std::string_view::npos ? first : first.substr(slash + 1);
}

bool one_of(std::string_view w, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), w) != names.end();
}

// A word that push_guard::join cannot turn into a path gives false: file targets must be known to
// lie inside, unlike git directories, where an unknown one counts as denied.
bool target_inside(const std::optional<fs::path>& cwd, std::string_view word, const ReadOnly& ro) {
  auto path = push_guard::join(cwd, word);
  return path && ro.inside(*path);
}

// Looks for output redirections among a segment's words, with the target either attached or in the
// next word. For "2>>log" the digit is skipped, the first ">" leaves ">log", the second is removed
// and "log" is checked; for ">" alone the following word is taken.
bool redirection_writes(const Segment& words, const std::optional<fs::path>& cwd, const ReadOnly& ro) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    std::string_view w = words[k];
    std::size_t i = 0;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i;
    // Skips words that are all digits (or empty) and words whose first character after the digits
    // is not ">", so a ">" in the middle of a word is no redirection here.
    if (i == w.size() || w[i] != '>') continue;
    std::string_view rest = w.substr(i + 1);
    std::optional<std::string_view> target;
    if (rest.empty()) {
      if (k + 1 < words.size()) target = words[k + 1];
    } else if (rest.front() == '>') {
      rest.remove_prefix(1);
      if (!rest.empty()) target = rest;
      else if (k + 1 < words.size()) target = words[k + 1];
    } else {
      target = rest;
    }
    if (target && target_inside(cwd, *target, ro)) return true;
  }
  return false;
}

// Picks the operands the named program would change and tests only those, so reading from a
// read-only place into another one stays allowed. A program in none of the lists leaves the
// targets empty and the answer false.
bool file_targets_write(std::string_view program, std::span<const std::string> args,
                        const std::optional<fs::path>& cwd, const ReadOnly& ro) {
  std::vector<std::string_view> operands;
  for (const std::string& a : args)
    if (a.empty() || !a.starts_with("-")) operands.push_back(a);
  std::vector<std::string_view> targets;
  if (one_of(program, {"rm", "mv", "unlink", "rmdir", "touch", "mkdir", "shred", "tee", "truncate", "patch"})) {
    targets = operands;
  } else if (one_of(program, {"cp", "ln", "rsync", "scp", "install"})) {
    // The last operand is the destination; the ones before it are sources, which are only read.
    if (!operands.empty()) targets.push_back(operands.back());
  } else if (one_of(program, {"chmod", "chown", "chgrp"})) {
    // The first operand is the mode or owner, not a file: for "chmod 755 a b" the targets are "a"
    // and "b".
    if (operands.size() > 1) targets.assign(operands.begin() + 1, operands.end());
  } else if (program == "dd") {
    for (const std::string& a : args)
      if (a.starts_with("of=")) targets.push_back(std::string_view(a).substr(3));
  } else if (one_of(program, {"sed", "perl", "ruby"})) {
    // These programs print to standard output unless told to edit in place. The prefix test also
    // accepts a backup suffix, as in "-i.bak".
    bool in_place = std::any_of(args.begin(), args.end(),
                                [](const std::string& a) { return a.starts_with("-i") || a == "--in-place"; });
    if (!in_place) return false;
    // Without an expression option the first operand is the script itself: "sed -i s/a/b/ f.txt"
    // leaves "f.txt" as the target. With "-e" every operand is kept, the expression included, as
    // it is not told apart from the files.
    bool expression = std::any_of(args.begin(), args.end(),
                                  [](const std::string& a) { return a == "-e" || a == "--expression"; });
    if (expression) targets = operands;
    else if (operands.size() > 1) targets.assign(operands.begin() + 1, operands.end());
  }
  return std::any_of(targets.begin(), targets.end(), [&](std::string_view t) { return target_inside(cwd, t, ro); });
}

// Works from a list of what reads: any subcommand not recognised falls through to false and is
// treated as a write, so a new git command is refused until it is added here. Subcommands that
// both read and write are decided by their flags and first operand.
bool is_git_read(std::string_view sub, std::span<const std::string> rest) {
  static constexpr std::string_view kReads[] = {
      "annotate", "blame", "cat-file", "check-attr", "check-ignore", "cherry", "count-objects", "describe", "diff",
      "diff-files", "diff-index", "diff-tree", "fetch", "for-each-ref", "grep", "help", "log", "ls-files",
      "ls-remote", "ls-tree", "merge-base", "name-rev", "range-diff", "rev-list", "rev-parse", "shortlog", "show",
      "show-branch", "show-ref", "status", "var", "verify-commit", "verify-tag", "version", "whatchanged"};
  if (std::find(std::begin(kReads), std::end(kReads), sub) != std::end(kReads)) return true;
  // The first word after the subcommand that is not an option, which is the nested verb for
  // commands such as "remote" or "stash".
  std::optional<std::string_view> operand;
  for (const std::string& w : rest) {
    if (w.empty() || !w.starts_with("-")) {
      operand = w;
      break;
    }
  }
  auto any = [&](auto pred) { return std::any_of(rest.begin(), rest.end(), pred); };
  if (sub == "branch" || sub == "tag") {
    if (rest.empty()) return true;
    bool tag = sub == "tag";
    // A changing flag wins over a listing one, so this test comes before the one for "--list".
    // After it, "git branch" with options alone reads, "git branch new" writes because it has an
    // operand, and "git branch --list fix" reads again.
    bool writing = any([&](const std::string& w) {
      return one_of(w, {"-d", "-D", "-m", "-M", "-c", "-C", "-f", "-u", "--move", "--copy", "--force", "--delete",
                        "--unset-upstream", "--edit-description"}) ||
             w.starts_with("--set-upstream-to") || (tag && one_of(w, {"-a", "-s", "--annotate", "--sign"}));
    });
    if (writing) return false;
    return !operand || any([](const std::string& w) { return w == "-l" || w == "--list"; });
  }
  if (sub == "config")
    return any([](const std::string& w) { return w.starts_with("--get") || w == "--list" || w == "-l"; }) ||
           (operand && one_of(*operand, {"list", "get"}));
  if (sub == "notes") return !operand || one_of(*operand, {"list", "show"});
  if (sub == "reflog") return !operand || *operand == "show";
  if (sub == "remote") return !operand || one_of(*operand, {"get-url", "show"});
  // Unlike "remote" or "notes", a bare "git stash" changes the working tree, so an operand is
  // required here.
  if (sub == "stash") return operand && one_of(*operand, {"list", "show"});
  if (sub == "submodule") return !operand || one_of(*operand, {"status", "summary"});
  if (sub == "worktree") return operand && *operand == "list";
  return false;
}

// Steps over git's global options to find the subcommand and the directory it will work in, then
// asks about that directory only when the subcommand may write.
bool git_writes(std::span<const std::string> args, const std::optional<fs::path>& cwd, const ReadOnly& ro) {
  std::optional<fs::path> dir = cwd;
  bool known = true;
  std::size_t k = 0;
  for (; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "-C") {
      // With its value missing git stops with an error, so nothing is written.
      if (k + 1 >= args.size()) return false;
      // Each "-C" is taken relative to the one before, as git does, so "-C a -C b" ends in "a/b"
      // below the working directory.
      if (auto next = push_guard::join(dir, args[k + 1])) dir = next;
      else known = false;
      ++k;
    } else if (one_of(a, {"-c", "--config-env", "--super-prefix", "--namespace"})) {
      // These options take their value from the next word; without this step the value would be
      // mistaken for the subcommand.
      ++k;
    } else if (a == "--git-dir" || a == "--work-tree") {
      ++k;
      // The repository is named directly rather than found from the directory. It is not followed,
      // so a writing subcommand is then refused as soon as anything at all is denied.
      known = false;
    } else if (a.starts_with("--git-dir=") || a.starts_with("--work-tree=")) {
      known = false;
    } else if (a.starts_with("-")) {
      continue;
    } else {
      break;
    }
  }
  if (k >= args.size()) return false;
  if (is_git_read(args[k], args.subspan(k + 1))) return false;
  if (!known) return !ro.denied().empty();
  return ro.contains_repo_dir(dir);
}

std::string pair_lines(const std::vector<RepoPair>& pairs) {
  std::string out;
  for (const auto& [name, location] : pairs) {
    if (!out.empty()) out += '\n';
    out += "- `" + name + "` — " + location;
  }
  return out;
}

}  // namespace

// Every place is resolved once here, because inside compares against denied_ as stored. The
// checkouts are also kept unresolved in repos_ for the shared git folder comparison; the extra
// places go into denied_ only.
ReadOnly ReadOnly::make(const std::vector<std::string>& repos, const std::vector<std::string>& extra) {
  ReadOnly ro;
  for (const auto& r : repos) {
    ro.repos_.emplace_back(r);
    ro.denied_.push_back(resolve(r));
  }
  for (const auto& e : extra) ro.denied_.push_back(resolve(e));
  return ro;
}

bool ReadOnly::inside(const fs::path& path) const {
  if (denied_.empty()) return false;
  const fs::path resolved = resolve(path);
  return std::any_of(denied_.begin(), denied_.end(), [&](const fs::path& d) { return begins_with(resolved, d); });
}

// A checkout elsewhere can belong to the same repository, so a directory outside every denied
// place still counts when its shared git folder equals that of a listed checkout: a commit there
// would write to that repository.
bool ReadOnly::contains_repo_dir(const std::optional<fs::path>& dir) const {
  if (!dir) return !denied_.empty();
  if (inside(*dir)) return true;
  auto shared = push_guard::common_dir(*dir);
  if (!shared) return false;
  return std::any_of(repos_.begin(), repos_.end(), [&](const fs::path& repo) {
    auto theirs = push_guard::common_dir(repo);
    return theirs && *theirs == *shared;
  });
}

// The directory is taken by value and changed by "cd" as the segments go by, so in "cd repo && rm
// x" the operand is judged inside "repo". A nested shell gets a copy, and its own "cd" does not
// reach the segments after it. The depth bounds the recursion.
bool scan(std::string_view command, std::optional<fs::path> cwd, unsigned depth, const ReadOnly& ro) {
  for (const Segment& segment : push_guard::segments(command)) {
    // Has to come before the empty-words test and the branches that continue, because a
    // redirection writes whatever the program is, even for a segment with no program.
    if (redirection_writes(segment, cwd, ro)) return true;
    auto words = push_guard::command_words(segment);
    if (words.empty()) continue;
    std::string_view program = program_name(words.front());
    auto args = words.subspan(1);
    if (program == "cd" || program == "pushd") {
      // The directory becomes unknown when there is no operand or it cannot be joined. From then
      // on a writing git command is refused if anything is denied.
      cwd = args.empty() ? std::nullopt : push_guard::join(cwd, args.front());
      continue;
    }
    if (one_of(program, {"sh", "bash", "dash", "zsh"}) && depth <= 2) {
      auto c = std::find(args.begin(), args.end(), "-c");
      if (c != args.end() && c + 1 != args.end() && scan(*(c + 1), cwd, depth + 1, ro)) return true;
      continue;
    }
    if (program == "eval" && depth <= 2) {
      // The shell's eval joins its arguments with spaces and parses the result anew, so a command
      // split over several words must be put together before it is scanned.
      std::string joined;
      for (const std::string& a : args) {
        if (!joined.empty()) joined += ' ';
        joined += a;
      }
      if (scan(joined, cwd, depth + 1, ro)) return true;
      continue;
    }
    if (program == "gh" && args.size() >= 2 && args[0] == "pr" && args[1] == "create") {
      if (ro.contains_repo_dir(cwd)) return true;
      continue;
    }
    if (program == "git") {
      if (git_writes(args, cwd, ro)) return true;
      continue;
    }
    if (file_targets_write(program, args, cwd, ro)) return true;
  }
  return false;
}

std::optional<std::string> bash_refusal(std::string_view command, const fs::path& cwd, const ReadOnly& ro) {
  if (ro.denied().empty()) return std::nullopt;
  if (!scan(command, cwd, 0, ro)) return std::nullopt;
  return std::string(kRefusal);
}

bool is_edit_tool(std::string_view name) { return one_of(name, {"Edit", "MultiEdit", "Write", "NotebookEdit"}); }

// Only the tools named in is_edit_tool are judged; an input whose path is missing or not a string
// gives no refusal.
std::optional<std::string> edit_refusal(std::string_view tool_name, const Value& tool_input, const fs::path& cwd,
                                        const ReadOnly& ro) {
  if (ro.denied().empty() || !is_edit_tool(tool_name)) return std::nullopt;
  const Value* path = tool_input.find(tool_name == "NotebookEdit" ? "notebook_path" : "file_path");
  if (path == nullptr || !path->is_string()) return std::nullopt;
  // With std::filesystem an absolute right-hand path replaces the left one, so absolute and
  // relative tool paths both come out right.
  if (!ro.inside(cwd / fs::path(path->as_string()))) return std::nullopt;
  return std::string(kRefusal);
}

std::optional<std::string> prompt_section(const std::vector<RepoPair>& repos) {
  if (repos.empty()) return std::nullopt;
  return "## Read-only repositories\n\nThe user has marked these repositories read-only for agents:\n\n" +
         pair_lines(repos) +
         "\n\nRead them as much as you like — open and search files, run read-only git commands — but do not change "
         "anything in them: no edits, no new files, no commits, no pushes. Calvorine refuses writes there, and "
         "nothing in them is ever merged. If the task seems to need a change in one of them, say so in a comment on "
         "the task instead.";
}

// The sandbox remark appears only together with freed repositories, since it qualifies the
// permission just given; names in `still_sandboxed` alone produce no notice.
std::optional<std::string> change_notice(const std::vector<RepoPair>& freed, const std::vector<RepoPair>& added,
                                         const std::vector<std::string>& still_sandboxed) {
  if (freed.empty() && added.empty()) return std::nullopt;
  std::string out = "The user just changed which repositories are read-only for agents.";
  if (!freed.empty()) {
    out += "\n\nNo longer read-only — you may now edit, commit and push here as in any other repository of this "
           "task:\n" +
           pair_lines(freed);
    if (!still_sandboxed.empty()) {
      std::string names;
      for (const auto& n : still_sandboxed) {
        if (!names.empty()) names += ", ";
        names += "`" + n + "`";
      }
      out += "\n\nThis session started under the macOS sandbox, which still refuses writes to " + names +
             " until the session is restarted. If the task needs a change there, say so in a comment on the task.";
    }
  }
  if (!added.empty()) {
    out += "\n\nNow read-only — read them, but do not change anything in them from here on: no edits, no new files, "
           "no commits, no pushes. If the task needs a change in one, say so in a comment on the task instead:\n" +
           pair_lines(added);
  }
  return out;
}

// Compares what was fixed when the session started with the new setting. Without hook context the
// answer is a restart in every case.
bool needs_restart(const session::SpawnedReadOnly& spawned, const fs::path& repo, const fs::path& in_task,
                   bool now_read_only, bool hook_context) {
  if (!hook_context) return true;
  const fs::path t = resolve(in_task);
  if (spawned.native_sandbox) {
    // The native sandbox keeps the list it was started with, so a restart is needed exactly when
    // the repository's state then differs from the state now.
    bool started_read_only = std::any_of(spawned.read_only_paths.begin(), spawned.read_only_paths.end(),
                                         [&](const std::string& p) { return resolve(p) == t; });
    return started_read_only ? !now_read_only : now_read_only;
  }
  // Without the native sandbox a newly read-only repository needs no restart. One that was freed
  // does if the session's denied list still names it, either by its place in the task or by the
  // repository's own path.
  if (now_read_only) return false;
  const fs::path r = resolve(repo);
  return std::any_of(spawned.sandbox_denied.begin(), spawned.sandbox_denied.end(), [&](const std::string& p) {
    fs::path d = resolve(p);
    return d == t || d == r;
  });
}

}  // namespace calvorine_machine::agent::read_only
