// The task's workspace as the Case tools see it (its repositories, their committed tips) and the
// evidence rows agents pass: reading the flat form, checking it at the committed tip, and the words for a pointer.
// Free functions without shared state; called on the tool server's request thread, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/case_records.h"
#include "json/value.h"
#include "mcp/handler.h"
#include "store/error.h"

namespace calvorine_machine::mcp {
class ToolHost;
}

namespace calvorine_machine::mcp::case_ {

using calvorine_core::domain::CaseTip;
using calvorine_core::domain::Evidence;
using calvorine_core::domain::EvidencePointer;
using calvorine_core::store::StoreError;

template <class T>
using Refusable = std::expected<T, StoreError>;

// One repository of the task's workspace on this machine.
struct WorkspaceRepo {
  std::string name;                 // last component of the project's repository path
  std::filesystem::path worktree;   // the workspace directory / name
  std::optional<std::string> tip;   // full id of HEAD; none without commits or when unreadable
  bool operator==(const WorkspaceRepo&) const = default;
};

// The project's repositories, in its order, whose worktree exists in the task's workspace; one git
// run per repository. Errors of the project lookup or the workspace path are passed on.
Refusable<std::vector<WorkspaceRepo>> workspace_repos(ToolHost& host, const TaskScope& scope);
// The same for a known project and workspace (the function above and tests use it).
std::vector<WorkspaceRepo> workspace_repos_in(const std::vector<std::string>& repo_paths,
                                              const std::filesystem::path& workspace);

// One {repo, commit} per repository with a tip, in list order.
std::vector<CaseTip> tips_of(const std::vector<WorkspaceRepo>& repos);
// The first seven characters of a commit id (all of it when shorter).
std::string short_(std::string_view commit);

// Trimmed text of a JSON string that is not blank; none otherwise.
std::optional<std::string> text_arg(const calvorine_core::json::Value* v);
// The number of characters (Unicode scalar values; an ill-formed sequence counts as one).
std::size_t char_count(std::string_view text);

// One flat evidence item ({claim, kind, repo, path, start_line, end_line, name, note, command,
// outcome}), `n` its 1-based number; origin author.
Refusable<Evidence> read_evidence_row(const calvorine_core::json::Value& item, std::size_t n);
// An array of such items; "`evidence` must be an array" for anything else.
Refusable<std::vector<Evidence>> parse_evidence(const calvorine_core::json::Value& value);
// Checks a test or code row at the committed tips and gives it back with its path relative to its
// repository and its repo filled in; ran and none rows come back unchanged. One git run per
// candidate repository with a tip.
Refusable<Evidence> check_evidence(const std::vector<WorkspaceRepo>& repos, std::size_t n, Evidence row);

// The pointer as one line of words, as the Fix Report shows it.
std::string pointer_words(const EvidencePointer& pointer);

}  // namespace calvorine_machine::mcp::case_
