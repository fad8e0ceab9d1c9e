// Who wrote a module or a file's lines of a project's repository: the ledger's merge records and
// task notes handed to the attribution, the module view's progress sent to every window. Each
// work runs on one job-pool thread; the ledger lock is taken per read, never around git.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "authorship/authors.h"
#include "state/common.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::authorship {

namespace mauth = calvorine_machine::authorship;

// The project's repository named `repo` and a ledger view of the project, then `work` on them.
template <class T>
using AuthorWork = std::function<commands::CmdResult<T>(const std::string& dir, const mauth::Ledger& ledger)>;
commands::CmdResult<mauth::ModuleAuthors> with_authorship(App& app, const std::string& project_id,
                                                          const std::string& repo,
                                                          const AuthorWork<mauth::ModuleAuthors>& work);
commands::CmdResult<std::vector<mauth::AuthorRun>> with_authorship(App& app, const std::string& project_id,
                                                                   const std::string& repo,
                                                                   const AuthorWork<std::vector<mauth::AuthorRun>>& work);

// The lines of a file `line_authors` attributes: "start" to "end" (the last line when none), 1 to
// "end" with only "end", the whole file with neither.
std::optional<std::pair<std::uint32_t, std::uint32_t>> line_range(std::optional<std::uint32_t> start,
                                                                   std::optional<std::uint32_t> end);

commands::CmdResult<mauth::ModuleAuthors> module_authors(App& app, std::string project_id, std::string repo,
                                                         std::string rev, std::vector<std::string> paths);
commands::CmdResult<std::vector<mauth::AuthorRun>> line_authors(App& app, std::string project_id, std::string repo,
                                                                std::string rev, std::string path,
                                                                std::optional<std::uint32_t> start,
                                                                std::optional<std::uint32_t> end);

}  // namespace calvorine_lib::authorship
