/*
 * Works out the git branch name of a task and decides when that name must be recorded. Until a
 * branch is recorded the name is computed from the title, so a rename would silently change it.
 * `branch_to_pin` therefore looks for the old name in the project's repositories, and
 * `pin_if_unchanged` then writes it to the ledger if the task has not moved on meanwhile.
 */
#include "commands/branch.h"

#include "domain/payloads/task_fields.h"
#include "process/run.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_lib::commands {

namespace events = calvorine_core::store::events;

// A run of other characters becomes one hyphen, written only when a letter or digit follows: "Fix:
// UI bug!" gives "fix-ui-bug". Bytes outside ASCII count as gaps, so a title without ASCII letters
// or digits gives an empty slug.
std::string title_slug(std::string_view title) {
  std::string slug;
  bool gap = false;
  for (char c : title) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      gap = true;
      continue;
    }
    if (gap && !slug.empty()) slug += '-';
    gap = false;
    slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The slug is pure ASCII, so cutting by bytes splits no character, but the cut can land just
  // after a hyphen, which the next loop removes.
  if (slug.size() > 40) slug.resize(40);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value containing `from` is not replaced
  // again. `from` must not be empty, or the loop would never end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The first n characters (UTF-8 sequences counted once).
std::string first_chars(std::string_view s, std::size_t n) { return calvorine_core::util::cut_chars(s, n); }

// Tries the local name, then the remote-tracking one, without contacting the remote. A timeout or
// failed run counts as absent, and one root can take up to 20 seconds.
bool branch_exists(const std::string& root, const std::string& name) {
  for (const std::string& candidate : {name, "origin/" + name}) {
    process::Command cmd;
    cmd.argv = {"git", "-C", root, "rev-parse", "--verify", "--quiet", "--end-of-options", candidate + "^{commit}"};
    cmd.timeout = std::chrono::seconds(10);
    auto out = process::run(cmd);
    if (out && out->success()) return true;
  }
  return false;
}

}  // namespace

// Trailing separators are trimmed after filling in, because a value may be empty:
// "{key}-{number}-{slug}" with key "AB", number 7 and title "!!!" gives "ab-7-", then "ab-7".
std::string render_branch_template(std::string_view tmpl, std::string_view key, std::int64_t number,
                                   std::string_view task_id, std::string_view title) {
  std::string s(tmpl);
  replace_all(s, "{key}", calvorine_core::util::lower_full(key));
  replace_all(s, "{number}", std::to_string(number));
  replace_all(s, "{id}", first_chars(task_id, 8));
  replace_all(s, "{slug}", title_slug(title));
  while (!s.empty() && (s.back() == '-' || s.back() == '.' || s.back() == '/' || s.back() == '_')) s.pop_back();
  return s;
}

std::string task_branch_name(const store::registry::Project& project, const Task& task) {
  // A recorded branch wins over template and title, which is what makes pinning hold across
  // renames.
  if (task.branch) return *task.branch;
  if (project.branch_template && !project.branch_template->empty()) {
    return render_branch_template(*project.branch_template, project.key, task.number, task.id, task.title);
  }
  if (project.is_cloud) {
    return render_branch_template("calvorine/{key}-{id}-{slug}", project.key, task.number, task.id, task.title);
  }
  return "calvorine/" + calvorine_core::util::lower_full(project.key) + "-" + std::to_string(task.number) + "-" +
         title_slug(task.title);
}

// Must be given the task with its old title, as the name to look for is computed from it. The
// first repository that has the branch settles the answer.
std::optional<std::string> branch_to_pin(const store::registry::Project& project, const Task& task, std::string_view new_title) {
  if (task.branch || task.title == new_title) return std::nullopt;
  const std::string name = task_branch_name(project, task);
  // A name git would read as an option never reaches it.
  if (name.empty() || name.front() == '-') return std::nullopt;
  for (const std::string& root : project.repo_paths) {
    if (branch_exists(root, name)) return name;
  }
  return std::nullopt;
}

CmdResult<void> pin_if_unchanged(sqlite::Connection& conn, std::string_view task_id, std::string_view title_seen,
                              const std::string& name, std::int64_t now) {
  auto current = CV_TRY(events::get_task(conn, task_id));
  // The git checks may have taken seconds, so the task is read again. This must run before the new
  // title is stored: afterwards the titles differ and nothing is pinned. Skipping counts as
  // success.
  if (current.branch || current.title != title_seen) return {};
  calvorine_core::domain::payload::BranchChanged pin;
  pin.branch = name;
  CV_TRY_VOID(events::append_event(conn, task_id, calvorine_core::domain::Actor::system(), pin, now));
  return {};
}

}  // namespace calvorine_lib::commands
