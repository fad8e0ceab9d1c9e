/*
 * Runs git in a root folder and turns its output into typed answers: a status, changes to the
 * index or working tree, a commit, or a file as it stood at another revision. Two wrappers differ
 * in what a nonzero exit means: output leaves it to the caller, run makes it an error. Paths from
 * the caller pass resolve before git sees them. commit uses status to learn what is staged, and
 * blobs go through files::classify, so a revision and the disk give the same kinds of answer.
 * Nothing is cached, and the repository may change between two runs.
 */
#include "editor/git.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "editor/beneath.h"
#include "git/diff.h"
#include "git/names.h"
#include "git/runner.h"
#include "git/status.h"
#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
namespace eg = calvorine_machine::editor::git;
using CO = eg::CommitOutcome;
// orig_path is filled only on the staged side of a rename or copy; see push_sides.
template <>
constexpr auto record<eg::StatusFile> =
    record_def("StatusFile", field("path", &eg::StatusFile::path), field("change", &eg::StatusFile::change),
               field("origPath", &eg::StatusFile::orig_path).omit_none());
template <>
constexpr auto record<eg::RootStatus> =
    record_def("RootStatus", field("branch", &eg::RootStatus::branch), field("head", &eg::RootStatus::head),
               field("staged", &eg::RootStatus::staged), field("unstaged", &eg::RootStatus::unstaged),
               field("untracked", &eg::RootStatus::untracked), field("conflicted", &eg::RootStatus::conflicted),
               field("rebasing", &eg::RootStatus::rebasing));
template <>
constexpr auto record<CO::Committed> =
    record_def("variant CommitOutcome::Committed", field("sha", &CO::Committed::sha),
               field("shortSha", &CO::Committed::short_sha), field("author", &CO::Committed::author));
template <>
constexpr auto record<CO::NothingStaged> = record_def("variant CommitOutcome::NothingStaged");
template <>
constexpr auto record<CO::EmptyMessage> = record_def("variant CommitOutcome::EmptyMessage");
template <>
constexpr auto record<CO::NoIdentity> = record_def("variant CommitOutcome::NoIdentity");
template <>
constexpr auto record<CO::RebaseInProgress> = record_def("variant CommitOutcome::RebaseInProgress");
template <>
constexpr auto record<CO::Rejected> =
    record_def("variant CommitOutcome::Rejected", field("output", &CO::Rejected::output));
}  // namespace calvorine_core::json

namespace calvorine_machine::editor::git {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace process = calvorine_core::process;
namespace mgit = calvorine_machine::git;
using calvorine_core::util::trim;
using files::ReadOutcome;

CALVORINE_JSON_RECORD_IMPL(StatusFile)
CALVORINE_JSON_RECORD_IMPL(RootStatus)
CALVORINE_JSON_RECORD_IMPL(CommitOutcome::Committed)
CALVORINE_JSON_RECORD_IMPL(CommitOutcome::NothingStaged)
CALVORINE_JSON_RECORD_IMPL(CommitOutcome::EmptyMessage)
CALVORINE_JSON_RECORD_IMPL(CommitOutcome::NoIdentity)
CALVORINE_JSON_RECORD_IMPL(CommitOutcome::RebaseInProgress)
CALVORINE_JSON_RECORD_IMPL(CommitOutcome::Rejected)
namespace {
constexpr std::string_view kCommitTags[] = {"committed", "nothingStaged", "emptyMessage", "noIdentity",
                                            "rebaseInProgress", "rejected"};
constexpr json::TaggedDef kCommitDef{"kind", "CommitOutcome", kCommitTags};

// Every editor git run: paths are literal (an asterisk is a file name) and a status takes no lock
// an agent's git would trip over.
mgit::GitOptions editor_options(std::optional<std::string> input = std::nullopt) {
  mgit::GitOptions options;
  // Given per run, so the environment of this process stays as it is.
  options.env = {{"GIT_LITERAL_PATHSPECS", "1"}, {"GIT_OPTIONAL_LOCKS", "0"}};
  options.input = std::move(input);
  return options;
}

// For the text of an error only. Words are not quoted, so the result is no command line to run
// again.
std::string joined_words(const std::vector<std::string>& args) {
  std::string words;
  for (const auto& a : args) words += (words.empty() ? "" : " ") + a;
  return words;
}

}  // namespace
CALVORINE_JSON_TAGGED_IMPL(CommitOutcome, kCommitDef)

StoreError failed(const std::vector<std::string>& args, std::string_view stderr_bytes) {
  // git's error output may hold any bytes, such as a file name in another encoding, so it is
  // decoded before it joins the message.
  return StoreError::other("git " + joined_words(args) + " failed: " + trim(mgit::lossy_utf8(stderr_bytes)));
}

// The error side is for git_run itself failing. A git that ran and exited nonzero is a normal
// result here, so the caller must test success().
Result<process::Output> output(const fs::path& dir, const std::vector<std::string>& args) {
  return mgit::git_run(dir.string(), args, editor_options());
}

// For commands whose failure is an error and whose output is text. Decoding may replace bytes, so
// file content is fetched with output instead.
Result<std::string> run(const fs::path& dir, const std::vector<std::string>& args) {
  auto ran = CV_TRY(output(dir, args));
  if (!ran.success()) return std::unexpected(failed(args, ran.err));
  return mgit::lossy_utf8(ran.out);
}

namespace {

// The letters of a status pair. A "." for an unchanged side gives no value, so push_sides adds no
// entry for it.
std::optional<Change> change_of(char letter) {
  switch (letter) {
    case 'A': return Change::Added;
    case 'M': return Change::Modified;
    case 'D': return Change::Deleted;
    case 'R': return Change::Renamed;
    case 'C': return Change::Copied;
    case 'T': return Change::TypeChanged;
    default: return std::nullopt;
  }
}

// The first letter is the index side, the second the working tree side. "MM" puts the path in both
// lists, "A." only in staged, ".M" only in unstaged.
void push_sides(RootStatus& status, std::string_view xy, std::string_view path, std::optional<std::string> old_path) {
  // Guards the two index accesses below; a field of another length adds nothing.
  if (xy.size() != 2) return;
  if (auto c = change_of(xy[0])) status.staged.push_back(StatusFile{std::string(path), *c, std::move(old_path)});
  if (auto c = change_of(xy[1])) status.unstaged.push_back(StatusFile{std::string(path), *c, std::nullopt});
}

// At most `n` fields split at blanks; the last keeps any further blanks.
std::vector<std::string_view> fields(std::string_view record, std::size_t n) {
  // With n = 3, "a b c d" gives "a", "b" and "c d", which keeps a path with blanks whole. Too few
  // blanks give fewer fields, so callers compare the count before they index.
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    const auto blank = record.find(' ');
    if (blank == std::string_view::npos) break;
    out.push_back(record.substr(0, blank));
    record.remove_prefix(blank + 1);
  }
  out.push_back(record);
  return out;
}

}  // namespace

// Reads the porcelain v2 form with NUL ends. It runs no git and cannot fail: records of an unknown
// kind or with too few fields are left out. `rebasing` is not in this output, so status sets it
// afterwards.
RootStatus parse_status(std::string_view porcelain) {
  std::vector<std::string_view> records;
  std::size_t start = 0;
  while (start < porcelain.size()) {
    std::size_t end = porcelain.find('\0', start);
    if (end == std::string_view::npos) end = porcelain.size();
    records.push_back(porcelain.substr(start, end - start));
    start = end + 1;
  }
  RootStatus status;
  // Counted by index because a rename takes two records in one round.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view r = records[i];
    if (r.empty()) continue;
    switch (r[0]) {
      case '#':
        // The prefix is 14 characters long, so "# branch.head main" leaves "main".
        if (r.starts_with("# branch.head ")) {
          const std::string_view rest = r.substr(14);
          // git writes this word in place of a name when no branch is checked out; `branch` is
          // then empty.
          if (rest == "(detached)") status.branch.reset();
          else status.branch = std::string(rest);
        } else if (r.starts_with("# branch.oid ")) {
          const std::string_view rest = r.substr(13);
          // Stands in place of a commit id before the first commit; `head` is then empty.
          if (rest == "(initial)") status.head.reset();
          else status.head = std::string(rest);
        }
        break;
      case '1': {
        // Eight fixed fields, then the path: kind, letters, submodule state, three modes, two
        // object ids. Splitting at most eight times leaves "my file.txt" whole in f[8].
        const auto f = fields(r, 9);
        if (f.size() == 9) push_sides(status, f[1], f[8], std::nullopt);
        break;
      }
      case '2': {
        // The old path is the record after a rename entry, whatever it holds.
        std::optional<std::string> old_path;
        // Taken before the entry's own fields are checked. Left in the list, an old path such as
        // "? x" would be read as a record of its own.
        if (i + 1 < records.size()) old_path = std::string(records[++i]);
        // One field more than an ordinary entry, the similarity score at f[8], so the path moves
        // to f[9].
        const auto f = fields(r, 10);
        if (f.size() == 10) push_sides(status, f[1], f[9], std::move(old_path));
        break;
      }
      case 'u': {
        // An unmerged entry has four modes and three object ids, which puts the path at f[10]. Its
        // letters are not used: it goes to conflicted, not to staged or unstaged.
        const auto f = fields(r, 11);
        if (f.size() == 11) status.conflicted.emplace_back(f[10]);
        break;
      }
      case '?':
        if (r.starts_with("? ")) status.untracked.emplace_back(r.substr(2));
        break;
      default: break;
    }
  }
  return status;
}

// "--untracked-files=all" names each untracked file rather than only its folder. -z leaves paths
// unquoted and puts a rename's old path in a record of its own, which parse_status counts on.
Result<RootStatus> status(const Root& root) {
  const std::string out = CV_TRY(run(root.path, {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all"}));
  RootStatus parsed = parse_status(out);
  parsed.rebasing = mgit::rebase_in_progress(root.path);
  return parsed;
}

namespace {

// False in a repository without a commit, where HEAD names a branch that does not exist yet.
bool head_names_commit(const Root& root) {
  return mgit::git_indexed(root.path, {"rev-parse", "--verify", "--quiet", "HEAD"}).has_value();
}

Result<void> run_on_paths(const Root& root, std::vector<std::string> args, const std::vector<std::string>& paths) {
  // Must come before git runs: "git add --all" without a path would stage the whole working tree.
  if (paths.empty()) return {};
  // Every path is checked before git starts, so one bad path refuses the whole request and nothing
  // is half done.
  for (const auto& p : paths) CV_TRY_VOID(resolve(root.path, p));
  // After "--" nothing the page sends can read as an option.
  args.emplace_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  CV_TRY_VOID(run(root.path, args));
  return {};
}

// A variable set to the empty string counts as not set.
bool nonempty_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Asks for type, size and content in turn, so that a blob above the limit is turned away before it
// is loaded.
Result<ReadOutcome> read_at(const Root& root, const std::string& revision, const std::string& path) {
  // "./" makes git read the path from the folder it runs in, not from the top of the repository.
  // With the root at "repo/app", "HEAD:./x.c" names app/x.c.
  const std::string object = revision + ":./" + path;
  const auto type = CV_TRY(output(root.path, {"cat-file", "-t", object}));
  // A failure to name the object reads as "not there at that revision", not as an error.
  if (!type.success()) return ReadOutcome{ReadOutcome::Missing{}};
  // A folder answers "tree". A symbolic link is stored as a blob holding its target, so it goes on
  // and is read as that text.
  if (trim(mgit::lossy_utf8(type.out)) != "blob") return ReadOutcome{ReadOutcome::NotAFile{}};
  const std::string size_text = trim(CV_TRY(run(root.path, {"cat-file", "-s", object})));
  std::uint64_t size = 0;
  const auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  // The whole answer must be one number: "12x" parses as 12 but stops before the end, and an empty
  // answer parses as nothing.
  if (ec != std::errc() || end != size_text.data() + size_text.size() || size_text.empty()) {
    return std::unexpected(StoreError::other("git cat-file -s " + object + " did not answer a size"));
  }
  // The same choice by name as in files::read_file, so a file meets one limit on disk and in a
  // revision.
  const std::uint64_t limit = files::looks_like_image(path) ? files::kImageLimit : files::kTextLimit;
  if (size > limit) return ReadOutcome{ReadOutcome::TooLarge{size, limit}};
  const std::vector<std::string> args = {"cat-file", "blob", object};
  // Through output, not run: the decoding in run could change bytes, and with them the hash and
  // the outcome of the NUL and UTF-8 tests.
  auto blob = CV_TRY(output(root.path, args));
  if (!blob.success()) return std::unexpected(failed(args, blob.err));
  return files::classify(std::move(blob.out));
}

}  // namespace

// With "--all" a path deleted from the working tree is staged as a deletion.
Result<void> stage(const Root& root, const std::vector<std::string>& paths) {
  return run_on_paths(root, {"add", "--all"}, paths);
}

Result<void> unstage(const Root& root, const std::vector<std::string>& paths) {
  // Before the first commit there is nothing to restore from: the paths leave the index instead.
  if (head_names_commit(root)) return run_on_paths(root, {"restore", "--staged"}, paths);
  // "--cached" removes the index entry only and leaves the file on disk; "-r" lets a path name a
  // folder.
  return run_on_paths(root, {"rm", "--cached", "--quiet", "-r"}, paths);
}

// A path in the index gets its indexed content back, so staged changes stay; an untracked file is
// deleted. Deletions happen inside the loop, while the tracked paths are gathered and restored by
// a single git run at the end.
Result<void> discard(const Root& root, const std::vector<std::string>& paths) {
  std::vector<std::string> tracked;
  for (const auto& p : paths) {
    const fs::path abs = CV_TRY(resolve(root.path, p));
    // Output means that the index holds the path, or files below it when it names a folder.
    const std::string listed = CV_TRY(run(root.path, {"ls-files", "-z", "--", p}));
    if (!listed.empty()) {
      tracked.push_back(p);
      continue;
    }
    CV_TRY_VOID(contained(root.path, abs));
    // The name goes from its folder as the kernel finds it beneath the root, so a folder swapped
    // for a link since the check above cannot take a file outside with it.
    auto parts = path_parts(p);
    // Without a component there is no name to remove.
    if (parts.empty()) continue;
    const std::string name = std::move(parts.back());
    parts.pop_back();
    std::string folder;
    // "a/b/c.txt" gives the name "c.txt" and the folder "a/b". For a plain "c.txt" the folder
    // stays empty, which opens the root itself.
    for (const auto& part : parts) folder += (folder.empty() ? "" : "/") + part;
    auto dir = open_beneath(root.path, folder, O_PATH | O_DIRECTORY);
    // With its folder gone the file is gone too, which is what was asked for; the ENOENT cases
    // below are treated alike.
    if (!dir && dir.error().err == ENOENT) continue;
    if (!dir) return std::unexpected(beneath_error(dir.error()));
    struct stat st {};
    // Looks at the entry itself, so a link to a folder is not refused as a directory below but
    // removed as a link.
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(StoreError::io(std::error_code(errno, std::generic_category())));
    }
    if (S_ISDIR(st.st_mode)) return std::unexpected(StoreError::other(p + " is a directory, not a file"));
    // A link goes, never what it points at.
    if (::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(StoreError::io(std::error_code(errno, std::generic_category())));
    }
  }
  // "--worktree" alone takes the content from the index. With nothing tracked, run_on_paths
  // returns without starting git.
  return run_on_paths(root, {"restore", "--worktree"}, tracked);
}

// Conditions are tested in a fixed order and the first that fails is the answer: an empty message
// is reported even when nothing is staged either. They are outcomes, not errors.
Result<CommitOutcome> commit(const Root& root, const std::string& message) {
  // Trimmed for the test only; git receives the message as it was given.
  if (trim(message).empty()) return CommitOutcome{CommitOutcome::EmptyMessage{}};
  if (mgit::rebase_in_progress(root.path)) return CommitOutcome{CommitOutcome::RebaseInProgress{}};
  // git may make up an address from the user and host names, so one has to be set on purpose, in
  // the environment or in the configuration.
  if (!nonempty_env("GIT_AUTHOR_EMAIL") && !nonempty_env("EMAIL")) {
    const auto email = CV_TRY(output(root.path, {"config", "--get", "user.email"}));
    if (!email.success() || trim(mgit::lossy_utf8(email.out)).empty()) return CommitOutcome{CommitOutcome::NoIdentity{}};
  }
  const auto ident = CV_TRY(mgit::git_run(root.path, {"var", "GIT_AUTHOR_IDENT"}, editor_options()));
  if (!ident.success()) return CommitOutcome{CommitOutcome::NoIdentity{}};
  const std::string ident_text = mgit::lossy_utf8(ident.out);
  const auto close = ident_text.rfind('>');
  if (close == std::string::npos) return CommitOutcome{CommitOutcome::NoIdentity{}};
  // git prints the name, the address in angle brackets, a time and a zone. Cutting after the last
  // ">" turns "N <m> 1700000000 +0000" into "N <m>".
  const std::string author = trim(std::string_view(ident_text).substr(0, close + 1));
  // Nothing before the bracket means that the name is empty.
  if (author.starts_with("<")) return CommitOutcome{CommitOutcome::NoIdentity{}};
  const RootStatus now = CV_TRY(status(root));
  if (now.staged.empty()) return CommitOutcome{CommitOutcome::NothingStaged{}};
  // The message goes to git unchanged on its standard input, never as an argument.
  const auto made = CV_TRY(mgit::git_run(root.path, {"commit", "--quiet", "--file=-"}, editor_options(message)));
  // git's own refusal or that of a hook. Both streams are joined, as a hook may write its reason
  // to either.
  if (!made.success()) {
    return CommitOutcome{CommitOutcome::Rejected{trim(mgit::lossy_utf8(made.out) + mgit::lossy_utf8(made.err))}};
  }
  // "--quiet" keeps the commit from printing its id, so HEAD is asked for it, in full and
  // shortened.
  std::string sha = trim(CV_TRY(run(root.path, {"rev-parse", "HEAD"})));
  std::string short_sha = trim(CV_TRY(run(root.path, {"rev-parse", "--short", "HEAD"})));
  return CommitOutcome{CommitOutcome::Committed{std::move(sha), std::move(short_sha), author}};
}

// resolve is called for its check alone; git gets the path as given. Before the first commit every
// file is Missing.
Result<ReadOutcome> read_head(const Root& root, const std::string& path) {
  CV_TRY_VOID(resolve(root.path, path));
  if (!head_names_commit(root)) return ReadOutcome{ReadOutcome::Missing{}};
  return read_at(root, "HEAD", path);
}

Result<ReadOutcome> read_base(const Root& root, const std::string& base, const std::string& path) {
  CV_TRY_VOID(resolve(root.path, path));
  // Comes before the base is looked at, so without a commit the answer is Missing whatever `base`
  // holds.
  if (!head_names_commit(root)) return ReadOutcome{ReadOutcome::Missing{}};
  // The base is the page's text: refused before it reaches git when it could read as an option.
  CV_TRY_VOID(mgit::plain_word(base, "branch"));
  // The file is read at the revision diff_point answers for `base`, not by the name the page sent.
  const std::string point = CV_TRY(mgit::diff_point(root.path, base));
  return read_at(root, point, path);
}

}  // namespace calvorine_machine::editor::git
