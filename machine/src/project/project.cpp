/*
 * Maps the project structs to and from JSON and holds the small helpers on their values. Each
 * record definition ties JSON keys to struct members. The definitions stand before the codec
 * macros because a template specialization must be declared before the first use that would
 * instantiate it.
 */
#include "project/project.h"

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_machine::project::EnvVar;
using calvorine_machine::project::Project;
using calvorine_machine::project::RepoCheck;
using calvorine_machine::project::RepoProvisioning;

template <>
constexpr auto record<Project> = record_def(
    "Project", field("id", &Project::id), field("name", &Project::name), field("key", &Project::key),
    field("repoPaths", &Project::repo_paths), field("archived", &Project::archived),
    field("isCloud", &Project::is_cloud), field("branchTemplate", &Project::branch_template).omit_none().or_default());

template <>
constexpr auto record<EnvVar> = record_def("EnvVar", field("name", &EnvVar::name), field("value", &EnvVar::value));

template <>
constexpr auto record<RepoCheck> =
    record_def("RepoCheck", field("name", &RepoCheck::name), field("command", &RepoCheck::command),
               field("timeoutSecs", &RepoCheck::timeout_secs).omit_none().or_default());

// Each key may be missing, so `{}` reads as a provisioning for which is_empty() is true. Only the
// two commands are left out when absent; the lists carry no omit_none.
template <>
constexpr auto record<RepoProvisioning> = record_def(
    "RepoProvisioning", field("setupCommand", &RepoProvisioning::setup_command).omit_none().or_default(),
    field("cleanupCommand", &RepoProvisioning::cleanup_command).omit_none().or_default(),
    field("linkPaths", &RepoProvisioning::link_paths).or_default(),
    field("copyPaths", &RepoProvisioning::copy_paths).or_default(),
    field("checks", &RepoProvisioning::checks).or_default());
}  // namespace calvorine_core::json

namespace calvorine_machine::project {

CALVORINE_JSON_RECORD_IMPL(Project)
CALVORINE_JSON_RECORD_IMPL(EnvVar)
CALVORINE_JSON_RECORD_IMPL(RepoCheck)
CALVORINE_JSON_RECORD_IMPL(RepoProvisioning)

namespace {
// Absent text and text of white space alone count the same, so a setup command of "  " is no
// command.
bool blank(const std::optional<std::string>& text) { return !text || calvorine_core::util::trim(*text).empty(); }
}  // namespace

bool RepoProvisioning::is_empty() const {
  // The lists are judged by length alone: one link path that is an empty string already makes the
  // provisioning not empty.
  return blank(setup_command) && blank(cleanup_command) && link_paths.empty() && copy_paths.empty() &&
         checks.empty();
}

std::vector<std::pair<std::string, std::string>> repo_env_pairs(const std::vector<EnvVar>& env) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(env.size());
  // Copies each name and value, so the pairs do not depend on `env` afterwards. A name that occurs
  // twice stays twice, in order.
  for (const auto& var : env) out.emplace_back(var.name, var.value);
  return out;
}

}  // namespace calvorine_machine::project
