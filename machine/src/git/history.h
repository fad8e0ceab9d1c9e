// Commits: a branch's history graph, a task's commits since its fork point, the commits a session
// made, one commit's details, the messages of commits that touched a file, and base commits a
// branch has not taken in; with the records the interface receives. Read-only; blocking; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/freshness.h"
#include "git/merge.h"
#include "git/runner.h"
#include "json/codec.h"

namespace calvorine_machine::git {

// One row of a flat listing. parse_commits fills it by position, so the members have to stay in
// the order of the fields in kCommitFormat.
struct Commit {
  std::string sha;
  std::string short_sha;
  std::string subject;
  std::string author;
  // Author date in strict ISO 8601 form, with its offset.
  std::string date;
  // Git's own wording, such as "2 days ago". It is fixed when the log is read and goes stale in a
  // kept record.
  std::string relative_date;
  bool operator==(const Commit&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Commit)

struct GraphCommit {
  std::string sha;
  std::string short_sha;
  std::string subject;
  std::string author;
  std::string date;
  std::string relative_date;
  // Full hashes in git's order, the first parent first; empty for a root commit and two or more
  // for a merge.
  std::vector<std::string> parents;
  // Decorations with full names, such as "HEAD -> refs/heads/main" or "tag: refs/tags/v1".
  std::vector<std::string> refs;
  // read_history leaves this flag and the two lists after it at their defaults; git's output has
  // no field for them.
  bool own = false;
  std::vector<std::string> tasks;
  std::vector<std::string> initiatives;
  bool operator==(const GraphCommit&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(GraphCommit)

struct RepoCommits {
  std::string repo;
  std::string branch;
  std::string base;
  std::vector<Commit> commits;
  // Read from the checkout by list_commits; list_branch_commits sets it to false without looking
  // at one.
  bool has_uncommitted = false;
  // Left empty by both listing functions.
  std::optional<MergedAt> merged;
  bool operator==(const RepoCommits&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoCommits)

enum class HistorySubject : std::uint8_t { DefaultBranch, TaskBranch, TaskBase, InitiativeBranch };
// The texts stand in the order of the enumerators, so a new value needs its text at the same
// place.
CALVORINE_JSON_ENUM(HistorySubject, "default_branch", "task_branch", "task_base", "initiative_branch")
enum class HistoryGap : std::uint8_t { NotARepo, NoCommits, NoSuchBranch };
CALVORINE_JSON_ENUM(HistoryGap, "not_a_repo", "no_commits", "no_such_branch")

struct RepoHistory {
  std::string repo;
  std::string path;
  std::string branch;
  HistorySubject subject = HistorySubject::DefaultBranch;
  std::optional<std::string> base;
  std::vector<GraphCommit> commits;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  bool has_uncommitted = false;
  bool truncated = false;
  std::optional<HistoryGap> gap;
  std::vector<TaskBranchState> task_branches;
  std::vector<InitiativeBranchState> initiative_branches;
  std::optional<RepoBaseState> repo_base;
};
CALVORINE_JSON_RECORD_CODEC(RepoHistory)

struct CommitDetail {
  std::string sha;
  std::string short_sha;
  // The message without its subject line, trimmed; empty for a commit that has only a subject.
  std::string body;
  // Comes from a git run of its own, so it can be empty although the other fields are filled.
  std::vector<std::string> files;
  std::string author;  // "name <e-mail>"
  std::string date;
  bool operator==(const CommitDetail&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CommitDetail)

struct ObservedCommit {
  std::string sha;
  std::string short_sha;
  std::string subject;
  std::string author;
  // Paths from the same listing as the commit, so no further git run is needed.
  std::vector<std::string> files;
  // Committer time, unlike the author dates of the other records, in milliseconds since the epoch.
  // It is 0 when git's seconds cannot be read or would overflow.
  std::int64_t time_ms = 0;
  bool operator==(const ObservedCommit&) const = default;
};

// Holds the whole message, subject included. Entries with a blank hash or a blank message are
// never returned.
struct CommitMessage {
  std::string short_sha;
  std::string message;
  bool operator==(const CommitMessage&) const = default;
};

struct History {
  std::vector<GraphCommit> commits;
  // Set when git had at least one commit beyond the requested maximum; that surplus commit is not
  // in the list.
  bool truncated = false;
};

// The six-field commit format of the listings.
inline constexpr const char* kCommitFormat = "--pretty=format:%H%x1f%h%x1f%s%x1f%an%x1f%aI%x1f%ar";

// Commits come children before parents, at most `max` of them.
Result<History> read_history(const std::string& dir, const std::vector<std::string>& revisions, std::uint64_t max);
std::vector<Commit> parse_commits(std::string_view text);
Result<RepoCommits> list_commits(const std::string& dir, const std::string& label, const std::string& branch,
                                 const std::string& base);
Result<RepoCommits> list_branch_commits(const std::string& dir, const std::string& label, const std::string& branch,
                                        const std::string& base);
// Oldest first, the reverse of the other listings.
Result<std::vector<ObservedCommit>> observe_commits(const std::string& dir, const std::string& base);
Result<CommitDetail> commit_detail(const std::string& dir, const std::string& revision);
std::vector<std::string> commit_files(const std::string& dir, const std::string& revision);
// Needs a path and at least one hexadecimal id, otherwise the answer is empty.
std::vector<CommitMessage> commit_messages_touching(const std::string& dir, const std::vector<std::string>& ids,
                                                    const std::string& path);
// Pairs of short hash and subject for commits the base has and HEAD lacks, not the other way
// round.
Result<std::vector<std::pair<std::string, std::string>>> commits_missing_from_head(const std::string& dir,
                                                                                  const std::string& base,
                                                                                  std::uint64_t limit);
Result<std::vector<std::pair<std::string, std::string>>> commits_missing_from_branch(const std::string& dir,
                                                                                    const std::string& branch,
                                                                                    const std::string& base,
                                                                                    std::uint64_t limit);

}  // namespace calvorine_machine::git
