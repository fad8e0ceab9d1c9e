/*
 * Derives the later-generation names of a task's branch, and stores or previews the template a
 * project names its branches by. Storing and previewing trim the text and put it through the same
 * validation, so what one refuses the other refuses too. They part on empty text: storing clears
 * the setting, previewing falls back to a built-in form.
 */
#include "git_commands/branch_names.h"

#include "tasks/branch.h"
#include "git/branch_template.h"
#include "registry/registry.h"
#include "util/text.h"

namespace calvorine_lib::git_commands {

namespace git = calvorine_machine::git;

namespace {
// The task every preview renders: the name shows the template's shape, not a real task's.
constexpr std::int64_t kSampleNumber = 42;
constexpr std::string_view kSampleId = "1a60c26d-7668-4413-9ced-eedf1896384f";
constexpr std::string_view kSampleTitle = "Fix the login page";
}  // namespace

std::string task_branch_name_gen(const Project& project, const Task& task, std::uint32_t generation) {
  std::string name = commands::task_branch_name(project, task);
  if (generation == 0) return name;
  // Generation 1 gives "-v2" and generation 2 gives "-v3", as the plain name counts as the first.
  // Widening before the addition keeps the largest 32-bit generation from wrapping to 0.
  return name + "-v" + std::to_string(std::uint64_t(generation) + 1);
}

CmdResult<Project> set_branch_template(AppState& state, const std::string& project_id, const std::string& tmpl) {
  const std::string trimmed = calvorine_core::util::trim(tmpl);
  if (!trimmed.empty()) {
    if (auto refusal = git::validate_branch_template(trimmed)) return std::unexpected(StoreError::other(*refusal));
  }
  return state.with_registry([&](store::Registry& reg) -> CmdResult<Project> {
    sqlite::Connection& db = reg;
    CV_TRY_VOID(store::registry::get_project(db, project_id));  // no settings row for a project that is not there
    auto stmt = CV_TRY(db.prepare(
        "INSERT INTO local_project_settings (project_id, branch_template) VALUES (?1, ?2) "
        "ON CONFLICT(project_id) DO UPDATE SET branch_template = excluded.branch_template"));
    // Clearing keeps the row and sets its template to NULL, so the upsert also overwrites an
    // earlier value.
    CV_TRY_VOID(stmt.bind_all(project_id, trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed)));
    CV_TRY_VOID(stmt.step());
    return store::registry::get_project(db, project_id);
  });
}

CmdResult<std::string> preview_branch_template(AppState& state, const std::string& project_id, const std::string& tmpl) {
  const Project project = CV_TRY(read_project(state, project_id));
  std::string trimmed = calvorine_core::util::trim(tmpl);
  if (trimmed.empty()) {
    // The default form depends on the project's kind, {id} for cloud and {number} otherwise, and
    // skips the validation that typed text goes through.
    trimmed = project.is_cloud ? "calvorine/{key}-{id}-{slug}" : "calvorine/{key}-{number}-{slug}";
  } else if (auto refusal = git::validate_branch_template(trimmed)) {
    return std::unexpected(StoreError::other(*refusal));
  }
  return git::render_branch_template(trimmed, project.key, kSampleNumber, kSampleId, kSampleTitle);
}

}  // namespace calvorine_lib::git_commands
