/*
 * Forwards the editor's calls to the functions of the editor namespace, adding the application
 * state where they take it. Parameters come by value, as dispatch::bind moves the decoded
 * arguments in, and they live until the forwarded call has returned. Each result goes back
 * unchanged, so an error stays an error for dispatch::answer to reject with.
 */
#include "bindings/editor_bindings.h"

namespace calvorine_lib::editor_bindings {

CmdResult<editor::LocationOpen> editor_open_location(App& app, LocationRef location) {
  return editor::open(app.state(), location);
}
// App& stays in the parameter list though unused: dispatch::signature matches only functions that
// take it first.
CmdResult<bool> task_has_workspace(App&, std::string task_id) { return editor::task_has_workspace(task_id); }
CmdResult<std::vector<files::TreeEntry>> editor_list_tree(App& app, LocationRef location, std::string root_name) {
  return editor::editor_list_tree(app.state(), location, root_name);
}
CmdResult<files::ReadOutcome> editor_read_file(App& app, LocationRef location, std::string root_name, std::string path) {
  return editor::editor_read_file(app.state(), location, root_name, path);
}
// The hash is passed on as none when the call gave none, so the forwarded function can tell "no
// hash" from an empty string.
CmdResult<files::WriteOutcome> editor_write_file(App& app, LocationRef location, std::string root_name,
                                                 std::string path, std::string content,
                                                 std::optional<std::string> expected_hash) {
  return editor::editor_write_file(app.state(), location, root_name, path, content, expected_hash);
}
// A line left out is handed on as none, not replaced by a number such as 0 or 1.
CmdResult<void> editor_open_external(App& app, LocationRef location, std::string root_name, std::string path,
                                     std::optional<std::uint32_t> line) {
  return editor::editor_open_external(app.state(), location, root_name, path, line);
}
CmdResult<panel::RootStatus> editor_git_status(App& app, LocationRef location, std::string root_name) {
  return editor::editor_git_status(app.state(), location, root_name);
}
CmdResult<void> editor_git_stage(App& app, LocationRef location, std::string root_name, std::vector<std::string> paths) {
  return editor::editor_git_stage(app.state(), location, root_name, paths);
}
CmdResult<void> editor_git_unstage(App& app, LocationRef location, std::string root_name,
                                   std::vector<std::string> paths) {
  return editor::editor_git_unstage(app.state(), location, root_name, paths);
}
CmdResult<void> editor_git_discard(App& app, LocationRef location, std::string root_name,
                                   std::vector<std::string> paths) {
  return editor::editor_git_discard(app.state(), location, root_name, paths);
}
// Success carries a CommitOutcome, so the page gets a JSON value here where stage, unstage and
// discard answer null.
CmdResult<panel::CommitOutcome> editor_git_commit(App& app, LocationRef location, std::string root_name,
                                                  std::string message) {
  return editor::editor_git_commit(app.state(), location, root_name, message);
}
CmdResult<files::ReadOutcome> editor_read_head(App& app, LocationRef location, std::string root_name, std::string path) {
  return editor::editor_read_head(app.state(), location, root_name, path);
}
// Gives the same ReadOutcome type as the reads of the file and of head, so one reader on the page
// can take all three.
CmdResult<files::ReadOutcome> editor_read_base(App& app, LocationRef location, std::string root_name, std::string path,
                                               std::string base) {
  return editor::editor_read_base(app.state(), location, root_name, path, base);
}

}  // namespace calvorine_lib::editor_bindings
