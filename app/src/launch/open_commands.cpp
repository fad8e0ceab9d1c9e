/*
 * Works out which directory or file to open and starts a terminal or editor on it. The functions
 * taking AppState read the stored application from the registry, resolve a directory that must
 * exist on this machine, and pass both on to open_with in the opener. A directory that cannot be
 * resolved comes back as an error before any program is started. An application that is set is the
 * only one tried; the fallback editors serve only when none is set. Nothing is kept between calls.
 */
#include "launch/open_commands.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "git/names.h"
#include "launch/opener.h"
#include "project/workspace.h"
#include "session/spans.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_lib::launch {

namespace fs = std::filesystem;
namespace registry = store::registry;
using calvorine_core::store::StoreError;

namespace {

// The editor choice is one app-wide setting, read without a project id, while the terminal choice
// is looked up per project.
constexpr const char* kEditorSetting = "editor_app";
// Written as application names, not commands: programs_for maps each to its programs, and
// editor_scheme knows a link scheme for all four.
constexpr std::array<const char*, 4> kFallbackEditors{"Visual Studio Code", "Cursor", "Zed", "Windsurf"};

// The program could not be started at all: the system's own words.
StoreError io_failure(const OpenFailure& f) { return StoreError(calvorine_core::store::error::IoError{f.message, {}}); }

// True when the file system can report on the path itself. The last component is not followed if
// it is a symbolic link, so the link is examined and not its target.
bool can_examine(const fs::path& p) {
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  // A missing path sets the error code as well, so this one test covers both absence and a parent
  // folder that may not be searched.
  return !ec;
}

CmdResult<store::registry::Project> read_project(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) { return registry::get_project(reg, project_id); });
}

CmdResult<std::optional<std::string>> preferred_terminal(AppState& state, const std::string& project_id) {
  auto stored = CV_TRY(state.with_registry([&](store::Registry& reg) { return registry::get_terminal_app(reg, project_id); }));
  // A blank setting counts as unset, so open_terminal falls back to "Terminal"; passed on as it
  // is, it would match no program and the open would fail.
  if (stored && calvorine_core::util::trim(*stored).empty()) stored.reset();
  return stored;
}

CmdResult<std::optional<std::string>> preferred_editor(AppState& state) {
  return state.with_registry([&](store::Registry& reg) { return registry::get_app_setting(reg, kEditorSetting); });
}

// The task's workspace, once the session is known to be here and the workspace exists.
CmdResult<fs::path> task_workspace(AppState& state, const std::string& project_id, const std::string& task_id) {
  CV_TRY_VOID(calvorine_machine::session::ensure_session_local_by_id(state, project_id, task_id));
  const fs::path workspace = CV_TRY(calvorine_machine::project::workspace_dir(task_id));
  if (!can_examine(workspace)) {
    return std::unexpected(StoreError::other("this task has no workspace yet — Start it first to create its worktree"));
  }
  return workspace;
}

// The working directory has to be a folder, so a launcher script runs from its parent, while a
// folder to open is itself the working directory and needs no arguments.
CmdResult<void> open_terminal(const fs::path& target, bool run_it, const std::optional<std::string>& app) {
  const std::string name = app.value_or("Terminal");
  // A folder opens as the terminal's working directory; a launcher script is handed to it to run.
  const Opened opened = run_it ? open_with(name, {"-e", target.string()}, target.parent_path())
                               : open_with(name, {}, target);
  if (opened) return {};
  // With io set, a program was found but could not be started or watched, so the system's message
  // is kept. Otherwise none was installed or it exited with a failure while watched, and the
  // message points to the setting.
  if (opened.error().io) return std::unexpected(io_failure(opened.error()));
  return std::unexpected(StoreError::other("could not open terminal '" + name + "' — check the Preferred terminal setting"));
}

// Tries the link first because it is the only way the line number reaches the editor; the plain
// start below passes just the path. The reason for a failure is dropped, and callers learn only
// whether something opened.
bool try_editor_on_file(const std::string& editor, const fs::path& file, std::optional<std::uint32_t> line) {
  std::error_code ec;
  if (line && fs::is_regular_file(file, ec)) {
    // A link that cannot be built or opened is not final: control falls through to starting the
    // editor's own program on the file.
    if (auto link = editor_link(editor, file.string(), *line); link && open_default(*link)) return true;
  }
  return static_cast<bool>(open_with(editor, {file.string()}, file.parent_path()));
}

}  // namespace

std::optional<std::string> editor_link(const std::string& app, const std::string& file, std::uint32_t line) {
  const auto scheme = editor_scheme(app);
  if (!scheme || file.empty() || file.front() != '/') return std::nullopt;
  // Accepts printable ASCII without spaces, minus the characters that have a meaning of their own
  // in a link, because the path is inserted without escaping. "/src/a.cpp" passes; "/my src/a.cpp"
  // and "/src/a#1.cpp" give no link.
  const bool plain = std::ranges::all_of(file, [](char c) { return c >= '!' && c <= '~' && c != '#' && c != '%' && c != '?'; });
  if (!plain) return std::nullopt;
  return *scheme + "://file" + file + ":" + std::to_string(line);
}

CmdResult<void> open_terminal_at(const fs::path& dir, const std::optional<std::string>& app) {
  return open_terminal(dir, false, app);
}

CmdResult<void> open_terminal_running(const fs::path& launcher, const std::optional<std::string>& app) {
  return open_terminal(launcher, true, app);
}

CmdResult<void> open_editor_at(const fs::path& dir, const std::optional<std::string>& app) {
  if (app) {
    if (open_with(*app, {dir.string()}, dir)) return {};
    return std::unexpected(StoreError::other("could not open editor '" + *app + "' — check the Preferred editor setting"));
  }
  // With only Zed installed, the first two names find no program and fail, and the third opens. A
  // program that starts but exits with a failure also moves the loop on.
  for (const char* editor : kFallbackEditors) {
    if (open_with(editor, {dir.string()}, dir)) return {};
  }
  return std::unexpected(StoreError::other("no editor found — set your Preferred editor in Settings"));
}

CmdResult<void> open_file_in_editor(const fs::path& file, std::optional<std::uint32_t> line,
                                    const std::optional<std::string>& app) {
  if (app) {
    if (try_editor_on_file(*app, file, line)) return {};
    return std::unexpected(StoreError::other("could not open editor '" + *app + "' — check the Preferred editor setting"));
  }
  for (const char* editor : kFallbackEditors) {
    if (try_editor_on_file(editor, file, line)) return {};
  }
  // The last resort takes no line number, and it is reached only when no editor was set and each
  // fallback failed.
  if (open_default(file.string())) return {};
  return std::unexpected(StoreError::other("no editor found — set your Preferred editor in Settings"));
}

CmdResult<fs::path> repo_terminal_dir(AppState& state, const std::string& project_id,
                                      const std::optional<std::string>& repo_path) {
  const auto project = CV_TRY(read_project(state, project_id));
  std::string chosen;
  if (!repo_path) {
    if (project.repo_paths.empty()) return std::unexpected(StoreError::other("this project has no repository"));
    chosen = project.repo_paths.front();
  } else {
    // Compared as exact text, so "/src/app/" is refused when the project lists "/src/app".
    if (std::ranges::find(project.repo_paths, *repo_path) == project.repo_paths.end()) {
      return std::unexpected(StoreError::other("that repo is not part of this project"));
    }
    chosen = *repo_path;
  }
  // A path listed in the project may still be absent here, so it is checked before a terminal is
  // given it as working directory.
  if (!can_examine(chosen)) {
    return std::unexpected(StoreError::other(chosen + " is not on this machine — check the repo path in Project settings"));
  }
  return fs::path(chosen);
}

CmdResult<fs::path> task_terminal_dir(AppState& state, const std::string& project_id, const std::string& task_id) {
  const auto project = CV_TRY(read_project(state, project_id));
  const fs::path workspace = CV_TRY(task_workspace(state, project_id, task_id));
  if (project.repo_paths.empty()) return workspace;
  const fs::path first = workspace / calvorine_machine::git::worktree_name(project.repo_paths.front());
  // A first repository without a worktree is no error here; the terminal opens in the workspace
  // that holds the worktrees.
  return can_examine(first) ? first : workspace;
}

CmdResult<fs::path> editor_repo_dir(const fs::path& workspace, const std::vector<std::string>& repo_paths,
                                    const std::string& repo_path) {
  // Membership is checked before the folder name is derived, so only a listed repository can
  // select a folder inside the workspace.
  if (std::ranges::find(repo_paths, repo_path) == repo_paths.end()) {
    return std::unexpected(StoreError::other("'" + repo_path + "' is not one of this project's repos"));
  }
  const std::string folder = calvorine_machine::git::worktree_name(repo_path);
  const fs::path dir = workspace / folder;
  if (!can_examine(dir)) return std::unexpected(StoreError::other("this task has no worktree for '" + folder + "'"));
  return dir;
}

CmdResult<void> open_in_terminal(AppState& state, const std::string& project_id, const std::string& task_id) {
  const auto app = CV_TRY(preferred_terminal(state, project_id));
  const fs::path dir = CV_TRY(task_terminal_dir(state, project_id, task_id));
  return open_terminal_at(dir, app);
}

CmdResult<void> open_repo_in_terminal(AppState& state, const std::string& project_id,
                                      const std::optional<std::string>& repo_path) {
  const auto app = CV_TRY(preferred_terminal(state, project_id));
  const fs::path dir = CV_TRY(repo_terminal_dir(state, project_id, repo_path));
  return open_terminal_at(dir, app);
}

CmdResult<std::string> open_task_in_editor(AppState& state, const std::string& project_id, const std::string& task_id,
                                           const std::optional<std::string>& repo_path) {
  const auto editor = CV_TRY(preferred_editor(state));
  const auto project = CV_TRY(read_project(state, project_id));
  const fs::path workspace = CV_TRY(task_workspace(state, project_id, task_id));
  // Without a repository the whole workspace opens, unlike task_terminal_dir, which prefers the
  // first repository's worktree.
  const fs::path dir = repo_path ? CV_TRY(editor_repo_dir(workspace, project.repo_paths, *repo_path)) : workspace;
  CV_TRY_VOID(open_editor_at(dir, editor));
  return calvorine_machine::git::lossy_utf8(dir.string());
}

}  // namespace calvorine_lib::launch
