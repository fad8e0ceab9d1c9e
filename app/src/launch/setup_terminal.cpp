/*
 * Writes one-shot shell scripts into a private temporary folder and has the person's terminal open
 * them. Two script shapes share one writer: the pop-out, which ends by replacing the shell with a
 * single program, and the set-up script, which runs a command line, reports its status and waits
 * for Enter. Installing and signing in check the agent's name and what that agent offers, then
 * take the set-up path; signing in a stored configuration takes the pop-out path. Where a terminal
 * is opened, success tells nothing of how the command in it ended.
 */
#include "launch/setup_terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "agent_programs/run_config.h"
#include "checks/shell_words.h"
#include "discovery/discovery.h"
#include "harness/preflight.h"
#include "launch/open_commands.h"
#include "registry/agent_configs.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_lib::launch {

namespace fs = std::filesystem;
namespace harness = calvorine_machine::harness;
using calvorine_core::util::trim;
using commands::StoreError;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A name the shell takes as a variable and nothing else; a configuration's variable named
// "A;rm -rf ~" must not become a command in the script.
bool shell_name(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    // Plain ASCII ranges, so the answer does not depend on the locale as isalnum would: "PATH_2"
    // passes, "2PATH" fails on its first character and "A-B" on the dash.
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

// A variable whose name fails shell_name is left out without an error. Exports run in order, so a
// later call for the same name wins over an earlier one.
void add_exports(std::string& script, const Pairs& env) {
  for (const auto& [name, value] : env) {
    if (shell_name(name)) script += "export " + name + "=" + shell_quote(value) + "\n";
  }
}

// The launcher removes itself and its private folder once the terminal has started it.
std::string script_head() { return "#!/bin/sh\nrm -f -- \"$0\"\nrmdir -- \"${0%/*}\" 2>/dev/null\n"; }

StoreError io_error(const std::error_code& ec) { return StoreError::other("io error: " + ec.message()); }
// Reads errno, so it must be called straight after the failing call, before anything else can
// change it.
StoreError errno_error() { return io_error(std::error_code(errno, std::generic_category())); }

// Made new in a folder of its own, made new inside the temporary folder and open to its owner
// alone: a name planted in the temporary folder (a link to one of the person's files above all)
// is never written through, and the script, which holds a session's token, is never readable by
// anyone else, not even for a moment.
CmdResult<fs::path> write_launcher(const std::string& file_name, const std::string& script) {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(io_error(ec));
  // mkdtemp writes the six characters over the X's in place, which is why the path is a mutable
  // string; from here on `folder` holds the real name.
  std::string folder = (tmp / "calvorine-launch-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return std::unexpected(errno_error());
  const fs::path path = fs::path(folder) / file_name;
  // Takes the folder away again so that a failed launch leaves nothing behind. The error is built
  // before this runs, so the removal cannot overwrite its errno.
  const auto fail = [&](StoreError e) -> CmdResult<fs::path> {
    fs::remove_all(folder, ec);
    return std::unexpected(std::move(e));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail(errno_error());
  // The creation mask may have taken bits away; the owner must be able to run it.
  bool written = ::fchmod(fd, 0700) == 0;
  // A write may take only part: of 10000 bytes, a return of 4096 leaves 5904 for the next turn. An
  // interrupted call is repeated; another error, or a count of zero, ends the loop with `written`
  // false.
  for (std::string_view rest = script; written && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Kept before close, which may set errno itself. The value means something only when `written`
  // is false.
  const StoreError why = errno_error();
  const bool closed = ::close(fd) == 0;
  // A failing close counts as a failed write, since some file systems report a write error only
  // then.
  if (!written || !closed) return fail(written ? errno_error() : why);
  return path;
}

CmdResult<std::optional<std::string>> terminal_app(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& r) { return store::registry::get_terminal_app(r, project_id); });
}

}  // namespace

std::string shell_quote(const std::string& word) { return calvorine_machine::checks::shell_word(word); }

// The caller's `env` is exported after the login shell's variables and so overrides them. Words
// {"ls", "a b"} end the script with exec 'ls' 'a b', each one argument whatever it contains. `tag`
// becomes part of a file name and must hold no slash, or the file cannot be created in the new
// folder.
CmdResult<fs::path> write_popout_launcher(const std::string& tag, const std::string& folder,
                                          const std::vector<std::string>& words, const Pairs& env) {
  std::string script = script_head();
  add_exports(script, calvorine_machine::discovery::login_shell_env());
  add_exports(script, env);
  script += "cd " + shell_quote(folder) + " || exit 1\n";
  script += "exec";
  for (const auto& w : words) script += " " + shell_quote(w);
  script += "\n";
  return write_launcher("calvorine-popout-" + tag + ".command", script);
}

CmdResult<void> open_setup_terminal(AppState& state, const std::optional<std::string>& project_id,
                                    const harness::Harness& h, const std::string& step, const std::string& command_line,
                                    const std::string& closing) {
  std::optional<std::string> app;
  // Looked up before the script is written, so a registry error leaves no launcher on disk.
  if (project_id) app = CV_TRY(terminal_app(state, *project_id));
  std::string script = script_head();
  add_exports(script, calvorine_machine::discovery::login_shell_env());
  script += "cd \"$HOME\" 2>/dev/null || true\n";
  // The command line is passed as a quoted argument to a fixed format, so a percent sign or a $( )
  // in it is shown here rather than interpreted.
  script += "printf '%s\\n\\n' " + shell_quote("$ " + command_line) + "\n";
  // The program's own command line, words, pipes and all: the harness gives it as shell text.
  script += command_line + "\n";
  // Must directly follow the command: the next printf would replace $? with its own status. For a
  // pipeline this is the status of its last program.
  script += "status=$?\n";
  script += "printf '\\n'\n";
  script += "if [ \"$status\" -eq 0 ]; then printf '%s\\n' " + shell_quote(closing) +
            "; else printf 'That command exited with status %s.\\n' \"$status\"; fi\n";
  script += "printf '%s' 'Press Enter to close this window. '\n";
  script += "read -r _\n";
  const fs::path launcher =
      CV_TRY(write_launcher("calvorine-" + step + "-" + std::string(harness::to_string(h.id())) + ".command", script));
  return open_terminal_running(launcher, app);
}

// Matches the trimmed name exactly, case included. The pointer refers to the driver's own object,
// so the caller does not free it.
CmdResult<const harness::Harness*> setup_harness(const std::string& name) {
  const std::string t = trim(name);
  for (auto id : {harness::HarnessId::Claude, harness::HarnessId::Codex, harness::HarnessId::Pi}) {
    if (t == harness::to_string(id)) return &harness::driver(id);
  }
  return std::unexpected(StoreError::other("unknown coding agent `" + name + "`"));
}

// `method` only selects an entry from the agent's own list; the text that runs comes from that
// entry, never from the caller. An id that matches no entry is an error and opens nothing.
CmdResult<std::string> install_harness(AppState& state, const std::optional<std::string>& project_id,
                                       const std::string& harness_name, const std::string& method) {
  const harness::Harness* h = CV_TRY(setup_harness(harness_name));
  for (const auto& m : h->install_methods()) {
    if (m.id != method) continue;
    CV_TRY_VOID(open_setup_terminal(state, project_id, *h, "install", m.command,
                                    "Installed? Go back to Calvorine and press Re-check."));
    return m.command;
  }
  return std::unexpected(
      StoreError::other(std::string(h->display_name()) + " has no install method called `" + method + "`"));
}

CmdResult<std::string> sign_in_harness(AppState& state, const std::optional<std::string>& project_id,
                                       const std::string& harness_name) {
  const harness::Harness* h = CV_TRY(setup_harness(harness_name));
  const std::string login(h->login_command());
  const std::string name(h->display_name());
  if (login.empty()) return std::unexpected(StoreError::other(name + " has no sign-in command Calvorine can run for you"));
  // Checked before a terminal opens, since the sign-in command would otherwise only fail there for
  // want of the program.
  if (!h->cli_path()) {
    return std::unexpected(StoreError::other("install " + name + " first \u2014 `" + std::string(h->cli_name()) +
                                             "` isn't on this machine yet"));
  }
  CV_TRY_VOID(open_setup_terminal(state, project_id, *h, "login", login,
                                  "Signed in? Go back to Calvorine and press Re-check."));
  return login;
}

CmdResult<void> login_agent_config(AppState& state, const std::string& project_id, const std::string& harness_name,
                                   const std::string& name) {
  const std::string t = trim(harness_name);
  const harness::Harness* h = nullptr;
  for (auto id : {harness::HarnessId::Claude, harness::HarnessId::Codex, harness::HarnessId::Pi}) {
    if (t == harness::to_string(id)) h = &harness::driver(id);
  }
  if (h == nullptr) return std::unexpected(StoreError::other("unknown harness \"" + harness_name + "\""));
  const std::string id_text(harness::to_string(h->id()));
  const auto config = CV_TRY(
      state.with_registry([&](store::Registry& r) { return store::agent_configs::get(r, name, id_text); }));
  if (!config) return std::unexpected(StoreError::other("there is no agent config called \"" + name + "\""));
  const harness::RunConfig run = commands::as_run_config(*h, config);
  // The launcher exits with status 1 when it cannot enter its folder, so a configured home that
  // does not exist yet is created first.
  if (run.home) {
    std::error_code ec;
    if (!fs::is_directory(*run.home, ec)) {
      fs::create_directories(*run.home, ec);
      if (ec) return std::unexpected(StoreError::other("could not create " + run.home->string() + ": " + ec.message()));
    }
  }
  const fs::path program = CV_TRY(harness::cli_for(*h));
  // Without a home the script runs cd '.', which leaves it in whatever folder the terminal started
  // it in.
  const std::string folder = run.home ? run.home->string() : std::string(".");
  const auto env = harness::spawn_env(*h, harness::McpAccess{}, run);
  const fs::path launcher = CV_TRY(write_popout_launcher("login-" + id_text, folder, {program.string()}, env));
  const auto app = CV_TRY(terminal_app(state, project_id));
  return open_terminal_running(launcher, app);
}

}  // namespace calvorine_lib::launch
