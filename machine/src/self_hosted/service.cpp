/*
 * Runs the self-hosted runner as a systemd user service: it writes the unit file, drives
 * systemctl, reads the service's state and returns the end of its log. Installing finds the
 * program, builds a PATH and the unit text, writes the file and then has systemd reload, enable
 * and restart it. The unit file is also a source of information: its presence means installed, and
 * its ExecStart line tells which program to use. The quoting of that line and the code that reads
 * it back must therefore change together.
 */
#include "self_hosted/service.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "json/record.h"
#include "process/spawn.h"
#include "self_hosted/tools.h"

namespace calvorine_core::json {
using calvorine_machine::self_hosted::ServiceView;
template <>
constexpr auto record<ServiceView> =
    record_def("ServiceView", field("manager", &ServiceView::manager), field("installed", &ServiceView::installed),
               field("loaded", &ServiceView::loaded), field("pid", &ServiceView::pid),
               field("lastExit", &ServiceView::lastExit));
}  // namespace calvorine_core::json

namespace calvorine_machine::self_hosted {

namespace fs = std::filesystem;
namespace process = calvorine_core::process;

CALVORINE_JSON_RECORD_IMPL(ServiceView)

namespace {

// An XDG base folder: the variable when it names an absolute path (as the base-directory rules
// require), else the fallback below home.
fs::path xdg_folder(const char* variable, std::string_view fallback) {
  // An empty variable fails the test for a leading slash too and so leads to the fallback.
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return fs::path(v);
  return home_folder() / std::string(fallback);
}

// A word of ExecStart in double quotes: backslash and quote escaped, "%" and "$" doubled so that
// neither a specifier nor a variable is expanded.
std::string exec_word(std::string_view s) {
  // Each special character gets one extra character in front of it, then is added itself: a$b"c
  // becomes "a$$b\"c", with the outer quotes included. unit_program undoes exactly this.
  std::string out = "\"";
  for (const char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

// A value of Environment= (quoted, no variables) or of append: (specifiers only).
std::string specifiers_doubled(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// Percent signs are doubled first, then backslashes and quotes escaped; the two steps touch
// different characters. "$" stays single, since Environment= expands no variables: PATH with the
// value /a%b gives "PATH=/a%%b".
std::string env_assignment(std::string_view name, std::string_view value) {
  std::string out = "\"";
  out += name;
  out += '=';
  for (const char c : specifiers_doubled(value)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A line break would end the directive and let the rest of the path be read as another line of the
// unit. An empty path is refused as well.
bool unit_safe(std::string_view s) { return s.find_first_of("\n\r") == std::string_view::npos && !s.empty(); }

// A timeout or a signal takes precedence over the exit code; -1 stands in when there is none of
// the three.
std::string exit_text(const process::Output& out) {
  if (out.timed_out) return "timed out";
  if (out.signal) return "signal: " + std::to_string(*out.signal);
  return "exit status: " + std::to_string(out.exit_code.value_or(-1));
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Reads the program back from the first word of the unit's ExecStart line (the form exec_word writes).
std::optional<std::string> unit_program(const fs::path& unit) {
  std::ifstream in(unit, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "ExecStart=\"";
    // Only a line starting with the key and an opening quote is considered, and the first such
    // line decides the result.
    if (line.rfind(key, 0) != 0) continue;
    std::string out;
    for (std::size_t i = key.size(); i < line.size(); ++i) {
      const char c = line[i];
      // An escaped quote is consumed by the backslash case below, so a quote seen here is the
      // closing one and ends the program's path; the arguments after it are ignored.
      if (c == '"') return out;
      if (c == '\\' && i + 1 < line.size()) {
        out += line[++i];
        continue;
      }
      // Skips one of two equal signs, so "%%" and "$$" are read back as a single character, while
      // a lone one is kept.
      if ((c == '%' || c == '$') && i + 1 < line.size() && line[i + 1] == c) ++i;
      out += c;
    }
    // The line ended without a closing quote, so the text collected so far is not taken for a
    // path.
    return std::nullopt;
  }
  return std::nullopt;
}

// Accepts a number only if the whole text is one: "12x", an empty text and 4294967296, which is
// one above the range, all give none. The plus sign is removed by hand because from_chars does not
// accept it.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

fs::path unit_path() { return xdg_folder("XDG_CONFIG_HOME", ".config") / "systemd" / "user" / std::string(kUnitName); }

std::optional<fs::path> log_path() { return xdg_folder("XDG_STATE_HOME", ".local/state") / "calvorine-self-hosted.log"; }

// Builds the PATH for the unit, since a user service does not inherit the one from a login shell.
// The runner's own folder comes first, then those of the tools found now, then the fixed system
// folders. A tool installed elsewhere later is picked up only when the service is installed again.
std::string service_path() {
  std::vector<std::string> folders;
  if (auto b = binary(); b && b->has_parent_path()) folders.push_back(path_text(b->parent_path()));
  for (const char* tool : {"claude", "docker", "podman", "git"}) {
    auto found = find_tool(tool);
    if (!found || !found->has_parent_path()) continue;
    const std::string folder = path_text(found->parent_path());
    // Avoids repeats among the folders found; the fixed ones are added without this test. With the
    // runner in /opt/x and only git found, in /usr/bin, the result is
    // /opt/x:/usr/bin:/usr/local/bin:/usr/bin:/bin. A repeat does not change which program is
    // found first.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const char* fixed : {"/usr/local/bin", "/usr/bin", "/bin"}) folders.emplace_back(fixed);
  std::string out;
  for (const auto& f : folders) {
    if (!out.empty()) out += ':';
    out += f;
  }
  return out;
}

// Only builds the text and writes nothing, so a refused path leaves an existing unit untouched.
// Each value is escaped for the directive it goes into, as the rules differ between ExecStart,
// Environment and append.
Result<std::string> unit_text(const fs::path& program, const fs::path& config_path, std::string_view path_value,
                              const fs::path& log) {
  const std::string prog = path_text(program);
  const std::string config = path_text(config_path);
  const std::string log_text = path_text(log);
  for (const auto& p : {prog, config, log_text}) {
    if (!unit_safe(p)) return std::unexpected(RunnerError("a service cannot run with this path: " + p));
  }
  // append: takes the rest of the line as the path, so white space is kept as it is; only a
  // line break cannot be written (refused above).
  std::string out;
  out += "[Unit]\n";
  out += "Description=Calvorine self-hosted runner\n";
  // Never give up restarting: the runner is to be kept up like a login item.
  out += "StartLimitIntervalSec=0\n\n";
  out += "[Service]\n";
  // Program and configuration path are quoted separately, so that spaces in either do not split it
  // into several arguments.
  out += "ExecStart=" + exec_word(prog) + " run --config " + exec_word(config) + "\n";
  out += "Environment=" + env_assignment("PATH", path_value) + "\n";
  out += "Restart=always\n";
  out += "RestartSec=" + std::to_string(kRestartSeconds) + "\n";
  out += "StandardOutput=append:" + specifiers_doubled(log_text) + "\n";
  out += "StandardError=append:" + specifiers_doubled(log_text) + "\n\n";
  out += "[Install]\n";
  // Tells `enable` where to hook the unit in: default.target is what the user's manager starts by
  // default.
  out += "WantedBy=default.target\n";
  return out;
}

// Prefers the program named in the installed unit, so that a new installation keeps using the same
// one. If the unit is missing, cannot be read back or names a file that is gone, the runner is
// searched for among the tools.
std::optional<fs::path> binary() {
  const fs::path unit = unit_path();
  std::error_code ec;
  if (fs::exists(unit, ec)) {
    if (auto p = unit_program(unit); p && !p->empty() && fs::exists(*p, ec)) return fs::path(*p);
  }
  return find_tool(kRunnerProgram);
}

// Runs one systemctl command for the user's manager and waits up to 30 seconds. On failure its own
// error text becomes the message; if that is blank, the message is built from the arguments and
// the exit status.
Result<void> run(const std::vector<std::string>& args) {
  process::Command cmd;
  cmd.argv = {"systemctl", "--user"};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.timeout = std::chrono::seconds(30);
  cmd.max_output = 256 * 1024;
  auto out = process::run(cmd);
  if (!out) return std::unexpected(RunnerError("could not run systemctl: " + out.error().message()));
  if (out->success()) return {};
  const std::string err = trim_space(lossy_utf8(out->err));
  if (!err.empty()) return std::unexpected(RunnerError(err));
  return std::unexpected(RunnerError("systemctl --user " + joined(args) + " failed (" + exit_text(*out) + ")"));
}

// Gathers the state without reporting errors: if systemctl cannot be run or fails, the view still
// says whether the unit file exists and the other fields keep their initial values.
ServiceView service() {
  ServiceView view;
  std::error_code ec;
  view.installed = fs::exists(unit_path(), ec);
  process::Command cmd;
  cmd.argv = {"systemctl", "--user", "show", std::string(kUnitName),
              "--property=LoadState,ActiveState,SubState,MainPID,ExecMainCode,ExecMainStatus"};
  cmd.timeout = std::chrono::seconds(10);
  cmd.max_output = 64 * 1024;
  cmd.stderr_mode = process::Stderr::null;
  auto out = process::run(cmd);
  if (!out || !out->success()) return view;
  std::string active;
  std::optional<std::string> exec_code;
  std::optional<std::int32_t> exec_status;
  std::istringstream lines(lossy_utf8(out->out));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Splits at the first "=", so a value may itself contain one. Lines without any are skipped.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim_space(std::string_view(line).substr(0, eq));
    const std::string value = trim_space(std::string_view(line).substr(eq + 1));
    if (key == "ActiveState") active = value;
    else if (key == "MainPID") {
      // systemd reports MainPID as 0 when no main process is running, so 0 leaves the field unset.
      if (auto pid = read_u32(value); pid && *pid != 0) view.pid = pid;
    } else if (key == "ExecMainCode") exec_code = value;
    else if (key == "ExecMainStatus") {
      if (auto s = read_u32(value)) exec_status = static_cast<std::int32_t>(*s);
    }
  }
  // Besides a running service, one that is starting or reloading counts as loaded; control uses
  // this to choose between start and restart.
  view.loaded = active == "active" || active == "activating" || active == "reloading";
  // ExecMainCode 1 is CLD_EXITED: the status is an exit code (others are signals). A run that
  // has not ended yet reports 0 with no code.
  if (exec_status && exec_code == "1") view.lastExit = exec_status;
  return view;
}

// Checks that the program and the configuration exist before creating anything, so these two
// refusals leave the disk unchanged. Running it again rewrites the unit and restarts the service
// with the new text.
Result<void> install_service(const fs::path& config_path) {
  const auto program = binary();
  if (!program) {
    return std::unexpected(RunnerError("Install the runner first: calvorine-self-hosted isn't on this computer."));
  }
  std::error_code ec;
  if (!fs::exists(config_path, ec)) return std::unexpected(RunnerError("Pair this computer first."));
  const std::string path_value = service_path();
  const fs::path log = *log_path();
  const fs::path unit = unit_path();
  // systemd creates the log file named by append:, but not its folder, so that has to exist before
  // the service starts.
  for (const fs::path& folder : {unit.parent_path(), log.parent_path()}) {
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(RunnerError("could not create " + path_text(folder) + ": " + ec.message()));
  }
  // Made absolute because the service does not run in the caller's working directory, where a
  // relative path would point somewhere else.
  auto text = unit_text(*program, fs::absolute(config_path, ec), path_value, log);
  if (!text) return std::unexpected(text.error());
  {
    std::ofstream out(unit, std::ios::binary | std::ios::trunc);
    out << *text;
    // Closed by hand so that buffered bytes are written before the stream is tested; an error in
    // the destructor would go unnoticed.
    out.close();
    if (!out) return std::unexpected(RunnerError("could not write " + path_text(unit) + ": " + std::strerror(errno)));
  }
  // The manager reads the new unit, then takes it up at login and now, replacing a running old one.
  if (auto r = run({"daemon-reload"}); !r) return r;
  if (auto r = run({"enable", std::string(kUnitName)}); !r) return r;
  // restart also starts a unit that is not running, so a first installation and a repeated one
  // take the same path.
  return run({"restart", std::string(kUnitName)});
}

// Requires an installed unit and one of three known actions before systemctl is called. The
// current state then decides which command is sent.
Result<void> control(std::string_view action) {
  std::error_code ec;
  if (!fs::exists(unit_path(), ec)) {
    // The install is Calvorine's own control on this computer; no script of another system does it here.
    return std::unexpected(RunnerError("The runner is not set up as a service on this computer. Set it up with "
                                       "\"Install the service\" on Calvorine's Agents page, under This computer as a "
                                       "runner (" +
                                       path_text(unit_path()) + ")."));
  }
  if (action != "start" && action != "stop" && action != "restart") {
    return std::unexpected(RunnerError("not something the runner does: " + std::string(action)));
  }
  const bool loaded = service().loaded;
  if (action == "stop") {
    // Stopping a service that is not running counts as done, with no command sent.
    if (!loaded) return {};
    return run({"stop", std::string(kUnitName)});
  }
  // A restart of a service that is not loaded goes on to the plain start below, so both actions
  // bring it up.
  if (action == "restart" && loaded) return run({"restart", std::string(kUnitName)});
  return run({"start", std::string(kUnitName)});
}

// Returns at most `lines` lines from the end, joined by line breaks with none after the last. A
// missing log, or a request for 0 lines, gives an empty text.
std::string log_tail(std::size_t lines) {
  const auto path = log_path();
  if (!path || lines == 0) return "";
  std::ifstream in(*path, std::ios::binary);
  if (!in) return "";
  constexpr std::streamoff kTail = 262'144;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return "";
  // Limits the read to the last 262,144 bytes: a log of 300,000 bytes is read from offset 37,856.
  // The window may begin in the middle of a line, so the oldest line returned can be incomplete.
  const std::streamoff from = size > kTail ? size - kTail : 0;
  in.seekg(from);
  std::string bytes(static_cast<std::size_t>(size - from), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Cuts the buffer to what was really read, in case the file became shorter after its size was
  // taken.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // Converted once and kept in a variable, since the line views collected below point into it. A
  // character split by the start of the window is replaced here.
  const std::string text = lossy_utf8(bytes);
  std::vector<std::string_view> all;
  std::string_view rest(text);
  // Stops once nothing is left after a line break, so a log ending in one yields no empty last
  // line: "a\nb\n" gives two lines, "a" and "b".
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    all.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // With 10 lines and 3 wanted, output starts at index 7. The comparison keeps the unsigned
  // subtraction from wrapping when fewer lines exist than were asked for.
  const std::size_t start = all.size() > lines ? all.size() - lines : 0;
  std::string out;
  for (std::size_t i = start; i < all.size(); ++i) {
    if (i > start) out += '\n';
    out += all[i];
  }
  return out;
}

}  // namespace calvorine_machine::self_hosted
