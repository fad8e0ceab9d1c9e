/*
 * Runs git as a child process and turns its result into values. git_command builds the argument
 * words; git_run collects the output of a whole run, while git_stream hands it over in pieces and
 * keeps its own deadline. git_raw makes a failed exit of git_run an error, git_with decodes and
 * trims that text, and git_indexed is its short form. Many of the ref queries below go through
 * query, which folds failure and empty output into none, so their callers cannot tell the two
 * apart. No state is kept between calls.
 */
#include "git/runner.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <system_error>

#include "git/repository_command.h"
#include "process/spawn.h"
#include "util/text.h"

namespace calvorine_machine::git {

namespace process = calvorine_core::process;
namespace fs = std::filesystem;
using calvorine_core::util::trim;

namespace {

// Serves error text only: the caller's words, without the -C folder and -c settings that
// git_command puts in front.
std::string joined(const std::vector<std::string>& args) {
  std::string words;
  for (const auto& a : args) words += (words.empty() ? "" : " ") + a;
  return words;
}

// The command every run starts from. The file system monitor is a program a repository's
// configuration names (a worktree an agent had may name one of its own); no run of this program
// needs it, so none starts it. Hooks off when asked, for commits nobody has read yet.
process::Command git_command(const std::string& dir, const std::vector<std::string>& args, const GitOptions& options) {
  // git reads -C and -c only ahead of the subcommand, so the caller's words go last. With dir /r,
  // hooks off and args {"status"} the command is: git -C /r -c core.fsmonitor=false -c
  // core.hooksPath=/dev/null status. A setting given with -c wins over the repository's
  // configuration files.
  process::Command cmd = repository_command("git");
  cmd.argv.insert(cmd.argv.end(), {"-C", dir, "-c", "core.fsmonitor=false"});
  if (!options.hooks) cmd.argv.insert(cmd.argv.end(), {"-c", "core.hooksPath=/dev/null"});
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = options.env;
  // A private index is this child's alone; the application's environment is otherwise unchanged.
  if (options.index_file) cmd.env.emplace_back("GIT_INDEX_FILE", *options.index_file);
  // A credential prompt on a terminal would wait for a person nobody told.
  if (options.network) cmd.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  cmd.unset = options.unset;
  return cmd;
}

}  // namespace

Result<process::Output> git_run(const std::string& dir, const std::vector<std::string>& args, const GitOptions& options) {
  process::Command cmd = git_command(dir, args, options);
  cmd.timeout = options.timeout;
  if (options.input) {
    cmd.stdin_mode = process::Stdin::pipe;
    cmd.input = *options.input;
  }
  // git's output is whatever the repository holds, an agent's commits included: one byte past the
  // bound shows that git printed more than a run may bring into memory.
  cmd.max_output = kMaxGitOutput + 1;
  auto ran = process::run(cmd);
  if (!ran) {
    // A non-zero code is a system error number and stays an I/O error; with code 0 there is only a
    // message to pass on.
    if (ran.error().code() != 0) return std::unexpected(StoreError::io(std::error_code(ran.error().code(), std::generic_category())));
    return std::unexpected(StoreError::other(ran.error().message()));
  }
  // Exactly 268,435,456 bytes still pass; the one extra byte allowed above makes a longer output
  // recognisable. Either stream over the bound fails the run, whatever its exit status.
  if (ran->out.size() > kMaxGitOutput || ran->err.size() > kMaxGitOutput) {
    return std::unexpected(StoreError::other("git " + joined(args) + " printed more than " + std::to_string(kMaxGitOutput) +
                                             " bytes, more than one run may bring into memory"));
  }
  return std::move(*ran);
}

// An error means git could not be started or waited for; a non-zero exit, a missed deadline and
// input that could not be written answer false. Pieces already given to `chunk` are not taken
// back, so a caller should rely on them only once the answer is true.
Result<bool> git_stream(const std::string& dir, const std::vector<std::string>& args,
                        const std::function<void(std::string_view)>& chunk, const GitOptions& options) {
  process::Command cmd = git_command(dir, args, options);
  if (options.input) cmd.stdin_mode = process::Stdin::pipe;
  auto child = process::Child::start(cmd);
  if (!child) {
    if (child.error().code() != 0) return std::unexpected(StoreError::io(std::error_code(child.error().code(), std::generic_category())));
    return std::unexpected(StoreError::other(child.error().message()));
  }
  if (options.input) {
    // Written whole before any output is read: the caller keeps it well inside the pipe's buffer.
    const bool written = child->write_stdin(*options.input);
    // Closing the pipe is git's end of input; without it a command that reads to the end would
    // wait until the deadline.
    child->close_stdin();
    if (!written) {
      (void)child->signal(SIGKILL);
      (void)child->wait_for(std::chrono::seconds(5));
      return false;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // Both pipes are drained, so a chatty error stream cannot stall the child.
  int fds[2] = {child->stdout_fd(), child->stderr_fd()};
  char buf[64 * 1024];
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      (void)child->signal(SIGKILL);
      (void)child->wait_for(std::chrono::seconds(5));
      return false;
    }
    pollfd polled[2];
    nfds_t n = 0;
    int which[2];
    // Only streams still open are polled, packed to the front, and `which` leads from a slot back
    // to its stream. Once standard output has ended, slot 0 holds standard error and which[0] is
    // 1, so its bytes are read but never reach `chunk`.
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      polled[n] = pollfd{fds[i], POLLIN, 0};
      which[n++] = i;
    }
    // The wait is capped at 1,000,000 ms so that it fits poll's int. The default hour, 3,600,000
    // ms, may therefore take several rounds; a round with nothing ready changes nothing and
    // returns to the deadline check.
    const int ready = ::poll(polled, n, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (nfds_t k = 0; k < n; ++k) {
      if (polled[k].revents == 0) continue;
      // A hang-up is answered with a read as well: bytes still in the pipe come out first, and a
      // read of 0 then marks the end.
      const ssize_t got = ::read(polled[k].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        fds[which[k]] = -1;  // the child keeps ownership and closes it
        continue;
      }
      // The view points into buf, which the next read overwrites, so `chunk` must copy what it
      // keeps. A piece ends where the read ended, possibly inside a line or a UTF-8 character.
      if (which[k] == 0) chunk(std::string_view(buf, static_cast<std::size_t>(got)));
    }
  }
  // git can close both pipes and still be running, so its exit is awaited within the rest of the
  // same deadline, taken as 0 when reading used it up. An empty status below means it had not
  // exited by then.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!status) return std::unexpected(StoreError::other(status.error().message()));
  if (!*status) {
    (void)child->signal(SIGKILL);
    (void)child->wait_for(std::chrono::seconds(5));
    return false;
  }
  return (*status)->exit_code == 0;
}

Result<std::string> git_raw(const std::string& dir, const std::vector<std::string>& args, const GitOptions& options) {
  auto ran = git_run(dir, args, options);
  if (!ran) return std::unexpected(ran.error());
  if (ran->success()) return std::move(ran->out);
  std::string err = trim(lossy_utf8(ran->err));
  if (ran->timed_out) {
    const auto ms = options.timeout.count();
    // 3,600,000 ms reads "3600 s" and 1,500 ms reads "1500 ms", so a limit that is not in whole
    // seconds is not rounded.
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    err = "timed out after " + limit + (err.empty() ? "" : ": " + err);
  }
  return std::unexpected(StoreError::other("git " + joined(args) + " failed: " + err));
}

Result<std::string> git_with(const std::string& dir, const std::vector<std::string>& args, const GitOptions& options) {
  auto out = git_raw(dir, args, options);
  if (!out) return std::unexpected(out.error());
  return trim(lossy_utf8(*out));
}

Result<std::string> git_indexed(const std::string& dir, const std::vector<std::string>& args,
                                const std::optional<std::string>& index_file) {
  GitOptions options;
  options.index_file = index_file;
  return git_with(dir, args, options);
}

bool option_like(std::string_view text) { return !text.empty() && text.front() == '-'; }

// Only a leading dash is refused. An empty word passes, and whether the name exists or is well
// formed is not checked here.
Result<void> plain_word(std::string_view text, std::string_view what) {
  if (!option_like(text)) return {};
  return std::unexpected(StoreError::other("`" + std::string(text) + "` is not a " + std::string(what) +
                                           ": it would read as an option"));
}

namespace {

// The trimmed output of a query; none on failure or when it printed nothing.
std::optional<std::string> query(const std::string& dir, const std::vector<std::string>& args) {
  auto out = git_indexed(dir, args);
  if (!out || out->empty()) return std::nullopt;
  return std::move(*out);
}

}  // namespace

std::optional<std::string> rev_parse(const std::string& dir, const std::string& revision) {
  // This form of rev-parse echoes "--end-of-options", so an option-like revision is stopped here.
  if (option_like(revision)) return std::nullopt;
  // The ^{commit} suffix follows an annotated tag to its commit and fails for a tree or a blob, so
  // an id returned here is a commit's.
  return query(dir, {"rev-parse", "--verify", "--quiet", revision + "^{commit}"});
}

// Answers are matched to names by position alone, since cat-file prints one line for each input
// line, in order. For {"main", "gone"} it prints main's id and then "gone missing", which gives
// one id and one empty entry.
std::optional<std::vector<std::optional<std::string>>> resolve_names(const std::string& dir,
                                                                     const std::vector<std::string>& names) {
  std::string input;
  for (const auto& name : names) {
    if (name.empty() || option_like(name)) return std::nullopt;
    // Read as unsigned, the bytes of a non-ASCII UTF-8 name lie at 0x80 and above and pass; as
    // signed values they would be negative and refused.
    for (const unsigned char c : name) {
      if (c <= 0x20 || c == 0x7f) return std::nullopt;
    }
    input += name;
    input += '\n';
  }
  GitOptions options;
  options.input = std::move(input);
  // No ^{commit} is added here, so an annotated tag answers the tag object's own id, unlike in
  // rev_parse.
  auto out = git_raw(dir, {"cat-file", "--batch-check=%(objectname)"}, options);
  if (!out) return std::nullopt;
  std::vector<std::optional<std::string>> ids;
  ids.reserve(names.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto end = out->find('\n', at);
    // Fewer lines than names would break the pairing, so no partial list is returned.
    if (end == std::string::npos) return std::nullopt;
    std::string line = out->substr(at, end - at);
    at = end + 1;
    // A resolved name answers its id alone; one that does not, the name and a word ("missing").
    if (line.empty() || line.find(' ') != std::string::npos) ids.emplace_back();
    else ids.emplace_back(std::move(line));
  }
  return ids;
}

// The answer is a spelling git can resolve, not an id: when only origin/topic exists, "topic"
// gives "origin/topic". The name as given is tried first.
std::optional<std::string> resolve_rev(const std::string& dir, const std::string& name) {
  if (rev_parse(dir, name)) return name;
  std::string remote = "origin/" + name;
  if (rev_parse(dir, remote)) return remote;
  return std::nullopt;
}

bool ref_exists(const std::string& dir, const std::string& name) { return resolve_rev(dir, name).has_value(); }

// In a fresh repository HEAD names a branch that has no commit yet, so --verify fails and the
// answer is false.
bool has_commits(const std::string& dir) { return git_indexed(dir, {"rev-parse", "--verify", "--quiet", "HEAD"}).has_value(); }

bool is_repo(const std::string& dir) { return git_indexed(dir, {"rev-parse", "--git-dir"}).has_value(); }

// `path` is a pathspec relative to `dir`, so a folder holding a tracked file matches too, and so
// does a tracked file deleted from disk.
bool path_exists(const std::string& dir, const std::string& path) {
  return git_indexed(dir, {"ls-files", "--error-unmatch", "--", path}).has_value();
}

std::optional<std::string> enclosing_repo(const fs::path& path) {
  fs::path at = path;
  std::error_code ec;
  // git -C needs a folder that exists, so the search climbs to one: for /r/new/a.txt without a
  // folder /r/new it starts from /r. It gives up at the root or when a relative path runs out of
  // parents.
  while (!fs::is_directory(at, ec)) {
    if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
    if (at.empty()) return std::nullopt;
  }
  return query(lossy_utf8(at.string()), {"rev-parse", "--show-toplevel"});
}

// symbolic-ref reads only the name in HEAD, so a branch without a commit is named too.
std::optional<std::string> current_branch(const std::string& dir) {
  return query(dir, {"symbolic-ref", "--short", "--quiet", "HEAD"});
}

std::string default_branch(const std::string& dir) {
  if (auto origin = query(dir, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"})) {
    const auto slash = origin->rfind('/');
    std::string last = slash == std::string::npos ? *origin : origin->substr(slash + 1);
    if (!last.empty()) return last;
  }
  // On a detached HEAD git prints the word "HEAD", which is no branch, and without any commit the
  // query fails; both end in "main".
  if (auto head = query(dir, {"rev-parse", "--abbrev-ref", "HEAD"}); head && *head != "HEAD") return *head;
  return "main";
}

std::optional<std::string> branch_head(const std::string& dir) { return query(dir, {"rev-parse", "HEAD"}); }

std::optional<std::string> short_head(const std::string& dir) { return query(dir, {"rev-parse", "--short", "HEAD"}); }

// Asking for the full ref keeps a tag of the same name from answering.
std::optional<std::string> local_branch(const std::string& dir, const std::string& branch) {
  if (!query(dir, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch + "^{commit}"})) return std::nullopt;
  return "refs/heads/" + branch;
}

std::optional<std::string> origin_url(const std::string& dir) { return query(dir, {"remote", "get-url", "origin"}); }

// Only configuration is read, so this answers even when the remote's branch was never fetched. The
// merge ref is kept as configured, for example "refs/heads/main".
std::optional<std::pair<std::string, std::string>> tracked_ref(const std::string& dir, const std::string& branch) {
  auto remote = query(dir, {"config", "--get", "branch." + branch + ".remote"});
  if (!remote) return std::nullopt;
  auto merge = query(dir, {"config", "--get", "branch." + branch + ".merge"});
  if (!merge) return std::nullopt;
  return std::pair(std::move(*remote), std::move(*merge));
}

std::optional<std::string> upstream_of(const std::string& dir, const std::string& branch) {
  // Here the branch begins the argument word. In local_branch and tracked_ref a fixed prefix
  // stands before it, so those need no such check.
  if (option_like(branch)) return std::nullopt;
  return query(dir, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", branch + "@{upstream}"});
}

}  // namespace calvorine_machine::git
