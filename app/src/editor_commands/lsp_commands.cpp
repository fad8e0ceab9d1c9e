/*
 * Connects the editor's language-server commands to the process-wide server registry and decides
 * whether a repository's own programs may run. The answer is a registry setting whose key comes
 * from `consent_text`; `repo_answer` reads it and `editor_lsp_answer_repo_programs` writes it, so
 * both must build the same text. `editor_lsp_ensure` turns the answer into a flag for the server
 * it asks for. Attach, release, send and restart pass straight through by key and never consult
 * the answer.
 */
#include "editor_commands/lsp_commands.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "desktop_host/host.h"
#include "editor/git.h"
#include "editor/lsp/registry.h"
#include "json/write.h"
#include "registry/allowed_commands.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_lib::editor {

namespace json = calvorine_core::json;
namespace lsp = calvorine_machine::editor::lsp;
namespace fs = std::filesystem;

namespace {

// The text the person's answer is kept under, as an action's allowed run is: the repository's
// shared git folder for its checkout. A task's worktree is written by an agent, so a yes for the
// checkout does not cover what it holds: the worktree's own folder joins the text and it is asked
// for apart.
CmdResult<std::string> consent_text(const Root& root) {
  // git prints one line per question in the order asked: shared git folder, this checkout's git
  // folder, top folder. The path format applies only to the options after it, so it has to come
  // first.
  const std::string dirs = CV_TRY(calvorine_machine::editor::git::run(
      root.path, {"rev-parse", "--path-format=absolute", "--git-common-dir", "--git-dir", "--show-toplevel"}));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < dirs.size();) {
    // A last line without a newline still counts, and a closing newline adds no empty one:
    // "a\nb\n" gives a and b, then `at` is 4, the size, and the loop ends.
    const std::size_t end = std::min(dirs.find('\n', at), dirs.size());
    lines.push_back(calvorine_core::util::trim(std::string_view(dirs).substr(at, end - at)));
    at = end + 1;
  }
  // Guards the fixed indexes 0 to 2 below.
  if (lines.size() < 3) return std::unexpected(calvorine_core::store::StoreError::other("git did not name the repository of " + root.path));
  // Resolves links, so one folder reached by two paths gives one text; if that fails, git's own
  // spelling is used.
  const auto canonical = [](const std::string& dir) {
    std::error_code ec;
    const fs::path found = fs::canonical(dir, ec);
    return ec ? dir : found.string();
  };
  const std::string repo = canonical(lines[0]);
  // The stored key derives from this text, so changing the wording or the order loses the answers
  // already given.
  json::Array text{json::Value("editor language server from the repository"), json::Value(repo)};
  // In a main checkout both git folders are /r/.git and the text ends here. In a worktree the
  // second is /r/.git/worktrees/w, so the worktree's top folder is added and its answer is kept
  // apart.
  if (canonical(lines[1]) != repo) text.push_back(json::Value(canonical(lines[2])));
  return json::to_string(json::Value(std::move(text)));
}

// Yes, no, or none when the person was not asked yet for the root's repository.
CmdResult<std::optional<bool>> repo_answer(AppState& state, const Root& root) {
  const std::string text = CV_TRY(consent_text(root));
  const auto kept = CV_TRY(state.with_registry([&](store::Registry& reg) {
    return store::registry::get_app_setting(reg, store::registry::allowed_command_key(text));
  }));
  if (!kept) return std::optional<bool>();
  // Only the exact text "true" is a yes; any other stored value reads as no.
  return std::optional<bool>(*kept == "true");
}

}  // namespace

CmdResult<std::optional<lsp::ServerInfo>> editor_lsp_ensure(App& app, AppState& state, const LocationRef& location,
                                                            const std::string& root_name, const std::string& language,
                                                            const std::string& client) {
  auto found = root(state, location, root_name);
  if (!found) return std::unexpected(found.error());
  // Only a yes lets the repository's own server and TypeScript run; otherwise the installed one.
  bool repo_programs = false;
  if (const auto* spec = lsp::servers::for_language(language); spec && spec->project_bin) {
    // Not asked yet counts as no, while a failed lookup ends the command. Languages whose server
    // has no project_bin skip the question altogether.
    repo_programs = CV_TRY(repo_answer(state, *found)).value_or(false);
  }
  return lsp::registry::global()->ensure(location.key(), {found->name, found->path, repo_programs}, language, client,
                                         host::of(app));
}

CmdResult<json::Value> editor_lsp_repo_programs(AppState& state, const LocationRef& location,
                                                const std::string& root_name, const std::string& language) {
  const Root r = CV_TRY(root(state, location, root_name));
  json::Array programs;
  json::Value answer;
  if (const auto* spec = lsp::servers::for_language(language)) {
    for (auto& p : lsp::servers::repo_programs_in(*spec, r.path)) programs.push_back(json::Value(std::move(p)));
  }
  // With nothing of the repository to run, the answer is not looked up and stays null, even if one
  // is stored.
  if (!programs.empty()) {
    // Tests whether an answer exists, not what it says, so a stored no comes out as false and not
    // as null.
    if (const auto kept = CV_TRY(repo_answer(state, r))) answer = json::Value(*kept);
  }
  return json::Value::object({{"programs", json::Value(std::move(programs))}, {"answer", std::move(answer)}});
}

// Only stores the answer; no server is started or stopped here, and the next `editor_lsp_ensure`
// reads it.
CmdResult<void> editor_lsp_answer_repo_programs(AppState& state, const LocationRef& location,
                                                const std::string& root_name, bool allowed) {
  const Root r = CV_TRY(root(state, location, root_name));
  const std::string text = CV_TRY(consent_text(r));
  return state.with_registry([&](store::Registry& reg) {
    return store::registry::set_app_setting(reg, store::registry::allowed_command_key(text), allowed ? "true" : "false");
  });
}

// Counts for the location as a whole, not for one root; release must be given the same location to
// reach the same key.
void editor_lsp_attach(const LocationRef& location) { lsp::registry::global()->attach(location.key()); }

void editor_lsp_release(const LocationRef& location) { lsp::registry::global()->release(location.key()); }

bool editor_lsp_send(const std::string& server_key, json::Value message) {
  return lsp::registry::global()->send(server_key, std::move(message));
}

CmdResult<std::optional<lsp::ServerInfo>> editor_lsp_restart(const std::string& server_key, const std::string& client) {
  return lsp::registry::global()->restart(server_key, client);
}

}  // namespace calvorine_lib::editor
