// The bindings of the code index's views outside the code map proper (the repository overview with
// its progress events, flow traces, caller walks, a caller's source), of text search and note
// fingerprints at a revision, and of a task's live trail of what its agent read and changed. Asynchronous (a job worker); a body that dies answers its command's
// own "interrupted" text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/trail.h"
#include "code_map/grep.h"
#include "state/common.h"
#include "git/index_views.h"
#include "lib/app.h"

namespace calvorine_lib::code_view_bindings {

using commands::CmdResult;
namespace mgit = calvorine_machine::git;
namespace code_map = calvorine_index::code_map;

// Each report of the build goes to every window as "repo-overview://progress", tagged with the call's
// project and repository.
CmdResult<mgit::ImpactText> repo_overview(App& app, std::string project_id, std::string repo);
CmdResult<mgit::SourcePeek> impact_source(App& app, std::string project_id, std::string repo, std::string rev,
                                          std::string path, std::uint64_t from, std::uint64_t to,
                                          std::optional<std::string> callee);
CmdResult<std::vector<mgit::WalkCaller>> impact_callers(App& app, std::string project_id, std::string repo,
                                                        std::string rev, std::string path, std::string name,
                                                        std::uint64_t line);
CmdResult<std::vector<mgit::ImpactText>> trace_many(App& app, std::string project_id, std::string repo,
                                                    std::string rev, std::vector<mgit::TraceTarget> targets);
CmdResult<mgit::ImpactText> trace_to(App& app, std::string project_id, std::string repo, std::string rev,
                                     std::string path, std::uint64_t line, std::optional<std::string> name);
CmdResult<code_map::CodeMapTextSearch> code_map_grep(App& app, std::string project_id, std::string repo,
                                                     std::string rev, std::string query);
CmdResult<std::vector<std::optional<std::string>>> code_map_fingerprints(App& app, std::string project_id,
                                                                         std::string repo, std::string rev,
                                                                         std::vector<code_map::NoteSpan> spans);

// The steps of the task's trail recorded so far in this process, oldest first; none yet is [].
CmdResult<std::vector<calvorine_machine::agent::trail::Step>> agent_trail(App& app, std::string task_id);

// The payload of one progress report: its keys with "projectId" and "repo" added, in key order.
calvorine_core::json::Value overview_progress(const calvorine_index::Progress& p, const std::string& project_id,
                                              const std::string& repo);

// The symbols defined in the file of the project's repository whose folder is called `repo`, as
// committed at "HEAD"; empty for no such repository, a ".." step in the path or an unreadable index.
CmdResult<std::vector<mgit::FileSymbol>> list_file_symbols(App& app, std::string project_id, std::string repo,
                                                           std::string path);

}  // namespace calvorine_lib::code_view_bindings
