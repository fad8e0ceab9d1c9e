/*
 * Turns stored settings into the configuration home and the configuration name of a run. Both
 * results are optional, and blank text counts as no setting.
 */
#include "harness/run_config.h"

#include "data_dir/data_paths.h"
#include "util/text.h"

namespace calvorine_machine::harness {

namespace {

namespace fs = std::filesystem;

// The path rebuilt from its parts without "." parts, so that "~/a/./b/" and "~/a/b" compare equal.
fs::path rebuilt(const fs::path& p) {
  fs::path out;
  for (const auto& part : p) {
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = calvorine_core::util::trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

std::optional<fs::path> config_home(const Harness& harness, const std::string& home) {
  const std::string trimmed = calvorine_core::util::trim(home);
  if (trimmed.empty()) return std::nullopt;
  fs::path path = rebuilt(fs::path(store::paths::expand_tilde(trimmed)));
  // A setting of "." or "./" loses all its parts in the rebuild and so counts as no setting.
  if (path.empty()) return std::nullopt;
  if (auto def = harness.default_config_home(); def && rebuilt(*def) == path) return std::nullopt;
  return path;
}

std::optional<std::string> resolve_config_name(HarnessId run, const std::optional<std::string>& task_config,
                                               const std::optional<std::string>& task_harness,
                                               const std::optional<std::string>& project_config,
                                               const std::optional<std::string>& project_harness) {
  const HarnessId task_runs_on = resolve(std::nullopt, task_harness, project_harness);
  // A blank task choice does not mean none: it falls through to the project's choice below.
  if (task_runs_on == run) {
    if (auto name = non_blank_trimmed(task_config)) return name;
  }
  // The project's choice belongs to the project's own harness. With the task on "codex" and the
  // project on "pi", a Codex run whose task names nothing gets none, not the name chosen for Pi.
  if (resolve(std::nullopt, std::nullopt, project_harness) != run) return std::nullopt;
  return non_blank_trimmed(project_config);
}

}  // namespace calvorine_machine::harness
