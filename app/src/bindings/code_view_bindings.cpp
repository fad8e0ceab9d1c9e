/*
 * Answers the code view commands by finding the project's repository folder on disk, running one
 * index or git read there and passing on its result or error. Nearly all the bodies run inside
 * `blocking`, which is also given a function that words the command's own "interrupted" text; only
 * the agent trail is read directly. Inside a body, a failed step ends it early with that step's
 * error, and `lifted` turns the plain-text errors of the index into the command error type. Text
 * search and note fingerprints first resolve the revision to a commit id, so their read is tied to
 * that one commit even if a branch moves meanwhile.
 */
#include "bindings/code_view_bindings.h"

#include <algorithm>
#include <filesystem>

#include "git/runner.h"
#include "git_commands/frame.h"
#include "git_commands/facets_links.h"
#include "json/value.h"
#include "lib/blocking.h"

namespace calvorine_lib::code_view_bindings {

namespace json = calvorine_core::json;
using bindings::blocking;
using commands::StoreError;

namespace {

// These functions are handed to `blocking` by address and given the reason as `why`. They differ
// only in their opening words, so the person sees which command stopped; the two trace commands
// share one.
std::string overview_interrupted(std::string_view why) { return "reading the overview was interrupted: " + std::string(why); }
std::string caller_interrupted(std::string_view why) { return "reading the caller was interrupted: " + std::string(why); }
std::string callers_interrupted(std::string_view why) { return "walking the callers was interrupted: " + std::string(why); }
std::string trace_interrupted(std::string_view why) { return "tracing the flow was interrupted: " + std::string(why); }
std::string grep_interrupted(std::string_view why) { return "searching the text was interrupted: " + std::string(why); }
std::string read_interrupted(std::string_view why) { return "the read was interrupted: " + std::string(why); }
std::string notes_interrupted(std::string_view why) {
  return "reading what the notes are about was interrupted: " + std::string(why);
}

// Changes only the error side: the text becomes a StoreError of the "other" sort, and the value is
// moved through untouched. It fits calls whose error is a bare string; a call that already answers
// in CmdResult, such as `project_repo_named`, goes through CV_TRY instead.
template <class T>
CmdResult<T> lifted(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(StoreError::other(std::move(r.error())));
  return std::move(*r);
}

// The commit a revision names in the repository; rev_parse keeps an option-like text from git.
CmdResult<std::string> commit_of(const std::string& dir, const std::string& rev) {
  // The error of `rev_parse` is dropped on purpose of a message that quotes the revision as it was
  // given, so an unknown branch `foo` answers "`foo` names no commit in this repo".
  auto id = calvorine_machine::git::rev_parse(dir, rev);
  if (!id) return std::unexpected(StoreError::other("`" + rev + "` names no commit in this repo"));
  return *id;
}

}  // namespace

// Builds the event payload by reading the report's own JSON back and adding two members, so new
// fields in a report pass through with no change here. A report that does not parse to an object
// gives a default json::Value, without the project and repository tags.
json::Value overview_progress(const calvorine_index::Progress& p, const std::string& project_id,
                              const std::string& repo) {
  auto parsed = json::parse(p.json());
  if (!parsed || !parsed->is_object()) return json::Value();
  json::Object members = parsed->as_object();
  members.emplace_back("projectId", json::Value(project_id));
  members.emplace_back("repo", json::Value(repo));
  // The two new members were appended at the end, so the key order has to be made again. Keys
  // `done` and `total`, for example, come out as `done`, `projectId`, `repo`, `total`.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return json::Value(std::move(members));
}

// Reports are sent from inside the build: `relay` is called with each Progress while
// `mgit::repo_overview` works, and the finished text is returned only afterwards. `relay` holds
// references to this call's arguments, so it must not be kept beyond the call.
CmdResult<mgit::ImpactText> repo_overview(App& app, std::string project_id, std::string repo) {
  return blocking(&overview_interrupted, [&]() -> CmdResult<mgit::ImpactText> {
    const std::string path = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    auto relay = [&](const calvorine_index::Progress& p) {
      try {
        app.shell().emit_all("repo-overview://progress", overview_progress(p, project_id, repo));
      } catch (...) {
        // A window that cannot be told misses one report; the overview goes on.
      }
    };
    return lifted(mgit::repo_overview(path, relay));
  });
}

// `rev` goes to the index as given, without `commit_of`, as it does for the caller walk and the
// traces; `from`, `to` and the optional `callee` are likewise passed on unchecked by this layer.
CmdResult<mgit::SourcePeek> impact_source(App& app, std::string project_id, std::string repo, std::string rev,
                                          std::string path, std::uint64_t from, std::uint64_t to,
                                          std::optional<std::string> callee) {
  return blocking(&caller_interrupted, [&]() -> CmdResult<mgit::SourcePeek> {
    const std::string dir = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    return lifted(mgit::source_peek(dir, rev, path, from, to, callee));
  });
}

CmdResult<std::vector<mgit::WalkCaller>> impact_callers(App& app, std::string project_id, std::string repo,
                                                        std::string rev, std::string path, std::string name,
                                                        std::uint64_t line) {
  return blocking(&callers_interrupted, [&]() -> CmdResult<std::vector<mgit::WalkCaller>> {
    const std::string dir = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    return lifted(mgit::caller_walk(dir, rev, path, name, line));
  });
}

CmdResult<std::vector<mgit::ImpactText>> trace_many(App& app, std::string project_id, std::string repo,
                                                    std::string rev, std::vector<mgit::TraceTarget> targets) {
  return blocking(&trace_interrupted, [&]() -> CmdResult<std::vector<mgit::ImpactText>> {
    const std::string dir = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    return lifted(mgit::trace_many(dir, rev, targets));
  });
}

CmdResult<mgit::ImpactText> trace_to(App& app, std::string project_id, std::string repo, std::string rev,
                                     std::string path, std::uint64_t line, std::optional<std::string> name) {
  return blocking(&trace_interrupted, [&]() -> CmdResult<mgit::ImpactText> {
    const std::string dir = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    return lifted(mgit::trace_to(dir, rev, path, line, name));
  });
}

// `grep_at` is given the resolved commit id, not `rev`, so a revision that names nothing fails
// with the message of `commit_of` before the search starts.
CmdResult<code_map::CodeMapTextSearch> code_map_grep(App& app, std::string project_id, std::string repo,
                                                     std::string rev, std::string query) {
  return blocking(&grep_interrupted, [&]() -> CmdResult<code_map::CodeMapTextSearch> {
    const std::string dir = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    const std::string commit = CV_TRY(commit_of(dir, rev));
    return lifted(code_map::grep_at(dir, commit, query));
  });
}

CmdResult<std::vector<std::optional<std::string>>> code_map_fingerprints(App& app, std::string project_id,
                                                                         std::string repo, std::string rev,
                                                                         std::vector<code_map::NoteSpan> spans) {
  return blocking(&notes_interrupted, [&]() -> CmdResult<std::vector<std::optional<std::string>>> {
    const std::string dir = CV_TRY(commands::project_repo_named(app.state(), project_id, repo));
    const std::string commit = CV_TRY(commit_of(dir, rev));
    // Returned without `lifted`, unlike the neighbouring reads, because this call does not answer
    // with a string error; what can fail here is finding the repository or the commit.
    return code_map::note_fingerprints(dir, commit, spans);
  });
}

// Reads the trails held in this process, so it needs neither the App nor a repository and does not
// go through `blocking`. The command table lists it as Sync for the same reason.
CmdResult<std::vector<calvorine_machine::agent::trail::Step>> agent_trail(App&, std::string task_id) {
  return calvorine_machine::agent::trail::Trails::global().steps(task_id);
}

CmdResult<std::vector<mgit::FileSymbol>> list_file_symbols(App& app, std::string project_id, std::string repo,
                                                           std::string path) {
  // Only a failure to read the project is an error here. A refused path and an unknown repository
  // name both answer a successful empty list, so a caller cannot tell them from a file without
  // symbols.
  return blocking(&read_interrupted, [&]() -> CmdResult<std::vector<mgit::FileSymbol>> {
    const auto project = CV_TRY(git_commands::read_project(app.state(), project_id));
    // A path that climbs out of the repository reads nothing.
    for (std::size_t start = 0;;) {
      // Each step between slashes is compared as a whole. In `src/../x` the second round compares
      // the two characters from index 4 and stops, while a name such as `a..b` passes. The last
      // step has no slash after it, so its length is given as npos, meaning the rest of the text.
      const std::size_t slash = path.find('/', start);
      if (path.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0) return {};
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // The first folder whose last name equals `repo` answers, so the order of `repo_paths` decides
    // between two folders of the same name.
    for (const auto& dir : project.repo_paths) {
      std::filesystem::path p(dir);
      // A path that ends in a slash has an empty filename in std::filesystem, and comparing that
      // with `repo` would not match; its parent path is the same folder without the slash.
      if (!p.has_filename()) p = p.parent_path();  // "…/api/" names "api"
      if (p.filename().string() == repo) return mgit::file_symbols(dir, path);
    }
    return std::vector<mgit::FileSymbol>{};
  });
}

}  // namespace calvorine_lib::code_view_bindings
