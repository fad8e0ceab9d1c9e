/*
 * Runs git log and git show in a repository and turns their text into commit records. The formats
 * put the byte 0x1f between fields, and where an entry can span several lines they mark entries
 * with 0x1e too, so free text needs no escaping. Output from git_indexed goes through split, and
 * for marked entries through records, to parsers that read fields by position; a format string and
 * its parser therefore have to change together. The range listings first settle a starting commit
 * and then ask git for what lies between it and a tip.
 */
#include "git/history.h"

#include <limits>

#include "git/diff.h"
#include "git/small_reads.h"
#include "git/status.h"
#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
namespace g = calvorine_machine::git;
// The quoted names are the JSON keys, each tied to a member by pointer, so renaming a member
// leaves the JSON alone while renaming a key changes it for its readers. An explicit
// specialization has to be declared before the first use that would instantiate it, so these
// blocks stand ahead of the code below.
template <>
constexpr auto record<g::Commit> = record_def(
    "Commit", field("sha", &g::Commit::sha), field("shortSha", &g::Commit::short_sha), field("subject", &g::Commit::subject),
    field("author", &g::Commit::author), field("date", &g::Commit::date), field("relativeDate", &g::Commit::relative_date));
template <>
constexpr auto record<g::GraphCommit> = record_def(
    "GraphCommit", field("sha", &g::GraphCommit::sha), field("shortSha", &g::GraphCommit::short_sha),
    field("subject", &g::GraphCommit::subject), field("author", &g::GraphCommit::author), field("date", &g::GraphCommit::date),
    field("relativeDate", &g::GraphCommit::relative_date), field("parents", &g::GraphCommit::parents),
    field("refs", &g::GraphCommit::refs), field("own", &g::GraphCommit::own), field("tasks", &g::GraphCommit::tasks),
    field("initiatives", &g::GraphCommit::initiatives));
template <>
constexpr auto record<g::RepoCommits> = record_def(
    "RepoCommits", field("repo", &g::RepoCommits::repo), field("branch", &g::RepoCommits::branch),
    field("base", &g::RepoCommits::base), field("commits", &g::RepoCommits::commits),
    field("hasUncommitted", &g::RepoCommits::has_uncommitted), field("merged", &g::RepoCommits::merged));
template <>
constexpr auto record<g::RepoHistory> = record_def(
    "RepoHistory", field("repo", &g::RepoHistory::repo), field("path", &g::RepoHistory::path),
    field("branch", &g::RepoHistory::branch), field("subject", &g::RepoHistory::subject), field("base", &g::RepoHistory::base),
    field("commits", &g::RepoHistory::commits), field("ahead", &g::RepoHistory::ahead), field("behind", &g::RepoHistory::behind),
    field("hasUncommitted", &g::RepoHistory::has_uncommitted), field("truncated", &g::RepoHistory::truncated),
    field("gap", &g::RepoHistory::gap), field("taskBranches", &g::RepoHistory::task_branches),
    field("initiativeBranches", &g::RepoHistory::initiative_branches), field("repoBase", &g::RepoHistory::repo_base));
template <>
constexpr auto record<g::CommitDetail> = record_def(
    "CommitDetail", field("sha", &g::CommitDetail::sha), field("shortSha", &g::CommitDetail::short_sha),
    field("body", &g::CommitDetail::body), field("files", &g::CommitDetail::files), field("author", &g::CommitDetail::author),
    field("date", &g::CommitDetail::date));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(Commit)
CALVORINE_JSON_RECORD_IMPL(GraphCommit)
CALVORINE_JSON_RECORD_IMPL(RepoCommits)
CALVORINE_JSON_RECORD_IMPL(RepoHistory)
CALVORINE_JSON_RECORD_IMPL(CommitDetail)

using calvorine_core::util::trim;

namespace {

// The bytes git writes for %x1f and %x1e in the format strings below; changing one here means
// changing the formats as well.
constexpr char kUnit = '\x1f';
constexpr char kRecord = '\x1e';

// Empty pieces are kept, so n separators give n + 1 pieces and the result is never empty: "a",
// 0x1f, 0x1f, "b" gives "a", "" and "b", and empty text gives one empty piece. Callers rely on
// this when they read f[0] unchecked. The pieces are views into `text`, whose owner must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    // May equal the text's size after a trailing separator; substr accepts that position and
    // yields the last, empty piece.
    start = at + 1;
  }
}

// A position past the end reads as an empty string, so a short entry gives a record with blank
// trailing fields instead of an out-of-range read.
std::string field(const std::vector<std::string_view>& f, std::size_t i) { return i < f.size() ? std::string(f[i]) : std::string(); }

// The records of a "%x1e"-ended format, each without the line feeds git puts between entries.
std::vector<std::string_view> records(std::string_view text) {
  // "A", 0x1e, "\nB", 0x1e splits into "A", "\nB" and "", and comes out as "A" and "B". The blank
  // check also drops the empty first piece of a format that begins with %x1e.
  std::vector<std::string_view> out;
  for (auto piece : split(text, kRecord)) {
    while (piece.starts_with('\n')) piece.remove_prefix(1);
    // Trimming serves only the blank test; the piece is kept untrimmed, so callers trim the fields
    // that need it.
    if (trim(piece).empty()) continue;
    out.push_back(piece);
  }
  return out;
}

// Order and duplicates are kept. The strings are copies, so the result may outlive `text`.
std::vector<std::string> nonempty_lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : split(text, '\n')) {
    std::string t = trim(line);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> missing_pairs(const std::string& dir, const std::string& range,
                                                                      std::uint64_t limit) {
  // The limit is applied by git itself, so no more than `limit` entries are ever read. A failing
  // run is returned as the error, unlike in the listings that fall back to an empty list.
  const std::string out =
      CV_TRY(git_indexed(dir, {"log", "--max-count=" + std::to_string(limit), "--format=%h%x1f%s", range}));
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto line : split(out, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto sep = line.find(kUnit);
    // Skips lines without a separator, such as the empty piece split leaves after the last line
    // feed.
    if (sep == std::string_view::npos) continue;
    // Only the first separator cuts the line; all that follows it belongs to the subject.
    pairs.emplace_back(std::string(line.substr(0, sep)), std::string(line.substr(sep + 1)));
  }
  return pairs;
}

}  // namespace

// Expects kCommitFormat output. One line per commit is enough there because %s folds the subject
// onto a single line.
std::vector<Commit> parse_commits(std::string_view text) {
  std::vector<Commit> commits;
  for (auto line : split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const auto f = split(line, kUnit);
    if (f[0].empty()) continue;
    // Members are filled by position, so the order here has to match both the format and the
    // member order of Commit. All six are strings, and the compiler would not notice a swap.
    commits.push_back(Commit{field(f, 0), field(f, 1), field(f, 2), field(f, 3), field(f, 4), field(f, 5)});
  }
  return commits;
}

Result<History> read_history(const std::string& dir, const std::vector<std::string>& revisions, std::uint64_t max) {
  // Every revision is checked before git runs, and the first one refused ends the call with its
  // error.
  for (const auto& r : revisions) CV_TRY_VOID(plain_word(r));
  // One commit more than wanted is requested, to learn whether the history goes on: with max 50
  // git is asked for 51. At the largest value adding one would wrap to 0 and list nothing, so it
  // is used as it is.
  const std::uint64_t n = max == std::numeric_limits<std::uint64_t>::max() ? max : max + 1;
  // Topological order shows no parent before all its children, which a graph needs. Full
  // decoration makes %D print names such as refs/heads/main, so a branch and a tag of the same
  // name stay distinct.
  std::vector<std::string> args = {"log", "--topo-order", "--decorate=full",
                                   "--pretty=format:%H%x1f%h%x1f%s%x1f%an%x1f%aI%x1f%ar%x1f%P%x1f%D%x1e",
                                   "--max-count=" + std::to_string(n)};
  args.insert(args.end(), revisions.begin(), revisions.end());
  // Ends the revisions, so git does not have to guess whether a name means a revision or a file.
  args.push_back("--");
  const std::string out = CV_TRY(git_indexed(dir, args));
  History history;
  for (auto piece : records(out)) {
    const auto f = split(piece, kUnit);
    // Each entry ends with 0x1e, and records has already removed the line feed before the next
    // one; a blank hash means there is no commit to record.
    std::string sha = trim(f[0]);
    if (sha.empty()) continue;
    GraphCommit c;
    c.sha = std::move(sha);
    c.short_sha = field(f, 1);
    c.subject = field(f, 2);
    c.author = field(f, 3);
    c.date = field(f, 4);
    c.relative_date = field(f, 5);
    const std::string parents = field(f, 6);
    // Cuts the parent hashes at whitespace. For "a1 b2" the first pass takes 0 to 2 and the second
    // 3 to 5, where min turns "no more spaces" into the end of the string. A root commit has no
    // parents and leaves the list empty.
    for (std::size_t i = 0; i < parents.size();) {
      const auto s = parents.find_first_not_of(" \t\n\r", i);
      if (s == std::string::npos) break;
      const auto e = std::min(parents.find_first_of(" \t\n\r", s), parents.size());
      c.parents.push_back(parents.substr(s, e - s));
      i = e;
    }
    const std::string refs = field(f, 7);
    std::size_t start = 0;
    // "HEAD -> refs/heads/main, tag: refs/tags/v1" gives two entries, the arrow staying inside the
    // first. After the last one `start` becomes size + 2, which ends the loop; a commit without
    // refs makes one pass and adds nothing.
    while (start <= refs.size()) {
      auto at = refs.find(", ", start);
      if (at == std::string::npos) at = refs.size();
      std::string ref = trim(std::string_view(refs).substr(start, at - start));
      if (!ref.empty()) c.refs.push_back(std::move(ref));
      start = at + 2;
    }
    history.commits.push_back(std::move(c));
  }
  // The surplus commit is dropped and only leaves its mark in `truncated`. With max 0 the list is
  // empty and the flag tells whether there was a commit at all.
  if (history.commits.size() > max) {
    history.commits.resize(static_cast<std::size_t>(max));
    history.truncated = true;
  }
  return history;
}

Result<RepoCommits> list_commits(const std::string& dir, const std::string& label, const std::string& branch,
                                 const std::string& base) {
  // A base without a usable starting point is returned as an error, whereas a failing log below
  // leaves the commit list empty and still returns the record.
  const std::string point = CV_TRY(diff_point(dir, base));
  auto log = git_indexed(dir, {"log", kCommitFormat, point + "..HEAD"});
  RepoCommits out{label, branch, base, log ? parse_commits(*log) : std::vector<Commit>{}, has_uncommitted(dir), std::nullopt};
  return out;
}

Result<RepoCommits> list_branch_commits(const std::string& dir, const std::string& label, const std::string& branch,
                                        const std::string& base) {
  // The option check comes first, so a name that looks like an option is never looked up and
  // counts as a branch that does not exist.
  auto tip = option_like(branch) ? std::nullopt : local_branch(dir, branch);
  if (!tip) return std::unexpected(StoreError::other("branch `" + branch + "` does not exist in this repo"));
  // The same tip serves for the starting point and for the end of the range. The branch need not
  // be checked out, which is why the record reports no uncommitted work.
  const std::string point = CV_TRY(branch_diff_point(dir, *tip, base));
  auto log = git_indexed(dir, {"log", kCommitFormat, point + ".." + *tip});
  RepoCommits out{label, branch, base, log ? parse_commits(*log) : std::vector<Commit>{}, false, std::nullopt};
  return out;
}

namespace {

// The point a session's commits are listed from, read in one git run when the answer is plain:
// the base (or origin's copy of it) resolves, origin names no default branch, and every other ref
// the fork-point walk would try is missing or is the base's own commit, so the walk could not move
// past the base. Then the listing from the base is the listing from its merge base with HEAD.
// Anything else (no such base, an origin default, a ref elsewhere) is none: the full walk decides.
std::optional<std::string> plain_observation_point(const std::string& dir, const std::string& base) {
  // The code below reads positions 0 to 4 by number, so new names belong after them. The suffix
  // ^{commit} peels an annotated tag to its commit, which makes the ids comparable.
  const std::vector<std::string> names = {base + "^{commit}",      "origin/" + base + "^{commit}",
                                          "refs/remotes/origin/HEAD^{commit}", "refs/heads/main^{commit}",
                                          "refs/heads/master^{commit}",        "origin/main^{commit}",
                                          "main^{commit}",                     "origin/master^{commit}",
                                          "master^{commit}"};
  const auto commit = resolve_names(dir, names);
  if (!commit) return std::nullopt;
  // Finds an id by name instead of position. A name outside the list reads like one that did not
  // resolve, so every candidate tried below needs an entry above.
  const auto id_of = [&](const std::string& name) -> std::optional<std::string> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name + "^{commit}") return (*commit)[i];
    }
    return std::nullopt;
  };
  // The local base wins over origin's copy when both exist.
  std::string resolved;
  if ((*commit)[0]) resolved = base;
  else if ((*commit)[1]) resolved = "origin/" + base;
  else return std::nullopt;
  if ((*commit)[2]) return std::nullopt;
  // Local branches only, with main preferred to master.
  std::optional<std::string> def;
  if ((*commit)[3]) def = "main";
  else if ((*commit)[4]) def = "master";
  // For base "dev" with a local main these are origin/dev, origin/main and main. For base "main"
  // some repeat, which costs only a second comparison.
  std::vector<std::string> candidates = {"origin/" + base};
  if (def) {
    candidates.push_back("origin/" + *def);
    candidates.push_back(*def);
  }
  // Holds a value, because `resolved` was chosen above only after its own entry had an id.
  const std::string base_commit = *id_of(resolved);
  for (const auto& c : candidates) {
    if (c == resolved) continue;
    const auto id = id_of(c);
    // A missing candidate or one on the base's commit changes nothing. With main at one commit and
    // origin/main at another, the answer is none.
    if (id && *id != base_commit) return std::nullopt;
  }
  return base_commit;
}

}  // namespace

Result<std::vector<ObservedCommit>> observe_commits(const std::string& dir, const std::string& base) {
  auto plain = plain_observation_point(dir, base);
  // The full walk runs only when the short check gave no answer, and only its failure is returned
  // as an error.
  const std::string point = plain ? std::move(*plain) : CV_TRY(diff_point(dir, base));
  // One listing with each commit's files after its fields, not one git run per commit.
  auto log = git_indexed(dir, {"log", "--reverse", "--name-only", "--pretty=format:%x1e%H%x1f%h%x1f%s%x1f%an%x1f%ct%x1f",
                               point + "..HEAD"});
  std::vector<ObservedCommit> commits;
  // A failing log counts as no commits.
  if (!log) return commits;
  for (auto piece : records(*log)) {
    // Here the record byte opens each entry, because git prints the file names after the formatted
    // text. The closing %x1f then puts that whole list into field 5.
    const auto f = split(piece, kUnit);
    ObservedCommit c;
    c.sha = trim(f[0]);
    if (c.sha.empty()) continue;
    c.short_sha = field(f, 1);
    c.subject = field(f, 2);
    c.author = field(f, 3);
    std::string secs = f.size() > 4 ? trim(f[4]) : "0";
    // stoll throws on text that is no number or does not fit, and the handler turns that into time
    // 0 so one odd entry does not lose the listing.
    try {
      std::size_t used = 0;
      if (secs.starts_with('+')) secs.erase(0, 1);
      const long long s = std::stoll(secs, &used);
      // `used` rejects trailing characters: "12x" reads two of three and gives 0. The bounds keep
      // the multiplication from overflowing; 1700000000 seconds become 1700000000000 milliseconds.
      c.time_ms = used == secs.size() && s <= std::numeric_limits<std::int64_t>::max() / 1000 &&
                          s >= std::numeric_limits<std::int64_t>::min() / 1000
                      ? s * 1000
                      : 0;
    } catch (...) {
      c.time_ms = 0;
    }
    c.files = f.size() > 5 ? nonempty_lines(f[5]) : std::vector<std::string>{};
    commits.push_back(std::move(c));
  }
  return commits;
}

// The empty format suppresses the commit header and leaves only paths. An empty answer can mean a
// commit without listed files, a refused revision or a failed git run.
std::vector<std::string> commit_files(const std::string& dir, const std::string& revision) {
  if (option_like(revision)) return {};
  auto out = git_indexed(dir, {"show", "--name-only", "--pretty=format:", revision});
  if (!out) return {};
  return nonempty_lines(*out);
}

Result<CommitDetail> commit_detail(const std::string& dir, const std::string& revision) {
  CV_TRY_VOID(plain_word(revision));
  const std::string out =
      CV_TRY(git_indexed(dir, {"show", "--no-patch", "--pretty=format:%H%x1f%h%x1f%an <%ae>%x1f%aI%x1f%b", revision}));
  const auto f = split(out, kUnit);
  CommitDetail d;
  d.sha = trim(f[0]);
  if (d.sha.empty()) return std::unexpected(StoreError::other("commit " + revision + " does not resolve here"));
  d.short_sha = field(f, 1);
  d.author = field(f, 2);
  d.date = field(f, 3);
  d.body = trim(field(f, 4));
  // A second git run, as the first one asked for no patch. If it fails, the detail is still
  // returned with an empty file list.
  d.files = commit_files(dir, revision);
  return d;
}

std::vector<CommitMessage> commit_messages_touching(const std::string& dir, const std::vector<std::string>& ids,
                                                    const std::string& path) {
  // Only hexadecimal ids are kept; anything else is dropped without an error.
  std::vector<std::string> kept;
  for (const auto& id : ids) {
    if (!id.empty() && id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) kept.push_back(id);
  }
  // With no ids left, git log would start from HEAD and report commits nobody asked about.
  if (path.empty() || kept.empty()) return {};
  // no-walk shows the given commits themselves without their ancestors, and unsorted keeps the
  // caller's order. The path then filters out those that did not touch it, so the answer can be
  // shorter than `ids`.
  std::vector<std::string> args = {"log", "--no-walk=unsorted", "--pretty=format:%h%x1f%B%x1e"};
  args.insert(args.end(), kept.begin(), kept.end());
  args.push_back("--");
  args.push_back(path);
  auto out = git_indexed(dir, args);
  if (!out) return {};
  std::vector<CommitMessage> messages;
  for (auto piece : records(*out)) {
    const auto sep = piece.find(kUnit);
    if (sep == std::string_view::npos) continue;
    std::string id = trim(piece.substr(0, sep));
    // Everything after the first separator is the message, line feeds included, which is why
    // entries end with 0x1e and not at a line break.
    std::string message = trim(piece.substr(sep + 1));
    if (!id.empty() && !message.empty()) messages.push_back(CommitMessage{std::move(id), std::move(message)});
  }
  return messages;
}

Result<std::vector<std::pair<std::string, std::string>>> commits_missing_from_head(const std::string& dir,
                                                                                  const std::string& base,
                                                                                  std::uint64_t limit) {
  auto resolved = resolve_rev(dir, base);
  if (!resolved) return std::unexpected(missing_base(base));
  // The range holds what the base reaches and HEAD does not: if both share commit A and the base
  // adds B and C, the pairs are C and B.
  return missing_pairs(dir, "HEAD.." + *resolved, limit);
}

Result<std::vector<std::pair<std::string, std::string>>> commits_missing_from_branch(const std::string& dir,
                                                                                    const std::string& branch,
                                                                                    const std::string& base,
                                                                                    std::uint64_t limit) {
  // Both checks come before the base is resolved, so a wrong branch is reported first when both
  // are wrong.
  if (option_like(branch) || !local_branch(dir, branch)) {
    return std::unexpected(StoreError::other("`" + branch + "` is not a local branch in this repo"));
  }
  auto resolved = resolve_rev(dir, base);
  if (!resolved) return std::unexpected(missing_base(base));
  // The full ref name keeps a tag of the same name from being taken for the branch.
  return missing_pairs(dir, "refs/heads/" + branch + ".." + *resolved, limit);
}

}  // namespace calvorine_machine::git
