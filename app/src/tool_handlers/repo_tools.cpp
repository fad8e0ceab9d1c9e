/*
 * Lists a project's repositories as JSON and replaces one repository's declared checks and
 * provisioning. Both tools open the registry for the call and read the project first, so its
 * stored paths decide what is listed or can be changed. The save starts from the stored
 * provisioning, lays the arguments over it, normalizes the result and writes it in one piece; a
 * refusal on the way leaves the stored record untouched. The reply text is then built from the
 * value that was saved.
 */
#include "tool_handlers/repo_tools.h"

#include "checks/normalize.h"

#include <algorithm>
#include <cmath>

#include "json/write.h"
#include "runner/steps.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "task_tools/dispatch.h"
#include "tool_server/notices.h"
#include "tool_handlers/reply_values.h"
#include "tool_handlers/tool_refusal.h"
#include "util/text.h"

namespace calvorine_lib::mcp::tools {

namespace json = calvorine_core::json;
namespace registry = calvorine_lib::store::registry;
using calvorine_core::util::trim;
using calvorine_machine::project::RepoCheck;
using calvorine_machine::project::RepoProvisioning;

namespace {

// Separates the items with a comma and a blank for a reply sentence: "a" and "b" give "a, b", and
// an empty list gives an empty text.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

json::Value texts(const std::vector<std::string>& items) {
  json::Array out;
  for (const auto& i : items) out.emplace_back(i);
  return json::Value(std::move(out));
}

// Accepts a number in any of the three JSON number kinds as long as it is whole and not negative:
// 90 and 90.0 both give 90, while 1.5, -5 and the text "90" give none.
std::optional<std::uint64_t> as_whole_seconds(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::U64: return v.as_u64();
    case json::Kind::I64:
      if (v.as_i64() >= 0) return static_cast<std::uint64_t>(v.as_i64());
      return std::nullopt;
    case json::Kind::F64: {
      const double d = v.as_f64();
      // The bound stays just under 2^64 (about 1.845e19), since converting a larger double to a
      // 64-bit integer is undefined. A NaN fails the first comparison and is turned down too.
      if (d >= 0 && d < 1.8e19 && std::floor(d) == d) return static_cast<std::uint64_t>(d);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace

// A bare text counts as a list of one, so "a" and ["a"] mean the same. An empty list is valid and
// yields no paths. One item that is not a text refuses the whole argument, and the paths are
// passed on untrimmed.
std::expected<std::vector<std::string>, StoreError> string_list(const json::Value& value, const std::string& name) {
  if (value.is_string()) return std::vector<std::string>{value.as_string()};
  if (!value.is_array()) return std::unexpected(refuse(name + " must be a list of repo-relative paths"));
  std::vector<std::string> out;
  for (const json::Value& item : value.as_array()) {
    if (!item.is_string()) return std::unexpected(refuse(name + " must be a list of paths"));
    out.push_back(item.as_string());
  }
  return out;
}

std::expected<std::string, StoreError> resolve_repo(const std::vector<std::string>& repo_paths, const std::string& text) {
  const std::string wanted(trim(text));
  // A full path wins before display names are looked at, which is what lets a caller reach one of
  // two repositories that share a name.
  if (auto exact = std::ranges::find(repo_paths, wanted); exact != repo_paths.end()) return *exact;
  std::vector<std::string> named;
  for (const auto& path : repo_paths) {
    if (calvorine_machine::circuit::steps::repo_name_of(path) == wanted) named.push_back(path);
  }
  // A display name counts when exactly one path bears it. With none or several the refusal lists
  // the project's paths, so the caller can retry with one of them.
  if (named.size() == 1) return named.front();
  if (named.empty()) {
    return std::unexpected(refuse("this project has no repo \"" + wanted + "\"; its repos are: " + joined(repo_paths)));
  }
  return std::unexpected(refuse("\"" + wanted + "\" names more than one of this project's repos \u2014 pass the full path "
                                                "instead. Its repos are: " + joined(repo_paths)));
}

// The name is checked before the command because the later refusals quote it. Both must be texts,
// though an empty one gets through here; normalization comes later in `set_repo_checks`.
std::expected<RepoCheck, StoreError> parse_check(const json::Value& element) {
  const json::Value* name = element.find("name");
  if (name == nullptr || !name->is_string()) return std::unexpected(refuse("every check needs a name"));
  const json::Value* command = element.find("command");
  if (command == nullptr || !command->is_string()) {
    return std::unexpected(refuse("the check \"" + name->as_string() + "\" needs a command"));
  }
  RepoCheck check{name->as_string(), command->as_string(), std::nullopt};
  // An absent or null timeout leaves the check without one. Any other value has to convert, so a
  // wrong one is refused and not silently dropped.
  if (const json::Value* t = element.find("timeout_secs"); t != nullptr && !t->is_null()) {
    check.timeout_secs = as_whole_seconds(*t);
    if (!check.timeout_secs) {
      return std::unexpected(refuse("the timeout for \"" + check.name + "\" must be a whole number of seconds"));
    }
  }
  return check;
}

std::expected<std::string, StoreError> list_repos(const TaskScope& scope) {
  auto reg = CV_TRY(registry::open());
  auto& db = reg.connection();
  const auto project = CV_TRY(registry::get_project(db, scope.project_id));
  json::Array rows;
  for (const std::string& path : project.repo_paths) {
    // A provisioning record that cannot be read is shown as an empty one, so one bad row does not
    // fail the listing of the other repositories.
    const RepoProvisioning prov = registry::get_repo_provisioning(db, scope.project_id, path).value_or(RepoProvisioning{});
    const auto base = registry::get_repo_base_branch(db, scope.project_id, path);
    const auto env = registry::get_repo_env(db, scope.project_id, path);
    json::Array checks;
    for (const RepoCheck& c : prov.checks) {
      json::Value row(json::Object{});
      row.set("command", json::Value(c.command));
      row.set("name", json::Value(c.name));
      if (c.timeout_secs) row.set("timeoutSecs", json::Value(*c.timeout_secs));
      checks.push_back(std::move(row));
    }
    std::vector<std::string> env_names;
    if (env) {
      for (const auto& v : *env) env_names.push_back(v.name);
    }
    json::Value row(json::Object{});
    // Null stands both for a repository with no base branch and for a base branch that could not
    // be read.
    row.set("baseBranch", base ? optional_text(*base) : json::Value());
    row.set("checks", json::Value(std::move(checks)));
    row.set("cleanupCommand", optional_text(prov.cleanup_command));
    row.set("copyPaths", texts(prov.copy_paths));
    // Just the names of the environment variables go into the reply; their values stay out of it.
    row.set("envNames", texts(env_names));
    row.set("linkPaths", texts(prov.link_paths));
    row.set("name", json::Value(calvorine_machine::circuit::steps::repo_name_of(path)));
    row.set("path", json::Value(path));
    row.set("setupCommand", optional_text(prov.setup_command));
    rows.push_back(std::move(row));
  }
  return json::to_string_pretty(json::Value::object({{"repos", json::Value(std::move(rows))}}));
}

std::expected<std::string, StoreError> set_repo_checks(McpState& state, const std::string& project_id,
                                                       const json::Value& arguments) {
  auto reg = CV_TRY(registry::open());
  auto& db = reg.connection();
  const auto project = CV_TRY(registry::get_project(db, project_id));
  const std::string repo_arg = CV_TRY(calvorine_machine::mcp::tools::arg_str(arguments, "repo"));
  const std::string repo = CV_TRY(resolve_repo(project.repo_paths, repo_arg));
  // Beginning with the stored record is what keeps the settings the caller leaves out. Unlike in
  // `list_repos`, a failed read ends the call here, since saving over a default would wipe those
  // settings.
  RepoProvisioning prov = CV_TRY(registry::get_repo_provisioning(db, project_id, repo));
  const json::Value* checks = arguments.find("checks");
  if (checks == nullptr || !checks->is_array()) {
    return std::unexpected(refuse("missing required argument: checks (an array \u2014 pass every check the repo should "
                                  "have, or [] to declare none)"));
  }
  // The argument replaces the checks and is not merged with them: with build and test stored,
  // passing just lint leaves lint alone, and [] leaves none. This touches the local copy, so a bad
  // element further on saves nothing.
  prov.checks.clear();
  for (const json::Value& element : checks->as_array()) prov.checks.push_back(CV_TRY(parse_check(element)));
  // Anything but a text, null included, keeps the stored command without a refusal; the cleanup
  // command follows the same rule.
  if (const json::Value* v = arguments.find("setup_command"); v != nullptr && v->is_string()) prov.setup_command = v->as_string();
  if (const json::Value* v = arguments.find("cleanup_command"); v != nullptr && v->is_string()) {
    prov.cleanup_command = v->as_string();
  }
  // Absent or null keeps the stored paths and [] empties them. A value of the wrong type is
  // refused here, unlike for the two commands.
  if (const json::Value* v = arguments.find("link_paths"); v != nullptr && !v->is_null()) {
    prov.link_paths = CV_TRY(string_list(*v, "link_paths"));
  }
  if (const json::Value* v = arguments.find("copy_paths"); v != nullptr && !v->is_null()) {
    prov.copy_paths = CV_TRY(string_list(*v, "copy_paths"));
  }
  // Has to run before the save, so that provisioning it turns down is not stored.
  CV_TRY_VOID(calvorine_machine::checks::normalize_provisioning(prov));
  CV_TRY_VOID(registry::set_repo_provisioning(db, project_id, repo, prov));
  // Comes after the save, so that whoever reacts by reading the registry finds the new values.
  calvorine_machine::mcp::notify_project_repos_updated(state, project_id);

  const std::string name = calvorine_machine::circuit::steps::repo_name_of(repo);
  std::string text;
  if (prov.checks.empty()) {
    text = name + " now declares no checks.";
  } else {
    text = name + " now declares " + std::to_string(prov.checks.size()) + " check(s):";
    for (const RepoCheck& c : prov.checks) {
      text += "\n  " + c.name + " \u2014 " + c.command;
      if (c.timeout_secs) text += " (timeout " + std::to_string(*c.timeout_secs) + "s)";
    }
  }
  if (prov.setup_command) {
    text += "\nSetup command: " + *prov.setup_command;
  } else if (!prov.checks.empty() && prov.link_paths.empty()) {
    // The hint appears when there are checks to run but neither a setup command nor a linked path;
    // copied paths alone do not hold it back.
    text +=
        "\n\nThis repo declares no setup command and links nothing from the primary checkout, so each check runs "
        "against a bare worktree. If any of these commands needs installed dependencies, call this again with a "
        "`setup_command`, or with `link_paths` for what can safely be shared (`node_modules`, `target`).";
  }
  if (prov.cleanup_command) text += "\nCleanup command (before review): " + *prov.cleanup_command;
  if (!prov.link_paths.empty()) text += "\nLinked: " + joined(prov.link_paths);
  if (!prov.copy_paths.empty()) text += "\nCopied: " + joined(prov.copy_paths);
  text +=
      "\n\nThis is SAVED \u2014 live for every workspace from now on, not staged and not awaiting anyone's approval; the "
      "user can read it back and edit it under Project settings \u2192 Repositories. Tell them what you declared.";
  return text;
}

}  // namespace calvorine_lib::mcp::tools
