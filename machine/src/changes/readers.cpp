/*
 * Runs git and turns its text into records: commits, parsed hunks, changed paths, patch ids,
 * fingerprints and line origins. `diff_lines` is the common first step of the line-based parsers.
 * Apart from `commit` and `commit_in`, which return errors, the git readers answer a failure with
 * an empty or fallback value, so callers cannot tell it from a real absence. No state is kept
 * between calls.
 */
#include "changes/readers.h"

#include <algorithm>
#include <array>
#include <map>

#include "changes/text_scan.h"
#include "git/diff.h"
#include "git/names.h"
#include "git/runner.h"
#include "util/sha256.h"
#include "util/text.h"

namespace calvorine_machine::changes {

namespace git = calvorine_machine::git;
using calvorine_core::util::trim;

namespace {

using scan::parse_u32;
using scan::starts;

// Reads one side of a hunk header without its sign: "12,3" gives 12 and 3, and "12" gives 12 and
// 1, since git omits a count of one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_range(std::string_view s) {
  const auto comma = s.find(',');
  auto start = parse_u32(s.substr(0, comma));
  auto count = parse_u32(comma == std::string_view::npos ? std::string_view("1") : s.substr(comma + 1));
  if (!start || !count) return std::nullopt;
  return std::pair{*start, *count};
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const std::size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

}  // namespace

// The views point into `text`, which must outlive them. A final newline adds no empty last line,
// and empty text gives no lines. A carriage return is dropped only before a newline: "a\r\nb\r"
// gives "a" and "b\r".
std::vector<std::string_view> diff_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t b = 0;
  while (b < text.size()) {
    std::size_t e = text.find('\n', b);
    std::string_view line = text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
    if (e != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  return out;
}

// `bytes` counts digest bytes, not digits: 16 gives 32 hex digits, and anything above 32 gives the
// full 64.
std::string sha256_hex(std::string_view data, std::size_t bytes) {
  return calvorine_core::util::sha256_hex(data).substr(0, 2 * std::min<std::size_t>(bytes, 32));
}

// None covers both a git that could not run and one that exited with failure. Bytes that are not
// UTF-8 come back altered, so the text is not a byte-exact copy of the file.
std::optional<std::string> raw_git(const std::string& dir, const std::vector<std::string>& args) {
  auto ran = git::git_run(dir, args);
  if (!ran || !ran->success()) return std::nullopt;
  return git::lossy_utf8(ran->out);
}

// When `base` does not resolve the result is `tip` alone, which makes git walk the whole history
// of `tip`.
std::string range(const std::string& dir, const std::string& base, const std::string& tip) {
  if (git::rev_parse(dir, base)) return base + ".." + tip;
  return tip;
}

std::vector<std::string> rev_list(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> full{"rev-list"};
  full.insert(full.end(), args.begin(), args.end());
  auto out = git::git_indexed(dir, full);
  std::vector<std::string> lines;
  if (!out) return lines;
  for (auto line : diff_lines(*out)) {
    std::string t = trim(line);
    if (!t.empty()) lines.push_back(std::move(t));
  }
  return lines;
}

Result<CommitChanges> commit(const std::vector<std::string>& repo_paths, const std::string& repo,
                             const std::string& commit_text) {
  for (const auto& path : repo_paths) {
    if (git::worktree_name(path) == repo) return commit_in(path, commit_text);
  }
  return std::unexpected(StoreError::other("this project has no repository named `" + repo + "`"));
}

// The fields come back split by the unit separator, in the order of the format string. The
// trailing "--" makes git read the text as a revision and never as a path.
Result<CommitChanges> commit_in(const std::string& dir, const std::string& commit_text) {
  const auto missing = [&] { return StoreError::other("commit `" + commit_text + "` does not exist in this repo"); };
  // A revision that reads as an option could make git write files ("--output=").
  if (git::option_like(commit_text)) return std::unexpected(missing());
  auto out = git::git_indexed(dir, {"show", "--no-patch", "--pretty=format:%H%x1f%h%x1f%P%x1f%an <%ae>%x1f%aI%x1f%s%x1f%b",
                                    commit_text, "--"});
  if (!out) return std::unexpected(missing());
  std::vector<std::string> pieces;
  std::size_t b = 0;
  // Takes the six fields before the body; the rest is the body, which may span lines. The resize
  // to seven afterwards makes every index below valid even when git printed fewer fields.
  while (pieces.size() < 6) {
    const std::size_t e = out->find('\x1f', b);
    if (e == std::string::npos) break;
    pieces.push_back(out->substr(b, e - b));
    b = e + 1;
  }
  pieces.push_back(out->substr(std::min(b, out->size())));
  pieces.resize(7);
  // A separator inside the body ends the body there.
  if (const auto cut = pieces[6].find('\x1f'); cut != std::string::npos) pieces[6].resize(cut);
  CommitChanges c;
  c.repo = git::worktree_name(dir);
  c.sha = pieces[0];
  c.short_sha = pieces[1];
  for (auto w : words(pieces[2])) c.parents.emplace_back(w);
  c.author = pieces[3];
  c.date = pieces[4];
  c.subject = pieces[5];
  c.body = trim(pieces[6]);
  // Uses the full id git printed rather than the caller's text, so a branch name that moves
  // meanwhile cannot mix two commits.
  c.files = CV_TRY(git::commit_diff(dir, c.sha));
  return c;
}

ParsedFile parse_file_diff(std::string_view diff) {
  ParsedFile f;
  std::uint32_t old_line = 0;
  std::uint32_t new_line = 0;
  for (auto line : diff_lines(diff)) {
    if (line.size() >= 3 && starts(line, "@@ ")) {
      const auto w = words(line.substr(3));
      if (w.size() >= 2 && starts(w[0], "-") && starts(w[1], "+")) {
        auto o = parse_range(w[0].substr(1));
        auto n = parse_range(w[1].substr(1));
        if (o && n) {
          f.hunks.push_back(ParsedHunk{{}, {}, o->first, o->second, n->first, n->second});
          old_line = o->first;
          new_line = n->first;
        }
      }
      continue;
    }
    // Once a hunk has begun, no line is read as a file header. A removed line whose text is "-- x"
    // shows up as "--- x" and must count as a removal, not as the old path.
    if (!f.hunks.empty()) {
      ParsedHunk& h = f.hunks.back();
      if (line.empty()) {
        ++old_line;
        ++new_line;
      } else if (line.front() == '+') {
        h.added.push_back(new_line++);
      } else if (line.front() == '-') {
        // A line starting with a backslash is git's note about a missing final newline; it belongs
        // to neither side and moves no counter.
        h.removed.push_back(old_line++);
      } else if (line.front() != '\\') {
        ++old_line;
        ++new_line;
      }
      continue;
    }
    if (line.size() < 4) continue;
    if (starts(line, "--- ")) {
      // "/dev/null", which git prints for the missing side of an added or deleted file, lacks the
      // prefix and leaves the path none.
      f.old_path = line.size() >= 6 && line.substr(4, 2) == "a/" ? std::optional<std::string>(line.substr(6)) : std::nullopt;
    } else if (starts(line, "+++ ")) {
      f.new_path = line.size() >= 6 && line.substr(4, 2) == "b/" ? std::optional<std::string>(line.substr(6)) : std::nullopt;
    }
  }
  return f;
}

// With rename detection off, a renamed file is listed under both its old and its new path. The set
// is also empty when git fails.
std::set<std::string> changed_paths(const std::string& dir, const std::string& from, const std::string& to) {
  std::set<std::string> out;
  auto listed = git::git_indexed(dir, {"diff", "--name-only", "--no-renames", from, to});
  if (!listed) return out;
  for (auto line : diff_lines(*listed)) {
    if (!line.empty()) out.emplace(line);
  }
  return out;
}

// Identifies a change by its diff against the first parent, so a rebased copy of a commit can
// match the original. None for a root commit, which has no parent to compare with, and for an
// empty diff.
std::optional<std::string> patch_id(const std::string& dir, const std::string& commit_text) {
  if (git::option_like(commit_text)) return std::nullopt;
  auto diff = raw_git(dir, {"diff", "--no-ext-diff", "--no-textconv", commit_text + "^1", commit_text});
  if (!diff || diff->empty()) return std::nullopt;
  git::GitOptions options;
  options.input = *diff;
  auto ran = git::git_run(dir, {"patch-id", "--stable"}, options);
  if (!ran) return std::nullopt;
  const auto w = words(ran->out);
  if (w.empty()) return std::nullopt;
  return std::string(w.front());
}

std::string content_fingerprint(const std::vector<FileChange>& files, const std::vector<SliceHunk>& hunks) {
  std::string fed;
  const auto zero = [&] { fed.push_back('\0'); };
  for (const auto& file : files) {
    fed += "file";
    zero();
    fed += file.path;
    zero();
    fed += file.status;
    zero();
    const bool binary =
        file.diff.find("Binary files ") != std::string::npos || file.diff.find("GIT binary patch") != std::string::npos;
    bool in_hunks = false;
    for (auto line : diff_lines(file.diff)) {
      if (line.size() >= 3 && starts(line, "@@ ")) {
        fed += "hunk";
        zero();
        in_hunks = true;
        continue;
      }
      bool keep = false;
      if (in_hunks) {
        keep = !line.empty() && (line.front() == '-' || line.front() == '+');
      } else {
        // Before the first hunk only renames, copies, mode changes and binary markers count. The
        // "index" line counts for binary files alone, because their blob ids are the only trace of
        // changed content; for text files it would change along with unrelated lines.
        keep = (line.size() >= 7 && starts(line, "rename ")) || (line.size() >= 5 && starts(line, "copy ")) ||
               (line.size() >= 8 && (starts(line, "old mode") || starts(line, "new mode"))) ||
               (line.size() >= 13 && starts(line, "Binary files ")) || (binary && line.size() >= 6 && starts(line, "index "));
      }
      if (!keep) continue;
      fed += line;
      fed += '\n';
    }
  }
  // Survival counts are part of the hash, so a slice's fingerprint changes when later work
  // overwrites its lines, even though its own diff is the same.
  for (const auto& h : hunks) {
    fed += "survival";
    zero();
    fed += h.path;
    zero();
    fed += std::to_string(h.added);
    zero();
    fed += std::to_string(h.surviving);
    fed += '\n';
  }
  return "v1:" + sha256_hex(fed, 16);
}

std::vector<Origin> own_lines(const std::string& at, const std::string& path, std::uint64_t n) {
  std::vector<Origin> out;
  out.reserve(n);
  for (std::uint64_t i = 1; i <= n; ++i) out.push_back(Origin{at, path, static_cast<std::uint32_t>(i)});
  return out;
}

// Entry i of the result is the origin of line i + 1 of `path` at `at`. With `since` equal to `at`
// the range would be empty, so each line is credited to `at` itself. When `since` does not
// resolve, blame covers the full history.
std::vector<Origin> blame_at(const std::string& dir, const std::string& since, bool since_resolves,
                             const std::string& at, const std::string& path) {
  if (git::option_like(at) || git::option_like(since)) return {};
  if (since == at) {
    auto text = raw_git(dir, {"show", at + ":" + path});
    if (!text) return {};
    return own_lines(at, path, text->empty() ? 0 : diff_lines(*text).size());
  }
  auto blamed = raw_git(dir, {"blame", "--incremental", since_resolves ? since + ".." + at : at, "--", path});
  if (!blamed) return {};
  return parse_incremental_blame(*blamed);
}

// Looks up `since` first. A caller asking about many files can resolve it once and use the other
// overload.
std::vector<Origin> blame_at(const std::string& dir, const std::string& since, const std::string& at,
                             const std::string& path) {
  if (git::option_like(at) || git::option_like(since)) return {};
  const bool resolves = since != at && git::rev_parse(dir, since).has_value();
  return blame_at(dir, since, resolves, at, path);
}

std::vector<Origin> parse_incremental_blame(std::string_view output) {
  struct Header {
    std::string commit;
    std::uint32_t source = 0;
    std::uint32_t result = 0;
    std::uint32_t count = 0;
  };
  std::vector<std::optional<Origin>> slots;
  std::optional<Header> pending;
  for (auto line : diff_lines(output)) {
    // The "filename" line closes a group. Until it arrives, other lines are skipped, so a commit
    // summary that looks like a header is not taken for one.
    if (line.size() >= 9 && starts(line, "filename ")) {
      if (!pending) continue;
      const std::size_t last = static_cast<std::size_t>(pending->result) + pending->count - 1;
      if (slots.size() < last) slots.resize(last);
      const std::string file(line.substr(9));
      for (std::uint32_t i = 0; i < pending->count; ++i) {
        slots[pending->result - 1 + i] = Origin{pending->commit, file, pending->source + i};
      }
      pending.reset();
      continue;
    }
    if (pending) continue;
    std::vector<std::string_view> parts;
    std::size_t b = 0;
    while (true) {
      const std::size_t e = line.find(' ', b);
      parts.push_back(line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
      if (e == std::string_view::npos) break;
      b = e + 1;
    }
    if (parts.size() != 4) continue;
    auto source = parse_u32(parts[1]);
    auto result = parse_u32(parts[2]);
    auto count = parse_u32(parts[3]);
    if (!source || !result || !count || *result < 1 || *count < 1) continue;
    pending = Header{std::string(parts[0]), *source, *result, *count};
  }
  std::vector<Origin> out;
  for (auto& slot : slots) {
    // Stops at the first line without an origin: leaving out a gap and going on would shift every
    // later entry to the wrong line number.
    if (!slot) break;
    out.push_back(std::move(*slot));
  }
  return out;
}

}  // namespace calvorine_machine::changes
