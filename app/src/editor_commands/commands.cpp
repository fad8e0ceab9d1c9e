/*
 * Turns a location and a root name into a Root, then hands it to the file back end, the git panel
 * or the launcher, which does the work. The lookup comes first in every function here, so a
 * location without files on this machine, or a root name it does not have, ends the command before
 * its own file or git step. The Root lives for the one call only, so the next command looks it up
 * again.
 */
#include "editor_commands/commands.h"

#include "launch/open_commands.h"
#include "registry/registry_settings.h"

namespace calvorine_lib::editor {

CmdResult<std::vector<files::TreeEntry>> editor_list_tree(AppState& state, const LocationRef& location,
                                                          const std::string& root_name) {
  const Root r = CV_TRY(root(state, location, root_name));
  return files::list_tree(r);
}

CmdResult<files::ReadOutcome> editor_read_file(AppState& state, const LocationRef& location,
                                               const std::string& root_name, const std::string& path) {
  const Root r = CV_TRY(root(state, location, root_name));
  return files::read_file(r, path);
}

CmdResult<files::WriteOutcome> editor_write_file(AppState& state, const LocationRef& location,
                                                 const std::string& root_name, const std::string& path,
                                                 const std::string& content, const std::optional<std::string>& expected) {
  const Root r = CV_TRY(root(state, location, root_name));
  // None and an empty string mean different things to write_file, so `expected` goes on as an
  // optional and neither is folded into the other.
  return files::write_file(r, path, content, expected);
}

CmdResult<void> editor_open_external(AppState& state, const LocationRef& location, const std::string& root_name,
                                     const std::string& path, std::optional<std::uint32_t> line) {
  const Root r = CV_TRY(root(state, location, root_name));
  // Resolves the page's path against the root first; when that fails, no editor is started.
  const auto file = CV_TRY(files::locate(r, path));
  // The callback only reads the setting; the launch waits until with_registry has returned, so the
  // registry is not held while a program starts.
  const auto app = CV_TRY(state.with_registry(
      [](store::Registry& reg) { return store::registry::get_app_setting(reg, "editor_app"); }));
  // 0 stands for no line: 0 becomes none, 12 stays 12, and none stays none because an empty
  // optional does not equal 0.
  if (line == 0u) line.reset();
  return launch::open_file_in_editor(file, line, app);
}

CmdResult<panel::RootStatus> editor_git_status(AppState& state, const LocationRef& location, const std::string& root_name) {
  const Root r = CV_TRY(root(state, location, root_name));
  return panel::status(r);
}

CmdResult<void> editor_git_stage(AppState& state, const LocationRef& location, const std::string& root_name,
                                 const std::vector<std::string>& paths) {
  const Root r = CV_TRY(root(state, location, root_name));
  return panel::stage(r, paths);
}

CmdResult<void> editor_git_unstage(AppState& state, const LocationRef& location, const std::string& root_name,
                                   const std::vector<std::string>& paths) {
  const Root r = CV_TRY(root(state, location, root_name));
  return panel::unstage(r, paths);
}

CmdResult<void> editor_git_discard(AppState& state, const LocationRef& location, const std::string& root_name,
                                   const std::vector<std::string>& paths) {
  const Root r = CV_TRY(root(state, location, root_name));
  return panel::discard(r, paths);
}

CmdResult<panel::CommitOutcome> editor_git_commit(AppState& state, const LocationRef& location,
                                                  const std::string& root_name, const std::string& message) {
  const Root r = CV_TRY(root(state, location, root_name));
  return panel::commit(r, message);
}

CmdResult<files::ReadOutcome> editor_read_head(AppState& state, const LocationRef& location,
                                               const std::string& root_name, const std::string& path) {
  const Root r = CV_TRY(root(state, location, root_name));
  return panel::read_head(r, path);
}

CmdResult<files::ReadOutcome> editor_read_base(AppState& state, const LocationRef& location,
                                               const std::string& root_name, const std::string& path,
                                               const std::string& base) {
  const Root r = CV_TRY(root(state, location, root_name));
  // read_base takes the base before the path, the reverse of this function's parameters; both are
  // strings, so a swap would still compile.
  return panel::read_base(r, base, path);
}

}  // namespace calvorine_lib::editor
