// The code-index agent tools (find_symbol, references, impact, repo_map): which repositories a call
// reads, and the plain-text answers written for the agent from each repository's code index.
// Blocking free functions on the calling tool-server request thread; they hold no lock and keep nothing.
//
// The room `machine/src/index_tools` as a whole owns the code-index agent tools (`find_symbol`,
// `references`, `impact`, `repo_map`; namespace `mcp::index_tools`, the counters beside the
// catalogue in `mcp`): the repositories a call reads by session kind, their narrowing by `repo`,
// and the plain-text answers from each repository's code index, the Review session's entry
// included.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/task.h"
#include "json/value.h"
#include "mcp/handler.h"
#include "mcp/review_binding.h"
#include "mcp/tool_host.h"
#include "store/error.h"

namespace calvorine_index::impact {
struct Impact;
}
namespace calvorine_index::query {
class Source;
struct Reference;
}  // namespace calvorine_index::query
namespace calvorine_machine::git {
struct RepoImpact;
}

namespace calvorine_machine::mcp::index_tools {

using calvorine_core::store::StoreError;
using Answer = std::expected<std::string, StoreError>;

// One repository a call reads.
struct Repo {
  std::string name;               // the checkout's directory name: the label in replies, what `repo` matches
  std::filesystem::path source;   // the project's repository this stands for; empty in a Review session
  std::filesystem::path path;     // where the committed code is read
  std::optional<std::string> base;  // a Review session's base of the changes
  std::optional<std::string> at;    // a commit to read instead of HEAD (sessions without a task)
  bool operator==(const Repo&) const = default;
};

// ---- scope ----

// The repositories of the call, never empty, narrowed by `repo`; a refusal when nothing is left.
std::expected<std::vector<Repo>, StoreError> repos(ToolHost& host, const TaskScope& scope,
                                                   const calvorine_core::json::Value& arguments);
// The project's repositories that resolve their default branch, each read at that commit.
std::vector<Repo> project_repos(const calvorine_machine::project::Project& project);
// The list narrowed by the `repo` argument; "no repo `{}` in {}; it has: {}" when none matches.
std::expected<std::vector<Repo>, StoreError> pick(std::vector<Repo> list, const calvorine_core::json::Value& arguments,
                                                  std::string_view place);
// "the committed code of a, b" and " under `{path}`" when the call names a path.
std::string scope_words(const std::vector<Repo>& list, const calvorine_core::json::Value& arguments);
// The impact of the task's committed work in each repository of the scope, each record holding
// the impact or its trouble; empty on any scope trouble, a repository without a base left out.
std::vector<calvorine_machine::git::RepoImpact> branch_impact(ToolHost& host, const TaskScope& scope,
                                                              const calvorine_core::domain::Task& task);
// A ReviewEval session's review-run worktrees: (folder name, path), sorted by name then path.
std::expected<std::vector<std::pair<std::string, std::filesystem::path>>, StoreError> review_worktrees(
    ToolHost& host, const TaskScope& scope);

// ---- answers ----

// The reply of one of the four tools over `list` (never empty), or the failure the agent reads.
Answer answer(ToolHost& host, const TaskScope& scope, std::vector<Repo> list, std::string_view tool,
              const calvorine_core::json::Value& arguments);
// The whole call outside a Review session, after the gate and the count: scope, then answer.
Answer call(ToolHost& host, const TaskScope& scope, std::string_view tool, const calvorine_core::json::Value& arguments);

// The four tools in a Review session: counted, scoped to the bound worktrees that exist, answered.
Answer call_for_review(ToolHost& host, const TaskScope& scope, const review::ReviewBinding& binding,
                       std::string_view tool, const calvorine_core::json::Value& arguments);

// ---- the pieces the answers share ----

// The string elements of an array argument, trimmed, empty ones dropped.
std::vector<std::string> opt_strs(const calvorine_core::json::Value& arguments, std::string_view key);
// The agent's path relative to `repo`'s checkout; none when it lies elsewhere.
std::optional<std::string> relative(const std::vector<Repo>& list, const Repo& repo, std::string_view path);
// The trimmed source line, cut to 160 characters; none when blank or missing.
std::optional<std::string> signature(calvorine_index::query::Source& source, const std::string& path, std::size_t line);
void push_refs(std::string& out, const std::vector<calvorine_index::query::Reference>& refs, std::size_t limit);
// One repository's impact as text; `named` for targets the agent named, else committed work.
std::string render_impact(const std::string& heading, const calvorine_index::impact::Impact& impact, std::size_t limit,
                          bool named);

// The default budgets and caps of the replies.
inline constexpr std::uint64_t kMapTokens = 1024;
inline constexpr std::uint64_t kMaxMapTokens = 16384;
inline constexpr std::size_t kFindLimit = 20;
// The longest name find_symbol and references look up, in characters.
inline constexpr std::size_t kMaxNameChars = 256;
inline constexpr std::size_t kReferencesLimit = 30;
inline constexpr std::size_t kImpactLimit = 60;
inline constexpr std::size_t kDefinitionsShown = 5;
inline constexpr std::size_t kSignatureChars = 160;

}  // namespace calvorine_machine::mcp::index_tools
