/*
 * Answers who wrote a module or a range of lines by bringing a project's registry entry and ledger
 * together with the attribution code. Both commands give their work to bindings::blocking and
 * reach the data through with_authorship, which finds the repository directory, reads the merge
 * records up front and lends a ledger view that fetches task notes on demand. The first step that
 * fails ends the command with its error.
 */
#include "authorship_views/authorship_commands.h"

#include "authorship/records.h"
#include "authorship/task_note.h"
#include "state/state.h"
#include "json/value.h"
#include "lib/app.h"
#include "lib/blocking.h"
#include "registry/projects.h"

namespace calvorine_lib::authorship {

namespace json = calvorine_core::json;
using commands::CmdResult;

namespace {

std::string module_interrupted(std::string_view why) {
  return "reading who wrote the module was interrupted: " + std::string(why);
}
std::string lines_interrupted(std::string_view why) {
  return "reading who wrote the lines was interrupted: " + std::string(why);
}

template <class T>
CmdResult<T> prepared(App& app, const std::string& project_id, const std::string& repo, const AuthorWork<T>& work) {
  // The registry and the ledger are entered one after the other, never nested, and work starts
  // only after both calls have returned.
  commands::AppState& state = app.state();
  auto project = state.with_registry([&](store::Registry& reg) { return store::registry::get_project(reg, project_id); });
  if (!project) return std::unexpected(std::move(project).error());
  const std::string dir = CV_TRY(mauth::repo_dir(project->repo_paths, repo));
  auto records = state.with_ledger(project_id, [](calvorine_core::store::sqlite::Connection& c) {
    return mauth::read_records(c);
  });
  if (!records) return std::unexpected(std::move(records).error());
  mauth::Ledger ledger;
  ledger.key = project->key;
  ledger.records = std::move(*records);
  // Each note is read under the ledger lock of its own, so blame and history never hold it.
  ledger.note = [&state, project_id](const mauth::TaskRef& ref) {
    // The state is held by reference and the project id by copy, so a kept copy of this callback
    // works after prepared returns, as long as the state lives.
    return state.with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
      return mauth::task_note(c, ref);
    });
  };
  return work(dir, ledger);
}

}  // namespace

// T cannot be deduced from a lambda through AuthorWork<T>; with two plain overloads the lambda's
// return type picks the right one.
CmdResult<mauth::ModuleAuthors> with_authorship(App& app, const std::string& project_id, const std::string& repo,
                                                const AuthorWork<mauth::ModuleAuthors>& work) {
  return prepared(app, project_id, repo, work);
}
CmdResult<std::vector<mauth::AuthorRun>> with_authorship(App& app, const std::string& project_id,
                                                         const std::string& repo,
                                                         const AuthorWork<std::vector<mauth::AuthorRun>>& work) {
  return prepared(app, project_id, repo, work);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> line_range(std::optional<std::uint32_t> start,
                                                                   std::optional<std::uint32_t> end) {
  // A missing end becomes the largest 32-bit value: start 40 alone gives {40, 4294967295}, so the
  // upper bound can lie far past the file's last line.
  if (start) return std::pair{*start, end.value_or(UINT32_MAX)};
  if (end) return std::pair{std::uint32_t{1}, *end};
  return std::nullopt;
}

CmdResult<mauth::ModuleAuthors> module_authors(App& app, std::string project_id, std::string repo, std::string rev,
                                               std::vector<std::string> paths) {
  // The nested lambdas borrow this function's by-value parameters, so none of them may be kept
  // beyond this call.
  return bindings::blocking(&module_interrupted, [&]() -> CmdResult<mauth::ModuleAuthors> {
    return with_authorship(app, project_id, repo, [&](const std::string& dir, const mauth::Ledger& ledger) {
      auto progress = [&](std::uint64_t done, std::uint64_t total) {
        try {
          // Every window receives the event, so the payload names the project and repository for a
          // listener to tell whose count it is.
          app.shell().emit_all("module-authors://progress",
                               json::Value::object({{"done", json::Value(done)},
                                                    {"projectId", json::Value(project_id)},
                                                    {"repo", json::Value(repo)},
                                                    {"total", json::Value(total)}}));
        } catch (...) {
          // A window that cannot be told misses one report; the work goes on.
        }
      };
      return mauth::module_authors(dir, ledger, rev, paths, progress);
    });
  });
}

CmdResult<std::vector<mauth::AuthorRun>> line_authors(App& app, std::string project_id, std::string repo,
                                                      std::string rev, std::string path,
                                                      std::optional<std::uint32_t> start,
                                                      std::optional<std::uint32_t> end) {
  return bindings::blocking(&lines_interrupted, [&]() -> CmdResult<std::vector<mauth::AuthorRun>> {
    return with_authorship(app, project_id, repo, [&](const std::string& dir, const mauth::Ledger& ledger) {
      return mauth::line_authors(dir, ledger, rev, path, line_range(start, end));
    });
  });
}

}  // namespace calvorine_lib::authorship
