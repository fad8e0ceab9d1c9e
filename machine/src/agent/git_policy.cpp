/*
 * Decides whether a shell command line amounts to one plain git command that may run, and words
 * the refusal when it does not. judge splits the line into words with its own small quote-aware
 * scanner, refusing at the first character a shell would act on, then checks that the first word
 * is git and hands the subcommand and its arguments to subcommand_verdict. That function matches
 * the subcommand against fixed lists and per-command argument checks, and finally looks for
 * options that run a program or write a file. An empty optional means the command may run, and a
 * string is the complete refusal. No state outlives a call.
 */
#include "agent/git_policy.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "util/text.h"

namespace calvorine_machine::agent::git_policy {

namespace {

// The reason lands straight after "refused to run ", so it has to read as a noun phrase naming the
// thing refused. Wrap a reason only once, or the surrounding text appears twice.
std::string refusal(std::string_view reason) {
  return "Calvorine refused to run " + std::string(reason) +
         ". This is the Chat panel, which works in the user's real repositories on whatever branch they are on, so "
         "it runs git — and only git — and anything that changes the repository asks the user first. Do not look "
         "for another way around this: tell the user plainly what you wanted to run and why, and let them decide.";
}

// Fills the first "{}" only and does not scan the inserted value, so a user's word that itself
// contains "{}" is shown as typed. Text without a placeholder comes back unchanged.
std::string with(std::string_view text, std::string_view value) {
  std::string out(text);
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// These reasons are bare phrases for refusal() to wrap. Those containing "{}" must go through
// with() first, or the agent would be shown the braces.
constexpr std::string_view kEmpty = "an empty command";
constexpr std::string_view kControl =
    "a command line containing `{}`. It could run a second command, or send this one's output somewhere, and then "
    "the line the user approved is not the line that ran — so the whole line is refused rather than any part of it "
    "allowed";
constexpr std::string_view kSubstitution =
    "a command line containing `{}` inside double quotes, where the shell would still substitute a command's output "
    "into it";
constexpr std::string_view kTrailingBackslash = "a command line ending in a backslash";
constexpr std::string_view kOpenQuote = "a command line with a quote that is never closed";
constexpr std::string_view kNotGit = "`{}`, which is not git. The Chat panel runs git and nothing else";
constexpr std::string_view kNoSubcommand = "`git` with no subcommand";
constexpr std::string_view kGlobalOption =
    "`git {}`. Git's global options are refused — `-c`, `-C`, `--exec-path`, `--git-dir` and `--work-tree` each "
    "point git at another repository or at a command of its own, which is not something a user can sensibly "
    "approve. Run the subcommand plainly instead";
constexpr std::string_view kNotListed =
    "`git {}`, which is not on the Chat panel's list of git commands. The list is deliberately short — it is the "
    "user's real checkout, not a worktree — so if this is genuinely what's needed, say so and let the user run it";
constexpr std::string_view kPruning =
    "a git command that prunes unreachable objects, which is what makes lost commits recoverable. Nothing in a chat "
    "needs it";
// Shared by the commands in kRuns, `bisect run`, `rebase --exec` and `submodule foreach`, so the
// wording has to suit all of them.
constexpr std::string_view kRunsProgram =
    "a git command whose job is to run another program of the repository's choosing. Approving `git` cannot be "
    "approval for whatever that program turns out to be";
constexpr std::string_view kPlumbing =
    "a plumbing command that moves or removes refs directly, with none of the checks the porcelain commands do";
constexpr std::string_view kHistoryRewrite =
    "a history rewrite of the whole repository. It changes every commit id, and every clone anybody else has is "
    "left unable to merge — far past what one approval can cover";
constexpr std::string_view kClean =
    "`git clean`, which deletes untracked files outright. Files that were never committed cannot be recovered "
    "afterwards, so this one is the user's own to run";
// Shared by `add`, `rebase` and `commit`, which is why it names no command.
constexpr std::string_view kEditor =
    "a git command that would open an interactive editor. Nobody can type into it here, so it would hang until the "
    "session gave up — pass the message or the argument on the command line instead";
constexpr std::string_view kForcePush =
    "`git push --force`, which can overwrite commits on the remote that nobody has a copy of. `git push "
    "--force-with-lease` refuses unless the remote is where you last saw it — use that, and the user still gets "
    "asked.";
constexpr std::string_view kDeletingRefs =
    "`git push` deleting or mirroring remote refs. Deleting a branch on a shared remote is not something to do on "
    "the user's behalf — tell them what you would delete and let them run it.";
constexpr std::string_view kRefDeletion =
    "`git push` with a `:ref` refspec, which deletes that ref on the remote. Say what should be deleted and let the "
    "user run it.";
constexpr std::string_view kHardReset =
    "`git reset --hard`, which throws away every uncommitted change in the working tree with no way back. Move the "
    "branch with `git reset --soft` or `git reset` and let the user decide what to do with the changes, or tell "
    "them to run the hard reset themselves if that is really what they want.";
constexpr std::string_view kStash =
    "a stash `pop`/`drop`/`clear`. The stash stack is shared by every worktree of this repository — other sessions "
    "push onto the same one — so removing an entry can take work that is not yours. `git stash list`, `show`, "
    "`push` and `apply` are allowed.";
constexpr std::string_view kForcedSwitch =
    "`git switch --force`, which discards uncommitted changes on the way out. Switch without the force flag; if it "
    "refuses because the tree is dirty, say so — that refusal is the user's decision to make.";
constexpr std::string_view kBranchDeletion =
    "`git branch -D`, which deletes a branch whose commits may not be merged anywhere — the commits become "
    "unreachable. `git branch -d` deletes a merged branch safely and is allowed.";
constexpr std::string_view kReflog =
    "`git reflog expire`/`delete`, which throws away the record that makes lost commits recoverable. Reading the "
    "reflog is allowed and is usually what you want.";
constexpr std::string_view kConfigWrite =
    "a `git config` write. Config decides what commands git itself runs later — `core.hooksPath`, `core.pager`, "
    "`alias.*` — so a write here is not one approvable action but every future one. Reading (`--get`/`--list`) is "
    "allowed.";
constexpr std::string_view kRemoteChange =
    "`git remote {}`, which changes where this repository pushes and fetches. Tell the user what you would change "
    "and let them run it; reading the remotes (`git remote -v`) is allowed.";
constexpr std::string_view kRestore =
    "`git restore` writing to the working tree, which discards uncommitted changes. `git restore --staged` "
    "(unstaging only) is allowed; anything that overwrites a file is for the user to run.";
constexpr std::string_view kCheckout =
    "`git checkout` in its path/force form, which overwrites uncommitted work in the working tree without saying "
    "what it discarded. Switch branches with `git switch <branch>` instead; if a file really must go back to its "
    "committed state, ask the user to do it.";
constexpr std::string_view kWorktree =
    "`git worktree {}`. The worktrees of a repository Calvorine manages are its Tasks' workspaces, with work in "
    "them that has not been merged yet, and removing one from here would take that with it. Calvorine cleans them "
    "up itself when a Task is done; `git worktree list` is allowed";
// Options of otherwise allowed commands that run a program or write a file where the option says.
constexpr std::string_view kProgramOrFile =
    "`{}`, an option that makes git run a program or write a file of the command line's choosing. Approving the "
    "git command cannot be approval for whatever that option runs or overwrites — run the command without it, or "
    "let the user run it";

// Whole-word comparison: "--force" matches neither "--force=x" nor the f in "-uf". Use any_option
// for the first shape and cluster_has for the second.
bool any_of(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    return std::find(names.begin(), names.end(), a) != names.end();
  });
}

// Matches "--delete" and "--delete=x" but not "--deleted". The size test comes first so that the
// character after the option's name exists before it is read.
bool is_option_with_value(std::string_view arg, std::string_view option) {
  return arg == option || (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=');
}

bool any_option(const std::vector<std::string>& args, std::string_view option) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return is_option_with_value(a, option); });
}

bool is_cluster(std::string_view arg) { return arg.starts_with("-") && !arg.starts_with("--"); }

// Finds a letter among bundled short options, such as f in "-uf". The search starts at 1 to skip
// the dash.
bool cluster_has(const std::vector<std::string>& args, char letter) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    return is_cluster(a) && a.find(letter, 1) != std::string::npos;
  });
}

// Looks at the leading argument alone, for commands whose first word is an action. `git stash push
// -m pop` is therefore judged by "push", and a command without arguments matches nothing.
bool first_is(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
  return !args.empty() && std::find(names.begin(), names.end(), args.front()) != names.end();
}

// git takes any unambiguous prefix of a long option, so `--upload-pa=x` is `--upload-pack=x`: a long
// option is caught when its name is a prefix of a dangerous one.
std::optional<std::string> program_or_file_option(std::string_view subcommand, const std::vector<std::string>& args) {
  // Long names are compared without their "=value" part. "--out=x" gives "--out", a prefix of
  // "--output", and is refused; "--oneline" is a prefix of none of these and passes.
  static constexpr std::string_view kLong[] = {"--upload-pack", "--receive-pack", "--exec", "--output",
                                               "--open-files-in-pager", "--ext-diff"};
  for (const std::string& arg : args) {
    // After "--" git takes the remaining words as operands, so a file named "--output" is not an
    // option there.
    if (arg == "--") break;
    if (arg.starts_with("--") && arg.size() > 2) {
      std::string_view name = std::string_view(arg).substr(0, arg.find('='));
      for (std::string_view danger : kLong)
        if (danger.starts_with(name)) return with(kProgramOrFile, arg);
      continue;
    }
    if (!is_cluster(arg) || arg.size() < 2) continue;
    // Short forms: grep's pager and format-patch's output folder.
    if (subcommand == "grep" && arg.find('O', 1) != std::string::npos) return with(kProgramOrFile, arg);
    if (subcommand == "format-patch" && arg.find('o', 1) != std::string::npos) return with(kProgramOrFile, arg);
  }
  // The texts returned above are bare reasons; the caller still has to wrap them with refuse().
  return std::nullopt;
}

std::optional<std::string> refuse(std::string_view reason) { return refusal(reason); }

}  // namespace

// The first rule that matches gives the reason. A branch that finds nothing wrong must fall
// through instead of returning, because the option check at the end applies to every subcommand
// that got this far.
std::optional<std::string> subcommand_verdict(std::string_view sub, const std::vector<std::string>& args) {
  // Arguments of these commands get no check of their own beyond the program-or-file options. This
  // list is tested before the per-command branches, so adding a name that has a branch below would
  // switch that branch off.
  static constexpr std::string_view kAllowed[] = {
      "blame", "cat-file", "cherry", "cherry-pick", "count-objects", "describe", "diff", "diff-tree", "fetch",
      "format-patch", "fsck", "grep", "help", "log", "ls-files", "ls-remote", "ls-tree", "merge", "merge-base",
      "name-rev", "notes", "pull", "rev-list", "rev-parse", "revert", "shortlog", "show", "show-branch",
      "status", "tag", "verify-commit", "verify-tag", "version", "whatchanged"};
  static constexpr std::string_view kPrune[] = {"gc", "prune", "repack"};
  static constexpr std::string_view kRuns[] = {"p4", "svn", "hook", "daemon", "difftool", "instaweb",
                                               "mergetool", "send-email", "web--browse"};
  static constexpr std::string_view kPlumb[] = {"replace", "update-ref", "fast-import", "symbolic-ref"};
  static constexpr std::string_view kRewrite[] = {"filter-branch", "filter-repo"};
  // Takes the array by reference so its length survives for std::begin and std::end. Names must
  // match exactly, including case.
  auto in = [&](auto& list) { return std::find(std::begin(list), std::end(list), sub) != std::end(list); };

  // The names in these four lists, and `clean`, would be refused as unlisted anyway; testing them
  // first gives the agent a more specific reason.
  if (in(kPrune)) return refuse(kPruning);
  if (in(kRuns)) return refuse(kRunsProgram);
  if (in(kPlumb)) return refuse(kPlumbing);
  if (in(kRewrite)) return refuse(kHistoryRewrite);
  if (sub == "clean") return refuse(kClean);

  bool judged = true;
  if (in(kAllowed)) {
    judged = false;
  } else if (sub == "add") {
    if (any_of(args, {"-i", "--interactive", "-p", "--patch"})) return refuse(kEditor);
  } else if (sub == "push") {
    // "-uf" forces just as "--force" does, so bundled short options are searched too.
    bool force = any_of(args, {"--force"}) || cluster_has(args, 'f');
    if (force && !any_option(args, "--force-with-lease")) return refuse(kForcePush);
    if (any_option(args, "--delete") || any_of(args, {"-d", "--mirror", "--prune"})) return refuse(kDeletingRefs);
    // An empty source before the colon means deletion: ":main" removes main, while "main:main"
    // updates it. A lone ":" asks for a push of matching branches, hence the size test.
    if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.starts_with(":") && a.size() > 1; }))
      return refuse(kRefDeletion);
  } else if (sub == "reset") {
    if (any_of(args, {"--hard", "--merge"})) return refuse(kHardReset);
  } else if (sub == "stash") {
    // A bare `git stash` has no first argument and passes.
    if (first_is(args, {"pop", "drop", "clear"})) return refuse(kStash);
  } else if (sub == "switch") {
    if (any_of(args, {"-f", "--force", "--discard-changes"})) return refuse(kForcedSwitch);
  } else if (sub == "branch") {
    // "--delete" with a force flag is the long spelling of "-D". "-d" or "--delete" alone passes,
    // since git then checks that the branch is merged.
    if (any_of(args, {"-D"}) || (any_option(args, "--delete") && any_of(args, {"--force", "-f"})))
      return refuse(kBranchDeletion);
  } else if (sub == "reflog") {
    if (first_is(args, {"expire", "delete"})) return refuse(kReflog);
  } else if (sub == "config") {
    // Refuses by default, because a read without a flag looks much like a write: `git config
    // user.name` is turned down although it only prints the value.
    if (!any_of(args, {"--get", "--get-all", "--get-regexp", "--list", "-l", "--show-origin"}))
      return refuse(kConfigWrite);
  } else if (sub == "remote") {
    // With no arguments `git remote` just lists names, so it passes. Otherwise the offending
    // action is quoted back, for example "`git remote add`".
    if (!args.empty() && !first_is(args, {"-v", "--verbose", "show", "get-url"}))
      return refuse(with(kRemoteChange, args.front()));
  } else if (sub == "bisect") {
    if (first_is(args, {"run"})) return refuse(kRunsProgram);
  } else if (sub == "rebase") {
    if (any_of(args, {"-x"}) || any_option(args, "--exec")) return refuse(kRunsProgram);
    if (any_of(args, {"-i", "--interactive"})) return refuse(kEditor);
  } else if (sub == "commit") {
    // Commit opens an editor by default, so this check runs the other way round: it refuses unless
    // one of these arguments is present. cluster_has covers "-am", and the prefix tests cover
    // "--message=text".
    bool message = any_of(args, {"-m", "-F", "-C", "--amend", "--no-edit"}) || cluster_has(args, 'm') ||
                   std::any_of(args.begin(), args.end(), [](const std::string& a) {
                     return a.starts_with("--message") || a.starts_with("--file");
                   });
    if (!message) return refuse(kEditor);
  } else if (sub == "restore") {
    // Restore writes to the working tree unless told otherwise, so "--staged" is required; adding
    // "--worktree" brings that write back and is refused.
    if (!any_of(args, {"--staged"}) || any_of(args, {"--worktree", "-W"})) return refuse(kRestore);
  } else if (sub == "checkout") {
    if (any_of(args, {"--", "-f", "--force"})) return refuse(kCheckout);
    bool creates = any_of(args, {"-b", "-B"}) || any_option(args, "--orphan");
    // Counts the words that are not options. `git checkout main notes.txt` has two, a revision and
    // a path, and would overwrite the file. `git checkout -b fix origin/main` also has two, but
    // they are a new name and its start point, so creating forms are exempt.
    std::size_t plain = std::count_if(args.begin(), args.end(),
                                      [](const std::string& a) { return a.empty() || !a.starts_with("-"); });
    if (!creates && !any_option(args, "--track") && plain >= 2) return refuse(kCheckout);
  } else if (sub == "worktree") {
    // Bare `git worktree` passes this test along with `list`; every other action is refused by
    // name.
    if (!args.empty() && args.front() != "list") return refuse(with(kWorktree, args.front()));
  } else if (sub == "submodule") {
    if (first_is(args, {"foreach"})) return refuse(kRunsProgram);
  } else {
    return refuse(with(kNotListed, sub));
  }
  (void)judged;
  // Whatever the subcommand, options that hand git a program to run or a file to write stay out.
  if (auto v = program_or_file_option(sub, args)) return refuse(*v);
  return std::nullopt;
}

// Scans one code point at a time in three modes, following the shell's quoting so that the words
// judged are those git would receive. Closing a quote does not end the word: pu"sh" becomes push
// and meets the push rules.
std::optional<std::string> judge(std::string_view command) {
  enum class Mode { Plain, Single, Double } mode = Mode::Plain;
  std::vector<std::string> words;
  std::string word;
  // Separates an empty quoted word from no word at all. In `git commit -m ""` the quotes set it,
  // so an empty argument is kept; a run of blanks leaves it false and adds nothing.
  bool started = false;
  auto end_word = [&] {
    if (started) words.push_back(std::move(word));
    // A moved-from string has no specified content, so it is cleared before the next word is built
    // in it.
    word.clear();
    started = false;
  };
  std::size_t i = 0;
  while (i < command.size()) {
    std::size_t at = i;
    std::int32_t c = calvorine_core::util::next_code_point(command, i);
    // The original bytes of the character just read, copied into the word unchanged.
    std::string_view raw = command.substr(at, i - at);
    if (mode == Mode::Single) {
      if (c == '\'') mode = Mode::Plain;
      else word += raw;
      continue;
    }
    if (mode == Mode::Double) {
      if (c == '"') {
        mode = Mode::Plain;
      } else if (c == '$' || c == '`') {
        // Double quotes make ";" and "|" literal but leave "$" and the backquote active, so these
        // two are refused even here.
        return refuse(with(kSubstitution, raw));
      } else if (c == '\\') {
        if (i >= command.size()) return refuse(kTrailingBackslash);
        std::size_t from = i;
        // Takes the character after the backslash literally, so an escaped quote does not close
        // the string and an escaped "$" is not refused.
        calvorine_core::util::next_code_point(command, i);
        word += command.substr(from, i - from);
      } else {
        word += raw;
      }
      continue;
    }
    switch (c) {
      // Line ends are caught here, before the white-space test below, which would otherwise treat
      // them as word breaks and let a second command line pass as arguments.
      case '\n': case '\r':
      case '$': case '&': case '(': case ')': case ';': case '<': case '>': case '`': case '|':
        return refuse(with(kControl, raw));
      case '\'':
        mode = Mode::Single;
        started = true;
        continue;
      case '"':
        mode = Mode::Double;
        started = true;
        continue;
      case '\\': {
        if (i >= command.size()) return refuse(kTrailingBackslash);
        std::size_t from = i;
        calvorine_core::util::next_code_point(command, i);
        word += command.substr(from, i - from);
        started = true;
        continue;
      }
      default:
        break;
    }
    if (calvorine_core::util::is_white_space(c)) {
      end_word();
      continue;
    }
    word += raw;
    started = true;
  }
  // Has to precede the final end_word(), which would accept the unfinished text as a word.
  if (mode != Mode::Plain) return refuse(kOpenQuote);
  // The last word usually has no blank after it to end it.
  end_word();
  if (words.empty()) return refuse(kEmpty);
  // Only the exact word passes: "/usr/bin/git" and a leading assignment such as `A=1 git status`
  // are both refused.
  if (words.front() != "git") return refuse(with(kNotGit, words.front()));
  std::size_t k = 1;
  if (k >= words.size()) return refuse(kNoSubcommand);
  while (k < words.size() && (words[k] == "-P" || words[k] == "--no-pager")) ++k;
  // Reached by `git --no-pager` alone, where k has moved past the last word and words[k] must not
  // be read.
  if (k >= words.size()) return refuse(kNoSubcommand);
  // An option before the subcommand, other than the two pager switches skipped above, is refused
  // whatever it does; even `git --version` ends here, while `git version` is allowed.
  if (words[k].starts_with("-")) return refuse(with(kGlobalOption, words[k]));
  // For `git -P log -3`, k is 2: the subcommand is "log" and args holds just "-3".
  std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(k) + 1, words.end());
  return subcommand_verdict(words[k], args);
}

}  // namespace calvorine_machine::agent::git_policy
